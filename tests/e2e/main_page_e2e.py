"""End-to-end tests of the main window's page as a user meets it: a sheet is shown at start, a
typed line shows its result and reaches the disk after the autosave pause, a new sheet, a
rename and a delete work from the page, the last sheet reopens after a restart, and a sheets
folder that cannot be written shows "Not saved" while the page retries until the folder is
writable again, losing nothing typed. Screenshots of the main window in both themes go to the
artefacts folder. The tests take (session, desktop) like those of e2e.py, which runs them."""

import os
import re
import signal
import subprocess
import time

from harness import APP_ID, check, process_gone, value_of, wait_until
from webdriver import CTRL, END, ENTER


# What the page shows: the title bar, the list and, per editor line, its text and result cell.
SHOWN = """
const status = document.getElementById('save-status');
const lines = [...document.querySelectorAll('.cm-line')].map((line) => {
  const value = line.querySelector('.cm-mirel-result');
  const clone = line.cloneNode(true);
  clone.querySelectorAll('.cm-mirel-anchor').forEach((a) => a.remove());
  return [clone.textContent, value ? value.textContent : null];
});
return {
  name: document.getElementById('sheet-name').textContent,
  title: document.title,
  state: status.dataset.state || null,
  status: status.textContent,
  tooltip: status.dataset.tip ?? status.title,
  rows: [...document.querySelectorAll('.sheet-item')].map((row) => row.dataset.id),
  current: document.querySelector('.sheet-item[aria-current="page"]')?.dataset.id ?? null,
  lines,
  notice: document.getElementById('notice').hidden ? null : document.getElementById('notice').textContent,
};
"""


def _shown(s):
    return s.execute(SHOWN)


def _wait_shown(s, predicate, timeout, what):
    found = wait_until(lambda: (lambda v: v if predicate(v) else None)(_shown(s)), timeout, 0.1)
    check(found, f"{what}; the page shows {_shown(s)!r}")
    return found


def _text(s):
    return "\n".join(line for line, _ in _shown(s)["lines"])


def _double_click(s, css):
    origin = s.found(css)
    press = [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
    s.command("POST", "/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "origin": origin, "x": 0, "y": 0}, *press, *press],
    }]})


def _folder(desktop):
    return desktop.sheets_dir


def _ready(s):
    return _wait_shown(s, lambda v: v["name"] and v["state"] == "saved" and v["current"] == v["name"],
                       20, "no sheet shown")


def _type_at_end(s, *keys):
    s.click(".cm-content")
    s.keys((CTRL, END), *keys)


def _native_titles(desktop):
    """(_NET_WM_NAME, WM_NAME) of each of the program's X windows, as the X server has them."""
    titles = []
    for wid in desktop.x("xdotool", "search", "--class", APP_ID).split():
        props = desktop.x("xprop", "-id", wid, "_NET_WM_NAME", "WM_NAME")
        names = dict(re.findall(r'^(_NET_WM_NAME|WM_NAME)\([A-Z0-9_]+\) = "(.*)"$', props, re.M))
        titles.append((names.get("_NET_WM_NAME"), names.get("WM_NAME")))
    return titles


def _on_disk(desktop, sheet_id):
    path = _folder(desktop) / f"{sheet_id}.txt"
    return path.read_text() if path.exists() else None


def test_a_sheet_is_shown_and_a_typed_line_is_evaluated_and_saved(s, desktop):
    shown = _ready(s)
    check(shown["title"] == f"{shown['name']} \u2013 Mirel", f"window title {shown['title']!r}")
    check(_on_disk(desktop, shown["name"]) is not None, f"{shown['name']} has no file")
    _type_at_end(s, ENTER, *"20% of 50")
    typed = time.monotonic()
    shown = _wait_shown(s, lambda v: v["lines"] and v["lines"][-1] == ["20% of 50", "10"], 10,
                        "20% of 50 shows no 10 beside it")
    text = _text(s)
    check(wait_until(lambda: _on_disk(desktop, shown["name"]) == text, 10),
           f"the file holds {_on_disk(desktop, shown['name'])!r}, not the typed text")
    print(f"     on disk {time.monotonic() - typed:.2f} s after the last key", flush=True)
    _wait_shown(s, lambda v: v["state"] == "saved" and v["status"] == "Saved", 5, "not Saved")


def test_new_sheet_rename_and_delete_from_the_page(s, desktop):
    before = _ready(s)
    s.click("#new-sheet")
    created = _wait_shown(s, lambda v: v["name"] not in before["rows"] and v["current"] == v["name"],
                          10, "New sheet showed no new sheet")
    new_id = created["name"]
    check(created["rows"][0] == new_id, f"the new sheet is not first: {created['rows']}")
    check(_on_disk(desktop, new_id) is not None, f"no file for {new_id}")
    _type_at_end(s, *"3 * 4")
    check(wait_until(lambda: _on_disk(desktop, new_id) == "3 * 4", 10), "the new sheet was not saved")

    # Rename through the title bar: double-click the name, type, Enter.
    _double_click(s, "#sheet-name")
    check(wait_until(lambda: s.execute("return document.activeElement?.className") == "rename-input", 5),
           "no rename field on the sheet name")
    s.keys((CTRL, "a"), *"Groceries", ENTER)
    renamed = _wait_shown(s, lambda v: v["name"] == "Groceries", 10, "the rename did not show")
    check(renamed["title"] == "Groceries \u2013 Mirel", f"window title {renamed['title']!r}")
    # The native title follows the page's: what the title bar, taskbar and window list show.
    check(wait_until(lambda: ("Groceries \u2013 Mirel", "Groceries \u2013 Mirel") in
                     _native_titles(desktop), 10),
          f"X window titles {_native_titles(desktop)}")
    check(_on_disk(desktop, "Groceries") == "3 * 4" and _on_disk(desktop, new_id) is None,
           f"on disk: {sorted(p.name for p in _folder(desktop).iterdir())}")

    # Delete it from the list: the row's delete button, then Delete in the confirmation.
    s.command("POST", "/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "x": 0, "y": 0,
                     "origin": s.found('.sheet-item[data-id="Groceries"]')}],
    }]})
    s.click('.sheet-item[data-id="Groceries"] .sheet-delete')
    text = s.execute("return document.querySelector('.confirm-text')?.textContent")
    check(text == "Delete \u201cGroceries\u201d? It goes to the Trash.", f"confirmation {text!r}")
    s.click(".confirm-delete")
    after = _wait_shown(s, lambda v: "Groceries" not in v["rows"] and v["name"] not in ("", "Groceries"),
                        10, "the deleted sheet is still listed or shown")
    check(_on_disk(desktop, "Groceries") is None, "Groceries.txt is still in the folder")
    check((desktop.home / "data" / "Trash" / "files" / "Groceries.txt").exists(), "not in the trash")
    check(after["current"] == after["name"], f"the sheet shown is not the current row: {after}")


def _restart(s, desktop):
    """Ends the program through its normal exit and starts it again in the same home; the
    session object then drives the new program."""
    pid = value_of(s, "return await window.mirelHost.invoke('mirel:automation:pid', {});")
    os.kill(pid, signal.SIGTERM)
    check(wait_until(lambda: process_gone(pid), 15),
           "the program did not end")
    try:
        s.delete()
    except Exception:  # the driver may already have dropped the session with the program
        pass
    s.__dict__.update(desktop.start_main().__dict__)


def test_the_last_sheet_reopens_after_a_restart(s, desktop):
    shown = _ready(s)
    # Make sure there is an older sheet to go back to, and open it from the list.
    if len(shown["rows"]) < 2:
        s.click("#new-sheet")
        shown = _wait_shown(s, lambda v: len(v["rows"]) >= 2 and v["current"] == v["name"], 10,
                            "no second sheet")
    older = shown["rows"][-1]
    s.click(f'.sheet-item[data-id="{older}"] .sheet-open')
    _wait_shown(s, lambda v: v["name"] == older and v["state"] == "saved", 10, f"{older} not opened")
    _restart(s, desktop)
    again = _ready(s)
    check(again["name"] == older and again["rows"][0] != older,
           f"after the restart {again['name']} is open, not {older} (list {again['rows']})")


def _chattr(flag, path):
    subprocess.run(["chattr", flag, str(path)], check=True, timeout=10)


def test_a_failing_save_shows_not_saved_and_retries_until_it_works(s, desktop):
    shown = _ready(s)
    sheet_id = shown["name"]
    folder = _folder(desktop)
    # Each failed save is logged by the page; keep the times they were logged.
    s.execute("""
        window.e2eSaveFailures = [];
        const log = console.error.bind(console);
        console.error = (...args) => {
          if (String(args[0]).startsWith('saving ')) window.e2eSaveFailures.push(performance.now());
          log(...args);
        };
    """)
    _chattr("+i", folder)
    try:
        _type_at_end(s, ENTER, *"7 * 6")
        failed = _wait_shown(s, lambda v: v["state"] == "error", 10, "no error save state")
        check(failed["status"].startswith("Not saved"), f"status {failed['status']!r}")
        check(failed["tooltip"].startswith(f"Couldn't save \u201c{sheet_id}\u201d"),
               f"tooltip {failed['tooltip']!r}")
        check(wait_until(lambda: len(s.execute("return window.e2eSaveFailures")) >= 3, 20, 0.2),
               f"no retries: {s.execute('return window.e2eSaveFailures')}")
        times = s.execute("return window.e2eSaveFailures")
        gaps = [(b - a) / 1000 for a, b in zip(times, times[1:])]
        print(f"     failed saves {', '.join(f'{g:.2f}' for g in gaps)} s apart", flush=True)
        check(all(gap >= 4.9 for gap in gaps), f"retries closer than 5 s apart: {gaps}")
        # Typing goes on while saving fails.
        s.keys(ENTER, *"x = 5")
        _wait_shown(s, lambda v: v["lines"][-1][0] == "x = 5", 5, "typing stopped working")
        check(_on_disk(desktop, sheet_id) is not None and "x = 5" not in _on_disk(desktop, sheet_id),
               "the file changed while the folder could not be written")
    finally:
        _chattr("-i", folder)
    text = _text(s)
    check(wait_until(lambda: _on_disk(desktop, sheet_id) == text, 15),
           f"after the folder became writable the file holds {_on_disk(desktop, sheet_id)!r}")
    _wait_shown(s, lambda v: v["state"] == "saved" and v["status"] == "Saved", 10, "not Saved again")


# Every line of the editor that the scroller shows: its text and the result beside it.
VISIBLE_LINES = """
const box = document.querySelector('.cm-scroller').getBoundingClientRect();
return [...document.querySelectorAll('.cm-line')].filter((line) => {
  const r = line.getBoundingClientRect();
  return r.bottom > box.top && r.top < box.bottom;
}).map((line) => {
  const value = line.querySelector('.cm-mirel-result');
  const clone = line.cloneNode(true);
  clone.querySelectorAll('.cm-mirel-anchor').forEach((a) => a.remove());
  return [clone.textContent, value ? value.textContent : null];
});
"""


def _open_long_sheet(s, desktop, name, count, timeout):
    """Writes the sheet `name` of `count` lines "n * 2" from outside and opens it once listed."""
    (_folder(desktop) / f"{name}.txt").write_text("\n".join(f"{n} * 2" for n in range(1, count + 1)))
    row = f'.sheet-item[data-id="{name}"]'
    check(wait_until(lambda: s.execute("return !!document.querySelector(arguments[0])", row), 10),
          f"{name} is not listed")
    s.click(f"{row} .sheet-open")
    _wait_shown(s, lambda v: v["name"] == name and v["state"] == "saved", timeout, f"{name} not opened")


def _leave_long_sheet(s, desktop, name, before):
    """The sheet that was open before comes back, and the long one goes, for the tests after."""
    s.click(f'.sheet-item[data-id="{before}"] .sheet-open')
    _wait_shown(s, lambda v: v["name"] == before and v["state"] == "saved", 15, f"{before} not opened")
    (_folder(desktop) / f"{name}.txt").unlink()
    check(wait_until(lambda: s.execute("return !document.querySelector(arguments[0])",
                                       f'.sheet-item[data-id="{name}"]'), 10),
          f"{name} is still listed")


def test_a_long_sheet_shows_the_right_results_wherever_it_is_scrolled(s, desktop):
    before = _ready(s)["name"]
    count = 30000
    _open_long_sheet(s, desktop, "Long", count, 15)

    def right(where):
        def shown_right():
            lines = s.execute(VISIBLE_LINES)
            return lines if lines and all(
                value == f"{int(text.split()[0]) * 2:,}" for text, value in lines) else None
        found = wait_until(shown_right, 10, 0.1)
        check(found, f"{where}: the lines shown are {s.execute(VISIBLE_LINES)!r}")
        return found

    # Opened at its end, then scrolled to the middle, to a quarter and back to the top.
    check(right("at the end")[-1][0] == f"{count} * 2", "the sheet did not open at its end")
    for fraction in (0.5, 0.25, 0.0):
        s.execute("const scroller = document.querySelector('.cm-scroller');"
                  "scroller.scrollTop = (scroller.scrollHeight - scroller.clientHeight) * arguments[0];",
                  fraction)
        lines = right(f"scrolled to {fraction:.0%}")
        first = int(lines[0][0].split()[0])
        check(abs(first - 1 - (count - len(lines)) * fraction) < count * 0.05,
              f"scrolled to {fraction:.0%}, the first line shown is {first}")
    # Typing in the middle shows the new result there.
    s.execute("const scroller = document.querySelector('.cm-scroller');"
              "scroller.scrollTop = (scroller.scrollHeight - scroller.clientHeight) / 2;")
    middle = int(right("back in the middle")[3][0].split()[0])
    line = s.execute("return [...document.querySelectorAll('.cm-line')]"
                     "    .find((l) => l.textContent.startsWith(arguments[0] + ' * 2'));", middle)
    s.command("POST", f"/element/{next(iter(line.values()))}/click", {})
    s.keys(END, "0")
    check(wait_until(lambda: [f"{middle} * 20", f"{middle * 20:,}"] in s.execute(VISIBLE_LINES),
                     10, 0.1),
          f"the typed line shows {s.execute(VISIBLE_LINES)!r}")
    # The file gets the typed text (the page saves a text this long as the one the program
    # keeps from its evaluation).
    typed = "\n".join(f"{n} * 2" + ("0" if n == middle else "") for n in range(1, count + 1))
    check(wait_until(lambda: _on_disk(desktop, "Long") == typed, 10, 0.1),
          "the typed text is not in the file")
    _leave_long_sheet(s, desktop, "Long", before)


# The error markers of the lines in view: [line text, the marker's message].
VISIBLE_ERRORS = """
const box = document.querySelector('.cm-scroller').getBoundingClientRect();
return [...document.querySelectorAll('.cm-line')].filter((line) => {
  const r = line.getBoundingClientRect();
  return r.bottom > box.top && r.top < box.bottom && line.querySelector('.cm-mirel-error');
}).map((line) => {
  const marker = line.querySelector('.cm-mirel-error');
  marker.dispatchEvent(new PointerEvent('pointerenter'));
  const tip = document.querySelector('.error-tip');
  const message = tip && !tip.hidden ? tip.textContent : null;
  marker.dispatchEvent(new PointerEvent('pointerleave'));
  const clone = line.cloneNode(true);
  clone.querySelectorAll('.cm-mirel-anchor').forEach((a) => a.remove());
  return [clone.textContent, message];
});
"""


def test_every_line_of_a_sheet_past_a_hundred_thousand_lines_gets_its_result_and_a_key_is_saved(s, desktop):
    before = _ready(s)["name"]
    count = 120000
    _open_long_sheet(s, desktop, "Longer", count, 20)

    def scroll_to(line):
        s.execute("const view = document.querySelector('.cm-content').cmTile.root.view;"
                  "const at = view.state.doc.line(arguments[0]).from;"
                  "view.dispatch({selection: {anchor: at},"
                  "               effects: view.constructor.scrollIntoView(at, {y: 'center'})});", line)

    # Opened at its end: the last lines have their results.
    check(wait_until(lambda: [f"{count} * 2", f"{2 * count:,}"] in s.execute(VISIBLE_LINES), 10, 0.1),
          f"at the end the lines show {s.execute(VISIBLE_LINES)[-3:]!r}")
    check(not s.execute(VISIBLE_ERRORS), f"errors at the end: {s.execute(VISIBLE_ERRORS)!r}")
    # Around line 100,000 every line has its result.
    scroll_to(100001)
    check(wait_until(lambda: ["100001 * 2", "200,002"] in s.execute(VISIBLE_LINES), 10, 0.1),
          f"around line 100,000 the lines show {s.execute(VISIBLE_LINES)!r}")
    check(["100000 * 2", "200,000"] in s.execute(VISIBLE_LINES), "line 100,000 has no result")
    # Back at the top, every line has its result.
    scroll_to(1)
    check(wait_until(lambda: ["1 * 2", "2"] in s.execute(VISIBLE_LINES), 10, 0.1), "the top has no results")
    # A key there: its result shows, and the file gets the text (sent in pieces when the sheet
    # was opened, then as the key's edit, and saved as the text the program keeps).
    s.keys(END, "0")
    check(wait_until(lambda: ["1 * 20", "20"] in s.execute(VISIBLE_LINES), 10, 0.1),
          f"the typed line shows {s.execute(VISIBLE_LINES)[:3]!r}")
    typed = "\n".join(f"{n} * 2" + ("0" if n == 1 else "") for n in range(1, count + 1))
    check(wait_until(lambda: _on_disk(desktop, "Longer") == typed, 10, 0.1),
          "the typed text is not in the file")
    _leave_long_sheet(s, desktop, "Longer", before)


def test_main_window_screenshots_in_both_themes(s, desktop):
    _ready(s)
    for theme in ("light", "dark"):
        s.execute("document.documentElement.dataset.theme = arguments[0];", theme)
        time.sleep(0.5)
        shot = desktop.screenshot(f"main-window-{theme}")
        check(shot.exists() and shot.read_bytes().startswith(b"\x89PNG"), f"no screenshot {shot}")
    s.execute("document.documentElement.dataset.theme = 'light';")


TESTS = [
    test_a_sheet_is_shown_and_a_typed_line_is_evaluated_and_saved,
    test_a_long_sheet_shows_the_right_results_wherever_it_is_scrolled,
    test_every_line_of_a_sheet_past_a_hundred_thousand_lines_gets_its_result_and_a_key_is_saved,
    test_new_sheet_rename_and_delete_from_the_page,
    test_the_last_sheet_reopens_after_a_restart,
    test_a_failing_save_shows_not_saved_and_retries_until_it_works,
    test_main_window_screenshots_in_both_themes,
]
