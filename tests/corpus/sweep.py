#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# The demodulator's measurement: SCANCASS on 1000-byte records through a hiss sweep in 0.5 dB
# steps (white and pink, the 50 % point fitted beside the ideal detector's) and through the
# processing archives hold (high-pass and band-pass filters, echo, combs, noise reduction,
# lossy codecs at low rates, 8000 Hz captures, decks from 0.7 to 1.4 of the nominal speed,
# deep 24-bit levels), each setting printed with its records recovered and its wrong claims.
# Captures come from make-corpus.py's simulator.
# Usage: sweep.py ENCASS SCANCASS WORKDIR [--quick] [--jobs N] [--only FAMILY...]
#        [--captures N] [--records N] [--pink-corner HZ]
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import zlib
from collections import Counter, OrderedDict
from concurrent.futures import ProcessPoolExecutor

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, HERE)
import ideal  # noqa: E402
import judge  # noqa: E402

mc = ideal.mc
RATE = 44100
BODY_BYTES = 1000
LEVEL_DB = -6.0              # the capture's peak, as the corpus's default
BASE_SNR_DB = 35             # the hiss under every family but the sweep (corpus's scale)
SEED = 1983
LEADIN_SECONDS = 0.7
LEADOUT_SECONDS = 0.5
PAUSE_SECONDS = 1.0          # between the records of a capture that holds several
HISS_RANGE = {"white": (-1.0, 10.0), "pink": (0.0, 13.0)}   # dB, over 0 to 11,025 Hz
HISS_STEP_DB = 0.5


# ---------------------------------------------------------------------------------------
# The settings of each family: (label, recipe). A recipe is a dict read by run_one.

def settings(quick):
    fam = OrderedDict()
    hp = (20, 50, 100, 200, 300, 350, 380, 420, 460, 500, 550, 700, 900, 1200, 1500)
    if quick:
        hp = (20, 200, 380, 460, 550, 1200, 1500)
    fam["high-pass"] = [(f"2-pole {f} Hz", {"fx": ["highpass", "-2", str(f)]}) for f in hp]
    fam["high-pass"] += [(f"1-pole {f} Hz", {"fx": ["highpass", "-1", str(f)]})
                         for f in ((900, 1200) if quick else (900, 1000, 1200))]
    bands = [("sinc 300-3400 Hz", ["sinc", "300-3400"]), ("sinc 400-2500 Hz", ["sinc", "400-2500"]),
             ("sinc 500-2100 Hz", ["sinc", "500-2100"]),
             ("bandpass 1300 Hz, 3.2 kHz wide", ["bandpass", "1300", "3.2k"]),
             ("bandpass 1300 Hz, 2.4 kHz wide", ["bandpass", "1300", "2.4k"]),
             ("bandpass 1300 Hz, 1.6 kHz wide", ["bandpass", "1300", "1.6k"])]
    fam["band-pass"] = [(label, {"fx": fx}) for label, fx in bands]
    # Print-through: three records a second apart, so one record's echo lies on the next.
    fam["echo"] = [(f"{'pre' if pre else 'post'}-echo {db} dB, 1.8 s",
                    {"fx": ["echo", "1", "1", "1800", f"{10 ** (db / 20):.3f}"], "reverse": pre,
                     "records": 3})
                   for db, pre in ((-20, False), (-12, False), (-6, False), (-6, True))]
    fam["comb"] = [("phaser 0.5 ms", {"fx": ["phaser", "0.8", "0.74", "0.5", "0.4", "0.5", "-s"]}),
                   ("flanger 0.5 ms", {"fx": ["flanger", "0.5", "0.5", "0", "71", "0.5"]}),
                   ("fixed comb 0.5 ms, -3 dB", {"fx": ["echo", "1", "0.7", "0.5", "0.7"]})]
    fam["noise reduction"] = [(f"noisered 0.5, hiss {snr} dB", {"snr": snr, "noisered": True})
                              for snr in (35, 25, 20)]
    codecs = [("mp3", "32"), ("mp3", "24"), ("mp3", "16"), ("mp3", "8"), ("mp3", "V9"),
              ("vorbis", "1"), ("vorbis", "0"), ("vorbis", "-1"),
              ("opus", "32"), ("opus", "24"), ("opus", "16"),
              ("aac", "48"), ("aac", "32"), ("aac", "24")]
    fam["lossy codec"] = [(codec_label(c, r), {"codec": (c, r)}) for c, r in codecs]
    fam["8000 Hz"] = [("8000 Hz capture", {"rate": 8000}),
                      ("8000 Hz, low-pass 3400 Hz", {"rate": 8000, "fx": ["lowpass", "-2", "3400"]})]
    # A deck's speed against the one that wrote the tape.
    speeds = (0.7, 0.8, 1.25, 1.4) if quick else (0.7, 0.75, 0.8, 0.9, 1.1, 1.25, 1.3, 1.4)
    fam["speed"] = [(f"{s:.2f} of nominal", {"speed": s}) for s in speeds]
    fam["24-bit level"] = [(f"{lv} dB", {"format": "wav24", "level": lv})
                           for lv in (-6, -60, -75, -90, -100, -110)]
    return fam


def codec_label(codec, rate):
    if codec == "mp3":
        return f"lame {'-V 9' if rate.startswith('V') else f'-b {rate}'}"
    if codec == "vorbis":
        return f"oggenc -q {rate}"
    if codec == "opus":
        return f"opusenc --bitrate {rate}"
    return f"ffmpeg aac {rate}k"


def hiss_steps(colour):
    lo, hi = HISS_RANGE[colour]
    return [round(lo + k * HISS_STEP_DB, 2) for k in range(int(round((hi - lo) / HISS_STEP_DB)) + 1)]


# ---------------------------------------------------------------------------------------
# One capture

def record_tape(encass, plans, root, name, work):
    """Silence, the records a second apart, silence, at the tape rate; each record's
    snapshot (relative to root) and its start and end in tape seconds."""
    scale = mc.TAPE_RATE / mc.SOURCE_RATE
    pieces = [np.zeros(int(LEADIN_SECONDS * mc.TAPE_RATE))]
    at = len(pieces[0])
    records = []
    for k, plan in enumerate(plans):
        if k:
            pieces.append(np.zeros(int(PAUSE_SECONDS * mc.TAPE_RATE)))
            at += len(pieces[-1])
        snapshot = os.path.join("snapshots", f"{name}.{k + 1}.vz")
        sig = mc.encass_signal(encass, plan, os.path.join(root, snapshot), work)
        lay = mc.record_layout(plan)
        records.append({"vz": snapshot, "position": (at + lay["leader"] * scale) / mc.TAPE_RATE,
                        "end_time": (at + lay["end"] * scale) / mc.TAPE_RATE,
                        "expect": "verified"})
        pieces.append(sig)
        at += len(sig)
    pieces.append(np.zeros(int(LEADOUT_SECONDS * mc.TAPE_RATE)))
    return np.concatenate(pieces), records


def hiss_capture(tape, rate, snr, colour, corner, rng):
    """The corpus's capture (mono, the mild deck) with hiss of the given colour whose RMS over
    0 to 11,025 Hz is the record's RMS less `snr` dB, added before the deck as the corpus
    adds its hiss."""
    x, _ = mc.playback(tape, rate, {}, rng)
    x = x + ideal.hiss(len(x), rate, colour, ideal.signal_rms(x) / 10 ** (snr / 20), rng, corner)
    x = mc.sox_mono(x, rate, ideal.MILD_DECK)[:len(x)]
    peak = float(np.percentile(np.abs(x), 99.9)) or mc.TAPE_SCALE
    x *= 10 ** (LEVEL_DB / 20) / peak
    x = x + rng.standard_normal(len(x)) * 10 ** (mc.CARD_FLOOR_DB / 20)
    return np.clip(x, -1.0, 1.0 - 2 ** -15)


def family_capture(tape, recipe, rng, work):
    """The corpus's own capture (mono, the mild deck, hiss at BASE_SNR_DB unless the recipe
    says otherwise), then the recipe's processing in floating point. Returns (samples, rate)."""
    rate = recipe.get("rate", RATE)
    case = {"rate": rate, "channels": 1, "snr": recipe.get("snr", BASE_SNR_DB),
            "lowpass": min(ideal.MILD_LOWPASS_HZ, int(0.45 * rate)),
            "highpass": ideal.MILD_HIGHPASS_HZ, "level": LEVEL_DB,
            "play": {"speed": recipe.get("speed", 1.0) - 1.0}}
    x = mc.capture(tape, case, {}, rng)[0][0]
    if recipe.get("fx"):
        if recipe.get("reverse"):
            x = mc.sox_mono(x[::-1], rate, recipe["fx"])[::-1]
        else:
            x = mc.sox_mono(x, rate, recipe["fx"])
        x = x * 10 ** (LEVEL_DB / 20) / (float(np.percentile(np.abs(x), 99.9)) or 1.0)
    if recipe.get("noisered"):
        raw = os.path.join(work, "noisy.wav")
        mc.write_capture(raw, [x], rate, "float")
        profile = os.path.join(work, "noise.prof")
        subprocess.run(["sox", "-V1", raw, "-n", "trim", "0", str(LEADIN_SECONDS - 0.1),
                        "noiseprof", profile], check=True)
        run = subprocess.run(["sox", "-D", "-V1", raw] + mc.RAW_F32 + ["-", "noisered", profile],
                             stdout=subprocess.PIPE, check=True)
        x = np.frombuffer(run.stdout, "<f4").astype(np.float64)
    if "level" in recipe:
        # A quiet capture whose SNR is that of a full one: the card's floor comes down too.
        x = x * 10 ** ((recipe["level"] - LEVEL_DB) / 20)
    return np.clip(x, -1.0, 1.0 - 2 ** -15), rate


def encode(path, codec, rate, work):
    """The capture through a lossy codec, as the tool writes it; the file SCANCASS reads
    (the codec's own file where SCANCASS reads it, ffmpeg's WAV of it for AAC)."""
    if codec == "mp3":
        out = os.path.join(work, "c.mp3")
        opts = ["-V", rate[1:]] if rate.startswith("V") else ["-b", rate]
        subprocess.run(["lame", "--quiet"] + opts + [path, out], check=True)
    elif codec == "vorbis":
        out = os.path.join(work, "c.ogg")
        subprocess.run(["oggenc", "--quiet", "-q", rate, "-o", out, path], check=True)
    elif codec == "opus":
        out = os.path.join(work, "c.opus")
        subprocess.run(["opusenc", "--quiet", "--bitrate", rate, path, out], check=True)
    else:
        m4a = os.path.join(work, "c.m4a")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-c:a", "aac",
                        "-b:a", f"{rate}k", m4a], check=True)
        out = os.path.join(work, "c.wav")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", m4a, out], check=True)
    return out


def capture_file(tape, recipe, rng, work):
    """The capture a recipe makes of the tape, in work: hiss of its colour (the pink corner
    the recipe's, else the usual), or a family's processing, then its codec if it names one.
    Returns the path of the file SCANCASS reads."""
    if "hiss" in recipe:
        rate = RATE
        x = hiss_capture(tape, rate, recipe["snr"], recipe["hiss"],
                         recipe.get("corner", ideal.PINK_CORNER_HZ), rng)
        fmt = "wav16"
    else:
        x, rate = family_capture(tape, recipe, rng, work)
        fmt = recipe.get("format", "wav16")
    path = os.path.join(work, "capture.wav")
    mc.write_capture(path, [x], rate, fmt)
    if "codec" in recipe:
        path = encode(path, *recipe["codec"], work)
    return path


def keep_wrong(root, name, path, verdict):
    """A capture that drew a wrong claim, kept for whoever mends it beside the snapshots it
    was made from, its place added to each wrong claim."""
    if verdict["wrong"]:
        kept = os.path.join(root, "wrong", name + os.path.splitext(path)[1])
        os.makedirs(os.path.dirname(kept), exist_ok=True)
        shutil.copyfile(path, kept)
        verdict["wrong"] = [f"{w} (capture kept in {kept})" for w in verdict["wrong"]]


def work_folder(path):
    """The folder for a run's snapshots and captures, emptied first; its absolute path."""
    root = os.path.abspath(path)
    shutil.rmtree(root, ignore_errors=True)
    for sub in ("snapshots", "work"):
        os.makedirs(os.path.join(root, sub))
    return root


def run_one(job):
    """Makes one capture of one 1000-byte record, runs SCANCASS on it and judges the result."""
    encass, scancass, root, family, label, recipe, index, seed = job
    rng = np.random.default_rng(seed)
    name = f"{zlib.crc32(f'{family}:{label}'.encode()):08x}-{index}"
    work = tempfile.mkdtemp(prefix="sweep-", dir=os.path.join(root, "work"))
    try:
        plans = [mc.snapshot_plan(rng, length=BODY_BYTES) for _ in range(recipe.get("records", 1))]
        tape, records = record_tape(encass, plans, root, name, work)
        for r in records:   # a deck's speed moves the records on the recording
            r["position"] /= recipe.get("speed", 1.0)
            r["end_time"] /= recipe.get("speed", 1.0)
        path = capture_file(tape, recipe, rng, work)
        codec_rate = None
        if "codec" in recipe:
            codec_rate = subprocess.run(
                ["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                 "stream=sample_rate", "-of", "csv=p=0", path],
                stdout=subprocess.PIPE, check=True).stdout.decode().strip().strip(",")
        case = {"id": name, "files": [os.path.relpath(path, root)], "records": records}
        verdict = judge.scan_case(scancass, root, case)
        keep_wrong(root, name, path, verdict)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    note = ""
    if verdict["status"] == 1 and verdict["stderr"].strip():
        note = verdict["stderr"].strip().splitlines()[-1].replace(path, "FILE")
    notes = [f"{codec_rate} Hz"] if codec_rate else []
    notes += [b for b in verdict["best"] if b not in judge.TRUSTED]
    if note:
        notes.append(note)
    return {"family": family, "label": label, "recipe": recipe, "records": len(records),
            "recovered": sum(b in judge.TRUSTED for b in verdict["best"]),
            "wrong": verdict["wrong"], "notes": notes}


# ---------------------------------------------------------------------------------------
# The 50 % point

def logistic_fit(points):
    """Maximum-likelihood fit of P(snr) = 1 / (1 + exp(-(snr - m) / w)) to [(snr, k, n)];
    returns m, or None when the counts do not cross one half."""
    s = np.array([p[0] for p in points])
    k = np.array([p[1] for p in points], float)
    n = np.array([p[2] for p in points], float)
    if not (k < n / 2).any() or not (k > n / 2).any():
        return None
    m = np.arange(s.min() - 2, s.max() + 2, 0.01)[:, None, None]
    w = np.geomspace(0.03, 5.0, 80)[None, :, None]
    z = (s[None, None, :] - m) / w
    # log p and log(1 - p), without overflow.
    logp = -np.logaddexp(0, -z)
    logq = -np.logaddexp(0, z)
    ll = np.sum(k * logp + (n - k) * logq, axis=2)
    i = np.unravel_index(np.argmax(ll), ll.shape)
    return float(m[i[0], 0, 0])


def interpolated(points):
    """Where the success fraction, interpolated linearly between steps, first reaches one half
    going up in SNR from the last step below it."""
    f = [(s, k / n) for s, k, n in sorted(points)]
    below = [i for i, (_, v) in enumerate(f) if v < 0.5]
    if not below or below[-1] == len(f) - 1:
        return None
    i = below[-1]
    (s0, v0), (s1, v1) = f[i], f[i + 1]
    return s0 + (0.5 - v0) / (v1 - v0) * (s1 - s0)


def fmt_db(v):
    return "not reached" if v is None else f"{v:.2f} dB"


# ---------------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description="SCANCASS's demodulator against hiss and processing")
    ap.add_argument("encass")
    ap.add_argument("scancass")
    ap.add_argument("work", help="a folder for the snapshots (emptied first)")
    ap.add_argument("--quick", action="store_true", help="fewer captures and settings")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("--captures", type=int, help="captures per hiss step (quick 10, full 40)")
    ap.add_argument("--records", type=int, help="records per family setting (quick 3, full 10)")
    ap.add_argument("--only", nargs="+", help="only these families ('hiss' for the sweep)")
    ap.add_argument("--pink-corner", type=float, default=ideal.PINK_CORNER_HZ,
                    help="where pink hiss turns flat below, Hz")
    args = ap.parse_args()
    per_step = args.captures or (10 if args.quick else 40)
    per_setting = args.records or (3 if args.quick else 10)
    root = work_folder(args.work)
    encass = os.path.abspath(args.encass)
    scancass = os.path.abspath(args.scancass)
    wanted = set(args.only) if args.only else None

    jobs = []
    if not wanted or "hiss" in wanted:
        for ci, colour in enumerate(("white", "pink")):
            for si, snr in enumerate(hiss_steps(colour)):
                for k in range(per_step):
                    jobs.append((encass, scancass, root, f"hiss {colour}", f"{snr:+.1f} dB",
                                 {"hiss": colour, "snr": snr, "corner": args.pink_corner}, k, [SEED, 1, ci, si, k]))
    families = settings(args.quick)
    for fi, (family, rows) in enumerate(families.items()):
        if wanted and family not in wanted:
            continue
        for si, (label, recipe) in enumerate(rows):
            for k in range(per_setting):
                jobs.append((encass, scancass, root, family, label, recipe, k, [SEED, 2, fi, si, k]))
    # The slow ones first, so the pool ends together.
    jobs.sort(key=lambda j: "codec" not in j[5])
    with ProcessPoolExecutor(args.jobs) as pool:
        results = list(pool.map(run_one, jobs, chunksize=1))

    table = OrderedDict()
    for r in results:
        table.setdefault(r["family"], OrderedDict()).setdefault(r["label"], []).append(r)
    report(table, families, encass, per_step, args)
    wrong_total = sum(len(r["wrong"]) for r in results)
    print(f"\nwrong claims over all {len(results)} captures"
          f" ({sum(r['records'] for r in results)} records): {wrong_total}")
    for r in results:
        for w in r["wrong"]:
            print(f"  WRONG: {r['family']}, {r['label']}: {w}")
    shutil.rmtree(os.path.join(root, "work"), ignore_errors=True)
    return 1 if wrong_total else 0


def counts(rows):
    """Records recovered, records, wrong claims over the captures of one setting."""
    return (sum(r["recovered"] for r in rows), sum(r["records"] for r in rows),
            sum(len(r["wrong"]) for r in rows))


def report(table, families, encass, per_step, args):
    print(f"SCANCASS on captures of {BODY_BYTES}-byte records"
          f" ({'quick' if args.quick else 'full'} mode)")
    hiss_rows = [f for f in ("hiss white", "hiss pink") if f in table]
    if hiss_rows:
        rms = ideal.record_signal_rms(encass, RATE, BODY_BYTES)
        best = ideal.ideal_points(encass, rms, RATE, body_bytes=BODY_BYTES, corner=args.pink_corner)
        print(f"\nHiss, SNR over 0 to {ideal.SNR_BAND_HZ:.0f} Hz (pink: 1/f above"
              f" {args.pink_corner:g} Hz), {per_step} captures per step, mild deck:")
        labels = sorted({lab for f in hiss_rows for lab in table[f]}, key=float_db)
        print(f"  {'SNR':>8}" + "".join(f"  {f.split()[1] + ' recovered':>16} {'wrong':>5}"
                                        for f in hiss_rows))
        for lab in labels:
            line = f"  {lab:>8}"
            for f in hiss_rows:
                if lab in table[f]:
                    ok, n, wrong = counts(table[f][lab])
                    line += f"  {ok:>9} of {n:<4} {wrong:>5}"
                else:
                    line += " " * 24
            print(line)
        print(f"\n  {'50 % point':12} {'logistic fit':>14} {'interpolated':>14}"
              f" {'ideal detector':>15} {'from ideal':>11}")
        for f in hiss_rows:
            colour = f.split()[1]
            pts = [(float_db(lab),) + counts(rows)[:2] for lab, rows in table[f].items()]
            fit = logistic_fit(pts)
            gap = "" if fit is None else f"{fit - best[colour]:+.2f} dB"
            print(f"  {colour + ' hiss':12} {fmt_db(fit):>14} {fmt_db(interpolated(pts)):>14}"
                  f" {fmt_db(best[colour]):>15} {gap:>11}")
    for family in families:
        if family not in table:
            continue
        print(f"\n{family} (hiss {BASE_SNR_DB} dB on the corpus's scale unless said):")
        width = max(len(lab) for lab in table[family])
        for lab, rows in table[family].items():
            ok, n, wrong = counts(rows)
            tally = Counter(note for r in rows for note in r["notes"])
            notes = [f"{k} x{v}" if v > 1 else k for k, v in tally.items()]
            print(f"  {lab:<{width}}  recovered {ok:>3} of {n:<3} wrong {wrong}"
                  + (f"   ({'; '.join(notes)})" if notes else ""))


def float_db(label):
    return float(label.split()[0])


if __name__ == "__main__":
    sys.exit(main())
