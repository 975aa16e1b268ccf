"""End-to-end tests of the windows' layout as the screen shows it, in the real program under Xvfb
with Openbox and a tray of the tests' own (so putting the main window away hides it): the line
numbers on the text's baseline at every font size, the sheet list making room for the editor in
a narrow window, a copied result showing only its chip, the Settings window's Editor tab without a scroll bar,
the Settings window with nothing squeezed or cut at 1x and at 1.25x text (GDK_DPI_SCALE), the
sheet list's keys (Down and Enter in the search, the menu key and Shift+F10 on a row) with a
row's focus ring drawn whole, and no hover look or tooltip left over after the main window was
hidden and shown or after the save state it explained has gone.
Each test measures the page through WebDriver and saves screenshots in both themes to the
artefacts folder (layout-<what>-<theme>.png).

Run: dbus-run-session -- python3 tests/e2e/layout_e2e.py [test name parts]"""

import json
import subprocess
import sys
import time

from desktop_e2e import TrayWatcher
from harness import APP_ID, ARTIFACTS, check, config_dir, ok, program_env, sheets_dir, wait_until
from runner import Run
from screen import Screen, wait_for_main
from webdriver import DOWN, ENTER

SETTINGS_PAGE = "mirel://localhost/settings.html"
# Values, an error and a long line that wraps, so the gutter has rows of every kind.
SHEET = ("# Budget\nrent = 1200\nfood = 3 * 150\n"
         "a note that is long enough to wrap onto a second row of the editor when the window is narrow\n"
         "sum\nx +\nrent * 12\n")
FONT_SIZES = (13, 14, 15, 16, 18)
NARROWEST_TEXT = 280  # the text's width the editor keeps, in CSS pixels


class Program:
    """The program on the screen, driven by WebDriver, with a tray icon registered."""

    def __init__(self, screen):
        self.screen = screen
        screen.config_dir.mkdir(parents=True, exist_ok=True)
        (screen.config_dir / "settings.json").write_text(
            json.dumps({"theme": "light", "lineNumbers": True, "checkUpdates": False}))
        self.sheets = sheets_dir(screen.home)
        self.sheets.mkdir(parents=True)
        (self.sheets / "Budget.txt").write_text(SHEET)
        (self.sheets / "Groceries.txt").write_text("milk = 2.5\nbread = 3\nsum\n")
        self.tray = TrayWatcher(screen.env)
        self.log_path = screen.home / "driver.log"
        self.log = open(self.log_path, "w")
        self.s = screen.start_driven(self.log)
        self.main_handle = self.s.command("GET", "/window")
        self.main = wait_for_main(screen)
        self.tray.item()
        check(wait_until(lambda: self.s.execute(
            "return document.getElementById('save-status').dataset.state === 'saved' && "
            "document.querySelectorAll('.cm-mirel-result').length >= 4"), 40),
            "the main window does not show the sheet with its results")

    def log_text(self):
        self.log.flush()
        return self.log_path.read_text(errors="replace")

    def to_main(self):
        self.s.command("POST", "/window", {"handle": self.main_handle})

    def settings(self, **patch):
        self.to_main()
        ok(self.s, "update_settings", {"patch": patch})

    def point(self, css, wid=None):
        """The middle of the element on the X screen."""
        x, y, _, _ = self.screen.geometry(wid or self.main)
        box = self.s.execute(
            "const b = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];", css)
        return x + box[0], y + box[1]

    def pointer_to(self, css):
        x, y = self.point(css)
        self.screen.xdotool("mousemove", "--sync", str(x), str(y))

    def pointer_away(self):
        """The pointer on the empty screen, away from every window of the program."""
        self.screen.xdotool("mousemove", "--sync", "2400", "1300")

    def shots(self, name, wid=None, again=None):
        """Screenshots of the window in both themes (the light theme again after); `again`
        brings back what passes by itself before each."""
        shots = []
        for theme in ("light", "dark"):
            self.s.execute("document.documentElement.dataset.theme = arguments[0];", theme)
            if again:
                again()
            time.sleep(0.3)
            ARTIFACTS.mkdir(parents=True, exist_ok=True)
            target = ARTIFACTS / f"layout-{name}-{theme}.png"
            self.screen.x("import", "-window", str(wid or self.main), str(target))
            check(target.exists() and target.read_bytes().startswith(b"\x89PNG"), f"no screenshot {target}")
            shots.append(target.name)
        self.s.execute("document.documentElement.dataset.theme = 'light';")
        print(f"     screenshots {', '.join(shots)}", flush=True)

    def tooltips(self):
        """The program's tooltip windows shown on the X screen: GTK draws a web view's native
        tooltips in windows of their own, of the window type tooltip."""
        ids = [line.split()[0] for line in self.screen.x("xwininfo", "-root", "-children").splitlines()
               if APP_ID in line]
        return [wid for wid in ids if "IsViewable" in self.screen.x("xwininfo", "-id", wid)
                and "_NET_WM_WINDOW_TYPE_TOOLTIP" in self.screen.x("xprop", "-id", wid, "_NET_WM_WINDOW_TYPE")]


# Where each row's line number and text stand: the baseline of each (an empty inline block
# ends on its line's baseline), and the current line's band in the gutter and in the text.
GUTTER = """
const probe = () => {
  const p = document.createElement('span');
  p.style.cssText = 'display: inline-block; width: 0; height: 0';
  return p;
};
const baseline = (parent, before) => {
  const p = probe();
  parent.insertBefore(p, before ?? null);
  const y = p.getBoundingClientRect().bottom;
  p.remove();
  return y;
};
const numbers = [...document.querySelectorAll('.cm-lineNumbers .cm-gutterElement')]
    .filter((e) => e.style.visibility !== 'hidden' && /^\\d+$/.test(e.textContent));
const lines = [...document.querySelectorAll('.cm-content .cm-line')];
const rows = numbers.slice(0, lines.length).map((number, i) => {
  const line = lines[Number(number.textContent) - 1];
  return {n: number.textContent, number: baseline(number, number.firstChild),
          text: baseline(line, line.firstChild),
          numberTop: number.getBoundingClientRect().top, lineTop: line.getBoundingClientRect().top};
});
const band = document.querySelector('.cm-activeLineGutter')?.getBoundingClientRect();
const line = document.querySelector('.cm-activeLine')?.getBoundingClientRect();
return {rows, size: getComputedStyle(document.querySelector('.cm-content')).fontSize,
        band: band && [band.top, band.bottom], line: line && [line.top, line.bottom]};
"""


def _settled_gutter(p, size):
    """The gutter's facts once the editor is at `size` and two looks in a row agree (the
    editor lays its gutter out a frame after a change of settings)."""
    seen = []

    def settled():
        facts = p.s.execute(GUTTER)
        seen.append(facts)
        return facts["size"] == size and len(seen) > 1 and seen[-2] == facts

    check(wait_until(settled, 5, 0.2), f"the editor did not settle at {size}: {seen[-1]}")
    return seen[-1]


def test_line_numbers_stand_on_the_texts_baseline_at_every_font_size(p):
    p.to_main()
    try:
        for spacing in ("comfortable", "compact"):
            for size in FONT_SIZES:
                p.settings(fontSize=size, lineSpacing=spacing)
                facts = _settled_gutter(p, f"{size}px")
                check(len(facts["rows"]) >= 5, f"{size}px {spacing}: rows {facts['rows']}")
                off = [(r["n"], round(r["number"] - r["text"], 2)) for r in facts["rows"]
                       if abs(r["number"] - r["text"]) > 0.5]
                check(not off, f"{size}px {spacing}: line numbers off the text's baseline by {off} px")
                check(facts["band"] and facts["line"]
                      and abs(facts["band"][0] - facts["line"][0]) <= 0.5
                      and abs(facts["band"][1] - facts["line"][1]) <= 0.5,
                      f"{size}px {spacing}: the current line's band in the gutter {facts['band']}, "
                      f"in the text {facts['line']}")
                if (size, spacing) in ((14, "comfortable"), (18, "compact")):
                    p.shots(f"line-numbers-{size}-{spacing}")
    finally:
        p.settings(fontSize=14, lineSpacing="comfortable")


# The widths that matter in the main window: the sidebar's, the main column's and the room the
# editor leaves its text (a line's content box).
WIDTHS = """
const line = document.querySelector('.cm-content .cm-line');
const style = getComputedStyle(line);
const sidebar = document.getElementById('sidebar');
return {window: innerWidth, sidebar: sidebar.hidden ? 0 : sidebar.getBoundingClientRect().width,
        expanded: document.getElementById('toggle-sidebar').getAttribute('aria-expanded'),
        column: document.querySelector('.main-column').getBoundingClientRect().width,
        text: line.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
        stored: localStorage.getItem('mirel.sidebarOpen')};
"""


def _resize(p, width, height):
    p.screen.xdotool("windowsize", "--sync", str(p.main), str(width), str(height))
    check(wait_until(lambda: p.s.execute("return innerWidth") == width, 5),
          f"the page is {p.s.execute('return innerWidth')} px wide, not {width}")
    time.sleep(0.3)


def test_a_narrow_window_keeps_room_for_the_text_and_the_list_comes_back_when_wide(p):
    p.to_main()
    p.settings(lineNumbers=False)
    _, _, width, height = p.screen.geometry(p.main)
    try:
        # (window width, whether the list shows)
        for window, listed in ((560, False), (700, False), (799, False), (800, True), (1100, True)):
            _resize(p, window, 360 if window == 560 else 600)
            facts = p.s.execute(WIDTHS)
            print(f"     {window} px: list {facts['sidebar']:.0f} px, text {facts['text']:.0f} px",
                  flush=True)
            check(facts["text"] >= NARROWEST_TEXT, f"{window} px: the text has {facts['text']} px: {facts}")
            check((facts["sidebar"] > 0) == listed and facts["expanded"] == str(listed).lower(),
                  f"{window} px: the list {'is not' if listed else 'is'} shown: {facts}")
            check(facts["stored"] in (None, "true"), f"{window} px: the open list was stored closed")
            if window == 560:
                p.shots("narrow-560")
        # In a narrow window the toggle still opens the list when asked, and it stays open.
        _resize(p, 560, 360)
        p.s.click("#toggle-sidebar")
        facts = p.s.execute(WIDTHS)
        check(facts["sidebar"] > 0 and facts["expanded"] == "true" and facts["stored"] == "true",
              f"the toggle did not open the list: {facts}")
    finally:
        _resize(p, width, height)
        p.settings(lineNumbers=True)
    facts = p.s.execute(WIDTHS)
    check(facts["sidebar"] > 0, f"the list did not come back in the wide window: {facts}")


def test_a_copied_result_shows_its_chip_and_no_tooltip(p):
    p.to_main()
    results = ".cm-content .cm-line:nth-child(2) .cm-mirel-result"
    p.pointer_to(results)
    # A click with the pointer resting on the result, as the user makes it.
    p.screen.xdotool("click", "1")
    check(wait_until(lambda: p.s.execute(
        "return document.querySelector(arguments[0]).parentElement.dataset.copied === 'ok';", results), 5),
        "the result shows no Copied chip")
    titled = p.s.execute("return [...document.querySelectorAll('.cm-mirel-result')]"
                         ".filter((b) => b.hasAttribute('title')).map((b) => b.title);")
    check(not titled, f"results carry a native tooltip: {titled}")
    # GTK shows a tooltip half a second after the pointer comes to rest; give it three times that.
    p.screen.xdotool("mousemove_relative", "--sync", "1", "0")
    time.sleep(1.5)
    check(not p.tooltips(), "a tooltip window shows over the results")
    label = p.s.execute("return document.querySelector(arguments[0]).getAttribute('aria-label');", results)
    check(label == "Copy 1,200", f"the result's label is {label!r}")
    p.shots("copied-chip", again=lambda: p.screen.xdotool("click", "1"))
    p.pointer_away()


def _pixels(screen):
    """The whole X screen's pixels: a function of (x, y) giving (r, g, b)."""
    shot = screen.home / "screen.png"
    screen.x("import", "-window", "root", str(shot))
    raw = subprocess.run(["convert", str(shot), "rgb:-"], capture_output=True, timeout=60).stdout
    width = int(screen.x("identify", "-format", "%w", str(shot)))
    return lambda x, y: tuple(raw[(y * width + x) * 3:(y * width + x) * 3 + 3])


# The focused element's focus ring: its band's middle on each side (in the page's pixels), and
# its colour.
RING = """
const e = document.activeElement;
const b = e.getBoundingClientRect();
const style = getComputedStyle(e);
const width = parseFloat(style.outlineWidth);
const out = parseFloat(style.outlineOffset) + width / 2;
const [cx, cy] = [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];
return {colour: style.outlineColor.match(/\\d+/g).slice(0, 3).map(Number), style: style.outlineStyle,
        sides: {top: [cx, Math.floor(b.top - out)], bottom: [cx, Math.floor(b.bottom + out)],
                left: [Math.floor(b.left - out), cy], right: [Math.floor(b.right + out), cy]}};
"""


def _ring_sides(p):
    """The sides of the focused element's focus ring that the screen shows in its colour."""
    ring = p.s.execute(RING)
    check(ring["style"] != "none", f"the focused element has no focus ring: {ring}")
    x, y, _, _ = p.screen.geometry(p.main)
    pixel = _pixels(p.screen)
    return [side for side, (sx, sy) in ring["sides"].items()
            if all(abs(a - b) <= 40 for a, b in zip(pixel(x + sx, y + sy), ring["colour"]))]


def _popup_menus(p):
    """The program's native pop-up menus shown on the X screen (the web view's own context menu
    is one)."""
    ids = [line.split()[0] for line in p.screen.x("xwininfo", "-root", "-children").splitlines()
           if APP_ID in line]
    return [wid for wid in ids if "IsViewable" in p.screen.x("xwininfo", "-id", wid)
            and "MENU" in p.screen.x("xprop", "-id", wid, "_NET_WM_WINDOW_TYPE")]


MENU = """
const menu = document.querySelector('.context-menu');
return menu && {label: menu.getAttribute('aria-label'), focus: document.activeElement.textContent,
                items: [...menu.children].map((e) => e.textContent)};
"""


def test_sheet_list_keys_the_search_the_menu_key_and_the_focus_ring(p):
    p.to_main()
    p.screen.xdotool("windowactivate", "--sync", str(p.main))
    title = lambda: p.s.execute("return document.title")
    # The sheet that is not open.
    other = "Budget" if title().startswith("Groceries") else "Groceries"
    focused = lambda: p.s.execute(
        "const a = document.activeElement; return [a.closest('.sheet-item')?.dataset.id ?? a.id, a.className];")
    # Down in the search goes to the first sheet it lists, Enter opens the first match.
    p.s.click("#search")
    p.s.keys(*other[:3].lower(), DOWN)
    check(wait_until(lambda: focused() == [other, "sheet-open"], 5), f"Down went to {focused()}")
    # The ring round the row's open button: whole, none of its sides cut off by the list.
    sides = _ring_sides(p)
    p.shots("sheet-list-focus-ring")
    check(sorted(sides) == ["bottom", "left", "right", "top"], f"the focus ring shows only {sides}")

    # The menu key and Shift+F10 on the row open the row's own menu, under it; no browser menu.
    for keys in ("Menu", "shift+F10"):
        p.screen.xdotool("key", keys)
        menu = wait_until(lambda: p.s.execute(MENU), 5)
        time.sleep(0.3)
        native = _popup_menus(p)
        p.screen.xdotool("key", "Escape")
        check(menu == {"label": other, "focus": "Open", "items": ["Open", "Rename", "Delete\u2026"]},
              f"{keys} on the row opened {menu}")
        check(not native, f"{keys} on the row showed a native menu too")
        check(wait_until(lambda: not p.s.execute(MENU) and focused() == [other, "sheet-open"], 5),
              f"Escape left the menu {p.s.execute(MENU)} and the focus on {focused()}")

    p.s.click("#search")
    p.s.keys(ENTER)
    check(wait_until(lambda: title() == f"{other} \u2013 Mirel", 10), f"Enter opened {title()}")

    # A folder change clears the search, which would hide the new folder's sheets.
    home = str(p.sheets)
    p.s.click("#search")
    p.s.keys(*"zzz")
    check(wait_until(lambda: p.s.execute("return !document.getElementById('no-match').hidden"), 5),
          "no \u201cNo matching sheets\u201d")
    elsewhere = p.screen.home / "other-sheets"
    elsewhere.mkdir()
    (elsewhere / "Elsewhere.txt").write_text("1 + 1\n")
    try:
        ok(p.s, "update_settings", {"patch": {"sheetsFolder": str(elsewhere)}})
        shown = lambda: p.s.execute(
            "return [document.getElementById('search').value, document.getElementById('no-match').hidden, "
            "[...document.querySelectorAll('.sheet-item')].map((r) => r.dataset.id)];")
        check(wait_until(lambda: shown() == ["", True, ["Elsewhere"]], 10), f"after the folder change: {shown()}")
    finally:
        ok(p.s, "update_settings", {"patch": {"sheetsFolder": home}})
        check(wait_until(lambda: title().split(" \u2013 ")[0] in ("Budget", "Groceries"), 10),
              f"back home: {title()}")


def _settings_window(p):
    p.to_main()
    return _open_settings(p.s, p.screen)


def _open_settings(s, screen):
    """Opens the Settings window from the session's page and drives its page; the window's id."""
    ok(s, "open_settings")
    window = wait_until(lambda: screen.window("Settings") or screen.window("Mirel Settings"), 15)
    check(window, f"no Settings window; windows: {screen.managed()}")
    handle = None
    for h in s.window_handles():
        s.command("POST", "/window", {"handle": h})
        if s.url_now() == SETTINGS_PAGE:
            handle = h
            break
    check(handle, "the driver sees no Settings page")
    check(wait_until(lambda: s.execute("return Boolean(document.querySelector('.tab'))"), 10),
          "the Settings page was not built")
    return window


# Whether the content area scrolls, and what reaches below its bottom.
OVERFLOW = """
const content = document.querySelector('.content');
const box = content.getBoundingClientRect();
const below = [...content.querySelectorAll('*')].filter((e) => e.getClientRects().length
    && e.getBoundingClientRect().bottom > box.bottom + 0.5).map((e) => e.className || e.tagName);
return {title: document.getElementById('settings-title').textContent,
        scrollHeight: content.scrollHeight, clientHeight: content.clientHeight,
        scrollWidth: content.scrollWidth, clientWidth: content.clientWidth, height: innerHeight,
        below: below.slice(0, 5)};
"""


def test_the_settings_editor_tab_fits_without_a_scroll_bar(p):
    window = _settings_window(p)
    try:
        for tab in ("general", "editor", "calc", "sheets"):
            p.s.click(f"#tab-{tab}")
            check(wait_until(lambda: not p.s.execute(
                f"return document.getElementById('panel-{tab}').hidden"), 5), f"{tab} is not shown")
            facts = p.s.execute(OVERFLOW)
            print(f"     {facts['title']}: content {facts['scrollHeight']} px in {facts['clientHeight']} px",
                  flush=True)
            check(facts["scrollWidth"] <= facts["clientWidth"], f"{tab}: the content is too wide: {facts}")
            if tab == "editor":
                check(facts["scrollHeight"] <= facts["clientHeight"],
                      f"the Editor tab overflows its {facts['clientHeight']} px window by "
                      f"{facts['scrollHeight'] - facts['clientHeight']} px: {facts}")
                p.shots("settings-editor", window)
    finally:
        p.s.execute("window.mirelHost.closeWindow();")
        wait_until(lambda: p.screen.window("Settings") is None and p.screen.window("Mirel Settings") is None, 10)
        p.to_main()


# What the shown tab of the Settings page squeezes or cuts: a section label on more than one line,
# a segmented control on more than one row, a text cut at its box's edge (segments, previews'
# cells, switch texts, recorders), anything reaching past the content area's right edge.
SQUEEZED = """
const content = document.querySelector('.content');
const edge = content.getBoundingClientRect().right;
const panel = [...document.querySelectorAll('.panel')].find((e) => !e.hidden);
const shown = (e) => e.getClientRects().length > 0;
const name = (e) => `${e.className || e.tagName} \u201c${e.textContent.trim().slice(0, 30)}\u201d`;
const problems = [];
for (const label of panel.querySelectorAll('.section-label')) {
  const height = label.getBoundingClientRect().height;
  const line = parseFloat(getComputedStyle(label).lineHeight);
  if (shown(label) && label.textContent && height > line * 1.5) problems.push(`on ${Math.round(height / line)} lines: ${name(label)}`);
}
for (const group of panel.querySelectorAll('.segmented')) {
  const tops = new Set([...group.children].map((e) => Math.round(e.getBoundingClientRect().top)));
  if (tops.size > 1) problems.push(`on ${tops.size} rows: ${name(group)}`);
}
for (const e of panel.querySelectorAll('.segment, .code-cell, .result-cell, .calc-expr, .calc-result, .switch-text, .recorder, .section-label')) {
  if (shown(e) && e.scrollWidth > e.clientWidth + 1) problems.push(`cut: ${name(e)}`);
}
for (const e of panel.querySelectorAll('*')) {
  if (shown(e) && e.getBoundingClientRect().right > edge + 0.5) problems.push(`past the edge: ${name(e)}`);
}
return {problems: [...new Set(problems)], width: innerWidth, height: innerHeight};
"""


def _settings_squeezed(s, screen, window, scale):
    """What each tab squeezes or cuts, with a screenshot of each tab
    (layout-settings-<tab>-<scale>x.png)."""
    found = {}
    for tab in ("general", "editor", "calc", "sheets"):
        # Clicked from the page: the driver's pointer misses the tabs of a zoomed page.
        s.execute(f"document.getElementById('tab-{tab}').click();")
        check(wait_until(lambda: not s.execute(
            f"return document.getElementById('panel-{tab}').hidden"), 5), f"{tab} is not shown")
        time.sleep(0.3)
        facts = s.execute(SQUEEZED)
        if facts["problems"]:
            found[tab] = facts["problems"]
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        shots = [ARTIFACTS / f"layout-settings-{tab}-{scale}x.png"]
        screen.x("import", "-window", str(window), str(shots[0]))
        # A tab taller than the window: its end too (the previews).
        if s.execute("const c = document.querySelector('.content'); c.scrollTop = c.scrollHeight;"
                     "return c.scrollTop > 0;"):
            time.sleep(0.3)
            shots.append(ARTIFACTS / f"layout-settings-{tab}-{scale}x-end.png")
            screen.x("import", "-window", str(window), str(shots[1]))
        print(f"     {scale}x, {facts['width']} x {facts['height']} CSS px: "
              f"{', '.join(shot.name for shot in shots)}", flush=True)
    s.execute("document.getElementById('tab-general').click();")
    return found


def test_the_settings_window_fits_its_controls_and_previews_at_larger_text(p):
    window = _settings_window(p)
    try:
        squeezed = _settings_squeezed(p.s, p.screen, window, "1")
        check(not squeezed, f"at 1x: {squeezed}")
    finally:
        p.s.execute("window.mirelHost.closeWindow();")
        wait_until(lambda: p.screen.window("Mirel Settings") is None, 10)
        p.to_main()

    # Text 1.25 times larger: another start of the program, in folders of its own and without a
    # tray icon (the tests' tray keeps to the first program's).
    home = p.screen.home / "larger-text"
    env = dict(program_env(p.screen.display, home), GDK_DPI_SCALE="1.25")
    config_dir(home).mkdir(parents=True)
    (config_dir(home) / "settings.json").write_text(
        json.dumps({"theme": "light", "checkUpdates": False, "showIn": "dock"}))
    with open(p.screen.home / "larger-text.log", "w") as log:
        s = p.screen.start_driven(log, env=env)
        try:
            check(wait_until(lambda: s.execute("return document.readyState") == "complete", 15), "no page")
            window = _open_settings(s, p.screen)
            squeezed = _settings_squeezed(s, p.screen, window, "1.25")
            check(not squeezed, f"at 1.25x text: {squeezed}")
        finally:
            s.delete()
            wait_until(lambda: p.screen.window("Mirel Settings") is None, 10)


# The sheet rows' looks and the save state with what is drawn over it: whether each row looks
# hovered (its background and delete button as under the pointer), and the save state's tooltip
# drawn by the page.
LOOKS = """
const rows = [...document.querySelectorAll('.sheet-item')];
const plain = (row) => getComputedStyle(row).backgroundColor === 'rgba(0, 0, 0, 0)'
    && getComputedStyle(row.querySelector('.sheet-delete')).opacity === '0';
const status = document.getElementById('save-status');
const tip = getComputedStyle(status, '::after');
return {hovered: rows.filter((r) => r.getAttribute('aria-current') !== 'page' && !plain(r))
            .map((r) => r.dataset.id),
        state: status.dataset.state, status: status.firstChild?.textContent ?? '',
        title: status.getAttribute('title'),
        pageTip: tip.content !== 'none' && tip.visibility === 'visible' && tip.opacity === '1'};
"""


def _hide_and_show(p, pointer_away=True):
    """Puts the main window away with the show shortcut (hidden: the tray icon exists), moves the
    pointer away while it is hidden, and brings it back from the tray."""
    p.screen.xdotool("windowactivate", "--sync", str(p.main))
    p.screen.xdotool("key", "ctrl+alt+space")
    check(wait_until(lambda: not p.screen.state(p.main)[1], 10), f"not hidden: {p.screen.state(p.main)}")
    if pointer_away:
        p.pointer_away()
    time.sleep(0.5)
    p.tray.click("Show Mirel")
    check(wait_until(lambda: p.screen.state(p.main) == ("Normal", True), 10),
          f"Show Mirel: {p.screen.state(p.main)}")
    time.sleep(1.5)


def test_after_hide_and_show_no_row_keeps_its_hover_look_and_no_tooltip_outlives_its_state(p):
    p.to_main()
    row = '.sheet-item[data-id="Groceries"]'
    p.pointer_to(row)
    check(wait_until(lambda: p.s.execute(LOOKS)["hovered"] == ["Groceries"], 5),
          f"the row under the pointer does not look hovered: {p.s.execute(LOOKS)}")
    _hide_and_show(p)
    facts = p.s.execute(LOOKS)
    check(not facts["hovered"], f"after hide and show, rows still look hovered: {facts}")
    p.shots("after-show-no-hover")
    # The pointer coming back over the list shows the hover look again.
    p.pointer_to(row)
    check(wait_until(lambda: p.s.execute(LOOKS)["hovered"] == ["Groceries"], 5),
          f"the row under the pointer does not look hovered again: {p.s.execute(LOOKS)}")

    # A save that fails shows its reason over the save state while the pointer rests on it...
    subprocess.run(["chattr", "+i", str(p.sheets)], check=True, timeout=10)
    try:
        p.screen.xdotool("windowactivate", "--sync", str(p.main))
        p.s.click(".cm-content")
        p.screen.xdotool("key", "ctrl+End", "Return", "9")
        check(wait_until(lambda: p.s.execute(LOOKS)["state"] == "error", 10),
              f"the save did not fail: {p.s.execute(LOOKS)}")
        p.pointer_to("#save-status")
        p.screen.xdotool("mousemove_relative", "--sync", "1", "0")
        check(wait_until(lambda: p.s.execute(LOOKS)["pageTip"] or p.tooltips(), 5),
              f"no tooltip with the failure over the save state: {p.s.execute(LOOKS)}")
        p.shots("save-failed-tip", again=lambda: p.screen.xdotool("mousemove_relative", "--sync", "1", "0"))
    finally:
        subprocess.run(["chattr", "-i", str(p.sheets)], check=True, timeout=10)
    # ...and the retry saves: the pointer has not moved, and nothing of the failure stays.
    check(wait_until(lambda: p.s.execute(LOOKS)["state"] == "saved", 15),
          f"the retry did not save: {p.s.execute(LOOKS)}")
    time.sleep(1)
    facts = p.s.execute(LOOKS)
    check(facts["status"] == "Saved" and facts["title"] is None and not facts["pageTip"],
          f"the save state: {facts}")
    check(not p.tooltips(), f"a tooltip stays over \u201cSaved\u201d: {facts}")
    p.shots("saved-no-tip")
    # Hidden and shown with the pointer resting there, no tooltip comes back either.
    _hide_and_show(p, pointer_away=False)
    check(not p.tooltips() and not p.s.execute(LOOKS)["pageTip"],
          f"a tooltip over \u201cSaved\u201d after hide and show: {p.s.execute(LOOKS)}")
    p.pointer_away()


TESTS = [
    test_line_numbers_stand_on_the_texts_baseline_at_every_font_size,
    test_a_narrow_window_keeps_room_for_the_text_and_the_list_comes_back_when_wide,
    test_a_copied_result_shows_its_chip_and_no_tooltip,
    test_the_settings_editor_tab_fits_without_a_scroll_bar,
    test_the_settings_window_fits_its_controls_and_previews_at_larger_text,
    test_sheet_list_keys_the_search_the_menu_key_and_the_focus_ring,
    test_after_hide_and_show_no_row_keeps_its_hover_look_and_no_tooltip_outlives_its_state,
]


def main():
    run = Run("layout", sys.argv[1:])
    with Screen() as screen:
        p = Program(screen)
        keep = screen.keeper("layout-driver.log", p.log_text)
        try:
            for test in TESTS:
                run.test(test.__name__, lambda: test(p), keep)
        finally:
            p.s.delete()
            p.tray.close()
    return run.summary()


if __name__ == "__main__":
    sys.exit(main())
