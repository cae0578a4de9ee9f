#!/usr/bin/env bash
# shellcheck disable=SC1003 # Windows paths in single quotes end in a backslash
# The Windows Installer package under Wine, as an administrator deploys it, run by
# scripts/test-windows.sh --msi in a fresh prefix of its own (an X display is given):
#   msi-checks.sh BUILD
#
# - a per-user install is refused by the package's launch condition, and changes nothing;
# - silent install (msiexec /i PACKAGE /qn /l*v LOG): the files in Program Files\Dravel,
#   dravel-run.exe --version from the install folder and from PATH (a new session), the Start
#   menu shortcut to the installed dravel.exe, one Apps & features entry (version, publisher,
#   icon, folder, size), and the editor started from the installed files opens the demo's task
#   file (a picture of the display, BUILD/msi-checks/installed.png);
# - silent removal (msiexec /x): no file, shortcut, PATH entry or registry key of the product
#   stays (the prefix's files and registry are listed before and after, and compared);
# - an upgrade from a package with a lower version leaves one install, of the new version; the
#   older package then refuses to replace the newer one; removal again leaves nothing;
# - a signature made with a certificate the check makes itself verifies with osslsigncode, and
#   a changed package or another certificate does not; the signed package upgrades.
#
# Where Wine's installer is not Windows' the check says so, and checks what the package does.
set -euo pipefail
cd "$(dirname "$0")/.."

build=$1
work=$PWD/$build/msi-checks
version=$(sed -n 's/^project(Dravel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The product version Windows Installer keeps: three numbers.
IFS=. read -r major minor patch _ <<<"$version.0.0"
msi_version=$major.${minor:-0}.${patch:-0}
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

# The signature a release manager adds, with a certificate made for the check: it verifies,
# a changed package or another certificate does not, and the signed package is the one the
# upgrade below installs.
say "signing with a certificate made for the check"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Dravel test signing" \
    -keyout "$work/test.key" -out "$work/test.crt" >/dev/null 2>&1
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Someone else" \
    -keyout "$work/other.key" -out "$work/other.crt" >/dev/null 2>&1
osslsigncode sign -certs "$work/test.crt" -key "$work/test.key" -n Dravel \
    -i https://dravel.example.org -in "$msi" -out "$work/signed.msi" >"$work/sign.txt" 2>&1 ||
    { cat "$work/sign.txt" >&2; fail "osslsigncode could not sign ${msi##*/}"; }
osslsigncode verify -CAfile "$work/test.crt" -in "$work/signed.msi" >"$work/verify.txt" 2>&1 ||
    { cat "$work/verify.txt" >&2; fail "osslsigncode verify refused the signature"; }
grep -q 'Dravel test signing' "$work/verify.txt" || fail "the verified signature is not the test certificate's"
if osslsigncode verify -CAfile "$work/other.crt" -in "$work/signed.msi" >"$work/verify-other.txt" 2>&1; then
    fail "osslsigncode verify trusted the signature with another certificate"
fi
# A package changed after signing: one property of it.
cp "$work/signed.msi" "$work/changed.msi"
msibuild "$work/changed.msi" -q "UPDATE \`Property\` SET \`Value\` = 'changed' WHERE \`Property\` = 'ARPCOMMENTS'"
if osslsigncode verify -CAfile "$work/test.crt" -in "$work/changed.msi" >"$work/verify-changed.txt" 2>&1; then
    fail "osslsigncode verify accepted a package changed after signing"
fi
rm -f "$work/test.key" "$work/other.key"
say "osslsigncode verify: the test certificate's signature holds; another certificate or a changed package fails"

export WINEPREFIX=$work/prefix
# No menu entries of the prefix in the user's desktop: Wine's menu builder stays off.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WINEPATH
say "making a fresh prefix"
wineboot --init >/dev/null 2>&1 || true
wineserver --wait
# The fonts of Windows, so that the picture shows the editor as a Windows user sees it.
scripts/wine-fonts.sh
wineserver --persistent
stop() { wineserver --kill >/dev/null 2>&1 || true; }
trap stop EXIT

drive=$WINEPREFIX/drive_c
folder="$drive/Program Files/Dravel"
win_folder='C:\Program Files\Dravel\'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
env_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'

# An export of regedit as "KEY<TAB>LINE" records, one per line of the key (the key alone for a
# key without values): two exports compare line by line.
export_key() {
    local file=$work/$1.reg
    wine regedit /E "$(winpath "$file")" "$2" >/dev/null 2>&1 || fail "regedit could not export $2"
    iconv -f UTF-16LE -t UTF-8 "$file" | tr -d '\r' | awk -v OFS='\t' '
        /^\[.*\]$/ { if (key != "" && !values) print key, ""; key = $0; values = 0; next }
        /^$/ || /^Windows Registry Editor/ { next }
        { print key, $0; values = 1 }
        END { if (key != "" && !values) print key, "" }' | LC_ALL=C sort >"$work/$1.txt"
}

# The prefix's files (Wine's temporary folders left out) and its registry, as the product and
# the installer may change them: the machine's software, the user's, and the environment.
snapshot() {
    (cd "$drive" && find . \( -path ./windows/temp -o -ipath './users/*/temp' -o -ipath './users/*/appdata/local/temp' \) -prune -o -print |
        LC_ALL=C sort) >"$work/files-$1.txt"
    export_key "machine-$1" 'HKEY_LOCAL_MACHINE\Software'
    export_key "user-$1" 'HKEY_CURRENT_USER\Software'
}

msiexec_() {
    local status=0
    wine msiexec "$@" >/dev/null 2>&1 || status=$?
    echo "$status"
}

path_value() { wine reg query "$env_key" /v PATH | tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]* *//p'; }
path_type() { wine reg query "$env_key" /v PATH | tr -d '\r' | sed -n 's/^ *PATH *\(REG_[A-Z_]*\).*/\1/p'; }

# Every value under the key $1 as "KEY<TAB>NAME<TAB>TYPE<TAB>DATA" (Wine's reg knows no /f).
reg_values() {
    wine reg query "$1" /s | tr -d '\r' | awk -v OFS='\t' '
        /^HKEY_/ { key = $0; next }
        /^    [^ ]/ {
            line = substr($0, 5); n = index(line, "    ")
            name = substr(line, 1, n - 1); rest = substr(line, n + 4); m = index(rest, "    ")
            if (m == 0) { type = rest; data = "" } else { type = substr(rest, 1, m - 1); data = substr(rest, m + 4) }
            print key, name, type, data
        }'
}
arp_values() { reg_values "$uninstall_key"; }
# The keys of the entries named Dravel.
dravel_entries() { arp_values | awk -F'\t' '$2 == "DisplayName" && $4 == "Dravel" { print $1 }'; }
# One value of the entry $1.
arp_value() { arp_values | awk -F'\t' -v key="$1" -v name="$2" '$1 == key && $2 == name { print $4 }'; }
# The icon Apps & features shows for an installed package: the installer keeps a copy of the
# package's ARPPRODUCTICON and names it in the product's registration (ProductIcon; the
# Uninstall key of a package has no DisplayIcon of its own).
product_icon() {
    reg_values 'HKLM\Software\Classes\Installer\Products' | awk -F'\t' '
        $2 == "ProductName" && $4 == "Dravel" { key[$1] = 1 }
        $2 == "ProductIcon" { icon[$1] = $4 }
        END { for (k in key) print icon[k] }'
}

# The unix path of a folder C:\...\ of the prefix.
unix_folder() {
    local path=${1#[Cc]:\\}
    printf '%s/%s' "$drive" "${path//\\//}"
}

# The one entry of Dravel in Apps & features, of the version $1, installed into $2 (C:\...\).
check_entry() {
    local keys key place=$2
    keys=$(dravel_entries)
    [ "$(printf '%s' "$keys" | grep -c .)" -eq 1 ] || fail "Apps & features lists Dravel $(printf '%s' "$keys" | grep -c .) times: $keys"
    key=$keys
    local product=${key##*\\}
    [ "$(arp_value "$key" DisplayVersion)" = "$1" ] || fail "the entry's version is '$(arp_value "$key" DisplayVersion)', not $1"
    [ "$(arp_value "$key" Publisher)" = "The Dravel developers" ] || fail "the entry's publisher is '$(arp_value "$key" Publisher)'"
    [ "$(arp_value "$key" UninstallString)" = "MsiExec.exe /X$product" ] ||
        fail "the entry's uninstall command is '$(arp_value "$key" UninstallString)'"
    [ "$(arp_value "$key" InstallLocation)" = "$place" ] ||
        fail "the entry's folder is '$(arp_value "$key" InstallLocation)'"
    if [ "$(arp_value "$key" NoModify)" != 0x1 ] || [ "$(arp_value "$key" NoRepair)" != 0x1 ]; then
        fail "the entry offers to modify or repair the install"
    fi
    local icon
    icon=$(product_icon)
    case "$icon" in
        [Cc]:\\*"\\$product\\dravel.ico") ;;
        *) fail "the product's icon is '$icon'" ;;
    esac
    icon=${icon#?:\\}
    [ -f "$drive/${icon//\\//}" ] || fail "the entry's icon $icon is not in the prefix"
    cmp -s "$drive/${icon//\\//}" data/icons/dravel.ico || fail "the entry's icon is not Dravel's"
    # The size of the installed files in KiB (the package's ARPSIZE): Windows' installer writes
    # EstimatedSize, which Apps & features shows, from its own costing, and Wine's writes 0
    # there and ARPSIZE under "Size".
    local kib
    kib=$(find "$(unix_folder "$place")" -type f -printf '%s\n' | awk '{ n += $1 } END { printf "%d", (n + 1023) / 1024 }')
    [ "$(arp_value "$key" Size)" = "$kib" ] || fail "the entry's size is '$(arp_value "$key" Size)' KiB, the files' $kib KiB"
    [ "$(arp_value "$key" EstimatedSize)" != "0x0" ] ||
        say "(Wine's installer writes EstimatedSize 0; Windows' writes its own count)"
    say "one Apps & features entry $product: Dravel $1, The Dravel developers, $place, $kib KiB, icon $icon"
}

# The PATH entries, one a line.
path_entries() { tr ';' '\n' <<<"$1"; }

# PATH after the step $2: the old entries, then the folder $1, once. Wine's removals leave
# empty entries where a removed one was (see check_removed), and Wine's cmd stops its search at
# an empty entry: PATH itself is looked at.
check_path() {
    local path
    path=$(path_value)
    if [ "$(path_entries "$path" | grep -v '^$')" != "$(path_entries "$path_before;$1" | grep -v '^$')" ] ||
        [ "${path##*;}" != "$1" ]; then
        fail "PATH is '$path' after $2, was '$path_before'"
    fi
}

# After a removal: nothing the install added is left. $1 names the step.
check_removed() {
    snapshot "after-$1"
    # The files as before, but for the installer's own folder of cached packages (a Windows
    # machine has it from the start), which must be empty again.
    diff "$work/files-before.txt" "$work/files-after-$1.txt" | grep -E '^[<>]' |
        grep -vxF '> ./windows/Installer' >"$work/files-$1.diff" || true
    if [ -s "$work/files-$1.diff" ]; then
        cat "$work/files-$1.diff" >&2
        fail "the removal ($1) left files behind or took some away (< before, > after)"
    fi
    [ ! -e "$link" ] || fail "the removal ($1) left the shortcut"
    # The machine's registry as before, but for the empty keys Windows Installer makes for its
    # own bookkeeping at its first install (a Windows machine has them from the start).
    comm -3 "$work/machine-before.txt" "$work/machine-after-$1.txt" |
        grep -vE $'^\t\\[HKEY_LOCAL_MACHINE\\\\Software\\\\(Classes\\\\Installer|Microsoft\\\\Windows\\\\CurrentVersion\\\\Installer)(\\\\[^]]*)?\\]\t$' \
            >"$work/machine-$1.diff" || true
    if [ -s "$work/machine-$1.diff" ]; then
        cat "$work/machine-$1.diff" >&2
        fail "the removal ($1) left the machine's registry changed (< before, > after)"
    fi
    # The user's registry as before, but for the editor's own settings (the user's data, which
    # an uninstall leaves on Windows too) and Wine's record of the display it ran on.
    comm -3 "$work/user-before.txt" "$work/user-after-$1.txt" |
        grep -vE $'^\t?\\[HKEY_CURRENT_USER\\\\Software\\\\(Local AppWizard-Generated Applications|Wine\\\\Temporary System Parameters)(\\\\[^]]*)?\\]\t' \
            >"$work/user-$1.diff" || true
    if [ -s "$work/user-$1.diff" ]; then
        cat "$work/user-$1.diff" >&2
        fail "the removal ($1) left the user's registry changed (< before, > after)"
    fi
    # The machine's PATH: the entry is gone and every other entry is as before. Wine's
    # installer takes the entry but leaves its separator: only ';' may follow the old value.
    local path residue
    path=$(path_value)
    if [ "$path" != "$path_before" ]; then
        residue=${path#"$path_before"}
        [[ $path == "$path_before"* && $residue =~ ^\;+$ ]] ||
            fail "PATH is '$path' after the removal ($1), was '$path_before'"
        say "(PATH ends in '$residue' where the entry was: Wine's installer leaves a removed entry's separator)"
    fi
    [ "$(path_type)" = "$path_type_before" ] || fail "PATH is of type $(path_type) after the removal ($1)"
    say "removal ($1): the files ($(wc -l <"$work/files-after-$1.txt")), the registry and PATH as before"
}

snapshot before
path_before=$(path_value)
path_type_before=$(path_type)
[ "$path_type_before" = REG_EXPAND_SZ ] || fail "the fresh prefix's PATH is of type '$path_type_before'"
if [ -n "$(dravel_entries)" ] || [ -e "$folder" ]; then fail "the fresh prefix knows Dravel already"; fi

# A per-user install: the launch condition refuses it before anything changes. Windows'
# installer logs the condition's message; Wine's logs only that the action failed (Return value
# 0 in its logs, 3 in Windows').
for case in 'ALLUSERS=' 'ALLUSERS=2 MSIINSTALLPERUSER=1'; do
    log=$work/per-user-${case//[ =]/_}.log
    # shellcheck disable=SC2086 # the properties are words of their own
    status=$(msiexec_ /i "$(winpath "$msi")" /qn $case /l*v "$(winpath "$log")")
    [ "$status" -ne 0 ] || fail "msiexec $case installed for one user (status 0)"
    tr -d '\000' <"$log" >"$log.txt"
    if ! grep -qE 'Action ended [0-9:]*: LaunchConditions\. Return value [03]\.' "$log.txt" ||
        grep -q 'Property(S): WIX_DOWNGRADE_DETECTED' "$log.txt"; then
        fail "msiexec $case failed ($status), but not by the per-machine condition (see ${log##*/})"
    fi
    if [ -e "$folder" ] || [ -n "$(dravel_entries)" ]; then fail "the refused install ($case) left traces"; fi
done
say "a per-user install (ALLUSERS=\"\", MSIINSTALLPERUSER=1) is refused by the launch condition"

say "silent install of ${msi##*/}"
status=$(msiexec_ /i "$(winpath "$msi")" /qn /l*v "$(winpath "$work/install.log")")
[ "$status" -eq 0 ] || fail "msiexec /i ${msi##*/} ended with $status"
for file in dravel.exe dravel-run.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll \
    platforms/qwindows.dll styles/qwindowsvistastyle.dll libstdc++-6.dll README.md LICENSE \
    doc/report.md doc/manifest.md; do
    [ -f "$folder/$file" ] || fail "the install has no $file"
    cmp -s "$folder/$file" "$build/msi-$version/root/$file" || fail "the installed $file is not the package's"
done
answer=$(wine "${win_folder}dravel-run.exe" --version | tr -d '\r')
[ "$answer" = "dravel-run $version" ] || fail "the installed dravel-run.exe says '$answer'"

# The machine's PATH: the old value, then the install folder; still REG_EXPAND_SZ, so that
# %SystemRoot% in it is expanded for every process (as on Windows, the value keeps it).
path=$(path_value)
[ "$path" = "$path_before;$win_folder" ] || fail "PATH is '$path' after the install, was '$path_before'"
[ "$(path_type)" = REG_EXPAND_SZ ] || fail "the install made PATH a $(path_type)"
# A new PATH reaches the processes of a new session, as after a new login on Windows: the
# prefix's server is started again.
stop
wineserver --wait
wineserver --persistent
answer=$(wine cmd /c dravel-run --version | tr -d '\r')
[ "$answer" = "dravel-run $version" ] || fail "dravel-run from PATH says '$answer' (PATH: $path)"
say "dravel-run --version from $win_folder and from PATH: $answer"

check_entry "$msi_version" "$win_folder"

# The shortcut goes into the installer's ProgramMenuFolder, which for a package with ALLUSERS=1
# is the Start menu of all users on Windows; Wine's installer gives it the user's menu.
log_property() { tr -d '\000\r' <"$work/install.log" | sed -n "s/^Property(S): $1 = //p" | tail -n 1; }
[ "$(log_property ALLUSERS)" = 1 ] || fail "the install ran with ALLUSERS='$(log_property ALLUSERS)'"
menu=$(log_property ProgramMenuFolder)
case "$menu" in
    'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\') ;;
    'C:\users\'*'\Start Menu\Programs\')
        say "(Wine's installer gives ProgramMenuFolder the user's Start menu for ALLUSERS=1 too: $menu)" ;;
    *) fail "the installer's ProgramMenuFolder is '$menu'" ;;
esac
menu=${menu#C:\\}
link="$drive/${menu//\\//}Dravel.lnk"
[ -f "$link" ] || fail "no Start menu shortcut $link"
# The link's texts: its target, working folder and icon (the installer's copy of the package's).
texts=$(strings -a -el "$link"; strings -a "$link")
grep -qxF "${win_folder}dravel.exe" <<<"$texts" || fail "the shortcut does not point at the installed dravel.exe"
grep -qxF "$win_folder" <<<"$texts" || fail "the shortcut's working folder is not $win_folder"
grep -qF "$(product_icon)" <<<"$texts" || fail "the shortcut has not the product's icon $(product_icon)"
say "Start menu shortcut Dravel.lnk -> ${win_folder}dravel.exe"

say "the installed editor opens the demo's task file"
cp examples/demo/update.ini "$drive/update.ini"
(cd "$work" && exec wine "${win_folder}dravel.exe" 'C:\update.ini' >"$work/editor.log" 2>&1) &
app=$!
tool=$drive/dravel-window.exe
cp "$build/bin/dravel-window.exe" "$tool"
wine 'C:\dravel-window.exe' wait '*update.ini - Dravel' 60 >/dev/null ||
    fail "the installed dravel.exe shows no window"
sleep 1
import -window root "$work/installed.png" || fail "no picture of the display"
# The visible top-level windows beside the picture, for whoever looks at it (the editor's and
# the console it opens for its log, captioned with the program's path: Wine draws it without a
# frame, the tall bar above the editor's window).
wine 'C:\dravel-window.exe' list | tr -d '\r' >"$work/windows.txt" || true
wine 'C:\dravel-window.exe' close '*update.ini - Dravel' >/dev/null
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "the installed dravel.exe ended with status $status"
rm -f "$tool" "$drive/update.ini"
say "the editor's window shown and closed: $work/installed.png"

say "silent removal"
status=$(msiexec_ /x "$(winpath "$msi")" /qn /l*v "$(winpath "$work/remove.log")")
[ "$status" -eq 0 ] || fail "msiexec /x ended with $status"
check_removed install

# An administrator's folder for the old version (INSTALLDIR on the command line); the upgrade,
# given none, stays there. The parent folder is the administrator's, made before and removed
# after.
tools='C:\Tools\Dravel\'
mkdir "$drive/Tools"
say "silent install of ${old_msi##*/} into $tools, then the signed ${msi##*/} over it"
status=$(msiexec_ /i "$(winpath "$old_msi")" /qn "INSTALLDIR=$tools" /l*v "$(winpath "$work/install-old.log")")
[ "$status" -eq 0 ] || fail "msiexec /i ${old_msi##*/} INSTALLDIR=$tools ended with $status"
check_entry 0.9.0 "$tools"
[ ! -e "$folder" ] || fail "the install into $tools made $folder"
check_path "$tools" "the install into $tools"
status=$(msiexec_ /i "$(winpath "$work/signed.msi")" /qn /l*v "$(winpath "$work/upgrade.log")")
[ "$status" -eq 0 ] || fail "msiexec /i of the signed ${msi##*/} over ${old_msi##*/} ended with $status"
check_entry "$msi_version" "$tools"
[ ! -e "$folder" ] || fail "the upgrade went to $folder, not to $tools"
answer=$(wine "${tools}dravel-run.exe" --version | tr -d '\r')
[ "$answer" = "dravel-run $version" ] || fail "the upgraded dravel-run.exe says '$answer'"
check_path "$tools" "the upgrade"
say "the upgrade leaves one install, $msi_version in $tools, and one PATH entry"

# The older package finds the newer product and its launch condition refuses the downgrade.
status=$(msiexec_ /i "$(winpath "$old_msi")" /qn /l*v "$(winpath "$work/downgrade.log")")
[ "$status" -ne 0 ] || fail "${old_msi##*/} replaced the newer version (status 0)"
tr -d '\000' <"$work/downgrade.log" >"$work/downgrade.txt"
if ! grep -qE 'Action ended [0-9:]*: LaunchConditions\. Return value [03]\.' "$work/downgrade.txt" ||
    ! grep -qF "Property(S): WIX_DOWNGRADE_DETECTED = $(dravel_entries | sed 's/.*\\//')" "$work/downgrade.txt"; then
    fail "${old_msi##*/} failed ($status), but not as a downgrade (see downgrade.log)"
fi
check_entry "$msi_version" "$tools"
say "${old_msi##*/} refuses to replace $msi_version (status $status)"

status=$(msiexec_ /x "$(winpath "$msi")" /qn /l*v "$(winpath "$work/remove-upgrade.log")")
[ "$status" -eq 0 ] || fail "msiexec /x after the upgrade ended with $status"
rmdir "$drive/Tools" || fail "the removal left files in C:\Tools"
check_removed upgrade

