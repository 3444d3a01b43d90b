#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Everything SCANCASS says on every case of a corpus (report, messages, status, the snapshots
# written, byte for byte) in one text, so that two builds or two settings can be compared
# with diff: a change meant only to be faster must leave this text as it was.
# Usage: outputs.py CORPUS SCANCASS [OPTION...] > FILE
import hashlib
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor


def one(corpus, scancass, options, case):
    files = [os.path.join(corpus, f) for f in case["files"]]
    with tempfile.TemporaryDirectory(prefix="outputs-") as work:
        run = subprocess.run([scancass, "-o", work] + options + files, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, cwd=corpus)
        written = []
        for name in sorted(os.listdir(work)):
            with open(os.path.join(work, name), "rb") as f:
                written.append(f"  {name} {hashlib.sha256(f.read()).hexdigest()[:16]}")
    text = run.stdout.decode("utf-8", "replace").replace(work, "OUT")
    errors = run.stderr.decode("utf-8", "replace").replace(work, "OUT")
    return (f"== {case['id']} status {run.returncode}\n{text}{errors}" + "\n".join(written) +
            "\n")


def main():
    corpus, scancass = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    options = sys.argv[3:]
    with open(os.path.join(corpus, "manifest.json")) as f:
        cases = json.load(f)["cases"]
    with ThreadPoolExecutor(min(8, os.cpu_count() or 1)) as pool:
        for text in pool.map(lambda c: one(corpus, scancass, options, c), cases):
            sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
