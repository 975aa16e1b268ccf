#!/usr/bin/env bash
# The installed program: builds the Debian package (scripts/package.sh), checks its desktop data
# and lintian's verdict, installs it with dpkg on this machine, starts the installed program
# under Xvfb on a private session bus with temporary XDG folders, removes the package and looks
# for anything it left behind. Needs root (dpkg); a `mirel` package installed before is left
# alone and the run fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$(id -u)" -ne 0 ]; then
    echo "install tests: dpkg needs root" >&2
    exit 1
fi
deb=$(scripts/package.sh | tail -n 1)
export PYTHONDONTWRITEBYTECODE=1
timeout --kill-after=10 300 dbus-run-session --config-file=tests/e2e/session-bus.conf -- \
    python3 tests/install/install_test.py "$deb"
