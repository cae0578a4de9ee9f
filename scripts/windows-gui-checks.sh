#!/usr/bin/env bash
# The editor's checks under Wine that no test program can make from the inside, run by
# scripts/test-windows.sh --gui after the editor's tests, with its prefix, server and display:
#   windows-gui-checks.sh BUILD
#
# - run: `dravel.exe tasks.ini -run` in the working folder x:\updater updates a running program:
#   the program goes to backup\program.exe_old0, the new file takes its place, the console shows
#   the run's lines, the "Done" box is found by its window and closed, the main window stays open
#   until it is closed, and the program then ends with status 0.
# - self-update: dravel.exe runs a task file that replaces dravel.exe and its Qt DLLs in the
#   folder it runs from, all of them in use: each goes to backup, the new files are in place,
#   the run ends with "Done", and the next start runs the new files.
# - zip: the zip of `make package-windows` unpacked in a fresh prefix, which has nothing else:
#   dravel-run.exe --version answers, and dravel.exe opens a task file and shows its window.
set -euo pipefail
cd "$(dirname "$0")/.."

build=$1
bin=$PWD/$build/bin
work=$PWD/$build/gui-checks
window_tool=$bin/dravel-window.exe

say() { echo "--- windows-gui-checks: $*"; }
fail() {
    echo "windows-gui-checks: $*" >&2
    exit 1
}

# The Windows form of a path under "/": Wine's drive Z: maps "/".
winpath() {
    local path=${1//\//\\}
    printf 'Z:%s' "$path"
}

# The programs this script starts, ended at its end if they are still there.
started=()
cleanup() {
    local pid
    for pid in "${started[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT

wait_window() { wine "$window_tool" wait "$@" | tr -d '\r'; }
close_window() { wine "$window_tool" close "$@" >/dev/null; }

# Waits up to $2 seconds for the process $1 to end; its status is in $status.
wait_exit() {
    local pid=$1 limit=$2 waited=0
    while kill -0 "$pid" 2>/dev/null; do
        [ "$waited" -lt $((limit * 10)) ] || fail "process $pid did not end within $limit s"
        sleep 0.1
        waited=$((waited + 1))
    done
    status=0
    wait "$pid" || status=$?
}

# A copy of a program with bytes of its own appended: it still runs, and its content differs.
new_version() {
    { cat "$1"; printf '\ndravel %s\n' "$3"; } >"$2"
}

write_copy_task() {
    local file=$1 target=$2
    shift 2
    {
        printf '[main]\ntype = root\ntask_name = "update"\nenabled = true\npriority = 0\n'
        printf 'sub_task_count = 1\n\n[main.0000]\ntype = copy_files\n'
        printf 'task_name = "install program"\nenabled = true\npriority = 0\n'
        printf 'target_folder = "%s"\nfile_count = %d\n' "$target" "$#"
        local i=0 source
        for source in "$@"; do
            printf 'file%d = %s\n' "$i" "$source"
            i=$((i + 1))
        done
    } >"$file"
}

same() { cmp -s "$1" "$2" || fail "$2 is not $1"; }

check_run() {
    say "run: dravel.exe tasks.ini -run onto a running program"
    local dir=$work/run
    rm -rf "$dir"
    mkdir -p "$dir/updater/dest" "$dir/updater/new"
    cp "$bin/dravel-helper.exe" "$dir/updater/dest/program.exe"
    new_version "$bin/dravel-helper.exe" "$dir/updater/new/program.exe" new
    write_copy_task "$dir/updater/tasks.ini" dest 'new\program.exe'
    # The working folder x:\updater is a folder of this check.
    ln -sfn "$dir" "$WINEPREFIX/dosdevices/x:"

    DRAVEL_HELPER_MODE=stay wine "$dir/updater/dest/program.exe" >"$dir/helper.log" 2>&1 &
    local helper=$!
    started+=("$helper")
    local tries=0
    until grep -qs "helper running" "$dir/helper.log"; do
        [ $tries -lt 300 ] || fail "the program to update did not start"
        sleep 0.1
        tries=$((tries + 1))
    done

    # Started elsewhere, with a relative task file: the editor moves into x:\updater first.
    (cd "$work" && exec wine "$bin/dravel.exe" tasks.ini -run >"$dir/console.log" 2>&1) &
    local app=$!
    started+=("$app")
    wait_window Dravel 90 owned >/dev/null || {
        cat "$dir/console.log" >&2
        fail "no \"Done\" box within 90 s"
    }
    # The box is there: the run is over. Its text is checked through the console below.
    same "$dir/updater/new/program.exe" "$dir/updater/dest/program.exe"
    same "$bin/dravel-helper.exe" "$dir/updater/dest/backup/program.exe_old0"
    close_window Dravel owned
    local title
    title=$(wait_window '*tasks.ini - Dravel' 10) || fail "the main window is gone after the box"
    say "run: the box is closed, the window \"$title\" stays open"
    close_window '*tasks.ini - Dravel'
    wait_exit "$app" 30
    [ "$status" -eq 0 ] || fail "dravel.exe ended with status $status"

    tr -d '\r' <"$dir/console.log" >"$dir/console.txt"
    local expected=(
        "Loading update ..."
        "Loading install program ..."
        '[install program]:Copying new\program.exe to dest '
        "Copying..."
        "Warning :*"
        'Creating backup copy for dest\program.exe'
        "Done."
        "Copying..."
        "Done."
    )
    # In this order, other lines between them; a line ending in "*" is a beginning.
    local line want n=0
    while IFS= read -r line; do
        [ $n -lt ${#expected[@]} ] || break
        want=${expected[$n]}
        if [[ $want == *"*" && $line == "${want%"*"}"* ]] || [ "$line" = "$want" ]; then
            n=$((n + 1))
        fi
    done <"$dir/console.txt"
    [ $n -eq ${#expected[@]} ] || {
        cat "$dir/console.txt" >&2
        fail "the console lacks \"${expected[$n]}\" (the lines above are what it showed)"
    }
    say "run: program.exe in backup\\program.exe_old0, the new one in place, ${#expected[@]} console lines"
    kill "$helper" 2>/dev/null || true
    rm -f "$WINEPREFIX/dosdevices/x:"
}

check_self_update() {
    say "self-update: dravel.exe replaces itself and its Qt DLLs while they are in use"
    local dir=$work/self
    rm -rf "$dir"
    mkdir -p "$dir/new"
    cp -r "$install" "$dir/app"
    local files=(dravel.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll)
    local file sources=()
    for file in "${files[@]}"; do
        new_version "$dir/app/$file" "$dir/new/$file" 2
        sources+=("$(winpath "$dir/new/$file")")
    done
    write_copy_task "$dir/update.ini" "$(winpath "$dir/app")" "${sources[@]}"
    (cd "$dir" && exec wine "$dir/app/dravel.exe" "$(winpath "$dir/update.ini")" -run \
        >"$dir/console.log" 2>&1) &
    local app=$!
    started+=("$app")
    wait_window Dravel 90 owned >/dev/null || {
        cat "$dir/console.log" >&2
        fail "no box at the end of the run within 90 s"
    }
    close_window Dravel owned
    wait_window '*update.ini - Dravel' 10 >/dev/null || fail "the main window is gone"
    close_window '*update.ini - Dravel'
    wait_exit "$app" 30
    tr -d '\r' <"$dir/console.log" >"$dir/console.txt"
    grep -q '^Error' "$dir/console.txt" && {
        cat "$dir/console.txt" >&2
        fail "the run logged an error"
    }
    for file in "${files[@]}"; do
        same "$dir/new/$file" "$dir/app/$file"
        [ -f "$dir/app/backup/${file}_old0" ] || fail "no backup\\${file}_old0"
        same "$install/$file" "$dir/app/backup/${file}_old0"
    done
    say "self-update: ${files[*]} in backup, the new ones in place"

    # The next start runs the new files: it opens the task file and shows its window.
    (cd "$dir" && exec wine "$dir/app/dravel.exe" "$(winpath "$dir/update.ini")" \
        >/dev/null 2>&1) &
    app=$!
    started+=("$app")
    wait_window '*update.ini - Dravel' 60 >/dev/null || fail "the new dravel.exe shows no window"
    close_window '*update.ini - Dravel'
    wait_exit "$app" 30
    [ "$status" -eq 0 ] || fail "the new dravel.exe ended with status $status"
    say "self-update: the next start is the new version"
}

check_zip() {
    say "zip: the package in a fresh Wine prefix that has nothing else"
    rm -f "$PWD/$build"/dravel-*-win64.zip
    (cd "$build" && cpack -G ZIP >/dev/null)
    local zips=("$PWD/$build"/dravel-*-win64.zip)
    local dir=$work/zip
    rm -rf "$dir"
    mkdir -p "$dir"
    (cd "$dir" && cmake -E tar xf "${zips[0]}")
    local folder=("$dir"/dravel-*-win64)
    for file in dravel.exe dravel-run.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll \
        libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll platforms/qwindows.dll \
        styles/qwindowsvistastyle.dll README.md LICENSE; do
        [ -f "${folder[0]}/$file" ] || fail "${zips[0]##*/} holds no $file"
    done
    cp "$PWD/examples/demo/update.ini" "$dir/update.ini"
    (
        export WINEPREFIX=$dir/prefix
        unset WINEPATH
        wineboot --init >/dev/null 2>&1 || true
        local version
        version=$(wine "${folder[0]}/dravel-run.exe" --version | tr -d '\r')
        [ "$version" = "dravel-run $(project_version)" ] || fail "dravel-run.exe says '$version'"
        (cd "$dir" && exec wine "${folder[0]}/dravel.exe" "$(winpath "$dir/update.ini")" \
            >"$dir/console.log" 2>&1) &
        local app=$!
        started+=("$app")
        local tool=$dir/dravel-window.exe
        cp "$window_tool" "$tool"
        wine "$tool" wait '*update.ini - Dravel' 60 >/dev/null || {
            cat "$dir/console.log" >&2
            fail "dravel.exe from the zip shows no window in a fresh prefix"
        }
        wine "$tool" close '*update.ini - Dravel' >/dev/null
        wait_exit "$app" 30
        [ "$status" -eq 0 ] || fail "dravel.exe from the zip ended with status $status"
        wineserver --kill >/dev/null 2>&1 || true
        wineserver --wait >/dev/null 2>&1 || true
    )
    rm -rf "$dir/prefix"
    say "zip: ${zips[0]##*/} runs in a fresh prefix (dravel-run $(project_version), the editor's window)"
}

project_version() { sed -n 's/^project(Dravel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt; }

# The install that the zip holds, as the programs run from it.
install=$work/install
rm -rf "$install"
cmake --install "$build" --prefix "$install" >/dev/null

check_run
check_self_update
check_zip
