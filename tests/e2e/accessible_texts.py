"""Prints, as one JSON list, the names and texts of every accessible object inside the top-level
window with the given title, read over the accessibility bus (AT-SPI). Run with a Python that
has python3-gi and gir1.2-atspi-2.0 (Debian's)."""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def texts_of(node, found, depth=0):
    if node is None or depth > 40:
        return
    name = node.get_name()
    if name:
        found.append(name)
    text = node.get_text_iface() if hasattr(node, "get_text_iface") else None
    if text is not None:
        value = Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text))
        if value and value not in found:
            found.append(value)
    for i in range(node.get_child_count()):
        texts_of(node.get_child_at_index(i), found, depth + 1)


def main():
    title = sys.argv[1]
    desktop = Atspi.get_desktop(0)
    found = []
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        for w in range(app.get_child_count() if app else 0):
            window = app.get_child_at_index(w)
            if window is not None and window.get_name() == title:
                texts_of(window, found)
    print(json.dumps(found))


if __name__ == "__main__":
    main()
