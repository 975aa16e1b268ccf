// The window-state service's hold on GTK windows. Private to app/shell.
#pragma once

#include <string>

#include <gtk/gtk.h>

#include "app/shell/window_state.h"

namespace shell {

// For a tracked label: gives the new, not yet shown window its remembered size, position (only
// when that position still lies on a monitor) and maximised state, then follows its changes
// into the store and writes the store when the window is destroyed. The store must outlive the
// window. Does nothing for a label the store leaves out.
void attach_window_state(WindowStateStore& store, const std::string& label, GtkWindow* window);

} // namespace shell
