"""A StatusNotifierWatcher of the tests' own on the session bus, and a client of the items that
register with it. Run with a Python that has python3-dbus and python3-gi (Debian's).

It owns org.kde.StatusNotifierWatcher and answers as a watcher with a host registered. Each item
that registers is printed on standard output as one JSON line {"item": "<bus name><path>"}.
Commands on standard input, one a line, each answered with one JSON line:
  layout <item>          the item's Id and Title and its menu: [{"id", "type", "label"}]
  click <item> <menu id> sends the menu the event "clicked" for that entry
"""

import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"


def say(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item passes its object path (its bus name is the sender) or its bus name.
        item = sender + service if service.startswith("/") else service + "/StatusNotifierItem"
        if item not in self.items:
            self.items.append(item)
        self.StatusNotifierItemRegistered(item)
        say({"item": item})

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def _properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self._properties()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._properties()


def split(item):
    slash = item.index("/")
    return item[:slash], item[slash:]


def menu_of(bus, item):
    name, path = split(item)
    props = dbus.Interface(bus.get_object(name, path), PROPERTIES)
    menu_path = props.Get(ITEM, "Menu")
    return props, dbus.Interface(bus.get_object(name, menu_path), MENU)


def layout(bus, item):
    props, menu = menu_of(bus, item)
    _, (root_id, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
    entries = []
    for child in children:
        child_id, child_props, _ = child
        entries.append({
            "id": int(child_id),
            "type": str(child_props.get("type", "standard")),
            "label": str(child_props.get("label", "")),
            "visible": bool(child_props.get("visible", True)),
        })
    return {"id": str(props.Get(ITEM, "Id")), "title": str(props.Get(ITEM, "Title")),
            "menu": entries}


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    say({"ready": True})

    def on_command(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        try:
            if words[0] == "layout":
                say(layout(bus, words[1]))
            elif words[0] == "click":
                _, menu = menu_of(bus, words[1])
                menu.Event(dbus.Int32(int(words[2])), "clicked", dbus.Int32(0, variant_level=1),
                           dbus.UInt32(0))
                say({"clicked": int(words[2])})
        except Exception as error:  # answered, so that the test sees it
            say({"error": str(error)})
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_command)
    loop = GLib.MainLoop()
    loop.run()
    del name, watcher


if __name__ == "__main__":
    main()
