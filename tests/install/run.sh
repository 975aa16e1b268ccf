#!/usr/bin/env bash
# The installed program: builds the packages (scripts/package.sh), checks the Debian package's
# desktop data and lintian's verdict, installs it with dpkg on this machine, starts the installed
# program under Xvfb on a private session bus with temporary XDG folders, removes the package and
# looks for anything it left behind; then runs the application image. Needs root (dpkg, FUSE); a
# `mirel` package installed before is left alone and the run fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$(id -u)" -ne 0 ]; then
    echo "install tests: dpkg needs root" >&2
    exit 1
fi
scripts/package.sh
export PYTHONDONTWRITEBYTECODE=1
timeout --kill-after=10 300 dbus-run-session --config-file=tests/e2e/session-bus.conf -- \
    python3 tests/install/install_test.py build/packages
