#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# The corpus test: makes the quick subset of the corpus and runs SCANCASS on every case.
# Fails on any wrong snapshot called verified or repaired, any record of a multi-record
# recording missed or out of order, any record below what the case's table asks, and an exit
# status that does not fit what was reported, and any difference in what SCANCASS says between
# one thread and several.
# Usage: check.py ENCASS SCANCASS [--keep DIR]
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, HERE)
import judge  # noqa: E402


def threads_differ(scancass, corpus, case):
    """The report, messages and status with one thread and with several."""
    files = [os.path.join(corpus, f) for f in case["files"]]
    said = []
    for jobs in ("1", "4"):
        run = subprocess.run([scancass, "--json", "--list", "-q", "-j", jobs] + files,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=judge.SCAN_TIMEOUT)
        said.append((run.returncode, run.stdout, run.stderr))
    return said[0] != said[1]


def check(scancass, corpus, case):
    verdict = judge.scan_case(scancass, corpus, case)
    faults = list(f"wrong snapshot: {w}" for w in verdict["wrong"])
    if threads_differ(scancass, corpus, case):
        faults.append("not the same with one thread and with four")
    records = case["records"]
    if len(records) > 1:
        missed = [i + 1 for i, b in enumerate(verdict["best"]) if b == "missing"]
        if missed:
            faults.append(f"records {missed} of {len(records)} not found")
        if not verdict["in_order"]:
            faults.append("records out of order")
    if not judge.meets(case, verdict):
        need = " ".join(r["expect"] for r in records)
        faults.append(f"expected {need}, got {' '.join(verdict['best'])}")
    if len(case["files"]) == 1 and verdict["status"] != judge.expected_status(verdict):
        faults.append(f"status {verdict['status']} for {' '.join(verdict['claims']) or 'nothing'}")
    if verdict["status"] is None:
        faults.append("timed out")
    return case, verdict, faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("encass")
    ap.add_argument("scancass")
    ap.add_argument("--keep", help="make the corpus here and leave it")
    args = ap.parse_args()
    corpus = args.keep or tempfile.mkdtemp(prefix="corpus-subset-")
    try:
        subprocess.run([sys.executable, os.path.join(HERE, "make-corpus.py"), args.encass,
                        corpus, "--subset", "--jobs", "4"], check=True)
        cases = judge.load(corpus)
        with ThreadPoolExecutor(4) as pool:
            results = list(pool.map(lambda c: check(args.scancass, corpus, c), cases))
    finally:
        if not args.keep:
            shutil.rmtree(corpus, ignore_errors=True)
    failed = 0
    for case, verdict, faults in results:
        print(f"{'FAIL' if faults else 'ok  '} {case['id']:24} {judge.outcome(case, verdict)}"
              f" ({' '.join(verdict['best'])})")
        for f in faults:
            print(f"       {f}")
        failed += bool(faults)
    print(f"{len(results) - failed} of {len(results)} cases as expected")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
