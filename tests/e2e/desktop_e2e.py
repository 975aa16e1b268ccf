"""End-to-end tests of the desktop effects: global shortcuts (key presses from xdotool, another
X client holding a key), the tray icon and its menu (through a StatusNotifierWatcher of the
tests' own on the private session bus), launch at login, keep on top, taskbar button and theme.
The real mirel-app runs under Xvfb with Openbox, as in startup_e2e.py. `--bench` measures a
shortcut press to the main window mapped, and the program's CPU time while idle."""

import json
import os
import queue
import subprocess
import sys
import threading
import time
from pathlib import Path

from accessibility import AccessibilityBus, window_texts
from harness import APP, APP_ID, HERE, SYSTEM_PYTHON, check, ok, sheets_dir, terminate, wait_until
from runner import Run
from screen import XLIB_KEYS, Screen, in_a_fresh_screen, wait_for_main

TRAY_LIBRARY = Path("/usr/lib/x86_64-linux-gnu/libayatana-appindicator3.so.1")


class TrayWatcher:
    """sni_watcher.py as a child process: items that register, their menus, clicks."""

    def __init__(self, env):
        self.process = subprocess.Popen([SYSTEM_PYTHON, str(HERE / "sni_watcher.py")], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.items = []
        threading.Thread(target=self._read, daemon=True).start()
        check(self._next(10) == {"ready": True}, "the test's watcher did not start")

    def _read(self):
        for line in self.process.stdout:
            value = json.loads(line)
            if "item" in value:
                self.items.append(value["item"])
            else:
                self.lines.put(value)

    def _next(self, timeout=10):
        return self.lines.get(timeout=timeout)

    def ask(self, *words):
        self.process.stdin.write(" ".join(str(w) for w in words) + "\n")
        self.process.stdin.flush()
        answer = self._next()
        check("error" not in answer, f"watcher: {words}: {answer}")
        return answer

    def item(self, timeout=30):
        check(wait_until(lambda: self.items, timeout), "no tray item registered with the watcher")
        return self.items[-1]

    def click(self, label):
        item = self.item()
        entry = next(e for e in self.ask("layout", item)["menu"] if e["label"] == label)
        self.ask("click", item, entry["id"])

    def close(self):
        terminate(self.process)


class OtherClient:
    """Another X client that grabs a key combination first, by default with every lock-key
    variant (Caps Lock 2, Num Lock 16)."""

    def __init__(self, display, keysym, modifiers, locks=(0, 2, 16, 18)):
        code = XLIB_KEYS + f"""
d = x.XOpenDisplay({display!r}.encode())
key = x.XKeysymToKeycode(d, x.XStringToKeysym({keysym!r}.encode()))
for lock in {tuple(locks)!r}:
    x.XGrabKey(d, key, {modifiers} | lock, x.XDefaultRootWindow(d), 0, 1, 1)
x.XSync(d, 0)
print("held", flush=True)
time.sleep(3600)
"""
        self.process = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                                        text=True)
        check(self.process.stdout.readline().strip() == "held", "the other client did not start")

    def close(self):
        terminate(self.process)


CONTROL, ALT, SHIFT = 4, 8, 1


def write_settings(screen, values):
    screen.config_dir.mkdir(parents=True, exist_ok=True)
    (screen.config_dir / "settings.json").write_text(json.dumps(values))


def net_wm_state(screen, wid):
    return screen.x("xprop", "-id", str(wid), "_NET_WM_STATE")


def mapped(screen, title):
    wid = screen.window(title)
    return wid is not None and screen.state(wid)[1]


def autostart_entry(screen):
    return screen.home / "config" / "autostart" / f"{APP_ID}.desktop"


# ---- the tests ---------------------------------------------------------------------------------


def test_shortcuts_toggle_the_windows_with_any_lock_keys_and_without_the_tray_library(screen):
    # The tray library hidden from the program (an empty file over it, in a mount namespace of
    # its own): start-up says so and everything else works. A launch-at-login entry left from
    # before goes, since openAtLogin is off.
    autostart_entry(screen).parent.mkdir(parents=True)
    autostart_entry(screen).write_text("[Desktop Entry]\nType=Application\nName=x\nExec=x\n")
    write_settings(screen, {"openAtLogin": False})
    empty = screen.home / "empty"
    empty.write_text("")
    log = open(screen.home / "app-hidden-tray.log", "w+")
    app = subprocess.Popen(
        ["unshare", "-m", "sh", "-c", 'mount --bind "$0" "$1" && exec "$2"', str(empty),
         str(TRAY_LIBRARY), str(APP)],
        env=screen.env, stdout=log, stderr=subprocess.STDOUT)
    app.log = log
    screen.apps.append(app)
    main = wait_for_main(screen)
    expected = "mirel: menu bar icon: Couldn't add the tray icon: "
    check(wait_until(lambda: expected in screen.output(app), 10),
          f"missing {expected!r} in {screen.output(app)!r}")
    check(not autostart_entry(screen).exists(), "the launch-at-login entry was not removed")
    check(wait_until(lambda: screen.active() == main, 10), "the main window has no focus")

    # Without a tray icon, putting the main window away minimises it.
    for lock in (None, "Num_Lock", "Caps_Lock"):
        if lock:
            screen.xdotool("key", lock)
        screen.xdotool("key", "ctrl+alt+space")
        check(wait_until(lambda: screen.state(main)[0] == "Iconic", 10),
              f"the show shortcut (lock {lock}) did not put the main window away: "
              f"{screen.state(main)}")
        screen.xdotool("key", "ctrl+alt+space")
        check(wait_until(lambda: screen.state(main) == ("Normal", True), 10),
              f"the show shortcut (lock {lock}) did not bring the main window back: "
              f"{screen.state(main)}")
        check(wait_until(lambda: screen.active() == main, 10), "the main window has no focus")
    for lock in ("Num_Lock", "Caps_Lock"):
        screen.xdotool("key", lock)

    # The quick shortcut: the panel on the monitor under the pointer, then hidden again.
    screen.xdotool("mousemove", "2000", "1000")
    screen.xdotool("key", "ctrl+alt+shift+space")
    quick = wait_until(lambda: screen.window("Quick Calc"), 10)
    check(quick, f"the quick shortcut showed no panel; windows: {screen.managed()}")
    check(wait_until(lambda: screen.geometry(quick)[:2] == (960, 317), 10),
          f"panel at {screen.geometry(quick)}")
    check(wait_until(lambda: screen.active() == quick, 10), "the panel has no focus")
    screen.xdotool("key", "ctrl+alt+shift+space")
    check(wait_until(lambda: screen.window("Quick Calc") is None, 10),
          "the quick shortcut did not hide the focused panel")
    check(app.poll() is None, "the program ended")


def test_a_shortcut_held_by_another_program_is_reported_and_the_other_works(screen):
    other = OtherClient(screen.display, "space", CONTROL | ALT)
    log_path = screen.home / "app-held.log"
    output = lambda: log_path.read_text(errors="replace")
    try:
        with open(log_path, "w") as log:
            s = screen.start_driven(log)
            wait_for_main(screen)
            expected = ("mirel: shortcuts: Couldn't use Control+Alt+Space as a shortcut; another "
                        "app may be using it (BadAccess)\n")
            check(wait_until(lambda: expected in output(), 10), f"missing {expected!r} in {output()!r}")
            check(output().count("mirel: shortcuts:") == 1, output())
            screen.xdotool("key", "ctrl+alt+shift+space")
            check(wait_until(lambda: screen.window("Quick Calc"), 10),
                  "the quick shortcut did not work while the other one is held elsewhere")
            hint = lambda: s.execute("return document.getElementById('shortcut-hint').hidden ? null : "
                                     "document.getElementById('shortcut-kbd').textContent")
            # The main window's footer offers no keys that another program takes.
            check(wait_until(lambda: hint() is None, 10), f"the footer offers {hint()!r}")
            check(ok(s, "shortcut_status") == {"unavailable": ["shortcutShow"]},
                  f"shortcut_status: {ok(s, 'shortcut_status')}")
            # Keys of its own: the footer offers them.
            ok(s, "update_settings", {"patch": {"shortcutShow": "Control+Alt+KeyJ"}})
            check(wait_until(lambda: hint() == "Ctrl+Alt+J", 10), f"the footer offers {hint()!r}")
            s.delete()
    finally:
        other.close()


def test_tray_menu_and_the_effects_of_the_settings(screen):
    write_settings(screen, {"openAtLogin": True, "keepOnTop": True, "showIn": "menubar",
                            "theme": "dark"})
    watcher = TrayWatcher(screen.env)
    # The About dialog is read over the accessibility bus, which the program then joins.
    accessibility = AccessibilityBus(screen.env)
    env = {k: v for k, v in screen.env.items() if k != "NO_AT_BRIDGE"}
    driver_log = open(screen.home / "driver.log", "w+")
    session = None
    try:
        session = screen.start_driven(driver_log, env)
        main = wait_for_main(screen)

        # Launch at login, keep on top, no taskbar button, the dark theme in the page.
        entry = autostart_entry(screen)
        check(wait_until(entry.exists, 10), "no launch-at-login entry")
        text = entry.read_text()
        check(f'Exec="{APP}" --automation' not in text and f'Exec="{APP}" --autostart' in text,
              f"entry: {text!r}")
        valid = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True,
                               text=True)
        check(valid.returncode == 0, f"desktop-file-validate: {valid.stdout}{valid.stderr}")
        state = net_wm_state(screen, main)
        check("_NET_WM_STATE_ABOVE" in state and "_NET_WM_STATE_SKIP_TASKBAR" in state,
              f"main window state: {state}")
        dark = session.execute(
            "return matchMedia('(prefers-color-scheme: dark)').matches")
        check(dark is True, f"prefers-color-scheme dark in the main page: {dark}")

        # The tray item and its menu.
        item = watcher.item()
        found = watcher.ask("layout", item)
        check(found["title"] == "Mirel", f"item title {found['title']!r}")
        menu = [(e["type"], e["label"]) for e in found["menu"]]
        check(menu == [("standard", "Show Mirel"), ("standard", "Quick Calc"),
                       ("standard", "New Sheet"), ("separator", ""),
                       ("standard", "Cheatsheet"), ("standard", "Settings\u2026"),
                       ("standard", "Check for Updates\u2026"), ("standard", "About Mirel"),
                       ("separator", ""), ("standard", "Quit Mirel")], f"menu: {menu}")

        # With the tray icon, putting the main window away hides it; Show Mirel brings it back.
        screen.xdotool("windowactivate", "--sync", str(main))
        screen.xdotool("key", "ctrl+alt+space")
        check(wait_until(lambda: not screen.state(main)[1], 10),
              f"the main window was not hidden: {screen.state(main)}")
        check(screen.state(main)[0] != "Iconic", "the main window was minimised, not hidden")
        watcher.click("Show Mirel")
        check(wait_until(lambda: screen.state(main) == ("Normal", True), 10),
              f"Show Mirel: {screen.state(main)}")

        # Closing the main window through the window manager (Alt+F4) only hides it while the
        # tray icon exists; the program goes on.
        screen.xdotool("windowactivate", "--sync", str(main))
        screen.xdotool("key", "alt+F4")
        check(wait_until(lambda: not screen.state(main)[1], 10),
              f"Alt+F4 did not hide the main window: {screen.state(main)}")
        check(screen.state(main)[0] != "Iconic", "Alt+F4 minimised the main window")
        check(session.execute("return 6 * 7") == 42, "the program ended on Alt+F4")
        watcher.click("Show Mirel")
        check(wait_until(lambda: screen.state(main) == ("Normal", True), 10),
              f"Show Mirel after Alt+F4: {screen.state(main)}")

        watcher.click("Quick Calc")
        check(wait_until(lambda: screen.window("Quick Calc"), 10), "Quick Calc: no panel")

        sheets = session.execute("return document.querySelectorAll('.sheet-item').length")
        folder = sheets_dir(screen.home)
        before = len(list(folder.glob("*.txt")))
        watcher.click("New Sheet")
        check(wait_until(lambda: len(list(folder.glob("*.txt"))) == before + 1, 10),
              f"New Sheet: sheets {sorted(p.name for p in folder.glob('*.txt'))}")
        check(wait_until(lambda: session.execute(
            "return document.querySelectorAll('.sheet-item').length") > sheets, 10),
            "New Sheet: the list did not grow")

        watcher.click("Cheatsheet")
        check(wait_until(lambda: screen.window("Mirel Cheatsheet"), 15), "Cheatsheet: no window")
        watcher.click("Settings\u2026")
        settings_window = wait_until(lambda: screen.window("Mirel Settings"), 15)
        check(settings_window, "Settings…: no window")

        # The shortcuts switched off as a recording in the Settings page does, and the window
        # closed before they were switched on again: its end switches them back on.
        check(wait_until(lambda: screen.window("Quick Calc") is None, 10), "the panel is shown")
        ok(session, "suspend_shortcuts", {"suspended": True})
        screen.xdotool("key", "ctrl+alt+shift+space")
        time.sleep(0.5)
        check(screen.window("Quick Calc") is None, "a suspended shortcut showed the panel")
        screen.xdotool("windowactivate", "--sync", str(settings_window))
        screen.xdotool("key", "alt+F4")
        check(wait_until(lambda: screen.window("Mirel Settings") is None, 10),
              "Alt+F4 did not close the Settings window")
        check(wait_until(lambda: press_shows_panel(screen), 10),
              "the quick shortcut stayed off after the Settings window closed")
        screen.xdotool("key", "Escape")
        check(wait_until(lambda: screen.window("Quick Calc") is None, 10), "Escape: the panel stays")
        watcher.click("About Mirel")
        about = wait_until(lambda: screen.window("About Mirel"), 10)
        check(about, f"About Mirel: no dialog; windows: {screen.managed()}")
        texts = wait_until(lambda: window_texts(screen, "About Mirel"), 10)
        check("Mirel" in texts and "0.2.0" in texts, f"About dialog texts: {texts}")

        watcher.click("Quit Mirel")
        check(wait_until(lambda: "mirel: exit with status 0" in driver_log_text(driver_log), 20),
              f"Quit Mirel: {driver_log_text(driver_log)[-2000:]}")
    finally:
        if session is not None:
            session.delete()
        watcher.close()
        accessibility.close()


def press_shows_panel(screen):
    """Presses the quick shortcut; whether the panel is shown a moment later."""
    screen.xdotool("key", "ctrl+alt+shift+space")
    return wait_until(lambda: screen.window("Quick Calc"), 1)


def driver_log_text(log):
    log.flush()
    log.seek(0)
    return log.read()


def above(screen, wid):
    return "_NET_WM_STATE_ABOVE" in net_wm_state(screen, wid)


def test_keep_on_top_turned_on_stays_through_every_way_of_hiding_and_showing(screen):
    # Off at start, turned on while running; then the main window is put away and brought back
    # by each path there is, with the tray icon present (so putting away withdraws the window,
    # which makes the window manager forget its state) and after "Show Mirel in" changes.
    write_settings(screen, {"keepOnTop": False})
    watcher = TrayWatcher(screen.env)
    session = None
    try:
        session = screen.start_driven(open(screen.home / "driver.log", "w"))
        main = wait_for_main(screen)
        watcher.item()
        check(wait_until(lambda: screen.state(main) == ("Normal", True), 10),
              f"main window {screen.state(main)}")
        check(not above(screen, main), f"above at start: {net_wm_state(screen, main)}")
        ok(session, "update_settings", {"patch": {"keepOnTop": True}})
        check(wait_until(lambda: above(screen, main), 10),
              f"keepOnTop on: {net_wm_state(screen, main)}")

        def away_and_back(what, put_away, bring_back):
            screen.xdotool("windowactivate", "--sync", str(main))
            check(wait_until(lambda: screen.active() == main, 10), f"{what}: main not active")
            put_away()
            check(wait_until(lambda: not screen.state(main)[1], 10),
                  f"{what} did not hide the main window: {screen.state(main)}")
            bring_back()
            check(wait_until(lambda: screen.state(main) == ("Normal", True), 10),
                  f"{what} did not bring the main window back: {screen.state(main)}")
            check(wait_until(lambda: above(screen, main), 10),
                  f"not above after {what}: {net_wm_state(screen, main)}")

        shortcut = lambda: screen.xdotool("key", "ctrl+alt+space")
        toggle = lambda: ok(session, "toggle_main_window")
        away_and_back("the show shortcut twice", shortcut, shortcut)
        away_and_back("toggle_main_window twice", toggle, toggle)
        away_and_back("the tray's Show Mirel", shortcut, lambda: watcher.click("Show Mirel"))

        # "Show Mirel in": no tray icon (the window keeps its taskbar button), then the tray icon
        # without a taskbar button, then both again; each time still above, also after the
        # window was put away (minimised without the tray icon) and brought back.
        for show_in in ("dock", "menubar", "both"):
            ok(session, "update_settings", {"patch": {"showIn": show_in}})
            check(wait_until(lambda: above(screen, main), 10),
                  f"not above after showIn {show_in}: {net_wm_state(screen, main)}")
            screen.xdotool("windowactivate", "--sync", str(main))
            check(wait_until(lambda: screen.active() == main, 10), "main not active")
            shortcut()
            check(wait_until(lambda: screen.state(main) != ("Normal", True), 10),
                  f"showIn {show_in}: the shortcut did not put the window away")
            shortcut()
            check(wait_until(lambda: screen.state(main) == ("Normal", True), 10),
                  f"showIn {show_in}: the shortcut did not bring the window back")
            check(wait_until(lambda: above(screen, main), 10),
                  f"not above after away and back with showIn {show_in}: "
                  f"{net_wm_state(screen, main)}")
        saved = json.loads((screen.config_dir / "settings.json").read_text())
        check(saved["keepOnTop"] is True, f"settings.json: {saved}")
    finally:
        if session is not None:
            session.delete()
        watcher.close()


class Portal:
    """portal_settings.py as a child process: the desktop portal's colour scheme."""

    def __init__(self, env, color_scheme):
        self.process = subprocess.Popen(
            [SYSTEM_PYTHON, str(HERE / "portal_settings.py"), str(color_scheme)], env=env,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        check(json.loads(self.process.stdout.readline()) == {"ready": True},
              "the test's portal did not start")

    def set(self, color_scheme):
        self.process.stdin.write(f"color-scheme {color_scheme}\n")
        self.process.stdin.flush()
        check(json.loads(self.process.stdout.readline()) == {"set": color_scheme},
              "the test's portal did not take the value")

    def close(self):
        terminate(self.process)


PAGES = ("index.html", "quick.html", "settings.html", "cheatsheet.html")


def page_themes(session):
    """Each page's theme as it shows it, with whether the page kept the mark set by
    mark_pages (it was not reloaded): {page: (theme, marked)}."""
    here = session.command("GET", "/window")
    found = {}
    try:
        for handle in session.window_handles():
            session.command("POST", "/window", {"handle": handle})
            page = session.url_now().rsplit("/", 1)[-1]
            found[page] = tuple(session.execute(
                "return [document.documentElement.dataset.theme, window.__marked === true]"))
    finally:
        session.command("POST", "/window", {"handle": here})
    return found


def mark_pages(session):
    here = session.command("GET", "/window")
    for handle in session.window_handles():
        session.command("POST", "/window", {"handle": handle})
        session.execute("window.__marked = true")
    session.command("POST", "/window", {"handle": here})


def all_four_open(session):
    ok(session, "open_settings")
    ok(session, "open_cheatsheet")
    check(wait_until(lambda: set(page_themes(session)) == set(PAGES), 20),
          f"pages: {page_themes(session)}")


def test_system_theme_follows_the_desktop_portal_and_its_changes(screen):
    # The desktop prefers dark at start, then switches to light while the program runs: every
    # window follows, without reloading its page; the Quick Calc panel, hidden meanwhile, shows
    # the desktop's scheme when it is called up.
    write_settings(screen, {"theme": "system"})
    portal = Portal(screen.env, 1)
    session = None
    themed = lambda theme, marked: {page: (theme, marked) for page in PAGES}

    def show_panel():
        ok(session, "mirel:automation:show_quick")
        check(wait_until(lambda: screen.active() == screen.window("Quick Calc"), 10),
              "the panel is not in front")

    try:
        session = screen.start_driven(open(screen.home / "driver.log", "w"))
        wait_for_main(screen)
        all_four_open(session)
        show_panel()
        check(wait_until(lambda: page_themes(session) == themed("dark", False), 10),
              f"dark at start: {page_themes(session)}")
        mark_pages(session)
        portal.set(2)
        check(wait_until(lambda: page_themes(session) == themed("light", True), 10),
              f"switched to light: {page_themes(session)}")
        screen.xdotool("key", "Escape")
        check(wait_until(lambda: screen.window("Quick Calc") is None, 10), "the panel stays")
        portal.set(1)
        show_panel()
        check(wait_until(lambda: page_themes(session) == themed("dark", True), 10),
              f"switched back to dark: {page_themes(session)}")
        # A fixed theme is not the desktop's: a change of the desktop leaves it.
        ok(session, "update_settings", {"patch": {"theme": "light"}})
        check(wait_until(lambda: page_themes(session) == themed("light", True), 10),
              f"theme light: {page_themes(session)}")
        portal.set(2)
        portal.set(1)
        time.sleep(0.5)
        check(page_themes(session) == themed("light", True),
              f"theme light, desktop dark: {page_themes(session)}")
    finally:
        if session is not None:
            session.delete()
        portal.close()


def test_system_theme_without_a_portal_follows_the_toolkits_own_preference(screen):
    # No portal on the bus: GTK's own preference (here dark, from its settings file) holds.
    gtk = screen.home / "config" / "gtk-3.0"
    gtk.mkdir(parents=True)
    (gtk / "settings.ini").write_text("[Settings]\ngtk-application-prefer-dark-theme=1\n")
    write_settings(screen, {"theme": "system"})
    session = screen.start_driven(open(screen.home / "driver.log", "w"))
    try:
        wait_for_main(screen)
        all_four_open(session)
        check(wait_until(lambda: page_themes(session) == {p: ("dark", False) for p in PAGES}, 10),
              f"without a portal: {page_themes(session)}")
    finally:
        session.delete()


def test_autostart_with_the_tray_icon_keeps_the_main_window_hidden_until_shown(screen):
    write_settings(screen, {"hideOnBlur": True})
    watcher = TrayWatcher(screen.env)
    try:
        app = screen.start("--autostart")
        item = watcher.item()
        check(item, "no tray item")
        time.sleep(1)
        main = screen.window("Mirel")
        check(main is None or not screen.state(main)[1],
              f"the main window is shown on an autostart with a tray icon: {screen.managed()}")
        watcher.click("Show Mirel")
        main = wait_for_main(screen)
        check(wait_until(lambda: screen.state(main) == ("Normal", True), 10),
              f"Show Mirel: {screen.state(main)}")

        # hideOnBlur: the focus going to another program hides the main window (tray icon).
        screen.another_program()
        screen.xdotool("windowactivate", "--sync", str(main))
        screen.click_another_program()
        check(wait_until(lambda: not screen.state(main)[1], 10),
              f"hideOnBlur did not hide the main window: {screen.state(main)}")
        check(screen.state(main)[0] != "Iconic", "hideOnBlur minimised the main window")
        # Every focus loss starts a check of its own that decides by itself 150 ms later; one
        # still pending would hide the window shown next, which the window manager need not
        # focus when it is shown from the tray. Let them end first.
        time.sleep(0.5)
        watcher.click("Show Mirel")
        check(wait_until(lambda: screen.state(main) == ("Normal", True), 10),
              f"Show Mirel after hideOnBlur: {screen.state(main)}")
        watcher.click("Quit Mirel")
        check(app.wait(timeout=20) == 0, f"exit status {app.returncode}")
    finally:
        watcher.close()


def measure(runs=20, idle_seconds=30):
    """Shortcut press to the main window mapped (ms, median of `runs`), and the program's CPU
    time over `idle_seconds` of idle with the shortcut thread running."""
    with Screen() as screen:
        write_settings(screen, {})
        app = screen.start()
        main = wait_for_main(screen)
        screen.wait_for_shortcut("ctrl+alt+space")
        times = []
        for _ in range(runs):
            screen.xdotool("windowactivate", "--sync", str(main))
            screen.xdotool("key", "ctrl+alt+space")
            wait_until(lambda: not screen.state(main)[1], 10)
            started = time.monotonic()
            screen.xdotool("key", "ctrl+alt+space")
            wait_until(lambda: screen.state(main)[1], 10, interval=0.001)
            times.append((time.monotonic() - started) * 1000.0)
        time.sleep(2)
        ticks = os.sysconf("SC_CLK_TCK")
        cpu = lambda: sum(int(v) for v in
                          Path(f"/proc/{app.pid}/stat").read_text().rsplit(")", 1)[1].split()[11:13])
        before = cpu()
        time.sleep(idle_seconds)
        used = (cpu() - before) / ticks * 1000.0
        return sorted(times), used


def test_a_launch_at_login_entry_naming_a_program_that_is_gone_is_written_again(screen):
    # Launch at login on, and the entry names a program that was removed: at start it is
    # written again for this program, also when APPIMAGE (inherited from another program's
    # image) names a file. An entry whose program exists is left as it is.
    write_settings(screen, {"openAtLogin": True})
    other = screen.home / "Other.AppImage"
    other.write_bytes(b"#!/bin/sh\n")
    screen.env["APPIMAGE"] = str(other)
    entry = autostart_entry(screen)
    entry.parent.mkdir(parents=True)
    entry.write_text("[Desktop Entry]\nType=Application\nName=Mirel\n"
                     f'Exec="{screen.home}/removed/mirel-app" --autostart\n')
    app = screen.start()
    wait_for_main(screen)
    check(wait_until(lambda: f'Exec="{APP}" --autostart' in entry.read_text(), 10),
          f"the entry was not written again for this program: {entry.read_text()!r}")
    screen.stop(app)

    kept = ("[Desktop Entry]\nType=Application\nName=Mirel\n"
            'Exec="/bin/sh" --autostart\nX-Mine=true\n')
    entry.write_text(kept)
    inode = entry.stat().st_ino
    app = screen.start()
    wait_for_main(screen)
    time.sleep(1)
    check(entry.read_text() == kept and entry.stat().st_ino == inode,
          f"an entry naming an existing program was rewritten: {entry.read_text()!r}")
    screen.stop(app)


TESTS = [
    test_a_launch_at_login_entry_naming_a_program_that_is_gone_is_written_again,
    test_shortcuts_toggle_the_windows_with_any_lock_keys_and_without_the_tray_library,
    test_a_shortcut_held_by_another_program_is_reported_and_the_other_works,
    test_tray_menu_and_the_effects_of_the_settings,
    test_keep_on_top_turned_on_stays_through_every_way_of_hiding_and_showing,
    test_system_theme_follows_the_desktop_portal_and_its_changes,
    test_system_theme_without_a_portal_follows_the_toolkits_own_preference,
    test_autostart_with_the_tray_icon_keeps_the_main_window_hidden_until_shown,
]


def main():
    if sys.argv[1:] == ["--bench"]:
        times, idle = measure()
        print("shortcut press to main window mapped: median "
              f"{times[len(times) // 2]:.1f} ms (min {times[0]:.1f}, max {times[-1]:.1f}, "
              f"{len(times)} presses, xdotool start included)")
        print(f"CPU time over 30 s idle: {idle:.0f} ms")
        return 0
    run = Run("desktop", sys.argv[1:])
    for test in TESTS:
        run.test(test.__name__, lambda: in_a_fresh_screen(test))
    return run.summary()


if __name__ == "__main__":
    sys.exit(main())
