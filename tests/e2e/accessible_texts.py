"""Prints, as one JSON list, the names and texts of every accessible object inside the top-level
window with the given title, read over the accessibility bus (AT-SPI). Run with a Python that
has python3-gi and gir1.2-atspi-2.0 (Debian's)."""

import json
import sys

from atspi_windows import children, text_of, windows


def texts_of(node, found, depth=0):
    if node is None or depth > 40:
        return
    name = node.get_name()
    if name:
        found.append(name)
    value = text_of(node)
    if value and value not in found:
        found.append(value)
    for child in children(node):
        texts_of(child, found, depth + 1)


def main():
    title = sys.argv[1]
    found = []
    for window in windows(lambda name: name == title):
        texts_of(window, found)
    print(json.dumps(found))


if __name__ == "__main__":
    main()
