"""A file manager of the tests' own on the session bus: it owns org.freedesktop.FileManager1 and
prints every request it gets as one JSON line {"method": ..., "uris": [...], "startup": ...} on
standard output, after a first line {"ready": true}. Run with a Python that has python3-dbus and
python3-gi (Debian's)."""

import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.FileManager1"


def say(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


class FileManager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/FileManager1")

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup):
        say({"method": "ShowItems", "uris": [str(u) for u in uris], "startup": str(startup)})

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup):
        say({"method": "ShowFolders", "uris": [str(u) for u in uris], "startup": str(startup)})

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowItemProperties(self, uris, startup):
        say({"method": "ShowItemProperties", "uris": [str(u) for u in uris],
             "startup": str(startup)})


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    manager = FileManager(bus)
    say({"ready": True})
    GLib.MainLoop().run()
    del name, manager


if __name__ == "__main__":
    main()
