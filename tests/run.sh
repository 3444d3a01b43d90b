#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything with the tests (warnings as errors) and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh cmake g++ make libgtest-dev sox groff-base dpkg-dev file man-db \
  libsndfile1-dev pkg-config python3-numpy libsox-fmt-all jq librsvg2-bin
jobs=${JOBS:-$(nproc)}
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DVZ_BENCH=ON -DVZ_WERROR=ON >/dev/null
cmake --build build-tests -j "$jobs"
ctest --test-dir build-tests --output-on-failure -j "$jobs"
