"""A global-shortcuts desktop portal of the tests' own on the session bus: it owns
org.freedesktop.portal.Desktop and serves org.freedesktop.portal.GlobalShortcuts (version 1) as
the portal documents it, requests answered with Request::Response signals. Run with a Python
that has python3-dbus and python3-gi (Debian's).

What the program asks is printed on standard output, one JSON line each:
  {"ready": true}
  {"create_session": {"session": <path>, "options": {...}}}
  {"bind": {"session": <path>, "shortcuts": [[id, {"description", "preferred_trigger"}], ...],
            "response": <code>}}
  {"closed": <session path>}
  {"held": <session path>}       a BindShortcuts call whose answer is held (see hold)
Commands on standard input, one a line, each answered with one JSON line:
  activate <shortcut id> [<session path>]  Activated, then Deactivated, for the shortcut in the
                                           session (by default the last one bound)
  refuse <code>                            the next BindShortcuts answers with that response
                                           code (1 cancelled by the user, 2 other)
  hold                                     the next BindShortcuts is not answered until
                                           `answer` (a desktop waiting for the user to confirm)
  answer                                   answers the held BindShortcuts now
"""

import json
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
PROPERTIES = "org.freedesktop.DBus.Properties"


def say(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


def plain(value):
    """A D-Bus value as JSON."""
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (int, dbus.UInt32, dbus.Int32, dbus.UInt64)):
        return int(value)
    return str(value)


class Request(dbus.service.Object):
    """A request object: answered once, with a Response signal, soon after the call returns."""

    def __init__(self, bus, path):
        super().__init__(bus, path)

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, code, results):
        pass

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        self.remove_from_connection()


class Session(dbus.service.Object):
    def __init__(self, bus, path, portal):
        super().__init__(bus, path)
        self.path = path
        self.portal = portal

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        self.portal.sessions.discard(self.path)
        say({"closed": self.path})
        self.remove_from_connection()


def sender_part(sender):
    return sender.lstrip(":").replace(".", "_")


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.sessions = set()
        self.bound = {}  # session path -> shortcut ids
        self.last = None
        self.refuse_next = None
        self.hold_next = False
        self.held = None  # the held request's answer, sent by `answer`
        self.keep = []

    def _request(self, sender, options, answer, hold=False):
        token = str(options.get("handle_token", f"t{len(self.keep)}"))
        path = f"{PATH}/request/{sender_part(sender)}/{token}"
        request = Request(self.bus, path)
        self.keep.append(request)

        def respond():
            code, results = answer()
            request.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            return False

        if hold:
            self.held = respond
        else:
            GLib.idle_add(respond)
        return dbus.ObjectPath(path)

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        token = str(options.get("session_handle_token", f"s{len(self.keep)}"))
        session = f"{PATH}/session/{sender_part(sender)}/{token}"

        def answer():
            self.keep.append(Session(self.bus, session, self))
            self.sessions.add(session)
            say({"create_session": {"session": session, "options": plain(options)}})
            # Given as a string, as the portals do.
            return 0, {"session_handle": dbus.String(session)}

        return self._request(sender, options, answer)

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
        def answer():
            code = 0 if self.refuse_next is None else self.refuse_next
            self.refuse_next = None
            if str(session) not in self.sessions:
                code = 2
            say({"bind": {"session": str(session), "shortcuts": plain(shortcuts),
                          "response": code}})
            if code != 0:
                return code, {}
            self.bound[str(session)] = [str(s[0]) for s in shortcuts]
            self.last = str(session)
            bound = dbus.Array([
                dbus.Struct((s[0], dbus.Dictionary({
                    "description": s[1].get("description", ""),
                    "trigger_description": s[1].get("preferred_trigger", ""),
                }, signature="sv"))) for s in shortcuts], signature="(sa{sv})")
            return 0, {"shortcuts": bound}

        hold, self.hold_next = self.hold_next, False
        if hold:
            say({"held": str(session)})
        return self._request(sender, options, answer, hold)

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session, shortcut, timestamp, options):
        pass

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == SHORTCUTS and name == "version":
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException(f"no property {interface}.{name}",
                                            name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"version": dbus.UInt32(1)} if interface == SHORTCUTS else {}


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    say({"ready": True})

    def on_command(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        try:
            if words[0] == "activate":
                session = words[2] if len(words) > 2 else portal.last
                stamp = dbus.UInt64(int(time.monotonic() * 1000))
                empty = dbus.Dictionary({}, signature="sv")
                portal.Activated(dbus.ObjectPath(session), words[1], stamp, empty)
                portal.Deactivated(dbus.ObjectPath(session), words[1], stamp, empty)
                say({"activated": words[1], "session": session})
            elif words[0] == "hold":
                portal.hold_next = True
                say({"holding": True})
            elif words[0] == "answer":
                if portal.held is None:
                    raise RuntimeError("no BindShortcuts is held")
                respond, portal.held = portal.held, None
                respond()
                say({"answered": True})
            elif words[0] == "refuse":
                portal.refuse_next = int(words[1])
                say({"refusing": portal.refuse_next})
        except Exception as error:  # answered, so that the test sees it
            say({"error": str(error)})
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_command)
    loop = GLib.MainLoop()
    loop.run()
    del name, portal


if __name__ == "__main__":
    main()
