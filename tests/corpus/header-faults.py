#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Targeted faults in the header of a clean side: HELLO (F0, 37 bytes) and GAME1 (F1, 1000
# bytes) captured at 44.1 kHz, with one to five faults (polarity flips, clicks, short
# dropouts, bursts) inside the type byte or the name of one of them, on one or both channels.
# Counts the files to load (verified or repaired) with a wrong header, the captures that still
# give the right file to load, and the programs lost with status 0.
# Usage: header-faults.py ENCASS SCANCASS [--count N] [--seed N] [--jobs N] [--keep DIR]
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import wave
from concurrent.futures import ThreadPoolExecutor

import numpy as np

SOURCE_RATE = 22050
RATE = 44100
SCALE = RATE // SOURCE_RATE
BYTE_SAMPLES = 304
SILENCE = 22050
LEADER_AND_PREAMBLE = 260
PEAK = 0.5
HISS_DB = 45                # the hiss on every channel of a capture, below PEAK
TRUSTED = ("verified", "repaired")
PROGRAMS = [(b"HELLO", 0xF0, 0x7AE9, 37), (b"GAME1", 0xF1, 0x7AE9, 1000)]
KINDS = ("flip", "click", "dropout", "burst")


def snapshot(name, ty, start, length, seed):
    body = bytes(np.random.default_rng(seed).integers(0, 256, length, dtype=np.uint8))
    field = name + bytes(17 - len(name))
    return b"\x20\x20\x00\x00" + field + bytes([ty, start & 0xFF, start >> 8]) + body


def encass_signal(encass, vz, work):
    """ENCASS's record as floats at RATE (each sample repeated, then smoothed a little, as a
    card's anti-alias filter would) and the sample where its type byte begins."""
    src = os.path.join(work, "p.vz")
    wav = os.path.join(work, "p.wav")
    with open(src, "wb") as f:
        f.write(vz)
    subprocess.run([encass, src, wav], stdout=subprocess.DEVNULL, check=True)
    raw = np.fromfile(wav, np.uint8)[44:].astype(np.float64)
    x = np.repeat((raw - 128.0) / 128.0, SCALE)
    x = np.convolve(x, np.ones(3) / 3, "same") * PEAK
    return x, (SILENCE + BYTE_SAMPLES * LEADER_AND_PREAMBLE) * SCALE


def side(encass, work, programs=PROGRAMS, seed=100):
    """The clean side of `programs`, the k-th body drawn with seed + k; each one's header span
    (type and name, in samples) and its snapshot."""
    pieces, spans, expected = [np.zeros(RATE // 2)], [], []
    offset = RATE // 2
    for k, (name, ty, start, length) in enumerate(programs):
        vz = snapshot(name, ty, start, length, seed + k)
        x, header = encass_signal(encass, vz, work)
        spans.append((offset + header, offset + header + (2 + len(name)) * BYTE_SAMPLES * SCALE))
        expected.append(vz)
        pieces.append(x)
        offset += len(x)
    pieces.append(np.zeros(RATE // 2))
    return np.concatenate(pieces), spans, expected


def hissed(chans, rng):
    """The channels, each with hiss of its own."""
    return [c + rng.standard_normal(len(c)) * PEAK / 10 ** (HISS_DB / 20) for c in chans]


def program_at(spans, position):
    """The program a report is of, by its place on the side (seconds)."""
    leaders = [(a - BYTE_SAMPLES * LEADER_AND_PREAMBLE * SCALE) / RATE for a, _ in spans]
    return int(np.argmin([abs(position - t) for t in leaders]))


def fault(x, rng, at, kind):
    if kind == "flip":
        n = int(rng.integers(2, 9))
        x[at:at + n] = -x[at:at + n]
    elif kind == "click":
        n = int(rng.integers(10, 41))
        t = np.arange(n)
        x[at:at + n] += rng.choice([-1, 1]) * rng.uniform(0.5, 1.0) * PEAK * np.exp(-t / (n / 4))
    elif kind == "dropout":
        n = int(rng.integers(3, 21))
        x[at:at + n] *= rng.uniform(0, 0.1)
    else:
        n = int(rng.integers(10, 61))
        x[at:at + n] += rng.standard_normal(n) * rng.uniform(0.3, 0.8) * PEAK


def make(clean, spans, seed):
    rng = np.random.default_rng(seed)
    target = int(rng.integers(len(spans)))
    stereo = bool(rng.random() < 0.5)
    chans = [clean.copy(), clean.copy() * 0.97] if stereo else [clean.copy()]
    which = [0, 1] if stereo and rng.random() < 0.5 else [int(rng.integers(len(chans)))]
    kinds = []
    for _ in range(int(rng.integers(1, 6))):
        kind = KINDS[int(rng.integers(len(KINDS)))]
        at = int(rng.integers(*spans[target]))
        for c in which:
            fault(chans[c], np.random.default_rng([seed, c, at]), at, kind)
        kinds.append(kind)
    return hissed(chans, rng), target, kinds


def write_wav(path, chans):
    data = np.clip(np.stack(chans, axis=1), -1, 1 - 2 ** -15)
    with wave.open(path, "wb") as w:
        w.setnchannels(len(chans))
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes((data * 32768).astype("<i2").tobytes())


def scan(scancass, path, out):
    run = subprocess.run([scancass, "--json", "-o", out, path], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    records = []
    for line in run.stdout.decode("utf-8", "replace").splitlines():
        if line.startswith("{"):
            try:
                rec = json.loads(line)
            except ValueError:
                continue
            if "outcome" in rec:
                records.append(rec)
    return run.returncode, records


def one(args, clean, spans, expected, n):
    work = tempfile.mkdtemp(prefix="header-faults-", dir=args.keep)
    try:
        chans, target, kinds = make(clean, spans, [args.seed, n])
        path = os.path.join(work, f"side-{n}.wav")
        write_wav(path, chans)
        out = os.path.join(work, "out")
        os.mkdir(out)
        status, records = scan(args.scancass, path, out)
        wrong, right, reported = 0, False, set()
        for rec in records:
            written = rec.get("written")
            got = None
            if written:
                with open(written if os.path.isabs(written) else os.path.join(os.getcwd(), written),
                          "rb") as f:
                    got = f.read()
            index = program_at(spans, rec["position"])
            reported.add(index)
            if rec["outcome"] in TRUSTED and got is not None:
                if got != expected[index]:
                    wrong += 1
                elif index == target:
                    right = True
        lost = status == 0 and len(reported) < len(spans)
        return {"n": n, "wrong": wrong, "right": right, "lost": lost, "status": status,
                "kinds": kinds, "stereo": len(chans) == 2, "wronglie": wrong > 0 and status == 0}
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


def arguments(count, keep=False):
    """The command line of a script that faults captures of a clean side."""
    ap = argparse.ArgumentParser()
    ap.add_argument("encass")
    ap.add_argument("scancass")
    ap.add_argument("--count", type=int, default=count)
    ap.add_argument("--seed", type=int, default=1983)
    ap.add_argument("--jobs", type=int, default=8)
    if keep:
        ap.add_argument("--keep", help="leave the captures in this folder")
    args = ap.parse_args()
    args.scancass = os.path.abspath(args.scancass)
    return args


def captures(args, one, programs=PROGRAMS, seed=100):
    """The clean side made once, then `one(args, clean, spans, expected, n)` for each of
    args.count captures, on args.jobs threads; its rows in order."""
    with tempfile.TemporaryDirectory() as work:
        clean, spans, expected = side(os.path.abspath(args.encass), work, programs, seed)
    with ThreadPoolExecutor(args.jobs) as pool:
        return list(pool.map(lambda n: one(args, clean, spans, expected, n), range(args.count)))


def status_line(rows):
    """How many captures ended with each status."""
    statuses = {}
    for r in rows:
        statuses[r["status"]] = statuses.get(r["status"], 0) + 1
    return "status: " + ", ".join(f"{k}: {v}" for k, v in sorted(statuses.items(), key=str))


def main():
    args = arguments(2000, keep=True)
    rows = captures(args, one)
    total = len(rows)
    wrongfiles = sum(r["wrong"] for r in rows)
    print(f"captures: {total} ({sum(r['stereo'] for r in rows)} stereo)")
    print(f"files to load with a wrong header: {wrongfiles} "
          f"(in {sum(r['wrong'] > 0 for r in rows)} captures, {sum(r['wronglie'] for r in rows)} with status 0)")
    right = sum(r["right"] for r in rows)
    print(f"captures that still give the right file to load: {right} ({100.0 * right / total:.1f} %)")
    print(f"programs lost with status 0: {sum(r['lost'] for r in rows)}")
    print(status_line(rows))
    for r in rows:
        if r["wrong"] or r["lost"]:
            print(f"  capture {r['n']}: {r['wrong']} wrong, lost {r['lost']}, status {r['status']},"
                  f" {'stereo' if r['stereo'] else 'mono'}, {' '.join(r['kinds'])}")
    return 1 if wrongfiles or any(r["lost"] for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
