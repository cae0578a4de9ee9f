#!/usr/bin/env bash
# The desktop tells a task file by its content, as people write it: a [main] section whose type
# is root, with or without blanks around "=", in any of the usual letter cases; other INI files
# stay text. Uses shared-mime-info's database and gio's sniffing, on a database of its own.
#   mime_test.sh MIME_XML
set -uo pipefail
xml=$1
if ! command -v update-mime-database >/dev/null || ! command -v gio >/dev/null; then
    echo "mime_test: skipped: update-mime-database or gio is not installed"
    exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data/mime/packages"
cp "$xml" "$work/data/mime/packages/org.dravel.Dravel.xml"
XDG_DATA_HOME="$work/data" update-mime-database "$work/data/mime" || exit 1
failed=0
check() {
    local want=$1 text=$2 got
    printf '%b' "$text" > "$work/tasks.ini"
    got=$(XDG_DATA_HOME="$work/data" gio info -a standard::content-type "$work/tasks.ini" 2>/dev/null |
          sed -n 's/^ *standard::content-type: //p')
    if [ "$got" != "$want" ]; then
        echo "FAIL: $(printf '%q' "$text") is $got, not $want" >&2
        failed=1
    fi
}
task=application/x-dravel-tasks
check "$task" '[main]\ntype = root\ntask_name = "release"\n'
check "$task" '[main]\ntype = Root\n'
check "$task" '[main]\ntype= root\n'
check "$task" '; a comment\n[main]\ntype=ROOT\n'
check "$task" '[main]\ntype =root\n'
check text/plain '[other]\nkey = value\n'
[ "$failed" -eq 0 ] && echo "the desktop tells task files by their [main] section with type root"
exit "$failed"
