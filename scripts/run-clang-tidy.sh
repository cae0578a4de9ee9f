#!/usr/bin/env bash
# clang-tidy (the checks of .clang-tidy) on every C++ file of src/ that the build compiles (the
# core and, where the build has the editor, the GUI layers), with that build's flags.
#   run-clang-tidy.sh [BUILD]           (default build/; make tidy configures it first)
#   run-clang-tidy.sh BUILD FILE...     only these of them (the pre-commit hook's changed files)
# Any finding fails; the files with findings are listed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ $# -gt 0 ] && shift
jobs=${JOBS:-$(nproc)}
# TIDY_CACHE=FOLDER keeps the marks of files found clean (scripts/tidy-files.py); the hash of a
# file is taken with clang's own preprocessor.
tidy_cache=${TIDY_CACHE:-}
scripts/install-deps.sh clang-tidy-14 ${tidy_cache:+clang-14}
[ -f "$build/compile_commands.json" ] ||
    { echo "run-clang-tidy: no $build/compile_commands.json: configure $build first" >&2; exit 2; }

# Only the files that this build compiles (the Win32 layer is not in a Linux build, the GUI not
# in one without Qt). Without git the files are found in the tree (scripts/source-files.sh).
if [ $# -gt 0 ]; then
    list=$(printf '%s\n' "$@")
else
    list=$(scripts/source-files.sh 'src/*.cpp') ||
        { echo "run-clang-tidy: found no C++ file in src/" >&2; exit 2; }
fi
mapfile -t files < <(while read -r file; do
                         grep -qF "\"$PWD/$file\"" "$build/compile_commands.json" && echo "$PWD/$file"
                     done <<<"$list")
if [ ${#files[@]} -eq 0 ]; then
    [ $# -gt 0 ] && { echo "run-clang-tidy: none of the files is compiled by $build"; exit 0; }
    echo "run-clang-tidy: no file of src/ in $build's compile commands" >&2
    exit 2
fi
echo "clang-tidy-14 on ${#files[@]} files of src/"
# Each file once, JOBS at once (scripts/tidy-files.py); with TIDY_CACHE a file unchanged since a
# clean check is not checked again.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
/usr/bin/python3 -B scripts/tidy-files.py "$build" "$jobs" "$tidy_cache" "${files[@]}" >"$log" 2>&1 ||
    status=$?
# The count of warnings that the checks left out produce is no finding.
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed |^Use -header-filter' "$log" || true
if [ "$status" -ne 0 ]; then
    echo "run-clang-tidy: findings in the files above" >&2
    exit 1
fi
echo "clang-tidy: no finding"
