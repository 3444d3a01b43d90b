#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows build: cross-compiles ENCASS.exe and DECASS.exe with mingw-w64 (warnings as
# errors, linked statically and stripped), packs them with the manual pages as text into
# CPack's ZIP and, where wine is installed, runs the programs from the ZIP headless on the
# bundled example and on fixtures made here, comparing files, output and status with the
# native programs'. It builds in build-windows-test/ of its own, leaving build-windows/ and
# build/ as they are.   Usage: tests/windows.sh [--need-wine]   (without wine: build only, or fail)
set -euo pipefail
cd "$(dirname "$0")/.."
need_wine=false
[ "${1:-}" = --need-wine ] && need_wine=true
jobs=${JOBS:-$(nproc)}
build="build-windows-test"

fail() {
    echo "FAIL: $*"
    exit 1
}

cmake -S . -B "$build/mingw" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DVZ_WERROR=ON >/dev/null
cmake --build "$build/mingw" -j "$jobs"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/mingw/CMakeCache.txt")
rm -f "$build"/mingw/*.zip
cpack --config "$build/mingw/CPackConfig.cmake" -G ZIP -B "$build/mingw" >/dev/null
zip=$build/mingw/vzcassette-$version-win64.zip
[ -f "$zip" ] || fail "cpack made no $zip"
rm -rf "$build/zip"
mkdir -p "$build/zip"
(cd "$build/zip" && cmake -E tar xf "../../$zip")
win=$build/zip/vzcassette-$version-win64
contents=$(cd "$build/zip" && find . -type f | sort | tr '\n' ' ')
top=./vzcassette-$version-win64
[ "$contents" = "$top/CHANGELOG.md $top/DECASS.exe $top/DECASS.txt $top/ENCASS.exe $top/ENCASS.txt $top/LICENSE.txt " ] ||
    fail "$(basename "$zip") holds: $contents"

for program in ENCASS DECASS; do
    # Statically linked: the only DLLs left are the ones every Windows has.
    dlls=$(x86_64-w64-mingw32-objdump -p "$win/$program.exe" | awk '/DLL Name:/ {print $3}' |
           sort | tr '\n' ' ')
    [ "$dlls" = "KERNEL32.dll msvcrt.dll " ] || fail "$program.exe needs DLLs: $dlls"
    # Stripped: no symbol table, no debugging sections, as built and as packed.
    for exe in "$build/mingw/bin/$program.exe" "$win/$program.exe"; do
        x86_64-w64-mingw32-objdump -t "$exe" | grep -q '^no symbols$' || fail "$exe has symbols"
        if x86_64-w64-mingw32-objdump -h "$exe" | grep -q ' \.debug'; then
            fail "$exe has debugging sections"
        fi
    done
    # The page as text: Windows line ends, no overstriking, the version in its footer.
    page=$win/$program.txt
    [ "$(head -n 1 "$page" | od -An -c | tr -d ' \n' | tail -c 4)" = '\r\n' ] ||
        fail "$program.txt lines do not end in CR LF"
    if tr -d '\r' <"$page" | LC_ALL=C grep -q '[^ -~]'; then
        fail "$program.txt holds other than printable ASCII"
    fi
    tr -d '\r' <"$page" | grep -q "^vzcassette $version  *[0-9-]*  *$program(1)\$" ||
        fail "$program.txt has no footer with version $version"
    echo "windows: $program.exe, $(stat -c %s "$win/$program.exe") bytes, stripped, and $program.txt"
done
echo "windows: $(basename "$zip") holds both programs, their pages as text, the licence and the changelog"

wine=""
for candidate in wine64 wine /usr/lib/wine/wine64; do
    if command -v "$candidate" >/dev/null; then
        wine=$(command -v "$candidate")
        break
    fi
done
if [ -z "$wine" ]; then
    $need_wine && fail "wine is not installed"
    echo "windows: wine not installed, the programs were built but not run"
    exit 0
fi

# The native programs are the reference.
cmake -S . -B "$build/native" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build/native" -j "$jobs" --target ENCASS DECASS >/dev/null
native=$build/native/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/vzwine.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Headless and self-contained: no display, no debug chatter, a prefix of its own, and no
# offer to install Mono or Gecko.
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all WINEPREFIX="$work/prefix" WINEDLLOVERRIDES="mscoree,mshtml="
started=$SECONDS
timeout 300 "$wine" wineboot --init >/dev/null 2>&1 || fail "wineboot failed or hung"
echo "windows: wine prefix made in $((SECONDS - started)) s"

# Runs a program both ways; the Windows one must print the same text (its line ends are
# CR LF, since a console program's stdout is in text mode), exit with the same status, and
# write the same file. Usage: both PROGRAM STATUS INPUT OUTPUT
both() {
    local program=$1 status=$2 input=$3 output=$4 got
    set +e
    "$native/$program" "$input" "$work/native.$output" >"$work/native.out"
    got=$?
    [ "$got" -eq "$status" ] || fail "native $program $input: status $got, not $status"
    timeout 120 "$wine" "$win/$program.exe" "$input" "$work/$output" >"$work/wine.out" 2>/dev/null
    got=$?
    set -e
    [ "$got" -eq "$status" ] || fail "$program.exe $input: status $got, not $status"
    tr -d '\r' <"$work/wine.out" | cmp -s - "$work/native.out" ||
        fail "$program.exe $input printed other text:
$(cat "$work/wine.out")"
    cmp "$work/native.$output" "$work/$output" || fail "$program.exe wrote another $output"
}

# The bundled round trip.
both ENCASS 0 examples/hello.vz hello.wav
both DECASS 0 "$work/hello.wav" hello.vz
cmp examples/hello.vz "$work/hello.vz" || fail "hello.vz changed in the round trip"
echo "windows: ENCASS.exe and DECASS.exe round-trip examples/hello.vz under wine"

# Binary mode: a body of every byte value, CR, LF and Ctrl-Z among them, which text-mode
# files would translate or stop at.
{
    printf '  \0\0BINARY\0\0\0\0\0\0\0\0\0\0\0\xf0\x00\x80'  # signature, name, type, start
    for value in $(seq 0 255); do
        # shellcheck disable=SC2059 # the format is the byte's octal escape
        printf "\\$(printf %03o "$value")"
    done
    printf '\r\n\x1a\n\r'
} >"$work/binary.vz"
[ "$(stat -c %s "$work/binary.vz")" -eq $((24 + 256 + 5)) ] || fail "binary.vz fixture size"
both ENCASS 0 "$work/binary.vz" binary.wav
both DECASS 0 "$work/binary.wav" binary-back.vz
cmp "$work/binary.vz" "$work/binary-back.vz" || fail "binary.vz changed in the round trip"

# Status 2: the first bit of the first body byte (0x03) overwritten with a 1 bit taken from
# the first leader byte. The header is 44 bytes, the body of hello.vz (name bytes: 6) starts
# 102690 + 304 * 6 samples in, the leader 22050.
cp "$work/hello.wav" "$work/damaged.wav"
dd if="$work/hello.wav" of="$work/damaged.wav" bs=1 skip=$((44 + 22050)) \
    seek=$((44 + 102690 + 304 * 6)) count=38 conv=notrunc status=none
both DECASS 2 "$work/damaged.wav" damaged.vz
[ "$(od -An -tx1 -j 24 -N 1 "$work/damaged.vz" | tr -d ' ')" = 83 ] ||
    fail "damaged.vz: first body byte is not 0x83"

# The same-file refusal, through two spellings of one path (Windows file identity).
cp examples/hello.vz "$work/same.vz"
(cd "$work" && timeout 120 "$wine" "$OLDPWD/$win/ENCASS.exe" same.vz "$work/same.vz" \
    >"$work/same.out" 2>/dev/null) && fail "ENCASS.exe wrote over its input"
tr -d '\r' <"$work/same.out" | tail -n 1 |
    grep -qx 'Converting to WAV audio file\.\.\.error -- input and output are the same file' ||
    fail "ENCASS.exe same file: $(cat "$work/same.out")"
cmp examples/hello.vz "$work/same.vz" || fail "ENCASS.exe changed its input"
echo "windows: binary files, status 2 and the same-file refusal agree with the native programs"
