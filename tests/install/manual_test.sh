#!/usr/bin/env bash
# The manual page of dravel-run agrees with its --help: every option that --help lists has an
# entry under OPTIONS and every entry there is an option of --help; the exit statuses under
# EXIT STATUS are the ones that --help names.
#   manual_test.sh DRAVEL_RUN MANUAL_PAGE
set -euo pipefail
program=$1
page=$2
help=$("$program" --help)
failed=0

fail() {
    echo "FAIL: $*" >&2
    failed=1
}

# The option words of a text, "--name" or "--name=" (the "=" when it takes a value).
option_words() {
    grep -o -- '--[A-Za-z][-A-Za-z0-9]*=\{0,1\}' | sort -u
}

# The tag lines (the line after each .TP) of one section of the page, without roff's markup.
section_tags() {
    awk -v section="$1" '
        /^\.SH / { sub(/^\.SH +/, ""); gsub(/"/, ""); in_section = ($0 == section); next }
        in_section && /^\.TP/ { tag = 1; next }
        in_section && tag { print; tag = 0 }
    ' "$page" | sed -e 's/^\.[A-Z]\{1,2\} //' -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' \
                    -e 's/\\&//g' -e 's/\\//g' -e 's/"//g'
}

# The exit statuses of --help: the numbers (or "128+N") that begin the items of its
# "Exit status:" paragraph.
help_statuses() {
    printf '%s\n' "$help" | awk '/^Exit status:/ { on = 1 } on && /^$/ { exit } on' |
        tr '\n' ' ' | sed 's/^Exit status://' |
        grep -oE '(^|[:,]) *[0-9]+( *\+ *[A-Z])?( |$)' | tr -d ' ,:' | sort -u
}

help_options=$(printf '%s\n' "$help" | grep -E '^ +--' | option_words)
page_options=$(section_tags OPTIONS | option_words)
[ -n "$help_options" ] || fail "found no option in the output of --help"
for option in $help_options; do
    grep -qxF -- "$option" <<<"$page_options" ||
        fail "--help lists $option, but $page has no entry for it under OPTIONS (a .TP entry)"
done
for option in $page_options; do
    grep -qxF -- "$option" <<<"$help_options" ||
        fail "$page has an entry for $option under OPTIONS, but --help does not list it"
done

help_codes=$(help_statuses)
page_codes=$(section_tags "EXIT STATUS" | tr -d ' ' | sort -u)
[ -n "$help_codes" ] || fail "found no exit status in the output of --help"
if [ "$help_codes" != "$page_codes" ]; then
    fail "the exit statuses of --help ($(echo $help_codes)) and of $page under EXIT STATUS" \
         "($(echo $page_codes)) differ"
fi

[ "$failed" -eq 0 ] && echo "dravel-run --help and $page agree:" $help_options "; exit" $help_codes
exit "$failed"
