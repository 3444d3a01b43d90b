#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The source package (`cpack --config CPackSourceConfig.cmake`): the sources without build
# folders, the build folder itself or the repository; in a git checkout, every tracked file.
# Usage: tests/source-package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vzsource.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

cpack --config "$build/CPackSourceConfig.cmake" -B "$work" >/dev/null
archives=("$work"/*.tar.gz)
if [ ${#archives[@]} -ne 1 ] || [ ! -f "${archives[0]}" ]; then
    fail "no single source archive"
fi
top=$(basename "${archives[0]}" .tar.gz)
files=$(tar -tzf "${archives[0]}" | grep -v '/$' | sort)
outside=$(grep -v "^$top/" <<<"$files" || true)
[ -z "$outside" ] || fail "files outside $top/: $outside"
files=$(cut -d / -f 2- <<<"$files")
unwanted=$(grep -E '(^|/)(build[^/]*|\.git|_CPack_Packages|CMakeFiles)(/|$)|CMakeCache\.txt' <<<"$files" || true)
[ -z "$unwanted" ] || fail "build or repository files in the source package:
$(head -n 5 <<<"$unwanted")"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    missing=$(comm -23 <(git -C "$src" ls-files | sort) <(printf '%s\n' "$files"))
    [ -z "$missing" ] || fail "tracked files missing from the source package: $missing"
fi
echo "source package: $(basename "${archives[0]}"), $(wc -l <<<"$files") files, no build folder"
