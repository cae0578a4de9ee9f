# bash completion for dravel-run                              -*- shell-script -*-
#
# The options are read from the program's own --help when completing, so a new option completes
# without a change here. The file argument completes task files (*.ini) and folders, from the
# folder of a --workdir given before it (where dravel-run will look for it); the values of
# --report= and --log-file= complete paths.

_dravel_run_options() {
    # The option lines of the usage text begin with blanks and a "--".
    "$1" --help 2>/dev/null | sed -n 's/^ \{1,\}\(--.*\)$/\1/p' |
        grep -o -- '--[A-Za-z][-A-Za-z0-9]*=\{0,1\}'
}

_dravel_run_files() {
    local cur=$1 IFS=$'\n'
    if declare -F _filedir >/dev/null; then
        _filedir "$2"
        return
    fi
    compopt -o filenames 2>/dev/null
    if [ -n "$2" ]; then
        COMPREPLY+=($(compgen -d -- "$cur") $(compgen -f -X "!*.$2" -- "$cur"))
    else
        COMPREPLY+=($(compgen -f -- "$cur"))
    fi
}

# The folder of the last --workdir=DIR before the word being completed, "~" expanded; empty
# when there is none.
_dravel_run_workdir() {
    local i dir=""
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --workdir=*) dir=${COMP_WORDS[i]#--workdir=} ;;
            --workdir)
                if [ "${COMP_WORDS[i + 1]}" = "=" ] && [ $((i + 2)) -lt "$COMP_CWORD" ]; then
                    dir=${COMP_WORDS[i + 2]}
                fi
                ;;
        esac
    done
    printf '%s' "${dir/#\~/$HOME}"
}

# Task files for the file argument, found where the run will look: in the --workdir folder.
_dravel_run_task_files() {
    local dir
    dir=$(_dravel_run_workdir)
    if [ -n "$dir" ] && [[ $1 != /* ]] && [ -d "$dir" ]; then
        local here=$PWD
        if builtin cd -- "$dir" 2>/dev/null; then
            _dravel_run_files "$1" ini
            builtin cd -- "$here" || return
            return
        fi
    fi
    _dravel_run_files "$1" ini
}

_dravel_run() {
    local cur=${COMP_WORDS[COMP_CWORD]} program=${COMP_WORDS[0]}
    COMPREPLY=()
    # "--workdir=DIR" arrives as "--workdir", "=", "DIR" where "=" breaks words.
    local option=$cur value=$cur prev=${COMP_WORDS[COMP_CWORD - 1]}
    if [ "$cur" = "=" ]; then
        option=$prev value=""
    elif [ "$prev" = "=" ] && [ "$COMP_CWORD" -ge 2 ]; then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*} value=${cur#*=}
    else
        option=""
    fi
    case $option in
        --workdir)
            compopt -o filenames 2>/dev/null
            local IFS=$'\n'
            COMPREPLY=($(compgen -d -- "$value"))
            return
            ;;
        --save-as)
            _dravel_run_files "$value" ini
            return
            ;;
        --manifest)
            _dravel_run_files "$value" jsonl
            return
            ;;
        --report | --log-file)
            _dravel_run_files "$value" ""
            return
            ;;
        --undo)
            # "last", or a manifest.
            COMPREPLY=($(compgen -W last -- "$value"))
            _dravel_run_files "$value" jsonl
            return
            ;;
    esac
    local word
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        # After "--" every word is a file.
        if [ "$word" = "--" ]; then
            _dravel_run_task_files "$cur"
            return
        fi
    done
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_dravel_run_options "$program")" -- "$cur"))
        # An option that takes a value is completed with its "=" and no space after it.
        if [ ${#COMPREPLY[@]} -eq 1 ] && [[ ${COMPREPLY[0]} == *= ]]; then
            compopt -o nospace 2>/dev/null
        fi
        return
    fi
    _dravel_run_task_files "$cur"
}

complete -F _dravel_run dravel-run
