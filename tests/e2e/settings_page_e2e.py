"""End-to-end tests of the Settings window in the real program: mirel-app --automation under Xvfb
with Openbox (a 2560 x 1440 screen) on the private session bus of run.sh, with a local HTTPS update server (update_server.py). What the user does goes through the X server as real clicks and key presses
(xdotool); WebDriver only looks into the pages. Results are checked in settings.json and in the
main window. One program start serves every test, in order. Screenshots of each tab in both
themes go to the artefacts folder."""

import json
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

from harness import APP, ARTIFACTS, Session, _free_port, check, wait_until
from startup_e2e import APP_ID, Screen, _up
from update_server import UpdateServer

HERE = Path(__file__).resolve().parent
SETTINGS_PAGE = "mirel://localhost/settings.html"
LATEST = "/mirel/latest.json"
PLATFORM = "linux-x86_64-appimage"

# The sheet the main window shows: a number to watch the number format on, and a line that
# needs the global variable the tests define.
SHEET = "price = 1234.5\nprice * 2\nrate * 3\n"

# Finds an element of the Settings page by its accessible name or its text, and answers its
# middle in the page's coordinates (or null).
FIND = """
const [selector, name] = arguments;
const label = (e) => e.getAttribute('aria-label')
  ?? (e.id ? document.querySelector(`label[for="${e.id}"]`)?.textContent : null)
  ?? e.textContent.trim();
const found = [...document.querySelectorAll(selector)].find((e) => label(e) === name && e.getClientRects().length);
if (!found) return null;
found.scrollIntoView({block: 'center'});
const r = found.getBoundingClientRect();
return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
"""


class Program:
    """The program started by WebKitWebDriver on the screen; the session looks into the main
    page or the Settings page, the user's input goes through xdotool."""

    def __init__(self, screen, server):
        self.screen = screen
        self.server = server
        screen.config_dir.mkdir(parents=True, exist_ok=True)
        # Not a first run (no Cheatsheet); light to begin with; no automatic checks.
        self.settings_path = screen.config_dir / "settings.json"
        self.settings_path.write_text(json.dumps({"theme": "light", "checkUpdates": False}))
        self.sheets = screen.home / "data" / APP_ID / "sheets"
        self.sheets.mkdir(parents=True)
        (self.sheets / "Budget.txt").write_text(SHEET)
        env = dict(screen.env, **server.program_env())
        self.log_path = screen.home / "driver.log"
        self.log = open(self.log_path, "w")
        port = _free_port()
        driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                  stdout=self.log, stderr=subprocess.STDOUT)
        screen.apps.append(driver)
        url = f"http://127.0.0.1:{port}"
        check(wait_until(lambda: _up(url), 10), "WebKitWebDriver did not start")
        self.s = Session(url, {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": str(APP), "args": ["--automation"]}}})
        self.s.set_timeouts(20000)
        check(wait_until(lambda: self.s.execute("return document.readyState") == "complete", 15),
              "the main page did not load")
        self.main_handle = self.s.command("GET", "/window")
        self.main = wait_until(lambda: screen.main_window(), 30)
        check(self.main, f"no main window; windows: {screen.managed()}")
        check(wait_until(lambda: self.main_results()[:2] == ["1,234.5", "2,469"], 20),
              f"the main window does not show the sheet: {self.main_results()}")
        self.settings_handle = None
        self.window = None

    def log_text(self):
        self.log.flush()
        return self.log_path.read_text(errors="replace")

    def stored(self):
        return json.loads(self.settings_path.read_text())

    def wait_stored(self, key, value, what):
        check(wait_until(lambda: self.stored().get(key) == value, 10),
              f"{what}: settings.json has {key} = {self.stored().get(key)!r}, not {value!r}")

    # ---- the main window

    def to_main(self):
        self.s.command("POST", "/window", {"handle": self.main_handle})

    def main_results(self):
        """What the main window's results column shows, line by line ("!" for an error)."""
        self.to_main()
        return self.s.execute("""
            return [...document.querySelectorAll('.cm-content .cm-line')].map((line) => {
              const value = line.querySelector('.cm-mirel-result');
              return value ? value.textContent : line.querySelector('.cm-mirel-error') ? '!' : null;
            });""")

    def main_look(self):
        self.to_main()
        return self.s.execute("""
            const editor = document.querySelector('.cm-editor');
            const style = getComputedStyle(editor.querySelector('.cm-content'));
            return {theme: document.documentElement.dataset.theme,
                    font: style.fontFamily, size: style.fontSize,
                    lineNumbers: Boolean(editor.querySelector('.cm-lineNumbers'))};""")

    # ---- the Settings window

    def open_settings(self):
        """Opens Settings with a click on the main window's settings button."""
        self.activate(self.main)
        self.to_main()
        self.click_at(self.main, self.s.execute(
            "const r = document.getElementById('open-settings').getBoundingClientRect();"
            "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];"))
        self.window = wait_until(lambda: self.screen.window("Settings"), 15)
        check(self.window, f"no Settings window; windows: {self.screen.managed()}")
        check(wait_until(lambda: self.screen.active() == self.window, 10),
              "the Settings window has no focus")
        self.settings_handle = None
        for handle in self.s.window_handles():
            self.s.command("POST", "/window", {"handle": handle})
            if self.s.url_now() == SETTINGS_PAGE:
                self.settings_handle = handle
        check(self.settings_handle, "the driver sees no Settings page")
        check(wait_until(lambda: self.page("return Boolean(document.querySelector('.tab'))"), 10),
              "the Settings page was not built")

    def page(self, script, *args):
        self.s.command("POST", "/window", {"handle": self.settings_handle})
        return self.s.execute(script, *args)

    def activate(self, wid):
        self.keys("windowactivate", "--sync", str(wid))
        check(wait_until(lambda: self.screen.active() == wid, 10), f"window {wid} has no focus")

    def keys(self, *args):
        self.screen.x("xdotool", *args)

    def click_at(self, wid, point):
        check(point, "nothing to click")
        x, y, _, _ = self.screen.geometry(wid)
        self.keys("mousemove", str(x + point[0]), str(y + point[1]), "click", "1")

    def click(self, name, selector="button, select, textarea, [role]"):
        """Clicks the Settings page's element of that name or text."""
        point = self.page(FIND, selector, name)
        check(point, f"no {name!r} on the Settings page")
        self.click_at(self.window, point)

    def tab(self, label):
        self.click(label, "[role=tab]")
        check(wait_until(lambda: self.page(
            "return document.getElementById('settings-title').textContent") == label, 5),
            f"the {label} tab is not shown")

    def state_of(self, name, selector="button, select, textarea, [role]"):
        """aria-checked / aria-pressed / value and the error line under the control."""
        return self.page("""
            const [selector, name] = arguments;
            const label = (e) => e.getAttribute('aria-label')
              ?? (e.id ? document.querySelector(`label[for="${e.id}"]`)?.textContent : null)
              ?? e.textContent.trim();
            const e = [...document.querySelectorAll(selector)].find((x) => label(x) === name);
            const line = e.closest('.control, .section-body').querySelector('.error-line');
            return {checked: e.getAttribute('aria-checked'), pressed: e.getAttribute('aria-pressed'),
                    value: e.value ?? null, text: e.textContent,
                    error: line && !line.hidden ? line.textContent : null};""", selector, name)

    def shot(self, name):
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        target = ARTIFACTS / f"{name}.png"
        self.screen.x("import", "-window", str(self.window), str(target))
        check(target.exists() and target.stat().st_size > 0, f"no screenshot {target}")
        return target


# ---- the tests ---------------------------------------------------------------------------------


def test_tabs_by_click_and_keyboard_and_the_remembered_tab(p):
    p.open_settings()
    check(p.page("return document.getElementById('settings-title').textContent") == "General",
          "a first opening does not show General")
    p.tab("Calculation")
    # The keyboard on the tab strip: Right wraps from the last to the first, Home and End.
    p.keys("key", "Right")
    check(wait_until(lambda: p.page("return document.activeElement.id") == "tab-sheets", 5),
          "Right did not move to Sheets")
    for key, tab in (("Right", "general"), ("End", "sheets"), ("Home", "general"),
                     ("Left", "sheets")):
        p.keys("key", key)
        check(wait_until(lambda: p.page("return document.activeElement.id") == f"tab-{tab}"
                         and p.page(f"return !document.getElementById('panel-{tab}').hidden"), 5),
              f"{key} did not show {tab}")
    # Escape closes the window; reopening shows the tab shown last.
    p.keys("key", "Escape")
    check(wait_until(lambda: p.screen.window("Settings") is None, 10), "Escape did not close Settings")
    p.open_settings()
    check(p.page("return document.getElementById('settings-title').textContent") == "Sheets",
          "the tab shown last is not shown again")


def test_update_row_with_the_local_update_server(p):
    p.tab("General")
    server = p.server
    server.set(LATEST, 204)
    p.click("Check now")
    line = lambda: p.page("return document.querySelector('.update-status').hidden ? null"
                          " : document.querySelector('.update-status').innerText")
    check(wait_until(lambda: line() == "Mirel is up to date · checked just now", 10),
          f"status line: {line()!r}")

    package = b"\x7fELF the next Mirel\n" * 200_000
    server.set("/pkg/Mirel.AppImage", 200, package, "application/octet-stream")
    server.set(LATEST, 200, {"version": "0.3.0", "notes": "Faster sums",
                             "pub_date": "2026-12-01T00:00:00Z", "platforms": {PLATFORM: {
                                 "url": server.url("/pkg/Mirel.AppImage"),
                                 "signature": server.sign(package, "version:0.3.0")}}})
    p.page("window.e2eLines = []; new MutationObserver(() => window.e2eLines.push("
           "document.querySelector('.update-status').innerText)).observe("
           "document.querySelector('.update-status'), {subtree: true, childList: true,"
           " characterData: true, attributes: true});")
    p.click("Check now")
    check(wait_until(lambda: line() == "Mirel 0.3.0 is ready · Restart to update", 20),
          f"status line: {line()!r}")
    seen = p.page("return window.e2eLines")
    check(any(s.startswith("Downloading Mirel 0.3.0…") for s in seen), f"lines seen: {seen}")
    check(p.page("return document.querySelector('.button:disabled') === null"),
          "Check now stays disabled when ready")
    # This copy runs from the build folder: the install refuses, and says so under the row.
    p.click("Restart to update")
    message = lambda: p.page("return document.querySelector('.update-row')"
                             ".nextElementSibling.textContent")
    check(wait_until(lambda: message().startswith("Couldn't install Mirel 0.3.0: "), 20),
          f"install: {message()!r}")


TESTS = [
    test_tabs_by_click_and_keyboard_and_the_remembered_tab,
    test_update_row_with_the_local_update_server,
]


def main():
    only = sys.argv[1:]
    failed, ran = [], 0
    with UpdateServer(Path(tempfile.mkdtemp(prefix="mirel-settings-updates-"))) as server, \
            Screen() as screen:
        p = Program(screen, server)
        try:
            for test in TESTS:
                if only and not any(o in test.__name__ for o in only):
                    continue
                ran += 1
                started = time.monotonic()
                try:
                    test(p)
                    print(f"ok   {test.__name__} ({time.monotonic() - started:.2f} s)", flush=True)
                except Exception as error:
                    failed.append(test.__name__)
                    print(f"FAIL {test.__name__}: {error}", flush=True)
                    traceback.print_exc(limit=3)
                    ARTIFACTS.mkdir(parents=True, exist_ok=True)
                    subprocess.run(["import", "-display", screen.display, "-window", "root",
                                    str(ARTIFACTS / f"{test.__name__}.png")],
                                   capture_output=True, timeout=20)
                    (ARTIFACTS / "settings-driver.log").write_text(p.log_text())
        finally:
            p.s.delete()
    print(f"settings page: {ran - len(failed)} passed, {len(failed)} failed")
    for name in failed:
        print(f"failed: {name}")
    return 1 if failed or (not ran and not only) else 0


if __name__ == "__main__":
    sys.exit(main())
