"""End-to-end tests of deleting sheets when the desktop trash misbehaves, each with a program
start of its own: a stale, empty /.flatpak-info in the root folder makes GLib take the desktop
portal to the trash, which this desktop does not have; a delete must then answer with the
trash's failure, a second one too, and the editor must go on evaluating. Without such a file,
the program and its web sandbox must not leave one behind. Run by run.sh like e2e.py."""

import sys
from pathlib import Path

from commands_e2e import q
from harness import Desktop, call, check, ok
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
