"""What the tests read over the accessibility bus (AT-SPI), as a screen reader does: the bus
itself, started on the private session bus, and the readers run with the system's Python
(atspi_windows.py and the scripts beside it)."""

import json
import subprocess

from harness import HERE, SYSTEM_PYTHON, check, terminate, wait_until


class AccessibilityBus:
    """The accessibility bus on the private session bus (nothing is started on demand there),
    so that the tests can read the texts of native dialogs and pages. A program joins it only
    when started without NO_AT_BRIDGE."""

    def __init__(self, env):
        self.process = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check(wait_until(lambda: "org.a11y.Bus" in subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
            env=env, capture_output=True, text=True).stdout, 10),
            "the accessibility bus did not start")

    def close(self):
        terminate(self.process)


def read(where, script, *args):
    """What the reader `script` prints as JSON, run on the display and bus of `where` (a
    harness.Desktop or a screen.Screen)."""
    done = subprocess.run([SYSTEM_PYTHON, str(HERE / script), *args], env=where.env,
                          capture_output=True, text=True, timeout=60)
    check(done.returncode == 0, f"{script}: {done.stderr}")
    return json.loads(done.stdout)


def window_texts(where, title):
    """The texts shown in the program's window with that title."""
    return read(where, "accessible_texts.py", title)


def window_lists(where, ending):
    """The lists in the program's windows whose titles end so, item by item."""
    return read(where, "accessible_list.py", ending)
