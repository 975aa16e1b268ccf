#!/usr/bin/env bash
# Runs the real mirel-eval (path in $1) on small sheets and compares its output exactly.
set -uo pipefail
bin="$1"
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}
now=(--now 2026-12-17T14:30:00)

# The documented example: a value line and an error line.
got=$(printf '1234.5\n5 +' | "$bin" "${now[@]}")
want='[{"kind":"value","display":"1,234.5","error":null,"copy":{"formatted":"1,234.5","plain":"1234.5","unit":null}},{"kind":"error","display":null,"error":"incomplete expression","copy":null}]'
[ "$got" = "$want" ] || fail "example: $got"

# Options reach the engine; the globals come from a file; --repeat prints once.
globals=$(mktemp)
trap 'rm -f "$globals"' EXIT
printf 'rate = 0.5\n' >"$globals"
got=$(printf '1234.5678 * rate\n1 KB in B\ntoday' | "$bin" "${now[@]}" --decimals 2 \
    --number-format ro --date-format iso --kb 1024 --globals "$globals" --repeat 3)
want='[{"kind":"value","display":"617,28","error":null,"copy":{"formatted":"617,28","plain":"617.28","unit":null}},{"kind":"value","display":"1.024 B","error":null,"copy":{"formatted":"1.024","plain":"1024","unit":"B"}},{"kind":"value","display":"2026-12-17","error":null,"copy":null}]'
[ "$got" = "$want" ] || fail "options: $got"

got=$(printf '1,5' | "$bin" "${now[@]}" --strict-separators)
want='[{"kind":"error","display":null,"error":"invalid number '"'"'1,5'"'"'","copy":null}]'
[ "$got" = "$want" ] || fail "strict separators: $got"

# An empty input is one empty line.
got=$("$bin" "${now[@]}" </dev/null)
[ "$got" = '[{"kind":"empty","display":null,"error":null,"copy":null}]' ] || fail "empty: $got"

# Bad options: a usage line on standard error and exit status 2.
for args in "--bogus" "--now" "--now 2026-02-30T00:00:00" "--decimals x" "--kb 1023" \
    "--number-format de" "--date-format short" "--repeat 0" "--globals /nonexistent/file"; do
    # shellcheck disable=SC2086
    err=$("$bin" $args </dev/null 2>&1 >/dev/null)
    rc=$?
    [ "$rc" -eq 2 ] || fail "$args: exit status $rc"
    [ -n "$err" ] || fail "$args: nothing on standard error"
done
exit $status
