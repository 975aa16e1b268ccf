"""End-to-end tests of the core's commands, called from the running program's main page through
the real bridge: evaluation against mirel-eval, the settings record, exact command names, and the
sheet commands with their files checked on disk."""

import json
import subprocess

from harness import ROOT, call, check, ok

MIREL_EVAL = ROOT / "build" / "bin" / "mirel-eval"

SETTINGS_KEYS = [
    "openAtLogin", "reopenLastSheet", "showIn", "shortcutShow", "shortcutQuick", "keepOnTop",
    "hideOnBlur", "checkUpdates", "theme", "font", "fontSize", "lineSpacing",
    "syntaxHighlighting", "lineNumbers", "highlightCurrentLine", "numberFormat",
    "acceptBothSeparators", "decimals", "kbBytes", "dateFormat", "copyAs", "copyIncludesUnit",
    "sheetsFolder", "globals", "newSheetDateHeader",
]

# Starts listening to an event; what arrives is kept in window.e2eEvents[name].
LISTEN = """
const done = arguments[arguments.length - 1];
const [name] = arguments;
window.e2eEvents = window.e2eEvents || {};
if (window.e2eEvents[name]) { done(true); return; }
window.e2eEvents[name] = [];
window.mirelHost.listen(name, (payload) => window.e2eEvents[name].push(payload)).then(
    () => done(true), (error) => done(String(error)));
"""

# Waits a moment for events to arrive, then answers every event received so far.
EVENTS = """
const done = arguments[arguments.length - 1];
const [name, wait] = arguments;
setTimeout(() => done((window.e2eEvents || {})[name] || []), wait);
"""


def refused(s, command, args=None):
    answer = call(s, command, args)
    if "error" not in answer:
        raise AssertionError(f"{command} {args}: answered {answer.get('value')!r}, not refused")
    if answer.get("type") != "string":
        raise AssertionError(f"{command}: rejected with a {answer.get('type')}, not a string")
    return answer["error"]


def events(s, name, wait_ms=400):
    return s.execute_async(EVENTS, name, wait_ms)


def files_in(folder):
    return sorted(p.name for p in folder.iterdir()) if folder.exists() else []


def q(text):
    return f"\u201c{text}\u201d"


# A sheet of every kind of line whose results do not depend on the time of day.
SHEET = "\n".join([
    "# Budget",
    "Rent: 1,200.50",
    "food = 340 + 12%",
    "food * 12",
    "sum",
    "",
    "1 kb in bytes",
    "3 GB in MB // storage",
    "5 km + 300 m in m",
    "20% of 80",
    "150 as % of 600",
    "2 ^ 10 mod 7",
    "1 Dec 2026 + 3 weeks",
    "sqrt(2)",
    "prev * 2",
    "avg",
    "x = 10",
    "x / 3",
    "5 +",
    "unknown_thing * 2",
    "12:30",
    "caf\u00e9 = 3 \u20ac",
    "// just a note",
    "  ",
])


def mirel_eval(settings, src):
    """What the development tool prints for the text under the settings' options."""
    command = [
        str(MIREL_EVAL),
        "--decimals", str(settings["decimals"]),
        "--number-format", settings["numberFormat"],
        "--date-format", settings["dateFormat"],
        "--kb", str(settings["kbBytes"]),
    ]
    if not settings["acceptBothSeparators"]:
        command.append("--strict-separators")
    check(settings["globals"] == "", "the comparison expects no globals")
    done = subprocess.run(command, input=src.encode(), capture_output=True, timeout=30, check=True)
    return done.stdout.decode().strip()


def test_get_settings_gives_all_25_keys_in_order(s, desktop):
    answer = call(s, "get_settings")
    check("value" in answer, f"get_settings refused: {answer}")
    keys = list(json.loads(answer["text"], object_pairs_hook=lambda pairs: pairs))
    check([k for k, _ in keys] == SETTINGS_KEYS, f"keys {keys}")
    check(answer["value"]["sheetsFolder"] == str(desktop.sheets_dir),
          f"sheets folder {answer['value']['sheetsFolder']}")


def test_evaluate_gives_the_json_of_mirel_eval(s, desktop):
    settings = ok(s, "get_settings")
    expected = mirel_eval(settings, SHEET)
    answer = call(s, "evaluate", {"src": SHEET, "sheetId": None})
    check("value" in answer, f"evaluate refused: {answer}")
    check(len(answer["value"]) == SHEET.count("\n") + 1, "not one result per line")
    check(answer["text"] == expected,
          f"evaluate and mirel-eval differ:\n page {answer['text']}\n tool {expected}")
    # Without sheetId at all, and for an empty text: one result.
    check(ok(s, "evaluate", {"src": ""}) == [{"kind": "empty", "display": None, "error": None, "copy": None}],
          "empty text")


def test_command_names_match_exactly(s, desktop):
    for name in ["Evaluate", "evaluate ", "evaluat", " evaluate", "get_setting", "GET_SETTINGS",
                 "list_sheets\u00a0", "open_sheeT"]:
        message = refused(s, name, {"src": "1"})
        check(message == f"Command {name} not found", f"{name!r}: {message!r}")


def free_names(taken, count):
    """The names create_sheet picks next: "Untitled", then "Untitled 2", 3, ... not taken in
    any letter case."""
    lower = {t.lower() for t in taken}
    names, n = [], 1
    while len(names) < count:
        name = "Untitled" if n == 1 else f"Untitled {n}"
        if name.lower() not in lower:
            names.append(name)
            lower.add(name.lower())
        n += 1
    return names


def test_sheets_list_create_rename_delete(s, desktop):
    folder = desktop.sheets_dir
    check(s.execute_async(LISTEN, "sheets-changed") is True, "could not listen")
    before = ok(s, "list_sheets")
    check(sorted(i["id"] + ".txt" for i in before) == files_in(folder),
          f"list {before} and folder {files_in(folder)} differ")
    sent_before = len(events(s, "sheets-changed", 0))

    one, two = free_names([i["id"] for i in before], 2)
    first = ok(s, "create_sheet")
    second = ok(s, "create_sheet")
    check((first["id"], second["id"]) == (one, two), f"{first} {second}")
    check(first == {"id": one, "name": one, "lines": 0, "modified": first["modified"]}
          and first["modified"] > 0, f"{first}")
    check((folder / f"{one}.txt").read_text() == "" and (folder / f"{two}.txt").exists(),
          f"on disk {files_in(folder)}")
    sent = events(s, "sheets-changed")[sent_before:]
    check(len(sent) == 2 and sorted(i["id"] for i in sent[1]) ==
          sorted([i["id"] for i in before] + [one, two]), f"sheets-changed {sent}")
    listed = ok(s, "list_sheets")
    check(listed == sent[1], f"list {listed} is not the list sent last {sent[1]}")

    # A change of case only is a rename; a name another sheet has in any case is refused.
    renamed = ok(s, "rename_sheet", {"id": one, "name": f" {one.lower()} "})
    check(renamed["id"] == one.lower(), f"renamed {renamed}")
    check((folder / f"{one.lower()}.txt").exists() and not (folder / f"{one}.txt").exists(),
          f"on disk {files_in(folder)}")
    on_disk = files_in(folder)
    message = refused(s, "rename_sheet", {"id": two, "name": one.upper()})
    check(message == f"There's already a sheet called {q(one.upper())}", message)
    check(files_in(folder) == on_disk, f"on disk {files_in(folder)}")
    count = len(events(s, "sheets-changed"))
    check(count == sent_before + 3, f"{count - sent_before} notifications, not 3")
    # Renaming to the same name changes nothing, so nothing is sent.
    check(ok(s, "rename_sheet", {"id": one.lower(), "name": one.lower()})["id"] == one.lower(),
          "rename to itself")
    check(len(events(s, "sheets-changed")) == count, "sent a list that did not change")

    # Delete moves the file to the desktop trash.
    check(ok(s, "delete_sheet", {"id": two}) is None, "delete replied")
    check(not (folder / f"{two}.txt").exists(), f"on disk {files_in(folder)}")
    trash = desktop.home / "data" / "Trash"
    check((trash / "files" / f"{two}.txt").exists(), f"not in the trash: {files_in(trash)}")
    last = events(s, "sheets-changed")
    check(len(last) == count + 1 and two not in [i["id"] for i in last[-1]], f"after delete {last}")
    message = refused(s, "delete_sheet", {"id": two})
    check(message == f"There's no sheet called {q(two)}", message)
    check(len(events(s, "sheets-changed")) == count + 1, "a failed delete sent a list")


def test_sheets_open_save_and_write_back(s, desktop):
    folder = desktop.sheets_dir
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "A.txt").write_text("a on disk\n")
    (folder / "B.txt").write_text("b\n")

    check(ok(s, "open_sheet", {"id": "A"}) == "a on disk\n", "open A")
    check(ok(s, "current_sheet")["id"] == "A", "A is open")
    check(json.loads((desktop.config_dir / "state.json").read_text()) ==
          {"lastSheet": "A"}, "last sheet not remembered")
    check(ok(s, "save_sheet", {"id": "A", "text": "saved 1\n"}) is None, "save")
    check((folder / "A.txt").read_text() == "saved 1\n", "saved text not on disk")

    # Unsaved editor text goes back into the file when the sheet is opened again...
    ok(s, "evaluate", {"src": "edited 2", "sheetId": "A"})
    check(ok(s, "open_sheet", {"id": "B"}) == "b\n", "open B")
    check(ok(s, "open_sheet", {"id": "A"}) == "edited 2", "edits not returned")
    check((folder / "A.txt").read_text() == "edited 2", "edits not written back")

    # ...but not when another program changed the file meanwhile.
    ok(s, "evaluate", {"src": "edited 3", "sheetId": "A"})
    ok(s, "open_sheet", {"id": "B"})
    (folder / "A.txt").write_text("theirs")
    check(ok(s, "open_sheet", {"id": "A"}) == "theirs", "the outside change was not kept")
    check((folder / "A.txt").read_text() == "theirs", "the outside change was overwritten")

    # A refused evaluate records nothing: no edits to write back.
    for args in [{"sheetId": "A"}, {"src": 5, "sheetId": "A"}]:
        message = refused(s, "evaluate", args)
        check("src" in message and "evaluate" in message, f"unclear message {message!r}")
    ok(s, "open_sheet", {"id": "B"})
    check(ok(s, "open_sheet", {"id": "A"}) == "theirs", "a refused evaluate was recorded")

    (folder / "A.txt").unlink()
    message = refused(s, "save_sheet", {"id": "A", "text": "x"})
    check(message == f"This sheet no longer exists: {q('A')} was renamed or deleted", message)
    message = refused(s, "save_sheet", {"id": "Never", "text": "x"})
    check(message == f"{q('Never')} isn't open: it was renamed or deleted, or is in another "
          "sheets folder", message)
    check(not (folder / "A.txt").exists() and not (folder / "Never.txt").exists(), "wrote a file")
    check(refused(s, "open_sheet", {"id": "A"}) == f"There's no sheet called {q('A')}", "open A")


def test_quick_add_sends_the_line_to_the_main_window(s, desktop):
    check(s.execute_async(LISTEN, "append-line") is True, "could not listen")
    ok(s, "open_sheet", {"id": "B"})
    check(ok(s, "quick_add_to_sheet", {"line": "2 + 2"}) is None, "quick add")
    check(events(s, "append-line") == [{"id": "B", "line": "2 + 2"}], "append-line")
    ok(s, "delete_sheet", {"id": "B"})
    message = refused(s, "quick_add_to_sheet", {"line": "3"})
    check(message == "There's no open sheet to add to", message)


def test_sheet_commands_refuse_bad_arguments(s, desktop):
    folder = desktop.sheets_dir
    (folder / "Keep.txt").write_text("keep")
    ok(s, "open_sheet", {"id": "Keep"})
    outside = folder.parent / "escape.txt"
    before = files_in(folder), files_in(folder.parent)
    cases = [
        ("open_sheet", {}, "id"),
        ("delete_sheet", {}, "id"),
        ("rename_sheet", {"id": "Keep"}, "name"),
        ("save_sheet", {"id": "Keep", "text": 5}, "text"),
        ("save_sheet", {"id": "Keep"}, "text"),
        ("quick_add_to_sheet", {"line": None}, "line"),
    ]
    for command, args, key in cases:
        message = refused(s, command, args)
        check(command in message and key in message, f"{command} {args}: {message!r}")
    for sheet_id in ["../escape", "..", "a/b", "/tmp/x", "."]:
        message = refused(s, "save_sheet", {"id": sheet_id, "text": "x"})
        check(q(sheet_id) in message, f"save {sheet_id!r}: {message!r}")
        message = refused(s, "open_sheet", {"id": sheet_id})
        check(message.startswith(f"Couldn't read {q(sheet_id)}") or
              message == f"There's no sheet called {q(sheet_id)}", f"open {sheet_id!r}: {message}")
        refused(s, "delete_sheet", {"id": sheet_id})
        refused(s, "rename_sheet", {"id": "Keep", "name": sheet_id})
    # A message reaches the page whole, whatever it holds: here a NUL inside the quoted id.
    nul = "x\u0000y"
    message = refused(s, "open_sheet", {"id": nul})
    check(message == f"Couldn't read {q(nul)}: {q(nul)} isn't a valid sheet id",
          f"open {nul!r}: {message!r}")
    check((files_in(folder), files_in(folder.parent)) == before, "the folders changed")
    check(not outside.exists(), "a file was written outside the sheets folder")
    check((folder / "Keep.txt").read_text() == "keep", "Keep.txt changed")


def test_a_sheet_linked_to_an_endless_device_is_refused_at_once(s, desktop):
    """A sheet that is a link to /dev/zero is refused unread, and the next command answers
    right after: nothing holds the session lock reading it."""
    folder = desktop.sheets_dir
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "zero.txt").symlink_to("/dev/zero")
    (folder / "Plain.txt").write_text("1 + 1\n")
    try:
        message = refused(s, "open_sheet", {"id": "zero"})
        check(message == f"Couldn't read {q('zero')}: not a regular file", message)
        check(ok(s, "open_sheet", {"id": "Plain"}) == "1 + 1\n", "open Plain after it")
        check("zero" not in [i["id"] for i in ok(s, "list_sheets")], "the link was listed")
    finally:
        (folder / "zero.txt").unlink()


TESTS = [
    test_get_settings_gives_all_25_keys_in_order,
    test_evaluate_gives_the_json_of_mirel_eval,
    test_command_names_match_exactly,
    test_sheets_list_create_rename_delete,
    test_sheets_open_save_and_write_back,
    test_quick_add_sends_the_line_to_the_main_window,
    test_sheet_commands_refuse_bad_arguments,
    test_a_sheet_linked_to_an_endless_device_is_refused_at_once,
]
