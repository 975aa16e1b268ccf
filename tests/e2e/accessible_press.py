"""Presses the button with the given label inside the top-level window with the given title,
through the accessibility bus (AT-SPI), as a click would. Prints, as JSON, "pressed", or "missing"
when there is no such button. Run with a Python that has python3-gi and gir1.2-atspi-2.0
(Debian's)."""

import json
import sys

from atspi_windows import Atspi, children, windows


def find_button(node, label, depth=0):
    if node is None or depth > 40:
        return None
    if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name().replace("_", "") == label:
        return node
    for child in children(node):
        found = find_button(child, label, depth + 1)
        if found is not None:
            return found
    return None


def main():
    title, label = sys.argv[1], sys.argv[2]
    for window in windows(lambda name: name == title):
        button = find_button(window, label)
        if button is not None:
            button.get_action_iface().do_action(0)
            print(json.dumps("pressed"))
            return
    print(json.dumps("missing"))


if __name__ == "__main__":
    main()
