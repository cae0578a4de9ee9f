#!/usr/bin/env bash
# Cross-builds the core, its tests and dravel-run.exe for Windows with mingw-w64 and runs the
# tests under Wine:
#   test-windows.sh          the core's tests and dravel-run.exe, in build-windows/
#   test-windows.sh --gui    the editor: Qt for mingw is built first when its cache is missing
#                            (scripts/build-qt-mingw.sh), then dravel.exe and the editor's tests
#                            in build-windows-gui/, run on Qt's windows platform under Xvfb, and
#                            the checks of scripts/windows-gui-checks.sh (a real -run, the
#                            editor's own update, the zip in a fresh prefix)
#   test-windows.sh --msi    the MSI package of the editor's build in a fresh prefix: silent
#                            install, upgrade and removal (scripts/msi-checks.sh)
#   test-windows.sh --screenshots
#                            docs/screenshot-windows.png and docs/screenshot-windows-run.png:
#                            the editor under Wine, the demo's task file open and in a run
#
# TESTS=REGEX runs only the CTest entries that match it (ctest -R), and none of the checks that
# follow the tests (the zip, scripts/windows-gui-checks.sh): the shared Wine lock is then held
# for those few tests alone. A filter that matches no entry fails.
#
# Run as root (as CI does), it works as the unprivileged user dravel-wine in a copy of the tree
# that this user owns: as root, Wine lets a read-only file be overwritten, which would hide every
# access-denied case. Run as any other user, it works in place.
#
# COMPILER_CACHE=FOLDER (as the Makefile's): the cross builds compile through ccache, whose
# objects the Wine user keeps in FOLDER/mingw-w64.
#
# The Wine prefix is made once and kept; one wineserver serves the whole run and is stopped at
# the end. The scratch drive of the tests is a dosdevices link to a small folder of the build
# tree, never the drive that maps "/".
set -euo pipefail
cd "$(dirname "$0")/.."

wine_user=${DRAVEL_WINE_USER:-dravel-wine}
jobs=${JOBS:-$(nproc)}
tests=${TESTS:-}
gui=false screenshots=false msi=false
case "${1:-}" in
    --gui) gui=true ;;
    --screenshots) gui=true screenshots=true ;;
    --msi) gui=true msi=true ;;
    "") ;;
    *)
        echo "usage: test-windows.sh [--gui | --screenshots | --msi]" >&2
        exit 64
        ;;
esac
if $gui; then
    build=${BUILD_WINDOWS_GUI:-build-windows-gui}
else
    build=${BUILD_WINDOWS:-build-windows}
fi

stage() { echo "--- test-windows: $*"; }

as_root() {
    if ! id -u "$wine_user" >/dev/null 2>&1; then
        stage "creating the user $wine_user"
        useradd --create-home --shell /bin/bash "$wine_user"
    fi
    local qt=""
    if $gui; then
        # As root the script builds as the same unprivileged user.
        qt=$(scripts/build-qt-mingw.sh)
    fi
    local home tree
    home=$(getent passwd "$wine_user" | cut -d: -f6)
    # One copy per source tree, so two checkouts never share a build.
    tree=$home/trees/$(printf %s "$PWD" | sha1sum | cut -c1-12)
    install -d -o "$wine_user" -g "$(id -gn "$wine_user")" "$home/trees" "$tree"
    # Copies of checkouts (CI's fresh clones among them) that no run has used for a week.
    find "$home/trees" -mindepth 1 -maxdepth 1 -type d -mtime +7 ! -path "$tree" \
        -exec rm -rf {} + 2>/dev/null || true
    touch "$tree"
    if [ -n "${COMPILER_CACHE:-}" ]; then
        install -d "$COMPILER_CACHE"
        install -d -o "$wine_user" -g "$(id -gn "$wine_user")" "$COMPILER_CACHE/mingw-w64"
    fi
    stage "copying the tree to $tree"
    # Changed files get the time of the copy, unchanged ones keep theirs: the copy's build then
    # remakes what changed even when the checkout's time is older than its last build.
    rsync -rlpgoD --checksum --delete --chown="$wine_user:$(id -gn "$wine_user")" \
        --exclude='/build*/' --exclude='/.git' --exclude='/compile_commands.json' \
        ./ "$tree/"
    runuser -u "$wine_user" -- env -i \
        HOME="$home" USER="$wine_user" LOGNAME="$wine_user" PATH=/usr/local/bin:/usr/bin:/bin \
        LANG=C.UTF-8 WERROR="${WERROR:-OFF}" JOBS="$jobs" BUILD_WINDOWS="$build" TESTS="$tests" \
        BUILD_WINDOWS_GUI="$build" DRAVEL_QT_MINGW="$qt" COMPILER_CACHE="${COMPILER_CACHE:-}" \
        "$tree/scripts/test-windows.sh" "$@"
    if $screenshots; then
        cp "$tree/docs/screenshot-windows.png" "$tree/docs/screenshot-windows-run.png" docs/
    fi
    if $msi; then
        # The packages and the picture of the installed editor, for a look.
        mkdir -p "$build"
        cp "$tree/$build"/dravel-*-x64.msi "$build/"
        cp "$tree/$build/msi-checks/installed.png" "$build/msi-installed.png" 2>/dev/null || true
    fi
}

# The prefix lives in the user's home and survives the run; a marker says it was made whole.
make_prefix() {
    if [ -f "$WINEPREFIX/.dravel-prefix-ready" ]; then return; fi
    stage "creating the Wine prefix $WINEPREFIX"
    rm -rf "$WINEPREFIX"
    local start=$SECONDS
    wineboot --init >/dev/null 2>&1 || true
    wineserver --wait
    [ -d "$WINEPREFIX/drive_c/windows" ] || { echo "wineboot made no prefix" >&2; exit 1; }
    touch "$WINEPREFIX/.dravel-prefix-ready"
    stage "prefix made in $((SECONDS - start)) s"
}

# A kept prefix can be broken since (a Wine update, a run killed while it was written): it must
# still start a Windows program and answer. This first start also lets Wine finish whatever
# it does on the first run after a prefix was made, before any test runs.
prefix_answers() {
    [ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ] || return 1
    local answer
    answer=$(timeout 120 wine cmd.exe /c echo dravel-prefix-ok 2>/dev/null | tr -d '\r') || return 1
    [ "$answer" = "dravel-prefix-ok" ]
}

start_server() {
    # The server must not hold the lock: it is released when this run ends, after the server.
    wineserver --persistent 9>&-
}

stop_server() {
    wineserver --kill >/dev/null 2>&1; wineserver --wait >/dev/null 2>&1 || true
}

# Wine's own fonts (Tahoma for "MS Shell Dlg"), as Windows has them.
add_windows_fonts() {
    scripts/wine-fonts.sh
}

# A prefix that fails the check is made again, once.
ready_prefix() {
    make_prefix
    add_windows_fonts
    start_server
    if prefix_answers; then return; fi
    stage "the Wine prefix $WINEPREFIX does not answer: making it again"
    stop_server
    rm -f "$WINEPREFIX/.dravel-prefix-ready"
    make_prefix
    add_windows_fonts
    start_server
    prefix_answers || { echo "the new Wine prefix does not start a program either" >&2; exit 1; }
}

# The build tree is configured anew (its cache dropped) when it was made with another toolchain
# file or another version of it: CMake itself reads the compilers of a tree only once.
configure() {
    local toolchain=cmake/mingw-w64-x86_64.cmake stamp=$build/.dravel-toolchain
    local sum fresh=()
    sum=$(sha1sum "$toolchain" | cut -c1-40)
    if [ -f "$build/CMakeCache.txt" ] && [ "$(cat "$stamp" 2>/dev/null)" != "$sum" ]; then
        stage "the toolchain file changed: configuring $build afresh"
        fresh=(--fresh)
    fi
    local gui_options=()
    if $gui; then
        gui_options=(-DDRAVEL_QT_MINGW="$DRAVEL_QT_MINGW" -DDRAVEL_CORE_TESTS=OFF)
    fi
    local cache_options=()
    if [ -n "${COMPILER_CACHE:-}" ]; then
        cache_options=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake "${fresh[@]}" -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DDRAVEL_TEST_DRIVE=T: -DDRAVEL_WERROR="${WERROR:-OFF}" "${gui_options[@]}" \
        "${cache_options[@]}" >/dev/null
    echo "$sum" >"$stamp"
}

# The zip of `make package` on this build: dravel-run.exe with its README and licence, and the
# program in it runs.
check_zip() {
    rm -f "$build"/dravel-run-*-win64.zip
    (cd "$build" && cpack -G ZIP >/dev/null)
    local zips=("$build"/dravel-run-*-win64.zip)
    local unpacked=$build/zip-check
    rm -rf "$unpacked"
    mkdir -p "$unpacked"
    (cd "$unpacked" && cmake -E tar xf "../${zips[0]##*/}")
    local folder=("$unpacked"/dravel-run-*-win64)
    for file in dravel-run.exe README.md LICENSE; do
        [ -f "${folder[0]}/$file" ] || { echo "${zips[0]} holds no $file" >&2; exit 1; }
    done
    # The program is stripped; its debug information is a file of its own beside the zip.
    [ -f "$build/dravel-run.exe.debug" ] || { echo "no $build/dravel-run.exe.debug" >&2; exit 1; }
    if x86_64-w64-mingw32-objdump -h "${folder[0]}/dravel-run.exe" | grep -q '\.debug_info'; then
        echo "the zip's dravel-run.exe holds its debug information" >&2
        exit 1
    fi
    local version
    version=$(wine "${folder[0]}/dravel-run.exe" --version | tr -d '\r')
    [ "$version" = "dravel-run $(sed -n 's/^project(Dravel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ] ||
        { echo "the zip's dravel-run.exe says '$version'" >&2; exit 1; }
    stage "${zips[0]}: dravel-run.exe (${version}), README.md, LICENSE"
}

# T: is the scratch drive of the drive-root cases; it maps a folder of the build tree.
map_test_drive() {
    local folder=$PWD/$build/test-drive-t
    rm -rf "$folder"
    mkdir -p "$folder"
    # The tests write to the drive only when they find this marker on it.
    touch "$folder/dravel-scratch-drive"
    ln -sfn "$folder" "$WINEPREFIX/dosdevices/t:"
}

# An X server of its own for the windows of the editor's tests (Qt's windows platform draws
# through Wine's X11 driver): Xvfb picks a free display number and says which.
start_display() {
    local fifo
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    xvfb_pid=$!
    local number
    read -r -t 30 number <"$fifo" || { echo "Xvfb did not start" >&2; exit 1; }
    rm -f "$fifo"
    export DISPLAY=:$number
    stage "Xvfb on $DISPLAY"
}

stop_display() {
    if [ -n "${xvfb_pid:-}" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}

finish() {
    stop_server
    stop_display
}

# The editor as Wine shows it, on Qt's windows platform: the pictures of `make screenshot`.
take_screenshots() {
    local tool=$build/bin/dravel-screenshot.exe docs=Z:${PWD//\//\\}\\docs
    wine "$tool" "Z:${PWD//\//\\}\\examples\\demo\\update.ini" "$docs\\screenshot-windows.png" \
        "install program" >/dev/null
    stage "docs/screenshot-windows.png"
    wine "$tool" --run "$docs\\screenshot-windows-run.png" >/dev/null
    stage "docs/screenshot-windows-run.png"
}

as_user() {
    export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-dravel}
    export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    if [ -n "${COMPILER_CACHE:-}" ]; then
        export CCACHE_DIR=$COMPILER_CACHE/mingw-w64 CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
        export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-3G}
    fi
    if $gui; then
        [ -n "${DRAVEL_QT_MINGW:-}" ] || DRAVEL_QT_MINGW=$(scripts/build-qt-mingw.sh)
        export DRAVEL_QT_MINGW
    fi

    stage "configuring $build"
    configure
    stage "building"
    if $screenshots; then
        cmake --build "$build" -j "$jobs" --target dravel-screenshot dravel_windows_dlls
    else
        cmake --build "$build" -j "$jobs"
    fi

    # Runs of several trees share the prefix and its server: one at a time from here on.
    exec 9>"$HOME/.test-windows.lock"
    local waited=$SECONDS
    flock 9
    [ $((SECONDS - waited)) -eq 0 ] || stage "waited $((SECONDS - waited)) s for the Wine lock"
    trap finish EXIT
    if $gui; then
        start_display
    fi
    ready_prefix
    if $screenshots; then
        take_screenshots
        return
    fi
    if $msi; then
        scripts/msi-checks.sh "$build"
        return
    fi
    map_test_drive
    # No test is ever run twice: the emulator's wrapper (scripts/wine-run-test.sh) tries again
    # only when Wine fails to start a program at all.
    if [ -n "$tests" ]; then
        stage "running the tests matching '$tests' under $(wine --version)"
        (cd "$build" && ctest --output-on-failure -j "$jobs" -R "$tests" --no-tests=error)
        stage "TESTS is set: the checks after the tests are left out"
        return
    fi
    stage "running the tests under $(wine --version)"
    (cd "$build" && ctest --output-on-failure -j "$jobs")
    if $gui; then
        scripts/windows-gui-checks.sh "$build"
    else
        stage "packaging"
        check_zip
    fi
}

if [ "$(id -u)" -eq 0 ]; then
    as_root "$@"
else
    as_user
fi
