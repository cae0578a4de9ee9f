#!/usr/bin/env bash
# Builds the Windows Installer package of Dravel from the editor's Windows build (what
# `cmake --install` puts into the zip) with wixl and wixl-heat (msitools):
#   build-msi.sh BUILD [VERSION]      gives BUILD/dravel-VERSION-x64.msi
# VERSION is the project's unless given (the upgrade check builds a lower one). The product
# itself is data/windows/dravel.wxs; the files are a fragment that wixl-heat writes for the
# install. What wixl 0.101 cannot say in WiX is added to the package's tables with msibuild:
# the system PATH entry (Environment table), the refusal of a per-user install
# (LaunchCondition table) and INSTALLDIR as a secure property.
#
# The package is not signed: a release manager signs it with their own certificate, e.g.
#   osslsigncode sign -pkcs12 release.p12 -askpass -n Dravel -i https://dravel.example.org \
#     -t http://timestamp.digicert.com -in dravel-1.0-x64.msi -out dravel-1.0-x64-signed.msi
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: build-msi.sh BUILD [VERSION]}
version=${2:-$(sed -n 's/^project(Dravel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)}
# Windows Installer compares three numbers: major.minor.build.
IFS=. read -r major minor patch _ <<<"$version.0.0"
msi_version=$major.${minor:-0}.${patch:-0}

stage=$PWD/$build/msi-$version
rm -rf "$stage"
mkdir -p "$stage"
cmake --install "$build" --prefix "$stage/root" --strip >/dev/null
[ -f "$stage/root/dravel.exe" ] || {
    echo "build-msi: $build has no dravel.exe: it is not the editor's Windows build" >&2
    exit 1
}
# wixl reads sources by relative paths only.
cp data/icons/dravel.ico "$stage/dravel.ico"
(cd "$stage/root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) |
    wixl-heat --prefix "" --directory-ref INSTALLDIR --component-group DravelFiles \
        --var var.SourceDir --win64 >"$stage/files.wxs"
# The size Apps & features shows (ARPSIZE, KiB): the installed files, rounded up.
size=$(find "$stage/root" -type f -printf '%s\n' | awk '{ n += $1 } END { printf "%d", (n + 1023) / 1024 }')
source=$PWD/data/windows/dravel.wxs
(cd "$stage" && wixl --arch x64 -D Win64=yes -D Version="$msi_version" -D SourceDir=root \
    -D Icon=dravel.ico -D Size="$size" -o package.msi "$source" files.wxs)

msi=$stage/package.msi
query() { msibuild "$msi" -q "$1"; }
# The install folder last on the system PATH ("=": set at install, "-": removed with the
# component, "*": the machine's environment; "[~];" appends to the value there).
query "CREATE TABLE \`Environment\` (\`Environment\` CHAR(72) NOT NULL, \`Name\` CHAR(255) NOT NULL LOCALIZABLE, \`Value\` CHAR(255) LOCALIZABLE, \`Component_\` CHAR(72) NOT NULL PRIMARY KEY \`Environment\`)"
query "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('DravelPath', '=-*PATH', '[~];[INSTALLDIR]', 'SystemPath')"
query "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)"
query "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
# Per machine only: an install for one user (ALLUSERS="" or MSIINSTALLPERUSER=1) is refused
# before anything changes, with this message in the log and the error dialog.
query "INSERT INTO \`LaunchCondition\` (\`Condition\`, \`Description\`) VALUES ('Installed OR (ALLUSERS = 1 AND NOT MSIINSTALLPERUSER)', 'Dravel installs for all users of the machine only: install it as an administrator, without ALLUSERS or MSIINSTALLPERUSER.')"

# The install folder given on the command line reaches the installer's service (a secure
# property), as WiX's Secure="yes" would say, beside the properties wixl made secure.
secure=$(msiinfo export "$msi" Property | tr -d '\r' | sed -n 's/^SecureCustomProperties\t//p')
if [ -n "$secure" ]; then
    query "UPDATE \`Property\` SET \`Value\` = 'INSTALLDIR;$secure' WHERE \`Property\` = 'SecureCustomProperties'"
else
    query "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('SecureCustomProperties', 'INSTALLDIR')"
fi

out=$build/dravel-$version-x64.msi
mv "$msi" "$out"
echo "$out"
