#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The scripts: shellcheck at its default level finds nothing in any shell script (a .sh file,
# or a file whose shebang names sh or bash), and every file with a shebang is executable.
# Skipped (exit 77) where shellcheck is not installed.   Usage: tests/shellcheck.sh [SOURCE_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "${1:-$here/..}"
# shellcheck source=tests/source-files.sh
source "$here/source-files.sh"

failed=0
scripts=()
for file in "${files[@]}"; do
    [ -f "$file" ] || continue
    first=$(head -c 200 "$file" | tr -d '\0' | head -n 1)
    if [[ $first == '#!'* ]]; then
        [ -x "$file" ] || { echo "FAIL $file: has a shebang but is not executable"; failed=1; }
        [[ $first =~ ^#!(/usr/bin/env\ |/bin/)(ba)?sh ]] && scripts+=("$file")
    elif [[ $file == *.sh ]]; then
        scripts+=("$file")
    fi
done
if ! command -v shellcheck >/dev/null; then
    echo "shellcheck is not installed: scripts not checked"
    [ "$failed" -eq 0 ] && exit 77
    exit 1
fi
if ! shellcheck --external-sources "${scripts[@]}"; then
    failed=1
fi
echo "shellcheck: ${#scripts[@]} scripts checked"
exit "$failed"
