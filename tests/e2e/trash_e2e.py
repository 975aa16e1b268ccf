"""End-to-end tests of deleting sheets when the desktop trash misbehaves, each with a program
start of its own: a stale, empty /.flatpak-info in the root folder makes GLib take the desktop
portal to the trash, which this desktop does not have; a delete must then answer with the
trash's failure, a second one too, and the editor must go on evaluating. With a portal of the
tests' own that takes seconds to answer (trash_portal.py), evaluations made meanwhile answer
while the delete still waits. Without such a file, the program and its web sandbox must not
leave one behind. Run by run.sh like e2e.py."""

import json
import subprocess
import sys
from pathlib import Path

from commands_e2e import q
from harness import HERE, SYSTEM_PYTHON, Desktop, call, check, ok, run_async, terminate
from runner import Run

FLATPAK_INFO = Path("/.flatpak-info")


def two_sheets(s):
    first = ok(s, "create_sheet")["id"]
    second = ok(s, "create_sheet")["id"]
    ok(s, "open_sheet", {"id": first})
    return first, second


def test_a_failing_trash_answers_and_never_freezes_the_editor(desktop):
    s = desktop.start_main()
    try:
        first, second = two_sheets(s)
        folder = desktop.sheets_dir
        for sheet in (first, second):  # the second call is the one that used to hang
            answer = call(s, "delete_sheet", {"id": sheet})
            # GLib has read the file now and keeps what it found; other programs on this
            # machine should not meet it for longer than needed.
            FLATPAK_INFO.unlink(missing_ok=True)
            check(answer.get("value", "") is None or answer.get("error", "").startswith(
                      f"Couldn't move {q(sheet)} to the Trash: "), f"delete {sheet}: {answer}")
            if "error" in answer:
                check((folder / f"{sheet}.txt").exists(), f"{sheet} is gone though not trashed")
        lines = ok(s, "evaluate", {"src": "2 + 3", "sheetId": first})
        check(lines[0]["display"] == "5", f"evaluate after the deletes: {lines}")
    finally:
        s.delete()


# Starts the delete without waiting for it; then evaluates the open sheet ten times in a row,
# noting for each answer whether the delete had answered by then, and how long it took.
START_DELETE = """
window.deleted = null;
window.mirelHost.invoke('delete_sheet', {id: arguments[0]}).then(
    (value) => { window.deleted = {value}; }, (error) => { window.deleted = {error: String(error)}; });
return true;
"""
EVALUATE_MEANWHILE = """
const [sheetId] = args;
const answers = [];
for (let i = 0; i < 10; i++) {
  const start = performance.now();
  const lines = await window.mirelHost.invoke('evaluate', {src: `typed ${i}\n${i} + 1`, sheetId});
  answers.push({ms: performance.now() - start, deletePending: window.deleted === null,
                display: lines[1].display});
}
return answers;
"""


def test_evaluate_answers_while_the_trash_takes_its_time(desktop):
    trash = desktop.home / "portal-trash"
    portal = subprocess.Popen([SYSTEM_PYTHON, str(HERE / "trash_portal.py"), "3", str(trash)],
                              env=desktop.env, stdout=subprocess.PIPE, text=True)
    s = None
    try:
        first = portal.stdout.readline()
        check(first and json.loads(first) == {"ready": True}, f"the portal did not start: {first!r}")
        s = desktop.start_main()
        gone, kept = (ok(s, "create_sheet")["id"] for _ in range(2))
        ok(s, "open_sheet", {"id": kept})
        s.execute(START_DELETE, gone)
        request = json.loads(portal.stdout.readline())
        check(request == {"trashing": str(desktop.sheets_dir / f"{gone}.txt")},
              f"the portal got {request}")

        answer = run_async(s, EVALUATE_MEANWHILE, kept)
        check("value" in answer, f"evaluate failed: {answer}")
        answers = answer["value"]
        times = ", ".join(f"{a['ms']:.1f}" for a in answers)
        print(f"     evaluate during the delete: {times} ms", flush=True)
        check([a["display"] for a in answers] == [str(i + 1) for i in range(10)],
              f"evaluate answered {answers}")
        check(all(a["deletePending"] for a in answers),
              f"evaluate waited for the trash: {answers}")

        check(json.loads(portal.stdout.readline()) == {"trashed": str(desktop.sheets_dir /
                                                                      f"{gone}.txt")},
              "the portal did not trash the sheet")
        deleted = s.execute_async("const done = arguments[arguments.length - 1];"
                                  "(function wait() { if (window.deleted) done(window.deleted);"
                                  " else setTimeout(wait, 20); })();")
        check(deleted == {"value": None}, f"the delete answered {deleted}")
        check((trash / f"{gone}.txt").exists(), "the sheet is not in the portal's trash")
        # What was typed meanwhile is the open sheet's editor text: opening another sheet and
        # coming back writes it into the file.
        ok(s, "open_sheet", {"id": ok(s, "create_sheet")["id"]})
        text = ok(s, "open_sheet", {"id": kept})
        check(text == "typed 9\n9 + 1", f"the text typed during the delete became {text!r}")
        check((desktop.sheets_dir / f"{kept}.txt").read_text() == text, "not written back")
    finally:
        if s is not None:
            s.delete()
        terminate(portal)


def test_the_web_sandbox_leaves_nothing_in_the_root_folder(desktop):
    s = desktop.start_main()
    try:
        first, _ = two_sheets(s)
        check(ok(s, "delete_sheet", {"id": first}) is None, "the delete failed")
        check((desktop.home / "data" / "Trash" / "files" / f"{first}.txt").exists(),
              "the sheet is not in the trash")
        check(not FLATPAK_INFO.exists(), f"{FLATPAK_INFO} appeared while the program ran")
    finally:
        s.delete()
    check(not FLATPAK_INFO.exists(), f"{FLATPAK_INFO} was left behind")


def main():
    run = Run("trash", sys.argv[1:])
    if FLATPAK_INFO.exists() and FLATPAK_INFO.stat().st_size > 0:
        print(f"skipped: {FLATPAK_INFO} is a real one (inside Flatpak?)")
        return 0
    stale_before = FLATPAK_INFO.exists()
    tests = [(test_a_failing_trash_answers_and_never_freezes_the_editor, True),
             (test_evaluate_answers_while_the_trash_takes_its_time, True),
             (test_the_web_sandbox_leaves_nothing_in_the_root_folder, False)]
    try:
        for test, stale in tests:
            if not run.wanted(test.__name__):
                continue
            # The machine's own state is put back afterwards, whatever the test did.
            if stale:
                FLATPAK_INFO.touch()
            else:
                FLATPAK_INFO.unlink(missing_ok=True)
            with Desktop() as desktop:
                def keep(name):
                    print(f"     screenshot: {desktop.screenshot(name)}", flush=True)
                    desktop.keep_log(f"{name}.log")

                run.test(test.__name__, lambda: test(desktop), on_failure=keep)
    finally:
        if stale_before:
            FLATPAK_INFO.touch()
        else:
            FLATPAK_INFO.unlink(missing_ok=True)
    return run.summary()


if __name__ == "__main__":
    sys.exit(main())
