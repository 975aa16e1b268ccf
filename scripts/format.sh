#!/usr/bin/env bash
# Formats every C++ file (clang-format) and the pages' scripts and style sheets (Prettier) in
# place, and lints the pages' scripts (ESLint); with --check, only reports files that are not
# formatted and what the linter finds.
set -euo pipefail
cd "$(dirname "$0")/.."
check=false
[ "${1:-}" = "--check" ] && check=true
listed() { git ls-files --cached --others --exclude-standard -- "$@" | while read -r f; do [ -f "$f" ] && echo "$f"; done; }
rc=0

mapfile -t files < <(listed '*.h' '*.cpp')
if [ ${#files[@]} -gt 0 ]; then
    if $check; then
        clang-format --dry-run --Werror "${files[@]}" || rc=1
    else
        clang-format -i "${files[@]}"
    fi
fi

# The pages' tools as their lock file pins them (scripts/setup.sh installs them).
pages=app/pages
bin=$pages/node_modules/.bin
if [ ! -x "$bin/prettier" ] || [ ! -x "$bin/eslint" ]; then
    echo "format: the pages' packages are not installed (run scripts/setup.sh)" >&2
    exit 1
fi
mapfile -t scripts < <(listed "$pages/*.js" | sed "s|^$pages/||")
mapfile -t sheets < <(listed "$pages/*.css" | sed "s|^$pages/||")
cd "$pages"
if $check; then
    node_modules/.bin/prettier --check --log-level warn "${scripts[@]}" "${sheets[@]}" || rc=1
else
    node_modules/.bin/prettier --write --log-level warn "${scripts[@]}" "${sheets[@]}"
fi
node_modules/.bin/eslint --max-warnings 0 "${scripts[@]}" || rc=1
exit $rc
