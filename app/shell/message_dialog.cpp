/*
 * Turns a dialog description into a native GTK message dialog and passes the user's answer to a
 * callback. The callback moves to the heap, where the dialog owns it as object data and the
 * response handler gets the same pointer. A response destroys the dialog first and runs the
 * callback after that.
 */
#include "app/shell/message_dialog.h"

#include <memory>
#include <utility>

#include <gtk/gtk.h>

namespace shell {

namespace {

using Answer = std::function<void(bool)>;

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    // Taken out first: destroying the dialog frees what it holds.
    Answer answer = std::move(*static_cast<Answer*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (answer) {
        // OK and closing the window send response codes other than GTK_RESPONSE_ACCEPT, so both
        // arrive as false.
        answer(response == GTK_RESPONSE_ACCEPT);
    }
}

} // namespace

void show_message_dialog(const host::MessageDialog& description, Answer on_answer) {
    const bool choice = description.buttons.has_value();
    // The texts go in as arguments of "%s", so a percent sign in a title such as "50% done" is
    // shown as it is.
    GtkWidget* dialog = gtk_message_dialog_new(
        nullptr, GtkDialogFlags(0),
        description.kind == host::MessageDialog::Kind::error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
        choice ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", description.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             description.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), description.title.c_str());
    // GTK names a message dialog after its kind ("Information"); screen readers should announce
    // the title instead.
    atk_object_set_name(gtk_widget_get_accessible(dialog), description.title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    if (choice) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), description.buttons->second.c_str(),
                              GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), description.buttons->first.c_str(),
                              GTK_RESPONSE_ACCEPT);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }
    auto* answer = new Answer(std::move(on_answer));
    // The deleter runs when the dialog lets go of its data, so the callback is freed even if no
    // response ever came.
    g_object_set_data_full(G_OBJECT(dialog), "mirel-answer", answer,
                           [](gpointer data) { delete static_cast<Answer*>(data); });
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), answer);
    gtk_widget_show(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

} // namespace shell
