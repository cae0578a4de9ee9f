#!/usr/bin/env bash
# The emulator of the Windows tests: runs one test program under Wine,
#   wine-run-test.sh WINE PROGRAM.exe [ARGUMENT]...
#   wine-run-test.sh --qt WINE PROGRAM.exe [ARGUMENT]...
# and passes its output and exit status on unchanged.
#
# Wine now and then fails to start a process at all ("wine client error"): the program then
# prints nothing and the status is not 0. Only that case is tried again (three tries in all).
# A program that started prints at least GoogleTest's first line, so a test that runs and fails
# is never retried: its failure is the result.
#
# --qt: a Qt Test program. With no console window (as under Wine with its output in a pipe), Qt
# Test sends its plain-text log to the debugger (OutputDebugString), where nobody reads it; it is
# written to a file instead, printed when the program ends.
set -uo pipefail
qt=false
if [ "$1" = --qt ]; then
    qt=true
    shift
fi
wine=$1
shift
out=$(mktemp)
log=$(mktemp)
trap 'rm -f "$out" "$log"' EXIT
for try in 1 2 3; do
    if $qt; then
        : >"$log"
        "$wine" "$@" -o "Z:${log//\//\\},txt" >"$out"
        status=$?
        cat "$out" "$log"
        cat "$log" >>"$out"
    else
        "$wine" "$@" | tee "$out"
        status=${PIPESTATUS[0]}
    fi
    if [ "$status" -eq 0 ] || [ -s "$out" ] || [ "$try" -eq 3 ]; then
        break
    fi
    echo "wine-run-test: Wine did not start $1 (status $status, try $try of 3)" >&2
    sleep 1
done
exit "$status"
