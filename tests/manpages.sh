#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual pages: groff formats them without a warning, and every console text of a
# program, taken from its sources, appears in its page as the program prints it. The pages
# checked are the ones the build configured (version, date and SEE ALSO filled in); their
# sources in docs/ keep within 80 columns and the sections of man-pages(7) in its order.
# Usage: tests/manpages.sh SOURCE_DIR CONFIGURED_PAGES_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
pages=$(cd "$2" && pwd)

failed=0
# The sections man-pages(7) names, in its order; a page's own sections may come anywhere.
order="NAME SYNOPSIS CONFIGURATION DESCRIPTION OPTIONS EXIT_STATUS RETURN_VALUE ERRORS
ENVIRONMENT FILES ATTRIBUTES VERSIONS STANDARDS HISTORY NOTES CAVEATS BUGS EXAMPLES AUTHORS
REPORTING_BUGS COPYRIGHT SEE_ALSO"
for source in "$src"/docs/*.1; do
    long=$(awk 'length > 80 {print FILENAME ":" FNR ": " length " columns"}' "$source")
    if [ -n "$long" ]; then
        echo "FAIL $source: lines over 80 columns:"
        echo "$long"
        failed=1
    fi
    sections=$(sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$source" | tr ' ' _)
    known=$(grep -xF -f <(tr ' ' '\n' <<<"$order" | sed '/^$/d') <<<"$sections" || true)
    expected=$(grep -xF -f <(printf '%s\n' "$known") < <(tr ' ' '\n' <<<"$order" | sed '/^$/d') || true)
    if [ "$known" != "$expected" ]; then
        echo "FAIL $source: sections out of the order of man-pages(7): $(tr '\n' ' ' <<<"$known")"
        failed=1
    fi
done

check() {
    local page=$pages/$1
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

check ENCASS.1 "$src/encoder/ENCASS.cpp"
check DECASS.1 "$src/decoder/DECASS.cpp" "$src/decoder/Demodulator.cpp"
if [ -f "$pages/SCANCASS.1" ]; then
    check SCANCASS.1 "$src/scanner/SCANCASS.cpp" "$src/scanner/Output.cpp" \
        "$src/scanner/Audio.cpp" "$src/scanner/Unreadable.cpp" "$src/scanner/Scan.cpp"
fi
exit "$failed"
