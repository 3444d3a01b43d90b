#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's sox recipe for captures DECASS does not take as they are: ENCASS's recording
# of the example, turned into "captures" at other rates, sample formats, channel counts and
# levels; the recipe makes each one decode to the example again, while a plain conversion
# of a capture 20 dB down ends with "error -- no signal found". sox runs with -R, so that its
# dither is the same at every run: on this noiseless signal a dithered sample of the closing
# silence can reach the midline right after the last cycle, and DECASS then misreads the
# checksum (status 2) in some runs of a few in twenty.
# Usage: tests/sox-recipe.sh ENCASS DECASS SOURCE_DIR
set -euo pipefail
encass=$(realpath "$1")
decass=$(realpath "$2")
example=$(realpath "$3/examples/hello.vz")
work=$(mktemp -d "${TMPDIR:-/tmp}/vzsox.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
cd "$work"
"$encass" "$example" hello.wav >/dev/null

# sox's output options of each capture, and its gain in dB.
captures=(
    "-r 44100 -c 2 -b 16|-20"
    "-r 48000 -c 1 -b 24|-20"
    "-r 96000 -c 2 -b 32 -e floating-point|-20"
    "-r 22050 -c 2 -b 16|-20"
    "-r 44100 -c 1 -b 8 -e unsigned-integer|-3"
)
for capture in "${captures[@]}"; do
    format=${capture%|*}
    gain=${capture#*|}
    # shellcheck disable=SC2086 # the format is a list of options
    sox -R hello.wav $format capture.wav gain "$gain"
    if [ "$gain" -le -20 ]; then
        set +e
        sox -R capture.wav -r 22050 -c 1 -b 8 -e unsigned-integer plain.wav
        "$decass" plain.wav plain.vz >plain.out
        status=$?
        set -e
        if [ "$status" -ne 1 ] || ! tail -n 1 plain.out | grep -q 'error -- no signal found$'; then
            fail "$format at $gain dB, plain conversion: status $status, $(tail -n 1 plain.out)"
        fi
    fi
    sox -R capture.wav -r 22050 -c 1 -b 8 -e unsigned-integer out.wav gain -n -1
    "$decass" out.wav out.vz >out.out || fail "$format at $gain dB, the recipe: DECASS exited $?"
    cmp "$example" out.vz || fail "$format at $gain dB, the recipe: another snapshot"
    echo "sox recipe: $format at $gain dB decodes to the example"
done
