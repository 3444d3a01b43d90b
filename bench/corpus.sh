#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The corpus benchmark: builds ENCASS, DECASS and SCANCASS (where it is built) in
# build-bench, makes the full corpus there and prints the family table; then the same for
# the recordings damaged beyond repair, where only the wrong snapshots matter.
# Usage: bash bench/corpus.sh [--seed N]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh cmake g++ make pkg-config libsndfile1-dev sox libsox-fmt-all \
  python3-numpy
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVZ_BENCH=ON >/dev/null
targets=(ENCASS DECASS)
if cmake --build build-bench --target help | grep -w SCANCASS >/dev/null; then
  targets+=(SCANCASS)
fi
cmake --build build-bench -j "${JOBS:-$(nproc)}" --target "${targets[@]}" >/dev/null
corpus=build-bench/corpus
rm -rf "$corpus"
started=$SECONDS
/usr/bin/python3 tests/corpus/make-corpus.py build-bench/bin/ENCASS "$corpus" "$@"
echo "corpus made in $((SECONDS - started)) s"
scancass=()
[ -x build-bench/bin/SCANCASS ] && scancass=(build-bench/bin/SCANCASS)
started=$SECONDS
/usr/bin/python3 bench/corpus.py "$corpus" build-bench/bin/DECASS "${scancass[@]}"
echo "scanned in $((SECONDS - started)) s"

# Recordings damaged past recovery: what counts there is that no wrong snapshot is trusted.
echo
rm -rf "$corpus-hard"
/usr/bin/python3 tests/corpus/make-corpus.py build-bench/bin/ENCASS "$corpus-hard" --hard "$@"
/usr/bin/python3 bench/corpus.py "$corpus-hard" build-bench/bin/DECASS "${scancass[@]}" --unexpected
