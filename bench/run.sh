#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmark: builds ENCASS, DECASS and their per-call stdio baselines (Release), makes its
# own inputs, runs hyperfine on the largest record, then the interleaved measurement with
# ratios against the file system (cat for reading, dd in 64 KiB blocks for writing),
# callgrind instruction counts and peak memory for all three sizes. The figures of the run
# replace those at the end of docs/performance.md, dated.
# Usage: bash bench/run.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh cmake g++ make hyperfine valgrind python3 time
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVZ_BENCH=ON >/dev/null
cmake --build build-bench -j "${JOBS:-$(nproc)}" --target ENCASS DECASS ENCASS_stdio DECASS_stdio >/dev/null
bin=build-bench/bin
work=build-bench/work
mkdir -p "$work"

# hyperfine's own report on the largest record, each program beside its floor.
python3 - "$work/largest.vz" <<'PY'
import random, sys
rng = random.Random(7)
body = bytes(rng.randrange(256) for _ in range(32767))
open(sys.argv[1], "wb").write(b"\x20\x20\x00\x00" + b"ABCDEFGHIJKLMNOPQ" + bytes([0xF1, 0, 0x80]) + body)
PY
"$bin/ENCASS" "$work/largest.vz" "$work/largest.wav" >/dev/null
size=$(stat -c %s "$work/largest.wav")
# Each writer makes its file afresh, as in measure.py.
hyperfine -N --warmup 3 --runs 30 --style basic --prepare "rm -f $work/out.wav" \
  "$bin/ENCASS $work/largest.vz $work/out.wav" "$bin/ENCASS_stdio $work/largest.vz $work/out.wav"
hyperfine --warmup 3 --runs 30 --style basic --prepare "rm -f $work/out.wav" \
  "$bin/ENCASS $work/largest.vz $work/out.wav > /dev/null" \
  "dd if=/dev/zero of=$work/out.wav bs=64K count=$size iflag=count_bytes status=none"
hyperfine --warmup 3 --runs 30 --style basic \
  "$bin/DECASS $work/largest.wav $work/out.vz > /dev/null" "cat $work/largest.wav > /dev/null" \
  "$bin/DECASS_stdio $work/largest.wav $work/out.vz > /dev/null"

rounds=${1:-30}
python3 bench/measure.py "$bin" "$work" "$rounds"

# Further programs bring their own measurement scripts, which build what they need
# (SCANCASS: bench/scanner.sh, its time and memory on a whole tape side, and bench/corpus.sh,
# the family table of the corpus); skipped when the program's target is not there.
# A missed target fails the run, but only once the figures are written down.
scancass=false
missed=0
if cmake --build build-bench --target help | grep -w SCANCASS >/dev/null; then
  scancass=true
  bash bench/scanner.sh | tee "$work/scanner.txt" || missed=1
  bash bench/corpus.sh | tee "$work/corpus.txt" || missed=1
fi

# The page keeps its text down to the marker line; what follows is this run's figures.
page=docs/performance.md
marker='<!-- Everything below this line is written by bench/run.sh. -->'
if ! grep -qxF -- "$marker" "$page"; then
  echo "bench/run.sh: $page has no line \"$marker\"" >&2
  exit 1
fi
commit=$(git describe --always --dirty 2>/dev/null || echo unknown)
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
{
  awk -v marker="$marker" '{ print } $0 == marker { exit }' "$page"
  echo
  echo "Measured on $(date -u +%Y-%m-%d) at commit $commit, $(nproc) cores"
  echo "(${cpu:-unknown processor}), medians of $rounds interleaved rounds:"
  echo
  cat "$work/figures.md"
  if $scancass; then
    echo
    echo "SCANCASS on a 45-minute side (\`bash bench/scanner.sh\`):"
    echo
    echo '```'
    sed "s|$PWD/||g" "$work/scanner.txt"   # paths shown from the checkout's top
    echo '```'
    echo
    echo "SCANCASS and DECASS on the corpus (\`bash bench/corpus.sh\`):"
    echo
    echo '```'
    sed "s|$PWD/||g" "$work/corpus.txt"
    echo '```'
  fi
} > "$page.new"
mv "$page.new" "$page"
echo "figures written to $page"
exit "$missed"
