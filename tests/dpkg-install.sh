#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installed as a user would: dpkg -i of the package build's .deb into this very system, the
# programs found on PATH with their manual pages (man -w), ENCASS and DECASS round-trip the
# bundled example, then dpkg -r must take away every file it installed. Root only, and only
# where the package is not installed already (exit 77, skipped, otherwise). The package is
# purged again whatever check fails. Two suites at once would install and remove the one
# system package under each other's feet, so the check, the install and the removal hold
# a lock that every run of this test takes.
# Usage: tests/dpkg-install.sh [SOURCE_DIR [PACKAGE_DIR]]
set -euo pipefail
src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
# shellcheck source=tests/built-package.sh
. "$src/tests/built-package.sh"

skip() {
    echo "$*: skipped"
    exit 77
}
fail() {
    echo "FAIL: $*"
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "not root"
command -v dpkg >/dev/null || skip "no dpkg"
command -v man >/dev/null || fail "man (man-db) is not installed"

work=$(mktemp -d "${TMPDIR:-/tmp}/vzdpkg.XXXXXX")
installed=false
cleanup() {
    if $installed; then
        dpkg --purge vzcassette >/dev/null 2>&1 || echo "dpkg --purge vzcassette failed"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The package build's .deb: the one in PACKAGE_DIR when given (the suite builds it once for
# all its package tests), else one built here.
if [ -n "${2:-}" ]; then
    deb=$(built_package "$2") || exit 1
else
    deb=$(JOBS=${JOBS:-4} bash "$src/scripts/package.sh" "$work/build" | tail -n 1)
fi

# From here to the end, one run at a time on this system; the lock goes with the process.
lock=/run/lock/vzcassette-dpkg-install.lock
[ -d /run/lock ] || lock=/tmp/vzcassette-dpkg-install.lock
exec 9>>"$lock"
flock -w 900 9 || fail "another run held $lock for 15 minutes"
status=$(dpkg-query -W -f='${db:Status-Status}' vzcassette 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] || skip "vzcassette is $status here already"
# Nothing of the package may be on the system yet: dpkg would take it over, and remove it.
mapfile -t files < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}')
for file in "${files[@]}"; do
    [ ! -e "$file" ] || skip "$file exists, not from this package"
done
mapfile -t programs < <(printf '%s\n' "${files[@]}" | sed -n 's|^/usr/bin/||p')
[ ${#programs[@]} -ge 2 ] || fail "the package holds ${#programs[@]} programs"

# Minimal images exclude manual pages and documents from dpkg (path-exclude): let them in.
installed=true
dpkg -i --path-include='/usr/share/man/man1/*' --path-include='/usr/share/doc/vzcassette/*' \
    "$deb" >/dev/null
mapfile -t listed < <(dpkg -L vzcassette)
echo "installed: ${#listed[@]} paths"

for program in "${programs[@]}"; do
    [ "$(command -v "$program")" = "/usr/bin/$program" ] ||
        fail "$program on PATH is $(command -v "$program" || echo missing), not /usr/bin/$program"
    page=$(man -w "$program") || fail "man -w $program found no page"
    [ "$page" = "/usr/share/man/man1/$program.1.gz" ] || fail "man -w $program: $page"
done
echo "on PATH with their pages: ${programs[*]}"

(
    cd "$work"
    ENCASS "$src/examples/hello.vz" hello.wav >encass.out || fail "ENCASS exited $?"
    DECASS hello.wav hello.vz >decass.out || fail "DECASS exited $?"
    cmp "$src/examples/hello.vz" hello.vz || fail "round trip changed the snapshot"
)
echo "ENCASS and DECASS from PATH round-trip examples/hello.vz"

dpkg -r vzcassette >/dev/null
installed=false
status=$(dpkg-query -W -f='${db:Status-Status}' vzcassette 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "after dpkg -r the package is $status"
# What is left of the listed paths may only be folders that other packages own too.
for path in "${listed[@]}"; do
    [ -e "$path" ] || [ -L "$path" ] || continue
    if [ ! -d "$path" ] || [ -L "$path" ]; then
        fail "left after dpkg -r: $path"
    fi
    dpkg -S "$path" >/dev/null 2>&1 || fail "folder left after dpkg -r: $path"
done
echo "dpkg -r removed all ${#files[@]} files and the package's own folders"
