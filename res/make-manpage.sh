#!/bin/sh
# Writes a program's manual page from its own --help and --version, so the
# page says what the program says: help2man for the page, and a section that
# holds the --help of each subcommand the main help lists.
# Usage: make-manpage.sh PROGRAM OUTPUT.1.gz "WHAT IT IS" [SEE-ALSO...]
set -eu
program=$1
output=$2
what=$3
shift 3
name=$(basename "$program")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# roff: a backslash is \e, and a line starting with . or ' must not be read
# as a request.
roff() { sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; }

include=$work/include
: > "$include"
commands=$("$program" --help | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { on = 0 }')
if [ -n "$commands" ]; then
    echo "[COMMANDS]" >> "$include"
    for c in $commands; do
        [ "$c" = help ] && continue
        {
            printf '.SS %s\n.nf\n' "$c"
            "$program" "$c" --help | roff
            printf '.fi\n'
        } >> "$include"
    done
fi
if [ $# -gt 0 ]; then
    echo "[SEE ALSO]" >> "$include"
    first=1
    for s in "$@"; do
        [ $first -eq 1 ] || printf ',\n' >> "$include"
        printf '.BR %s (1)' "$s" >> "$include"
        first=0
    done
    printf '\n' >> "$include"
fi

help2man --no-info --no-discard-stderr --section=1 --name="$what" --include="$include" \
    --output="$work/$name.1" "$program"
gzip -9n < "$work/$name.1" > "$output"
