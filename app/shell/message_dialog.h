// The dialog service's message dialogs: native GTK message dialogs that nobody waits for. Each
// lives on the event loop until the user answers it; the answer goes to the dialog's callback
// there, and the dialog is gone.
#pragma once

#include <functional>

#include "app/host/dialogs.h"

namespace shell {

// Builds and shows the dialog (not modal) and returns at once. Main thread only. `on_answer`
// gets true for the confirming button, false for OK, the cancelling button or a closed dialog.
void show_message_dialog(const host::MessageDialog& dialog, std::function<void(bool)> on_answer);

} // namespace shell
