#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Measures ENCASS and DECASS against the file I/O floor and the per-call stdio baseline.

For three records (the largest ENCASS allows, a typical one, the smallest) it times, in
interleaved rounds, whole processes of:
  ENCASS, `dd if=/dev/zero of=file bs=64K` writing as many bytes to the same file, ENCASS_stdio;
  DECASS, `cat file > /dev/null` (reading the same WAV), DECASS_stdio;
and reports medians and their ratios, instructions per sample from callgrind, peak resident
memory and the memory touched; the same figures go as one Markdown table to
WORK_DIR/figures.md. Usage: measure.py BUILD_BIN_DIR WORK_DIR [ROUNDS]
"""
import os
import random
import re
import statistics
import subprocess
import sys
import time

BIN, WORK = sys.argv[1], sys.argv[2]
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 30

RECORDS = [  # (label, name, body bytes)
    ("largest", b"ABCDEFGHIJKLMNOPQ", 32767),
    ("typical", b"HELLO", 8192),
    ("smallest", b"", 0),
]

TARGETS = [  # (record, measure, bound, at most): what the programs must reach
    ("largest", "DECASS / cat", 2.0, True),
    ("typical", "DECASS / cat", 2.0, True),
    ("largest", "DECASS instructions per sample", 2.5, True),
    ("largest", "ENCASS / dd", 1.1, True),
    ("largest", "DECASS_stdio / DECASS", 3.0, False),
    ("largest", "ENCASS_stdio / ENCASS", 2.0, False),
]
STRETCH = [("largest", "DECASS / cat", 1.5), ("typical", "DECASS / cat", 1.5)]
# Memory touched by the largest record less that of the typical one, at most. Both fill every
# buffer the programs hold (the smallest's WAV, 123 KiB, fills no 256 KiB write block), so
# what is left is memory that grows with the record.
FLAT_KIB = 64


def snapshot(name, size, seed):
    rng = random.Random(seed)
    header = b"\x20\x20\x00\x00" + name.ljust(17, b"\x00") + bytes([0xF1, 0x00, 0x80])
    return header + bytes(rng.randrange(256) for _ in range(size))


def run(argv, fresh=None):
    """Runs argv to its end; returns its wall time in seconds. `fresh` is removed first."""
    if fresh and os.path.exists(fresh):
        os.remove(fresh)
    start = time.perf_counter()
    status = subprocess.run(argv, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL).returncode
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{' '.join(argv)} ended with status {status}")
    return wall


def peak_kib(argv, runs=9):
    """Peak resident memory and the pages first touched (minor faults), in KiB, medians.

    GNU time forks a small process of its own, so the figures are the program's, not
    Python's. The peak (ru_maxrss) moves by a few hundred KiB from run to run, since the
    kernel updates the resident count in batches; the minor faults count every page the
    program touches, so their growth is the measure of memory that grows with the record.
    """
    peaks, touched = [], []
    for _ in range(runs):
        report = subprocess.run(["/usr/bin/time", "-f", "%M %R"] + argv, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, check=True).stderr
        peak, faults = report.strip().splitlines()[-1].split()
        peaks.append(int(peak))
        touched.append(4 * int(faults))
    return int(statistics.median(peaks)), int(statistics.median(touched))


def shell(command):
    # Every command starts through the same shell, so each pays the same start-up.
    return ["/bin/sh", "-c", "exec " + command]


def instructions(argv):
    out = os.path.join(WORK, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + argv,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(out) as f:
        return int(re.search(r"^summary: (\d+)", f.read(), re.M).group(1))


def main():
    os.makedirs(WORK, exist_ok=True)
    enc, dec = os.path.join(BIN, "ENCASS"), os.path.join(BIN, "DECASS")
    enc0, dec0 = os.path.join(BIN, "ENCASS_stdio"), os.path.join(BIN, "DECASS_stdio")
    rows, checks = [], {}
    for label, name, size in RECORDS:
        vz, wav = os.path.join(WORK, label + ".vz"), os.path.join(WORK, label + ".wav")
        with open(vz, "wb") as f:
            f.write(snapshot(name, size, len(label)))
        run([enc, vz, wav])
        nbytes = os.path.getsize(wav)
        samples = nbytes - 44
        out_wav, out_vz = os.path.join(WORK, "out.wav"), os.path.join(WORK, "out.vz")
        commands = {
            "ENCASS": shell(f"{enc} {vz} {out_wav} > /dev/null"),
            # Whole 64 KiB blocks, as many bytes as the WAV: the file system's own pace.
            "dd": shell(f"dd if=/dev/zero of={out_wav} bs=64K count={nbytes} iflag=count_bytes "
                        "status=none"),
            "ENCASS_stdio": shell(f"{enc0} {vz} {out_wav} > /dev/null"),
            "DECASS": shell(f"{dec} {wav} {out_vz} > /dev/null"),
            "cat": shell(f"cat {wav} > /dev/null"),
            "DECASS_stdio": shell(f"{dec0} {wav} {out_vz} > /dev/null"),
        }
        times = {key: [] for key in commands}
        # Each program is interleaved with its own floor and baseline, one run of each per
        # round; the encoder's family runs apart from the decoder's, so the decoder is not
        # timed while the writeback of the encoder's output competes with it. Every writer
        # makes its file afresh: emptying the last one's would make it wait for that one's
        # writeback, which the disk does faster for dd's zeros than for a signal.
        # The order turns each round, so each command follows each other one as often.
        for family in (["ENCASS", "dd", "ENCASS_stdio"], ["DECASS", "cat", "DECASS_stdio"]):
            for round_ in range(3 + ROUNDS):
                turn = round_ % len(family)
                for key in family[turn:] + family[:turn]:
                    wall = run(commands[key], out_wav if family[0] == "ENCASS" else None)
                    if round_ >= 3:   # the first rounds warm the caches
                        times[key].append(wall)
        median = {key: statistics.median(values) for key, values in times.items()}
        memory = {"ENCASS": peak_kib([enc, vz, out_wav]), "DECASS": peak_kib([dec, wav, out_vz])}
        rss = {key: value[0] for key, value in memory.items()}
        touched = {key: value[1] for key, value in memory.items()}
        ipc = {"ENCASS": instructions([enc, vz, out_wav]) / samples,
               "DECASS": instructions([dec, wav, out_vz]) / samples}
        ratios = {
            "DECASS / cat": median["DECASS"] / median["cat"],
            "DECASS_stdio / DECASS": median["DECASS_stdio"] / median["DECASS"],
            "ENCASS / dd": median["ENCASS"] / median["dd"],
            "ENCASS_stdio / ENCASS": median["ENCASS_stdio"] / median["ENCASS"],
        }
        ratios["DECASS instructions per sample"] = ipc["DECASS"]
        ratios["ENCASS instructions per sample"] = ipc["ENCASS"]
        rows.append((label, nbytes, median, ratios, ipc, rss, touched))
        checks[label] = ratios

    print(f"\nMedians of {ROUNDS} interleaved rounds, whole processes, milliseconds:\n")
    keys = ["ENCASS", "dd", "ENCASS_stdio", "DECASS", "cat", "DECASS_stdio"]
    print(f"| record | WAV bytes | {' | '.join(keys)} |")
    print("|---|---:|" + "---:|" * len(keys))
    for label, nbytes, median, *_ in rows:
        print(f"| {label} | {nbytes} | " + " | ".join(f"{median[k] * 1000:.2f}" for k in keys) + " |")
    print("\nRatios, instructions per sample (callgrind, whole process), peak resident memory and"
          " memory touched:\n")
    print("| record | ENCASS / dd | ENCASS_stdio / ENCASS | DECASS / cat | DECASS_stdio / DECASS "
          "| ENCASS instr/sample | DECASS instr/sample | ENCASS peak / touched KiB "
          "| DECASS peak / touched KiB |")
    print("|---|" + "---:|" * 8)
    for label, _, _, r, ipc, rss, touched in rows:
        print(f"| {label} | {r['ENCASS / dd']:.2f} | {r['ENCASS_stdio / ENCASS']:.2f} | "
              f"{r['DECASS / cat']:.2f} | {r['DECASS_stdio / DECASS']:.2f} | {ipc['ENCASS']:.2f} | "
              f"{ipc['DECASS']:.2f} | {rss['ENCASS']} / {touched['ENCASS']} | "
              f"{rss['DECASS']} / {touched['DECASS']} |")
    print("\nTargets:\n")
    for label, key, bound, at_most in TARGETS:
        value = checks[label][key]
        ok = value <= bound if at_most else value >= bound
        print(f"  {label:8} {key:32} {value:6.2f}  ({'at most' if at_most else 'at least'} "
              f"{bound}): {'met' if ok else 'MISSED'}")
    for label, key, bound in STRETCH:
        value = checks[label][key]
        print(f"  {label:8} {key:32} {value:6.2f}  (stretch, at most {bound}): "
              f"{'met' if value <= bound else 'not met'}")
    with open(os.path.join(WORK, "figures.md"), "w") as f:
        f.write(figures_table(rows))
    by_label = {row[0]: row[6] for row in rows}
    for program in ("ENCASS", "DECASS"):
        grow = by_label["largest"][program] - by_label["typical"][program]
        print(f"  {program} memory touched, largest less typical: {grow} KiB "
              f"(at most {FLAT_KIB}): {'met' if grow <= FLAT_KIB else 'MISSED'}; "
              f"largest less smallest: "
              f"{by_label['largest'][program] - by_label['smallest'][program]} KiB")

def target(key):
    """The bound a measure must keep, in words, and the records it applies to."""
    bounds = [(label, bound, at_most) for label, k, bound, at_most in TARGETS if k == key]
    if not bounds:
        return ""
    labels = ", ".join(label for label, _, _ in bounds)
    _, bound, at_most = bounds[0]
    return f"{'at most' if at_most else 'at least'} {bound} ({labels})"


def figures_table(rows):
    """One table: a line per measure, a column per record, and the target it must meet."""
    lines = ["| measure | " + " | ".join(row[0] for row in rows) + " | target |",
             "|---|" + "---:|" * len(rows) + "---|"]

    def line(name, cell, key=None):
        lines.append(f"| {name} | " + " | ".join(cell(row) for row in rows) +
                     f" | {target(key) if key else ''} |")

    line("WAV bytes", lambda r: str(r[1]))
    for key in ("DECASS", "cat", "DECASS_stdio", "ENCASS", "dd", "ENCASS_stdio"):
        line(f"{key}, ms", lambda r, k=key: f"{r[2][k] * 1000:.2f}")
    for key in ("DECASS / cat", "DECASS_stdio / DECASS", "DECASS instructions per sample",
                "ENCASS / dd", "ENCASS_stdio / ENCASS", "ENCASS instructions per sample"):
        line(key, lambda r, k=key: f"{r[3][k]:.2f}", key)
    for program in ("DECASS", "ENCASS"):
        line(f"{program} peak / touched KiB", lambda r, p=program: f"{r[5][p]} / {r[6][p]}")
    return "\n".join(lines) + "\n"


main()
