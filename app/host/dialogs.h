// Native dialogs as the core sees them: message dialogs and the folder picker. Abstract so it can
// be replaced in tests (app/host/testing/fake_dialogs.h); the real implementation is the GTK
// host.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/host/result.h"

namespace host {

// A native message dialog: a title, a text, a kind, and either the single OK button or a
// confirming and a cancelling button with labels of their own.
struct MessageDialog {
    enum class Kind { info, error };
    std::string title;
    std::string message;
    Kind kind = Kind::info;
    // The confirming and the cancelling button's labels; none: the single OK button.
    std::optional<std::pair<std::string, std::string>> buttons;
};

// The defaults are those of a shell without dialogs.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // Shows a message dialog and returns at once, from any thread; nothing waits for the dialog.
    // When the user has answered, the dialog service calls `on_answer` on its own side with true
    // for the confirming button and false for anything else (OK, cancel, the dialog closed). A
    // shell without dialogs shows nothing and never answers.
    virtual void show_message_dialog(MessageDialog dialog, std::function<void(bool)> on_answer) {
        (void)dialog;
        (void)on_answer;
    }

    // The native folder picker, titled `title`, opened in the folder `start` and modal to the
    // window labelled `parent` (free-standing when there is no such window). Blocks the calling
    // thread until the user answers: call it from the blocking pool, never from the event loop.
    // None when the user cancelled; otherwise the chosen folder's path. Fails with the dialog
    // service's error text, for instance when the choice is not a local folder.
    virtual Result<std::optional<std::filesystem::path>>
    choose_folder(std::string_view parent, std::string_view title,
                  const std::filesystem::path& start) {
        (void)parent;
        (void)title;
        (void)start;
        return std::unexpected("folder pickers are not available");
    }
};

} // namespace host
