"""End-to-end tests of start-up and the windows: the real mirel-app (without --automation, so
single instance is on) under Xvfb with a 2560 x 1440 screen and a window manager (Openbox),
on the private session bus of run.sh, with temporary home and XDG folders. Windows are looked at
from outside, through the X server (xprop, xwininfo, xdotool). Prints one line per test and a
summary; exits non-zero when any test fails."""

import json
import re
import statistics
import subprocess
import sys
import time
from pathlib import Path

from bench import WEB_PROCESS, pss_mib
from harness import APP, APP_ID, check, ok, wait_until
from runner import Run
from screen import Screen, in_a_fresh_screen, is_main_title, wait_for_main
from xdamage import StartWatch


# ---- the tests ---------------------------------------------------------------------------------


def test_first_start_opens_main_then_cheatsheet_in_front(screen):
    app = screen.start()
    main = wait_for_main(screen)
    cheatsheet = wait_until(lambda: screen.window("Mirel Cheatsheet"), 30)
    check(cheatsheet, f"no Cheatsheet on the first run; windows: {screen.managed()}")
    check(wait_until(lambda: screen.active() == cheatsheet, 10),
          f"the Cheatsheet does not have the focus (active {screen.active()})")
    order = [wid for wid, _ in screen.managed()]
    check(order.index(cheatsheet) > order.index(main), f"Cheatsheet behind main: {order}")
    check(screen.state(main) == ("Normal", True), f"main window {screen.state(main)}")
    check(screen.window("Quick Calc") is None, "the Quick Calc panel is shown at start")
    check((screen.config_dir / "settings.json").exists(), "settings.json not written")
    check(app.poll() is None, "the program ended")


def test_second_launch_exits_and_brings_the_minimised_main_window_forward(screen):
    first = screen.start()
    main = wait_for_main(screen)
    wait_until(lambda: screen.window("Mirel Cheatsheet"), 30)
    screen.xdotool("windowminimize", str(main))
    check(wait_until(lambda: screen.state(main)[0] == "Iconic", 10),
          f"could not minimise the main window: {screen.state(main)}")

    for args in ([], ["--autostart"]):
        if args:  # minimise again for the launch with --autostart
            screen.xdotool("windowminimize", str(main))
            wait_until(lambda: screen.state(main)[0] == "Iconic", 10)
        second = screen.start(*args)
        try:
            second.wait(timeout=20)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the second launch {args} did not exit")
        check(second.returncode == 0, f"second launch exit status {second.returncode}")
        check(wait_until(lambda: screen.state(main) == ("Normal", True), 10),
              f"main window after a second launch {args}: {screen.state(main)}")
        check(wait_until(lambda: screen.active() == main, 10),
              f"main window not focused after a second launch {args}")
        check(first.poll() is None, "the running instance ended")
        titles = [name for _, name in screen.managed()]
        check(sum(map(is_main_title, titles)) == 1, f"a second main window appeared: {titles}")


def _bus_name_owned(screen):
    """Whether a program owns the application id on the session bus."""
    answer = subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{APP_ID}"],
        env=screen.env, capture_output=True, text=True)
    return "boolean true" in answer.stdout


def test_a_second_launch_while_the_first_still_starts_hands_over_and_shows_nothing(screen):
    # The second launch comes as soon as the first owns its name on the bus, while it still
    # makes its window and starts its web process; the work that follows the main window's
    # first frame may not have run yet either.
    (screen.config_dir).mkdir(parents=True)
    (screen.config_dir / "settings.json").write_text("{}")  # not a first run
    first = screen.start()
    check(wait_until(lambda: _bus_name_owned(screen), 20, interval=0.005),
          "the first launch never owned its name on the bus")
    early = screen.main_window() is None
    second = screen.start("--autostart")
    try:
        second.wait(timeout=20)
    except subprocess.TimeoutExpired:
        raise AssertionError("the second launch did not exit")
    check(second.returncode == 0, f"second launch exit status {second.returncode}")
    main = wait_for_main(screen)
    check(wait_until(lambda: screen.state(main) == ("Normal", True), 10),
          f"main window {screen.state(main)}")
    check(wait_until(lambda: screen.active() == main, 10), "the main window is not focused")
    check(first.poll() is None, "the running instance ended")
    titles = [name for _, name in screen.managed()]
    check(sum(map(is_main_title, titles)) == 1, f"not one main window: {titles}")
    check(screen.output(second) == "", f"the second launch printed {screen.output(second)!r}")
    # The start-up went on to its end: the show shortcut, taken once the main window shows its
    # page, works.
    screen.check_key_puts_away_and_back(main, "ctrl+alt+space")
    if not early:
        print("     (the main window was shown before the second launch)")


def test_autostart_without_tray_icon_shows_the_main_window_minimised(screen):
    screen.start("--autostart")
    main = wait_for_main(screen)
    check(wait_until(lambda: screen.state(main)[0] == "Iconic", 10),
          f"main window not minimised: {screen.state(main)}")
    time.sleep(1)
    check(screen.window("Mirel Cheatsheet") is None,
          "the Cheatsheet opened on an autostart first run")


def test_main_window_size_and_position_come_back_after_a_restart(screen):
    app = screen.start()
    main = wait_for_main(screen)
    screen.xdotool("windowsize", str(main), "900", "600")
    screen.xdotool("windowmove", str(main), "200", "150")
    check(wait_until(lambda: screen.geometry(main)[2:] == (900, 600), 10),
          f"could not resize the main window: {screen.geometry(main)}")
    time.sleep(0.5)
    before = screen.geometry(main)
    screen.stop(app)
    saved = json.loads((screen.config_dir / ".window-state.json").read_text())
    check(set(saved) <= {"main", "cheatsheet"}, f"windows remembered: {sorted(saved)}")
    check((saved["main"]["width"], saved["main"]["height"]) == (900, 600),
          f"remembered {saved['main']}")
    wait_until(lambda: screen.main_window() is None, 10)

    screen.start()
    main = wait_for_main(screen)
    check(wait_until(lambda: screen.geometry(main) == before, 10),
          f"main window at {screen.geometry(main)} after the restart, was {before}")


def test_quick_panel_placement_and_window_commands(screen):
    # --automation offers the test-only command that shows the panel; the page calls it.
    session = screen.start_driven()
    try:
        # The pointer at the centre of the only monitor (2560 x 1440 at scale 1).
        screen.xdotool("mousemove", "1280", "720")
        before = {wid for wid, _ in screen.managed()}
        ok(session, "mirel:automation:show_quick")
        # The panel is the window that appears now (its title is its page's).
        quick = wait_until(
            lambda: next((wid for wid, _ in screen.managed() if wid not in before), None), 10)
        check(quick, f"the panel was not shown; windows: {screen.managed()}")
        # x + (2560 - 640 x 1) x 0.5 = 960, y + 1440 x 0.22 = 316.8 -> 317.
        check(wait_until(lambda: screen.geometry(quick)[:2] == (960, 317), 10),
              f"panel at {screen.geometry(quick)}")
        check(screen.geometry(quick)[2:] == (640, 380), f"panel size {screen.geometry(quick)}")
        check(wait_until(lambda: screen.active() == quick, 10), "the panel has no focus")

        # The window commands, as the pages call them.
        check(ok(session, "hide_quick_panel") is None, "hide_quick_panel")
        check(wait_until(lambda: quick not in [wid for wid, _ in screen.managed()], 10),
              "the panel stayed")
        for _ in range(2):  # the second call only brings the window forward
            check(ok(session, "open_settings") is None, "open_settings")
            settings = wait_until(lambda: next(
                (wid for wid, _ in screen.managed() if wid not in before | {quick}), None), 15)
            check(settings and wait_until(lambda: screen.active() == settings, 10),
                  f"Settings not open and focused; windows: {screen.managed()}")
            screen.xdotool("windowactivate", str(screen.main_window()))
        added = [wid for wid, _ in screen.managed() if wid not in before | {quick}]
        check(added == [settings], f"windows: {screen.managed()}")
    finally:
        session.delete()


def _page_loaded(session, page):
    """Whether a window of the session shows the page, loaded (its title is set by then)."""
    here = session.command("GET", "/window")
    try:
        for handle in session.window_handles():
            session.command("POST", "/window", {"handle": handle})
            if session.url_now() == f"mirel://localhost/{page}":
                return session.execute("return document.readyState") == "complete"
        return False
    finally:
        session.command("POST", "/window", {"handle": here})


def test_native_titles_name_each_window_and_only_the_main_window_follows_its_page(screen):
    # Pages have short titles of their own; the desktop's task list and window switcher show
    # the windows' titles: the main window names its sheet, the others keep theirs.
    session = screen.start_driven()
    try:
        main = wait_for_main(screen)
        ok(session, "open_settings")
        ok(session, "open_cheatsheet")
        for page in ("quick.html", "settings.html", "cheatsheet.html"):
            check(wait_until(lambda: _page_loaded(session, page), 15), f"{page} did not load")
        # Last, as the panel hides when another window takes the focus.
        before = {wid for wid, _ in screen.managed()}
        ok(session, "mirel:automation:show_quick")
        quick = wait_until(
            lambda: next((wid for wid, _ in screen.managed() if wid not in before), None), 10)
        check(quick and wait_until(lambda: screen.active() == quick, 10), "no panel in front")
        sheet = ok(session, "current_sheet")
        check(sheet, "no sheet open")
        titles = {wid: name for wid, name in screen.managed()}
        expected = {f"{sheet['name']} \u2013 Mirel", "Quick Calc", "Mirel Settings",
                    "Mirel Cheatsheet"}
        check(set(titles.values()) == expected and titles[main] == f"{sheet['name']} \u2013 Mirel",
              f"window titles: {sorted(titles.values())}")
    finally:
        session.delete()


def _tray_icon(screen):
    """The program's icon embedded in the XEmbed tray (a window titled "Mirel" inside the
    panel's), or None."""
    panel = screen.window("tint2")
    tree = screen.x("xwininfo", "-id", str(panel), "-tree") if panel else ""
    found = re.search(r"(0x[0-9a-f]+) \"Mirel\": \(", tree)
    return int(found.group(1), 16) if found else None


def test_a_start_beside_an_xembed_tray_prints_no_toolkit_warnings_and_its_menu_works(screen):
    # tint2 under Openbox: an XEmbed system tray and no StatusNotifierWatcher, so the icon goes
    # into the tray as a status icon.
    screen.config_dir.mkdir(parents=True)
    (screen.config_dir / "settings.json").write_text("{}")
    panel = subprocess.Popen(["tint2"], env=screen.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    screen.apps.append(panel)
    check(wait_until(lambda: screen.window("tint2"), 10), "tint2 did not start")
    app = screen.start()
    wait_for_main(screen)
    icon = wait_until(lambda: _tray_icon(screen), 20)
    check(icon, f"no icon in the tray: {screen.output(app)!r}")
    toolkit_noise = lambda: [line for line in screen.output(app).splitlines()
                             if "CRITICAL" in line or re.search(r"\b(Gdk|Gtk|GLib)-", line)]
    check(not toolkit_noise(), f"toolkit warnings at start: {toolkit_noise()}")
    # The icon's menu, opened with a click, ends with Quit Mirel.
    x, y, width, height = screen.geometry(icon)
    screen.xdotool("mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
    time.sleep(0.5)  # the menu maps itself and takes the keyboard
    screen.xdotool("key", "Up", "Return")
    try:
        status = app.wait(timeout=20)
    except subprocess.TimeoutExpired:
        raise AssertionError("Quit Mirel from the tray icon's menu did not end the program")
    check(status == 0, f"exit status {status}")
    check(not toolkit_noise(), f"toolkit warnings: {toolkit_noise()}")


# A panel with room for large tray icons: 48 pixels on the screen, which a program at scale 2
# draws at 24 of its own.
TINT2_LARGE_TRAY = """\
rounded = 0
border_width = 0
background_color = #404040 100
border_color = #000000 0
panel_items = S
panel_size = 100% 64
panel_position = bottom center horizontal
panel_background_id = 1
systray_padding = 8 8 8
systray_background_id = 1
systray_icon_size = 48
systray_icon_asb = 100 0 0
"""


def _rgba(png, width, height):
    """The image's pixels, as bytes R G B A, scaled to width x height if need be."""
    return subprocess.run(["convert", str(png), "-resize", f"{width}x{height}!", "-depth", "8",
                           "rgba:-"], capture_output=True, timeout=20, check=True).stdout


def _icon_difference(screen, icon, name):
    """How far the tray icon on the screen is from the program's drawing rendered afresh at the
    icon's size: the mean difference of a colour channel (0 to 255) over the drawing's opaque
    pixels. Keeps the screenshot as the artefact name.png."""
    x, y, width, height = screen.geometry(icon)
    whole = screen.screenshot(f"{name}-screen")
    shot = whole.with_name(f"{name}.png")
    subprocess.run(["convert", str(whole), "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                    str(shot)], check=True, timeout=20)
    whole.unlink()
    drawing = shot.with_name(f"{name}-drawing.png")
    subprocess.run(["rsvg-convert", "--width", str(width), "--height", str(height), "--output",
                    str(drawing), str(Path(__file__).resolve().parents[2] / "data" / "icons"
                                      / "mirel.svg")], check=True, timeout=20)
    seen, wanted = _rgba(shot, width, height), _rgba(drawing, width, height)
    total = count = 0
    for at in range(0, len(wanted), 4):
        if wanted[at + 3] == 255:
            total += sum(abs(seen[at + c] - wanted[at + c]) for c in range(3))
            count += 3
    return total / max(count, 1), width, shot


def test_the_xembed_tray_icon_is_crisp_at_scale_1_and_2(screen):
    # tint2 with 48 px tray slots: at scale 2 the program draws its icon at 24 of its own
    # pixels, so it must hand the tray a 48 px image, not magnify a smaller one.
    screen.config_dir.mkdir(parents=True)
    (screen.config_dir / "settings.json").write_text("{}")
    config = screen.home / "tint2rc"
    config.write_text(TINT2_LARGE_TRAY)
    panel = subprocess.Popen(["tint2", "-c", str(config)], env=screen.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    screen.apps.append(panel)
    check(wait_until(lambda: screen.window("tint2"), 10), "tint2 did not start")
    for scale in (1, 2):
        screen.env["GDK_SCALE"] = str(scale)
        app = screen.start()
        wait_for_main(screen)
        icon = wait_until(lambda: _tray_icon(screen), 20)
        check(icon, f"no icon in the tray: {screen.output(app)!r}")
        time.sleep(0.5)  # the icon draws itself once embedded
        difference, size, shot = _icon_difference(screen, icon, f"tray-icon-at-scale-{scale}")
        print(f"     scale {scale}: a {size} px icon, {difference:.1f} from the drawing",
              flush=True)
        check(size == 48, f"the tray gave the icon {size} px")
        check(difference < 12, f"at scale {scale} the icon is {difference:.1f} from the drawing "
              f"(see {shot})")
        screen.stop(app)
        check(wait_until(lambda: _tray_icon(screen) is None, 10), "the icon stayed in the tray")


def test_unwritable_configuration_folder_is_reported_and_the_windows_open(screen):
    screen.config_dir.mkdir(parents=True)
    subprocess.run(["chattr", "+i", str(screen.config_dir)], check=True)
    app = screen.start()
    wait_for_main(screen)
    check(wait_until(lambda: screen.window("Mirel Cheatsheet"), 30), "no Cheatsheet")
    expected = f"mirel: could not save {screen.config_dir / 'settings.json'}: "
    check(wait_until(lambda: expected in screen.output(app), 5),
          f"missing {expected!r} in {screen.output(app)!r}")


def test_sheets_folder_under_a_file_is_reported_and_the_windows_open(screen):
    (screen.home / "file").write_text("x")
    folder = screen.home / "file" / "sheets"
    screen.config_dir.mkdir(parents=True)
    (screen.config_dir / "settings.json").write_text(json.dumps({"sheetsFolder": str(folder)}))
    app = screen.start()
    wait_for_main(screen)
    expected = f"mirel: could not create {folder}: Not a directory (os error 20)\n"
    check(wait_until(lambda: expected in screen.output(app), 5),
          f"missing {expected!r} in {screen.output(app)!r}")


BARE_WINDOW = APP.parent / "bench-bare-window"


def measure_startup(rounds=5):
    """Start-up of the program (not a first run) against its floor, a bare GTK + WebKitGTK window
    with the same sandbox (build/bin/bench-bare-window), in turns on one screen (bare, Mirel,
    Mirel, bare, ...), after one uncounted start of each: from the process start to the window
    shown (mapped by the window manager) and to its first content (its pixels no longer all of
    one colour), in ms, and the memory of the process with its web processes then, and of its
    web process alone. Returns {"mirel": [...], "bare": [...]} of (shown, content, MiB, web MiB);
    the k-th start of each ran next to the other's k-th."""
    figures = {"mirel": [], "bare": []}
    with Screen() as screen, StartWatch(screen.display) as watch:
        (screen.config_dir).mkdir(parents=True)
        (screen.config_dir / "settings.json").write_text("{}")  # not a first run
        for n in range(2 * (rounds + 1)):
            subject = ["bare", "mirel"][(n + n // 2) % 2]
            command = [str(BARE_WINDOW)] if subject == "bare" else [str(APP)]
            named = (lambda name: name == "Bare window") if subject == "bare" else is_main_title
            started = time.perf_counter()
            process = subprocess.Popen(command, env=screen.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            try:
                shown, content = watch.wait_start(named)
                check(shown and content, f"{subject}: no window with content")
                time.sleep(0.3)
                memory = pss_mib(process.pid)
                web = pss_mib(process.pid, WEB_PROCESS)
            finally:
                screen.stop(process)
            if n >= 2:
                figures[subject].append(
                    ((shown - started) * 1000, (content - started) * 1000, memory, web))
    return figures


def report_startup(figures):
    """Each figure's medians and their ratio, and the median of the ratios of the starts made
    next to each other, which holds better while the machine's speed drifts."""
    mirel, bare = figures["mirel"], figures["bare"]
    print(f"start-up, {len(mirel)} starts each, in turns with a bare GTK + WebKitGTK window "
          f"(same sandbox):")
    for i, what, unit in ((0, "to the main window shown", "ms"), (1, "to first content", "ms"),
                          (2, "memory (PSS) after start", "MiB"),
                          (3, "of which the web process", "MiB")):
        m = statistics.median(f[i] for f in mirel)
        b = statistics.median(f[i] for f in bare)
        paired = statistics.median(x[i] / y[i] for x, y in zip(mirel, bare) if y[i])
        print(f"  {what}: Mirel {m:.0f} {unit} (" + ", ".join(f"{f[i]:.0f}" for f in mirel) +
              f"), bare {b:.0f} {unit} (" + ", ".join(f"{f[i]:.0f}" for f in bare) +
              f"); ratio {m / b:.2f}, paired {paired:.2f}")


def test_help_and_version_answer_on_standard_output_without_a_display_and_start_nothing(screen):
    # No display of any kind and no session bus: the answer needs neither, and nothing of the
    # program starts (no settings, no folders, no second copy handed the command line).
    env = {k: v for k, v in screen.env.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    before = set(screen.home.rglob("*"))
    for args, wanted in ((["--version"], "Mirel 0.2.0\n"),
                         (["--help"], None),
                         (["--autostart", "--help"], None)):
        done = subprocess.run([str(APP), *args], env=env, capture_output=True, text=True,
                              timeout=20)
        check(done.returncode == 0 and done.stderr == "",
              f"{args}: status {done.returncode}, standard error {done.stderr!r}")
        if wanted is not None:
            check(done.stdout == wanted, f"{args}: {done.stdout!r}")
        else:
            check(done.stdout.startswith("Usage: mirel ")
                  and all(option in done.stdout
                          for option in ("--autostart", "--automation", "--help", "--version")),
                  f"{args}: {done.stdout!r}")
    left = sorted(str(path.relative_to(screen.home)) for path in
                  set(screen.home.rglob("*")) - before)
    check(left == [], f"the program left files behind: {left}")
    # The manual page lists the same options.
    manual = (Path(__file__).resolve().parents[2] / "data" / "mirel.1").read_text()
    for option in ("--autostart", "--automation", "--help", "--version"):
        check(option.replace("-", "\\-") in manual, f"the manual page lacks {option}")


TESTS = [
    test_help_and_version_answer_on_standard_output_without_a_display_and_start_nothing,
    test_first_start_opens_main_then_cheatsheet_in_front,
    test_second_launch_exits_and_brings_the_minimised_main_window_forward,
    test_a_second_launch_while_the_first_still_starts_hands_over_and_shows_nothing,
    test_autostart_without_tray_icon_shows_the_main_window_minimised,
    test_main_window_size_and_position_come_back_after_a_restart,
    test_quick_panel_placement_and_window_commands,
    test_native_titles_name_each_window_and_only_the_main_window_follows_its_page,
    test_a_start_beside_an_xembed_tray_prints_no_toolkit_warnings_and_its_menu_works,
    test_the_xembed_tray_icon_is_crisp_at_scale_1_and_2,
    test_unwritable_configuration_folder_is_reported_and_the_windows_open,
    test_sheets_folder_under_a_file_is_reported_and_the_windows_open,
]


def main():
    if sys.argv[1:2] == ["--bench"]:
        report_startup(measure_startup(int(sys.argv[2]) if len(sys.argv) > 2 else 5))
        return 0
    run = Run("start-up", sys.argv[1:])
    for test in TESTS:
        run.test(test.__name__, lambda: in_a_fresh_screen(test))
    return run.summary()


if __name__ == "__main__":
    sys.exit(main())
