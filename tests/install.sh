#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a user gets: `cmake --install` into a temporary prefix, or the Debian package that
# CPack makes, unpacked. Either must hold exactly the programs, their manual pages (gzip -9n,
# the version on the .TH line), the copyright file and the changelog, and the programs found
# there must round-trip the bundled example.
# Usage: tests/install.sh install|package BUILD_DIR SOURCE_DIR VERSION PROGRAM...
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
src=$(cd "$3" && pwd)
version=$4
shift 4
programs=("$@")
work=$(mktemp -d "${TMPDIR:-/tmp}/vzinstall.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

expected=$(
    for program in "${programs[@]}"; do
        echo "bin/$program"
        echo "share/man/man1/$program.1.gz"
    done
    echo share/doc/vzcassette/changelog.gz
    echo share/doc/vzcassette/copyright
)
expected=$(sort <<<"$expected")

case "$mode" in
install)
    root="$work/prefix"
    cmake --install "$build" --prefix "$root" >/dev/null
    ;;
package)
    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/cpack" >/dev/null
    debs=("$work"/cpack/*.deb)
    if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
        fail "cpack made no single .deb: ${debs[*]}"
    fi
    deb=${debs[0]}
    echo "package: $(basename "$deb")"
    # The listing as dpkg shows it: the files of the install rules, the programs executable.
    listing=$(dpkg-deb -c "$deb")
    echo "$listing"
    files=$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | sed 's|^\./usr/||' | sort)
    [ "$files" = "$expected" ] || fail "package files differ from the install rules:
$files"
    for program in "${programs[@]}"; do
        grep -qE "^-rwxr-xr-x .* \./usr/bin/$program\$" <<<"$listing" ||
            fail "$program is not an executable file in /usr/bin"
    done
    [ "$(dpkg-deb -f "$deb" Package)" = vzcassette ] || fail "package name"
    grep -q 'libc6' <<<"$(dpkg-deb -f "$deb" Depends)" || fail "Depends lacks libc6"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
    if [[ " ${programs[*]} " == *" SCANCASS "* ]]; then
        grep -q 'libsndfile1' <<<"$(dpkg-deb -f "$deb" Depends)" || fail "Depends lacks libsndfile1"
    fi
    dpkg-deb -x "$deb" "$work/unpacked"
    root="$work/unpacked/usr"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac

installed=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
[ "$installed" = "$expected" ] || fail "installed files:
$installed"
# gzip -9n: no file name (flags 0) and no time stamp in the header; the page as configured.
date=$(sed -n 's/^## [^ ]* - \([0-9-]*\)$/\1/p' "$src/CHANGELOG.md" | head -n 1)
for program in "${programs[@]}"; do
    page=$root/share/man/man1/$program.1.gz
    [ "$(od -An -tx1 -j 3 -N 5 "$page" | tr -d ' ')" = 0000000000 ] ||
        fail "$program.1.gz has a name or a time stamp in its gzip header"
    zcat "$page" | cmp - "$build/man/$program.1" || fail "$program.1.gz is not the configured page"
    th=$(zcat "$page" | grep '^\.TH ')
    [ "$th" = ".TH $program 1 $date \"vzcassette $version\" \"User Commands\"" ] ||
        fail "$program.1.gz: $th"
done
doc=$root/share/doc/vzcassette
head -n 1 "$doc/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not in the machine-readable format"
grep -qF "$(sed -n 3p "$src/LICENSE" | sed 's/^Copyright (c) /Copyright: /')" "$doc/copyright" ||
    fail "copyright does not name the holder of LICENSE"
zcat "$doc/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
    fail "changelog.gz: its newest entry is not $version"

# The installed programs, not the build tree's, on the bundled example.
"$root/bin/ENCASS" "$src/examples/hello.vz" "$work/hello.wav" >"$work/encass.out" ||
    fail "installed ENCASS exited $?"
"$root/bin/DECASS" "$work/hello.wav" "$work/hello.vz" >"$work/decass.out" ||
    fail "installed DECASS exited $?"
tail -n 1 "$work/decass.out" | grep -qx '\*\*\* Operation completed \*\*\*' ||
    fail "DECASS did not complete: $(cat "$work/decass.out")"
cmp "$src/examples/hello.vz" "$work/hello.vz" || fail "round trip changed the snapshot"
if [[ " ${programs[*]} " == *" SCANCASS "* ]]; then
    mkdir "$work/scanned"
    "$root/bin/SCANCASS" -o "$work/scanned" "$work/hello.wav" >"$work/scancass.out" ||
        fail "installed SCANCASS exited $?: $(cat "$work/scancass.out")"
    cmp "$src/examples/hello.vz" "$work/scanned/HELLO.vz" || fail "SCANCASS changed the snapshot"
fi
echo "$mode: ${programs[*]} installed with their pages and documents; they round-trip examples/hello.vz"
