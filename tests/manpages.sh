#!/usr/bin/env bash
# The manual pages: groff formats them without a warning, and every console text of a
# program, taken from its sources, appears in its page as the program prints it
# (SCANCASS's messages too, where its sources are present).
# Usage: tests/manpages.sh [source folder]
set -euo pipefail
src=$(cd "${1:-$(dirname "$0")/..}" && pwd)

failed=0
check() {
    local page=$1
    shift
    local warnings rendered
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
        echo "FAIL $page: groff warns:"
        echo "$warnings"
        failed=1
    fi
    # Plain text: Debian's groff marks bold by overstriking (character, backspace, character).
    rendered=$(groff -man -Tutf8 "$page" 2>/dev/null | sed 's/.\x08//g')
    # The string literals of the console texts: named constants, printf formats (up to the
    # first conversion), fputs and Fail arguments. Each piece between \t and \n must appear.
    local texts count=0
    # A line that holds nothing but one literal continues a text split over several lines;
    # SCANCASS's signal side gives its reasons as `error = "..."` or a choice of two.
    texts=$(grep -hoE '(const char\* k[A-Za-z]+ = |printf\(|fputs\(|Fail\(|error = |\? |: )"([^"\\]|\\.)*"|^ *"([^"\\]|\\.)*";?$' "$@" |
            sed -E 's/^[^"]*"//; s/";?$//; s/%.*//; s/\\[tn]/\n/g')
    while IFS= read -r piece; do
        [ -n "$piece" ] || continue
        count=$((count + 1))
        if ! grep -qF -- "$piece" <<<"$rendered"; then
            echo "FAIL $page: console text missing: \"$piece\""
            failed=1
        fi
    done <<<"$texts"
    # A page that matched nothing would pass vacuously: the sources hold 20 or more texts.
    if [ "$count" -lt 20 ]; then
        echo "FAIL $page: only $count console texts found in $*"
        failed=1
    fi
    echo "$page: $count console texts checked"
}

check "$src/docs/ENCASS.1" "$src/encoder/ENCASS.cpp"
check "$src/docs/DECASS.1" "$src/decoder/DECASS.cpp" "$src/decoder/Demodulator.cpp"
if [ -f "$src/scanner/SCANCASS.cpp" ]; then
    check "$src/docs/SCANCASS.1" "$src/scanner/SCANCASS.cpp" "$src/scanner/Output.cpp" \
        "$src/scanner/Audio.cpp" "$src/scanner/Scan.cpp"
fi
exit "$failed"
