#!/usr/bin/env bash
# What a user gets: `cmake --install` into a temporary prefix, or the Debian package that
# CPack makes, unpacked. Either must hold exactly the programs and their manual pages,
# and the programs found there must round-trip the bundled example.
# Usage: tests/install.sh install|package BUILD_DIR SOURCE_DIR
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
src=$(cd "$3" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vzinstall.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

programs=(ENCASS DECASS)
# SCANCASS is built, and so installed, only where libsndfile was found.
[ -x "$build/bin/SCANCASS" ] && programs+=(SCANCASS)
expected=$(for program in "${programs[@]}"; do
    echo "bin/$program"
    echo "share/man/man1/$program.1"
done | sort)

case "$mode" in
install)
    root="$work/prefix"
    cmake --install "$build" --prefix "$root" >/dev/null
    ;;
package)
    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/cpack" >/dev/null
    debs=("$work"/cpack/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
    deb=${debs[0]}
    echo "package: $(basename "$deb")"
    # The listing as dpkg shows it: the four files, the programs executable.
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
for program in "${programs[@]}"; do
    cmp "$src/docs/$program.1" "$root/share/man/man1/$program.1" ||
        fail "$program.1 differs from docs/$program.1"
done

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
echo "$mode: installed programs round-trip examples/hello.vz"
