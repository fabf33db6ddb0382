#!/usr/bin/env bash
# make-manpage.sh HELP2MAN PROGRAM VERSION NAME OUTPUT: the man page of
# PROGRAM from its --help text. When the help lists subcommands, each one's
# own --help follows in a COMMANDS section.
set -euo pipefail
help2man=$1 program=$2 version=$3 name=$4 output=$5
include=$(mktemp)
trap 'rm -f "$include"' EXIT

# Help text as roff lines kept as they are: backslashes escaped, no line
# taken for a request.
roff_verbatim() {
    sed -e 's/\\/\\e/g' -e 's/^\([.'"'"']\)/\\\&\1/'
}

extra=()
top=$("$program" --help)
commands=$(sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p' <<< "$top")
if [ -n "$commands" ]; then
    echo "[COMMANDS]" > "$include"
    for command in $commands; do
        printf '.SS %s\n.nf\n' "$command" >> "$include"
        # Up to the end of its options: the footer is the program's own.
        help=$("$program" "$command" --help)
        awk '/^Options:/ { options = 1 } options && /^$/ { exit } { print }' <<< "$help" |
            roff_verbatim >> "$include"
        printf '.fi\n' >> "$include"
    done
    extra=(--include="$include")
fi
mkdir -p "$(dirname "$output")"
"$help2man" --no-info --version-string="$version" --name="$name" "${extra[@]}" \
    --output="$output.tmp" "$program"
mv "$output.tmp" "$output"
