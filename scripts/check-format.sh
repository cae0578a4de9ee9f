#!/usr/bin/env bash
# The format check: clang-format-14 with the project's .clang-format over every tracked C++
# file (without git: every C++ file of the tree, see source-files.sh). Fails when any file differs from its formatted self, and lists those files.
#   check-format.sh          check (exit 1 and the list when something differs)
#   check-format.sh --fix    format the files in place (make format)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh clang-format-14
fix=false
[ "${1:-}" = --fix ] && fix=true

# Without git the files are found in the tree; none found is a failure, never "all formatted".
list=$(scripts/source-files.sh '*.cpp' '*.h' '*.hpp' '*.cc') ||
    { echo "check-format: found no C++ file to check" >&2; exit 2; }
mapfile -t files <<<"$list"
if $fix; then
    printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "${JOBS:-$(nproc)}" clang-format-14 -i
    echo "formatted ${#files[@]} files"
    exit 0
fi
differ=()
for file in "${files[@]}"; do
    if ! clang-format-14 "$file" | cmp -s - "$file"; then
        differ+=("$file")
    fi
done
if [ ${#differ[@]} -gt 0 ]; then
    echo "check-format: ${#differ[@]} of ${#files[@]} files differ from clang-format-14's format" \
         "(make format, or clang-format-14 -i FILE):" >&2
    printf '  %s\n' "${differ[@]}" >&2
    exit 1
fi
echo "check-format: all ${#files[@]} files are formatted"
