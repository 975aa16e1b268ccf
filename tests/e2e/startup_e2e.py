"""End-to-end tests of start-up and the windows: the real mirel-app (without --automation, so
single instance is on) under Xvfb with a 2560 x 1440 screen and a window manager (Openbox),
on the private session bus of run.sh, with temporary home and XDG folders. Windows are looked at
from outside, through the X server (xprop, xwininfo, xdotool). Prints one line per test and a
summary; exits non-zero when any test fails."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

from harness import (APP, ARTIFACTS, Session, _free_port, check, process_start_epoch_ms, program_env,
                     start_xvfb, terminate, wait_until)

APP_ID = "app.mirel.Mirel"
SCREEN = (2560, 1440)


def is_main_title(name):
    return name == "Mirel" or name.endswith(" \u2013 Mirel")


class Screen:
    """Xvfb with Openbox; a context manager. Each test gets a fresh one."""

    def __enter__(self):
        self.xvfb, self.display = start_xvfb(*SCREEN)
        self.home = Path(tempfile.mkdtemp(prefix="mirel-startup-"))
        self.env = program_env(self.display, self.home)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: "window id" in self.x("xprop", "-root",
                                                         "_NET_SUPPORTING_WM_CHECK"), 10):
            raise RuntimeError("the window manager did not start")
        self.apps = []
        return self

    @property
    def config_dir(self):
        return self.home / "config" / APP_ID

    def x(self, *command):
        """Output of an X client; empty when it fails."""
        done = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=20)
        return done.stdout if done.returncode == 0 else ""

    def start(self, *args):
        log = open(self.home / f"app-{len(self.apps)}.log", "w+")
        process = subprocess.Popen([str(APP), *args], env=self.env, stdout=log,
                                   stderr=subprocess.STDOUT)
        process.log = log
        self.apps.append(process)
        return process

    def stop(self, process):
        """Ends the program as logout would (SIGTERM) and waits for it."""
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=20)

    def output(self, process):
        process.log.flush()
        process.log.seek(0)
        return process.log.read()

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

    def geometry(self, wid):
        """Absolute position and size of the window's content: (x, y, width, height)."""
        info = self.x("xwininfo", "-id", str(wid))
        value = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))
        return (value("Absolute upper-left X"), value("Absolute upper-left Y"),
                value("Width"), value("Height"))

    def __exit__(self, *exc):
        for process in [*self.apps, self.wm, self.xvfb]:
            terminate(process)
        if exc[0] is not None:
            ARTIFACTS.mkdir(parents=True, exist_ok=True)
            for i, process in enumerate(self.apps):
                if hasattr(process, "log"):
                    (ARTIFACTS / f"startup-app-{i}.log").write_text(self.output(process))
        subprocess.run(["chattr", "-R", "-i", str(self.home)], capture_output=True)
        shutil.rmtree(self.home, ignore_errors=True)
        return False


def wait_for_main(screen, timeout=30):
    main = wait_until(lambda: screen.main_window(), timeout)
    check(main, f"the main window did not appear; windows: {screen.managed()}")
    return main


# ---- the tests ---------------------------------------------------------------------------------


def test_first_start_opens_main_then_cheatsheet_in_front(screen):
    app = screen.start()
    main = wait_for_main(screen)
    cheatsheet = wait_until(lambda: screen.window("Mirel Cheatsheet"), 30)
    check(cheatsheet, f"no Cheatsheet on the first run; windows: {screen.managed()}")
    check(wait_until(lambda: screen.active() == cheatsheet, 10),
          f"the Cheatsheet does not have the focus (active {screen.active()})")
    order = [wid for wid, _ in screen.managed()]
    check(order.index(cheatsheet) > order.index(main), f"Cheatsheet behind main: {order}")
    check(screen.state(main) == ("Normal", True), f"main window {screen.state(main)}")
    check(screen.window("Quick Calc") is None, "the Quick Calc panel is shown at start")
    check((screen.config_dir / "settings.json").exists(), "settings.json not written")
    check(app.poll() is None, "the program ended")


def test_second_launch_exits_and_brings_the_minimised_main_window_forward(screen):
    first = screen.start()
    main = wait_for_main(screen)
    wait_until(lambda: screen.window("Mirel Cheatsheet"), 30)
    screen.x("xdotool", "windowminimize", str(main))
    check(wait_until(lambda: screen.state(main)[0] == "Iconic", 10),
          f"could not minimise the main window: {screen.state(main)}")

    for args in ([], ["--autostart"]):
        if args:  # minimise again for the launch with --autostart
            screen.x("xdotool", "windowminimize", str(main))
            wait_until(lambda: screen.state(main)[0] == "Iconic", 10)
        second = screen.start(*args)
        try:
            second.wait(timeout=20)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the second launch {args} did not exit")
        check(second.returncode == 0, f"second launch exit status {second.returncode}")
        check(wait_until(lambda: screen.state(main) == ("Normal", True), 10),
              f"main window after a second launch {args}: {screen.state(main)}")
        check(wait_until(lambda: screen.active() == main, 10),
              f"main window not focused after a second launch {args}")
        check(first.poll() is None, "the running instance ended")
        titles = [name for _, name in screen.managed()]
        check(sum(map(is_main_title, titles)) == 1, f"a second main window appeared: {titles}")


def test_autostart_without_tray_icon_shows_the_main_window_minimised(screen):
    screen.start("--autostart")
    main = wait_for_main(screen)
    check(wait_until(lambda: screen.state(main)[0] == "Iconic", 10),
          f"main window not minimised: {screen.state(main)}")
    time.sleep(1)
    check(screen.window("Mirel Cheatsheet") is None,
          "the Cheatsheet opened on an autostart first run")


def test_main_window_size_and_position_come_back_after_a_restart(screen):
    app = screen.start()
    main = wait_for_main(screen)
    screen.x("xdotool", "windowsize", str(main), "900", "600")
    screen.x("xdotool", "windowmove", str(main), "200", "150")
    check(wait_until(lambda: screen.geometry(main)[2:] == (900, 600), 10),
          f"could not resize the main window: {screen.geometry(main)}")
    time.sleep(0.5)
    before = screen.geometry(main)
    screen.stop(app)
    saved = json.loads((screen.config_dir / ".window-state.json").read_text())
    check(set(saved) <= {"main", "cheatsheet"}, f"windows remembered: {sorted(saved)}")
    check((saved["main"]["width"], saved["main"]["height"]) == (900, 600),
          f"remembered {saved['main']}")
    wait_until(lambda: screen.main_window() is None, 10)

    screen.start()
    main = wait_for_main(screen)
    check(wait_until(lambda: screen.geometry(main) == before, 10),
          f"main window at {screen.geometry(main)} after the restart, was {before}")


def test_quick_panel_placement_and_window_commands(screen):
    # --automation offers the test-only command that shows the panel; the page calls it.
    port = _free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=screen.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    screen.apps.append(driver)
    url = f"http://127.0.0.1:{port}"
    check(wait_until(lambda: _up(url), 10), "WebKitWebDriver did not start")
    session = Session(url, {"alwaysMatch": {"webkitgtk:browserOptions": {
        "binary": str(APP), "args": ["--automation"]}}})
    try:
        session.set_timeouts(20000)
        wait_until(lambda: session.execute("return document.readyState") == "complete", 15)
        # The pointer at the centre of the only monitor (2560 x 1440 at scale 1).
        screen.x("xdotool", "mousemove", "1280", "720")
        before = {wid for wid, _ in screen.managed()}
        answer = session.execute_async(
            "const d = arguments[0]; window.mirelHost.invoke('mirel:automation:show_quick', {})"
            ".then(() => d('ok'), (e) => d(String(e)));")
        check(answer == "ok", f"show_quick: {answer}")
        # The panel is the window that appears now (its title is its page's).
        quick = wait_until(
            lambda: next((wid for wid, _ in screen.managed() if wid not in before), None), 10)
        check(quick, f"the panel was not shown; windows: {screen.managed()}")
        # x + (2560 - 640 x 1) x 0.5 = 960, y + 1440 x 0.22 = 316.8 -> 317.
        check(wait_until(lambda: screen.geometry(quick)[:2] == (960, 317), 10),
              f"panel at {screen.geometry(quick)}")
        check(screen.geometry(quick)[2:] == (640, 380), f"panel size {screen.geometry(quick)}")
        check(wait_until(lambda: screen.active() == quick, 10), "the panel has no focus")

        # The window commands, as the pages call them.
        invoke = ("const [name] = arguments; const d = arguments[1];"
                  "window.mirelHost.invoke(name, {}).then((v) => d({v}), (e) => d({e: String(e)}));")
        check(session.execute_async(invoke, "hide_quick_panel") == {"v": None}, "hide_quick_panel")
        check(wait_until(lambda: quick not in [wid for wid, _ in screen.managed()], 10),
              "the panel stayed")
        for _ in range(2):  # the second call only brings the window forward
            check(session.execute_async(invoke, "open_settings") == {"v": None}, "open_settings")
            settings = wait_until(lambda: next(
                (wid for wid, _ in screen.managed() if wid not in before | {quick}), None), 15)
            check(settings and wait_until(lambda: screen.active() == settings, 10),
                  f"Settings not open and focused; windows: {screen.managed()}")
            screen.x("xdotool", "windowactivate", str(screen.main_window()))
        added = [wid for wid, _ in screen.managed() if wid not in before | {quick}]
        check(added == [settings], f"windows: {screen.managed()}")
    finally:
        session.delete()


def _up(url):
    import urllib.request
    try:
        with urllib.request.urlopen(url + "/status", timeout=1):
            return True
    except OSError:
        return False


def test_unwritable_configuration_folder_is_reported_and_the_windows_open(screen):
    screen.config_dir.mkdir(parents=True)
    subprocess.run(["chattr", "+i", str(screen.config_dir)], check=True)
    app = screen.start()
    wait_for_main(screen)
    check(wait_until(lambda: screen.window("Mirel Cheatsheet"), 30), "no Cheatsheet")
    expected = f"mirel: could not save {screen.config_dir / 'settings.json'}: "
    check(wait_until(lambda: expected in screen.output(app), 5),
          f"missing {expected!r} in {screen.output(app)!r}")


def test_sheets_folder_under_a_file_is_reported_and_the_windows_open(screen):
    (screen.home / "file").write_text("x")
    folder = screen.home / "file" / "sheets"
    screen.config_dir.mkdir(parents=True)
    (screen.config_dir / "settings.json").write_text(json.dumps({"sheetsFolder": str(folder)}))
    app = screen.start()
    wait_for_main(screen)
    expected = f"mirel: could not create {folder}: Not a directory (os error 20)\n"
    check(wait_until(lambda: expected in screen.output(app), 5),
          f"missing {expected!r} in {screen.output(app)!r}")


def measure_startup(runs=5):
    """Process start to the main window shown (mapped by the window manager), in ms."""
    times = []
    for _ in range(runs):
        with Screen() as screen:
            (screen.config_dir).mkdir(parents=True)
            (screen.config_dir / "settings.json").write_text("{}")  # not a first run
            app = screen.start()
            main = wait_until(lambda: screen.main_window(), 30, interval=0.005)
            shown = time.time() * 1000.0
            check(main, "the main window did not appear")
            times.append(shown - process_start_epoch_ms(app.pid))
    return times


TESTS = [
    test_first_start_opens_main_then_cheatsheet_in_front,
    test_second_launch_exits_and_brings_the_minimised_main_window_forward,
    test_autostart_without_tray_icon_shows_the_main_window_minimised,
    test_main_window_size_and_position_come_back_after_a_restart,
    test_quick_panel_placement_and_window_commands,
    test_unwritable_configuration_folder_is_reported_and_the_windows_open,
    test_sheets_folder_under_a_file_is_reported_and_the_windows_open,
]


def main():
    if sys.argv[1:] == ["--bench"]:
        times = measure_startup()
        print("start-up to main window shown: "
              + ", ".join(f"{t:.0f}" for t in times)
              + f" ms; median {sorted(times)[len(times) // 2]:.0f} ms")
        return 0
    only = sys.argv[1:]
    failed = []
    ran = 0
    for test in TESTS:
        if only and not any(o in test.__name__ for o in only):
            continue
        ran += 1
        started = time.monotonic()
        try:
            with Screen() as screen:
                try:
                    test(screen)
                except Exception:
                    ARTIFACTS.mkdir(parents=True, exist_ok=True)
                    subprocess.run(["import", "-display", screen.display, "-window", "root",
                                    str(ARTIFACTS / f"{test.__name__}.png")],
                                   capture_output=True, timeout=20)
                    raise
            print(f"ok   {test.__name__} ({time.monotonic() - started:.2f} s)", flush=True)
        except Exception as error:
            failed.append(test.__name__)
            print(f"FAIL {test.__name__}: {error}", flush=True)
            traceback.print_exc(limit=3)
    print(f"start-up: {ran - len(failed)} passed, {len(failed)} failed")
    for name in failed:
        print(f"failed: {name}")
    # A filter meant for another script's tests may match none of these.
    return 1 if failed or (not ran and not only) else 0


if __name__ == "__main__":
    sys.exit(main())
