#!/usr/bin/env bash
# End-to-end tests of the real program: mirel-app --automation under Xvfb, inside a private
# session bus, driven by WebKitWebDriver. `run.sh --bench` measures start-up (against a bare
# window), the bridge and typing (against a bare editable element and the bare editor component)
# instead, `run.sh --bench-evaluate` the evaluate round trip, `run.sh --bench-list` the sheet list
# with ten thousand sheets, `run.sh --bench-soak` memory, descriptors, threads and idle CPU over
# half an hour of mixed use and a quiet time after it. Screenshots of failures go to
# build/e2e-artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ ! -x build/bin/mirel-app ]; then scripts/build.sh default; fi
export PYTHONDONTWRITEBYTECODE=1
# Each script on a session bus of its own.
run() {
    timeout --kill-after=10 240 dbus-run-session --config-file=tests/e2e/session-bus.conf -- \
        python3 "$@"
}
if [ "${1:-}" = "--bench" ]; then
    shift
    run tests/e2e/bench.py "$@"
    run tests/e2e/startup_e2e.py --bench
    # Typing against its two floors: five rounds of forty keys each, in turns.
    timeout --kill-after=10 600 dbus-run-session --config-file=tests/e2e/session-bus.conf -- \
        python3 tests/e2e/editor_bench.py
    run tests/e2e/exit_watch_e2e.py --bench
    run tests/e2e/quick_e2e.py --bench
    run tests/e2e/desktop_e2e.py --bench
    run tests/e2e/wayland_e2e.py --bench
    exit
elif [ "${1:-}" = "--bench-updates" ]; then
    shift
    run tests/e2e/updates_e2e.py --bench
    exit
elif [ "${1:-}" = "--bench-evaluate" ]; then
    shift
    run tests/e2e/evaluate_bench.py "$@"
    exit
elif [ "${1:-}" = "--bench-soak" ]; then
    # Half an hour of mixed work and five idle minutes by default (--work, --idle in minutes).
    shift
    timeout --kill-after=10 10800 dbus-run-session --config-file=tests/e2e/session-bus.conf -- \
        python3 tests/e2e/soak_bench.py "$@"
    exit
elif [ "${1:-}" = "--bench-list" ]; then
    shift
    run tests/e2e/sheet_list_e2e.py --bench "$@"
    exit
fi
rc=0
run tests/e2e/e2e.py "$@" || rc=1
# The exit save and the folder watcher, with files checked on disk.
run tests/e2e/exit_watch_e2e.py "$@" || rc=1
# The sheet list with ten thousand sheets: windowing, keys, rename in place, layout screenshots.
run tests/e2e/sheet_list_e2e.py "$@" || rc=1
# Software updates against a local HTTPS update server.
run tests/e2e/updates_e2e.py || rc=1
# The tray's update check with its dialogs, and the install that replaces the application image.
run tests/e2e/update_dialogs_e2e.py || rc=1
# Deleting sheets when the trash misbehaves, and what the web sandbox leaves in the root folder.
run tests/e2e/trash_e2e.py "$@" || rc=1
# Start-up and the windows: the program with single instance on, under a window manager.
run tests/e2e/startup_e2e.py "$@" || rc=1
# The Quick Calc panel and the window events, under a window manager.
run tests/e2e/quick_e2e.py "$@" || rc=1
# Global shortcuts, the tray icon and its menu, launch at login, keep on top, theme.
run tests/e2e/desktop_e2e.py "$@" || rc=1
# The Settings window with real clicks and keys: a file manager, another program holding a key
# and an update server of the test's own.
run tests/e2e/settings_page_e2e.py "$@" || rc=1
# The windows' layout as the screen shows it, with screenshots in both themes.
run tests/e2e/layout_e2e.py "$@" || rc=1
# The settings and folder commands: settings.json, the sheets folders, the folder picker, the
# file manager and the shortcuts.
run tests/e2e/settings_commands_e2e.py "$@" || rc=1
# A Wayland desktop (headless Weston, with and without XWayland): global shortcuts through a
# desktop portal of the test's own, the honest message without one, window hints through XWayland.
run tests/e2e/wayland_e2e.py "$@" || rc=1
exit $rc
