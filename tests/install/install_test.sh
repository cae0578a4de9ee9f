#!/usr/bin/env bash
# `cmake --install` of a build tree into a scratch folder: every file the desktop and the
# package need is there, and the files that name each other agree (the desktop entry's program,
# icon and task file type; the AppStream file's desktop entry; the manual pages are compressed
# roff).
#   install_test.sh BUILD_TREE WITH_GUI(ON|OFF) [CMAKE]
set -euo pipefail
build=$1
gui=$2
cmake=${3:-cmake}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

DESTDIR=$stage "$cmake" --install "$build" --prefix /usr >/dev/null
root=$stage/usr
id=org.dravel.Dravel

expected=(bin/dravel-run share/man/man1/dravel-run.1.gz share/bash-completion/completions/dravel-run
          share/doc/dravel/README.md share/doc/dravel/LICENSE share/doc/dravel/copyright
          share/doc/dravel/changelog.gz)
if [ "$gui" = ON ]; then
    expected+=(bin/dravel share/man/man1/dravel.1.gz share/applications/$id.desktop
               share/metainfo/$id.metainfo.xml share/mime/packages/$id.xml
               share/icons/hicolor/scalable/apps/$id.svg)
    for size in 16 22 24 32 48 64 128 256; do
        expected+=(share/icons/hicolor/${size}x$size/apps/$id.png)
    done
fi
for file in "${expected[@]}"; do
    [ -f "$root/$file" ] || fail "cmake --install put no $file"
done
for program in "$root"/bin/*; do
    [ -x "$program" ] || fail "$program is not executable"
done

for page in "$root"/share/man/man1/*.1.gz; do
    gzip -t "$page" || fail "$page is no gzip file"
    # The whole text is read (sed, not head or grep -q): with pipefail, a reader that stops early
    # fails the pipeline through SIGPIPE now and then.
    gzip -dc "$page" | sed -n '1,5{/^\.TH /p}' | grep '^\.TH ' >/dev/null || fail "$page has no .TH line"
done
gzip -dc "$root/share/doc/dravel/changelog.gz" | sed -n '1{/^dravel (/p}' | grep '^dravel (' >/dev/null ||
    fail "changelog.gz does not begin with an entry of the package dravel"

if [ "$gui" = ON ]; then
    desktop=$root/share/applications/$id.desktop
    value() { sed -n "s/^$1=//p" "$desktop"; }
    program=$(value Exec | cut -d' ' -f1)
    [ -x "$root/bin/$program" ] || fail "the desktop entry starts $program, which is not installed"
    [ "$(value Icon)" = "$id" ] || fail "the desktop entry's icon is $(value Icon), not $id"
    for type in $(value MimeType | tr ';' ' '); do
        grep -q "<mime-type type=\"$type\">" "$root/share/mime/packages/$id.xml" ||
            fail "the desktop entry opens $type, which share/mime/packages/$id.xml does not define"
    done
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
        "$root/share/metainfo/$id.metainfo.xml" ||
        fail "the AppStream file does not launch $id.desktop"
    grep -q "<id>$id</id>" "$root/share/metainfo/$id.metainfo.xml" ||
        fail "the AppStream file's id is not $id"
fi

[ "$failed" -eq 0 ] && echo "cmake --install: ${#expected[@]} files in place and in agreement"
exit "$failed"
