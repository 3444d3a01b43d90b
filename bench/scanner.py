#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# SCANCASS's speed and memory on a whole tape side: makes a 45-minute and a 1-minute side
# (44.1 kHz 16-bit stereo, several records with mild damage) and the 45-minute side as mono
# WAV and as stereo and mono FLAC; times SCANCASS on all cores and on one thread against sox
# reading the same file (interleaved runs, medians), gives their peak RSS and how it grows
# with the files of a run, and checks that every record of each side was found, in order,
# and came back as it was written. With BASELINE set to another build's SCANCASS, that build
# runs in the same interleaved rounds and its ratios are printed beside (the targets judge
# the build under test alone).
# Usage: [BASELINE=SCANCASS] scanner.py ENCASS SCANCASS WORKDIR [ROUNDS]
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import types
from concurrent.futures import ProcessPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.join(HERE, "..", "tests", "corpus"))
import judge  # noqa: E402

# The generator is a script with a dash in its name: load it as the module "corpus", known
# to sys.modules so that the process pool finds its functions.
GENERATOR = os.path.join(HERE, "..", "tests", "corpus", "make-corpus.py")
corpus = types.ModuleType("corpus")
corpus.__file__ = GENERATOR
sys.modules["corpus"] = corpus
with open(GENERATOR) as f:
    exec(compile(f.read(), GENERATOR, "exec"), corpus.__dict__)

RATE = 44100
LONG_SECONDS = 45 * 60
SHORT_SECONDS = 60


def piece(cid, lengths, k):
    """A stretch of tape: records with pauses, played on a decent deck."""
    import numpy as np
    rng = np.random.default_rng([1983, 500, k])
    return {"id": cid, "family": "side", "seed": 4000 + k, "rate": RATE,
            "records": [corpus.snapshot_plan(rng, length=n) for n in lengths],
            "separator": ["silence", "noise", "clicks"][k % 3], "pause": 2.5, "leadin": 1.0,
            "leadout": 2.5,
            "play": {"speed": float(rng.uniform(-0.01, 0.01)), "wow": (0.0015, 0.7),
                     "flutter": (0.0008, 9.0)},
            "snr": 34.0, "lowpass": 8000, "highpass": 30, "level": -9.0, "hum": (50, -45.0)}


def seconds_of(path):
    out = subprocess.run(["soxi", "-D", path], stdout=subprocess.PIPE, check=True)
    return float(out.stdout)


def make_side(encass, work, name, pieces, order, seconds):
    """Makes the pieces, then the side from them in `order`, padded with hiss-free silence
    or trimmed to `seconds`. Returns the side's path and its expected records."""
    side = os.path.join(work, name + ".wav")
    manifest = os.path.join(work, name + ".json")
    if os.path.exists(side) and os.path.exists(manifest):
        return side, json.load(open(manifest))
    for sub in ("snapshots", "captures"):
        os.makedirs(os.path.join(work, sub), exist_ok=True)
    with ProcessPoolExecutor(min(4, len(pieces))) as pool:
        made = list(pool.map(corpus.make_case, [(encass, work, p) for p in pieces]))
    files, records, offset = [], [], 0.0
    for k in order:
        path = os.path.join(work, made[k]["files"][0])
        for r in made[k]["records"]:
            r = dict(r)
            r["position"] += offset
            r["end_time"] += offset
            records.append(r)
        files.append(path)
        offset += seconds_of(path)
    if offset > seconds:
        raise RuntimeError(f"{name}: the pieces take {offset:.1f} s, more than {seconds} s")
    subprocess.run(["sox", "-D", "-R", "-V1"] + files + [side, "pad", "0",
                    f"{seconds - offset:.6f}", "trim", "0", str(seconds)], check=True)
    case = {"id": name, "family": "side", "files": [name + ".wav"], "records": records}
    json.dump(case, open(manifest, "w"), indent=1)
    return side, case


def timed(cmd):
    """Wall time and peak RSS (KiB) of one run, through GNU time."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as t:
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", t.name] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wall = time.perf_counter() - start
        return wall, int(t.read().split()[-1])


def check_records(scancass, work, case):
    with tempfile.TemporaryDirectory(prefix="side-") as out:
        scan = judge.run_scancass(scancass, work, case, out)
        verdict = judge.judge(work, case, scan)
    found = sum(b != "missing" for b in verdict["best"])
    good = sum(b in judge.TRUSTED for b in verdict["best"])
    ok = found == len(case["records"]) and verdict["in_order"] and not verdict["wrong"]
    print(f"  {case['id']}: {len(case['records'])} records, {found} found"
          f"{' in order' if verdict['in_order'] else ' OUT OF ORDER'}, {good} verified or repaired"
          f" ({' '.join(verdict['best'])}), {len(verdict['wrong'])} wrong, status {verdict['status']}")
    for w in verdict["wrong"]:
        print(f"    WRONG: {w}")
    return ok


def main():
    encass, scancass, work = (os.path.abspath(a) for a in sys.argv[1:4])
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 9
    os.makedirs(work, exist_ok=True)
    started = time.perf_counter()
    # Four pieces of about 3.7 minutes, each a record of some 15 KiB between pauses; the side
    # plays them three times over: twelve records in 45 minutes.
    long_pieces = [piece(f"piece-{k + 1}", [14400 + 600 * k], k) for k in range(4)]
    long_side, long_case = make_side(encass, work, "side-45min", long_pieces,
                                     [0, 1, 2, 3] * 3, LONG_SECONDS)
    short_pieces = [piece("piece-short", [1400, 1500], 4)]
    short_side, short_case = make_side(encass, work, "side-1min", short_pieces, [0], SHORT_SECONDS)
    print(f"sides ready in {time.perf_counter() - started:.0f} s: {long_side} "
          f"({os.path.getsize(long_side) / 2 ** 20:.0f} MiB), {short_side}")

    sides = [("stereo WAV", long_side)]
    for label, name, effects in (("mono WAV", "side-45min-mono.wav", ["remix", "-"]),
                                 ("stereo FLAC", "side-45min.flac", []),
                                 ("mono FLAC", "side-45min-mono.flac", ["remix", "-"])):
        path = os.path.join(work, name)
        if not os.path.exists(path):
            subprocess.run(["sox", "-D", "-R", "-V1", long_side, "-b", "16", path] + effects,
                           check=True)
        sides.append((label, path))

    print("records:")
    ok = check_records(scancass, work, short_case)
    for label, path in sides:
        case = dict(long_case, id=f"side-45min ({label})", files=[os.path.basename(path)])
        ok = check_records(scancass, work, case) & ok

    baseline = os.environ.get("BASELINE")
    runs = {"SCANCASS, all cores": lambda side: [scancass, "--list", "-q", side],
            "SCANCASS -j 1": lambda side: [scancass, "--list", "-q", "-j", "1", side],
            "sox -t raw": lambda side: ["sox", side, "-t", "raw", "/dev/null"]}
    if baseline:
        runs["baseline, all cores"] = lambda side: [baseline, "--list", "-q", side]
        runs["baseline -j 1"] = lambda side: [baseline, "--list", "-q", "-j", "1", side]
    print(f"speed, 45-minute sides of 44.1 kHz 16-bit, {rounds} interleaved rounds, medians"
          f" ({os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}):")
    print(f"  {'side':12s} {'sox':>8s} {'all cores':>10s} {'ratio':>6s} {'-j 1':>8s} {'ratio':>6s}"
          f" {'peak RSS':>10s}" + (f"   baseline {'all':>6s} {'-j 1':>6s}" if baseline else ""))
    rss = {}
    for label, path in sides:
        timed(runs["sox -t raw"](path))                  # into the page cache
        times = {what: [] for what in runs}
        for r in range(rounds):
            order = list(runs.items())
            for what, cmd in order[r % len(order):] + order[:r % len(order)]:
                wall, peak = timed(cmd(path))
                times[what].append(wall)
                rss[(what, label)] = max(rss.get((what, label), 0), peak)
        sox_t = statistics.median(times["sox -t raw"])
        all_t = statistics.median(times["SCANCASS, all cores"])
        one_t = statistics.median(times["SCANCASS -j 1"])
        peak = max(rss[("SCANCASS, all cores", label)], rss[("SCANCASS -j 1", label)])
        beside = ""
        if baseline:
            base_all = statistics.median(times["baseline, all cores"])
            base_one = statistics.median(times["baseline -j 1"])
            beside = f"   ratios   {base_all / sox_t:6.2f} {base_one / sox_t:6.2f}"
        print(f"  {label:12s} {sox_t:7.3f}s {all_t:9.3f}s {all_t / sox_t:6.2f} {one_t:7.3f}s"
              f" {one_t / sox_t:6.2f} {peak / 1024:8.1f} MiB" + beside, flush=True)
        if label in ("stereo WAV", "mono WAV"):
            ok = ok and all_t <= 0.5 * sox_t and one_t <= 1.0 * sox_t
        ok = ok and peak <= 16 * 1024

    # Memory against the number of files: the 1-minute side once and eight times in a run.
    one = max(timed([scancass, "--list", "-q", short_side])[1] for _ in range(3))
    eight = max(timed([scancass, "--list", "-q"] + [short_side] * 8)[1] for _ in range(3))
    print(f"peak RSS, the 1-minute side once {one} KiB, eight times in one run {eight} KiB:"
          f" {eight - one:+d} KiB (target within 1024 of flat)")
    ok = ok and eight - one <= 1024
    print("targets met (all cores at most 0.5 x sox and -j 1 at most 1.0 x on stereo and mono"
          " WAV, 16 MiB, flat in files)" if ok else "TARGETS NOT MET")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
