"""Prints, as JSON, what the accessibility bus (AT-SPI) tells a screen reader about the lists in
the top-level window whose title ends with the given text: for each list its number of items,
and for each item its name, its place and the size of its set, and whether it is the current
one (an item's text: the names of what it holds, the open button's being the sheet's name and its
line count). Run with a Python that has python3-gi and gir1.2-atspi-2.0 (Debian's)."""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def item_of(node):
    attributes = node.get_attributes() or {}
    text = []
    collect_text(node, text)
    return {"text": " ".join(text), "posinset": attributes.get("posinset"),
            "setsize": attributes.get("setsize"), "current": attributes.get("current")}


def collect_text(node, found, depth=0):
    if node is None or depth > 10:
        return
    name = node.get_name()
    if name:
        found.append(name)
        return
    iface = node.get_text_iface() if hasattr(node, "get_text_iface") else None
    if iface is not None and node.get_child_count() == 0:
        value = Atspi.Text.get_text(iface, 0, Atspi.Text.get_character_count(iface)).strip()
        if value:
            found.append(value)
    for i in range(node.get_child_count()):
        collect_text(node.get_child_at_index(i), found, depth + 1)


def lists_in(node, found, depth=0):
    if node is None or depth > 60:
        return
    if node.get_role_name() == "list":
        items = [node.get_child_at_index(i) for i in range(node.get_child_count())]
        found.append([item_of(item) for item in items if item is not None
                      and item.get_role_name() == "list item"])
        return
    for i in range(node.get_child_count()):
        lists_in(node.get_child_at_index(i), found, depth + 1)


def main():
    ending = sys.argv[1]
    desktop = Atspi.get_desktop(0)
    found = []
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        for w in range(app.get_child_count() if app else 0):
            window = app.get_child_at_index(w)
            name = window.get_name() if window is not None else None
            if name and name.endswith(ending):
                lists_in(window, found)
    print(json.dumps(found))


if __name__ == "__main__":
    main()
