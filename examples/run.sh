#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job on the bundled example: build, ENCASS hello.vz to a WAV file, DECASS it back,
# and compare the two snapshots byte for byte. Needs only CMake and a C++17 compiler.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v cmake >/dev/null || ! command -v c++ >/dev/null; then
    bash scripts/install-deps.sh cmake g++ make
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build --target ENCASS DECASS >/dev/null
mkdir -p build/example
build/bin/ENCASS examples/hello.vz build/example/hello.wav
build/bin/DECASS build/example/hello.wav build/example/hello.vz
cmp examples/hello.vz build/example/hello.vz
echo "round trip OK: build/example/hello.vz is identical to examples/hello.vz"
