"""The top-level windows that the accessibility bus (AT-SPI) knows, and the text of an object, for
the reader scripts beside this one. Needs a Python with python3-gi and gir1.2-atspi-2.0
(Debian's)."""

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def children(node):
    """The object's children, in order (those the bus no longer knows left out)."""
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def windows(matches):
    """Every top-level window of every program on the bus whose title `matches`."""
    for app in children(Atspi.get_desktop(0)):
        for window in children(app):
            name = window.get_name()
            if name and matches(name):
                yield window


def text_of(node):
    """The text an object holds, or None when it has no text interface."""
    iface = node.get_text_iface() if hasattr(node, "get_text_iface") else None
    if iface is None:
        return None
    return Atspi.Text.get_text(iface, 0, Atspi.Text.get_character_count(iface))
