#!/usr/bin/env bash
# The Windows Installer package under Wine, as an administrator deploys it, run by
# scripts/test-windows.sh --msi in a fresh prefix of its own (an X display is given):
#   msi-checks.sh BUILD
#
# Silent install (msiexec /i PACKAGE /qn /l*v LOG); dravel-run.exe --version from the install
# folder and from PATH; the editor started from the installed files opens the demo's task file
# (a picture of its window, BUILD/msi-checks/installed.png); the Start menu shortcut points at
# the installed dravel.exe; the Apps & features entry; an upgrade from a package with a lower
# version leaves one install; a per-user install is refused; silent removal leaves no file,
# shortcut, PATH entry or registry key of the product (the prefix's files and registry are
# listed before and after); a signature by a certificate the check makes verifies.
set -euo pipefail
cd "$(dirname "$0")/.."

build=$1
work=$PWD/$build/msi-checks
version=$(sed -n 's/^project(Dravel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
say() { echo "--- msi-checks: $*"; }
fail() {
    echo "msi-checks: $*" >&2
    exit 1
}
winpath() {
    local path=${1//\//\\}
    printf 'Z:%s' "$path"
}

rm -rf "$work"
mkdir -p "$work"
msi=$(scripts/build-msi.sh "$build")
# A package of the same files with a lower version, for the upgrade.
old_msi=$(scripts/build-msi.sh "$build" 0.9)
say "built ${msi##*/} and ${old_msi##*/}"

export WINEPREFIX=$work/prefix
# No menu entries of the prefix in the user's desktop: Wine's menu builder stays off.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WINEPATH
say "making a fresh prefix"
wineboot --init >/dev/null 2>&1 || true
wineserver --wait
wineserver --persistent
stop() { wineserver --kill >/dev/null 2>&1 || true; }
trap stop EXIT

drive=$WINEPREFIX/drive_c
folder="$drive/Program Files/Dravel"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
env_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'

# The prefix's files (Wine's own logs and caches of the run left out) and its registry.
snapshot() {
    (cd "$drive" && find . -path ./windows/temp -prune -o -path ./users -prune -o -print |
        LC_ALL=C sort) >"$work/files-$1.txt"
    wine regedit /E "$(winpath "$work/registry-$1.reg")" 'HKEY_LOCAL_MACHINE\Software' >/dev/null 2>&1
    wine regedit /E "$(winpath "$work/environment-$1.reg")" "$env_key" >/dev/null 2>&1
    iconv -f UTF-16LE -t UTF-8 "$work/registry-$1.reg" | tr -d '\r' >"$work/registry-$1.txt"
}

msiexec_() {
    local status=0
    wine msiexec "$@" || status=$?
    echo "$status"
}

# The product's own traces in a registry export (the prefix's user, dravel-wine, is none).
product_keys() { grep -iE 'Software\\{1,2}Dravel|Program Files\\{1,2}Dravel|"Dravel"' "$1"; }

path_value() { wine reg query "$env_key" /v PATH | tr -d '\r' | sed -n 's/.*REG_[A-Z_]*SZ *//p'; }

snapshot before
path_before=$(path_value)
product_keys "$work/registry-before.txt" >/dev/null && fail "the fresh prefix knows Dravel already"

say "a per-user install is refused"
status=$(msiexec_ /i "$(winpath "$msi")" /qn ALLUSERS="" /l*v "$(winpath "$work/per-user.log")")
[ "$status" -ne 0 ] || fail "msiexec installed for one user (status 0)"
[ ! -e "$folder" ] || fail "the refused install left $folder"
# Windows' installer writes the condition's message into the log; Wine's writes only that the
# install ended, so the message is looked for but its absence is only told.
tr -d '\000' <"$work/per-user.log" | grep -q "all users of the machine only" ||
    say "(the log of the refused install does not hold its message: Wine's installer logs less)"

say "silent install of ${old_msi##*/}, then ${msi##*/} over it"
status=$(msiexec_ /i "$(winpath "$old_msi")" /qn /l*v "$(winpath "$work/install-old.log")")
[ "$status" -eq 0 ] || fail "msiexec /i ${old_msi##*/} ended with $status"
status=$(msiexec_ /i "$(winpath "$msi")" /qn /l*v "$(winpath "$work/install.log")")
[ "$status" -eq 0 ] || fail "msiexec /i ${msi##*/} ended with $status"

for file in dravel.exe dravel-run.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll \
    platforms/qwindows.dll styles/qwindowsvistastyle.dll libstdc++-6.dll README.md LICENSE \
    doc/report.md doc/manifest.md; do
    [ -f "$folder/$file" ] || fail "the install has no $file"
done
answer=$(wine "C:\\Program Files\\Dravel\\dravel-run.exe" --version | tr -d '\r')
[ "$answer" = "dravel-run $version" ] || fail "the installed dravel-run.exe says '$answer'"
# A new PATH reaches the processes of a new session, as after a new login on Windows: the
# prefix's server is started again.
stop
wineserver --persistent
answer=$(wine cmd /c dravel-run --version | tr -d '\r')
[ "$answer" = "dravel-run $version" ] || fail "dravel-run from PATH says '$answer' (PATH: $(path_value))"
say "dravel-run --version from the install folder and from PATH: $answer"

# One entry in Apps & features, the new version's.
entries=$(wine reg query "$uninstall_key" /s /f Dravel /d | tr -d '\r' | grep -c 'DisplayName.*Dravel' || true)
[ "$entries" -eq 1 ] || fail "Apps & features lists Dravel $entries times"
wine reg query "$uninstall_key" /s | tr -d '\r' >"$work/uninstall.txt"
for value in "DisplayName.*Dravel" "DisplayVersion.*$version" "Publisher.*The Dravel developers" \
    "DisplayIcon" "UninstallString.*MsiExec"; do
    grep -qiE "$value" "$work/uninstall.txt" || fail "the uninstall entry has no $value"
done
say "one uninstall entry: Dravel $version by The Dravel developers, with its icon"

link="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Dravel.lnk"
[ -f "$link" ] || fail "no Start menu shortcut $link"
strings -a -el "$link" | grep -qi 'Program Files\\Dravel\\dravel.exe' ||
    strings -a "$link" | grep -qi 'Program Files\\Dravel\\dravel.exe' ||
    fail "the shortcut does not point at the installed dravel.exe"
say "Start menu shortcut Dravel.lnk -> C:\\Program Files\\Dravel\\dravel.exe"

say "the installed editor opens the demo's task file"
cp examples/demo/update.ini "$drive/update.ini"
(cd "$work" && exec wine "C:\\Program Files\\Dravel\\dravel.exe" 'C:\update.ini' \
    >"$work/editor.log" 2>&1) &
app=$!
tool=$drive/dravel-window.exe
cp "$build/bin/dravel-window.exe" "$tool"
wine 'C:\dravel-window.exe' wait '*update.ini - Dravel' 60 >/dev/null ||
    fail "the installed dravel.exe shows no window"
sleep 1
if command -v import >/dev/null; then
    import -window root "$work/installed.png" 2>/dev/null || true
fi
wine 'C:\dravel-window.exe' close '*update.ini - Dravel' >/dev/null
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "the installed dravel.exe ended with status $status"
rm -f "$tool" "$drive/update.ini"

say "silent removal"
status=$(msiexec_ /x "$(winpath "$msi")" /qn /l*v "$(winpath "$work/remove.log")")
[ "$status" -eq 0 ] || fail "msiexec /x ended with $status"
snapshot after
if ! diff "$work/files-before.txt" "$work/files-after.txt" >"$work/files.diff"; then
    cat "$work/files.diff" >&2
    fail "the removal left files behind (or took some away)"
fi
if product_keys "$work/registry-after.txt" >"$work/registry-left.txt"; then
    cat "$work/registry-left.txt" >&2
    fail "the removal left registry entries of Dravel"
fi
[ "$(path_value)" = "$path_before" ] || fail "PATH is '$(path_value)' after the removal, was '$path_before'"
say "removal: the files and PATH as before ($(wc -l <"$work/files-after.txt") files), no registry key of Dravel"

if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
    say "signing with a certificate made for the check"
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Dravel test signing" \
        -keyout "$work/test.key" -out "$work/test.crt" >/dev/null 2>&1
    osslsigncode sign -certs "$work/test.crt" -key "$work/test.key" -n Dravel \
        -in "$msi" -out "$work/signed.msi" >/dev/null
    osslsigncode verify -CAfile "$work/test.crt" -in "$work/signed.msi" >"$work/verify.txt" 2>&1 ||
        { cat "$work/verify.txt" >&2; fail "osslsigncode verify refused the signature"; }
    rm -f "$work/test.key"
    say "osslsigncode verify: the signature of the test certificate holds"
fi
