"""A desktop portal of the tests' own on the session bus: org.freedesktop.portal.Desktop with the
Settings interface, holding one value, org.freedesktop.appearance color-scheme. Prints
{"ready": true} once it owns its name; each line "color-scheme N" on standard input sets the
value, sends SettingChanged and prints {"set": N}. Run with the system's Python (python3-dbus,
python3-gi)."""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
NAMESPACE = "org.freedesktop.appearance"
KEY = "color-scheme"


class Settings(dbus.service.Object):
    def __init__(self, bus, value):
        super().__init__(bus, PATH)
        self.value = value

    def _value(self, namespace, key):
        if (namespace, key) != (NAMESPACE, KEY):
            raise dbus.exceptions.DBusException(
                "Requested setting not found", name="org.freedesktop.portal.Error.NotFound")
        return dbus.UInt32(self.value, variant_level=1)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def ReadOne(self, namespace, key):
        return self._value(namespace, key)

    # The older method wraps the value in a second variant.
    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        return dbus.UInt32(self._value(namespace, key), variant_level=2)

    @dbus.service.method(SETTINGS, in_signature="as", out_signature="a{sa{sv}}")
    def ReadAll(self, namespaces):
        return {NAMESPACE: {KEY: dbus.UInt32(self.value)}}

    @dbus.service.signal(SETTINGS, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    def set(self, value):
        self.value = value
        # Another setting first, which the program must leave alone.
        self.SettingChanged(NAMESPACE, "accent-color", dbus.String("blue", variant_level=1))
        self.SettingChanged(NAMESPACE, KEY, dbus.UInt32(value, variant_level=1))


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    settings = Settings(bus, int(sys.argv[1]) if len(sys.argv) > 1 else 0)
    name = dbus.service.BusName(NAME, bus)

    def on_line(source, _condition):
        line = source.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if len(words) == 2 and words[0] == KEY:
            settings.set(int(words[1]))
            print(json.dumps({"set": int(words[1])}), flush=True)
        return True

    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)
    print(json.dumps({"ready": True}), flush=True)
    loop.run()
    del name


if __name__ == "__main__":
    main()
