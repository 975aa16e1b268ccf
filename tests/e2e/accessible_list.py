"""Prints, as JSON, what the accessibility bus (AT-SPI) tells a screen reader about the lists in
the top-level window whose title ends with the given text: for each list its number of items,
and for each item its name, its place and the size of its set, and whether it is the current
one (an item's text: the names of what it holds, the open button's being the sheet's name and its
line count). Run with a Python that has python3-gi and gir1.2-atspi-2.0 (Debian's)."""

import json
import sys

from atspi_windows import children, text_of, windows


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
    if node.get_child_count() == 0:
        value = (text_of(node) or "").strip()
        if value:
            found.append(value)
    for child in children(node):
        collect_text(child, found, depth + 1)


def lists_in(node, found, depth=0):
    if node is None or depth > 60:
        return
    if node.get_role_name() == "list":
        found.append([item_of(item) for item in children(node)
                      if item.get_role_name() == "list item"])
        return
    for child in children(node):
        lists_in(child, found, depth + 1)


def main():
    ending = sys.argv[1]
    found = []
    for window in windows(lambda name: name.endswith(ending)):
        lists_in(window, found)
    print(json.dumps(found))


if __name__ == "__main__":
    main()
