"""End-to-end tests of software updates: the real program checks a local HTTPS update server of
the test's own (throwaway certificate authority, packages signed with minisign) and reports each
answer through update_status, check_for_updates and the update-status event.
`--bench` times checking and downloading a 100 MB package instead."""

import json
import os
import sys
import tempfile
import time
from pathlib import Path

from harness import Desktop, check, run_async, value_of, wait_until
from runner import Run, run_on_one_start
from update_server import UpdateServer

LATEST = "/mirel/latest.json"
IDLE = {"state": "idle", "version": None, "notes": None, "error": None, "checkedAt": None}
PLATFORM = "linux-x86_64-appimage"

CALL = """
const [command] = args;
return await window.mirelHost.invoke(command, {});
"""

LISTEN = """
window.e2eStatuses = [];
await window.mirelHost.listen('update-status', (s) => window.e2eStatuses.push(s));
return true;
"""

STATUSES = "return window.e2eStatuses.splice(0);"


def invoke(s, command):
    return value_of(s, CALL, command)


def release(server, version, package, signature, path="/pkg/Mirel.AppImage", notes="What's new"):
    server.set(path, 200, package, "application/octet-stream")
    return {"version": version, "notes": notes, "pub_date": "2026-12-01T00:00:00Z",
            "platforms": {PLATFORM: {"url": server.url(path), "signature": signature}}}


def wait_for_download(s):
    """The statuses sent until the download ends (ready or error)."""
    seen = []

    def ended():
        seen.extend(value_of(s, STATUSES))
        return any(st["state"] in ("ready", "error") for st in seen)

    check(wait_until(ended, 30), f"the download did not end: {seen}")
    return seen


def refusal(s, command):
    answer = run_async(s, CALL, command)
    check("error" in answer, f"{command} succeeded: {answer}")
    return answer["error"]


def test_checks(s, desktop):
    server = desktop.server
    check(invoke(s, "update_status") == IDLE, "the status before any check is not idle")
    check(refusal(s, "install_update") == "There's no downloaded update to install",
          "install_update with nothing downloaded")
    value_of(s, LISTEN)
    package = b"\x7fELF the next Mirel\n" * 1000
    good_sig = server.sign(package, "timestamp:1\tversion:0.3.0")
    doc = lambda **kw: dict({"version": "0.3.0", "url": server.url("/p"), "signature": "x"}, **kw)
    up, err = "up-to-date", "error"
    cases = [
        ("204", (204, b""), up, None),
        ("404", (404, "missing"), up, None),
        ("500", (500, "broken"), up, None),
        ("HTML", (200, "<html><body>hello</body></html>"), err, "Can't reach the update server"),
        ("no version", (200, {"notes": "x", "url": "u", "signature": "s"}), err,
         "The update server sent something Mirel doesn't understand"),
        ("version not SemVer", (200, doc(version="3")), err,
         "The update server sent something Mirel doesn't understand"),
        ("other platform only", (200, {"version": "0.3.0", "platforms": {
            "darwin-aarch64": {"url": "u", "signature": "s"}}}), err,
         "The latest release has no download for this computer"),
        ("same version", (200, doc(version="0.2.0")), up, None),
        ("older version", (200, doc(version="0.1.9")), up, None),
    ]
    last_checked = None
    for name, (status, body), state, error in cases:
        server.set(LATEST, status, body)
        reply = invoke(s, "check_for_updates")
        check(reply["state"] == state and reply["error"] == error,
              f"{name}: {reply}")
        events = value_of(s, STATUSES)
        check([e["state"] for e in events] == ["checking", state], f"{name}: events {events}")
        check(events[-1] == reply, f"{name}: the event differs from the reply")
        if state == up:
            check(reply["checkedAt"] and reply["checkedAt"] >= (last_checked or 0),
                  f"{name}: checkedAt {reply['checkedAt']}")
            last_checked = reply["checkedAt"]
        else:
            check(reply["checkedAt"] == last_checked, f"{name}: a failed check moved checkedAt")
    check(all(accept == "application/json" for path, accept in server.requests if path == LATEST),
          "the release document was not asked for as JSON")

    # Downloads that must not become installable.
    refused = "Mirel 0.3.0 failed its signature check, so it won't be installed"
    downloads = [
        ("another key", server.sign(package, "version:0.3.0", key="theirs"), package, refused),
        ("another version", server.sign(package, "version:0.3.1"), package, refused),
        ("changed package", good_sig, package + b"!", refused),
        ("signature not base64", "%%% not base64 %%%", package, refused),
        ("package missing", good_sig, None, "The download of Mirel 0.3.0 failed"),
    ]
    for name, signature, body, message in downloads:
        document = release(server, "0.3.0", body or b"", signature)
        if body is None:
            server.routes.pop("/pkg/Mirel.AppImage")
        server.set(LATEST, 200, document)
        reply = invoke(s, "check_for_updates")
        check(reply["state"] == "downloading" and reply["version"] == "0.3.0", f"{name}: {reply}")
        seen = wait_for_download(s)
        final = seen[-1]
        check(final["state"] == "error" and final["error"] == message, f"{name}: {final}")
        check(final["version"] is None, f"{name}: {final}")

    # A good release: downloading, then ready with its version and notes. A forced check while
    # the download runs answers at once with the downloading status and asks the server nothing.
    server.set(LATEST, 200, release(server, "0.3.0", package, good_sig, notes="Faster sums"))
    server.delays["/pkg/Mirel.AppImage"] = 2
    reply = invoke(s, "check_for_updates")
    check(reply["state"] == "downloading", f"good release: {reply}")
    asked = len(server.requests)
    again = invoke(s, "check_for_updates")
    check(again == reply, f"a check while downloading: {again}")
    check(len([p for p, _ in server.requests[asked:] if p == LATEST]) == 0,
          "a check while downloading queried the server")
    final = wait_for_download(s)[-1]
    server.delays.clear()
    check(final["state"] == "ready" and final["version"] == "0.3.0"
          and final["notes"] == "Faster sums" and final["error"] is None, f"good release: {final}")
    check(("/pkg/Mirel.AppImage", "application/octet-stream") in server.requests,
          "the package was not asked for as application/octet-stream")
    check(invoke(s, "update_status") == final, "update_status differs from the last event")

    # This copy runs from the build folder, not from an application image: the install refuses
    # and the release stays ready.
    message = refusal(s, "install_update")
    check(message.startswith("Couldn't install Mirel 0.3.0: ")
          and "application image" in message, f"install outside an image: {message!r}")
    check(invoke(s, "update_status")["state"] == "ready", "a failed install changed the status")

    # Held release: a failing check keeps it ready; the same version offered again is ready at
    # once with no download.
    server.set(LATEST, 500, "down")
    reply = invoke(s, "check_for_updates")
    check(reply["state"] == "ready" and reply["version"] == "0.3.0", f"held + 500: {reply}")
    server.set(LATEST, 200, "<html>")
    reply = invoke(s, "check_for_updates")
    check(reply["state"] == "ready" and reply["error"] is None, f"held + HTML: {reply}")
    fetched = sum(1 for path, _ in server.requests if path == "/pkg/Mirel.AppImage")
    server.set(LATEST, 200, release(server, "0.3.0", package, good_sig))
    reply = invoke(s, "check_for_updates")
    check(reply["state"] == "ready", f"held + same version: {reply}")
    check(sum(1 for path, _ in server.requests if path == "/pkg/Mirel.AppImage") == fetched,
          "the held version was downloaded again")


def test_a_forged_line_stays_in_its_own(s, desktop):
    """An update endpoint holding CR LF and a line of its own: stderr gets one line for the
    failed check, with the control characters written as escapes."""
    reply = invoke(s, "check_for_updates")
    check(reply["state"] == "error", f"the check did not fail: {reply}")
    lines = [line for line in desktop.log_text().splitlines() if "forged" in line]
    check(len(lines) == 1 and lines[0].startswith("mirel: update check: ")
          and "latest.json\\r\\nmirel: forged line" in lines[0], f"the lines: {lines}")


def bench(s, desktop):
    server = desktop.server
    size = 100 * 1024 * 1024
    package = os.urandom(size)
    server.set(LATEST, 200, release(server, "0.4.0", package, server.sign(package, "version:0.4.0")))
    value_of(s, LISTEN)
    pid = value_of(s, "return await window.mirelHost.invoke('mirel:automation:pid', {});")
    status = lambda key: int(Path(f"/proc/{pid}/status").read_text().split(key + ":")[1].split()[0])
    before = status("VmRSS")
    # The peak resident size counts from here (writing 5 to clear_refs resets it).
    Path(f"/proc/{pid}/clear_refs").write_text("5")
    started = time.monotonic()
    reply = invoke(s, "check_for_updates")
    checked = time.monotonic()
    check(reply["state"] == "downloading", f"bench: {reply}")
    final = wait_for_download(s)[-1]
    done = time.monotonic()
    check(final["state"] == "ready", f"bench: {final}")
    print(f"check (query of the release document): {(checked - started) * 1000:.0f} ms; "
          f"download + signature check of a 100 MB package: {done - checked:.2f} s")
    print(f"resident memory: {before / 1024:.0f} MiB before, peak {status('VmHWM') / 1024:.0f} MiB"
          f" while checking and downloading, {status('VmRSS') / 1024:.0f} MiB with the package "
          "held")


class UpdatesDesktop(Desktop):
    """The desktop with the test's own update server and no scheduled check in between: every
    check here is the test's own. `endpoint` replaces the server's address."""

    def __init__(self, server, endpoint=None):
        self.server = server
        self.endpoint = endpoint

    def prepare(self):
        self.env.update(self.server.program_env())
        if self.endpoint is not None:
            self.env["MIREL_TEST_UPDATE_ENDPOINT"] = self.endpoint
        self.config_dir.mkdir(parents=True)
        (self.config_dir / "settings.json").write_text(json.dumps({"checkUpdates": False}))


def main():
    args = sys.argv[1:]
    run = Run("updates", [a for a in args if a != "--bench"])
    with UpdateServer(Path(tempfile.mkdtemp(prefix="mirel-updates-"))) as server:
        with UpdatesDesktop(server) as desktop:
            run_on_one_start(run, desktop, [bench] if "--bench" in args else [test_checks],
                             script_timeout_ms=60000, load_timeout=15)
            if run.failed:
                desktop.keep_log("updates-driver.log")
        if "--bench" not in args:
            forged = server.url(LATEST) + "\r\nmirel: forged line"
            with UpdatesDesktop(server, forged) as desktop:
                run_on_one_start(run, desktop, [test_a_forged_line_stays_in_its_own],
                                 script_timeout_ms=60000, load_timeout=15)
    return run.summary()


if __name__ == "__main__":
    sys.exit(main())
