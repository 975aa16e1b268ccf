"""End-to-end tests of the exit save and the folder watcher in the real program, with the files
checked on disk. One program start serves the watcher checks (outside writes with and without a
pending edit, new, hidden and deleted files, the core's own saves, the folder deleted and made
again) and ends with SIGTERM right
after typing, with a read-only and a deleted sheet waiting to be saved; a second start has a
sheets folder that cannot be watched, and ends with SIGTERM while its pages hang; a third has its
sheets folder moved away before it ends. `--bench`
measures how long an outside write takes to reach the main page as `sheets-changed`, and the
watcher thread's CPU time while idle.

Run: dbus-run-session -- python3 tests/e2e/exit_watch_e2e.py [--bench] [test name parts]"""

import json
import os
import shutil
import signal
import statistics
import sys
import time
from pathlib import Path

from harness import Desktop, check, ok, process_gone, value_of, wait_until
import main_page_e2e as page
from runner import Run, run_on_one_start
from webdriver import ENTER

NOTICE = "Changed on another Mac. Kept your version."

# Counts core events in the page, with the page's clock time of each arrival.
COUNT_EVENTS = """
window.e2eSeen = window.e2eSeen || {};
for (const name of ['sheets-changed', 'sheet-changed-on-disk']) {
  if (window.e2eSeen[name]) continue;
  window.e2eSeen[name] = [];
  await window.mirelHost.listen(name, (payload) => window.e2eSeen[name].push(
      {at: performance.timeOrigin + performance.now(), payload}));
}
return true;
"""


def _seen(s, name):
    return s.execute("return (window.e2eSeen || {})[arguments[0]] || [];", name)


def _outside_write(path, text):
    """Another program writes the file in place, as an editor or a sync tool might."""
    with open(path, "w") as f:
        f.write(text)


def _terminate(desktop, pid, log_before):
    """SIGTERM, as at logout: the program ends through its normal exit (its log after
    `log_before` says so)."""
    os.kill(pid, signal.SIGTERM)
    check(wait_until(lambda: process_gone(pid), 15), "the program did not end")
    check(wait_until(lambda: "mirel: exit with status 0" in desktop.log_text()[log_before:], 5),
          "no normal exit")


def _pid(s):
    return ok(s, "mirel:automation:pid")


def _settle(seconds=1.0):
    """Longer than the watcher's quiet time and the page's save delay together."""
    time.sleep(seconds)


# ---- one program start -----------------------------------------------------------------------


def test_own_saves_raise_no_notice(s, desktop):
    shown = page._ready(s)
    value_of(s, COUNT_EVENTS)
    sheet_id = shown["name"]
    text = page._text(s)
    for i in range(199):
        ok(s, "save_sheet", {"id": sheet_id, "text": f"{text}\nn = {i}"})
    ok(s, "save_sheet", {"id": sheet_id, "text": text})
    check(page._on_disk(desktop, sheet_id) == text, "the last save is not on disk")
    check(wait_until(lambda: len(_seen(s, "sheets-changed")) >= 1, 5), "the saves sent no sheet list")
    _settle()
    notices = _seen(s, "sheet-changed-on-disk")
    print(f"     200 saves: {len(_seen(s, 'sheets-changed'))} sheets-changed, "
          f"{len(notices)} sheet-changed-on-disk", flush=True)
    check(notices == [], f"own saves raised notices: {notices}")


def test_an_outside_write_with_no_edit_pending_shows_in_the_editor(s, desktop):
    shown = page._ready(s)
    sheet_id = shown["name"]
    _outside_write(page._folder(desktop) / f"{sheet_id}.txt", "from elsewhere\n6 * 7")
    written = time.monotonic()
    page._wait_shown(s, lambda v: v["lines"] == [["from elsewhere", None], ["6 * 7", "42"]], 10,
                     "the outside text did not reach the editor")
    print(f"     in the editor {time.monotonic() - written:.2f} s after the write", flush=True)
    check(page._shown(s)["notice"] is None, "a notice for an outside write with nothing pending")
    _settle()
    check(page._on_disk(desktop, sheet_id) == "from elsewhere\n6 * 7",
          "the page saved over the outside write")


def test_an_outside_write_while_an_edit_is_pending_keeps_the_local_text(s, desktop):
    shown = page._ready(s)
    sheet_id = shown["name"]
    folder = page._folder(desktop)
    # The page's saves fail while the folder is immutable, so the edit stays pending for as
    # long as the check needs; the file itself can still be written in place.
    page._chattr("+i", folder)
    try:
        page._type_at_end(s, ENTER, *"local = 1")
        page._wait_shown(s, lambda v: v["state"] == "error", 10, "the save did not fail")
        _outside_write(folder / f"{sheet_id}.txt", "outside text")
        page._wait_shown(s, lambda v: v["notice"] == NOTICE, 10, "no notice")
        check(page._text(s).endswith("local = 1"), "the local text was replaced")
    finally:
        page._chattr("-i", folder)
    local = page._text(s)
    check(wait_until(lambda: page._on_disk(desktop, sheet_id) == local, 15),
          f"the local text was not saved over the outside one: {page._on_disk(desktop, sheet_id)!r}")
    page._wait_shown(s, lambda v: v["state"] == "saved", 10, "not Saved")
    # The outside text is not lost: it became a sheet of its own, in the list.
    other = f"{sheet_id} (other version)"
    check(page._on_disk(desktop, other) == "outside text",
          f"the outside text was not kept: {page._on_disk(desktop, other)!r}")
    page._wait_shown(s, lambda v: other in v["rows"], 10, "the other version is not listed")
    check(page._text(s) == local and page._shown(s)["name"] == sheet_id, "the open sheet changed")


def test_an_outside_write_with_no_edit_pending_creates_no_other_version(s, desktop):
    shown = page._ready(s)
    sheet_id = shown["name"]
    folder = page._folder(desktop)
    before = sorted(p.name for p in folder.iterdir())
    _outside_write(folder / f"{sheet_id}.txt", "quietly replaced\n1 + 1")
    page._wait_shown(s, lambda v: v["lines"] == [["quietly replaced", None], ["1 + 1", "2"]], 10,
                     "the outside text did not reach the editor")
    page._type_at_end(s, ENTER, *"then = 3")
    page._wait_shown(s, lambda v: v["state"] == "saved", 10, "not Saved")
    check(page._on_disk(desktop, sheet_id) == "quietly replaced\n1 + 1\nthen = 3",
          f"the edit on the outside text was not saved: {page._on_disk(desktop, sheet_id)!r}")
    check(sorted(p.name for p in folder.iterdir()) == before,
          f"files came or went: {sorted(p.name for p in folder.iterdir())}")


def test_a_file_changed_to_something_no_sheet_can_be_is_not_saved_over(s, desktop):
    shown = page._ready(s)
    sheet_id = shown["name"]
    path = page._folder(desktop) / f"{sheet_id}.txt"
    planted = b"\xff\xfe\x00 not text"
    path.write_bytes(planted)
    page._type_at_end(s, ENTER, *"kept = 1")
    refused = (f"\u201c{sheet_id}\u201d changed on disk to something Mirel can't open; "
               "it was not saved over")
    page._wait_shown(s, lambda v: v["state"] == "error" and v["tooltip"] == refused, 10,
                     "the save was not refused")
    check(path.read_bytes() == planted, "the planted file was written over")
    # Once the file holds text again, saving goes on.
    path.write_text(page._text(s))
    page._wait_shown(s, lambda v: v["state"] == "saved", 15, "saving did not resume")
    check(page._on_disk(desktop, sheet_id) == page._text(s), "the editor's text is not on disk")


def test_new_hidden_and_deleted_files_reach_the_sheet_list(s, desktop):
    page._ready(s)
    value_of(s, COUNT_EVENTS)
    folder = page._folder(desktop)
    _settle()
    before = len(_seen(s, "sheets-changed"))
    (folder / ".x.swp").write_text("swap")
    _settle()
    check(len(_seen(s, "sheets-changed")) == before, "a hidden file changed the sheet list")

    (folder / "From outside.txt").write_text("1 + 2")
    written = time.monotonic()
    page._wait_shown(s, lambda v: "From outside" in v["rows"], 10, "the new file is not listed")
    print(f"     listed {time.monotonic() - written:.2f} s after the write", flush=True)

    # Open it, then delete its file outside: it leaves the list, and no notice is shown.
    s.click('.sheet-item[data-id="From outside"] .sheet-open')
    page._wait_shown(s, lambda v: v["name"] == "From outside" and v["state"] == "saved", 10,
                     "From outside did not open")
    notices = len(_seen(s, "sheet-changed-on-disk"))
    (folder / "From outside.txt").unlink()
    page._wait_shown(s, lambda v: "From outside" not in v["rows"], 10, "the deleted file is listed")
    _settle()
    check(len(_seen(s, "sheet-changed-on-disk")) == notices, "deleting the open sheet raised a notice")
    check(not (folder / "From outside.txt").exists(), "the deleted sheet came back")


def test_a_sheets_folder_that_comes_back_is_watched_again(s, desktop):
    """The folder is deleted and made again with its sheets, as a restore or a sync tool does:
    a sheet written from outside afterwards is listed, and an outside edit of the open sheet
    reaches the editor instead of being saved over."""
    rows = page._wait_shown(s, lambda v: v["rows"], 10, "no sheet listed")["rows"]
    s.click(f'.sheet-item[data-id="{rows[0]}"] .sheet-open')
    sheet_id = page._wait_shown(s, lambda v: v["name"] == rows[0] and v["state"] == "saved", 10,
                                "no sheet open")["name"]
    folder = page._folder(desktop)
    kept = {path.name: path.read_text() for path in folder.glob("*.txt")}
    shutil.rmtree(folder)
    page._wait_shown(s, lambda v: v["rows"] == [], 10, "the deleted folder's sheets are listed")
    folder.mkdir()
    for name, text in kept.items():
        (folder / name).write_text(text)
    (folder / "Came back.txt").write_text("1 + 1")
    written = time.monotonic()
    page._wait_shown(s, lambda v: "Came back" in v["rows"] and sheet_id in v["rows"], 10,
                     "a sheet written into the folder made again is not listed")
    print(f"     listed {time.monotonic() - written:.2f} s after the write", flush=True)

    _outside_write(folder / f"{sheet_id}.txt", "edited elsewhere\n2 * 21")
    page._wait_shown(s, lambda v: v["lines"] == [["edited elsewhere", None], ["2 * 21", "42"]], 10,
                     "the outside edit did not reach the editor")
    _settle()
    check(page._on_disk(desktop, sheet_id) == "edited elsewhere\n2 * 21",
          "the page saved over the outside edit")


def test_sigterm_right_after_typing_saves_the_text(s, desktop):
    rows = page._wait_shown(s, lambda v: v["rows"], 10, "no sheet listed")["rows"]
    # Back to a sheet that exists, then two more sheets with unsaved editor text that the page
    # never saves (they are not open): one becomes read-only, the other is deleted outside.
    s.click(f'.sheet-item[data-id="{rows[0]}"] .sheet-open')
    sheet_id = page._wait_shown(s, lambda v: v["name"] == rows[0] and v["state"] == "saved", 10,
                                "no sheet open")["name"]
    frozen = ok(s, "create_sheet")["id"]
    gone = ok(s, "create_sheet")["id"]
    quiet = ok(s, "create_sheet")["id"]
    for sheet in (frozen, gone):
        ok(s, "evaluate", {"src": f"unsaved in {sheet}", "sheetId": sheet})
    folder = page._folder(desktop)
    frozen_before = (folder / f"{frozen}.txt").read_text()
    (folder / f"{gone}.txt").unlink()
    (folder / f"{quiet}.txt").unlink()
    page._chattr("+i", folder / f"{frozen}.txt")
    try:
        pid = _pid(s)
        log_before = len(desktop.log_text())
        page._type_at_end(s, ENTER, *"typed = 12 * 2")
        # At once: the page has neither evaluated (30 ms) nor saved (500 ms) the last keys, so
        # only the page holds them; it must hand them over before the program ends.
        _terminate(desktop, pid, log_before)
        on_disk = page._on_disk(desktop, sheet_id)
        check(on_disk is not None and on_disk.endswith("\ntyped = 12 * 2"),
              f"the typed text is not in the file: {on_disk!r}")
        lines = sorted(line for line in desktop.log_text()[log_before:].splitlines()
                       if line.startswith("mirel: Couldn't save"))
        check([line.startswith(f"mirel: Couldn't save \u201c{sheet}\u201d: ")
               for line, sheet in zip(lines, sorted((frozen, gone)))] == [True, True],
              f"the failure lines at exit: {lines}")
        check((folder / f"{frozen}.txt").read_text() == frozen_before, "the read-only sheet changed")
        check(not (folder / f"{gone}.txt").exists(), "the deleted sheet was created again")
        check(not (folder / f"{quiet}.txt").exists(), "the deleted sheet was created again")
        # The texts that could not be written are kept in the data folder, and the lines name
        # them; the sheet deleted with no text typed since left nothing there.
        recovered = desktop.home / "data" / "app.mirel.Mirel" / "recovered"
        kept = sorted(p for p in recovered.iterdir() if not p.name.startswith("."))
        check(sorted(p.read_text() for p in kept) == sorted(f"unsaved in {x}" for x in (frozen, gone)),
              f"recovered files: {[p.name for p in kept]}")
        for file in kept:
            check(any(line.endswith(f"; kept in {file}") for line in lines),
                  f"no line names {file}: {lines}")
    finally:
        page._chattr("-i", folder / f"{frozen}.txt")


TESTS = [
    test_own_saves_raise_no_notice,
    test_an_outside_write_with_no_edit_pending_shows_in_the_editor,
    test_an_outside_write_while_an_edit_is_pending_keeps_the_local_text,
    test_an_outside_write_with_no_edit_pending_creates_no_other_version,
    test_a_file_changed_to_something_no_sheet_can_be_is_not_saved_over,
    test_new_hidden_and_deleted_files_reach_the_sheet_list,
    test_a_sheets_folder_that_comes_back_is_watched_again,
    test_sigterm_right_after_typing_saves_the_text,  # last: it ends the program
]


# ---- a second start: a sheets folder that cannot be watched ----------------------------------


def run_unwatchable(desktop):
    """The sheets folder lies under a regular file, so it can neither be created nor watched:
    setup prints one 'could not watch' line and the commands still answer."""
    blocker = desktop.home / "not-a-folder"
    blocker.write_text("")
    folder = blocker / "sheets"
    settings_file = desktop.config_dir / "settings.json"
    settings = json.loads(settings_file.read_text())
    settings["sheetsFolder"] = str(folder)
    settings_file.write_text(json.dumps(settings, indent=2))
    log_before = len(desktop.log_text())
    s = desktop.start_main()
    try:
        check(ok(s, "get_settings")["sheetsFolder"] == str(folder), "another sheets folder")
        results = ok(s, "evaluate", {"src": "2 + 3", "sheetId": None})
        check(results[0]["display"] == "5", f"evaluate answered {results}")
        answer = s.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.mirelHost.invoke('list_sheets', {}).then((v) => done({v}), (e) => done({e}));")
        check(str(answer.get("e", "")).startswith("Couldn't read the sheets folder"),
              f"list_sheets answered {answer}")
        lines = [line for line in desktop.log_text()[log_before:].splitlines()
                 if line.startswith("mirel: could not watch ")]
        check(lines == [f"mirel: could not watch {folder}: Not a directory"],
              f"could-not-watch lines: {lines}")

        # The pages hang (one web process serves them all): the program still ends on SIGTERM,
        # once the time it gives the pages to hand over their work has passed.
        pid = _pid(s)
        s.execute("setTimeout(() => { for (;;) {} }, 300); return true;")
        time.sleep(1)
        _terminate(desktop, pid, log_before)
    finally:
        s.delete()


# ---- a third start: the sheets folder moves away before the program ends --------------------


def _plan_in(desktop, folder):
    """The next start's sheets folder is `folder`, holding the sheet Plan. Gives the recovery
    folder and what it holds now."""
    folder.mkdir(parents=True)
    (folder / "Plan.txt").write_text("rent = 500")
    settings_file = desktop.config_dir / "settings.json"
    settings = json.loads(settings_file.read_text())
    settings["sheetsFolder"] = str(folder)
    settings_file.write_text(json.dumps(settings, indent=2))
    recovered = desktop.home / "data" / "app.mirel.Mirel" / "recovered"
    return recovered, set(recovered.iterdir()) if recovered.exists() else set()


def run_moved_folder(desktop):
    """The sheets folder lies inside a synced folder that is renamed while a sheet is open (as
    an unmounted drive or a sync tool would): the typed text can't be saved, and at exit it is
    kept in a recovery file that the stderr line names; the folder is not made again."""
    synced = desktop.home / "synced"
    folder = synced / "Notes"
    recovered, before = _plan_in(desktop, folder)
    log_before = len(desktop.log_text())
    s = desktop.start_main()
    try:
        page._wait_shown(s, lambda v: v["name"] == "Plan" and v["state"] == "saved", 20,
                         "Plan is not open")
        synced.rename(desktop.home / "synced elsewhere")
        page._type_at_end(s, ENTER, *"food = 200")
        page._wait_shown(s, lambda v: v["state"] == "error", 10, "the save did not fail")
        typed = page._text(s)
        pid = _pid(s)
        _terminate(desktop, pid, log_before)
    finally:
        s.delete()
    kept = sorted(p for p in set(recovered.iterdir()) - before if not p.name.startswith("."))
    check([p.name.startswith("Plan ") for p in kept] == [True],
          f"recovered files: {[p.name for p in kept]}")
    check(kept[0].read_text() == typed, f"the recovered text is {kept[0].read_text()!r}")
    lines = [line for line in desktop.log_text()[log_before:].splitlines()
             if line.startswith("mirel: Couldn't save")]
    check(lines == [f"mirel: Couldn't save \u201cPlan\u201d: the sheets folder {folder} can't be "
                    f"reached: No such file or directory (os error 2); kept in {kept[0]}"],
          f"the lines at exit: {lines}")
    check(not synced.exists(), "the folder that moved away was made again")
    check((desktop.home / "synced elsewhere" / "Notes" / "Plan.txt").read_text() == "rent = 500",
          "the moved sheet changed")


# ---- a fourth and a fifth start: the folder emptied while typing; the next start says so -----

KEPT_NOTICE = """
const notice = document.getElementById('kept-notice');
return notice.hidden ? null : document.getElementById('kept-text').textContent;
"""


def run_emptied_folder(desktop):
    """A sync tool deletes the sheets folder and makes it again, empty, while the user types: the
    page says the sheet no longer exists, the user types on, makes a new sheet (the page stops
    trying to save the sheet left) and quits. Every typed token is in a recovery file that the
    exit line names, the sheet is not made again, and the next start says that a text was kept,
    once."""
    folder = desktop.home / "synced sheets"
    recovered, before = _plan_in(desktop, folder)
    tokens = [f"t{i}" for i in range(30)]
    log_before = len(desktop.log_text())
    s = desktop.start_main()
    try:
        page._wait_shown(s, lambda v: v["name"] == "Plan" and v["state"] == "saved", 20,
                         "Plan is not open")
        page._type_at_end(s, ENTER, *" ".join(tokens[:10]))
        shutil.rmtree(folder)
        folder.mkdir()
        page._type_at_end(s, " ", *" ".join(tokens[10:20]))
        page._wait_shown(s, lambda v: v["state"] == "error", 10, "the save did not fail")
        page._type_at_end(s, " ", *" ".join(tokens[20:]))
        typed = page._text(s)
        s.click("#new-sheet")
        page._wait_shown(s, lambda v: v["name"] != "Plan" and v["state"] == "saved", 10,
                         "no new sheet shown")
        pid = _pid(s)
        _terminate(desktop, pid, log_before)
    finally:
        s.delete()
    check("Plan.txt" not in [p.name for p in folder.iterdir()],
          f"the sheet came back: {list(folder.iterdir())}")
    kept = sorted(p for p in set(recovered.iterdir()) - before if not p.name.startswith("."))
    check([p.name.startswith("Plan ") for p in kept] == [True],
          f"recovered files: {[p.name for p in kept]}")
    text = kept[0].read_text()
    check(text == typed and all(token in text.split() for token in tokens),
          f"the recovered text is {text!r}, the page held {typed!r}")
    lines = [line for line in desktop.log_text()[log_before:].splitlines()
             if line.startswith("mirel: Couldn't save")]
    check(lines == [f"mirel: Couldn't save \u201cPlan\u201d: its file was renamed or deleted; "
                    f"kept in {kept[0]}"], f"the lines at exit: {lines}")

    # The next start tells of the kept text where the user looks, and only that start does.
    for start, expected in (("next", f"A text that couldn\u2019t be saved was kept as \u201c{kept[0].name}\u201d"),
                            ("one after", None)):
        log_before = len(desktop.log_text())
        s = desktop.start_main()
        try:
            page._ready(s)
            notice = wait_until(lambda: value_of(s, KEPT_NOTICE), 5) if expected else None
            time.sleep(0.5)
            check(value_of(s, KEPT_NOTICE) == expected and notice == expected,
                  f"the {start} start shows {value_of(s, KEPT_NOTICE)!r}")
            _terminate(desktop, _pid(s), log_before)
        finally:
            s.delete()


# ---- benchmark -------------------------------------------------------------------------------


def _watcher_thread_cpu(pid):
    """CPU ticks of the program's threads, by thread name."""
    ticks = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            name = (task / "comm").read_text().strip()
            fields = (task / "stat").read_text().rsplit(")", 1)[1].split()
            ticks[(task.name, name)] = int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return ticks


def bench(s, desktop, runs=20):
    page._ready(s)
    value_of(s, COUNT_EVENTS)
    folder = page._folder(desktop)
    _settle()
    delays = []
    for i in range(runs):
        count = len(_seen(s, "sheets-changed"))
        path = folder / f"Bench {i}.txt"
        path.write_text(f"{i}")
        written = time.time() * 1000
        check(wait_until(lambda: len(_seen(s, "sheets-changed")) > count, 10, 0.01),
              "no sheets-changed")
        delays.append(_seen(s, "sheets-changed")[count]["at"] - written)
        _settle(0.5)
    print(f"outside write -> sheets-changed: median {statistics.median(delays):.0f} ms, "
          f"min {min(delays):.0f} ms, max {max(delays):.0f} ms over {runs} writes")
    pid = _pid(s)
    _settle(1.0)
    before = _watcher_thread_cpu(pid)
    time.sleep(10)
    after = _watcher_thread_cpu(pid)
    busy = {key: after[key] - before[key] for key in after if key in before and after[key] != before[key]}
    print(f"idle 10 s: CPU ticks by thread {busy or 'none'} (the watcher's thread among those at 0)")


def main():
    args = sys.argv[1:]
    if "--bench" in args:
        with Desktop() as desktop:
            session = desktop.start_main()
            try:
                bench(session, desktop)
            finally:
                session.delete()
        return 0
    run = Run("exit save and watcher", args)
    with Desktop() as desktop:
        run_on_one_start(run, desktop, TESTS)
        run.test("test_a_folder_that_cannot_be_watched", lambda: run_unwatchable(desktop))
        run.test("test_typed_text_outlives_a_sheets_folder_that_moved_away",
                 lambda: run_moved_folder(desktop))
        run.test("test_text_typed_after_the_folder_was_emptied_is_kept_and_told_next_start",
                 lambda: run_emptied_folder(desktop))
        if run.failed:
            desktop.keep_log("exit-watch-driver.log")
    return run.summary()


if __name__ == "__main__":
    sys.exit(main())
