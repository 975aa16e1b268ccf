"""The desktop an end-to-end run needs: a private X server (Xvfb), temporary home and XDG
folders, WebKitWebDriver, and the real mirel-app started by the driver with --automation.
The run itself sits inside dbus-run-session (run.sh), so the program has a session bus of its
own that ends with the run."""

import os
import shutil
import signal
import socket
import subprocess
import sys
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

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
APP = Path(os.environ.get("MIREL_APP", ROOT / "build" / "bin" / "mirel-app"))
ARTIFACTS = Path(os.environ.get("MIREL_E2E_ARTIFACTS", ROOT / "build" / "e2e-artifacts"))
PAGE = "mirel://localhost/index.html"
APP_ID = "app.mirel.Mirel"
# The tests' own D-Bus services and accessibility readers need Debian's python3-dbus and
# python3-gi, which belong to the system's Python.
SYSTEM_PYTHON = shutil.which("python3", path="/usr/bin:/bin") or sys.executable


def config_dir(home):
    return home / "config" / APP_ID


def sheets_dir(home):
    """The sheets folder the program uses by default."""
    return home / "data" / APP_ID / "sheets"


# Calls one core command from the page and answers {"value": reply} or {"error": message,
# "type": ...}; the reply is also given as the JSON text the page would build from it, so key
# order can be compared.
INVOKE = """
const done = arguments[arguments.length - 1];
const [command, args] = arguments;
window.mirelHost.invoke(command, args).then(
    (value) => done({value, text: JSON.stringify(value)}),
    (error) => done({error: typeof error === 'string' ? error : String(error), type: typeof error}));
"""


def call(session, command, args=None):
    """A core command called from the session's page: {"value": ..., "text": ...} or
    {"error": ..., "type": ...}."""
    return session.execute_async(INVOKE, command, {} if args is None else args)


def ok(session, command, args=None):
    """A core command's reply; a rejection fails the test."""
    answer = call(session, command, args)
    if "error" in answer:
        raise AssertionError(f"{command} {args}: rejected with {answer['error']!r}")
    return answer.get("value")


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def driver_up(url):
    """Whether the WebKitWebDriver at url answers."""
    try:
        with urllib.request.urlopen(url + "/status", timeout=1):
            return True
    except OSError:
        return False


def start_driver(env, log=None):
    """WebKitWebDriver on a free port, its output to the file `log` (or nowhere), once it
    answers: (process, url)."""
    port = _free_port()
    out = subprocess.DEVNULL if log is None else log
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=out,
                              stderr=subprocess.STDOUT)
    url = f"http://127.0.0.1:{port}"
    if not wait_until(lambda: driver_up(url), 10):
        terminate(driver)
        raise RuntimeError("WebKitWebDriver did not start")
    return driver, url


def open_session(url):
    """A new session of the driver at url: it starts mirel-app --automation; the session
    drives its main window."""
    return Session(url, {"alwaysMatch": {"webkitgtk:browserOptions": {
        "binary": str(APP), "args": ["--automation"]}}})


def wait_for_page(session, url=PAGE, timeout=15):
    """Waits until the session's window shows url, loaded."""
    loaded = wait_until(lambda: session.url_now() == url
                        and session.execute("return document.readyState") == "complete", timeout)
    check(loaded, f"the page did not load (at {session.url_now()}, not {url})")


def x_client(env, *command):
    """The output of an X client run in env; empty when it fails."""
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=20)
    return done.stdout if done.returncode == 0 else ""


def screenshot(display, name):
    """The whole X screen as a PNG artefact (works whatever state the pages are in)."""
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    target = ARTIFACTS / f"{name}.png"
    subprocess.run(["import", "-display", display, "-window", "root", str(target)],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20, check=False)
    return target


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
    """The environment the program runs in: that X display and private folders under home. A
    Wayland session the tests run in is left out: the program is to see an X11 desktop."""
    outer = {k: v for k, v in os.environ.items()
             if k not in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE")}
    return dict(
        outer,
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
        self.log_path = self.home / "driver.log"
        self.log = open(self.log_path, "w")
        self.driver, self.url = start_driver(self.env, self.log)
        return self

    def prepare(self):
        """Called before the driver starts, with the display and the environment ready; a
        desktop that needs more (a service on the session bus) starts it here."""

    @property
    def config_dir(self):
        return config_dir(self.home)

    @property
    def sheets_dir(self):
        return sheets_dir(self.home)

    def start_app(self):
        """A new session: the driver starts mirel-app --automation; the session drives its
        main window."""
        return open_session(self.url)

    def start_main(self, script_timeout_ms=20000, load_timeout=20):
        """start_app, once its main page has loaded; the session's scripts may run for
        script_timeout_ms."""
        session = self.start_app()
        try:
            session.set_timeouts(script_timeout_ms)
            wait_for_page(session, PAGE, load_timeout)
        except Exception:
            session.delete()
            raise
        return session

    def log_text(self):
        self.log.flush()
        return self.log_path.read_text(errors="replace")

    def keep_log(self, name, last=40):
        """The driver's and the program's output as the artefact `name`, its last lines
        printed."""
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        (ARTIFACTS / name).write_text(self.log_text())
        print("--- driver and program output (last lines)")
        print("\n".join(self.log_text().splitlines()[-last:]))

    def screenshot(self, name):
        return screenshot(self.display, name)

    def x(self, *command):
        return x_client(self.env, *command)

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
