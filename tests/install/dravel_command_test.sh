#!/usr/bin/env bash
# dravel's own command line, where no window is needed: --help and --version print and exit
# (no window opens, so they work without a display), and without a display the program says
# so and ends with the status its manual page gives instead of aborting.
#   dravel_command_test.sh DRAVEL MANUAL_PAGE
set -euo pipefail
program=$1
page=$2
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)

status=0
help=$("${nodisplay[@]}" timeout 20 "$program" --help) || status=$?
[ "$status" -eq 0 ] || fail "dravel --help ended with status $status"
grep -q '^Usage: dravel ' <<<"$help" || fail "dravel --help printed no usage: $help"

status=0
version=$("${nodisplay[@]}" timeout 20 "$program" --version) || status=$?
[ "$status" -eq 0 ] || fail "dravel --version ended with status $status"
grep -qE '^dravel [0-9]+\.[0-9]+' <<<"$version" || fail "dravel --version printed: $version"

status=0
err=$("${nodisplay[@]}" QT_QPA_PLATFORM=xcb timeout 20 "$program" 2>&1 >/dev/null) || status=$?
[ "$status" -eq 2 ] || fail "without a display dravel ended with status $status, not 2: $err"
grep -q '^dravel: cannot open a window: no display could be opened' <<<"$err" ||
    fail "without a display dravel said: $err"
# The manual page gives that status.
awk '/^\.SH EXIT STATUS/ { on = 1; next } /^\.SH / { on = 0 } on' "$page" | grep -q 'display' ||
    fail "$page gives no exit status for a missing display"

[ "$failed" -eq 0 ] && echo "dravel --help, --version and a missing display: as documented"
exit "$failed"
