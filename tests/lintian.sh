#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# lintian -I -E --pedantic on the .deb of the package build: no error, no warning, and an
# info, pedantic or experimental tag only when it is accepted below, with its reason.
# Skipped (exit 77) where lintian is not installed.
# Usage: tests/lintian.sh [SOURCE_DIR [PACKAGE_DIR]]
set -euo pipefail
src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
# shellcheck source=tests/built-package.sh
. "$src/tests/built-package.sh"
command -v lintian >/dev/null || { echo "lintian is not installed: skipped"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vzlintian.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Tags accepted, as "tag: reason". None is needed today.
accepted=()

# The package build's .deb: the one in PACKAGE_DIR when given (the suite builds it once for
# all its package tests), else one built here.
if [ -n "${2:-}" ]; then
    deb=$(built_package "$2") || exit 1
else
    deb=$(JOBS=${JOBS:-4} bash "$src/scripts/package.sh" "$work/build" | tail -n 1)
fi
report=$(lintian -I -E --pedantic --color never --fail-on none "$deb" 2>&1 |
         grep -v '^running with root privileges is not recommended!$' || true)
echo "lintian -I -E --pedantic $(basename "$deb"):"
echo "${report:-(no tags)}"
failed=0
while IFS= read -r line; do
    [ -n "$line" ] || continue
    # "X: package: tag [details]"
    kind=${line%%:*}
    tag=$(awk '{print $3}' <<<"$line")
    case "$kind" in
    E | W)
        echo "FAIL: $line"
        failed=1
        ;;
    I | P | X)
        reason=""
        for entry in "${accepted[@]}"; do
            [ "${entry%%:*}" = "$tag" ] && reason=${entry#*: }
        done
        if [ -n "$reason" ]; then
            echo "accepted $tag: $reason"
        else
            echo "FAIL: $line (not accepted: fix it, or accept it with a reason)"
            failed=1
        fi
        ;;
    *)
        echo "FAIL: lintian printed: $line"
        failed=1
        ;;
    esac
done <<<"$report"
exit "$failed"
