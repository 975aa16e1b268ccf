"""End-to-end tests of the program on a Wayland desktop: the real mirel-app --automation under a
headless Weston compositor (with and without XWayland), driven by WebKitWebDriver, its global
shortcuts through a desktop portal of the tests' own on the private session bus
(shortcuts_portal.py), its tray icon through the tests' StatusNotifierWatcher.
`--bench` measures an activation of the quick shortcut by the portal to the panel shown instead.
Prints one line per test and a summary; exits non-zero when any test fails."""

import json
import os
import queue
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from desktop_e2e import TrayWatcher
from harness import (APP, ARTIFACTS, HERE, SYSTEM_PYTHON, call, check, config_dir, process_gone,
                     program_env, start_driver, terminate, value_of, wait_until, x_client)
from runner import Run
from webdriver import Session

MAIN = "mirel://localhost/index.html"
QUICK = "mirel://localhost/quick.html"
SETTINGS = "mirel://localhost/settings.html"
NO_WAY = "this desktop offers no way to register global shortcuts"
SHOW_ID, QUICK_ID = "show-main", "quick-panel"
DEFAULT_BIND = [
    [SHOW_ID, {"description": "Show or hide the Mirel window",
               "preferred_trigger": "CTRL+ALT+space"}],
    [QUICK_ID, {"description": "Show or hide the Quick Calc panel",
                "preferred_trigger": "CTRL+ALT+SHIFT+space"}],
]


def weston_has_xwayland():
    return bool(shutil.which("Xwayland")) and any(
        Path(d).glob("libweston-*/xwayland.so") for d in ("/usr/lib/x86_64-linux-gnu",))


class Weston:
    """A headless Weston on a socket of its own, optionally with XWayland; a context manager.
    `display` is XWayland's X display, or None."""

    def __init__(self, xwayland=False):
        self.xwayland = xwayland

    def __enter__(self):
        self.runtime = Path(tempfile.mkdtemp(prefix="mirel-wayland-"))
        self.runtime.chmod(0o700)
        self.socket = "mirel-weston"
        self.log_path = self.runtime / "weston.log"
        args = ["weston", "--backend=headless-backend.so", f"--socket={self.socket}",
                "--idle-time=0", f"--log={self.log_path}"]
        if self.xwayland:
            # XWayland's socket folder, which an X server otherwise makes.
            Path("/tmp/.X11-unix").mkdir(mode=0o1777, exist_ok=True)
            args.append("--xwayland")
        env = dict(os.environ, XDG_RUNTIME_DIR=str(self.runtime))
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.process = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.display = None
        if not wait_until(lambda: (self.runtime / self.socket).exists(), 20):
            self.__exit__(None, None, None)
            raise RuntimeError(f"weston did not start: {self.log()}")
        if self.xwayland:
            found = wait_until(lambda: re.search(r"xserver listening on display (:\d+)",
                                                 self.log()), 20)
            if not found:
                self.__exit__(None, None, None)
                raise RuntimeError(f"weston started no XWayland: {self.log()}")
            self.display = found.group(1)
        return self

    def log(self):
        try:
            return self.log_path.read_text(errors="replace")
        except OSError:
            return ""

    def __exit__(self, *exc):
        terminate(self.process)
        shutil.rmtree(self.runtime, ignore_errors=True)
        return False


class Portal:
    """shortcuts_portal.py as a child process: what the program asked, and activations."""

    def __init__(self, env):
        self.process = subprocess.Popen([SYSTEM_PYTHON, str(HERE / "shortcuts_portal.py")],
                                        env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        self.answers = queue.Queue()
        self.seen = []  # create_session, bind, closed and held records, in order
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        check(self.answers.get(timeout=10) == {"ready": True}, "the test's portal did not start")

    def _read(self):
        for line in self.process.stdout:
            value = json.loads(line)
            if any(k in value for k in ("create_session", "bind", "closed", "held")):
                with self.lock:
                    self.seen.append(value)
            else:
                self.answers.put(value)

    def records(self, kind):
        with self.lock:
            return [r[kind] for r in self.seen if kind in r]

    def ask(self, *words):
        self.process.stdin.write(" ".join(str(w) for w in words) + "\n")
        self.process.stdin.flush()
        answer = self.answers.get(timeout=10)
        check("error" not in answer, f"portal: {words}: {answer}")
        return answer

    def activate(self, shortcut, session=None):
        return self.ask("activate", shortcut, *([session] if session else []))

    def binds(self):
        return self.records("bind")

    def wait_binds(self, count):
        check(wait_until(lambda: len(self.binds()) >= count, 20),
              f"the program bound the shortcuts {len(self.binds())} times, not {count}: "
              f"{self.seen}")
        return self.binds()

    def close(self):
        terminate(self.process)


class Program:
    """mirel-app --automation on the compositor, started by a WebKitWebDriver of its own; the
    session of its main window, and the panel's page."""

    def __init__(self, weston, home, settings=None, args=(), x_display=None):
        env = program_env(x_display or "", home)
        env.pop("GDK_BACKEND")
        if not x_display:
            env.pop("DISPLAY")
        env.update(WAYLAND_DISPLAY=weston.socket, XDG_RUNTIME_DIR=str(weston.runtime),
                   XDG_SESSION_TYPE="wayland")
        self.env = env
        self.home = home
        if settings is not None:
            config_dir(home).mkdir(parents=True, exist_ok=True)
            (config_dir(home) / "settings.json").write_text(json.dumps(settings))
        self.log_path = home / "driver.log"
        self.log = open(self.log_path, "w")
        self.driver, url = start_driver(env, self.log)
        self.s = Session(url, {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": str(APP), "args": ["--automation", *args]}}})
        self.s.set_timeouts(20000)
        check(wait_until(lambda: self.s.url_now() == MAIN and self.s.execute(
            "return document.readyState") == "complete", 30), "the main page did not load")
        self.main_handle = self.s.command("GET", "/window")
        self.quick_handle = None

    def output(self):
        self.log.flush()
        return self.log_path.read_text(errors="replace")

    def to_main(self):
        self.s.command("POST", "/window", {"handle": self.main_handle})

    def to_quick(self):
        if self.quick_handle is None:
            def find():
                for handle in self.s.window_handles():
                    self.s.command("POST", "/window", {"handle": handle})
                    if self.s.url_now() == QUICK:
                        return handle
                return None
            self.quick_handle = wait_until(find, 20)
            check(self.quick_handle, "the driver sees no Quick Calc page")
        self.s.command("POST", "/window", {"handle": self.quick_handle})

    def invoke(self, command, args=None):
        """A core command from the main page: its reply, or {"error": message}."""
        self.to_main()
        answer = call(self.s, command, args)
        return answer if "error" in answer else answer.get("value")

    def main_visible(self):
        self.to_main()
        return self.s.execute("return document.visibilityState") == "visible"

    def count_panel_shown(self):
        """From now on the panel's page counts the program's quick-panel-shown events and keeps
        the wall-clock time of the last one and of its page becoming visible."""
        self.to_quick()
        value_of(self.s, """
            window.shownCount = 0;
            document.addEventListener('visibilitychange', () => {
                if (document.visibilityState === 'visible') window.visibleAt = Date.now();
            });
            await window.mirelHost.listen('quick-panel-shown', () => {
                window.shownCount += 1;
                window.shownAt = Date.now();
            });""")

    def panel(self):
        self.to_quick()
        return self.s.execute("return {count: window.shownCount, visible: "
                              "document.visibilityState === 'visible', "
                              "shownAt: window.shownAt ?? null, visibleAt: window.visibleAt ?? null}")

    def settings_recording(self, name, key):
        """Opens Settings, records `key` (a keydown's fields) with the recorder named `name`,
        and answers what the recorder then shows and its error line, once the core answered."""
        check(self.invoke("open_settings") is None, "open_settings failed")

        def find():
            for handle in self.s.window_handles():
                self.s.command("POST", "/window", {"handle": handle})
                if self.s.url_now() == SETTINGS and self.s.execute(
                        "return document.readyState") == "complete":
                    return handle
            return None

        check(wait_until(find, 20), "the driver sees no Settings page")
        return value_of(self.s, """
            const [name, key] = args;
            const find = () => [...document.querySelectorAll('button')]
                .find((b) => b.getAttribute('aria-label') === name);
            while (!find()) await new Promise((r) => setTimeout(r, 20));
            const button = find();
            const line = button.closest('.control, .section-body').querySelector('.error-line');
            button.focus();
            button.click();
            button.dispatchEvent(new KeyboardEvent('keydown', {...key, bubbles: true,
                                                               cancelable: true}));
            while (line.hidden || !line.textContent)
                await new Promise((r) => setTimeout(r, 20));
            return {text: button.textContent, error: line.textContent};""", name, key)

    def close(self):
        try:
            self.s.delete()
        finally:
            terminate(self.driver)
            self.log.close()


def criticals(text):
    """The program's complaints of a display without a seat (or a device of one); the web
    process is WebKit's own, out of the program's reach."""
    return [line for line in text.splitlines()
            if "CRITICAL" in line and ("seat" in line or "device" in line)
            and "WebKitWebProcess" not in line]


class Desk:
    """A compositor, a session bus service or two and a temporary home for one test."""

    def __init__(self, xwayland=False):
        self.xwayland = xwayland

    def __enter__(self):
        self.weston = Weston(self.xwayland).__enter__()
        self.home = Path(tempfile.mkdtemp(prefix="mirel-wayland-home-"))
        self.helpers = []
        self.program = None
        return self

    def portal(self):
        portal = Portal(dict(os.environ))
        self.helpers.append(portal)
        return portal

    def tray(self):
        tray = TrayWatcher(dict(os.environ))
        self.helpers.append(tray)
        return tray

    def start(self, settings=None, args=()):
        self.program = Program(self.weston, self.home, settings, args, self.weston.display)
        return self.program

    def __exit__(self, *exc):
        if exc[0] is not None:
            ARTIFACTS.mkdir(parents=True, exist_ok=True)
            if self.program:
                (ARTIFACTS / "wayland-program.log").write_text(self.program.output())
            (ARTIFACTS / "wayland-weston.log").write_text(self.weston.log())
        if self.program:
            self.program.close()
        for helper in self.helpers:
            helper.close()
        self.weston.__exit__(None, None, None)
        shutil.rmtree(self.home, ignore_errors=True)
        return False


# ---- the tests ---------------------------------------------------------------------------------


def test_shortcuts_through_the_portal_show_the_windows_follow_changes_and_pause():
    with Desk() as desk:
        portal = desk.portal()
        desk.tray()
        # Started at login with a tray icon: the main window stays hidden.
        app = desk.start({}, ["--autostart"])

        # Both shortcuts bound in one session, with the configured keys.
        created = wait_until(lambda: portal.records("create_session"), 20)
        check(created, f"no shortcut session: {portal.seen}")
        first = portal.wait_binds(1)[0]
        check(first["session"] == created[0]["session"] and first["shortcuts"] == DEFAULT_BIND,
              f"bound: {first}")
        # Bound: the footer offers the show shortcut's keys.
        check(app.invoke("shortcut_status") == {"unavailable": []},
              f"shortcut_status: {app.invoke('shortcut_status')}")
        check(app.s.execute("return document.getElementById('shortcut-hint').hidden ? null : "
                            "document.getElementById('shortcut-kbd').textContent") == "Ctrl+Alt+Space",
              "the footer does not offer the show shortcut")

        # Each activation runs what the key press runs on X11.
        check(not app.main_visible(), "the main window is shown on an autostart with a tray")
        portal.activate(SHOW_ID)
        check(wait_until(app.main_visible, 10), "the show shortcut did not show the main window")
        app.count_panel_shown()
        check(not app.panel()["visible"], "the panel is shown before its shortcut")
        portal.activate(QUICK_ID)
        check(wait_until(lambda: app.panel()["visible"], 10),
              f"the quick shortcut did not show the panel: {app.panel()}")
        check(app.panel()["count"] == 1, f"panel: {app.panel()}")

        # A settings change binds the new keys in a new session; the old one is closed and its
        # activations count no more.
        changed = app.invoke("update_settings", {"patch": {"shortcutQuick": "Control+Alt+KeyK"}})
        check("error" not in changed, f"update_settings: {changed}")
        rebound = portal.wait_binds(2)[1]
        check(rebound["session"] != first["session"], "the change bound in the old session")
        check(rebound["shortcuts"] == [DEFAULT_BIND[0], [QUICK_ID, {
            "description": "Show or hide the Quick Calc panel",
            "preferred_trigger": "CTRL+ALT+k"}]], f"rebound: {rebound}")
        check(wait_until(lambda: first["session"] in portal.records("closed"), 5),
              f"old session open: {portal.seen}")
        portal.activate(QUICK_ID, first["session"])
        portal.activate(QUICK_ID)
        check(wait_until(lambda: app.panel()["count"] == 2, 10), f"panel: {app.panel()}")

        # Switched off while the Settings page records a shortcut: the session goes, and an
        # activation that still comes does nothing.
        check(app.invoke("suspend_shortcuts", {"suspended": True}) is None, "suspend failed")
        # The portal records the close as it gets it, which may be just after the call returns.
        check(wait_until(lambda: rebound["session"] in portal.records("closed"), 5),
              f"session open: {portal.seen}")
        portal.activate(QUICK_ID, rebound["session"])
        check(app.invoke("suspend_shortcuts", {"suspended": False}) is None, "resume failed")
        resumed = portal.wait_binds(3)[2]
        check(resumed["shortcuts"] == rebound["shortcuts"], f"resumed: {resumed}")
        portal.activate(QUICK_ID)
        check(wait_until(lambda: app.panel()["count"] == 3, 10), f"panel: {app.panel()}")
        time.sleep(0.2)  # an activation out of turn would arrive with the one above
        check(app.panel()["count"] == 3, f"a suspended activation counted: {app.panel()}")

        # The desktop refusing the shortcuts: the change is refused with what happened, the
        # settings stay, and the old shortcuts are bound again.
        portal.ask("refuse", 1)
        refused = app.invoke("update_settings", {"patch": {"shortcutShow": "Control+Alt+KeyJ"}})
        check(refused.get("error") == "Couldn't use Control+Alt+KeyJ as a shortcut: the "
              "shortcuts were cancelled on the desktop", f"update_settings: {refused}")
        restored = portal.wait_binds(5)[4]
        check(restored["response"] == 0 and restored["shortcuts"] == rebound["shortcuts"],
              f"restored: {restored}")
        settings = app.invoke("get_settings")
        check(settings["shortcutShow"] == "Control+Alt+Space", f"settings: {settings}")
        check(not criticals(app.output()), f"criticals: {criticals(app.output())}")


def test_without_a_portal_the_program_says_so_and_prints_no_criticals():
    with Desk() as desk:
        app = desk.start({})
        # Each shortcut named at start-up.
        for keys in ("Control+Alt+Space", "Control+Alt+Shift+Space"):
            message = f"mirel: shortcuts: Couldn't use {keys} as a shortcut: {NO_WAY}\n"
            check(wait_until(lambda: message in app.output(), 20),
                  f"missing {message!r} in {app.output()[-3000:]!r}")
        # The footer offers no key for a shortcut that does not exist.
        check(app.invoke("shortcut_status") == {"unavailable": ["shortcutShow", "shortcutQuick"]},
              f"shortcut_status: {app.invoke('shortcut_status')}")
        app.to_main()
        check(wait_until(lambda: app.s.execute("return document.getElementById('shortcut-hint').hidden"), 10),
              "the footer shows the show shortcut's keys: "
              f"{app.s.execute('return document.querySelector(`footer`).textContent')!r}")
        limits = [line for line in app.output().splitlines()
                  if line.startswith("mirel: on this Wayland desktop without an X display")]
        check(len(limits) == 1 and "on top" in limits[0], f"lines on what is missing: {limits}")
        # A change in the Settings page is refused with the same words.
        refused = app.invoke("update_settings", {"patch": {"shortcutQuick": "Control+Alt+KeyK"}})
        check(refused.get("error") == f"Couldn't use Control+Alt+Space as a shortcut: {NO_WAY}",
              f"update_settings: {refused}")
        # The Settings page shows it under the recorder whose shortcut could not be changed.
        shown = app.settings_recording("Record shortcut for quick calc panel",
                                       {"code": "KeyK", "key": "k", "ctrlKey": True,
                                        "altKey": True})
        check(shown == {"text": "Ctrl+Alt+Shift+Space",
                        "error": f"Couldn't use Control+Alt+Space as a shortcut: {NO_WAY}"},
              f"recorder after the refusal: {shown}")
        # The program works: a line evaluates, the panel shows.
        check(app.invoke("evaluate", {"src": "2 + 3", "sheetId": None})[0]["display"] == "5",
              "evaluate failed")
        check(app.invoke("mirel:automation:show_quick") is None, "show_quick failed")
        app.count_panel_shown()
        check(not criticals(app.output()), f"criticals: {criticals(app.output())}")


def toolkit_warnings(text):
    """The toolkit's warnings and criticals printed by the program's own process (its web
    processes are WebKit's, out of the program's reach)."""
    return [line for line in text.splitlines()
            if re.search(r"\b(Gtk|Gdk|GLib|GLib-GObject|GdkPixbuf)-(CRITICAL|WARNING)\b", line)
            and "WebKitWebProcess" not in line and "WebKitNetworkProcess" not in line]


def test_the_tray_icon_counts_only_while_a_tray_host_shows_it_and_no_toolkit_warnings():
    # No StatusNotifierWatcher and, without an X display, no XEmbed tray: the icon cannot show,
    # so it counts as not there. Started at login, the main window is put on the desktop
    # (minimised) rather than hidden where nothing could bring it back.
    with Desk() as desk:
        app = desk.start({}, ["--autostart"])
        check(wait_until(app.main_visible, 20),
              "started at login without a tray host, the main window was left hidden")
        time.sleep(1)  # the tray library turns to its fallback when no host answers
        check(not toolkit_warnings(app.output()),
              f"toolkit warnings: {toolkit_warnings(app.output())}")
        # A tray host appears: the icon shows and counts, and closing puts the window away.
        tray = desk.tray()
        tray.item()
        check(app.invoke("mirel:automation:close", {"label": "main"}) is None, "close failed")
        check(wait_until(lambda: not app.main_visible(), 10),
              "with a tray host, closing did not hide the main window")
        tray.click("Show Mirel")
        check(wait_until(app.main_visible, 10), "Show Mirel did not bring the main window back")
        # The host goes: the icon counts no more, and closing ends the program.
        tray.close()
        time.sleep(1)  # the tray library hears the host go
        check(app.invoke("mirel:automation:close", {"label": "main"}) is None, "close failed")
        check(wait_until(lambda: "mirel: exit with status 0" in app.output(), 20),
              f"closing without a tray host did not end the program: {app.output()[-2000:]!r}")
        check(not toolkit_warnings(app.output()),
              f"toolkit warnings: {toolkit_warnings(app.output())}")


def test_window_sizes_are_kept_but_no_positions_where_the_program_cannot_place_windows():
    # Wayland tells no program where its windows are: a position saved here would move the
    # window to the top-left corner at the next start on X11. The one saved there stays.
    with Desk() as desk:
        state = config_dir(desk.home) / ".window-state.json"
        state.parent.mkdir(parents=True, exist_ok=True)
        state.write_text(json.dumps({"main": {"x": 300, "y": 200, "width": 900, "height": 600,
                                              "maximized": False}}))
        app = desk.start({})
        check(wait_until(app.main_visible, 20), "the main window is not shown")
        check(app.invoke("open_cheatsheet") is None, "open_cheatsheet failed")
        check(wait_until(lambda: "cheatsheet" in app.invoke("mirel:automation:windows"), 10),
              "no Cheatsheet window")
        time.sleep(0.5)  # its first size reaches the window-state service
        pid = app.invoke("mirel:automation:pid")
        os.kill(pid, signal.SIGTERM)
        check(wait_until(lambda: process_gone(pid), 20), "the program did not end")
        saved = json.loads(state.read_text())
        check(saved.get("main", {}).get("x") == 300 and saved["main"].get("y") == 200
              and saved["main"].get("width", 0) > 0, f"main: {saved}")
        cheatsheet = saved.get("cheatsheet", {})
        check(cheatsheet.get("width", 0) > 0 and cheatsheet.get("height", 0) > 0
              and "x" not in cheatsheet and "y" not in cheatsheet, f"cheatsheet: {saved}")


def test_under_xwayland_the_windows_take_hints_and_the_portal_carries_shortcuts():
    with Desk(xwayland=True) as desk:
        portal = desk.portal()
        app = desk.start({})
        check(portal.wait_binds(1)[0]["shortcuts"] == DEFAULT_BIND, f"bound: {portal.seen}")
        env = dict(app.env)

        def main_window():
            # The tray icon's own small window (an XEmbed icon with no tray to take it) has the
            # program's name too: the main window is the big one.
            tree = x_client(env, "xwininfo", "-root", "-tree")
            for found in re.finditer(r'(0x[0-9a-f]+) "(?:[^"]* \u2013 )?Mirel": \("app\.mirel\.Mirel"'
                                     r'[^)]*\)\s+(\d+)x(\d+)', tree):
                if int(found.group(2)) >= 300:
                    return found.group(1)
            return None

        wid = wait_until(main_window, 20)
        check(wid, f"no X11 main window: {x_client(env, 'xwininfo', '-root', '-tree')}")
        check("Wayland desktop without an X display" not in app.output(), app.output())
        # Weston's window manager keeps no other state than its own in _NET_WM_STATE, so the
        # request the window manager gets (a client message to the root window) is what shows.
        watcher = subprocess.Popen(["xev", "-root", "-event", "substructure"], env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l) for l in watcher.stdout],
                         daemon=True).start()
        try:
            time.sleep(0.5)  # xev selects its events once it runs; nothing to wait for else
            changed = app.invoke("update_settings", {"patch": {"keepOnTop": True}})
            check("error" not in changed, f"update_settings: {changed}")
            seen = []

            def asked_on_top():
                while not lines.empty():
                    seen.append(lines.get())
                text = "".join(seen)
                return re.search(r"ClientMessage event.*window " + wid
                                 + r",\s*message_type 0x[0-9a-f]+ \(_NET_WM_STATE\)", text)

            check(wait_until(asked_on_top, 10), f"no keep-on-top request: {''.join(seen)!r}")
        finally:
            terminate(watcher)
        app.count_panel_shown()
        portal.activate(QUICK_ID)
        check(wait_until(lambda: app.panel()["count"] == 1, 10), f"panel: {app.panel()}")
        check(not criticals(app.output()), f"criticals: {criticals(app.output())}")


def test_the_windows_work_while_the_desktop_has_not_answered_the_shortcuts():
    # A desktop that asks the user to confirm the shortcuts answers when the user does: bound,
    # or cancelled.
    for refusal in (None, 1):
        with Desk() as desk:
            portal = desk.portal()
            portal.ask("hold")
            app = desk.start({})
            check(wait_until(lambda: portal.records("held"), 20),
                  f"no BindShortcuts: {portal.seen}")
            # Meanwhile the main window is shown and answers its page.
            check(app.main_visible(), f"the main window is hidden ({refusal})")
            check(app.invoke("evaluate", {"src": "2 + 3", "sheetId": None})[0]["display"] == "5",
                  "evaluate failed")
            # A change of a shortcut waits (on a worker) for the answer, and then binds anew.
            app.to_main()
            app.s.execute("window.changed = window.mirelHost.invoke('update_settings', "
                          "{patch: {shortcutQuick: 'Control+Alt+KeyK'}})"
                          ".then(() => 'ok', (e) => String(e));")
            check(not portal.binds() and "mirel: shortcuts" not in app.output(),
                  f"answered before the desktop did: {portal.seen} {app.output()[-2000:]!r}")
            if refusal is not None:
                portal.ask("refuse", refusal)
            portal.ask("answer")
            first, second = portal.wait_binds(2)[:2]
            check(first["response"] == (refusal or 0) and first["shortcuts"] == DEFAULT_BIND,
                  f"first bind: {first}")
            check(second["response"] == 0 and second["shortcuts"][1][1]["preferred_trigger"]
                  == "CTRL+ALT+k", f"the change's bind: {second}")
            check(value_of(app.s, "return await window.changed;") == "ok", "the change failed")
            if refusal is None:
                check("mirel: shortcuts" not in app.output(), app.output()[-2000:])
            else:
                message = ("mirel: shortcuts: Couldn't use Control+Alt+Space as a shortcut: the "
                           "shortcuts were cancelled on the desktop\n")
                check(wait_until(lambda: message in app.output(), 10),
                      f"missing {message!r} in {app.output()[-3000:]!r}")
            # The bind that stays is the change's: its activations work.
            app.count_panel_shown()
            portal.activate(QUICK_ID)
            check(wait_until(lambda: app.panel()["count"] == 1, 10), f"panel: {app.panel()}")


def test_quitting_while_the_desktop_has_not_answered_the_shortcuts_ends_the_program():
    with Desk() as desk:
        portal = desk.portal()
        portal.ask("hold")
        app = desk.start({})
        check(wait_until(lambda: portal.records("held"), 20), f"no BindShortcuts: {portal.seen}")
        # A change of a shortcut waits on a worker behind the unanswered bind.
        app.to_main()
        app.s.execute("window.mirelHost.invoke('update_settings', "
                      "{patch: {shortcutQuick: 'Control+Alt+KeyK'}});")
        program = subprocess.run(["pgrep", "-P", str(app.driver.pid), "-f", "mirel-app"],
                                 capture_output=True, text=True).stdout.split()
        check(len(program) == 1, f"the program's process: {program}")
        os.kill(int(program[0]), signal.SIGTERM)
        # Nothing waits for the desktop any more: the program ends, and says why the shortcuts
        # were not had.
        check(wait_until(lambda: "mirel: exit with status 0" in app.output(), 30),
              f"the program did not end: {app.output()[-3000:]!r}")
        said = [line for line in app.output().splitlines()
                if line.startswith("mirel: shortcuts: Couldn't use Control+Alt+Space as a "
                                   "shortcut: ")]
        check(len(said) == 1 and "the program ended before the desktop portal answered"
              in said[0], f"lines on the shortcuts: {said}")


def measure(runs=20):
    """Activation of the quick shortcut by the portal to the panel's page shown (ms)."""
    with Desk() as desk:
        portal = desk.portal()
        app = desk.start({})
        portal.wait_binds(1)
        app.count_panel_shown()
        times = []
        for i in range(runs):
            check(app.invoke("hide_quick_panel") is None, "hide_quick_panel failed")
            check(wait_until(lambda: not app.panel()["visible"], 10), "the panel stayed")
            sent = time.time() * 1000.0
            portal.activate(QUICK_ID)
            check(wait_until(lambda: app.panel()["visible"] and app.panel()["count"] == i + 1,
                             10), f"panel: {app.panel()}")
            times.append(app.panel()["visibleAt"] - sent)
        return sorted(times)


TESTS = [
    test_shortcuts_through_the_portal_show_the_windows_follow_changes_and_pause,
    test_without_a_portal_the_program_says_so_and_prints_no_criticals,
    test_the_tray_icon_counts_only_while_a_tray_host_shows_it_and_no_toolkit_warnings,
    test_window_sizes_are_kept_but_no_positions_where_the_program_cannot_place_windows,
    test_under_xwayland_the_windows_take_hints_and_the_portal_carries_shortcuts,
    test_the_windows_work_while_the_desktop_has_not_answered_the_shortcuts,
    test_quitting_while_the_desktop_has_not_answered_the_shortcuts_ends_the_program,
]


def main():
    if not shutil.which("weston"):
        print("wayland: weston is not installed (scripts/setup.sh installs it)")
        return 1
    if sys.argv[1:] == ["--bench"]:
        times = measure()
        print(f"portal activation to Quick Calc panel shown: median "
              f"{statistics.median(times):.1f} ms (min {times[0]:.1f}, max {times[-1]:.1f}, "
              f"{len(times)} activations)")
        return 0
    run = Run("wayland", sys.argv[1:])
    for test in TESTS:
        if (test is test_under_xwayland_the_windows_take_hints_and_the_portal_carries_shortcuts
                and not weston_has_xwayland()):
            print(f"skip {test.__name__}: this weston has no XWayland")
            continue
        run.test(test.__name__, test)
    return run.summary()


if __name__ == "__main__":
    sys.exit(main())
