#!/usr/bin/env bash
# Sets up, builds and runs every test: formatting, the C++ tests (plain and under
# AddressSanitizer + UndefinedBehaviorSanitizer), the fuzzers for a bounded time, the pages'
# unit tests, the end-to-end tests of the real program under Xvfb and the Debian package
# installed on this machine.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1

jobs=$(nproc)
passed=0
failed=0
failures=()
step() {
    local name="$1"
    shift
    echo "=== $name"
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        failures+=("$name")
        echo "=== $name FAILED"
    fi
}

cxx_tests() {
    scripts/build.sh "$1" && ctest --preset "$1" -j "$jobs"
}

fuzz() {
    scripts/build.sh fuzz || return 1
    local seconds="${MIREL_FUZZ_SECONDS:-60}" rc=0
    for f in build-fuzz/bin/fuzz-*; do
        [ -x "$f" ] || continue
        local name corpus work
        name=$(basename "$f")
        corpus="tests/fuzz/corpus/${name#fuzz-}"
        work=$(mktemp -d)
        [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
        "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
            "$work" 2>&1 | tail -n 15 || rc=1
        rm -rf "$work"
    done
    return $rc
}

pages() {
    (cd app/pages && npm test --silent)
}

step "format" scripts/format.sh --check
step "c++ tests" cxx_tests default
step "c++ tests (asan, ubsan)" cxx_tests asan
if [ -d tests/fuzz ]; then step "fuzz" fuzz; fi
if [ -f app/pages/package.json ] && grep -q '"test"' app/pages/package.json; then
    step "page tests" pages
fi
if [ -x tests/e2e/run.sh ]; then step "end-to-end tests" tests/e2e/run.sh; fi
if [ -x tests/install/run.sh ]; then step "install tests" tests/install/run.sh; fi

for f in "${failures[@]}"; do echo "failed: $f"; done
echo "steps: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
