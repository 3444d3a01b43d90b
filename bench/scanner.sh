#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SCANCASS on a 45-minute and a 1-minute tape side (stereo and mono, WAV and FLAC): time on
# all cores and on one thread against sox reading the same file, peak memory, and every
# record found in order; then the inputs that could make it slow, against a clean side of
# WORST_MINUTES (default 10). Builds in build-bench; the sides are made once into
# build-bench/side (delete the folder to make them anew). BASELINE=PATH times another build's
# SCANCASS in the same interleaved rounds, for a before and after.
# Usage: [BASELINE=SCANCASS] bash bench/scanner.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh cmake g++ make pkg-config libsndfile1-dev sox libsox-fmt-all \
  python3-numpy time
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVZ_BENCH=ON >/dev/null
if ! cmake --build build-bench --target help | grep -w SCANCASS >/dev/null; then
  echo "SCANCASS is not built here (is libsndfile's pkg-config file there?)" >&2
  exit 1
fi
cmake --build build-bench -j "${JOBS:-$(nproc)}" --target ENCASS SCANCASS >/dev/null
status=0
/usr/bin/python3 bench/scanner.py build-bench/bin/ENCASS build-bench/bin/SCANCASS \
  build-bench/side "${1:-9}" || status=$?
/usr/bin/python3 bench/worstcase.py build-bench/bin/ENCASS build-bench/bin/SCANCASS \
  build-bench/side "${WORST_MINUTES:-10}" || status=$?
exit "$status"
