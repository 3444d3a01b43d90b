#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Reproducibility: the package build run twice, on two copies of the sources in folders of
# different names and depths, with one SOURCE_DATE_EPOCH (the last commit's), must make the
# same .deb byte for byte. Given PACKAGE_DIR, the suite's own build of the sources in place
# is the first of the two. On a difference, diffoscope explains it where installed.
# Usage: tests/reproducible.sh [SOURCE_DIR [PACKAGE_DIR]]
set -euo pipefail
src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
# shellcheck source=tests/built-package.sh
. "$src/tests/built-package.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/vzreproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ -z "${SOURCE_DATE_EPOCH:-}" ] && epoch=$(git -C "$src" log -1 --format=%ct 2>/dev/null); then
    export SOURCE_DATE_EPOCH=$epoch
fi
echo "SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-unset: the day of the newest changelog entry}"

# The sources as they are, less build folders and the repository.
copy() {
    mkdir -p "$1"
    tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$1" -xf -
}
# Different umasks and build folder names as well.
if [ -n "${2:-}" ]; then
    first=$(built_package "$2") || exit 1
else
    copy "$work/a/src"
    first=$(umask 022 && JOBS=${JOBS:-4} bash "$work/a/src/scripts/package.sh" "$work/a/build" |
            tail -n 1)
fi
copy "$work/second/deeper/vzcassette-source"
second=$(umask 002 && JOBS=${JOBS:-4} bash "$work/second/deeper/vzcassette-source/scripts/package.sh" \
    "$work/second/out-of-tree" | tail -n 1)
sha256sum "$first" "$second"
if ! cmp "$first" "$second"; then
    command -v diffoscope >/dev/null && diffoscope "$first" "$second" | head -n 60
    echo "FAIL: two builds of the same sources made different packages"
    exit 1
fi
echo "reproducible: $(basename "$first"), $(stat -c %s "$first") bytes, the same from both builds"
