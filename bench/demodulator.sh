#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The demodulator's measurement: builds ENCASS and SCANCASS in build-bench, then runs
# tests/corpus/sweep.py there (the hiss sweep with its 50 % points beside the ideal
# detector's, and the families of processing), at low priority on JOBS processes.
# Usage: bash bench/demodulator.sh [--quick] [sweep.py options, e.g. --only hiss]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh cmake g++ make pkg-config libsndfile1-dev sox libsox-fmt-all \
  python3-numpy lame vorbis-tools opus-tools ffmpeg
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVZ_BENCH=ON >/dev/null
cmake --build build-bench -j "${JOBS:-$(nproc)}" --target ENCASS SCANCASS >/dev/null
started=$SECONDS
status=0
nice -n 10 /usr/bin/python3 tests/corpus/sweep.py build-bench/bin/ENCASS build-bench/bin/SCANCASS \
  build-bench/demodulator --jobs "${JOBS:-$(nproc)}" "$@" || status=$?
echo "measured in $((SECONDS - started)) s"
exit "$status"
