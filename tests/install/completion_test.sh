#!/usr/bin/env bash
# The bash completion of dravel-run: options as --help lists them, folders after --workdir=, and
# task files (*.ini) and folders for the file argument, with bash-completion's helpers loaded
# and without them.
#   completion_test.sh DRAVEL_RUN COMPLETION_SCRIPT
set -uo pipefail
program=$1
script=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir sub
touch tasks.ini notes.txt sub/inner.ini run.jsonl sub/other.txt
failed=0

# Completes the words given (the last one is the word being typed) the way bash splits them,
# with "=" as a word of its own; prints the candidates sorted, one a line.
complete_words() {
    local helpers=$1
    shift
    bash -c '
        [ "$1" = yes ] && . /usr/share/bash-completion/bash_completion
        . "$2"
        shift 2
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        _dravel_run
        printf "%s\n" "${COMPREPLY[@]}"
    ' complete "$helpers" "$script" "$program" "$@" 2>/dev/null | sed 's:/$::' | sort -u
}

expect() {
    local helpers=$1 want=$2
    shift 2
    local got
    got=$(complete_words "$helpers" "$@")
    if [ "$got" != "$want" ]; then
        echo "FAIL (bash-completion loaded: $helpers): dravel-run $* completes to:" >&2
        printf '  %s\n' $got >&2
        echo "  instead of:" >&2
        printf '  %s\n' $want >&2
        failed=1
    fi
}

options=$("$program" --help | grep -E '^ +--' | grep -o -- '--[A-Za-z][-A-Za-z0-9]*=\{0,1\}' |
          sort -u)
[ -n "$options" ] || { echo "FAIL: --help lists no option" >&2; exit 1; }

modes=(no)
[ -f /usr/share/bash-completion/bash_completion ] && modes+=(yes)
for mode in "${modes[@]}"; do
    expect "$mode" "$options" --
    expect "$mode" "--workdir=" --w
    expect "$mode" "sub" --workdir = ""
    expect "$mode" "sub" --yes --workdir = s
    expect "$mode" "$(printf '%s\n' sub tasks.ini)" --yes ""
    expect "$mode" "$(printf '%s\n' sub tasks.ini)" --save-as = ""
    expect "$mode" "$(printf '%s\n' sub tasks.ini)" -- ""
    expect "$mode" "$(printf '%s\n' last run.jsonl sub)" --undo = ""
    expect "$mode" "last" --undo = l
    expect "$mode" "$(printf '%s\n' run.jsonl sub)" --manifest = ""
    # Paths of any kind after --report= and --log-file=.
    expect "$mode" "$(printf '%s\n' notes.txt)" --report = n
    expect "$mode" "$(printf '%s\n' sub/inner.ini sub/other.txt)" --log-file = sub/
    expect "$mode" "$(printf '%s\n' sub/inner.ini sub/other.txt)" --log-file=sub/
    # Task files where --workdir points, written as one word or split at "=".
    expect "$mode" "inner.ini" --workdir = sub ""
    expect "$mode" "inner.ini" --workdir=sub --yes ""
    expect "$mode" "inner.ini" --workdir="$work/sub" -- ""
done
[ "$failed" -eq 0 ] && echo "completion of dravel-run: options, folders and task files (bash-completion: ${modes[*]})"
exit "$failed"
