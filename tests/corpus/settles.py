#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Where the checksum settles bytes often: 1000-byte records in white and pink hiss near the
# 50 % point, and through AAC at 32 kbps, read by SCANCASS; counts the records it reported
# with a byte settled by the checksum, how many of those are right (and how many were settled
# on the record's first reading alone), and every wrong claim. With --codecs, the captures go
# through lossy codecs at low rates instead, where names can come out wrong.
# Captures come from sweep.py's machinery, with the truth known.
# Usage: settles.py ENCASS SCANCASS WORKDIR [--captures N] [--jobs N] [--seed N] [--codecs]
import argparse
import os
import shutil
import sys
import tempfile
import zlib
from concurrent.futures import ProcessPoolExecutor

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, HERE)
import judge  # noqa: E402
import sweep  # noqa: E402

mc = sweep.mc
STEPS = {"white": [1.0 + 0.5 * k for k in range(9)],    # dB, around and above the 50 % point
         "pink": [1.5 + 0.5 * k for k in range(9)]}
SETTLED = "settled by the checksum"
CODECS = [("mp3", "32"), ("mp3", "24"), ("mp3", "16"), ("vorbis", "1"), ("vorbis", "0"),
          ("vorbis", "-1"), ("opus", "32"), ("opus", "24"), ("opus", "16"),
          ("aac", "48"), ("aac", "32"), ("aac", "24")]


def run_one(job):
    """One capture, SCANCASS on it: per record reported, its claim, whether a byte was
    settled, and whether the snapshot written is the one on tape."""
    encass, scancass, root, label, recipe, seed = job
    rng = np.random.default_rng(seed)
    name = f"{zlib.crc32(label.encode()):08x}-{seed[-1]}"
    work = tempfile.mkdtemp(prefix="settles-", dir=os.path.join(root, "work"))
    try:
        plan = mc.snapshot_plan(rng, length=sweep.BODY_BYTES)
        tape, records = sweep.record_tape(encass, [plan], root, name, work)
        path = sweep.capture_file(tape, recipe, rng, work)
        case = {"id": name, "files": [os.path.relpath(path, root)], "records": records}
        with tempfile.TemporaryDirectory(prefix="scancass-", dir=work) as out:
            scan = judge.run_scancass(scancass, root, case, out)
            verdict = judge.judge(root, case, scan)
            want = judge.expected_bytes(root, records[0])
            seen = []
            for rec in scan["records"]:
                if rec.get("kind") == "leader":
                    continue
                got = None
                if rec.get("written") and os.path.exists(rec["written"]):
                    with open(rec["written"], "rb") as f:
                        got = f.read()
                seen.append({"claim": rec["claim"], "settled": SETTLED in (rec.get("detail") or ""),
                             "attempts": rec.get("attempts", 1), "right": got == want,
                             "body": got is not None and got[judge.HEADER:] == want[judge.HEADER:]})
        sweep.keep_wrong(root, name, path, verdict)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return {"label": label, "seen": seen, "wrong": verdict["wrong"],
            "recovered": sum(b in judge.TRUSTED for b in verdict["best"])}


def main():
    ap = argparse.ArgumentParser(description="How often SCANCASS's settled bytes are right")
    ap.add_argument("encass")
    ap.add_argument("scancass")
    ap.add_argument("work", help="a folder for the snapshots (emptied first)")
    ap.add_argument("--captures", type=int, default=20, help="captures per setting")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("--seed", type=int, default=1983)
    ap.add_argument("--codecs", action="store_true",
                    help="lossy codecs at low rates instead of hiss and AAC at 32 kbps")
    args = ap.parse_args()
    root = sweep.work_folder(args.work)
    encass = os.path.abspath(args.encass)
    scancass = os.path.abspath(args.scancass)
    if args.codecs:
        settings = [(sweep.codec_label(c, r), {"codec": (c, r)}) for c, r in CODECS]
    else:
        settings = [(f"{colour} {snr:+.1f} dB", {"hiss": colour, "snr": snr})
                    for colour, steps in STEPS.items() for snr in steps]
        settings.append(("aac 32 kbps", {"codec": ("aac", "32")}))
    jobs = [(encass, scancass, root, label, recipe, [args.seed, si, k])
            for si, (label, recipe) in enumerate(settings) for k in range(args.captures)]
    with ProcessPoolExecutor(args.jobs) as pool:
        results = list(pool.map(run_one, jobs, chunksize=1))

    width = max(16, max(len(label) for label, _ in settings))
    print(f"{'setting':<{width}} {'recovered':>9} {'settled':>8} {'right':>6} {'wrong body':>10}"
          f" {'unconf.':>7} {'alone':>6} {'wrong claims':>12}")
    totals = [0, 0, 0, 0, 0, 0, 0]
    for label, _ in settings:
        rows = [r for r in results if r["label"] == label]
        settled = [s for r in rows for s in r["seen"] if s["settled"]]
        line = [sum(r["recovered"] for r in rows), len(settled),
                sum(s["right"] for s in settled), sum(not s["body"] for s in settled),
                sum(s["claim"] == "unconfirmed" for s in settled),
                sum(s["attempts"] == 1 for s in settled), sum(len(r["wrong"]) for r in rows)]
        totals = [a + b for a, b in zip(totals, line)]
        print(f"{label:<{width}} {line[0]:>5}/{len(rows):<3} {line[1]:>8} {line[2]:>6} {line[3]:>10}"
              f" {line[4]:>7} {line[5]:>6} {line[6]:>12}")
    print(f"{'all':<{width}} {totals[0]:>5}/{len(results):<3} {totals[1]:>8} {totals[2]:>6}"
          f" {totals[3]:>10} {totals[4]:>7} {totals[5]:>6} {totals[6]:>12}")
    for r in results:
        for w in r["wrong"]:
            print(f"  WRONG: {r['label']}: {w}")
    shutil.rmtree(os.path.join(root, "work"), ignore_errors=True)
    return 1 if totals[6] else 0


if __name__ == "__main__":
    sys.exit(main())
