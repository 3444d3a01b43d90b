#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# How much a capture of sweep.py's lossy codec family says about each bit of a record's
# header: for every type, name and terminator bit, ENCASS's signal of the true record and of
# the record with that one bit changed go through the same deck and codec under fresh draws
# of hiss, and the capture's log-likelihood ratio between the two is taken in the noise those
# draws show. A bit whose ratio is small is one no reader can call firmly, whatever it knows
# of the codec. Leader bits are measured the same way, as a check on the noise model.
# Usage: genie.py ENCASS SCANCASS WORKDIR [--setting LABEL] [--captures N] [--only K...]
#        [--draws N] [--last N] [--jobs N]
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import wave
from concurrent.futures import ProcessPoolExecutor

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import judge  # noqa: E402
import sweep  # noqa: E402

mc = sweep.mc
FAMILY = "lossy codec"
WINDOW = 3072          # capture samples each side of a bit: the codec's frames around it
AR_ORDER = 24          # the whitening filter's length
LOADINGS = (0.03, 0.3)  # white noise added to the residual's before a whitening filter
NOISE_AFTER = 0.5      # seconds of the record after the gap in each piece coded
CHECK_BITS = 8         # leader bits measured as a check on the noise model
LEAD_SECONDS = 1.0     # of the leader before the header in each piece coded
FRAME = 1024           # the codec's frame, in samples: pieces start on one
PAD = 8192             # samples of hiss filtered before a piece's own
DELTA_PAD = 2048       # samples of ENCASS's record each side of a changed bit
DRAWS = 16             # draws of hiss through the codec for each hypothesis
FIRM = 12.0            # the reader's margin for a firm header bit (kFirmMargin)
DOUBTFUL = 6.0         # and below this a bit is doubtful (kDoubtfulMargin)


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1
        return np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(np.float64) / 32768


def encass_raw(encass, plan, path, work):
    """ENCASS's record at its own rate, as samples around 0."""
    with open(path, "wb") as f:
        f.write(mc.snapshot_bytes(plan))
    out = os.path.join(work, "record.wav")
    subprocess.run([encass, path, out], stdout=subprocess.DEVNULL, check=True)
    return (np.fromfile(out, np.uint8)[44:].astype(np.float64) - 128.0) / 128.0


def tape_of(raw):
    sig = mc.sox_mono(raw, mc.SOURCE_RATE, ["rate", "-v", str(mc.TAPE_RATE)], mc.TAPE_RATE)
    return np.concatenate([np.zeros(int(sweep.LEADIN_SECONDS * mc.TAPE_RATE)),
                           sig * mc.TAPE_SCALE,
                           np.zeros(int(sweep.LEADOUT_SECONDS * mc.TAPE_RATE))])


def deck(tape, rate):
    """The capture before its hiss and gain: playback and the mild deck (linear)."""
    x, _ = mc.playback(tape, rate, {"speed": 0.0}, None)
    return x


def through_codec(x, rate, codec, setting, work, tag):
    d = os.path.join(work, tag)
    os.makedirs(d, exist_ok=True)
    path = os.path.join(d, "capture.wav")
    mc.write_capture(path, [x], rate, "wav16")
    out = sweep.encode(path, codec, setting, d)
    if not out.endswith(".wav"):
        wav = os.path.join(d, "decoded.wav")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", out, wav], check=True)
        out = wav
    return out


def whitener(residual, order, loading):
    """The prediction-error filter of the residual's autocorrelation (Levinson-Durbin), with
    white noise `loading` times the residual's power added: where the codec leaves a band
    empty, no filter may lift it without bound."""
    r = np.array([np.dot(residual[:len(residual) - k], residual[k:]) for k in range(order + 1)])
    r[0] *= 1 + loading
    a = np.zeros(order + 1)
    a[0] = 1.0
    err = r[0]
    for k in range(1, order + 1):
        acc = r[k] + np.dot(a[1:k], r[k - 1:0:-1])
        g = -acc / err
        a[1:k + 1] = a[1:k + 1] + g * a[k - 1::-1][:k]
        err *= 1 - g * g
    return a


def measure(job):
    encass, scancass, root, label, recipe, index, seed, draws, last = job
    rng = np.random.default_rng(seed)
    work = tempfile.mkdtemp(prefix="genie-", dir=os.path.join(root, "work"))
    codec, setting = recipe["codec"]
    rate = sweep.RATE
    deckfx = ["lowpass", "-2", str(min(sweep.ideal.MILD_LOWPASS_HZ, int(0.45 * rate))),
              "highpass", "-1", str(sweep.ideal.MILD_HIGHPASS_HZ)]
    try:
        plan = mc.snapshot_plan(rng, length=sweep.BODY_BYTES)
        # The capture as sweep.py makes it, from the same draws.
        name = f"genie-{index}"
        tape, records = sweep.record_tape(encass, [plan], root, name, work)
        x, _ = sweep.family_capture(tape, recipe, rng, work)
        captured = os.path.join(work, "capture.wav")
        mc.write_capture(captured, [x], rate, "wav16")
        coded = sweep.encode(captured, codec, setting, work)
        case = {"id": name, "files": [os.path.relpath(coded, root)], "records": records}
        verdict = judge.scan_case(scancass, root, case)
        y = read_wav(coded)
        raw = encass_raw(encass, plan, os.path.join(work, "genie.vz"), work)
        lay = mc.record_layout(plan)
        played = deck(tape_of(raw), rate)
        clean = mc.sox_mono(played, rate, deckfx)[:len(played)]
        gain = float(np.dot(clean[:len(x)], x[:len(clean)]) / np.dot(clean, clean))
        clean *= gain
        active = np.abs(played) > 0.02 * mc.TAPE_SCALE
        hiss = float(np.sqrt(np.mean(played[active] ** 2))) / 10 ** (sweep.BASE_SNR_DB / 20)

        def at(sample22050):   # the capture's sample of a sample of ENCASS's record
            return int((sweep.LEADIN_SECONDS * mc.TAPE_RATE + 4 * sample22050) / 2)

        names = min(len(bytes.fromhex(plan["name"])) + 1, 17)
        gap = lay["header"] + mc.BYTE_SAMPLES * (1 + names)
        # A piece from whole codec frames before the header to past the gap: the codec's
        # output of any other piece is only another draw of its noise.
        c0 = (at(lay["header"]) - int(LEAD_SECONDS * rate)) // FRAME * FRAME
        c1 = at(gap) + int(NOISE_AFTER * rate)
        noise_rng = np.random.default_rng([seed[-1], 77])
        noises = [mc.sox_mono(noise_rng.standard_normal(c1 - c0 + PAD) * hiss, rate, deckfx)
                  [PAD:] * gain + noise_rng.standard_normal(c1 - c0) * 10 ** (mc.CARD_FLOOR_DB / 20)
                  for _ in range(draws)]

        def coded_piece(signal, k, tag):
            piece = np.clip(signal + noises[k], -1, 1 - 2 ** -15)
            return read_wav(through_codec(piece, rate, codec, setting, work, tag))[:c1 - c0]

        one = raw[lay["leader"]:lay["leader"] + mc.BIT_SAMPLES]   # the leader byte's 1
        zero = raw[lay["leader"] + mc.BIT_SAMPLES:lay["leader"] + 2 * mc.BIT_SAMPLES]
        base = clean[c0:c1]
        truth = [coded_piece(base, k, f"t{k}") for k in range(draws)]
        mean_t = np.mean(truth, axis=0)
        pooled = np.concatenate([t - mean_t for t in truth])
        filters = [np.ones(1)] + [whitener(pooled, AR_ORDER, v) for v in LOADINGS]

        def white(s):
            return [np.convolve(s, f)[:len(s)] for f in filters]
        wtruth = [white(t) for t in truth]
        wy = white(y[c0:c1])

        def flip(bit_at, tag):
            """The capture's log-likelihood ratio for the truth over the bit changed, in the
            direction that tells the two apart best, and its expected value."""
            delta = np.zeros(len(raw))
            s = slice(bit_at, bit_at + mc.BIT_SAMPLES)
            delta[s] = (zero if np.allclose(raw[s], one) else one) - raw[s]
            lo = bit_at - DELTA_PAD
            piece = mc.sox_mono(delta[lo:bit_at + DELTA_PAD], mc.SOURCE_RATE,
                                ["rate", "-v", str(mc.TAPE_RATE)], mc.TAPE_RATE) * mc.TAPE_SCALE
            moved = mc.sox_mono(piece[::2], rate, deckfx) * gain
            changed = base.copy()
            p = at(lo) - c0
            changed[p:p + len(moved)] += moved[:len(changed) - p]
            other = [white(coded_piece(changed, k, f"{tag}.{k}")) for k in range(draws)]
            c = at(bit_at) - c0
            w = slice(max(0, c - WINDOW), min(c1 - c0, c + WINDOW))

            # The direction is the change itself, as the deck passes it and the filter weighs
            # it: known without noise, so no draw scores itself.
            direction = white(changed - base)
            best = None
            for v in range(len(filters)):
                sa = [float(np.dot(t[v][w], direction[v][w])) for t in wtruth]
                sb = [float(np.dot(t[v][w], direction[v][w])) for t in other]
                ma, mb = float(np.mean(sa)), float(np.mean(sb))
                var = (np.var(sa, ddof=1) + np.var(sb, ddof=1)) / 2
                scale = (ma - mb) / var
                expected = scale * (ma - mb) / 2
                # The test is chosen on the draws alone, never on the capture.
                if best is None or expected > best[1]:
                    got = float(np.dot(wy[v][w], direction[v][w]))
                    best = (scale * (got - (ma + mb) / 2), expected)
            return best

        header = []
        for byte in range(1 + names):
            for b in range(8):
                if last and 8 * (1 + names - byte) - b > last:
                    continue
                pos = lay["header"] + byte * mc.BYTE_SAMPLES + b * mc.BIT_SAMPLES
                header.append((byte, b) + flip(pos, f"h{byte}.{b}"))
        checks = []
        for k in range(CHECK_BITS):   # leader bits, before the header: the truth known
            pos = lay["header"] - (6 + 5 * k) * mc.BIT_SAMPLES
            checks.append(flip(pos, f"c{k}"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return {"label": label, "index": index, "best": verdict["best"], "header": header,
            "checks": checks, "names": names, "plan": plan}


def report(r):
    ok = ", ".join(r["best"]) or "nothing"
    least = min(r["header"], key=lambda h: h[2])
    weak = [h for h in r["header"] if h[2] < FIRM]
    z = [(g - d) / np.sqrt(2 * d) for g, d in r["checks"] if d > 0]
    checks = [g for g, _ in r["checks"]]
    print(f"  capture {r['index']}: SCANCASS {ok}; {len(r['header'])} header bits,"
          f" least ratio {least[2]:.1f} (byte {least[0]} bit {least[1]},"
          f" expected {least[3]:.1f}); under {FIRM:g}: {len(weak)}, under {DOUBTFUL:g}:"
          f" {sum(h[2] < DOUBTFUL for h in r['header'])}, wrong side: "
          f"{sum(h[2] <= 0 for h in r['header'])}")
    for byte, b, got, dist in weak:
        part = "type" if byte == 0 else ("terminator" if byte == r["names"] and
                                           r["names"] < 17 else f"name {byte - 1}")
        print(f"      {part} bit {7 - b}: ratio {got:.1f}, expected {dist:.1f}")
    print(f"      leader check bits: ratio least {min(checks):.1f}, median {np.median(checks):.1f};"
          f" (ratio - expected) / deviation: mean {np.mean(z):+.2f}, spread {np.std(z):.2f}")
    verdict = "information there" if least[2] >= FIRM else (
        "callable but not firm" if least[2] >= DOUBTFUL else "out of reach")
    print(f"      verdict: {verdict}")


def main():
    ap = argparse.ArgumentParser(description="the most a capture tells of its header's bits")
    ap.add_argument("encass")
    ap.add_argument("scancass")
    ap.add_argument("work")
    ap.add_argument("--setting", default="ffmpeg aac 32k")
    ap.add_argument("--captures", type=int, default=10)
    ap.add_argument("--only", type=int, nargs="+", help="these captures' indices")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--draws", type=int, default=DRAWS, help="hiss draws per hypothesis")
    ap.add_argument("--last", type=int, help="only the header's last N bits before the gap")
    args = ap.parse_args()
    root = os.path.abspath(args.work)
    shutil.rmtree(root, ignore_errors=True)
    for sub in ("snapshots", "work"):
        os.makedirs(os.path.join(root, sub))
    families = sweep.settings(False)
    fi = list(families).index(FAMILY)
    rows = families[FAMILY]
    si = [lab for lab, _ in rows].index(args.setting)
    recipe = rows[si][1]
    indices = args.only or range(args.captures)
    jobs = [(os.path.abspath(args.encass), os.path.abspath(args.scancass), root, args.setting,
             recipe, k, [sweep.SEED, 2, fi, si, k], args.draws, args.last) for k in indices]
    with ProcessPoolExecutor(args.jobs) as pool:
        results = list(pool.map(measure, jobs, chunksize=1))
    print(f"{args.setting}: each header bit's log-likelihood ratio, truth over the bit changed,"
          f" in the capture's own whitened noise")
    for r in results:
        report(r)


if __name__ == "__main__":
    sys.exit(main())
