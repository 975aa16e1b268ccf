// The GTK host's dialogs: message dialogs and the folder picker, each handed to the event loop,
// where the dialog services (message_dialog.h, folder_chooser.h) show them.

#include <future>
#include <memory>
#include <string>
#include <utility>

#include "app/shell/folder_chooser.h"
#include "app/shell/gtk_host.h"
#include "app/shell/message_dialog.h"

namespace shell {

void GtkHost::show_message_dialog(host::MessageDialog dialog, std::function<void(bool)> on_answer) {
    post([dialog = std::move(dialog), on_answer = std::move(on_answer)]() mutable {
        shell::show_message_dialog(dialog, std::move(on_answer));
    });
}

host::Result<std::optional<std::filesystem::path>>
GtkHost::choose_folder(std::string_view parent, std::string_view title,
                       const std::filesystem::path& start) {
    if (on_main_thread()) {
        // The answer arrives through the event loop, which a wait here would stop.
        return std::unexpected("the folder picker cannot be waited for on the event loop");
    }
    auto promise = std::make_shared<std::promise<FolderAnswer>>();
    auto answer = promise->get_future();
    const bool queued =
        post([this, promise, parent = std::string(parent), title = std::string(title), start] {
            if (closed_) {
                promise->set_value(std::unexpected("the event loop has ended"));
                return;
            }
            Window* window = find(parent);
            folder_choosers_.open(
                window ? window->window : nullptr, title, start,
                [promise](FolderAnswer value) { promise->set_value(std::move(value)); });
        });
    if (!queued) {
        return std::unexpected("the event loop has ended");
    }
    try {
        return answer.get();
    } catch (const std::future_error&) {
        // The request was dropped unanswered with the event loop.
        return std::unexpected("the event loop has ended");
    }
}

} // namespace shell
