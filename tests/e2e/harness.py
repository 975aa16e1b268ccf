"""The desktop an end-to-end run needs: a private X server (Xvfb), temporary home and XDG
folders, WebKitWebDriver, and the real mirel-app started by the driver with --automation.
The run itself sits inside dbus-run-session (run.sh), so the program has a session bus of its
own that ends with the run."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request
from pathlib import Path

from webdriver import Session


# Runs `body` as an async script: `done(value)` answers, a thrown error or rejection is
# reported as {"error": message, "type": its type}.
ASYNC = """
const done = arguments[arguments.length - 1];
const args = Array.prototype.slice.call(arguments, 0, arguments.length - 1);
(async (...args) => { %s })(...args).then(
    (value) => done({value}),
    (error) => done({error: typeof error === 'string' ? error : String(error && error.message || error),
                     type: typeof error}));
"""


def run_async(session, body, *args):
    return session.execute_async(ASYNC % body, *args)


def value_of(session, body, *args):
    answer = run_async(session, body, *args)
    if "error" in answer:
        raise AssertionError(f"page script failed: {answer['error']}")
    return answer.get("value")


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def terminate(process):
    """Ends a child process with SIGTERM, or SIGKILL when it has not ended within 10 s."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def process_gone(pid):
    """Whether the process `pid` no longer runs: gone, or a zombie left for its parent."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True

ROOT = Path(__file__).resolve().parents[2]
APP = Path(os.environ.get("MIREL_APP", ROOT / "build" / "bin" / "mirel-app"))
ARTIFACTS = Path(os.environ.get("MIREL_E2E_ARTIFACTS", ROOT / "build" / "e2e-artifacts"))
PAGE = "mirel://localhost/index.html"


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


def start_xvfb(width, height):
    """An Xvfb server on a free display; returns the process and its display name."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24",
         "-nolisten", "tcp"],
        pass_fds=[write],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    os.close(write)
    with os.fdopen(read) as display:
        return xvfb, ":" + display.readline().strip()


def program_env(display, home):
    """The environment the program runs in: that X display and private folders under home."""
    return dict(
        os.environ,
        DISPLAY=display,
        GDK_BACKEND="x11",
        WEBKIT_DISABLE_COMPOSITING_MODE="1",
        NO_AT_BRIDGE="1",
        HOME=str(home),
        XDG_CONFIG_HOME=str(home / "config"),
        XDG_DATA_HOME=str(home / "data"),
        XDG_CACHE_HOME=str(home / "cache"),
        # The scheduled update check (on by default) must never reach the real update server:
        # HTTPS goes to a proxy that does not exist, except to the tests' own local servers.
        https_proxy="http://127.0.0.1:1",
        HTTPS_PROXY="http://127.0.0.1:1",
        no_proxy="127.0.0.1,localhost",
        NO_PROXY="127.0.0.1,localhost",
    )


class Desktop:
    """Xvfb, temporary folders and WebKitWebDriver; a context manager."""

    def __enter__(self):
        self.home = Path(tempfile.mkdtemp(prefix="mirel-e2e-"))
        self.xvfb, self.display = start_xvfb(1280, 800)
        self.env = program_env(self.display, self.home)
        self.prepare()
        self.port = _free_port()
        self.log_path = self.home / "driver.log"
        self.log = open(self.log_path, "w")
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"],
            env=self.env,
            stdout=self.log,
            stderr=subprocess.STDOUT,
        )
        self.url = f"http://127.0.0.1:{self.port}"
        if not wait_until(self._driver_up, 10):
            raise RuntimeError("WebKitWebDriver did not start")
        return self

    def prepare(self):
        """Called before the driver starts, with the display and the environment ready; a
        desktop that needs more (a service on the session bus) starts it here."""

    def _driver_up(self):
        try:
            with urllib.request.urlopen(self.url + "/status", timeout=1):
                return True
        except OSError:
            return False

    def start_app(self):
        """A new session: the driver starts mirel-app --automation; the session drives its
        main window."""
        return Session(
            self.url,
            {
                "alwaysMatch": {
                    "webkitgtk:browserOptions": {"binary": str(APP), "args": ["--automation"]}
                }
            },
        )

    def log_text(self):
        self.log.flush()
        return self.log_path.read_text(errors="replace")

    def screenshot(self, name):
        """The whole X screen as a PNG artefact (works whatever state the page is in)."""
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        target = ARTIFACTS / f"{name}.png"
        subprocess.run(
            ["import", "-display", self.display, "-window", "root", str(target)],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            timeout=20,
            check=False,
        )
        return target

    def __exit__(self, *exc):
        for process in (self.driver, self.xvfb):
            terminate(process)
        self.log.close()
        if exc[0] is None and not os.environ.get("MIREL_E2E_KEEP"):
            shutil.rmtree(self.home, ignore_errors=True)
        return False


def process_start_epoch_ms(pid):
    """When the process started, in milliseconds since the epoch (10 ms resolution): its start
    on the boot-time clock, moved onto the wall clock."""
    ticks = os.sysconf("SC_CLK_TCK")
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    start_since_boot = int(fields[19]) / ticks
    wall_minus_boot = time.time() - time.clock_gettime(time.CLOCK_BOOTTIME)
    return (wall_minus_boot + start_since_boot) * 1000.0
