#!/usr/bin/env bash
# Checks of the .deb that `make package` made, one step at a time (CI runs each as a stage):
#   check-package.sh lint    BUILD   lintian: no error, and no warning or info tag that the
#                                    package's overrides (data/debian/lintian-overrides) do
#                                    not name with its reason
#   check-package.sh data    BUILD   desktop-file-validate and appstreamcli validate on the
#                                    desktop entry and the AppStream file in the package
#   check-package.sh install BUILD   apt-get install of the package, the installed programs,
#                                    manual page and completion tried, then the package and
#                                    whatever it brought removed again
set -euo pipefail
cd "$(dirname "$0")/.."
step=${1:?usage: check-package.sh lint|data|install BUILD}
build=${2:-build}

shopt -s nullglob
debs=("$build"/dravel_*.deb)
if [ ${#debs[@]} -ne 1 ]; then
    echo "check-package: expected one $build/dravel_*.deb (make package), found ${#debs[@]}" >&2
    exit 1
fi
deb=${debs[0]}
failed=0
fail() {
    echo "check-package: FAIL: $*" >&2
    failed=1
}

# lintian warns when it runs as root, as CI does; that is no finding about the package.
lintian_quietly() {
    lintian "$@" 2>&1 | grep -v '^running with root privileges is not recommended!$' || true
}

lint() {
    scripts/install-deps.sh lintian
    echo "--- the tags that the package's overrides name, with their reasons"
    lintian_quietly --display-info --show-overrides "$deb"
    echo "--- any other tag fails the check"
    local status=0 out
    out=$(lintian --fail-on error,warning,info --display-info "$deb" 2>&1) || status=$?
    printf '%s\n' "$out" | grep -v '^running with root privileges is not recommended!$' || true
    [ "$status" -eq 0 ] || fail "lintian has findings on $deb that no override names"
    [ "$failed" -eq 1 ] || echo "lintian: no error, warning or info tag beyond the overrides"
}

data() {
    scripts/install-deps.sh desktop-file-utils appstream
    local tree
    tree=$(mktemp -d)
    trap 'rm -rf "$tree"' RETURN
    dpkg-deb -x "$deb" "$tree"
    local desktop=("$tree"/usr/share/applications/*.desktop)
    local metainfo=("$tree"/usr/share/metainfo/*.metainfo.xml)
    [ ${#desktop[@]} -eq 1 ] || fail "the package holds ${#desktop[@]} desktop entries, not 1"
    [ ${#metainfo[@]} -eq 1 ] || fail "the package holds ${#metainfo[@]} AppStream files, not 1"
    for file in "${desktop[@]}"; do
        desktop-file-validate "$file" || fail "desktop-file-validate: ${file#$tree}"
        echo "desktop-file-validate: ${file#$tree} is valid"
    done
    for file in "${metainfo[@]}"; do
        appstreamcli validate --no-net "$file" || fail "appstreamcli validate: ${file#$tree}"
    done
}

# The packages installed now, one "name version" a line.
installed_packages() {
    dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package} ${Version}\n' |
        awk '$1 ~ /^.i/ { print $2, $3 }' | sort
}

remove_again() {
    local after added
    echo "--- removing dravel and what it brought"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 purge -y -q dravel >/dev/null
    after=$(mktemp)
    installed_packages >"$after"
    added=$(comm -13 "$before" "$after" | cut -d' ' -f1)
    if [ -n "$added" ]; then
        # shellcheck disable=SC2086
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 purge -y -q $added >/dev/null
    fi
    installed_packages >"$after"
    if ! cmp -s "$before" "$after"; then
        echo "check-package: the installed packages differ from before:" >&2
        diff "$before" "$after" >&2 || true
        failed=1
    fi
    rm -f "$before" "$after"
}

install() {
    scripts/install-deps.sh man-db
    if dpkg-query -W -f='${db:Status-Abbrev}' dravel 2>/dev/null | grep -q '^.i'; then
        echo "check-package: a package dravel is installed already; remove it first, so that" \
             "the check can leave the machine as it found it" >&2
        exit 1
    fi
    before=$(mktemp)
    installed_packages >"$before"
    trap remove_again EXIT
    echo "--- apt-get install ./$deb"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -q "./$deb" >/dev/null

    local version
    version=$(/usr/bin/dravel-run --version)
    echo "/usr/bin/dravel-run --version: $version"
    [ "$version" = "dravel-run $(dpkg-deb -f "$deb" Version)" ] ||
        fail "the installed dravel-run says '$version'"
    local page
    page=$(man -w dravel-run) || fail "man -w dravel-run finds no manual page"
    echo "man -w dravel-run: $page"
    [ "$page" = /usr/share/man/man1/dravel-run.1.gz ] || fail "man -w dravel-run gives $page"
    man -w dravel >/dev/null || fail "man -w dravel finds no manual page"
    local check
    check=$(/usr/bin/dravel-run --check examples/demo/update.ini) ||
        fail "the installed dravel-run --check examples/demo/update.ini failed"
    printf '%s\n' "$check"
    [ "$(printf '%s\n' "$check" | tail -1)" = OK ] || fail "--check did not end with OK"
    # The editor: installed where the desktop entry starts it, with every library it needs.
    [ -x /usr/bin/dravel ] || fail "/usr/bin/dravel is not installed"
    if ldd /usr/bin/dravel | grep 'not found'; then fail "/usr/bin/dravel misses libraries"; fi
    # It opens the demo's task file and keeps running until the time-out ends it (status 124);
    # its settings go to a scratch folder, not to this user's.
    local home status=0
    home=$(mktemp -d)
    HOME=$home XDG_CONFIG_HOME=$home QT_QPA_PLATFORM=offscreen \
        timeout 5 /usr/bin/dravel examples/demo/update.ini >/dev/null 2>&1 || status=$?
    rm -rf "$home"
    [ "$status" -eq 124 ] || fail "/usr/bin/dravel ended with status $status instead of running"
    echo "/usr/bin/dravel: opened the demo's task file and ran until stopped"
    bash -c '. /usr/share/bash-completion/completions/dravel-run && complete -p dravel-run' ||
        fail "the installed completion does not register for dravel-run"
    [ -f /usr/share/icons/hicolor/scalable/apps/org.dravel.Dravel.svg ] ||
        fail "the icon is not installed"
}

case $step in
    lint) lint ;;
    data) data ;;
    install) install ;;
    *) echo "check-package: unknown step $step (lint, data or install)" >&2; exit 64 ;;
esac
exit "$failed"
