// Which kind of desktop session the program runs in, and the display backend chosen for it.
// Private to app/shell.
#pragma once

namespace shell {

// Whether the desktop session is a Wayland one: XDG_SESSION_TYPE says "wayland", or
// WAYLAND_DISPLAY names a compositor.
bool wayland_session();

// Before the toolkit opens its display: on a Wayland session that also offers an X display
// (XWayland), the program's windows use X11, because Wayland compositors take no window hints
// from their own clients (keep on top, no taskbar button, every workspace, a position chosen by
// the program). A backend the user chose (GDK_BACKEND) is kept.
// Also keeps GDK from reporting, at every keymap lookup, that a display without a seat (a
// headless compositor) has no keyboard: GDK asks the seat itself and goes on with a default
// keymap, so the report says nothing the program could act on.
void choose_display_backend();

} // namespace shell
