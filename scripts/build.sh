#!/usr/bin/env bash
# Builds one configuration (default: "default", executables in build/bin/).
# Usage: scripts/build.sh [default|asan|fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
