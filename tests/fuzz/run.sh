#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fuzzes ENCASS, DECASS and (where libsndfile is found) SCANCASS as whole programs with
# AFL++, built with AddressSanitizer and UndefinedBehaviorSanitizer, all at the same time,
# each for DURATION seconds. SCANCASS runs with --list, so it only reads and reports.
#   bash tests/fuzz/run.sh DURATION [WORKDIR]
# FUZZ_JOBS=N runs N instances per program (default 1). Seeds are made here, from the
# programs themselves. Exit status 1 when any instance saved a crash or a hang.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

duration=${1:?usage: tests/fuzz/run.sh DURATION [WORKDIR]}
work=${2:-$root/build-fuzz/work}
jobs=${FUZZ_JOBS:-1}
build=$root/build-fuzz

bash scripts/install-deps.sh cmake make afl++ clang libclang-rt-dev sox libsndfile1-dev pkg-config

CC=afl-clang-fast CXX=afl-clang-fast++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=OFF -DVZ_SANITIZE=address,undefined >/dev/null
programs=(ENCASS DECASS)
targets=$(cmake --build "$build" --target help)
if grep -qw SCANCASS <<<"$targets"; then
  programs+=(SCANCASS)
fi
AFL_QUIET=1 cmake --build "$build" -j 4 --target "${programs[@]}" >/dev/null
encass=$build/bin/ENCASS

# The work folder is emptied first: only one that this script made, or a new one.
if [ -e "$work" ] && [ ! -d "$work/DECASS/in" ]; then
  echo "$work exists and is not a fuzzing work folder" >&2
  exit 1
fi
rm -rf "$work"
mkdir -p "$work/ENCASS/in" "$work/DECASS/in" "$work/SCANCASS/in" "$work/tmp"
seeds_vz=$work/ENCASS/in
seeds_wav=$work/DECASS/in
tmp=$work/tmp

# ---- snapshots: a header of 24 bytes (magic, 17-byte name field, type, start) and a body
snapshot() {   # name-field-escapes type-escape start-escapes body-file out
  # shellcheck disable=SC2059 # the fields are printf escapes
  { printf '\x20\x20\x00\x00'; printf "$1"; printf "$2"; printf "$3"; cat "$4"; } >"$5"
}
printf '\x01\x02\x03' >"$tmp/body3"
: >"$tmp/empty"
head -c 200 /dev/zero | tr '\0' '\125' >"$tmp/body200"
snapshot 'HELLO\0\0\0\0\0\0\0\0\0\0\0\0' '\xF0' '\xE9\x7A' "$tmp/body3" "$seeds_vz/hello.vz"
snapshot 'ABCDEFGHIJKLMNOPQ' '\xF1' '\x00\x80' "$tmp/body200" "$seeds_vz/noterm.vz"
snapshot '\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' '\x00' '\xF0\xFF' "$tmp/empty" "$seeds_vz/empty.vz"
head -c 23 "$seeds_vz/hello.vz" >"$seeds_vz/short.vz"

# ---- recordings
"$encass" "$seeds_vz/empty.vz" "$seeds_wav/empty.wav" >/dev/null
snapshot 'A\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' '\xF0' '\xE9\x7A' "$tmp/body3" "$tmp/a.vz"
"$encass" "$tmp/a.vz" "$tmp/a.wav" >/dev/null
# A short record: the block, the last 5 leader bytes to 200 samples into the silence. The
# name "A" is 2 tape bytes and the body 3, so the checksum ends at sample 103298 + 304 * 5.
block() { head -c 44 "$tmp/a.wav"; head -c 28 /dev/zero | tr '\0' '\177'; }
# dd rather than tail | head: tail would die of SIGPIPE when head stops first (pipefail).
{ block; dd if="$tmp/a.wav" iflag=skip_bytes,count_bytes skip=$((44 + 22050 + 250 * 304)) \
    count=$((5 * 304 + 8 * 304 + 80 + 9 * 304 + 200)) status=none; } \
  >"$seeds_wav/record.wav"
head -c 3000 "$seeds_wav/record.wav" >"$seeds_wav/cut.wav"
cp "$seeds_wav/record.wav" "$seeds_wav/damaged.wav"
head -c 40 /dev/zero | dd of="$seeds_wav/damaged.wav" bs=1 seek=5000 conv=notrunc status=none
# The block and a few hundred samples of short cycles.
{ block; for _ in $(seq 25); do printf '\310\310\310\310\310\310\074\074\074\074\074\074'; done; } \
  >"$seeds_wav/tiny.wav"
# A wrong sample width.
{ head -c 34 "$seeds_wav/tiny.wav"; printf '\x10'; tail -c +36 "$seeds_wav/tiny.wav"; } >"$seeds_wav/16bit.wav"

# ---- captures for SCANCASS, as a sound card would make them. The record "A" with most of
# its silence cut away: at 11025 Hz 8-bit whole; at 44.1 kHz 16-bit with 32 leader bytes;
# that one cut in the middle, as FLAC, and in stereo at 48 kHz; and junk.
seeds_cap=$work/SCANCASS/in
leader=$((44 + 22050 - 1000))
keep=$((1000 + (255 + 5 + 1 + 2 + 4 + 3 + 2) * 304 + 80 + 1000))
short=$((44 + 22050 + 223 * 304))
raw() { sox -V1 -t raw -r 22050 -e unsigned -b 8 -c 1 - "$@"; }
# (head, then tail: no reader that stops early, so no SIGPIPE under pipefail)
head -c $((leader + keep)) "$tmp/a.wav" | tail -c "$keep" | raw -r 11025 -b 8 "$seeds_cap/whole-11k.wav"
head -c $((short + 16000)) "$tmp/a.wav" | tail -c 16000 | raw -r 44100 -b 16 "$tmp/a44.wav"
cp "$tmp/a44.wav" "$seeds_cap/short-44k16.wav"
head -c 50000 "$tmp/a44.wav" >"$seeds_cap/cut-44k16.wav"
sox -V1 "$tmp/a44.wav" "$seeds_cap/short.flac"
sox -V1 "$tmp/a44.wav" -r 48000 -c 2 "$seeds_cap/stereo-48k.wav" trim 0 0.2
for i in $(seq 50); do printf "%s" "$i" | md5sum; done >"$seeds_cap/junk.bin"
rm -rf "$tmp"

# Crashes are seen through the sanitizers' abort, so a core pattern that pipes dumps away
# (common on CI hosts) only delays them.
export AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1 AFL_NO_UI=1 AFL_QUIET=1
export AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:symbolize=0

pids=()
for prog in "${programs[@]}"; do
  bin=$build/bin/$prog
  args=(@@ /dev/null)
  if [ "$prog" = SCANCASS ]; then args=(--list @@); fi
  for ((i = 0; i < jobs; i++)); do
    if ((i == 0)); then role=(-M main); else role=(-S "s$i"); fi
    # Outputs go to /dev/null: the programs accept a device, and nothing piles up on disk.
    afl-fuzz -i "$work/$prog/in" -o "$work/$prog/out" -V "$duration" -m none -t 5000 "${role[@]}" \
      -- "$bin" "${args[@]}" >"$work/$prog/afl-$i.log" 2>&1 &
    pids+=($!)
  done
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

stat() { sed -n "s/^$2 *: //p" "$1"; }
found=0
for prog in "${programs[@]}"; do
  for stats in "$work/$prog"/out/*/fuzzer_stats; do
    [ -f "$stats" ] || { echo "$prog: no fuzzer_stats (see $work/$prog/afl-*.log)"; status=1; continue; }
    instance=$(basename "$(dirname "$stats")")
    crashes=$(stat "$stats" saved_crashes)
    hangs=$(stat "$stats" saved_hangs)
    echo "$prog/$instance: $(stat "$stats" run_time) s, $(stat "$stats" execs_done) execs," \
      "$(stat "$stats" execs_per_sec)/s, corpus $(stat "$stats" corpus_count)," \
      "crashes $crashes, hangs $hangs"
    found=$((found + crashes + hangs))
  done
done
if ((found > 0)); then
  echo "findings are in $work/*/out/*/crashes and hangs"
  status=1
fi
exit "$status"
