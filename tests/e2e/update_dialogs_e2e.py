"""End-to-end tests of the tray menu's update check and the install: the real program under Xvfb
with Openbox, its tray item clicked through the tests' own StatusNotifierWatcher, its native
result dialogs read and answered over the accessibility bus, a local HTTPS update server with
minisign-signed packages, and APPIMAGE naming a file that the program, which does not run from
an application image, must never replace. One program start."""

import hashlib
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from accessibility import AccessibilityBus, read, window_texts
from desktop_e2e import TrayWatcher
from harness import ARTIFACTS, call, check, ok, sheets_dir, wait_until
from runner import Run
from screen import Screen, wait_for_main
from update_server import UpdateServer

LATEST = "/mirel/latest.json"
PLATFORM = "linux-x86_64-appimage"
CHECK = "Check for Updates\u2026"
READY_TITLE = "Mirel 0.3.0 is ready"

def image_script(record):
    """An application image as a shell script that appends one line to `record` when it runs."""
    return f'#!/bin/sh\necho "ran $$ $*" >> "{record}"\n'.encode()


def press(screen, title, label):
    pressed = read(screen, "accessible_press.py", title, label)
    check(pressed == "pressed", f"no button {label!r} in {title!r}: {pressed}")


def dialog(screen, title, timeout=20):
    """The texts of the dialog with this title, once it is shown."""
    check(wait_until(lambda: screen.window(title), timeout),
          f"no dialog {title!r}; windows: {screen.managed()}")
    texts = wait_until(lambda: window_texts(screen, title), 10)
    check(texts, f"the dialog {title!r} has no texts")
    return texts


def answer(screen, title, label):
    press(screen, title, label)
    check(wait_until(lambda: screen.window(title) is None, 10), f"{title!r} stayed open")


def staged_beside(image):
    return sorted(p.name for p in image.parent.iterdir() if p.name != image.name)


def tray_update_check_and_install(screen, server, driver_log):
    image = screen.home / "Applications" / "Mirel.AppImage"
    image.parent.mkdir(parents=True)
    ran = screen.home / "ran.log"
    old_image = b"#!/bin/sh\necho old image >&2\n"
    image.write_bytes(old_image)
    image.chmod(0o755)
    package = image_script(ran)
    server.set(LATEST, 204)

    watcher = TrayWatcher(screen.env)
    accessibility = AccessibilityBus(screen.env)
    env = {k: v for k, v in screen.env.items() if k != "NO_AT_BRIDGE"}
    env.update(server.program_env())
    env["APPIMAGE"] = str(image)
    session = None
    try:
        session = screen.start_driven(driver_log, env, script_timeout_ms=30000)
        wait_for_main(screen)
        pid = ok(session, "mirel:automation:pid")

        # checkUpdates is on by default: the schedule asks the server soon after start-up.
        check(wait_until(lambda: ok(session, "update_status")["state"] == "up-to-date", 40),
              f"no scheduled check: {ok(session, 'update_status')}")
        check([path for path, _ in server.requests] == [LATEST], f"requests: {server.requests}")

        # Nothing newer; then an answer Mirel cannot read.
        watcher.click(CHECK)
        texts = dialog(screen, "You're up to date.")
        check("Mirel 0.2.0 is the newest version." in texts, f"up to date: {texts}")
        answer(screen, "You're up to date.", "OK")

        server.set(LATEST, 200, "<html>not json</html>", "text/html")
        watcher.click(CHECK)
        texts = dialog(screen, "Couldn't check for updates")
        check("Can't reach the update server" in texts, f"error: {texts}")
        answer(screen, "Couldn't check for updates", "OK")

        # A newer release: the downloading dialog at once, the ready one on a later check.
        server.set("/pkg/Mirel.AppImage", 200, package, "application/octet-stream")
        server.set(LATEST, 200, {"version": "0.3.0", "notes": "Faster sums", "platforms": {
            PLATFORM: {"url": server.url("/pkg/Mirel.AppImage"),
                       "signature": server.sign(package, "timestamp:1\tversion:0.3.0")}}})
        watcher.click(CHECK)
        texts = dialog(screen, "Mirel 0.3.0 is downloading\u2026")
        check("When it's ready, \u201cUpdate ready\u201d appears at the top of the Mirel window."
              in texts, f"downloading: {texts}")
        answer(screen, "Mirel 0.3.0 is downloading\u2026", "OK")
        check(wait_until(lambda: ok(session, "update_status")["state"] == "ready", 30),
              f"not ready: {ok(session, 'update_status')}")

        watcher.click(CHECK)
        texts = dialog(screen, READY_TITLE)
        check("Restart now to update? Your sheets are saved first." in texts
              and "Restart" in texts and "Later" in texts, f"ready: {texts}")
        answer(screen, READY_TITLE, "Later")
        time.sleep(1)
        check(image.read_bytes() == old_image and not ran.exists(), "Later installed")

        # A sheet with unsaved text that cannot be written stops the install.
        sheet = sheets_dir(screen.home) / "Budget.txt"
        sheet.write_text("rent 500")
        ok(session, "open_sheet", {"id": "Budget"})
        ok(session, "evaluate", {"src": "rent 600", "sheetId": "Budget"})
        subprocess.run(["chattr", "+i", str(sheet)], check=True)
        try:
            watcher.click(CHECK)
            dialog(screen, READY_TITLE)
            answer(screen, READY_TITLE, "Restart")
            texts = dialog(screen, "Couldn't install the update")
            message = next((t for t in texts if t.startswith("Couldn't save")), "")
            check(message.startswith("Couldn't save \u201cBudget\u201d: ")
                  and message.endswith(", so the update wasn't installed"), f"refused: {texts}")
            check(image.read_bytes() == old_image and staged_beside(image) == [],
                  f"the image was touched: {staged_beside(image)}")
            answer(screen, "Couldn't install the update", "OK")
        finally:
            subprocess.run(["chattr", "-i", str(sheet)], check=True)
        check(sheet.read_text() == "rent 500", "the refused sheet changed")

        # APPIMAGE names a file, but this program does not run from an application image (it
        # only inherited the variable): Restart, with install_update right behind it, installs
        # nothing and touches neither the file nor anything beside it.
        before = image.stat()
        watcher.click(CHECK)
        dialog(screen, READY_TITLE)
        press(screen, READY_TITLE, "Restart")
        refused = call(session, "install_update")
        texts = dialog(screen, "Couldn't install the update")
        message = next((t for t in texts if t.startswith("Couldn't install Mirel")), "")
        check(message == "Couldn't install Mirel 0.3.0: this copy of Mirel doesn't run from an "
              "application image; the system's package manager updates it", f"refused: {texts}")
        check(refused.get("error") in (None, message), f"install_update replied {refused}")
        answer(screen, "Couldn't install the update", "OK")
        after = image.stat()
        check(hashlib.sha256(image.read_bytes()).digest() == hashlib.sha256(old_image).digest()
              and (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns),
              "the file named by APPIMAGE was replaced")
        check(staged_beside(image) == [], f"left beside the file: {staged_beside(image)}")
        check(not ran.exists(), "something was started")
        check(ok(session, "mirel:automation:pid") == pid, "the program was restarted")
        check(sheet.read_text() == "rent 600", f"the unsaved text: {sheet.read_text()!r}")
    finally:
        if session is not None:
            session.delete()
        watcher.close()
        accessibility.close()


def main():
    run = Run("update dialogs", sys.argv[1:])
    with UpdateServer(Path(tempfile.mkdtemp(prefix="mirel-update-dialogs-"))) as server:
        with Screen() as screen, open(screen.home / "driver.log", "w+") as driver_log:

            def keep(name):
                screen.screenshot("update_dialogs")
                ARTIFACTS.mkdir(parents=True, exist_ok=True)
                driver_log.flush()
                (ARTIFACTS / "update-dialogs-driver.log").write_text(
                    (screen.home / "driver.log").read_text(errors="replace"))

            run.test("tray update check and install",
                     lambda: tray_update_check_and_install(screen, server, driver_log),
                     on_failure=keep)
    return run.summary()


if __name__ == "__main__":
    sys.exit(main())
