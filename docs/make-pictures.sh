#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Draws the pictures of the cassette signal from ENCASS's own output: builds ENCASS, makes
# a small snapshot, converts it, and plots samples read out of the WAV file with gnuplot.
# Cycle lengths and bit values shown are measured in those samples, not typed in here.
# Usage: docs/make-pictures.sh [output folder]   (default: docs)
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p "${1:-docs}"
out=$(cd "${1:-docs}" && pwd)
command -v gnuplot >/dev/null || bash scripts/install-deps.sh gnuplot-nox
if ! command -v cmake >/dev/null || ! command -v c++ >/dev/null; then
    bash scripts/install-deps.sh cmake g++ make
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build --target ENCASS >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/vzpictures.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The snapshot: signature, the name "DEMO" and its 0 (5 name bytes on tape, zero-filled to
# 17), type 0xF0, start address 0x7AE9, and an 8-byte body.
namebytes=5
bodybytes=8
printf '  \0\0DEMO\0\0\0\0\0\0\0\0\0\0\0\0\0\xf0\xe9\x7a\x01\x02\x03\x04\x05\x06\x07\x08' \
    >"$work/demo.vz"
[ "$(stat -c %s "$work/demo.vz")" -eq $((24 + bodybytes)) ] || { echo "demo.vz size"; exit 1; }
build/bin/ENCASS "$work/demo.vz" "$work/demo.wav" >/dev/null
wav=$work/demo.wav

# Where each piece starts, in samples after the 44-byte header.
byte=304
leader=22050
preamble=$((leader + 255 * byte))
type=$((preamble + 5 * byte))
name=$((type + byte))
gap=$((name + namebytes * byte))
addresses=$((gap + 80))
body=$((addresses + 4 * byte))
checksum=$((body + bodybytes * byte))
silence=$((checksum + 2 * byte))
total=$((silence + 22050))
datasize=$(od -An -tu4 -j 40 -N 4 "$wav" | tr -d ' ')
[ "$datasize" -eq "$total" ] || { echo "WAV holds $datasize samples, not $total"; exit 1; }

# samples FIRST COUNT: "index value" lines, index from 0 at FIRST.
samples() {
    od -An -v -tu1 -j $((44 + $1)) -N "$2" "$wav" | tr -s ' ' '\n' | sed '/^$/d' |
        awk '{print NR - 1, $1}'
}

# Labels for each cycle of a sample file: a cycle starts at a sample of 128 or more that
# follows one below 128 (or at the first sample); its length is measured to the next start.
cycle_labels() {
    awk -v y="$2" '
        { high = $2 >= 128 }
        NR == 1 || (high && !wasHigh) { starts[n++] = $1 }
        { wasHigh = high; last = $1 }
        END {
            starts[n] = last + 1
            for (i = 0; i < n; ++i) {
                len = starts[i + 1] - starts[i]
                printf "set label \"%s: %d samples\" at %g,%d center font \",9\"\n",
                    (len <= 16 ? "short" : "long"), len, (starts[i] + starts[i + 1] - 1) / 2, y
                if (i > 0) printf "set arrow from %d,20 to %d,240 nohead lc rgb \"#bbbbbb\" dt 3\n",
                    starts[i] - 0.5, starts[i] - 0.5
            }
        }' "$1"
}

# Labels for the bits of a byte's 304 samples: three cycles in 38 samples are a 1, two a 0.
bit_labels() {
    awk '
        { high = $2 >= 128; bit = int($1 / 38) }
        high && (NR == 1 || !wasHigh) { cycles[bit]++ }
        { wasHigh = high }
        END {
            for (b = 0; b < 8; ++b) {
                printf "set label \"%d\" at %g,243 center font \",12\"\n", cycles[b] == 3 ? 1 : 0, b * 38 + 18.5
                printf "set label \"%d cycles\" at %g,12 center font \",8\" tc rgb \"#555555\"\n", cycles[b], b * 38 + 18.5
                if (b > 0) printf "set arrow from %g,0 to %g,255 nohead lc rgb \"#999999\"\n", b * 38 - 0.5, b * 38 - 0.5
            }
        }' "$1"
}

common='
set terminal pngcairo size 1000,%H% font "DejaVu Sans,10" noenhanced
set yrange [0:255]
set ytics (0, 64, 128, 192, 255)
set grid ytics lc rgb "#e0e0e0"
set key off
'

# 1. The two bit waveforms and the gap, with the bits around it.
samples "$leader" 38 >"$work/bit1.dat"             # the leader's first byte, 0x80: 1 ...
samples $((leader + 38)) 38 >"$work/bit0.dat"      # ... then 0
samples $((gap - 38)) $((38 + 80 + 38)) >"$work/gap.dat"
{
    echo "${common//%H%/900}"
    echo "set output '$out/bits.png'"
    echo "set multiplot layout 3,1 title 'The waveforms ENCASS writes (samples read from its WAV file; dashed: the midline, 128)'"
    echo "set xlabel 'sample (22050 per second; one bit = 38 samples = 1.72 ms)'"
    echo "set title 'A 0 bit: a short cycle and a long one'"
    echo "set xrange [-0.5:37.5]"
    cycle_labels "$work/bit0.dat" 230
    echo "plot 128 dt 2 lc rgb '#888888', '$work/bit0.dat' with linespoints pt 7 ps 0.6 lw 1.5 lc rgb '#1f4e9c'"
    echo "unset label; unset arrow"
    echo "set title 'A 1 bit: three short cycles'"
    cycle_labels "$work/bit1.dat" 230
    echo "plot 128 dt 2 lc rgb '#888888', '$work/bit1.dat' with linespoints pt 7 ps 0.6 lw 1.5 lc rgb '#1f4e9c'"
    echo "unset label; unset arrow"
    echo "set title 'The gap after the name: 80 samples below the midline, between the last bit of the name and the first bit of the start address'"
    echo "set xrange [-0.5:155.5]"
    echo "set xlabel 'sample, counted from the last bit of the name'"
    echo "set object 1 rect from 37.5,0 to 117.5,255 fc rgb '#fbe3c0' fs solid 0.6 noborder behind"
    echo "set label 'last bit of the name (0)' at 19,243 center font ',9'"
    echo "set label 'gap, 80 samples' at 77.5,243 center font ',9'"
    echo "set label 'first bit of the start address' at 137,243 center font ',9'"
    echo "plot 128 dt 2 lc rgb '#888888', '$work/gap.dat' with linespoints pt 7 ps 0.5 lw 1.5 lc rgb '#1f4e9c'"
    echo "unset multiplot"
} | gnuplot

# 2. One leader byte (0x80) and one preamble byte (0xFE), most significant bit first.
samples "$leader" "$byte" >"$work/x80.dat"
samples "$preamble" "$byte" >"$work/xFE.dat"
{
    echo "${common//%H%/640}"
    echo "set output '$out/bytes.png'"
    echo "set multiplot layout 2,1 title 'One byte as ENCASS writes it: eight bits of 38 samples, most significant first'"
    echo "set xrange [-0.5:303.5]"
    echo "set xtics 38"
    echo "set xlabel 'sample within the byte (304 samples = 13.8 ms)'"
    echo "set title 'A leader byte, 0x80 = 1000 0000'"
    bit_labels "$work/x80.dat"
    echo "plot 128 dt 2 lc rgb '#888888', '$work/x80.dat' with lines lw 1.2 lc rgb '#1f4e9c'"
    echo "unset label; unset arrow"
    echo "set title 'A preamble byte, 0xFE = 1111 1110'"
    bit_labels "$work/xFE.dat"
    echo "plot 128 dt 2 lc rgb '#888888', '$work/xFE.dat' with lines lw 1.2 lc rgb '#1f4e9c'"
    echo "unset multiplot"
} | gnuplot

# 3. The whole record on a time axis, and the part after the leader drawn larger.
samples 0 "$total" | awk '{printf "%.6f %d\n", $1 / 22050, $2}' >"$work/record.dat"
# piece FROM TO LABEL ROW COLOUR: a shaded span with its label above the signal.
piece() {
    echo "set object rect from $1,0 to $2,300 fc rgb '$5' fs solid 0.55 noborder behind"
    echo "set label \"$3\" at $(awk -v a="$1" -v b="$2" 'BEGIN { print (a + b) / 2 }'),$4 center font ',9'"
}
seconds() { awk -v s="$1" 'BEGIN { printf "%.6f", s / 22050 }'; }
zoomfrom=$((preamble - 2 * byte))
zoomto=$((silence + 3 * byte))
awk -v a="$zoomfrom" -v b="$zoomto" 'NR > a && NR <= b + 1 {printf "%.3f %d\n", ($1 * 22050 - a) * 1000 / 22050 + 0.0, $2}' \
    "$work/record.dat" >"$work/zoom.dat"
rel() { awk -v s="$1" -v a="$zoomfrom" 'BEGIN { printf "%.3f", (s - a) * 1000 / 22050 }'; }
{
    echo "${common//%H%/760}"
    echo "set output '$out/record.png'"
    echo "set multiplot layout 2,1 title 'One cassette record as ENCASS writes it (program DEMO, $bodybytes body bytes)'"
    echo "set title 'The whole record: $total samples, $(awk -v s="$total" 'BEGIN { printf "%.2f", s / 22050 }') s'"
    echo "set xlabel 'time (s)'"
    echo "set xrange [0:$(seconds "$total")]"
    echo "set ytics (0, 128, 255)"
    echo "set object rect from 0,0 to $(seconds $leader),255 fc rgb '#e6e6e6' fs solid 0.7 noborder behind"
    echo "set object rect from $(seconds $leader),0 to $(seconds $preamble),255 fc rgb '#cfe0f5' fs solid 0.7 noborder behind"
    echo "set object rect from $(seconds $preamble),0 to $(seconds $silence),255 fc rgb '#f8c9a0' fs solid 0.9 noborder behind"
    echo "set object rect from $(seconds $silence),0 to $(seconds $total),255 fc rgb '#e6e6e6' fs solid 0.7 noborder behind"
    echo "set label 'silence, 1 s' at $(seconds $((leader / 2))),243 center"
    echo "set label 'leader: 255 bytes 0x80, 3.52 s' at $(seconds $(((leader + preamble) / 2))),243 center"
    echo "set label 'preamble to checksum: drawn larger below' at $(seconds "$preamble"),215 right offset -0.5,0"
    echo "set arrow from $(seconds "$preamble"),215 to $(seconds $(((preamble + silence) / 2))),215 lw 1"
    echo "set label 'silence, 1 s' at $(seconds $(((silence + total) / 2))),243 center"
    echo "plot '$work/record.dat' with lines lw 0.5 lc rgb '#1f4e9c'"
    echo "unset object; unset label; unset arrow"
    echo "set title 'From the end of the leader to the closing silence, drawn larger'"
    echo "set xlabel 'time (ms) from two bytes before the preamble'"
    echo "set xrange [0:$(rel $zoomto)]"
    echo "set yrange [0:300]"
    piece 0 "$(rel $preamble)" "leader" 285 '#cfe0f5'
    piece "$(rel $preamble)" "$(rel $type)" "preamble: 5 x 0xFE" 285 '#f8c9a0'
    piece "$(rel $type)" "$(rel $name)" "type" 262 '#f5e19a'
    piece "$(rel $name)" "$(rel $gap)" "name: DEMO and its 0" 285 '#c8e6c0'
    echo "set object rect from $(rel $gap),0 to $(rel $addresses),300 fc rgb '#d62728' fs solid 0.8 noborder behind"
    echo "set label 'gap: 80 samples' at $(rel $addresses),240 left offset 0.3,0 font ',9' tc rgb '#d62728'"
    piece "$(rel $addresses)" "$(rel $body)" "start, end address" 262 '#e0cdf0'
    piece "$(rel $body)" "$(rel $checksum)" "body: $bodybytes bytes" 285 '#bfe3e8'
    piece "$(rel $checksum)" "$(rel $silence)" "checksum" 262 '#f2c2d6'
    piece "$(rel $silence)" "$(rel $zoomto)" "silence" 285 '#e6e6e6'
    echo "plot '$work/zoom.dat' with lines lw 0.6 lc rgb '#1f4e9c'"
    echo "unset multiplot"
} | gnuplot

echo "pictures in $out: bits.png bytes.png record.png"
