#!/usr/bin/env bash
# End-to-end tests of the real program: mirel-app --automation under Xvfb, inside a private
# session bus, driven by WebKitWebDriver. `run.sh --bench` measures start-up and the bridge
# instead, `run.sh --bench-evaluate` the evaluate round trip. Screenshots of failures go to
# build/e2e-artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ ! -x build/bin/mirel-app ]; then scripts/build.sh default; fi
script=tests/e2e/e2e.py
if [ "${1:-}" = "--bench" ]; then
    shift
    script=tests/e2e/bench.py
elif [ "${1:-}" = "--bench-evaluate" ]; then
    shift
    script=tests/e2e/evaluate_bench.py
fi
export PYTHONDONTWRITEBYTECODE=1
exec timeout --kill-after=10 240 dbus-run-session --config-file=tests/e2e/session-bus.conf -- \
    python3 "$script" "$@"
