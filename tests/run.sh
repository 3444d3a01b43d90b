#!/usr/bin/env bash
# Builds everything with the tests (warnings as errors) and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh cmake g++ make libgtest-dev sox groff-base dpkg-dev file
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=Release -DVZ_TESTS=ON -DVZ_BENCH=ON -DVZ_WERROR=ON >/dev/null
cmake --build build-tests -j "$(nproc)"
bash scripts/install-deps.sh python3-numpy   # the corpus test makes its captures with it
ctest --test-dir build-tests --output-on-failure -j "$(nproc)"
