#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# The corpus benchmark: DECASS on every case converted to its one format, SCANCASS on the
# capture itself, every snapshot compared with the source byte for byte; prints the table
# per family, the totals and the cases SCANCASS did not recover.
# Usage: corpus.py CORPUS DECASS [SCANCASS] [--jobs N] [--markdown] [--unexpected]
import argparse
import os
import sys
import tempfile
from collections import OrderedDict
from concurrent.futures import ThreadPoolExecutor

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "corpus"))
import judge  # noqa: E402


def one(args, case):
    row = {"case": case}
    with tempfile.TemporaryDirectory(prefix="decass-") as work:
        row["decass"] = judge.run_decass(args.decass, args.corpus, case, work)
    if args.scancass:
        verdict = judge.scan_case(args.scancass, args.corpus, case)
        row["verdict"] = verdict
        row["scancass"] = judge.outcome(case, verdict)
    return row


def percent(n, total):
    return f"{n} ({100.0 * n / total:.1f} %)" if total else "0"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("corpus")
    ap.add_argument("decass")
    ap.add_argument("scancass", nargs="?")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("--markdown", action="store_true", help="the table for the README")
    ap.add_argument("--unexpected", action="store_true",
                    help="list only the failures the cases do not allow")
    args = ap.parse_args()
    args.corpus = os.path.abspath(args.corpus)
    cases = judge.load(args.corpus)
    with ThreadPoolExecutor(args.jobs) as pool:
        rows = list(pool.map(lambda c: one(args, c), cases))

    families = OrderedDict()
    for row in rows:
        families.setdefault(row["case"]["family"], []).append(row)
    scan = bool(args.scancass)
    head = ["family", "cases", "DECASS verified"]
    if scan:
        head += ["SCANCASS verified", "repaired", "failed", "wrong", "records in order"]
    lines = [head]
    total = {k: 0 for k in ("cases", "dv", "sv", "sr", "sf", "wrong", "multi", "multiok", "dwrong")}

    def count(group):
        c = {"cases": len(group)}
        c["dv"] = sum(r["decass"] == "verified" for r in group)
        c["dwrong"] = sum(r["decass"] == "wrong" for r in group)
        if scan:
            c["sv"] = sum(r["scancass"] == "verified" for r in group)
            c["sr"] = sum(r["scancass"] == "repaired" for r in group)
            c["sf"] = sum(r["scancass"] == "failed" for r in group)
            c["wrong"] = sum(len(r["verdict"]["wrong"]) for r in group)
            multi = [r for r in group if len(r["case"]["records"]) > 1]
            c["multi"] = len(multi)
            c["multiok"] = sum(all(b != "missing" for b in r["verdict"]["best"]) and
                               r["verdict"]["in_order"] for r in multi)
        return c

    for family, group in families.items():
        c = count(group)
        for k in total:
            total[k] += c.get(k, 0)
        line = [family, str(c["cases"]), str(c["dv"])]
        if scan:
            line += [str(c["sv"]), str(c["sr"]), str(c["sf"]), str(c["wrong"]),
                     f"{c['multiok']}/{c['multi']}" if c["multi"] else "-"]
        lines.append(line)
    n = total["cases"]
    line = ["total", str(n), percent(total["dv"], n)]
    if scan:
        line += [percent(total["sv"], n), percent(total["sr"], n), str(total["sf"]),
                 str(total["wrong"]), f"{total['multiok']}/{total['multi']}"]
    lines.append(line)
    widths = [max(len(l[i]) for l in lines) for i in range(len(head))]
    for k, l in enumerate(lines):
        if args.markdown:
            print("| " + " | ".join(l) + " |")
            if k == 0:
                print("|---|" + "---:|" * (len(l) - 1))
            continue
        print("  ".join(v.ljust(w) if i == 0 else v.rjust(w) for i, (v, w) in enumerate(zip(l, widths))))
        if k == 0 or k == len(lines) - 2:
            print("  ".join("-" * w for w in widths))

    print(f"\nDECASS called {total['dwrong']} wrong snapshot(s) verified.")
    if not scan:
        print("SCANCASS: not built, no figures.")
        return 0
    recovered = total["sv"] + total["sr"]
    print(f"SCANCASS verified or repaired: {percent(recovered, n)} of {n} cases; "
          f"wrong snapshots: {total['wrong']}")
    missed = [r["case"]["id"] for r in rows if r["decass"] == "verified" and r["scancass"] != "verified"]
    print("cases DECASS verifies that SCANCASS does not verify: " + (", ".join(missed) or "none"))
    failed = [r for r in rows if r["scancass"] == "failed" or r["verdict"]["wrong"]]
    if args.unexpected:
        expected = [r for r in failed if judge.meets(r["case"], r["verdict"]) and not r["verdict"]["wrong"]]
        failed = [r for r in failed if r not in expected]
        print(f"{len(expected)} case(s) not recovered, none of them asked to be")
    if failed:
        print("\ncases SCANCASS did not recover:")
    for r in failed:
        v = r["verdict"]
        detail = " ".join(v["best"])
        extra = f", {v['extra']} record(s) matching none" if v["extra"] else ""
        order = "" if v["in_order"] else ", out of order"
        print(f"  {r['case']['id']:28} {r['case']['family']:16} records: {detail}{extra}{order}"
              f", status {v['status']}")
        for w in v["wrong"]:
            print(f"      WRONG: {w}")
        if v["status"] in (None, 1) and v["stderr"].strip():
            print(f"      stderr: {v['stderr'].strip().splitlines()[-1]}")
    return 1 if total["wrong"] else 0


if __name__ == "__main__":
    sys.exit(main())
