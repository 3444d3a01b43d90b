#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Draws the README's picture of a damaged byte with SCANCASS's own --inspect: the shipped
# capture examples/side-a.flac holds a dropout in its second program, and the picture of its
# first doubtful byte is kept as docs/damaged-byte.svg.
# Usage: docs/make-inspect-picture.sh [output folder]   (default: docs)
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p "${1:-docs}"
out=$(cd "${1:-docs}" && pwd)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build --target SCANCASS >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/vzinspect.XXXXXX")
trap 'rm -rf "$work"' EXIT
# From the examples folder, so the picture names the capture as a user would type it.
status=0
(cd examples && ../build/bin/SCANCASS -l -q --inspect "$work" side-a.flac) >/dev/null || status=$?
if [ "$status" -ne 2 ]; then
    echo "SCANCASS ended with status $status, not 2 (a program not verified)"
    exit 1
fi
first=$(find "$work" -name 'STARS-*.svg' | sort | head -n 1)
[ -n "$first" ] || { echo "no picture of STARS drawn"; exit 1; }
cp "$first" "$out/damaged-byte.svg"
echo "$out/damaged-byte.svg: $(basename "$first")"
