"""End-to-end tests of the Settings window in the real program: mirel-app --automation under Xvfb
with Openbox (a 2560 x 1440 screen) on the private session bus of run.sh, with a file manager of
the tests' own on that bus (file_manager1.py), another X client holding a key, and a local
HTTPS update server (update_server.py). What the user does goes through the X server as real
clicks and key presses (xdotool); WebDriver only looks into the pages. Results are checked in
settings.json, in the main window and on the X server. One program start serves every test, in
order (the last installs an update from the Settings window, which replaces the program); each
test opens the window itself when it runs alone. Screenshots of each tab in both
themes go to the artefacts folder (settings-<tab>-<theme>.png)."""

import json
import sys
import tempfile
import time
from pathlib import Path

from desktop_e2e import OtherClient, CONTROL, ALT
from harness import APP_ID, ARTIFACTS, check, sheets_dir, wait_until
from runner import Run
from screen import Screen
from settings_commands_e2e import FileManager
from update_server import UpdateServer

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
        self.sheets = sheets_dir(screen.home)
        self.sheets.mkdir(parents=True)
        (self.sheets / "Budget.txt").write_text(SHEET)
        # The application image the program runs from, as far as the install knows: a script
        # the update replaces.
        self.image = screen.home / "Applications" / "Mirel.AppImage"
        self.image.parent.mkdir(parents=True)
        self.image.write_bytes(b"#!/bin/sh\necho old image >&2\n")
        self.image.chmod(0o755)
        env = dict(screen.env, **server.program_env(), APPIMAGE=str(self.image))
        self.log_path = screen.home / "driver.log"
        self.log = open(self.log_path, "w")
        self.s = screen.start_driven(self.log, env)
        self.main_handle = self.s.command("GET", "/window")
        self.main = wait_until(lambda: screen.main_window(), 30)
        check(self.main, f"no main window; windows: {screen.managed()}")
        check(wait_until(lambda: self.main_results()[:2] == ["1,234.5", "2,469"], 20),
              f"the main window does not show the sheet: {self.main_results()}")
        self.pid = self.s.execute_async(
            "const done = arguments[0];"
            "window.mirelHost.invoke('mirel:automation:pid', {}).then(done, () => done(null));")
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
        self.window = wait_until(lambda: self.screen.window("Mirel Settings"), 15)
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

    def ensure_settings(self):
        """The Settings window open (each test may also run alone)."""
        if self.window is None or self.screen.window("Mirel Settings") != self.window:
            self.open_settings()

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


def check_show_shortcut_works(p, keys):
    """The show shortcut from the Settings window: the first press brings the main window
    forward, the second puts it away (minimised, there is no tray icon here), the third brings
    it back; then the Settings window is in front again."""
    p.keys("key", keys)
    check(wait_until(lambda: p.screen.active() == p.main, 10),
          f"{keys} did not bring the main window forward (active {p.screen.active()})")
    p.screen.check_key_puts_away_and_back(p.main, keys)
    check(wait_until(lambda: p.screen.active() == p.main, 10),
          f"{keys} did not bring the main window forward again (active {p.screen.active()})")
    p.activate(p.window)


def check_shortcut_does_nothing(p, keys):
    p.keys("key", keys)
    time.sleep(0.5)
    check(p.screen.active() == p.window and p.screen.state(p.main) == ("Normal", True),
          f"{keys} reached the main window (active {p.screen.active()}, main "
          f"{p.screen.state(p.main)})")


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
    check(wait_until(lambda: p.screen.window("Mirel Settings") is None, 10), "Escape did not close Settings")
    p.open_settings()
    check(p.page("return document.getElementById('settings-title').textContent") == "Sheets",
          "the tab shown last is not shown again")


def test_each_kind_of_control_changes_its_key_and_the_main_window_follows(p):
    p.ensure_settings()
    p.tab("Editor")
    # Segmented control: the theme.
    p.click("Dark", ".segment")
    p.wait_stored("theme", "dark", "Dark")
    check(wait_until(lambda: p.main_look()["theme"] == "dark", 5), "the main window stayed light")
    check(p.page("return document.documentElement.dataset.theme") == "dark", "the page stayed light")
    # Switch: line numbers.
    p.click("Show line numbers")
    p.wait_stored("lineNumbers", True, "Show line numbers")
    check(wait_until(lambda: p.main_look()["lineNumbers"], 5), "the main window shows no line numbers")
    check(p.page("return document.querySelector('.editor-preview-body').classList.contains('line-numbers')"),
          "the preview shows no line numbers")
    # Select: the font size and the font, with the keyboard on the focused select.
    p.click("Size", "select")
    p.keys("key", "Escape")
    p.keys("key", "Down")
    p.wait_stored("fontSize", 15, "Size")
    check(wait_until(lambda: p.main_look()["size"] == "15px", 5), f"main font: {p.main_look()}")
    p.click("Font", "select")
    p.keys("key", "Escape")
    p.keys("key", "Down")
    p.wait_stored("font", "sfmono", "Font")
    check(wait_until(lambda: "SF Mono" in p.main_look()["font"], 5), f"main font: {p.main_look()}")
    # The number format of the main window's results and of the calculation preview.
    p.tab("Calculation")
    p.click("1.234,56", ".segment")
    p.wait_stored("numberFormat", "ro", "1.234,56")
    check(wait_until(lambda: p.main_results()[:2] == ["1.234,5", "2.469"], 5),
          f"main results: {p.main_results()}")
    check(wait_until(lambda: p.page("return document.querySelector('.calc-copied').textContent")
                     == "4.000.000 KB", 5), "the preview's copy text did not follow")
    # Clicking the pressed segment changes nothing.
    before = p.settings_path.stat().st_mtime_ns
    p.click("1.234,56", ".segment")
    time.sleep(0.5)
    check(p.settings_path.stat().st_mtime_ns == before, "the pressed segment wrote the settings")


# The other controls, tab by tab: (tab, name, selector, key, value after the click).
CONTROLS = [
    ("General", "Open Mirel at login", "[role=switch]", "openAtLogin", True),
    ("General", "Reopen the last sheet", "[role=switch]", "reopenLastSheet", False),
    ("General", "Taskbar only", ".segment", "showIn", "dock"),
    ("General", "Tray and taskbar", ".segment", "showIn", "both"),
    ("General", "Keep on top of other windows", "[role=switch]", "keepOnTop", True),
    ("General", "Hide when Mirel loses focus", "[role=switch]", "hideOnBlur", True),
    ("General", "Hide when Mirel loses focus", "[role=switch]", "hideOnBlur", False),
    ("General", "Check for updates automatically", "[role=switch]", "checkUpdates", True),
    # (Off again: the update test wants no scheduled check of its own server.)
    ("General", "Check for updates automatically", "[role=switch]", "checkUpdates", False),
    ("Editor", "Compact", ".segment", "lineSpacing", "compact"),
    ("Editor", "Syntax highlighting", "[role=switch]", "syntaxHighlighting", False),
    ("Editor", "Highlight the current line", "[role=switch]", "highlightCurrentLine", False),
    ("Calculation", "Accept both separators when typing", "[role=switch]",
     "acceptBothSeparators", False),
    ("Calculation", "Up to 2", ".segment", "decimals", 2),
    ("Calculation", "1,024 bytes", ".segment", "kbBytes", 1024),
    ("Calculation", "2026-12-01", ".segment", "dateFormat", "iso"),
    ("Calculation", "Plain number", ".segment", "copyAs", "plain"),
    ("Calculation", "Include the unit when copying", "[role=switch]", "copyIncludesUnit", False),
    ("Sheets", "Start new sheets with today’s date as a header", "[role=switch]",
     "newSheetDateHeader", True),
]


def test_every_other_control_changes_its_key_and_follows_changes_made_elsewhere(p):
    p.ensure_settings()
    for tab, name, selector, key, value in CONTROLS:
        p.tab(tab)
        p.click(name, selector)
        p.wait_stored(key, value, name)
        state = p.state_of(name, selector)
        shown = state["pressed"] if selector == ".segment" else state["checked"]
        check(shown == "true" if selector == ".segment" else shown == str(value).lower(),
              f"{name}: {state}")
    check("_NET_WM_STATE_ABOVE" in p.screen.x("xprop", "-id", str(p.main), "_NET_WM_STATE"),
          "keep on top did not reach the main window")
    check((p.screen.home / "config" / "autostart" / f"{APP_ID}.desktop").exists(),
          "no launch-at-login entry")
    # A change made in the main window (its pin) shows in the Settings window at once.
    p.activate(p.main)
    p.to_main()
    p.click_at(p.main, p.s.execute(
        "const r = document.getElementById('pin').getBoundingClientRect();"
        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];"))
    p.wait_stored("keepOnTop", False, "the main window's pin")
    check(wait_until(lambda: p.state_of("Keep on top of other windows")["checked"] == "false", 5),
          "the Settings window did not follow the pin")
    p.activate(p.window)


def test_screenshots_of_every_tab_in_both_themes(p):
    p.ensure_settings()
    shots = []
    for theme, label in (("dark", "Dark"), ("light", "Light")):
        p.tab("Editor")
        if p.state_of(label, ".segment")["pressed"] != "true":
            p.click(label, ".segment")
            p.wait_stored("theme", theme, label)
            check(wait_until(lambda: p.page("return document.documentElement.dataset.theme")
                             == theme, 5), f"the page is not {theme}")
        for tab in ("General", "Editor", "Calculation", "Sheets"):
            p.tab(tab)
            time.sleep(0.3)
            shots.append(p.shot(f"settings-{tab.lower()}-{theme}"))
    print("     screenshots: " + ", ".join(s.name for s in shots), flush=True)


def test_a_shortcut_another_program_holds_is_refused_and_the_recorder_goes_back(p):
    p.ensure_settings()
    p.tab("General")
    # The other program holds Ctrl+Alt+J without lock keys; with Num Lock on, the keys still
    # reach the Settings window, and the program cannot take them as a whole.
    other = OtherClient(p.screen.display, "j", CONTROL | ALT, locks=(0,))
    try:
        name = "Record shortcut for show or hide window"
        p.activate(p.window)
        p.click(name)
        check(wait_until(lambda: p.state_of(name)["text"] == "Press keys…", 5),
              f"not recording: {p.state_of(name)}")
        p.keys("key", "Num_Lock")
        p.keys("key", "ctrl+alt+j")
        p.keys("key", "Num_Lock")
        check(wait_until(lambda: p.state_of(name)["error"], 10), f"no message: {p.state_of(name)}")
        state = p.state_of(name)
        check(state["error"].startswith("Couldn't use Control+Alt+KeyJ as a shortcut")
              and state["text"] == "Ctrl+Alt+Space", f"after the refusal: {state}")
        check(p.stored().get("shortcutShow", "Control+Alt+Space") == "Control+Alt+Space",
              "the refused shortcut was stored")
        # The shortcut in place still works.
        check_show_shortcut_works(p, "ctrl+alt+space")
    finally:
        other.close()


def test_recording_a_shortcut_switches_the_shortcuts_off_and_the_new_one_works(p):
    p.ensure_settings()
    name = "Record shortcut for show or hide window"
    p.activate(p.window)
    p.click(name)
    check(wait_until(lambda: p.state_of(name)["text"] == "Press keys…", 5), "not recording")
    # The current shortcut while recording does not reach the main window; the recorder hears
    # it, and as it is the stored one, nothing changes.
    check_shortcut_does_nothing(p, "ctrl+alt+space")
    check(p.state_of(name)["text"] == "Ctrl+Alt+Space", f"recorder: {p.state_of(name)}")
    # Recording Ctrl+Alt+K: the held modifiers show, then the shortcut at once, then it is stored.
    p.click(name)
    p.keys("keydown", "ctrl", "keydown", "alt")
    check(wait_until(lambda: p.state_of(name)["text"] == "Ctrl+Alt+…", 5),
          f"pending: {p.state_of(name)}")
    p.keys("key", "k", "keyup", "alt", "keyup", "ctrl")
    check(wait_until(lambda: p.state_of(name)["text"] == "Ctrl+Alt+K", 5), f"{p.state_of(name)}")
    p.wait_stored("shortcutShow", "Control+Alt+KeyK", "recording")
    # The new shortcut works, the old one does nothing any more.
    check_show_shortcut_works(p, "ctrl+alt+k")
    # (The focus away from the recorder button, which Space would press.)
    p.tab("General")
    check_shortcut_does_nothing(p, "ctrl+alt+space")
    # Closing the Settings window while recording turns the shortcuts back on.
    p.click(name)
    check(wait_until(lambda: p.state_of(name)["text"] == "Press keys…", 5), "not recording")
    # The window manager's close key: the page never sees it.
    p.keys("key", "alt+F4")
    check(wait_until(lambda: p.screen.window("Mirel Settings") is None, 10), "Settings did not close")
    check(wait_until(lambda: p.screen.active() == p.main, 10), "the main window has no focus")
    # The shortcut is on again after closing mid-recording.
    p.screen.check_key_puts_away_and_back(p.main, "ctrl+alt+k")
    p.open_settings()


def test_global_variables_typed_are_used_by_the_main_sheet(p):
    p.ensure_settings()
    p.tab("Sheets")
    check(p.main_results()[2] == "!", f"the line using rate: {p.main_results()}")
    p.click("Global variables", "textarea")
    p.keys("type", "--delay", "5", "rate = 7")
    p.wait_stored("globals", "rate = 7", "typing")
    check(wait_until(lambda: p.main_results()[2] == "21", 10),
          f"the main sheet does not use the global: {p.main_results()}")
    # Escape right after typing: the text is saved as the window closes.
    p.activate(p.window)
    p.click("Global variables", "textarea")
    p.keys("key", "End", "BackSpace")
    p.keys("type", "--delay", "5", "8")
    p.keys("key", "Escape")
    check(wait_until(lambda: p.screen.window("Mirel Settings") is None, 10), "Escape did not close")
    p.wait_stored("globals", "rate = 8", "typing, then Escape")
    check(wait_until(lambda: p.main_results()[2] == "24", 10),
          f"the main sheet does not use the new global: {p.main_results()}")


def test_folder_row_through_the_real_chooser_and_show_in_file_manager(p, file_manager):
    p.ensure_settings()
    p.tab("Sheets")
    target = p.screen.home / "Dropbox" / "Mirel sheets"
    target.mkdir(parents=True)
    p.click("Change…")
    chooser = wait_until(lambda: p.screen.window("Choose a Sheets Folder"), 10)
    check(chooser, f"no folder chooser; windows: {p.screen.managed()}")
    p.activate(chooser)
    p.keys("key", "ctrl+l")
    p.keys("type", "--delay", "5", str(target) + "/")
    p.keys("key", "Return")
    time.sleep(0.3)
    p.keys("key", "alt+s")
    check(wait_until(lambda: p.screen.window("Choose a Sheets Folder") is None, 10),
          "the chooser stayed open")
    p.wait_stored("sheetsFolder", str(target), "the chooser")
    check(wait_until(lambda: p.page("return document.querySelector('.folder-path').textContent")
                     == "~/Dropbox/Mirel sheets", 5), "the folder box did not follow")
    # The main window moved to the new folder, which got a sheet of its own.
    check(wait_until(lambda: list(target.glob("*.txt")), 10), "no sheet in the new folder")

    p.activate(p.window)
    p.click("Show in file manager")
    request = file_manager.next()
    check(request["method"] == "ShowItems"
          and request["uris"] == [target.as_uri()], f"file manager request: {request}")


def test_update_row_with_the_local_update_server(p):
    p.ensure_settings()
    p.tab("General")
    server = p.server
    server.set(LATEST, 204)
    p.click("Check now")
    line = lambda: p.page("return document.querySelector('.update-status').hidden ? null"
                          " : document.querySelector('.update-status').innerText")
    check(wait_until(lambda: line() == "Mirel is up to date · checked just now", 10),
          f"status line: {line()!r}")

    # The new release is an application image that records that it ran.
    ran = p.screen.home / "ran.log"
    package = f'#!/bin/sh\necho "ran $$ $*" >> "{ran}"\n'.encode() + b"#" * 400_000 + b"\n"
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
    # Restart to update: this program runs from no application image of ours (APPIMAGE alone,
    # which any program started from an image inherits, proves nothing), so the install is
    # refused, the named file is left as it was and the program goes on. The install into a
    # real image is tested with the packaged image.
    before = p.image.read_bytes()
    inode = p.image.stat().st_ino
    p.click("Restart to update")
    error = lambda: p.page("const e = document.querySelector('.update-row + .error-line');"
                           " return e && !e.hidden ? e.innerText : null")
    check(wait_until(lambda: error() is not None, 20), "no message under the update row")
    check(error().startswith("Couldn't install Mirel 0.3.0: this copy of Mirel doesn't run from"
                             " an application image"), f"message: {error()!r}")
    check(p.image.read_bytes() == before and p.image.stat().st_ino == inode,
          "the file named by APPIMAGE was changed")
    check(not ran.exists(), "the package was started")
    check(p.page("return 1 + 1") == 2, "the program is no longer running")

TESTS = [
    test_tabs_by_click_and_keyboard_and_the_remembered_tab,
    # (Before the controls change anything, so that the pictures show the default settings.)
    test_screenshots_of_every_tab_in_both_themes,
    test_each_kind_of_control_changes_its_key_and_the_main_window_follows,
    test_every_other_control_changes_its_key_and_follows_changes_made_elsewhere,
    test_a_shortcut_another_program_holds_is_refused_and_the_recorder_goes_back,
    test_recording_a_shortcut_switches_the_shortcuts_off_and_the_new_one_works,
    test_global_variables_typed_are_used_by_the_main_sheet,
    test_folder_row_through_the_real_chooser_and_show_in_file_manager,
    test_update_row_with_the_local_update_server,
]


def main():
    run = Run("settings page", sys.argv[1:])
    with UpdateServer(Path(tempfile.mkdtemp(prefix="mirel-settings-updates-"))) as server, \
            Screen() as screen:
        file_manager = FileManager(screen.env)
        p = Program(screen, server)
        keep = screen.keeper("settings-driver.log", p.log_text)
        try:
            for test in TESTS:
                if "file_manager" in test.__code__.co_varnames[:test.__code__.co_argcount]:
                    run.test(test.__name__, lambda: test(p, file_manager), keep)
                else:
                    run.test(test.__name__, lambda: test(p), keep)
        finally:
            p.s.delete()
            file_manager.close()
    return run.summary()


if __name__ == "__main__":
    sys.exit(main())
