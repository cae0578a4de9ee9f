#!/usr/bin/env bash
# Builds Qt (qtbase: Core, Gui, Widgets, Test and the Windows platform plugin) for 64-bit Windows
# with Debian's mingw-w64 compilers, from Debian's own source package of the qt6-base that the
# Linux build uses, and installs it into a cache folder that every later build reuses:
#   scripts/build-qt-mingw.sh            builds the cache when it is missing, prints its folder
#   scripts/build-qt-mingw.sh --print    prints the cache folder only (built or not)
#
# The cache is keyed by Qt's version and the compiler's, so a Qt or mingw-w64 update makes a new
# one: /var/cache/dravel/qt6-mingw-<qt version>-gcc<major> (DRAVEL_QT_MINGW_CACHE overrides the
# parent folder). The build takes about 90 CPU-minutes: some 12 minutes on 8 cores, 45 on 2.
#
# Run as root, it adds a deb-src entry for the configured suites (apt checks the source
# package's signature through the signed Sources index), makes the unprivileged user of the
# Windows tests and builds as that user: nothing of the build runs as root. Run as another user,
# it builds as that user, and the deb-src entry and the cache's parent folder must exist.
set -euo pipefail
cd "$(dirname "$0")/.."

build_user=${DRAVEL_WINE_USER:-dravel-wine}
jobs=${QT_JOBS:-${JOBS:-$(nproc)}}
cache_parent=${DRAVEL_QT_MINGW_CACHE:-/var/cache/dravel}
triplet=x86_64-w64-mingw32

say() { echo "--- build-qt-mingw: $*" >&2; }

qt_version() {
    dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null | sed 's/+.*//; s/-.*//'
}

cache_folder() {
    local qt gcc
    qt=$(qt_version)
    [ -n "$qt" ] || { echo "build-qt-mingw: qt6-base-dev is not installed" >&2; exit 1; }
    gcc=$("$triplet-g++-posix" -dumpversion | sed 's/[^0-9].*//')
    echo "$cache_parent/qt6-mingw-$qt-gcc$gcc"
}

# A cache is whole once its marker is there: the marker is written last, after the install.
cache_ready() { [ -f "$1/.dravel-qt-ready" ]; }

add_deb_src() {
    # shellcheck disable=SC2016 # apt's own format, not the shell's
    if apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then return; fi
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        say "adding the deb-src entry /etc/apt/sources.list.d/dravel-deb-src.sources"
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            >/etc/apt/sources.list.d/dravel-deb-src.sources
    else
        say "adding the deb-src entry /etc/apt/sources.list.d/dravel-deb-src.list"
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/dravel-deb-src.list
    fi
    apt-get update -q >/dev/null
}

as_root() {
    scripts/install-deps.sh dpkg-dev xz-utils g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
        qt6-base-dev qt6-base-dev-tools cmake ninja-build perl
    local cache
    cache=$(cache_folder)
    if cache_ready "$cache"; then echo "$cache"; return; fi
    add_deb_src
    if ! id -u "$build_user" >/dev/null 2>&1; then
        say "creating the user $build_user"
        useradd --create-home --shell /bin/bash "$build_user"
    fi
    install -d -m 755 "$cache_parent"
    # The user writes the new cache beside the final folder and renames it into place.
    chown "$build_user" "$cache_parent"
    local home
    home=$(getent passwd "$build_user" | cut -d: -f6)
    runuser -u "$build_user" -- env -i \
        HOME="$home" USER="$build_user" LOGNAME="$build_user" PATH=/usr/local/bin:/usr/bin:/bin \
        LANG=C.UTF-8 QT_JOBS="$jobs" DRAVEL_QT_MINGW_CACHE="$cache_parent" \
        bash "$PWD/scripts/build-qt-mingw.sh"
}

# The ninja status line is printed once per 5 per cent, with the time since the build began and
# an estimate of the time left; errors are printed as they come.
progress() {
    local line done_ total pct next=0 start=$SECONDS el left
    while IFS= read -r line; do
        if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
            done_=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
            pct=$((100 * done_ / total))
            [ "$pct" -ge "$next" ] || continue
            el=$((SECONDS - start))
            left=$((el * (total - done_) / (done_ > 0 ? done_ : 1)))
            say "$(printf '%3d%%' "$pct") ($done_/$total steps), $((el / 60)) min so far, about $((left / 60 + 1)) min left"
            next=$((pct - pct % 5 + 5))
        elif [[ $line == *error:* || $line == FAILED* ]]; then
            echo "$line" >&2
        fi
    done
}

as_user() {
    local cache
    cache=$(cache_folder)
    if cache_ready "$cache"; then echo "$cache"; return; fi
    [ -w "$cache_parent" ] || { echo "build-qt-mingw: cannot write $cache_parent" >&2; exit 1; }
    exec 8>"$cache_parent/.build.lock"
    # Another build of the same cache finishes first; this one then finds it whole.
    if ! flock -n 8; then
        say "another build of the Qt cache runs: waiting for it"
        flock 8
    fi
    if cache_ready "$cache"; then echo "$cache"; return; fi

    local version work start cpu_start
    version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
    work=${TMPDIR:-/tmp}/dravel-qt-mingw-$(id -un)
    start=$(date +%s)
    cpu_start=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
    say "building Qt $(qt_version) for $triplet into $cache"
    say "about 90 CPU-minutes: some $((90 / jobs + 2)) minutes with $jobs jobs"
    rm -rf "$work"
    mkdir -p "$work"
    cd "$work"
    say "fetching Debian's source package qt6-base $version"
    apt-get source -q --download-only "qt6-base=$version" >/dev/null
    dpkg-source -x qt6-base_*.dsc src >/dev/null
    local srcdir=$work/src

    cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $triplet-gcc-posix)
set(CMAKE_CXX_COMPILER $triplet-g++-posix)
set(CMAKE_RC_COMPILER $triplet-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triplet)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
    local stage=$cache.new
    rm -rf "$stage"
    say "configuring"
    local features=(
        # The editor uses Core, Gui, Widgets and Test.
        -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
        -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
        # Debian's repacked source has no wintab.h.
        -DFEATURE_tabletevent=OFF
        # Qt's own copies: the mingw sysroot has none of these.
        -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF
        -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_jpeg=OFF
        -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_md4c=OFF
        -DFEATURE_zstd=OFF -DFEATURE_glib=OFF -DFEATURE_icu=OFF
    )
    cmake -S "$srcdir" -B "$work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_QMAKE_TARGET_MKSPEC=win32-g++ -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
        -DBUILD_WITH_PCH=OFF "${features[@]}" >"$work/configure.log" 2>&1 ||
        { tail -n 40 "$work/configure.log" >&2; exit 1; }
    grep -E '^ *(OpenGL|Windows|Tablet|Freetype|HarfBuzz|PNG|zlib)' "$work/configure.log" | head -20 || true
    say "building with $jobs jobs"
    NINJA_STATUS='[%f/%t] ' cmake --build "$work/build" -j "$jobs" 2>&1 | tee "$work/build.log" | progress
    [ "${PIPESTATUS[0]}" -eq 0 ] || { tail -n 40 "$work/build.log" >&2; exit 1; }
    say "installing"
    cmake --install "$work/build" >"$work/install.log"
    local wall=$(($(date +%s) - start)) ticks cpu
    ticks=$(getconf CLK_TCK)
    # The CPU time of this script and every process it waited for.
    cpu=$(awk -v t="$ticks" -v s="$cpu_start" '{printf "%d", ($14 + $15 + $16 + $17 - s) / t}' /proc/$$/stat)
    printf 'qt6-base %s\ncompiler %s\nwall %d s\ncpu %d s\njobs %d\n' "$version" \
        "$("$triplet-g++-posix" --version | head -n 1)" "$wall" "$cpu" "$jobs" >"$stage/.dravel-qt-build"
    touch "$stage/.dravel-qt-ready"
    rm -rf "$cache"
    mv "$stage" "$cache"
    cd /
    rm -rf "$work"
    say "done in $((wall / 60)) min $((wall % 60)) s (CPU $((cpu / 60)) min), $(du -sh "$cache" | cut -f1)"
    echo "$cache"
}

if [ "${1:-}" = --print ]; then
    cache_folder
elif [ "$(id -u)" -eq 0 ]; then
    as_root
else
    as_user
fi
