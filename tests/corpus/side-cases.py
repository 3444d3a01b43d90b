#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Sides as an archivist meets them, each run through SCANCASS: one program saved twice with
# damage in other places (one copy readable alone, or neither), different programs on the two
# channels, two clean takes, a damaged take with a clean one, and a second take run into the
# folder of the first. Prints the status and the snapshots written for each.
# Usage: side-cases.py ENCASS SCANCASS
import importlib.util
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
found = importlib.util.spec_from_file_location("header_faults", os.path.join(HERE, "header-faults.py"))
hf = importlib.util.module_from_spec(found)
found.loader.exec_module(hf)

DROPOUT = 2500   # samples at 44.1 kHz: most of a body byte's worth lost to the hiss


def body_dropout(x, header, byte):
    y = x.copy()
    at = header + (2 + 5 + 4 + byte) * hf.BYTE_SAMPLES * hf.SCALE
    y[at:at + DROPOUT] *= 0.01
    return y


def main():
    encass, scancass = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory() as work:
        a = hf.snapshot(b"HELLO", 0xF0, 0x7AE9, 300, 1)
        b = hf.snapshot(b"GAME1", 0xF1, 0x8000, 400, 2)
        xa, ha = hf.encass_signal(encass, a, work)
        xb, _ = hf.encass_signal(encass, b, work)
        silence = np.zeros(hf.RATE)
        rng = np.random.default_rng(1983)

        def wav(name, chans):
            hf.write_wav(os.path.join(work, name), hf.hissed(chans, rng))

        wav("copies.wav", [np.concatenate([silence, body_dropout(xa, ha, 50), silence,
                                           body_dropout(xa, ha, 200), silence])])
        n = max(len(xa), len(xb))
        pad = lambda x: np.concatenate([silence, x, np.zeros(n - len(x)), silence])  # noqa: E731
        # Two dropouts in each copy, none where the other copy has one: neither copy verifies
        # alone, the two together do.
        twice = lambda x, first, second: body_dropout(body_dropout(x, ha, first), ha, second)  # noqa: E731
        wav("damagedcopies.wav", [np.concatenate([silence, twice(xa, 50, 200), silence,
                                                  twice(xa, 120, 260), silence])])
        wav("channels.wav", [pad(xa), pad(xb)])
        wav("take1.wav", [np.concatenate([silence, xa, silence])])
        wav("take2.wav", [np.concatenate([silence, xa, silence])])
        wav("damaged.wav", [np.concatenate([silence, body_dropout(body_dropout(xa, ha, 50), ha, 200),
                                            silence])])
        runs = [("one program saved twice, damaged in other places", ["copies.wav"], False),
                ("two copies on one side, each damaged in two other places", ["damagedcopies.wav"],
                 False),
                ("different programs on the two channels", ["channels.wav"], False),
                ("two clean takes", ["take1.wav", "take2.wav"], False),
                ("a damaged take, then a clean one", ["damaged.wav", "take1.wav"], False),
                ("a second take into the folder of the first", ["take2.wav"], True)]
        for what, files, again in runs:
            out = os.path.join(work, "out")
            if not again:
                subprocess.run(["rm", "-rf", out], check=True)
                os.mkdir(out)
                if files == ["take2.wav"]:
                    subprocess.run([scancass, "-o", out, os.path.join(work, "take1.wav")],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            else:
                subprocess.run(["rm", "-rf", out], check=True)
                os.mkdir(out)
                subprocess.run([scancass, "-o", out, os.path.join(work, "take1.wav")],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            run = subprocess.run([scancass, "-o", out] + [os.path.join(work, f) for f in files],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            err = run.stderr.decode("utf-8", "replace").strip().splitlines()
            print(f"{what}: status {run.returncode}, snapshots: {' '.join(sorted(os.listdir(out)))}"
                  + (f" ({err[0]})" if err else ""))


if __name__ == "__main__":
    sys.exit(main())
