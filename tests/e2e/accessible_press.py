"""Presses the button with the given label inside the top-level window with the given title,
through the accessibility bus (AT-SPI), as a click would. Prints "pressed", or "missing" when
there is no such button. Run with a Python that has python3-gi and gir1.2-atspi-2.0 (Debian's)."""

import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def find_button(node, label, depth=0):
    if node is None or depth > 40:
        return None
    if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name().replace("_", "") == label:
        return node
    for i in range(node.get_child_count()):
        found = find_button(node.get_child_at_index(i), label, depth + 1)
        if found is not None:
            return found
    return None


def main():
    title, label = sys.argv[1], sys.argv[2]
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        for w in range(app.get_child_count() if app else 0):
            window = app.get_child_at_index(w)
            if window is not None and window.get_name() == title:
                button = find_button(window, label)
                if button is not None:
                    button.get_action_iface().do_action(0)
                    print("pressed")
                    return
    print("missing")


if __name__ == "__main__":
    main()
