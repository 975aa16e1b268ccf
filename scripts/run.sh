#!/usr/bin/env bash
# Sets up, builds and starts Mirel.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh default
if [ ! -x build/bin/mirel-app ]; then
    echo "run: build/bin/mirel-app was not built (see the output of scripts/build.sh)" >&2
    exit 1
fi
exec build/bin/mirel-app "$@"
