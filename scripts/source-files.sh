#!/usr/bin/env bash
# The project's own files that match the patterns given (git pathspecs such as '*.cpp' or
# 'src/core/*.cpp'), one a line, relative to the top folder: the tracked ones where this is a
# git work tree, else (a tree from a tarball, or no git installed) the files below the top
# folder that match, build trees and hidden folders left out. Says on standard error which of
# the two it lists; fails when no file matches.
#   source-files.sh PATTERN...
set -euo pipefail
cd "$(dirname "$0")/.."
if command -v git >/dev/null 2>&1 && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- "$@")
else
    why="git is not installed"
    command -v git >/dev/null 2>&1 && why="this is not a git work tree"
    echo "source-files: $why: the matching files below $PWD are taken instead" >&2
    # A pattern is matched against the whole path, as git does ("*" also spans folders).
    names=()
    for pattern in "$@"; do
        [ ${#names[@]} -gt 0 ] && names+=(-o)
        names+=(-path "./$pattern")
    done
    mapfile -t files < <(find . \( -path './.*' -o -path './build*' \) -prune -o -type f \
                             \( "${names[@]}" \) -print | sed 's|^\./||' | LC_ALL=C sort)
fi
if [ ${#files[@]} -eq 0 ]; then
    echo "source-files: no file of $PWD matches $*" >&2
    exit 1
fi
printf '%s\n' "${files[@]}"
