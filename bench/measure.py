#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Measures ENCASS and DECASS against the file I/O floor and the per-call stdio baseline.

For three records (the largest ENCASS allows, a typical one, the smallest) it times, in
interleaved rounds, whole processes of:
  ENCASS, `head -c N /dev/zero > file` (writing as many bytes), ENCASS_stdio;
  DECASS, `cat file > /dev/null` (reading the same WAV), DECASS_stdio;
and reports medians and their ratios, instructions per sample from callgrind, and peak
resident memory. Usage: measure.py BUILD_BIN_DIR WORK_DIR [ROUNDS]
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

TARGETS = {  # what the programs must reach on the largest record
    "DECASS / cat": 2.0,
    "DECASS_stdio / DECASS": 3.0,       # at least
    "ENCASS / head -c": 1.3,
    "ENCASS_stdio / ENCASS": 2.0,       # at least
    "DECASS instructions per sample": 8.0,
    "ENCASS instructions per sample": 4.0,
}


def snapshot(name, size, seed):
    rng = random.Random(seed)
    header = b"\x20\x20\x00\x00" + name.ljust(17, b"\x00") + bytes([0xF1, 0x00, 0x80])
    return header + bytes(rng.randrange(256) for _ in range(size))


def run(argv):
    """Runs argv to its end; returns its wall time in seconds."""
    start = time.perf_counter()
    status = subprocess.run(argv, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL).returncode
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{' '.join(argv)} ended with status {status}")
    return wall


def peak_kib(argv, runs=9):
    # GNU time forks a small process of its own, so the figure is the program's, not Python's.
    # The shared libraries' resident pages vary by a few hundred KiB from run to run: the
    # median of several runs is the figure.
    peaks = []
    for _ in range(runs):
        report = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, check=True).stderr
        peaks.append(int(report.strip().splitlines()[-1]))
    return int(statistics.median(peaks))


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
            "head -c": shell(f"head -c {nbytes} /dev/zero > {out_wav}"),
            "ENCASS_stdio": shell(f"{enc0} {vz} {out_wav} > /dev/null"),
            "DECASS": shell(f"{dec} {wav} {out_vz} > /dev/null"),
            "cat": shell(f"cat {wav} > /dev/null"),
            "DECASS_stdio": shell(f"{dec0} {wav} {out_vz} > /dev/null"),
        }
        times = {key: [] for key in commands}
        # Each program is interleaved with its own floor and baseline, one run of each per
        # round; the encoder's family runs apart from the decoder's, so the decoder is not
        # timed while the writeback of the encoder's output competes with it.
        for family in (["ENCASS", "head -c", "ENCASS_stdio"], ["DECASS", "cat", "DECASS_stdio"]):
            for round_ in range(3 + ROUNDS):
                for key in family:
                    wall = run(commands[key])
                    if round_ >= 3:   # the first rounds warm the caches
                        times[key].append(wall)
        median = {key: statistics.median(values) for key, values in times.items()}
        rss = {"ENCASS": peak_kib([enc, vz, out_wav]), "DECASS": peak_kib([dec, wav, out_vz])}
        ipc = {"ENCASS": instructions([enc, vz, out_wav]) / samples,
               "DECASS": instructions([dec, wav, out_vz]) / samples}
        ratios = {
            "DECASS / cat": median["DECASS"] / median["cat"],
            "DECASS_stdio / DECASS": median["DECASS_stdio"] / median["DECASS"],
            "ENCASS / head -c": median["ENCASS"] / median["head -c"],
            "ENCASS_stdio / ENCASS": median["ENCASS_stdio"] / median["ENCASS"],
        }
        rows.append((label, nbytes, median, ratios, ipc, rss))
        if label == "largest":
            checks = dict(ratios)
            checks["DECASS instructions per sample"] = ipc["DECASS"]
            checks["ENCASS instructions per sample"] = ipc["ENCASS"]
            largest_rss = rss
        if label == "smallest":
            smallest_rss = rss

    print(f"\nMedians of {ROUNDS} interleaved rounds, whole processes, milliseconds:\n")
    keys = ["ENCASS", "head -c", "ENCASS_stdio", "DECASS", "cat", "DECASS_stdio"]
    print(f"| record | WAV bytes | {' | '.join(keys)} |")
    print("|---|---:|" + "---:|" * len(keys))
    for label, nbytes, median, _, _, _ in rows:
        print(f"| {label} | {nbytes} | " + " | ".join(f"{median[k] * 1000:.2f}" for k in keys) + " |")
    print("\nRatios, instructions per sample (callgrind, whole process) and peak resident memory:\n")
    print("| record | ENCASS / head -c | ENCASS_stdio / ENCASS | DECASS / cat | DECASS_stdio / DECASS "
          "| ENCASS instr/sample | DECASS instr/sample | ENCASS peak KiB | DECASS peak KiB |")
    print("|---|" + "---:|" * 8)
    for label, _, _, r, ipc, rss in rows:
        print(f"| {label} | {r['ENCASS / head -c']:.2f} | {r['ENCASS_stdio / ENCASS']:.2f} | "
              f"{r['DECASS / cat']:.2f} | {r['DECASS_stdio / DECASS']:.2f} | {ipc['ENCASS']:.2f} | "
              f"{ipc['DECASS']:.2f} | {rss['ENCASS']} | {rss['DECASS']} |")
    print("\nTargets on the largest record:\n")
    for key, target in TARGETS.items():
        value = checks[key]
        at_least = "stdio" in key
        ok = value >= target if at_least else value <= target
        bound = "at least" if at_least else "at most"
        print(f"  {key:32} {value:6.2f}  ({bound} {target}): {'met' if ok else 'MISSED'}")
    for program in ("ENCASS", "DECASS"):
        grow = largest_rss[program] - smallest_rss[program]
        print(f"  {program} peak memory, largest less smallest: {grow} KiB "
              f"(at most 64): {'met' if grow <= 64 else 'MISSED'}")


main()
