#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The package build: configures BUILD_DIR (default build-deb) without the tests, with the
# hardening flags of dpkg-buildflags and the build paths mapped out of the binaries, builds,
# and makes the .deb there, its time stamps SOURCE_DATE_EPOCH, by default the time of the
# last commit. Prints the package's path last.   Usage: scripts/package.sh [BUILD_DIR]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-deb}
bash "$src/scripts/install-deps.sh" cmake g++ make dpkg-dev file libsndfile1-dev pkg-config
mkdir -p "$build"
build=$(cd "$build" && pwd)

# Outside a git checkout (an unpacked source package) CMake falls back to the date of the
# newest changelog entry.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && epoch=$(git -C "$src" log -1 --format=%ct 2>/dev/null); then
    export SOURCE_DATE_EPOCH=$epoch
fi

# CMake reads no CPPFLAGS, which carry _FORTIFY_SOURCE, so they go in front of the compiler
# flags. The build folder's map comes last, so it wins over the source folder's when the one
# lies inside the other.
# As dpkg-buildpackage does: the umask decides the modes of the folders and archive members.
umask 022
cd "$src"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
cxxflags+=" -ffile-prefix-map=$src=. -ffile-prefix-map=$build=."
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" >/dev/null
rm -f "$build"/*.deb
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$build" >/dev/null
debs=("$build"/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "cpack made no single .deb: ${debs[*]}" >&2
    exit 1
fi
echo "${debs[0]}"
