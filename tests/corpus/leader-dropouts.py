#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# One dropout of 15 to 80 ms anywhere from the end of a leader through the name, on a clean
# 44.1 kHz side of three programs whose bodies are intact. Every program must come back as a
# file to load, or the report must name what became of it (a record not trusted, or a leader
# with no record after it) and the run end with status 2: never a silent loss.
# Usage: leader-dropouts.py ENCASS SCANCASS [--count N] [--seed N] [--jobs N]
import importlib.util
import os
import shutil
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
found = importlib.util.spec_from_file_location("header_faults", os.path.join(HERE, "header-faults.py"))
hf = importlib.util.module_from_spec(found)
found.loader.exec_module(hf)

PROGRAMS = [(b"HELLO", 0xF0, 0x7AE9, 37), (b"GAME1", 0xF1, 0x7AE9, 1000),
            (b"DEMO", 0xF0, 0x8000, 200)]
RAMP = int(0.003 * hf.RATE)


def make(clean, spans, seed):
    rng = np.random.default_rng(seed)
    target = int(rng.integers(len(spans)))
    stereo = bool(rng.random() < 0.3)
    seconds = float(rng.uniform(0.015, 0.080))
    n = int(seconds * hf.RATE)
    # From a dropout that ends at the leader's end to one that starts in the name's last byte.
    at = int(rng.integers(spans[target][0] - hf.BYTE_SAMPLES * hf.SCALE * 5 - n, spans[target][1]))
    gain = np.ones(len(clean))
    shape = np.ones(n)
    edge = 0.5 - 0.5 * np.cos(np.linspace(0, np.pi, RAMP))
    shape[:RAMP] = edge
    shape[n - RAMP:] = edge[::-1]
    gain[at:at + n] -= (1 - float(rng.uniform(0.003, 0.05))) * shape
    x = clean * gain
    chans = hf.hissed([x, x * 0.97] if stereo else [x], rng)
    return chans, target, seconds, (at - spans[target][0]) / hf.RATE


def one(args, clean, spans, expected, k):
    work = tempfile.mkdtemp(prefix="leader-dropouts-")
    try:
        chans, target, seconds, where = make(clean, spans, [args.seed, k])
        path = os.path.join(work, f"side-{k}.wav")
        hf.write_wav(path, chans)
        out = os.path.join(work, "out")
        os.mkdir(out)
        run = hf.subprocess.run([args.scancass, "--json", "-o", out, path],
                                stdout=hf.subprocess.PIPE, stderr=hf.subprocess.DEVNULL)
        status = run.returncode
        fate = ["missing"] * len(spans)
        wrong = 0
        for line in run.stdout.decode("utf-8", "replace").splitlines():
            if not line.startswith("{"):
                continue
            rec = hf.json.loads(line)
            if rec.get("kind", "record") not in ("record", "leader"):
                continue
            index = hf.program_at(spans, rec["position"])
            if rec.get("kind") == "leader":
                fate[index] = "leader" if fate[index] == "missing" else fate[index]
                continue
            got = None
            if rec.get("written"):
                with open(rec["written"], "rb") as f:
                    got = f.read()
            if rec["outcome"] in hf.TRUSTED:
                if got != expected[index]:
                    wrong += 1
                    continue
                fate[index] = "loaded"
            elif fate[index] in ("missing", "leader"):
                fate[index] = rec["outcome"]
        silent = any(f == "missing" for f in fate) or (status == 0 and any(f != "loaded" for f in fate))
        return {"k": k, "fate": fate, "target": target, "status": status, "wrong": wrong,
                "silent": silent, "seconds": seconds, "where": where}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    args = hf.arguments(600)
    rows = hf.captures(args, one, PROGRAMS, 200)
    total = len(rows)
    fates = {}
    for r in rows:
        f = r["fate"][r["target"]]
        fates[f] = fates.get(f, 0) + 1
    print(f"captures: {total}, sides of {len(PROGRAMS)} programs, one dropout each")
    print("the damaged program: " + ", ".join(f"{k} {v}" for k, v in sorted(fates.items())))
    print(f"every program a file to load: {sum(all(f == 'loaded' for f in r['fate']) for r in rows)}")
    print(f"files to load that are wrong: {sum(r['wrong'] for r in rows)}")
    print(f"silent losses: {sum(r['silent'] for r in rows)}")
    print(hf.status_line(rows))
    for r in rows:
        if r["silent"] or r["wrong"]:
            print(f"  capture {r['k']}: {' '.join(r['fate'])}, status {r['status']}, dropout"
                  f" {1000 * r['seconds']:.0f} ms at {1000 * r['where']:+.0f} ms from the type")
    return 1 if any(r["silent"] or r["wrong"] for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
