"""A desktop portal's trash of the tests' own on the session bus: it owns
org.freedesktop.portal.Desktop and answers TrashFile (org.freedesktop.portal.Trash) only after the
number of seconds given as its argument, moving the file into the folder given as its second
argument (and answers a proxy look-up with no proxy). It prints {"ready": true} once it owns the name, then one JSON line
{"trashing": path} when a request arrives and {"trashed": path} when it answers. Run with a Python
that has python3-dbus and python3-gi (Debian's)."""

import json
import os
import shutil
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
TRASH = "org.freedesktop.portal.Trash"


def say(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


class Portal(dbus.service.Object):
    def __init__(self, bus, delay, folder):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.delay = delay
        self.folder = folder

    @dbus.service.method(TRASH, in_signature="h", out_signature="u",
                         async_callbacks=("reply", "error"))
    def TrashFile(self, fd, reply, error):
        number = fd.take()
        path = os.readlink(f"/proc/self/fd/{number}")
        say({"trashing": path})

        def answer():
            try:
                os.makedirs(self.folder, exist_ok=True)
                shutil.move(path, os.path.join(self.folder, os.path.basename(path)))
                say({"trashed": path})
                reply(dbus.UInt32(1))
            except OSError as failure:
                error(dbus.exceptions.DBusException(str(failure)))
            finally:
                os.close(number)
            return False

        GLib.timeout_add(int(self.delay * 1000), answer)

    # GLib asks the portal for proxies too while it believes it runs in a sandbox: none.
    @dbus.service.method("org.freedesktop.portal.ProxyResolver", in_signature="s",
                         out_signature="as")
    def Lookup(self, uri):
        return ["direct://"]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return dbus.UInt32(1)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"version": dbus.UInt32(1)} if interface == TRASH else {}


def main():
    delay, folder = float(sys.argv[1]), sys.argv[2]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    portal = Portal(bus, delay, folder)
    say({"ready": True})
    GLib.MainLoop().run()
    del name, portal


if __name__ == "__main__":
    main()
