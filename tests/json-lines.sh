#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page's JSON Lines examples, pasted as they stand: each command of the section,
# run from a copy of the project's folder with SCANCASS on the PATH, must print what the
# page says it gives; and every line SCANCASS writes with --json is one JSON object for jq.
# Usage: tests/json-lines.sh SOURCE_DIR SCANCASS
set -euo pipefail
src=$(cd "$1" && pwd)
scancass=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$scancass" "$work/bin/SCANCASS"
cp -r "$src/examples" "$work/examples"
cd "$work"

# The section's example blocks as the reader sees them: roff escapes undone, one block per
# paragraph, the blocks alternating command and what it gives.
blocks=$(sed -n '/^\.SS JSON Lines/,/^\.SH/p' "$src/docs/SCANCASS.1" |
    awk '/^\.EX/ {inside = 1; next} /^\.EE/ {inside = 0; print "\x1e"; next} inside' |
    sed "s/\\\\-/-/g; s/\\\\(aq/'/g; s/\\\\(dq/\"/g; s/\\\\e/\\\\/g; s/\\\\&//g")
failed=0
count=0
command=
while IFS= read -r -d $'\x1e' block; do
    block=${block#$'\n'}
    if [ -z "$command" ]; then
        command=$block
        continue
    fi
    count=$((count + 1))
    got=$(PATH="$work/bin:$PATH" bash -c "$command" 2>/dev/null || true)
    if [ "$got" != "${block%$'\n'}" ]; then
        printf 'FAIL: the page says\n%s\ngives\n%s\nbut it gives\n%s\n' "$command" "$block" "$got"
        failed=1
    fi
    command=
done <<<"$blocks"$'\x1e'
if [ "$count" -lt 4 ]; then
    echo "FAIL: only $count examples found in the JSON Lines section"
    failed=1
fi

# Every line alone is one object with a version and a kind, whatever the run met; the
# damaged program waits for the later files, which might hold a take of it, and is settled
# once the last has been tried.
: >blank.wav
lines=$("$scancass" --json -l examples/side-a.flac blank.wav missing.wav 2>/dev/null || true)
kinds=$(jq -r 'select(.version == 1) | .kind' <<<"$lines" | tr '\n' ' ')
if [ "$kinds" != "record waiting record file file record file summary " ]; then
    echo "FAIL: objects of kinds '$kinds'"
    failed=1
fi
echo "$count examples of the manual page checked"
exit "$failed"
