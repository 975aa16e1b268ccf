/*
 * Shows modal GTK folder dialogs and turns the way each one ends into a single answer. Each dialog
 * has a heap-allocated state that both signal handlers share. A response answers first and then
 * destroys the dialog; destruction from elsewhere goes straight to the destroy handler, which
 * answers as cancelled if nothing has yet. That handler alone unregisters the dialog and frees the
 * state.
 */
#include "app/shell/folder_chooser.h"

#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace shell {

// One open picker: who to answer, and whether that has happened.
struct FolderChoosers::Open {
    FolderChoosers* owner = nullptr;
    std::function<void(FolderAnswer)> done;
    bool answered = false;

    void answer(FolderAnswer value) {
        if (!answered) {
            // Set before the call, so an answer arriving while done runs is ignored.
            answered = true;
            done(std::move(value));
        }
    }
};

void FolderChoosers::open(GtkWindow* parent, const std::string& title,
                          const std::filesystem::path& start,
                          std::function<void(FolderAnswer)> done) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    if (!start.empty()) {
        // A folder that does not exist (yet) leaves the picker where GTK starts it.
        gtk_file_chooser_set_current_folder(chooser, start.c_str());
    }
    auto* state = new Open{this, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), state);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), state);
    dialogs_.insert(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

void FolderChoosers::on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* state = static_cast<Open*>(data);
    if (response == GTK_RESPONSE_ACCEPT) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
            std::filesystem::path chosen(name);
            g_free(name);
            state->answer(std::optional<std::filesystem::path>(std::move(chosen)));
        } else {
            // A selection without a local path gives no filename; its URI, if there is one, goes
            // into the error text.
            gchar* uri = gtk_file_chooser_get_uri(chooser);
            state->answer(
                std::unexpected(uri ? fmt::format("{} is not a folder on this computer", uri)
                                    : std::string("no folder was chosen")));
            g_free(uri);
        }
    } else {
        state->answer(std::optional<std::filesystem::path>());
    }
    // Runs on_destroy before returning, which deletes state, so state must not be used after this
    // line.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void FolderChoosers::on_destroy(GtkWidget* dialog, gpointer data) {
    auto* state = static_cast<Open*>(data);
    state->owner->dialogs_.erase(dialog);
    // Does nothing after a response, which has already answered.
    state->answer(std::optional<std::filesystem::path>());
    delete state;
}

void FolderChoosers::close_all() {
    // Iterates over a copy, because each destroy erases its dialog from dialogs_ and would
    // invalidate the set's iterator.
    const std::vector<GtkWidget*> open(dialogs_.begin(), dialogs_.end());
    for (GtkWidget* dialog : open) {
        gtk_widget_destroy(dialog);
    }
}

} // namespace shell
