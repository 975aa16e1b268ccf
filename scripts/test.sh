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
    # The time budget is shared by every fuzzer.
    local fuzzers=(build-fuzz/bin/fuzz-*) rc=0
    if [ ! -x "${fuzzers[0]}" ]; then
        echo "fuzz: no fuzzers were built"
        return 1
    fi
    local seconds=$(( ${MIREL_FUZZ_SECONDS:-60} / ${#fuzzers[@]} ))
    [ "$seconds" -ge 1 ] || seconds=1
    for f in "${fuzzers[@]}"; do
        local name corpus work
        name=$(basename "$f")
        corpus="tests/fuzz/corpus/${name#fuzz-}"
        work=$(mktemp -d)
        if [ -d "$corpus" ]; then cp -r "$corpus"/. "$work"/; fi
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
step "fuzz" fuzz
step "page tests" pages
step "end-to-end tests" tests/e2e/run.sh
step "install tests" tests/install/run.sh

for f in "${failures[@]}"; do echo "failed: $f"; done
echo "steps: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
