"""The Debian package of Mirel as a user gets it: its desktop entry and AppStream metadata pass
the desktop's validators, lintian finds no error, dpkg installs it on this machine, the `mirel`
command starts the installed program, whose main window shows with the WM_CLASS the desktop
entry names and the icon theme's icon, and removing the package leaves none of its files. The
program from the build folder, with no icon installed, falls back to its compiled-in icon. The
application image holds the same program and runs it from its mount, which goes away with it.

Runs inside dbus-run-session (run.sh), as root. Prints one line per check and a summary."""

import configparser
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from collections import Counter
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from harness import (APP_ID, ARTIFACTS, ROOT, call, check, ok, start_driver, terminate,  # noqa: E402
                     wait_until)
from screen import Screen, wait_for_main  # noqa: E402
from update_server import UpdateServer  # noqa: E402
from webdriver import Session  # noqa: E402

PACKAGE = "mirel"
DESKTOP = f"/usr/share/applications/{APP_ID}.desktop"
METAINFO = f"/usr/share/metainfo/{APP_ID}.metainfo.xml"
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]
BUILD_APP = ROOT / "build" / "bin" / "mirel-app"


def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=120, **kwargs)


def installed():
    done = run("dpkg-query", "-W", "-f=${Status}", PACKAGE)
    return done.returncode == 0 and "install ok installed" in done.stdout


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", f"{path} is no PNG")
    return struct.unpack(">II", head[16:24])


class Run:
    """The state the checks share: the package file, its unpacked tree, its file list."""

    def __init__(self, packages):
        self.deb = one(Path(packages).glob("mirel_*.deb"))
        self.image = one(Path(packages).glob("Mirel-*.AppImage"))
        self.tree = Path(tempfile.mkdtemp(prefix="mirel-deb-"))
        self.files = []

    def field(self, name):
        return run("dpkg-deb", "-f", str(self.deb), name).stdout.strip()


# ---- the package file --------------------------------------------------------------------------


def test_package_holds_the_program_and_its_desktop_data(r):
    done = run("dpkg-deb", "-x", str(r.deb), str(r.tree))
    check(done.returncode == 0, f"dpkg-deb -x: {done.stderr}")
    usr = r.tree / "usr"
    check((usr / "bin" / "mirel-app").is_file(), "no /usr/bin/mirel-app")
    check(os.readlink(usr / "bin" / "mirel") == "mirel-app", "/usr/bin/mirel is not mirel-app")
    for size in ICON_SIZES:
        png = usr / f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"
        check(png.is_file(), f"no {png}")
        check(png_size(png) == (size, size), f"{png} is {png_size(png)}")
    check((usr / f"share/icons/hicolor/scalable/apps/{APP_ID}.svg").is_file(), "no scalable icon")
    for path in (DESKTOP, METAINFO, "/usr/share/man/man1/mirel.1.gz",
                 "/usr/share/doc/mirel/copyright", "/usr/share/doc/mirel/changelog.gz"):
        check((r.tree / path.lstrip("/")).is_file(), f"no {path}")
    # The real build: the pages are compiled in (the program serves its main page's name).
    check(b"index.html" in (usr / "bin" / "mirel-app").read_bytes(), "the pages are not built in")


def test_control_fields(r):
    depends = r.field("Depends")
    for library in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libc6", "libcurl4"):
        check(library in depends, f"Depends lacks {library}: {depends}")
    check(r.field("Recommends") == "libayatana-appindicator3-1",
          f"Recommends: {r.field('Recommends')}")
    check(r.field("Package") == PACKAGE and r.field("Version") == "0.2.0",
          f"package {r.field('Package')} {r.field('Version')}")


def test_desktop_entry_is_valid_and_names_the_program(r):
    path = r.tree / DESKTOP.lstrip("/")
    done = run("desktop-file-validate", str(path))
    check(done.returncode == 0 and not done.stdout.strip(),
          f"desktop-file-validate: {done.stdout}{done.stderr}")
    entry = desktop_entry(path)
    expected = {"Name": "Mirel", "Exec": "mirel", "Icon": APP_ID, "Type": "Application",
                "Categories": "Utility;Calculator;", "StartupWMClass": APP_ID,
                "X-GNOME-SingleWindow": "true", "Terminal": "false"}
    for key, value in expected.items():
        check(entry.get(key) == value, f"{key}={entry.get(key)!r}, expected {value!r}")
    check(entry.get("Comment") and entry.get("Keywords"), "no Comment or Keywords")
    check("%" not in entry["Exec"], "Exec holds a field code")


def test_appstream_metadata_is_valid(r):
    path = r.tree / METAINFO.lstrip("/")
    done = run("appstreamcli", "validate", "--no-net", "--no-color", str(path))
    check(done.returncode == 0, f"appstreamcli validate: {done.stdout}{done.stderr}")
    text = path.read_text()
    for needle in (f"<id>{APP_ID}</id>", f"<launchable type=\"desktop-id\">{APP_ID}.desktop",
                   "<release version=\"0.2.0\"", "<content_rating type=\"oars-1.1\"",
                   "<caption>"):
        check(needle in text, f"metainfo lacks {needle}")


def test_lintian_finds_no_error(r):
    done = run("lintian", "--fail-on", "error", "--no-tag-display-limit", str(r.deb))
    tags = [line for line in done.stdout.splitlines() if re.match(r"[EWIPX]: ", line)]
    for line in tags:
        print(f"     lintian {line}")
    check(done.returncode == 0 and not any(t.startswith("E: ") for t in tags),
          f"lintian failed ({done.returncode}): {done.stdout}{done.stderr}")


# ---- installed on this machine -----------------------------------------------------------------


def test_dpkg_installs_the_package(r):
    done = run("dpkg", "-i", str(r.deb), env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    check(done.returncode == 0, f"dpkg -i: {done.stdout}{done.stderr}")
    check(installed(), "dpkg does not list the package as installed")
    r.files = run("dpkg", "-L", PACKAGE).stdout.split("\n")
    r.files = [f for f in r.files if f and f != "/."]
    for path in ("/usr/bin/mirel", "/usr/bin/mirel-app", DESKTOP, METAINFO):
        check(path in r.files and os.path.exists(path), f"{path} not installed")
    check(shutil.which("mirel") == "/usr/bin/mirel", f"`mirel` on the PATH: {shutil.which('mirel')}")


def icon_sizes(screen, wid):
    """The sizes of the images in the window's _NET_WM_ICON."""
    text = screen.x("xprop", "-id", str(wid), "_NET_WM_ICON")
    return sorted({(int(w), int(h)) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", text)})


def test_installed_program_shows_its_main_window(r):
    check(installed(), "not installed")
    entry = desktop_entry(Path(DESKTOP))
    with Screen() as screen:
        app = start(screen, entry["Exec"])
        try:
            main = wait_for_main(screen)
            check(os.path.realpath(f"/proc/{app.pid}/exe") == "/usr/bin/mirel-app",
                  f"running {os.path.realpath(f'/proc/{app.pid}/exe')}")
            wm_class = re.findall(r'"([^"]*)"', screen.x("xprop", "-id", str(main), "WM_CLASS"))
            check(wm_class == [APP_ID, entry["StartupWMClass"]], f"WM_CLASS {wm_class}")
            # The theme's icon comes in several sizes; the compiled-in one only at 32.
            sizes = wait_until(lambda: icon_sizes(screen, main), 10)
            check((32, 32) in sizes and len(sizes) > 1, f"window icon sizes {sizes}")
        except Exception:
            save_screen(screen, "install-installed-program")
            raise
        finally:
            screen.stop(app)


# ---- removed -----------------------------------------------------------------------------------


def test_removing_leaves_no_file_behind(r):
    check(r.files, "the installed file list is unknown")
    done = run("dpkg", "-r", PACKAGE)
    check(done.returncode == 0, f"dpkg -r: {done.stdout}{done.stderr}")
    check(not installed(), "still installed")
    left = []
    for path in r.files:
        if not os.path.lexists(path):
            continue
        if os.path.isdir(path) and not os.path.islink(path):
            # A folder stays only while another package owns it or still has files in it.
            owned = run("dpkg-query", "-S", path).returncode == 0
            if owned or os.listdir(path):
                continue
        left.append(path)
    check(not left, f"left behind: {left}")


def test_build_folder_program_uses_the_compiled_in_icon(r):
    check(not Path(f"/usr/share/icons/hicolor/48x48/apps/{APP_ID}.png").exists(),
          "an icon of the program is still installed")
    with Screen() as screen:
        app = start(screen, str(BUILD_APP))
        try:
            main = wait_for_main(screen)
            sizes = wait_until(lambda: icon_sizes(screen, main), 10)
            check(sizes == [(32, 32)], f"window icon sizes {sizes}")
        except Exception:
            save_screen(screen, "install-build-program")
            raise
        finally:
            screen.stop(app)


# ---- the application image --------------------------------------------------------------------


def test_image_is_a_program_followed_by_the_application_folder(r):
    head = r.image.read_bytes()[:16]
    check(head[:4] == b"\x7fELF" and head[8:11] == b"AI\x02", f"image head {head!r}")
    done = run(str(r.image), "--appimage-offset")
    check(done.returncode == 0, f"--appimage-offset: {done.stderr}")
    offset = int(done.stdout)
    check(0 < offset < r.image.stat().st_size, f"offset {offset}")
    listing = run("unsquashfs", "-o", str(offset), "-l", "-d", "", str(r.image))
    check(listing.returncode == 0, f"unsquashfs: {listing.stderr}")
    names = set(listing.stdout.split())
    for name in ("AppRun", f"{APP_ID}.desktop", f"{APP_ID}.svg", ".DirIcon", "usr/bin/mirel-app",
                 METAINFO.lstrip("/")):
        check(f"/{name}" in names, f"the image lacks {name}")


def test_a_path_with_a_line_break_stays_in_one_line_of_the_runtime(r):
    # The runtime alone, with no image after it, at a path that holds a line break and what
    # looks like a line of its own: its complaint is one line.
    with tempfile.TemporaryDirectory(prefix="mirel-runtime-") as folder:
        runtime = Path(folder) / "Mirel\nmirel: forged line.AppImage"
        shutil.copy(ROOT / "build" / "bin" / "mirel-appimage-runtime", runtime)
        done = run(str(runtime))
        check(done.returncode != 0, f"the runtime alone ran: {done.stdout}")
        lines = done.stderr.splitlines()
        check(len(lines) == 1 and lines[0].startswith("mirel: ")
              and "Mirel\\nmirel: forged line.AppImage holds no application image" in lines[0],
              f"stderr: {done.stderr!r}")


def mounts_of(folder):
    with open("/proc/mounts") as f:
        return [line.split()[1] for line in f if line.split()[1].startswith(str(folder))]


def test_image_runs_the_program_from_its_mount_and_unmounts_after(r):
    with Screen() as screen:
        screen.env["TMPDIR"] = str(screen.home)
        runtime = start(screen, str(r.image))
        try:
            main = wait_for_main(screen)
            mount = mounts_of(screen.home)
            check(len(mount) == 1 and Path(mount[0]).name.startswith(".mount_Mirel"),
                  f"mounts {mount}")
            children = Path(f"/proc/{runtime.pid}/task/{runtime.pid}/children").read_text()
            app = int(children.split()[0])
            check(os.path.realpath(f"/proc/{app}/exe") == f"{mount[0]}/usr/bin/mirel-app",
                  f"running {os.path.realpath(f'/proc/{app}/exe')}")
            environ = dict(item.split("=", 1) for item in
                           Path(f"/proc/{app}/environ").read_text().split("\0") if "=" in item)
            check(environ.get("APPIMAGE") == str(r.image) and environ.get("APPDIR") == mount[0],
                  f"APPIMAGE {environ.get('APPIMAGE')}, APPDIR {environ.get('APPDIR')}")
            wm_class = re.findall(r'"([^"]*)"', screen.x("xprop", "-id", str(main), "WM_CLASS"))
            check(wm_class == [APP_ID, APP_ID], f"WM_CLASS {wm_class}")
        except Exception:
            save_screen(screen, "install-image")
            raise
        finally:
            # An ending signal goes on to the program, which saves and quits; then the image
            # is unmounted and its folder removed.
            screen.stop(runtime)
        check(runtime.returncode == 0, f"the image ended with {runtime.returncode}")
        check(not mounts_of(screen.home), f"still mounted: {mounts_of(screen.home)}")
        check(not list(screen.home.glob(".mount_*")), "the mount folder is left")


def quietly(function, *args):
    """function(*args), its failure dropped (a call the program is replaced before answering)."""
    try:
        function(*args)
    except Exception:
        pass


def without_close_on_exec(pid):
    """The descriptors of the process above standard error that are not close-on-exec:
    {number: target}."""
    found = {}
    for fd in Path(f"/proc/{pid}/fd").iterdir():
        try:
            flags = Path(f"/proc/{pid}/fdinfo/{fd.name}").read_text().split("flags:")[1].split()[0]
            if int(fd.name) > 2 and not int(flags, 8) & 0o2000000:
                found[int(fd.name)] = os.readlink(fd)
        except OSError:
            pass  # closed meanwhile
    return found


def executable_of(pid):
    """The program the process runs; empty while it has none (between exec's steps, ended)."""
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


def program_started_by(runtime):
    """The pid of the program that the image's runtime runs, once it runs; else None. (The
    runtime is the old program's process, so the old program's ended children are there too.)"""
    try:
        children = Path(f"/proc/{runtime}/task/{runtime}/children").read_text().split()
    except OSError:
        return None
    for child in children:
        if executable_of(child).endswith("/usr/bin/mirel-app"):
            return int(child)
    return None


def test_an_update_replaces_exactly_the_running_image_and_starts_it(r):
    """The image started at login (--autostart), driven through WebKitWebDriver: a signed update
    (the same image again) from a local server is installed into that image, which starts again
    without --autostart, with the windows' places of the run kept and none of the old program's
    descriptors; a file named like an image beside it is left alone."""
    with tempfile.TemporaryDirectory(prefix="mirel-image-update-") as folder, \
            UpdateServer(Path(folder)) as server, Screen() as screen:
        screen.env["TMPDIR"] = str(screen.home)
        apps = screen.home / "Apps"
        apps.mkdir()
        image = apps / "Mirel.AppImage"
        shutil.copy(r.image, image)
        other = apps / "Other.AppImage"
        other.write_bytes(b"#!/bin/sh\n")
        package = r.image.read_bytes()
        server.set("/pkg/Mirel.AppImage", 200, package, "application/octet-stream")
        server.set("/mirel/latest.json", 200, {"version": "0.3.0", "platforms": {
            "linux-x86_64-appimage": {"url": server.url("/pkg/Mirel.AppImage"),
                                      "signature": server.sign(package, "version:0.3.0")}}})
        env = dict(screen.env, **server.program_env())
        env["HOME"] = str(screen.home)
        log = open(screen.home / "driver.log", "w+")
        driver, url = start_driver(env, log)
        driver.log = log
        screen.apps.append(driver)
        session = None
        try:
            session = Session(url, {"alwaysMatch": {"webkitgtk:browserOptions": {
                "binary": str(image), "args": ["--automation", "--autostart"]}}})
            session.set_timeouts(30000)
            check(wait_until(lambda: session.execute("return document.readyState")
                             == "complete", 30), "the main page did not load")
            pid = ok(session, "mirel:automation:pid")
            time.sleep(2)
            at_start = without_close_on_exec(pid)
            check(os.path.realpath(f"/proc/{pid}/exe").endswith("/usr/bin/mirel-app"),
                  f"running {os.path.realpath(f'/proc/{pid}/exe')}")
            # Out of the way at login (no tray here: minimised); the user brings it back and
            # gives it a place of its own.
            main = wait_for_main(screen)
            screen.xdotool("windowactivate", "--sync", str(main))
            screen.xdotool("windowsize", "--sync", str(main), "700", "500")
            screen.xdotool("windowmove", "--sync", str(main), "300", "200")
            placed = wait_until(lambda: (lambda g: g if g[2:] == (700, 500) else None)(
                screen.geometry(main)), 10)
            check(placed, f"the window was not placed: {screen.geometry(main)}")

            reply = ok(session, "check_for_updates")
            check(reply["state"] in ("downloading", "ready"), f"check: {reply}")
            check(wait_until(lambda: ok(session, "update_status")["state"] == "ready", 60),
                  f"not ready: {ok(session, 'update_status')}")
            old_inode = image.stat().st_ino
            threading.Thread(target=lambda: quietly(call, session, "install_update"),
                             daemon=True).start()

            # The same process turns into the new image's runtime, which starts the program.
            check(wait_until(lambda: executable_of(pid) == str(image), 60),
                  f"the image was not started: {executable_of(pid)}")
            new = wait_until(lambda: program_started_by(pid), 30)
            check(new, "the new image started no program")
            check(wait_until(lambda: screen.main_window() and screen.state(
                screen.main_window())[1], 40), f"no main window shown: {screen.managed()}")

            check(hashlib.sha256(image.read_bytes()).digest()
                  == hashlib.sha256(package).digest() and image.stat().st_ino != old_inode,
                  "the image was not replaced by the package")
            check(sorted(p.name for p in apps.iterdir()) == ["Mirel.AppImage", "Other.AppImage"]
                  and other.read_bytes() == b"#!/bin/sh\n", f"beside it: {list(apps.iterdir())}")
            arguments = Path(f"/proc/{new}/cmdline").read_bytes().split(b"\0")
            check(b"--automation" in arguments and b"--autostart" not in arguments,
                  f"restarted with {arguments}")
            state = json.loads((screen.home / "config" / APP_ID / ".window-state.json").read_text())
            check(state.get("main", {}).get("width") == 700
                  and state.get("main", {}).get("height") == 500,
                  f"the window state of the run was not kept: {state}")
            check(wait_until(lambda: screen.geometry(screen.main_window())[2:] == (700, 500), 10),
                  f"the new main window: {screen.geometry(screen.main_window())}")
            # Nothing of the old program reaches the new one: what it holds without close-on-exec
            # (libraries open /dev/urandom so) is no more than the old program held at its start.
            time.sleep(2)
            now = without_close_on_exec(new)
            check(not (Counter(now.values()) - Counter(at_start.values())),
                  f"descriptors of the old program in the new one: {now}, at the first start "
                  f"{at_start}")
        except Exception:
            save_screen(screen, "install-image-update")
            raise
        finally:
            if session is not None:
                try:
                    session.delete()
                except Exception:
                    pass


# ---- helpers -----------------------------------------------------------------------------------


def one(paths):
    found = sorted(paths)
    check(len(found) == 1, f"expected one package, found {found}")
    return found[0]


def desktop_entry(path):
    parser = configparser.RawConfigParser(strict=True, interpolation=None)
    parser.optionxform = str
    parser.read(path)
    return dict(parser["Desktop Entry"])


def start(screen, command):
    log = open(screen.home / f"app-{len(screen.apps)}.log", "w+")
    process = subprocess.Popen(command.split(), env=screen.env, stdout=log,
                               stderr=subprocess.STDOUT)
    process.log = log
    screen.apps.append(process)
    return process


def save_screen(screen, name):
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    subprocess.run(["import", "-display", screen.display, "-window", "root",
                    str(ARTIFACTS / f"{name}.png")], capture_output=True, timeout=20)
    for i, process in enumerate(screen.apps):
        (ARTIFACTS / f"{name}-{i}.log").write_text(screen.output(process))


TESTS = [
    test_package_holds_the_program_and_its_desktop_data,
    test_control_fields,
    test_desktop_entry_is_valid_and_names_the_program,
    test_appstream_metadata_is_valid,
    test_lintian_finds_no_error,
    test_dpkg_installs_the_package,
    test_installed_program_shows_its_main_window,
    test_removing_leaves_no_file_behind,
    test_build_folder_program_uses_the_compiled_in_icon,
    test_image_is_a_program_followed_by_the_application_folder,
    test_a_path_with_a_line_break_stays_in_one_line_of_the_runtime,
    test_image_runs_the_program_from_its_mount_and_unmounts_after,
    test_an_update_replaces_exactly_the_running_image_and_starts_it,
]


def main():
    if installed():
        print(f"install: a `{PACKAGE}` package is installed on this machine already; the test "
              "installs and removes its own, so remove that one first (dpkg -r mirel)")
        return 1
    r = Run(sys.argv[1])
    r.image = r.image.resolve()
    failed = []
    try:
        # Further arguments pick tests by a part of their names.
        chosen = [t for t in TESTS if not sys.argv[2:] or any(a in t.__name__ for a in sys.argv[2:])]
        for test in chosen:
            try:
                test(r)
                print(f"ok   {test.__name__}", flush=True)
            except Exception as error:
                failed.append(test.__name__)
                print(f"FAIL {test.__name__}: {error}", flush=True)
                traceback.print_exc(limit=3)
    finally:
        if installed():
            run("dpkg", "-r", PACKAGE)
        shutil.rmtree(r.tree, ignore_errors=True)
    print(f"install: {len(chosen) - len(failed)} passed, {len(failed)} failed")
    for name in failed:
        print(f"failed: {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
