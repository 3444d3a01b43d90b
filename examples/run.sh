#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole job on the bundled examples: build the three programs, ENCASS hello.vz to a WAV
# file and DECASS it back (the two snapshots must be identical), then SCANCASS on
# side-a.flac, a capture of a tape side with three programs and a dropout (made by
# make-side.py), and its snapshots checked against the ones the side was made from.
set -euo pipefail
cd "$(dirname "$0")/.."
needed=()
command -v cmake >/dev/null || needed+=(cmake)
command -v c++ >/dev/null || needed+=(g++)
command -v make >/dev/null || command -v ninja >/dev/null || needed+=(make)
# SCANCASS reads audio through libsndfile, found by pkg-config.
if ! command -v pkg-config >/dev/null || ! pkg-config --exists sndfile; then
    needed+=(libsndfile1-dev pkg-config)
    rm -f build/CMakeCache.txt   # a build made without libsndfile remembers it
fi
[ ${#needed[@]} -eq 0 ] || bash scripts/install-deps.sh "${needed[@]}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build --target ENCASS DECASS SCANCASS >/dev/null

out=build/example
rm -rf "$out"
mkdir -p "$out"
show() { echo "\$ $*"; "$@"; }

show build/bin/ENCASS examples/hello.vz "$out/hello.wav"
show build/bin/DECASS "$out/hello.wav" "$out/hello.vz"
cmp examples/hello.vz "$out/hello.vz"
echo "round trip OK: $out/hello.vz is identical to examples/hello.vz"
echo

# One program has a dropout no reading brings back: its snapshot is written, named as
# unverified, and the status is 2.
status=0
show build/bin/SCANCASS -o "$out/side-a" examples/side-a.flac || status=$?
if [ "$status" -ne 2 ]; then
    echo "FAIL: SCANCASS ended with status $status, not 2 (a program not verified)"
    exit 1
fi
for name in HELLO FILL; do
    source=examples/side-a/$name.vz
    [ "$name" = HELLO ] && source=examples/hello.vz
    cmp "$source" "$out/side-a/$name.vz"
    echo "$name.vz: verified, identical to $source"
done
damaged=$out/side-a/STARS.unverified.vz
if [ -e "$out/side-a/STARS.vz" ] || [ ! -e "$damaged" ]; then
    echo "FAIL: STARS should be written as STARS.unverified.vz, and only so"
    exit 1
fi
differ=$( (cmp -l examples/side-a/STARS.vz "$damaged" 2>/dev/null || true) | wc -l)
verb=differ
[ "$differ" -eq 1 ] && verb=differs
echo "STARS.unverified.vz: not verified, as the report says; $differ of its" \
     "$(wc -c <"$damaged") bytes $verb from examples/side-a/STARS.vz"
echo "side-a OK: every program found, each file what it claims to be"
