// Native folder pickers (GtkFileChooserDialog in folder mode), modal to a window of the program.
// Main thread only; the GTK host hands each request over to the event loop and waits for its
// answer on the caller's thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include <gtk/gtk.h>

#include "app/host/result.h"

namespace shell {

// What a picker answers: none when the user cancelled, the chosen folder, or the error text when
// the choice is not a folder of this computer's file system.
using FolderAnswer = host::Result<std::optional<std::filesystem::path>>;

class FolderChoosers {
public:
    FolderChoosers() = default;
    ~FolderChoosers() { close_all(); }
    FolderChoosers(const FolderChoosers&) = delete;
    FolderChoosers& operator=(const FolderChoosers&) = delete;

    // Opens a picker titled `title` in the folder `start`, modal to `parent` (free-standing when
    // null). `done` is called exactly once, on the main thread: with the user's answer, or with
    // none when the picker goes away unanswered (its parent window closed, close_all).
    void open(GtkWindow* parent, const std::string& title, const std::filesystem::path& start,
              std::function<void(FolderAnswer)> done);

    // Closes every open picker as cancelled (the event loop is ending).
    void close_all();

private:
    struct Open;
    static void on_response(GtkDialog* dialog, gint response, gpointer open);
    static void on_destroy(GtkWidget* dialog, gpointer open);

    std::set<GtkWidget*> dialogs_;
};

} // namespace shell
