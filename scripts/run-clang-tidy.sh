#!/usr/bin/env bash
# clang-tidy (the checks of .clang-tidy) on the core: every C++ file of src/core, src/platform,
# src/tasks, src/exec and src/cli that the build compiles, with that build's flags.
#   run-clang-tidy.sh [BUILD]     (default build/; make tidy configures it first)
# Any finding fails; the files with findings are listed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${JOBS:-$(nproc)}
scripts/install-deps.sh clang-tidy-14
[ -f "$build/compile_commands.json" ] ||
    { echo "run-clang-tidy: no $build/compile_commands.json: configure $build first" >&2; exit 2; }

# Only the files that this platform compiles (the Win32 layer is not in a Linux build).
# Without git the files are found in the tree (scripts/source-files.sh).
list=$(scripts/source-files.sh 'src/core/*.cpp' 'src/platform/*.cpp' 'src/tasks/*.cpp' \
           'src/exec/*.cpp' 'src/cli/*.cpp') ||
    { echo "run-clang-tidy: found no C++ file of the core" >&2; exit 2; }
mapfile -t files < <(while read -r file; do
                         grep -qF "\"$PWD/$file\"" "$build/compile_commands.json" && echo "$PWD/$file"
                     done <<<"$list")
[ ${#files[@]} -gt 0 ] || { echo "run-clang-tidy: no core file in $build's compile commands" >&2; exit 2; }
echo "clang-tidy-14 on ${#files[@]} files of the core"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
# The file names are regular expressions to run-clang-tidy: each one is anchored and escaped.
patterns=()
for file in "${files[@]}"; do
    patterns+=("^$(printf '%s' "$file" | sed 's/[].[^$*+?(){}|\\]/\\&/g')\$")
done
# Without its colours, so that the log can be read and searched.
run-clang-tidy-14 -p "$build" -quiet -j "$jobs" "${patterns[@]}" 2>&1 |
    sed 's/\x1b\[[0-9;]*m//g' >"$log" || status=$?
# The count of warnings that the checks left out produce is no finding.
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^clang-tidy-14 |^Suppressed |^Use -header-filter|^Running clang-tidy' "$log" || true
if [ "$status" -ne 0 ]; then
    echo "run-clang-tidy: findings in:" >&2
    grep -oE '^/[^:]+:[0-9]+:[0-9]+: (error|warning):' "$log" | cut -d: -f1 | sort -u | sed "s:^$PWD/:  :" >&2
    exit 1
fi
echo "clang-tidy: no finding"
