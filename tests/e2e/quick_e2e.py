"""End-to-end tests of the Quick Calc panel and the window events in the real program: mirel-app
--automation under Xvfb with Openbox (a 2560 x 1440 screen), driven by WebKitWebDriver for
looking into the pages and by real X key presses and clicks (xdotool) for what the user does.
The panel is called up with the test-only command that shows it, as the quick shortcut does.
One program start serves the panel's checks, hide on blur and finally the main window's close
(Alt+F4 right after typing a line, which must reach the file).
`--bench` measures the panel being shown and a key press to its result instead. Prints one line
per test and a summary; exits non-zero when any test fails."""

import json
import re
import statistics
import subprocess
import sys
import time

from harness import (ARTIFACTS, call, check, process_gone, sheets_dir, terminate, value_of,
                     wait_until)
from runner import Run
from screen import Screen

QUICK = "mirel://localhost/quick.html"
NO_SHEET = "There's no open sheet to add to"


class Program:
    """mirel-app --automation started by WebKitWebDriver on the screen, with its main window's
    session; `quick` switches the session to the panel's page, `main` back."""

    def __init__(self, screen, settings):
        self.screen = screen
        screen.config_dir.mkdir(parents=True, exist_ok=True)
        (screen.config_dir / "settings.json").write_text(json.dumps(settings))  # not a first run
        self.log_path = screen.home / "driver.log"
        self.log = open(self.log_path, "w")
        self.s = screen.start_driven(self.log)
        self.main_handle = self.s.command("GET", "/window")
        self.main = wait_until(lambda: screen.main_window(), 30)
        check(self.main, f"no main window; windows: {screen.managed()}")
        self.pid = value_of(self.s, "return await window.mirelHost.invoke('mirel:automation:pid', {});")
        self.quick_handle = None
        check(wait_until(lambda: self.invoke("current_sheet") is not None, 20),
              "the main page opened no sheet")

    def log_text(self):
        self.log.flush()
        return self.log_path.read_text(errors="replace")

    # ---- switching between the pages

    def to_main(self):
        self.s.command("POST", "/window", {"handle": self.main_handle})

    def to_quick(self):
        if self.quick_handle is None:
            for handle in self.s.window_handles():
                self.s.command("POST", "/window", {"handle": handle})
                if self.s.url_now() == QUICK:
                    self.quick_handle = handle
                    break
            check(self.quick_handle, "the driver sees no Quick Calc page")
        self.s.command("POST", "/window", {"handle": self.quick_handle})

    def invoke(self, command, args=None):
        """A core command from the main page: its reply, or {"error": message}."""
        self.to_main()
        answer = call(self.s, command, args)
        return answer if "error" in answer else answer.get("value")

    # ---- the panel as the X server and its page see it

    def panel(self):
        return self.screen.window("Quick Calc")

    def show_panel(self):
        check(self.invoke("mirel:automation:show_quick") is None, "show_quick failed")
        quick = wait_until(self.panel, 10)
        check(quick, f"the panel was not shown; windows: {self.screen.managed()}")
        check(wait_until(lambda: self.screen.active() == quick, 10), "the panel has no focus")
        self.to_quick()
        check(wait_until(lambda: self.s.execute(
            "return document.hasFocus() && document.activeElement.id === 'input'"), 10),
            "the panel's input has no focus")
        return quick

    def page(self):
        self.to_quick()
        return self.s.execute("""
            const $ = (id) => document.getElementById(id);
            return {input: $('input').value, result: $('result').textContent,
                    status: $('status').hidden ? null : $('status').textContent,
                    target: $('target').hidden ? null : $('target-name').textContent,
                    recent: $('recent').hidden ? [] : [...document.querySelectorAll('.recent-item')]
                        .map((i) => [i.querySelector('.recent-expr').textContent,
                                     i.querySelector('.recent-result').textContent]),
                    selected: document.querySelector('[aria-selected="true"]')?.id ?? null};""")

    def wait_page(self, predicate, what):
        check(wait_until(lambda: predicate(self.page()), 10), f"{what}: {self.page()}")

    def wait_hidden(self, what):
        check(wait_until(lambda: self.panel() is None, 10), f"the panel stayed after {what}")

    # ---- the user at the keyboard and the pointer

    def keys(self, *args):
        self.screen.xdotool(*args)

    def type_then(self, text, key):
        """Types the text and presses the key right after it (xdotool's type takes every word
        after it as text, so the key is a command of its own)."""
        self.keys("type", "--delay", "1", text)
        self.keys("key", key)

    def clipboard(self):
        done = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.screen.env,
                              capture_output=True, text=True, timeout=10)
        return done.stdout if done.returncode == 0 else None

    def sheet_file(self):
        folder = sheets_dir(self.screen.home)
        files = sorted(folder.glob("*.txt"))
        return files[0] if files else None


# ---- the tests, in the order they run on one program start -----------------------------------


def test_enter_copies_the_result_and_hides_the_panel(p):
    p.show_panel()
    check(p.page()["target"] is not None, f"no target sheet shown: {p.page()}")
    # Enter right after the last key: within the 30 ms the page evaluates at once.
    p.type_then("2+2", "Return")
    p.wait_hidden("Enter")
    check(wait_until(lambda: p.clipboard() == "4", 10), f"clipboard {p.clipboard()!r}")


def test_recent_list_newest_first_and_arrows_pick_without_copying(p):
    for text, copied in (("10/4", "2.5"), ("3*3", "9")):
        p.show_panel()
        p.type_then(text, "Return")
        p.wait_hidden(f"copying {text}")
        check(wait_until(lambda: p.clipboard() == copied, 10), f"clipboard {p.clipboard()!r}")
    p.show_panel()
    p.wait_page(lambda page: page["recent"] == [["3*3", "9"], ["10/4", "2.5"], ["2+2", "4"]],
                "recent list")
    p.keys("key", "Down")
    p.wait_page(lambda page: page["selected"] == "recent-0", "Arrow Down")
    p.keys("key", "Down", "key", "Down", "key", "Up")
    p.wait_page(lambda page: page["selected"] == "recent-1", "arrows")
    p.keys("key", "Return")
    p.wait_page(lambda page: page["input"] == "10/4" and page["result"] == "2.5"
                and page["selected"] is None, "Enter on an entry")
    time.sleep(0.3)
    check(p.panel() is not None, "picking an entry hid the panel")
    check(p.clipboard() == "9", f"picking an entry copied: {p.clipboard()!r}")


def test_escape_hides_the_panel(p):
    if p.panel() is None:
        p.show_panel()
    p.keys("key", "Escape")
    p.wait_hidden("Escape")


def test_command_enter_adds_the_trimmed_line_to_the_open_sheet(p):
    p.show_panel()
    p.type_then(" 12 * 3 ", "ctrl+Return")
    p.wait_hidden("Ctrl+Enter")
    sheet = p.sheet_file()
    check(sheet, "no sheet file")
    check(wait_until(lambda: sheet.read_text().split("\n")[-1] == "12 * 3", 10),
          f"the sheet holds {sheet.read_text()!r}")
    p.show_panel()
    p.wait_page(lambda page: page["recent"][0] == ["12 * 3", "36"], "recent after adding")
    p.keys("key", "Escape")
    p.wait_hidden("Escape")


def test_a_click_on_another_program_hides_the_panel(p):
    p.screen.another_program()
    p.show_panel()
    p.screen.click_another_program()
    p.wait_hidden("a click on another program")


def test_screenshots_of_the_panel_in_both_themes(p):
    p.show_panel()
    p.keys("type", "--delay", "1", "1234.5 * 2")
    p.wait_page(lambda page: page["result"] == "2,469", "result shown")
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    settings = p.invoke("get_settings")
    for theme in ("light", "dark"):
        # The core's own event, as a settings change sends it.
        p.invoke("mirel:automation:emit", {"event": "settings-changed",
                                           "payload": dict(settings, theme=theme),
                                           "window": "quick"})
        p.to_quick()
        check(wait_until(lambda: p.s.execute(
            "return document.documentElement.dataset.theme") == theme, 10), f"theme {theme}")
        time.sleep(0.3)
        (ARTIFACTS / f"quick-panel-{theme}.png").write_bytes(p.s.screenshot_png())
    p.invoke("mirel:automation:emit", {"event": "settings-changed", "payload": settings,
                                       "window": "quick"})
    p.keys("key", "Escape")
    p.wait_hidden("Escape")


def test_alt_f4_on_the_panel_hides_it_and_the_quick_shortcut_brings_it_back(p):
    # The window manager's close (Alt+F4) is refused: the panel only hides, as on Escape, and
    # the same window comes back on the quick shortcut, with the focus in its input.
    quick = p.show_panel()
    p.keys("key", "alt+F4")
    p.wait_hidden("Alt+F4")
    p.keys("key", "ctrl+alt+shift+space")
    again = wait_until(p.panel, 10)
    check(again == quick, f"the quick shortcut showed {again}, not the panel {quick}; "
          f"windows: {p.screen.managed()}")
    check(wait_until(lambda: p.screen.active() == quick, 10), "the panel has no focus")
    p.to_quick()
    check(wait_until(lambda: p.s.execute(
        "return document.hasFocus() && document.activeElement.id === 'input'"), 10),
        "the panel's input has no focus")
    check(p.invoke("hide_quick_panel") is None, "hide_quick_panel failed")
    p.wait_hidden("hide_quick_panel")


def _pixels(png, points):
    """The colours ("#rrggbb") of the image at the points."""
    colours = []
    for x, y in points:
        out = subprocess.run(["convert", str(png), "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                             capture_output=True, text=True, timeout=20).stdout
        found = re.search(r"#([0-9A-Fa-f]{6})", out)
        colours.append("#" + found.group(1).lower() if found else None)
    return colours


def _near(colour, wanted, tolerance=32):
    if colour is None:
        return False
    channels = lambda c: [int(c[i:i + 2], 16) for i in (1, 3, 5)]
    return all(abs(a - b) <= tolerance for a, b in zip(channels(colour), channels(wanted)))


def _screenshot_of(p, wid, name):
    """What the screen shows where the window is, as the artefact name.png."""
    x, y, width, height = p.screen.geometry(wid)
    whole = p.screen.screenshot(f"{name}-screen")
    target = ARTIFACTS / f"{name}.png"
    subprocess.run(["convert", str(whole), "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                    str(target)], check=True, timeout=20)
    whole.unlink()
    return target, width, height


def _shape(p, wid):
    """The window's own shape as the X server holds it, (x, y, width, height) within the window,
    or None while it has the whole rectangle."""
    found = re.search(r"Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)",
                      p.screen.x("xwininfo", "-shape", "-id", str(wid)))
    return tuple(int(found.group(i)) for i in (3, 4, 1, 2)) if found else None


def _card(p):
    """The card's box in the panel's page, in whole pixels."""
    p.to_quick()
    box = p.s.execute("const b = document.querySelector('.panel').getBoundingClientRect();"
                      "return [b.x, b.y, b.width, b.height];")
    x, y = round(box[0]), round(box[1])
    return x, y, round(box[0] + box[2]) - x, round(box[1] + box[3]) - y


RECENT_KEY = "mirel.quick.recent"


def _show_with_recent(p, count):
    """The panel shown with `count` recent entries in its list (read from storage on showing)."""
    p.to_quick()
    entries = [{"expr": f"{n}+{n}", "result": str(2 * n)} for n in range(count)]
    p.s.execute("localStorage.setItem(arguments[0], arguments[1]);", RECENT_KEY,
                json.dumps(entries))
    p.show_panel()
    p.wait_page(lambda page: len(page["recent"]) == count, f"{count} recent entries")


def test_the_panels_margin_without_and_with_a_compositor_in_both_themes(p):
    # A window of another colour fills the screen behind the panel. Without a compositor the
    # panel's window is cut to its card, so the margin shows what lies behind, as it does with
    # a compositor through the clear page; the window follows the card as it grows.
    behind = subprocess.Popen(["xmessage", "-bg", "#3a6ea5", "-fg", "#3a6ea5",
                               "-geometry", "2560x1440+0+0", "behind"], env=p.screen.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p.screen.apps.append(behind)
    compositor = None
    theme_before = p.invoke("get_settings")["theme"]
    p.to_quick()
    recent_before = p.s.execute("return localStorage.getItem(arguments[0]);", RECENT_KEY)

    def shot(name):
        """The panel's screenshot as the artefact `name`, and its colours at the margin's four
        corners (beside the card at the top, below it at the bottom), just outside the card's
        left edge, and inside the card."""
        image, width, height = _screenshot_of(p, p.panel(), name)
        x, y, w, h = _card(p)
        return _pixels(image, [(2, 2), (width - 3, 2), (2, height - 3), (width - 3, height - 3),
                               (x - 3, y + h // 2), (x + 8, y + 8)])

    try:
        check(wait_until(lambda: p.screen.window("xmessage"), 10),
              "the window behind did not appear")
        for composited in (False, True):
            if composited:
                compositor = subprocess.Popen(["xcompmgr"], env=p.screen.env,
                                              stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL)
                p.screen.apps.append(compositor)
            # The card only grows from one showing to the next.
            for theme, recent in (("light", 3 * composited), ("dark", 3 + 2 * composited)):
                answer = p.invoke("update_settings", {"patch": {"theme": theme}})
                check(not (isinstance(answer, dict) and "error" in answer), f"theme: {answer}")
                _show_with_recent(p, recent)
                check(wait_until(lambda: p.s.execute(
                    "return document.documentElement.dataset.theme") == theme, 10),
                    f"theme {theme}")
                wid = p.panel()
                name = f"quick-panel-{'composited' if composited else 'uncomposited'}-{theme}"
                if composited:
                    check(wait_until(lambda: _shape(p, wid) is None, 10),
                          f"{name}: the window stays cut to {_shape(p, wid)}")
                else:
                    check(wait_until(lambda: _shape(p, wid) == _card(p), 10),
                          f"{name}: window shape {_shape(p, wid)}, card {_card(p)}")
                # The card's shadow darkens the margin a little, and right beside the card a lot
                # where it shows (with a compositor); the compositor and the web view take a
                # frame or two.
                blue = "#3a6ea5"
                outside = 4 if composited else 5
                colours = []
                shown = lambda: colours.append(shot(name)) or (
                    all(_near(c, blue) for c in colours[-1][:outside])
                    and not _near(colours[-1][5], blue))
                check(wait_until(shown, 10), f"{name}: {colours[-1]}, not {blue} around the card")
                check(p.invoke("hide_quick_panel") is None, "hide_quick_panel failed")
                p.wait_hidden("hide_quick_panel")
            if not composited:
                # The card grew by its recent list: the window's shape followed.
                check(_shape(p, wid)[3] > 150, f"the shape did not grow: {_shape(p, wid)}")
    finally:
        p.invoke("update_settings", {"patch": {"theme": theme_before}})
        p.to_quick()
        if recent_before is None:
            p.s.execute("localStorage.removeItem(arguments[0]);", RECENT_KEY)
        else:
            p.s.execute("localStorage.setItem(arguments[0], arguments[1]);", RECENT_KEY,
                        recent_before)
        terminate(behind)
        if compositor is not None:
            terminate(compositor)


def test_without_an_open_sheet_the_status_shows_the_cores_message(p):
    sheet = p.sheet_file()
    check(p.invoke("delete_sheet", {"id": sheet.stem}) is None, "could not delete the sheet")
    p.show_panel()
    p.wait_page(lambda page: page["target"] is None, "the target after the sheet went")
    p.type_then("2+2", "ctrl+Return")
    p.wait_page(lambda page: page["status"] == NO_SHEET, "status line")
    check(p.panel() is not None, "the panel hid")
    # The next input clears the status line.
    p.keys("type", "1")
    p.wait_page(lambda page: page["status"] is None, "status after typing")
    p.keys("key", "Escape")
    p.wait_hidden("Escape")


def _popup_menus(p):
    """The pop-up menus on the screen now: mapped top-level windows of the menu type."""
    tree = p.screen.x("xwininfo", "-root", "-children")
    menus = []
    for wid in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.MULTILINE):
        if ("POPUP_MENU" in p.screen.x("xprop", "-id", wid, "_NET_WM_WINDOW_TYPE")
                and "IsViewable" in p.screen.x("xwininfo", "-id", wid)):
            menus.append(int(wid, 16))
    return menus


def _empty_spot(p, selector):
    """A point of the current page on the element itself, none of its children there (so
    nothing of the page's own answers a click), in the screen's coordinates."""
    spot = p.s.execute("""
        const element = document.querySelector(arguments[0]);
        const box = element.getBoundingClientRect();
        for (let y = box.bottom - 4; y > box.top; y -= 6)
          for (let x = box.left + 4; x < box.right; x += 12)
            if (document.elementFromPoint(x, y) === element) return [x, y];
        return null;""", selector)
    check(spot, f"no empty spot on {selector}")
    return spot


def _right_click(p, wid, spot):
    x, y, _, _ = p.screen.geometry(wid)
    p.keys("mousemove", str(x + int(spot[0])), str(y + int(spot[1])), "click", "3")


def test_a_right_click_shows_no_browser_menu_and_text_fields_keep_their_editing_menu(p):
    _activate_main(p)
    check(not _popup_menus(p), f"a menu is open before the clicks: {_popup_menus(p)}")
    p.to_main()
    for selector in ("#sidebar", ".footer", ".titlebar"):
        p.to_main()
        _right_click(p, p.main, _empty_spot(p, selector))
        time.sleep(0.6)  # a menu maps itself within a frame or two
        menus = _popup_menus(p)
        if menus:
            p.keys("key", "Escape")
        check(not menus, f"a right-click on {selector} opened a menu")
    quick = p.show_panel()
    p.to_quick()
    _right_click(p, quick, _empty_spot(p, ".footer"))
    time.sleep(0.6)
    check(not _popup_menus(p), "a right-click on the panel's footer opened a menu")
    p.keys("key", "Escape")
    p.wait_hidden("Escape")

    # The search field's menu still pastes: of its items only Paste and Select All can act
    # on an empty field, and the first key down reaches Paste.
    subprocess.run(["xclip", "-selection", "clipboard"], input="pasted", text=True,
                   env=p.screen.env, timeout=10, check=True)
    _activate_main(p)
    p.to_main()
    _right_click(p, p.main, _empty_spot(p, "#search"))
    check(wait_until(lambda: _popup_menus(p), 5), "the search field has no menu")
    p.keys("key", "Down", "key", "Return")
    p.to_main()
    check(wait_until(lambda: p.s.execute("return document.getElementById('search').value")
                     == "pasted", 10), "Paste from the field's menu pasted nothing")
    p.keys("key", "ctrl+a", "key", "BackSpace")
    check(wait_until(lambda: p.s.execute("return document.getElementById('search').value")
                     == "", 10), "the search field could not be emptied")


def _main_state(p):
    return p.screen.state(p.main)


def _activate_main(p):
    p.keys("windowactivate", "--sync", str(p.main))
    check(wait_until(lambda: p.screen.active() == p.main and _main_state(p) == ("Normal", True), 10),
          f"could not activate the main window: {_main_state(p)}")


def test_hide_on_blur_keeps_the_main_window_for_our_windows_and_minimises_it_otherwise(p):
    # hideOnBlur is on in this run's settings; there is no tray icon, so the window minimises.
    for command, title in (("open_cheatsheet", "Mirel Cheatsheet"), ("open_settings", "Mirel Settings")):
        _activate_main(p)
        known = {w for w, _ in p.screen.managed()}
        check(p.invoke(command) is None, command)
        # By its title, or as the window that appeared, when its page gives it another title.
        wid = wait_until(lambda: p.screen.window(title) or next(
            (w for w, _ in p.screen.managed() if w not in known), None), 15)
        check(wid and wait_until(lambda: p.screen.active() == wid, 10), f"{title} has no focus")
        time.sleep(0.6)  # well past the 150 ms the main window waits
        check(_main_state(p) == ("Normal", True), f"main window after focus to {title}: {_main_state(p)}")
    _activate_main(p)
    p.show_panel()
    time.sleep(0.6)
    check(_main_state(p) == ("Normal", True), f"main window after the panel: {_main_state(p)}")
    p.keys("key", "Escape")
    p.wait_hidden("Escape")

    _activate_main(p)
    p.screen.click_another_program()
    check(wait_until(lambda: _main_state(p)[0] == "Iconic", 10),
          f"the main window was not minimised: {_main_state(p)}")


# Key names for xdotool, one per character typed.
KEYSYMS = {" ": "space", "=": "equal", "+": "plus", "*": "asterisk", "\n": "Return"}


def test_alt_f4_right_after_typing_saves_the_line_and_exits_with_status_0(p):
    # A sheet of its own, made with the keyboard; the editor has the focus then.
    _activate_main(p)
    before = (p.invoke("current_sheet") or {}).get("id")
    p.keys("key", "ctrl+n")
    check(wait_until(lambda: (p.invoke("current_sheet") or {}).get("id") not in (None, before), 10),
          "ctrl+N opened no new sheet")
    sheet_id = p.invoke("current_sheet")["id"]
    p.to_main()
    check(wait_until(lambda: p.s.execute(
        "return document.getElementById('save-status').dataset.state === 'saved'"
        " && document.activeElement.classList.contains('cm-content')"), 10),
        "the new sheet is not shown with the editor focused")
    _activate_main(p)
    # The window manager's Alt+F4 comes a few milliseconds after the last key: the page has not
    # even evaluated the line yet, let alone saved it. No tray icon, so the program ends, and
    # the window's page hands its text over first.
    line = "total = 40 + 2"
    p.keys("key", "--delay", "5", "ctrl+End", "Return",
           *[KEYSYMS.get(c, c) for c in line], "alt+F4")
    pressed = time.monotonic()
    check(wait_until(lambda: process_gone(p.pid), 20, interval=0.01), "the program still runs")
    print(f"     ended {time.monotonic() - pressed:.2f} s after Alt+F4", flush=True)
    check(wait_until(lambda: "mirel: exit with status 0" in p.log_text(), 5),
          f"no exit status 0 in the log: {p.log_text()[-2000:]!r}")
    path = sheets_dir(p.screen.home) / f"{sheet_id}.txt"
    on_disk = path.read_text() if path.exists() else None
    check(on_disk is not None and on_disk.endswith("\n" + line),
          f"the typed line is not in the file: {on_disk!r}")


TESTS = [
    test_enter_copies_the_result_and_hides_the_panel,
    test_recent_list_newest_first_and_arrows_pick_without_copying,
    test_escape_hides_the_panel,
    test_command_enter_adds_the_trimmed_line_to_the_open_sheet,
    test_a_click_on_another_program_hides_the_panel,
    test_screenshots_of_the_panel_in_both_themes,
    test_alt_f4_on_the_panel_hides_it_and_the_quick_shortcut_brings_it_back,
    test_the_panels_margin_without_and_with_a_compositor_in_both_themes,
    test_a_right_click_shows_no_browser_menu_and_text_fields_keep_their_editing_menu,
    test_without_an_open_sheet_the_status_shows_the_cores_message,
    test_hide_on_blur_keeps_the_main_window_for_our_windows_and_minimises_it_otherwise,
    test_alt_f4_right_after_typing_saves_the_line_and_exits_with_status_0,
]


# ---- benchmark ---------------------------------------------------------------------------------

RECORD_SHOWN = """
window.__shown = null;
window.addEventListener('focus', () => {
  if (window.__shown === null && document.activeElement.id === 'input') window.__shown = Date.now();
}, {once: true});
"""


def bench(p, runs=20):
    shown = []
    for _ in range(runs):
        p.to_quick()
        p.s.execute(RECORD_SHOWN)
        p.to_main()
        started = p.s.execute_async(
            "const done = arguments[0]; const t = Date.now();"
            "window.mirelHost.invoke('mirel:automation:show_quick', {}).then(() => done(t));")
        quick = wait_until(p.panel, 10, interval=0.005)
        check(quick and wait_until(lambda: p.screen.active() == quick, 10), "panel not shown")
        p.to_quick()
        at = wait_until(lambda: p.s.execute("return window.__shown"), 10)
        check(at, "the panel's page saw no focus")
        shown.append(at - started)
        p.keys("key", "Escape")
        p.wait_hidden("Escape")

    p.show_panel()
    p.s.execute("""
        const input = document.getElementById('input');
        input.value = '1';
        input.dispatchEvent(new Event('input'));
        window.__times = [];
        let pressed = 0;
        document.addEventListener('keydown', () => { pressed = performance.now(); }, true);
        new MutationObserver(() => {
          if (pressed) window.__times.push(performance.now() - pressed);
          pressed = 0;
        }).observe(document.getElementById('result'), {childList: true, characterData: true, subtree: true});""")
    time.sleep(0.2)
    for i in range(runs):
        p.keys("key", "1")
        check(wait_until(lambda: len(p.s.execute("return window.__times")) > i, 10), "no result")
    to_result = [t - 30 for t in p.s.execute("return window.__times")]
    p.keys("key", "Escape")
    return shown, to_result


def main():
    settings = {"hideOnBlur": True}
    if sys.argv[1:] == ["--bench"]:
        with Screen() as screen:
            p = Program(screen, {})
            try:
                shown, to_result = bench(p)
            finally:
                p.s.delete()
        print("quick panel shown and focused: "
              + ", ".join(f"{t:.0f}" for t in shown)
              + f" ms; median {statistics.median(shown):.0f} ms")
        print("key to result, less the 30 ms wait: "
              + ", ".join(f"{t:.1f}" for t in to_result)
              + f" ms; median {statistics.median(to_result):.1f} ms")
        return 0
    run = Run("quick calc", sys.argv[1:])
    with Screen("quick") as screen:
        p = Program(screen, settings)
        try:
            run.tests(TESTS, p, on_failure=screen.keeper("quick-driver.log", p.log_text))
        finally:
            p.s.delete()
    return run.summary()


if __name__ == "__main__":
    sys.exit(main())
