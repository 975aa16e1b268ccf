"""End-to-end tests of the main window's sheet list with ten thousand sheets of 50 lines, in one
program start: only the rows in view are in the document while screen readers learn each row's
place in the whole list (read over the accessibility bus), real keys walk the whole list, the search, a rename from the context
menu keeps the row in its place (and the file's modification time), and the layout of the rename
field, "No matching sheets", the delete button's tooltip, the delete confirmation with a long
error and the "Copied" chip beside a result, each with a screenshot in the artefacts folder.

`--bench` measures instead, in the page: how long after the main window's first paint the list
is shown (three starts), the frames of a 2-second scroll at two speeds (and of a plain scrolling
box for comparison), the two listings the page asks for at start, and a changed list from the
core taking effect. MIREL_APP chooses the program, so two builds can be compared.

Run: dbus-run-session -- python3 tests/e2e/sheet_list_e2e.py [--bench] [test name parts]"""

import os
import statistics
import sys
import time

from accessibility import AccessibilityBus, window_lists
from harness import APP_ID, PAGE, Desktop, check, value_of, wait_until
import main_page_e2e as page
from runner import Run, run_on_one_start
from webdriver import CTRL, DELETE, DOWN, END, ENTER, ESCAPE, F2, HOME, PAGE_DOWN, SHIFT, TAB

SHEETS = 10_000
LINES = 50
STRIDE = 36  # a row and the gap below it


class ReadableDesktop(Desktop):
    """The desktop with an accessibility bus, which the program joins, so that the tests read
    the list as a screen reader does."""

    def prepare(self):
        self.env.pop("NO_AT_BRIDGE", None)
        self.accessibility = AccessibilityBus(self.env)

    def __exit__(self, *exc):
        try:
            return super().__exit__(*exc)
        finally:
            self.accessibility.close()


def sheet_id(index):
    return f"Sheet {index:05d}"


def plant_sheets(desktop):
    """Ten thousand sheets of 50 lines, newest first by name: Sheet 00000 is the newest. A
    settings file makes it no first run, so no Cheatsheet window covers the main window."""
    config = desktop.config_dir
    config.mkdir(parents=True, exist_ok=True)
    (config / "settings.json").write_text("{}")
    folder = page._folder(desktop)
    folder.mkdir(parents=True, exist_ok=True)
    body = "".join(f"a{i} = {i} * 2\n" for i in range(LINES))
    now = time.time_ns()
    for index in range(SHEETS):
        path = folder / f"{sheet_id(index)}.txt"
        path.write_text(body)
        stamp = now - (index + 1) * 1_000_000_000
        os.utime(path, ns=(stamp, stamp))


# What the list holds in the document: each row's id, place, set size and offset, the focus.
LIST = """
const list = document.getElementById('sheet-list');
const rows = [...list.querySelectorAll(':scope > .sheet-item')];
const active = document.activeElement;
const box = list.getBoundingClientRect();
const row = active && active.closest ? active.closest('.sheet-item') : null;
return {
  role: list.getAttribute('role'),
  scrollTop: list.scrollTop,
  scrollHeight: list.scrollHeight,
  clientHeight: list.clientHeight,
  rows: rows.map((r) => [r.dataset.id, Number(r.getAttribute('aria-posinset')),
                         Number(r.getAttribute('aria-setsize')), r.offsetTop]),
  focus: row ? {id: row.dataset.id, pos: Number(row.getAttribute('aria-posinset')),
                cls: active.className,
                inView: row.getBoundingClientRect().top >= box.top - 1 &&
                        row.getBoundingClientRect().bottom <= box.bottom + 1} : null,
  noMatch: !document.getElementById('no-match').hidden,
};
"""


def _list(s):
    return s.execute(LIST)


def _pointer(s, *actions):
    s.command("POST", "/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": list(actions)}]})


def _center(s, css):
    box = s.execute("const b = document.querySelector(arguments[0]).getBoundingClientRect();"
                    "return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];", css)
    return {"type": "pointerMove", "origin": "viewport", "x": box[0], "y": box[1]}


def _hover(s, css):
    _pointer(s, _center(s, css))


def _context_menu(s, css):
    """The context menu event of a right click on the element's middle. (The driver's right
    click ends in a release and a click of the left button, which would open the sheet too.)"""
    s.execute("""
        const element = document.querySelector(arguments[0]);
        const box = element.getBoundingClientRect();
        element.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,
            button: 2, clientX: box.left + box.width / 2, clientY: box.top + box.height / 2}));""", css)


def _shot(s, desktop, name, again=None):
    """Screenshots of the whole screen in both themes (with the page's light theme after);
    `again` brings back what passes by itself before each."""
    for theme in ("light", "dark"):
        s.execute("document.documentElement.dataset.theme = arguments[0];", theme)
        if again:
            again()
        time.sleep(0.3)
        shot = desktop.screenshot(f"{name}-{theme}")
        check(shot.exists() and shot.read_bytes().startswith(b"\x89PNG"), f"no screenshot {shot}")
        print(f"     screenshot {shot.name}", flush=True)
    s.execute("document.documentElement.dataset.theme = 'light';")


def _ready(s):
    check(wait_until(lambda: len(_list(s)["rows"]) > 0 and page._shown(s)["state"] == "saved", 60, 0.2),
          f"the list did not show: {page._shown(s)}")


def _scroll_to(s, top):
    s.execute("const l = document.getElementById('sheet-list'); l.scrollTop = arguments[0];", top)
    time.sleep(0.15)


# ---- the tests -------------------------------------------------------------------------------


def test_only_rows_in_view_are_in_the_document_each_placed_in_the_whole_list(s, desktop):
    _ready(s)
    for top in (0, STRIDE * 5000 + 7, 10**9):
        _scroll_to(s, top)
        shown = _list(s)
        rows = shown["rows"]
        check(shown["role"] == "list", f"the list's role is {shown['role']!r}")
        check(0 < len(rows) <= shown["clientHeight"] // STRIDE + 20,
              f"{len(rows)} rows in the document for a view of {shown['clientHeight']} px")
        check(shown["scrollHeight"] >= SHEETS * STRIDE - 2, f"list height {shown['scrollHeight']}")
        for rid, pos, size, offset in rows:
            check(size == SHEETS and rid == sheet_id(pos - 1) and offset == (pos - 1) * STRIDE,
                  f"row {rid}: place {pos} of {size} at {offset} px")
        positions = [pos for _, pos, _, _ in rows]
        check(positions == sorted(positions), f"rows out of order in the document: {positions}")
        first_in_view = shown["scrollTop"] // STRIDE + 1
        check(positions[0] <= first_in_view <= positions[-1], f"row {first_in_view} is not in the document")
    check(positions[-1] == SHEETS, f"the end of the list shows row {positions[-1]}")
    _scroll_to(s, 0)


def _read_list(desktop):
    """The sheet list as the accessibility bus gives it: its items' texts, places and set sizes."""
    lists = [found for found in window_lists(desktop, "Mirel")
             if found and found[0]["setsize"] == str(SHEETS)]
    return lists[0] if len(lists) == 1 else None


def test_screen_readers_learn_each_rows_place_in_the_whole_list(s, desktop):
    _ready(s)
    for top in (0, STRIDE * 4000):
        _scroll_to(s, top)
        rows = _list(s)["rows"]
        expected = [str(pos) for _, pos, _, _ in rows]
        items = wait_until(lambda: (lambda found: found if found and [i["posinset"] for i in found] == expected
                                    else None)(_read_list(desktop)), 15, 0.5)
        check(items, f"the accessibility bus gives {_read_list(desktop)}, the page has rows {expected}")
        for item, (rid, pos, _, _) in zip(items, rows):
            check(item["setsize"] == str(SHEETS) and item["text"].startswith(rid),
                  f"row {pos} ({rid}) reads {item}")
        print(f"     row {items[-1]['posinset']} of {items[-1]['setsize']} reads {items[-1]['text']!r}",
              flush=True)
        current = [item["posinset"] for item in items if item["current"]]
        check(current == (["1"] if top == 0 else []), f"current items: {current}")
    _scroll_to(s, 0)


def test_keys_walk_the_whole_list(s, desktop):
    _ready(s)
    _scroll_to(s, STRIDE * 300)
    s.click("#search")
    s.keys(TAB)
    focus = _list(s)["focus"]
    check(focus and focus["pos"] == 301 and focus["cls"] == "sheet-open" and focus["inView"],
          f"Tab from the search field went to {focus}, not the first row in view (301)")
    s.keys(HOME, DOWN, DOWN, DOWN)
    focus = _list(s)["focus"]
    check(focus["pos"] == 4 and focus["inView"], f"Home and three arrows down: {focus}")
    s.keys(TAB)
    check(_list(s)["focus"]["cls"] == "sheet-delete", f"Tab went to {_list(s)['focus']}")
    s.keys(TAB)
    focus = _list(s)["focus"]
    check(focus["pos"] == 5 and focus["cls"] == "sheet-open", f"the second Tab went to {focus}")
    s.keys((SHIFT, TAB), (SHIFT, TAB))
    check(_list(s)["focus"]["pos"] == 4, f"Shift+Tab twice went to {_list(s)['focus']}")
    s.keys(END)
    focus = _list(s)["focus"]
    check(focus["pos"] == SHEETS and focus["inView"], f"End went to {focus}")
    s.keys(PAGE_DOWN, (SHIFT, TAB))
    focus = _list(s)["focus"]
    check(focus["pos"] == SHEETS - 1 and focus["cls"] == "sheet-delete" and focus["inView"],
          f"Shift+Tab from the last row went to {focus}")
    s.keys((SHIFT, TAB), F2)
    check(wait_until(lambda: s.execute("return document.activeElement.className") == "rename-input", 5),
          "F2 opened no rename field")
    s.keys(ESCAPE, DELETE)
    check(wait_until(lambda: s.execute("return document.activeElement.className") == "confirm-cancel", 5),
          "Delete opened no confirmation")
    s.keys(ESCAPE)
    focus = _list(s)["focus"]
    check(focus["pos"] == SHEETS - 1 and focus["cls"] == "sheet-open", f"after Escape the focus is {focus}")
    s.keys(HOME)


def test_search_and_no_matching_sheets_under_the_search_field(s, desktop):
    _ready(s)
    s.click("#search")
    s.keys(*"sheet 0999")
    check(wait_until(lambda: [r[0] for r in _list(s)["rows"]] == [sheet_id(i) for i in range(9990, 10000)], 5),
          f"search shows {_list(s)['rows']}")
    check({r[2] for r in _list(s)["rows"]} == {10}, "the matches are not a list of 10")
    s.keys(*"zz")
    check(wait_until(lambda: _list(s)["noMatch"], 5), "no \u201cNo matching sheets\u201d")
    gap = s.execute("""
        return document.getElementById('no-match').getBoundingClientRect().top -
               document.querySelector('.search-field').getBoundingClientRect().bottom;""")
    check(0 <= gap <= 16, f"\u201cNo matching sheets\u201d is {gap} px below the search field")
    _shot(s, desktop, "sheet-list-no-match")
    s.keys(ESCAPE)
    check(wait_until(lambda: len(_list(s)["rows"]) > 10 and not _list(s)["noMatch"], 5), "Escape kept the search")


def test_a_rename_from_the_context_menu_keeps_the_row_in_its_place(s, desktop):
    _ready(s)
    _scroll_to(s, 0)
    old, new = sheet_id(5), "renamed five"
    path = page._folder(desktop) / f"{old}.txt"
    modified = path.stat().st_mtime_ns
    _context_menu(s, f'.sheet-item[data-id="{old}"] .sheet-name')
    check(wait_until(lambda: s.execute("return document.activeElement.textContent") == "Open", 5), "no menu")
    s.click(".context-menu .menu-item:nth-child(2)")
    check(wait_until(lambda: s.execute("return document.activeElement.className") == "rename-input", 5),
          "Rename opened no field")
    # The pointer rests on the row, as after a click: its delete button must not cover the field.
    _hover(s, f'.sheet-item[data-id="{old}"]')
    check(s.execute("return document.activeElement.className") == "rename-input",
          f"the pointer ended the rename field: {s.execute('return document.activeElement.outerHTML')}")
    covered = s.execute("""
        const input = document.querySelector('.rename-input');
        const box = input.getBoundingClientRect();
        // Everything at the field's right end, topmost first (the list's overlay scroll bar may
        // come first: it covers nothing).
        const stack = document.elementsFromPoint(box.right - 10, box.top + box.height / 2);
        const over = stack.slice(0, stack.indexOf(input)).filter((e) => e.closest('.sheet-item'));
        return stack.includes(input) && over.length === 0 ? null : over.map((e) => e.outerHTML.slice(0, 60));""")
    check(covered is None, f"the field's right end is covered by {covered!r}")
    _shot(s, desktop, "sheet-list-rename-field")
    # A refused name: the message under the field stays inside the list, which would cut it.
    s.keys(*"a:b", ENTER)
    error = wait_until(lambda: s.execute("""
        const error = document.querySelector('.sheet-item .rename-error');
        if (!error || error.hidden) return null;
        const box = error.getBoundingClientRect();
        const list = document.getElementById('sheet-list').getBoundingClientRect();
        return {text: error.textContent, inside: box.left >= list.left && box.right <= list.right};"""), 5)
    check(error and error["inside"], f"the rename error: {error}")
    _shot(s, desktop, "sheet-list-rename-error")
    s.keys((CTRL, "a"), *new, ENTER)

    def placed():
        rows = {r[0]: r[1] for r in _list(s)["rows"]}
        return rows.get(new) == 6 and rows.get(sheet_id(4)) == 5 and rows.get(sheet_id(6)) == 7
    check(wait_until(placed, 10), f"the renamed row moved: {_list(s)['rows'][:9]}")
    time.sleep(1.5)  # the folder watcher's report of the rename, if any
    check(placed(), f"the renamed row moved later: {_list(s)['rows'][:9]}")
    renamed = page._folder(desktop) / f"{new}.txt"
    check(not path.exists() and renamed.stat().st_mtime_ns == modified,
          "the file was not renamed, or its modification time changed")
    listed = value_of(s, "return (await window.mirelHost.invoke('list_sheets', {})).slice(0, 8).map((x) => x.id);")
    check(listed[5] == new, f"the core lists {listed}")


def _tooltip_windows(desktop):
    """The program's tooltip windows shown on the X screen (GTK draws native tooltips in windows
    of their own, of the window type tooltip)."""
    ids = [line.split()[0] for line in desktop.x("xwininfo", "-root", "-children").splitlines()
           if APP_ID in line]
    return [wid for wid in ids if "IsViewable" in desktop.x("xwininfo", "-id", wid)
            and "_NET_WM_WINDOW_TYPE_TOOLTIP" in desktop.x("xprop", "-id", wid, "_NET_WM_WINDOW_TYPE")]


def test_the_delete_tooltip_goes_and_a_long_error_stays_inside_the_confirmation(s, desktop):
    _ready(s)
    _scroll_to(s, 0)
    target = sheet_id(2)
    button = f'.sheet-item[data-id="{target}"] .sheet-delete'
    _hover(s, f'.sheet-item[data-id="{target}"]')
    _hover(s, button)
    shown = wait_until(lambda: s.execute(
        "return getComputedStyle(document.querySelector(arguments[0]), '::after').opacity === '1';",
        button), 3)
    check(shown, "the delete button shows no tooltip")
    _shot(s, desktop, "sheet-list-delete-tooltip")
    s.click(button)
    check(wait_until(lambda: s.execute("return document.activeElement.className") == "confirm-cancel", 5),
          "no confirmation")
    time.sleep(1.0)
    check(not _tooltip_windows(desktop), "a tooltip window is still on screen over the confirmation")
    over = s.execute("""
        const b = document.querySelector('.confirm-delete').getBoundingClientRect();
        const at = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
        return at && at.className;""")
    check(over == "confirm-delete", f"the confirmation's Delete button is covered by {over!r}")
    _shot(s, desktop, "sheet-list-delete-confirmation")

    # A folder that cannot be changed makes the delete fail with the path in the message.
    folder = page._folder(desktop)
    page._chattr("+i", folder)
    try:
        s.click(".confirm-delete")
        check(wait_until(lambda: s.execute("return document.querySelector('.confirm-error')?.textContent"), 10),
              "the failed delete shows no error")
        facts = s.execute("""
            const row = document.querySelector('.sheet-item.confirming').getBoundingClientRect();
            return [...document.querySelectorAll('.confirm p')].map((p) => {
              const box = p.getBoundingClientRect();
              return {text: p.textContent, wide: p.scrollWidth > p.clientWidth,
                      outside: box.right > row.right || box.left < row.left};
            });""")
        print(f"     error: {facts[-1]['text']}", flush=True)
        check(not any(f["wide"] or f["outside"] for f in facts), f"text runs past the box: {facts}")
        _shot(s, desktop, "sheet-list-delete-error")
    finally:
        page._chattr("-i", folder)
    s.keys(ESCAPE)
    check(wait_until(lambda: not s.execute("return document.querySelector('.confirming') !== null"), 5),
          "Escape kept the confirmation")


def test_the_copied_chip_fits_beside_the_result(s, desktop):
    _ready(s)
    page._type_at_end(s, ENTER, *"today")
    check(wait_until(lambda: page._shown(s)["lines"][-1][0] == "today" and page._shown(s)["lines"][-1][1], 10),
          "today shows no result")
    s.click(".cm-line:last-child .cm-mirel-result")
    facts = wait_until(lambda: s.execute("""
        const cell = document.querySelector('.cm-line:last-child .cm-mirel-cell');
        if (cell.dataset.copied !== 'ok') return null;
        const result = cell.querySelector('.cm-mirel-result');
        const chip = cell.querySelector('.cm-mirel-chip').getBoundingClientRect();
        const box = result.getBoundingClientRect();
        return {text: result.textContent, cut: result.scrollWidth > result.clientWidth,
                apart: chip.right <= box.left, chipWidth: chip.width};"""), 5)
    check(facts, "the result shows no Copied chip")
    check(not facts["cut"] and facts["apart"], f"the chip cuts the result: {facts}")
    _shot(s, desktop, "results-copied-chip", lambda: s.click(".cm-line:last-child .cm-mirel-result"))


TESTS = [
    test_only_rows_in_view_are_in_the_document_each_placed_in_the_whole_list,
    test_screen_readers_learn_each_rows_place_in_the_whole_list,
    test_keys_walk_the_whole_list,
    test_search_and_no_matching_sheets_under_the_search_field,
    test_a_rename_from_the_context_menu_keeps_the_row_in_its_place,
    test_the_delete_tooltip_goes_and_a_long_error_stays_inside_the_confirmation,
    test_the_copied_chip_fits_beside_the_result,
]


# ---- the benchmark ---------------------------------------------------------------------------

# The first paint and the list shown, on the page's clock: the page's own mark when it has one,
# else the first frame in which every sheet has a row (a list that is not windowed).
LIST_SHOWN = """
const [count] = args;
const paint = () => performance.getEntriesByType('paint')
    .find((e) => e.name === 'first-contentful-paint' || e.name === 'first-paint');
const complete = () => {
  const mark = performance.getEntriesByName('mirel:sheet-list-shown')[0];
  if (mark) return mark.startTime;
  const list = document.getElementById('sheet-list');
  if (list.querySelector(`[aria-setsize="${count}"]`) || list.children.length >= count) return performance.now();
  return null;
};
for (;;) {
  const p = paint();
  const c = complete();
  if (p && c !== null) return {paint: p.startTime, shown: c};
  await new Promise((r) => requestAnimationFrame(r));
}
"""

# Scrolls the list for two seconds at `speed` pixels a second, one step a frame, and returns the
# times between frames; speed 0 measures the idle frames for comparison. Beside them, the page's
# own work in those frames: the time spent in scroll event listeners (from a capturing listener of
# the window to one on the list added after the page's own), and the style and layout forced when
# the next step sets the scroll position, which lays out what those listeners changed.
SCROLL = """
const [speed] = args;
const list = document.getElementById('sheet-list');
list.scrollTop = 0;
await new Promise((r) => setTimeout(r, 300));
await new Promise((r) => requestAnimationFrame(r));
const frames = [];
let listeners = 0, layout = 0, entered = null;
const enter = () => { entered = performance.now(); };
const leave = () => { if (entered !== null) listeners += performance.now() - entered; entered = null; };
window.addEventListener('scroll', enter, true);
list.addEventListener('scroll', leave);
const result = await new Promise((resolve) => {
  let start = null, last = null;
  const step = (t) => {
    if (start === null) start = t;
    if (last !== null) frames.push(t - last);
    last = t;
    if (t - start >= 2000) return resolve({frames, listeners, layout});
    if (speed) {
      const before = performance.now();
      list.scrollTop = ((t - start) / 1000) * speed;
      layout += performance.now() - before;
    }
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
});
window.removeEventListener('scroll', enter, true);
list.removeEventListener('scroll', leave);
return result;
"""

# For comparison: a plain scrolling box of the list's size and place with 2,000 fixed rows of text
# and no script at all, what this screen costs to scroll without the list's own work.
PLAIN = """
const list = document.getElementById('sheet-list');
const at = list.getBoundingClientRect();
const box = document.createElement('div');
box.id = 'e2e-plain';
box.style.cssText = `position: fixed; left: ${at.left}px; top: ${at.top}px; width: ${at.width}px;
    height: ${at.height}px; overflow-y: auto; background: var(--chrome); z-index: 60`;
for (let i = 0; i < 2000; i++) {
  const row = document.createElement('div');
  row.style.cssText = 'height: 34px; margin-bottom: 2px; padding: 0 10px; line-height: 34px';
  row.textContent = `Sheet ${i} · 50 lines`;
  box.append(row);
}
document.body.append(box);
return true;
"""


# A list from the core that differs in one visible row's line count: the time from sending it
# until the row shows it, on the next frame; and, for comparison, the same payload delivered to a
# listener of our own that does nothing with it (the bridge and the parsing of the JSON).
CHANGED = """
const list = await window.mirelHost.invoke('list_sheets', {});
document.getElementById('sheet-list').scrollTop = 0;
await new Promise((r) => setTimeout(r, 200));
const emit = (event, payload) =>
    window.mirelHost.invoke('mirel:automation:emit', {event, payload, window: 'main'});
let arrived = null;
const stop = await window.mirelHost.listen('e2e-sheets', () => { arrived = performance.now(); });
let start = performance.now();
await emit('e2e-sheets', list);
while (arrived === null) await new Promise((r) => setTimeout(r, 1));
const delivered = arrived - start;
await stop();

const target = list[1];
const changed = list.map((x) => (x === target ? {...x, lines: x.lines + 1000} : x));
const label = `${target.lines + 1000} lines`;
start = performance.now();
await emit('sheets-changed', changed);
for (;;) {
  const row = document.querySelector(`.sheet-item[data-id="${CSS.escape(target.id)}"] .sheet-meta`);
  if (row && row.textContent === label) break;
  await new Promise((r) => setTimeout(r, 1));
}
await new Promise((r) => requestAnimationFrame(r));
return {shown: performance.now() - start, delivered};
"""


# The two listings the page asks for at start, once the core has listed the folder before.
LISTINGS = """
const start = performance.now();
const [list] = await Promise.all([window.mirelHost.invoke('list_sheets', {}),
                                  window.mirelHost.invoke('initial_sheet', {})]);
if (list.length !== args[0]) throw new Error(`${list.length} sheets listed`);
return performance.now() - start;
"""


def _frames_line(name, result):
    frames = result["frames"]
    over = sum(1 for f in frames if f > 16.7)
    # The page's clock counts whole milliseconds: a frame of 16.7 ms reads 16 or 17.
    late = sum(1 for f in frames if f > 17)
    work = ""
    if result["listeners"] or result["layout"]:
        work = (f"; a frame's scroll listeners {result['listeners'] / len(frames):.1f} ms, "
                f"style and layout {result['layout'] / len(frames):.1f} ms")
    return (f"{name}: {len(frames)} frames, median {statistics.median(frames):.1f} ms, "
            f"max {max(frames):.1f} ms, {over} over 16.7 ms, {late} over 17 ms{work}")


def bench(desktop):
    plant_sheets(desktop)
    shown = []
    for run in range(3):
        session = desktop.start_app()
        try:
            session.set_timeouts(120000)
            wait_until(lambda: session.url_now() == PAGE, 30)
            times = value_of(session, LIST_SHOWN, SHEETS)
            shown.append(times["shown"] - times["paint"])
            print(f"start {run + 1}: first paint at {times['paint']:.0f} ms, list shown at "
                  f"{times['shown']:.0f} ms ({shown[-1]:.0f} ms after the first paint)", flush=True)
            if run == 2:
                time.sleep(2)
                print(_frames_line("idle", value_of(session, SCROLL, 0)))
                for speed in (1800, 36000):
                    print(_frames_line(f"scroll at {speed} px/s", value_of(session, SCROLL, speed)))
                value_of(session, PLAIN)
                plain = SCROLL.replace("getElementById('sheet-list')", "getElementById('e2e-plain')")
                for speed in (1800, 36000):
                    print(_frames_line(f"a plain box of 2,000 rows, no script, at {speed} px/s",
                                       value_of(session, plain, speed)))
                session.execute("document.getElementById('e2e-plain').remove();")
                listings = [value_of(session, LISTINGS, SHEETS) for _ in range(3)]
                print(f"list_sheets and initial_sheet together, as at start, the folder listed "
                      f"before: {', '.join(f'{t:.0f}' for t in listings)} ms")
                took = [value_of(session, CHANGED) for _ in range(3)]
                shown_ms = ", ".join(f"{t['shown']:.0f}" for t in took)
                delivered_ms = ", ".join(f"{t['delivered']:.0f}" for t in took)
                print(f"a changed list of {SHEETS} shown in {shown_ms} ms from the event's send to "
                      f"the next frame; the same payload reaches a listener that does nothing in "
                      f"{delivered_ms} ms")
        finally:
            session.delete()
            time.sleep(1)
    print(f"{SHEETS} sheets of {LINES} lines: list shown {statistics.median(shown):.0f} ms after the "
          f"first paint (median of {len(shown)} starts; {', '.join(f'{t:.0f}' for t in shown)})")


def main():
    args = sys.argv[1:]
    if "--bench" in args:
        with Desktop() as desktop:
            bench(desktop)
        return 0
    run = Run("sheet list end-to-end", [a for a in args if a != "--bench"])
    with ReadableDesktop() as desktop:
        plant_sheets(desktop)
        run_on_one_start(run, desktop, TESTS, script_timeout_ms=60000, load_timeout=30)
        if run.failed:
            desktop.keep_log("sheet-list-driver.log")
    return run.summary()


if __name__ == "__main__":
    sys.exit(main())
