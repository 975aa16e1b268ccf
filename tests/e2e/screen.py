"""A desktop with a window manager: Xvfb with a 2560 x 1440 screen and Openbox, temporary home and
XDG folders, the programs started on it, and its windows looked at and used from outside, through
the X server (xprop, xwininfo, xdotool), as the user's desktop sees them."""

import re
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

from harness import (APP, ARTIFACTS, check, config_dir, open_session, program_env, screenshot,
                     start_driver, start_xvfb, terminate, wait_until, x_client)

SIZE = (2560, 1440)

# The X modifier masks of the key names xdotool takes.
MODIFIERS = {"shift": 1, "ctrl": 4, "alt": 8, "super": 64}

# The start of a small Python program of the tests' own that grabs keys through Xlib: `x` is the
# library, with the types of the calls that find a key and grab it.
XLIB_KEYS = """
import ctypes, sys, time
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                       ctypes.c_int, ctypes.c_int, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
"""

# Whether another X client has grabbed a key combination: this client tries to grab it too, which
# the X server refuses (BadAccess) while another holds it. A grab it gets is released in the same
# batch of requests, which the server carries out together, so the program's own grab never
# meets it. Prints "held" or "free".
_GRAB_PROBE = XLIB_KEYS + """
x.XUngrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong]
class Error(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p),
                ("resourceid", ctypes.c_ulong), ("serial", ctypes.c_ulong),
                ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]
codes = []
handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(Error))(
    lambda display, error: codes.append(error.contents.error_code) or 0)
x.XSetErrorHandler(handler)
d = x.XOpenDisplay(sys.argv[1].encode())
root = x.XDefaultRootWindow(d)
key = x.XKeysymToKeycode(d, x.XStringToKeysym(sys.argv[2].encode()))
modifiers = int(sys.argv[3])
x.XGrabKey(d, key, modifiers, root, 0, 1, 1)
x.XUngrabKey(d, key, modifiers, root)
x.XSync(d, 0)
print("held" if 10 in codes else "free")
"""


def is_main_title(name):
    return name == "Mirel" or name.endswith(" \u2013 Mirel")


class Screen:
    """Xvfb with Openbox; a context manager. Leaving it with an exception keeps the output of
    the programs it started as artefacts, and with a `name` a screenshot too."""

    def __init__(self, name=None):
        self.name = name

    def __enter__(self):
        self.xvfb, self.display = start_xvfb(*SIZE)
        self.home = Path(tempfile.mkdtemp(prefix="mirel-screen-"))
        self.env = program_env(self.display, self.home)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: "window id" in self.x("xprop", "-root",
                                                         "_NET_SUPPORTING_WM_CHECK"), 10):
            raise RuntimeError("the window manager did not start")
        self.apps = []
        self.xmessage = None
        return self

    @property
    def config_dir(self):
        return config_dir(self.home)

    def x(self, *command):
        """Output of an X client; empty when it fails."""
        return x_client(self.env, *command)

    def xdotool(self, *args):
        """Key presses, pointer moves and clicks, and window commands, as the user makes them."""
        return self.x("xdotool", *args)

    def start(self, *args):
        log = open(self.home / f"app-{len(self.apps)}.log", "w+")
        process = subprocess.Popen([str(APP), *args], env=self.env, stdout=log,
                                   stderr=subprocess.STDOUT)
        process.log = log
        self.apps.append(process)
        return process

    def start_driven(self, log=None, env=None, script_timeout_ms=20000):
        """mirel-app --automation started by a WebKitWebDriver of its own (its output to the
        file `log`), in `env` or the screen's; the session of its main window, once the page
        has loaded."""
        driver, url = start_driver(env or self.env, log)
        self.apps.append(driver)
        session = open_session(url)
        session.set_timeouts(script_timeout_ms)
        check(wait_until(lambda: session.execute("return document.readyState") == "complete", 15),
              "the main page did not load")
        return session

    def stop(self, process):
        """Ends the program as logout would (SIGTERM) and waits for it."""
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=20)

    def output(self, process):
        process.log.flush()
        process.log.seek(0)
        return process.log.read()

    def screenshot(self, name):
        return screenshot(self.display, name)

    def keeper(self, log_name, log_text):
        """For a failed test (Run.test's on_failure): a screenshot named for the test, and what
        log_text() answers (the driver's and the program's output) as the artefact log_name."""

        def keep(name):
            self.screenshot(name)
            ARTIFACTS.mkdir(parents=True, exist_ok=True)
            (ARTIFACTS / log_name).write_text(log_text())

        return keep

    # ---- the windows, as the window manager sees them

    def managed(self):
        """Managed windows, bottom to top: [(id, title)]."""
        ids = re.findall(r"0x[0-9a-f]+", self.x("xprop", "-root", "_NET_CLIENT_LIST_STACKING"))
        return [(int(i, 16), self.x("xdotool", "getwindowname", str(int(i, 16))).strip())
                for i in ids]

    def window(self, title):
        return next((wid for wid, name in self.managed() if name == title), None)

    def main_window(self):
        """The main window: titled "Mirel", or "<sheet> – Mirel" once its page shows a sheet."""
        return next((wid for wid, name in self.managed() if is_main_title(name)), None)

    def active(self):
        found = re.search(r"0x[0-9a-f]+", self.x("xprop", "-root", "_NET_ACTIVE_WINDOW"))
        return int(found.group(0), 16) if found else None

    def state(self, wid):
        """'Normal' or 'Iconic' (WM_STATE), and whether the window is mapped."""
        found = re.search(r"window state: (\w+)", self.x("xprop", "-id", str(wid), "WM_STATE"))
        mapped = "IsViewable" in self.x("xwininfo", "-id", str(wid))
        return (found.group(1) if found else None), mapped

    def shortcut_held(self, keys):
        """Whether a program holds the global shortcut `keys` ("ctrl+alt+space")."""
        *modifiers, key = keys.split("+")
        mask = sum(MODIFIERS[name] for name in modifiers)
        probe = subprocess.run([sys.executable, "-c", _GRAB_PROBE, self.display, key, str(mask)],
                               capture_output=True, text=True, timeout=20)
        return probe.stdout.strip() == "held"

    def wait_for_shortcut(self, keys, timeout=20):
        """Waits until the program has grabbed the global shortcut `keys`: the program takes its
        shortcuts a moment after its window appears, and a press before that reaches the focused
        window instead."""
        check(wait_until(lambda: self.shortcut_held(keys), timeout),
              f"the program never took the shortcut {keys}")

    def check_key_puts_away_and_back(self, wid, keys):
        """`keys` (the show shortcut) pressed while the window is in front puts it away
        (minimised: these screens have no tray icon), and pressed again brings it back shown."""
        self.wait_for_shortcut(keys)
        self.x("xdotool", "key", keys)
        check(wait_until(lambda: self.state(wid)[0] == "Iconic", 10),
              f"{keys} did not put the main window away: {self.state(wid)}")
        self.x("xdotool", "key", keys)
        check(wait_until(lambda: self.state(wid) == ("Normal", True), 10),
              f"{keys} did not bring the main window back: {self.state(wid)}")

    def geometry(self, wid):
        """Absolute position and size of the window's content: (x, y, width, height)."""
        info = self.x("xwininfo", "-id", str(wid))
        value = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))
        return (value("Absolute upper-left X"), value("Absolute upper-left Y"),
                value("Width"), value("Height"))

    # ---- another program on the same screen

    def another_program(self):
        """A window of another X client, away from the program's windows (one a screen)."""
        if self.xmessage is None:
            self.xmessage = subprocess.Popen(
                ["xmessage", "-geometry", "300x80+40+1200", "another program"], env=self.env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.apps.append(self.xmessage)
            check(wait_until(lambda: self.window("xmessage"), 10),
                  f"xmessage did not appear; windows: {self.managed()}")
        return self.window("xmessage")

    def click_another_program(self):
        """A click into the other program's window, which takes the focus."""
        wid = self.another_program()
        x, y, _, _ = self.geometry(wid)
        self.xdotool("mousemove", str(x + 20), str(y + 10), "click", "1")
        check(wait_until(lambda: self.active() == wid, 10),
              "the other program did not get the focus")
        return wid

    def __exit__(self, *exc):
        if exc[0] is not None and self.name:
            self.screenshot(self.name)
        for process in [*self.apps, self.wm, self.xvfb]:
            terminate(process)
        if exc[0] is not None:
            ARTIFACTS.mkdir(parents=True, exist_ok=True)
            for i, process in enumerate(self.apps):
                if getattr(process, "log", None):
                    (ARTIFACTS / f"{self.name or 'screen'}-app-{i}.log").write_text(
                        self.output(process))
        subprocess.run(["chattr", "-R", "-i", str(self.home)], capture_output=True)
        shutil.rmtree(self.home, ignore_errors=True)
        return False


def wait_for_main(screen, timeout=30):
    main = wait_until(lambda: screen.main_window(), timeout)
    check(main, f"the main window did not appear; windows: {screen.managed()}")
    return main


def in_a_fresh_screen(test):
    """test(screen) on a screen of its own, named for the test."""
    with Screen(test.__name__) as screen:
        test(screen)
