#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Makes the tape-capture corpus: snapshots of its own, ENCASS's signal for each, and that
# signal as a sound card would capture it from a real deck (speed, wow, hiss, band limit, AC
# coupling, level, dropouts, several records, cuts...). Fixed seeds: the same table every run.
# Usage: make-corpus.py ENCASS OUTDIR [--subset | --hard] [--seed N] [--jobs N]
import argparse
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import zlib
from concurrent.futures import ProcessPoolExecutor

import numpy as np

SOURCE_RATE = 22050          # ENCASS's samples per second
TAPE_RATE = 88200            # the tape signal between recording and playback
BIT_SAMPLES = 38
BYTE_SAMPLES = 8 * BIT_SAMPLES
SILENCE_SAMPLES = 22050
LEADER_BYTES = 255
PREAMBLE_BYTES = 5
GAP_SAMPLES = 80
TAPE_SCALE = 0.4             # the tape signal's peak, leaving sox's filters headroom
CARD_FLOOR_DB = -88.0        # the sound card's own noise, RMS against full scale

NAME_CHARS = b"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "
NAME_WORDS = [b"HELLO", b"SPACE INVADERS", b"GHOST HUNTER", b"LADDER", b"TAX 1985", b"DEMO",
              b"MONITOR", b"CHESS", b"GAME/2", b"A:B*C?", b"PRINT \"HI\"", b"<LOADER>",
              b"BASIC|MC", b"Z", b"DUNGEON", b"PLOT"]
TYPES = [0xF0, 0xF1]


# ---------------------------------------------------------------------------------------
# Snapshots

def tape_name(rng):
    """The name bytes as ENCASS puts them on tape, without the terminator."""
    r = rng.random()
    if r < 0.06:
        return b""
    if r < 0.26:
        return bytes(int(v) for v in rng.choice(list(NAME_CHARS), 17))
    if r < 0.34:
        return bytes(int(v) for v in rng.choice(list(NAME_CHARS), 16))
    if r < 0.60:
        return NAME_WORDS[int(rng.integers(len(NAME_WORDS)))]
    if r < 0.95:
        return bytes(int(v) for v in rng.choice(list(NAME_CHARS), int(rng.integers(1, 16))))
    # Bytes a name field can hold that no file system likes: controls and the upper half.
    raw = rng.integers(1, 256, int(rng.integers(3, 12)))
    return bytes(int(v) for v in raw)


def body_length(rng, small):
    if small:
        return int(rng.integers(0, 160))
    r = rng.random()
    if r < 0.05:
        return 0
    if r < 0.35:
        return int(rng.integers(1, 256))
    if r < 0.82:
        return int(rng.integers(256, 2048))
    if r < 0.96:
        return int(rng.integers(2048, 4096))
    return int(rng.integers(4096, 8193))


def snapshot_plan(rng, small=False, name=None, length=None):
    name = tape_name(rng) if name is None else name
    r = rng.random()
    if r < 0.5:
        start = 0x7AE9
    elif r < 0.8:
        start = 0x8000 + int(rng.integers(0, 0x40)) * 0x100
    elif r < 0.9:
        start = 0xFFF0 - int(rng.integers(0, 0x40))   # the end address wraps
    else:
        start = int(rng.integers(0, 0x10000))
    ty = TYPES[int(rng.integers(2))] if rng.random() < 0.85 else int(rng.integers(256))
    return {
        "name": name.hex(),
        "type": ty,
        "start": start,
        "length": body_length(rng, small) if length is None else length,
        "seed": int(rng.integers(1 << 31)),
        # ENCASS ignores the field after the name's zero and the signature: so must a reader.
        "junkfield": bool(rng.random() < 0.1),
    }


def snapshot_bytes(plan):
    rng = np.random.default_rng(plan["seed"])
    name = bytes.fromhex(plan["name"])
    field = bytearray(17)
    field[:len(name)] = name
    magic = b"\x20\x20\x00\x00"
    if plan["junkfield"]:
        if len(name) < 16:
            field[len(name) + 1:] = bytes(int(v) for v in rng.integers(1, 256, 16 - len(name)))
        magic = b"VZF0"
    start = plan["start"]
    body = bytes(int(v) for v in rng.integers(0, 256, plan["length"]))
    return magic + bytes(field) + bytes([plan["type"], start & 0xFF, start >> 8]) + body


def record_layout(plan):
    """Sample offsets (at 22050 Hz) of the elements of a record inside ENCASS's file."""
    n = min(len(bytes.fromhex(plan["name"])) + 1, 17)
    b = plan["length"]
    leader = SILENCE_SAMPLES
    header = leader + BYTE_SAMPLES * (LEADER_BYTES + PREAMBLE_BYTES)
    body = header + BYTE_SAMPLES * (1 + n) + GAP_SAMPLES + BYTE_SAMPLES * 4
    end = body + BYTE_SAMPLES * (b + 2)
    total = 125348 + 304 * (n + b)
    return {"leader": leader, "header": header, "body": body, "end": end, "total": total}


# ---------------------------------------------------------------------------------------
# Sound through sox

RAW_F32 = ["-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1"]


def sox_mono(x, rate, effects, out_rate=None):
    """Runs float samples through sox effects and returns float samples."""
    out_rate = out_rate or rate
    cmd = (["sox", "-D", "-R", "-V1"] + RAW_F32 + ["-r", str(rate), "-"] + RAW_F32 +
           ["-r", str(out_rate), "-"] + effects)
    run = subprocess.run(cmd, input=np.asarray(x, "<f4").tobytes(), stdout=subprocess.PIPE,
                         check=True)
    return np.frombuffer(run.stdout, "<f4").astype(np.float64)


def encass_signal(encass, plan, path, work):
    """ENCASS's record for the snapshot, at the tape rate and TAPE_SCALE."""
    with open(path, "wb") as f:
        f.write(snapshot_bytes(plan))
    wav = os.path.join(work, "record.wav")
    subprocess.run([encass, path, wav], stdout=subprocess.DEVNULL, check=True)
    raw = np.fromfile(wav, np.uint8)[44:]
    if len(raw) != record_layout(plan)["total"]:
        raise RuntimeError(f"ENCASS wrote {len(raw)} samples for {path}")
    x = (raw.astype(np.float64) - 128.0) / 128.0
    return sox_mono(x, SOURCE_RATE, ["rate", "-v", str(TAPE_RATE)], TAPE_RATE) * TAPE_SCALE


def tape_seconds(samples22050):
    return samples22050 / SOURCE_RATE


def raised_window(n, ramp):
    w = np.ones(n)
    ramp = min(ramp, n // 2)
    if ramp > 0:
        edge = 0.5 - 0.5 * np.cos(np.linspace(0, math.pi, ramp))
        w[:ramp] = edge
        w[n - ramp:] = edge[::-1]
    return w


def click(rng):
    n = int(TAPE_RATE * rng.uniform(0.001, 0.004))
    t = np.arange(n) / TAPE_RATE
    return (rng.uniform(0.6, 1.0) * TAPE_SCALE * np.sign(rng.uniform(-1, 1)) *
            np.exp(-t / rng.uniform(0.0003, 0.001)) * np.cos(2 * math.pi * rng.uniform(300, 3000) * t))


def separator(rng, kind, seconds):
    """What lies between two records on the tape (the hiss comes later, at playback)."""
    n = int(seconds * TAPE_RATE)
    x = np.zeros(n)
    if kind == "noise":
        # A burst of something: rumble of a pause button, crosstalk, a voice on the tape.
        m = int(n * rng.uniform(0.3, 0.7))
        at = int(rng.integers(0, n - m))
        burst = rng.standard_normal(m)
        burst = np.convolve(burst, np.ones(12) / 12, "same")
        x[at:at + m] += burst * raised_window(m, 2000) * TAPE_SCALE * rng.uniform(0.2, 0.6)
    elif kind == "tone":
        m = int(n * rng.uniform(0.2, 0.5))
        at = int(rng.integers(0, n - m))
        t = np.arange(m) / TAPE_RATE
        x[at:at + m] += (np.sin(2 * math.pi * rng.uniform(300, 3000) * t) * raised_window(m, 500)
                         * TAPE_SCALE * rng.uniform(0.3, 0.9))
    elif kind == "clicks":
        for _ in range(int(rng.integers(2, 6))):
            c = click(rng)
            at = int(rng.integers(0, n - len(c)))
            x[at:at + len(c)] += c
    return x


def junk(rng, encass, work):
    """A tape does not start at a leader: the tail of some earlier program, clicks, a hum."""
    plan = snapshot_plan(rng, length=int(rng.integers(300, 600)))
    sig = encass_signal(encass, plan, os.path.join(work, "junk.vz"), work)
    lay = record_layout(plan)
    a = int(lay["body"] / SOURCE_RATE * TAPE_RATE)
    a += int(rng.integers(0, int(1.0 * TAPE_RATE)))
    m = int(rng.uniform(1.0, 3.0) * TAPE_RATE)
    pieces = [separator(rng, "clicks", 0.5), sig[a:a + m], separator(rng, "noise", 1.5),
             separator(rng, "tone", 1.0)]
    return np.concatenate(pieces)


# ---------------------------------------------------------------------------------------
# Playback, deck and sound card

def playback(tape, rate, play, rng):
    """Reads the tape at the capture rate through a transport with speed error, drift, wow
    and flutter: a time-varying resampling, tape position = integral of the speed."""
    duration = len(tape) / TAPE_RATE
    speed = 1.0 + play.get("speed", 0.0)
    n = int(duration / (speed * (1 - 0.03)) * rate) + 16
    t = np.arange(n) / rate
    v = np.full(n, speed)
    drift = play.get("drift", 0.0)
    if drift:
        v *= 1.0 + drift * (t / duration - 0.5)
    for key in ("wow", "flutter"):
        if key in play:
            depth, freq = play[key]
            # Never one pure sine: a second, weaker component and a slow wander of the phase.
            phase = rng.uniform(0, 2 * math.pi)
            wander = np.cumsum(rng.standard_normal(n)) * (0.3 / math.sqrt(rate))
            v *= 1.0 + depth * (0.8 * np.sin(2 * math.pi * freq * t + phase + wander) +
                                0.2 * np.sin(2 * math.pi * 1.73 * freq * t + 2 * phase))
    pos = np.cumsum(v) / rate * TAPE_RATE
    pos -= pos[0]
    n = int(np.searchsorted(pos, len(tape) - 3))
    pos = pos[:n]
    i = pos.astype(np.int64)
    f = pos - i
    xm = tape[np.maximum(i - 1, 0)]
    x0 = tape[i]
    x1 = tape[i + 1]
    x2 = tape[i + 2]
    # Catmull-Rom between the tape samples around each reading position.
    out = x0 + 0.5 * f * (x1 - xm + f * (2 * xm - 5 * x0 + 4 * x1 - x2 + f * (3 * (x0 - x1) + x2 - xm)))
    return out, pos / TAPE_RATE


def dropout_envelope(n, dropouts):
    """A short gain envelope: oxide lost or the tape lifted off the head."""
    g = np.ones(n)
    for at, seconds, depth_db in dropouts:
        m = max(int(seconds * TAPE_RATE), 4)
        a = int(at * TAPE_RATE)
        if a >= n:
            continue
        m = min(m, n - a)
        floor = 10 ** (depth_db / 20)
        shape = raised_window(m, int(0.003 * TAPE_RATE))
        g[a:a + m] *= 1 - (1 - floor) * shape
    return g


def capture(tape, case, take, rng):
    """One capture of the tape: playback, deck, sound card. Returns (channels, positions)."""
    rate = case["rate"]
    if rate < 2 * 11025:
        tape = sox_mono(tape, TAPE_RATE, ["sinc", "-n", "255", f"-{0.45 * rate:.0f}"])
    play = dict(case.get("play", {}))
    play["speed"] = play.get("speed", 0.0) + take.get("speed", 0.0)
    if take.get("dropouts"):
        tape = tape * dropout_envelope(len(tape), take["dropouts"])
    x, pos = playback(tape, rate, play, rng)

    active = np.abs(x) > 0.02 * TAPE_SCALE
    signal_rms = math.sqrt(float(np.mean(x[active] ** 2))) if active.any() else TAPE_SCALE
    if "snr" in case:
        x = x + rng.standard_normal(len(x)) * signal_rms / 10 ** (case["snr"] / 20)
    else:
        x = x + rng.standard_normal(len(x)) * signal_rms / 10 ** (55 / 20)   # any tape hisses
    effects = []
    if "lowpass" in case:
        effects += ["lowpass", "-2", str(case["lowpass"])]
        if case.get("lowpass_order", 2) == 4:
            effects += ["lowpass", "-2", str(case["lowpass"])]
    if "highpass" in case:
        effects += ["highpass", "-1", str(case["highpass"])]
        if case.get("highpass_order", 1) == 2:
            effects += ["highpass", "-1", str(case["highpass"])]
    if effects:
        x = sox_mono(x, rate, effects)[:len(x)]
    if case.get("saturate"):
        x = np.tanh(x / TAPE_SCALE * case["saturate"]) * TAPE_SCALE
    peak = float(np.percentile(np.abs(x), 99.9)) or TAPE_SCALE
    x *= 10 ** (case.get("level", -6.0) / 20) / peak
    sig_peak = 10 ** (case.get("level", -6.0) / 20)
    t = np.arange(len(x)) / rate
    if "hum" in case:
        freq, hum_db = case["hum"]
        a = sig_peak * 10 ** (hum_db / 20)
        ph = rng.uniform(0, 2 * math.pi, 3)
        x += a * (np.sin(2 * math.pi * freq * t + ph[0]) + 0.4 * np.sin(4 * math.pi * freq * t + ph[1])
                  + 0.25 * np.sin(6 * math.pi * freq * t + ph[2]))
    if "dc" in case:
        x += case["dc"]
    if "dcdrift" in case:
        x += case["dcdrift"] * np.sin(2 * math.pi * 0.2 * t + rng.uniform(0, 2 * math.pi))
    if case.get("invert"):
        x = -x

    floor = 10 ** (CARD_FLOOR_DB / 20)
    mode = case.get("stereo", "both")
    if case.get("channels", 2) == 1:
        chans = [x + rng.standard_normal(len(x)) * floor]
    else:
        left = x + rng.standard_normal(len(x)) * floor
        right = x * 10 ** (-0.3 / 20) + rng.standard_normal(len(x)) * floor
        if mode == "left-dead":
            left = rng.standard_normal(len(x)) * floor * 4
        elif mode == "right-dead":
            right = rng.standard_normal(len(x)) * floor * 4
        elif mode == "right-noisy":
            right = (x + rng.standard_normal(len(x)) * sig_peak * 0.7 +
                     sig_peak * 0.5 * np.sin(2 * math.pi * 50 * t))
        elif mode == "left-noisy":
            left = x + rng.standard_normal(len(x)) * sig_peak * 0.7
        elif mode == "antiphase":
            right = -right
        elif mode == "azimuth":
            shift = case.get("azimuth", 0.0003) * rate
            k = int(shift)
            fr = shift - k
            delayed = np.concatenate([np.zeros(k + 1), x])[:len(x) + 1]
            right = ((1 - fr) * delayed[1:] + fr * delayed[:-1])[:len(x)] * 10 ** (-0.3 / 20)
            right = right + rng.standard_normal(len(x)) * floor
        chans = [left, right]
    clip = case.get("clip")
    out = []
    for c in chans:
        if clip:
            c = c * 10 ** (clip / 20)
        out.append(np.clip(c, -1.0, 1.0 - 2 ** -15))
    return out, pos


FORMATS = {
    "wav16": ["-t", "wav", "-e", "signed-integer", "-b", "16"],
    "wav8": ["-t", "wav", "-e", "unsigned-integer", "-b", "8"],
    "wav24": ["-t", "wav", "-e", "signed-integer", "-b", "24"],
    "wav32": ["-t", "wav", "-e", "signed-integer", "-b", "32"],
    "float": ["-t", "wav", "-e", "floating-point", "-b", "32"],
    "flac": ["-t", "flac", "-b", "16"],
    "aiff": ["-t", "aiff", "-b", "16"],
    "ogg": ["-t", "ogg", "-C", "5"],
}
EXTENSIONS = {"flac": ".flac", "aiff": ".aiff", "ogg": ".ogg"}


def write_capture(path, chans, rate, fmt):
    inter = np.stack(chans, axis=1).astype("<f4")
    cmd = (["sox", "-D", "-R", "-V1", "-t", "raw", "-e", "floating-point", "-b", "32",
            "-c", str(len(chans)), "-r", str(rate), "-"] + FORMATS[fmt] + [path])
    subprocess.run(cmd, input=inter.tobytes(), check=True)


# ---------------------------------------------------------------------------------------
# One case

def make_case(args):
    encass, out, case = args
    rng = np.random.default_rng([case["seed"], 1])
    work = tempfile.mkdtemp(prefix="corpus-")
    try:
        pieces = []
        offset = 0
        records = []
        if case.get("junk"):
            j = junk(rng, encass, work)
            pieces.append(j)
            offset += len(j)
        pieces.append(separator(rng, "silence", case.get("leadin", 0.7)))
        offset += len(pieces[-1])
        for k, plan in enumerate(case["records"]):
            if k:
                sep = separator(rng, case.get("separator", "silence"), case.get("pause", 2.0))
                pieces.append(sep)
                offset += len(sep)
            src = os.path.join("snapshots", f"{case['id']}.{k + 1}.vz")
            sig = encass_signal(encass, plan, os.path.join(out, src), work)
            lay = record_layout(plan)
            scale = TAPE_RATE / SOURCE_RATE
            name = bytes.fromhex(plan["name"])
            rec = {
                "vz": src,
                "name": name.decode("latin-1"),
                "name_hex": plan["name"],
                "type": plan["type"],
                "start": plan["start"],
                "end": (plan["start"] + plan["length"]) & 0xFFFF,
                "size": plan["length"],
                "expect": case.get("expect", "verified"),
                # Tape seconds, turned into capture seconds below.
                "_leader": (offset + lay["leader"] * scale) / TAPE_RATE,
                "_body": (offset + lay["body"] * scale) / TAPE_RATE,
                "_end": (offset + lay["end"] * scale) / TAPE_RATE,
            }
            records.append(rec)
            pieces.append(sig)
            offset += len(sig)
        pieces.append(separator(rng, "silence", case.get("leadout", 0.5)))
        tape = np.concatenate(pieces)
        # Crackle on the tape: clicks scattered over the bytes of each record.
        for rec in records:
            a = rec["_leader"] + (LEADER_BYTES - 20) * BYTE_SAMPLES / SOURCE_RATE
            for _ in range(case.get("clicks", 0)):
                c = click(rng) * case.get("click_level", 1.0)
                at = int(rng.uniform(a, rec["_end"]) * TAPE_RATE)
                tape[at:at + len(c)] += c[:len(tape) - at]
        if "cut" in case:
            last = records[-1]
            at = last["_body"] + case["cut"] * (last["_end"] - last["_body"])
            tape = tape[:int(at * TAPE_RATE)]
            last["expect"] = "cut"
            last["_cut"] = at

        takes = case.get("takes", [{}])
        files = []
        for n, take in enumerate(takes):
            take = dict(take)
            # Dropouts are placed in each record's bytes: given as (record, fraction of the
            # record's header and body, seconds, depth).
            drops = []
            for ri, frac, seconds, depth in take.get("dropouts", case.get("dropouts", [])):
                rec = records[ri]
                a = rec["_leader"] + (LEADER_BYTES - 20) * BYTE_SAMPLES / SOURCE_RATE
                drops.append((a + frac * (rec["_end"] - a), seconds, depth))
            take["dropouts"] = drops
            chans, pos = capture(tape, case, take, np.random.default_rng([case["seed"], 2, n]))
            suffix = "" if len(takes) == 1 else f".take{n + 1}"
            name = f"{case['id']}{suffix}{EXTENSIONS.get(case.get('format', 'wav16'), '.wav')}"
            write_capture(os.path.join(out, "captures", name), chans, case["rate"],
                          case.get("format", "wav16"))
            files.append(os.path.join("captures", name))
            if n == 0:
                for rec in records:
                    for key in ("_leader", "_end", "_cut"):
                        if key in rec:
                            i = int(np.searchsorted(pos, rec[key]))
                            label = {"_leader": "position", "_end": "end_time", "_cut": "cut_time"}[key]
                            rec[label] = round(i / case["rate"], 3)
        for rec in records:
            for key in ("_leader", "_body", "_end", "_cut"):
                rec.pop(key, None)
        params = {k: v for k, v in case.items() if k not in ("records", "seed", "id", "family", "subset")}
        return {"id": case["id"], "family": case["family"], "files": files,
                "subset": case.get("subset", False), "params": params, "records": records}
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---------------------------------------------------------------------------------------
# The table

GOOD, WORN, CHEAP = "good deck", "worn tape", "cheap deck"


def table(seed):
    cases = []

    def add(family, cid, subset=False, nrec=1, names=None, lengths=None, **p):
        # Each case's seed comes from its name: adding a case leaves the others as they were.
        s = zlib.crc32(f"{seed}:{cid}".encode())
        rng = np.random.default_rng([s, 0])
        case = {"id": cid, "family": family, "seed": s, "subset": subset,
                "rate": p.pop("rate", 44100)}
        case.update(p)
        case["records"] = [snapshot_plan(rng, small=subset,
                                         name=None if names is None else names[k],
                                         length=None if lengths is None else lengths[k])
                           for k in range(nrec)]
        cases.append(case)
        return rng

    # Capture formats: a clean tape on a good transport.
    add("capture", "capture-44k-stereo", subset=True)
    add("capture", "capture-48k-stereo", rate=48000, subset=True)
    add("capture", "capture-44k-mono", channels=1)
    add("capture", "capture-48k-mono", rate=48000, channels=1)
    add("capture", "capture-22k-mono", rate=22050, channels=1)
    add("capture", "capture-11k-mono", rate=11025, channels=1)
    add("capture", "capture-8k-mono", rate=8000, channels=1, subset=True)
    add("capture", "capture-96k-stereo", rate=96000, lengths=[300])
    add("capture", "capture-8bit", format="wav8", channels=1, level=-3)
    add("capture", "capture-24bit", format="wav24", subset=True)
    add("capture", "capture-32bit", format="wav32", rate=48000)
    add("capture", "capture-float", format="float", subset=True)
    add("capture", "capture-flac", format="flac", subset=True)
    add("capture", "capture-flac-48k", format="flac", rate=48000)
    add("capture", "capture-aiff", format="aiff")
    add("capture", "capture-ogg", format="ogg", subset=True)
    add("capture", "capture-ogg-48k", format="ogg", rate=48000, channels=1)
    # Names at their limits: 17 characters end right at the gap; an empty name is one zero.
    add("capture", "name-17", names=[b"ABCDEFGHIJKLMNOPZ"], subset=True)
    add("capture", "name-17-slow", names=[b"QWERTYUIOPASDFGHZ"], play={"speed": -0.03})
    add("capture", "name-16", names=[b"SIXTEEN CHARS..."])
    add("capture", "name-empty", names=[b""], subset=True)
    add("capture", "body-empty", lengths=[0], subset=True)
    add("capture", "body-8k", lengths=[8192])

    for sp in (-5, -4, -3, -2, -1, -0.5, 0.5, 1, 2, 3, 4, 5):
        add("speed", f"speed{sp:+g}", play={"speed": sp / 100}, subset=sp in (-5, 4))
    add("speed", "speed-drift-up", play={"speed": -0.01, "drift": 0.03})
    add("speed", "speed-drift-down", play={"speed": 0.02, "drift": -0.04}, rate=48000)

    for f in (0.5, 1, 2):
        for d in (0.1, 0.3, 0.5):
            add("wow", f"wow-{f:g}Hz-{d:g}pct", play={"wow": (d / 100, f)},
                subset=(f, d) == (1, 0.5))
    for f in (5, 10, 15):
        for d in (0.1, 0.3, 0.5):
            add("flutter", f"flutter-{f:g}Hz-{d:g}pct", play={"flutter": (d / 100, f)},
                subset=(f, d) == (10, 0.5))
    add("flutter", "wow-and-flutter", play={"wow": (0.004, 0.8), "flutter": (0.003, 8)})

    for snr in (40, 30, 25, 20, 16, 12):
        add("hiss", f"hiss-{snr}dB", snr=snr, subset=snr == 20)
        add("hiss", f"hiss-{snr}dB-48k", snr=snr, rate=48000)

    for lp in (3000, 4000, 5000, 6000, 8000):
        add("band limit", f"lowpass-{lp}", lowpass=lp, subset=lp == 4000)
        add("band limit", f"lowpass-{lp}-steep", lowpass=lp, lowpass_order=4)

    for hp in (20, 50, 100, 200, 300):
        add("AC coupling", f"highpass-{hp}", highpass=hp, subset=hp == 200)
        add("AC coupling", f"highpass-{hp}-2pole", highpass=hp, highpass_order=2)

    for lv in (-30, -24, -18, -12, -6, 0):
        add("level", f"level{lv}dB", level=lv, subset=lv == -30)
    add("level", "level-30dB-8bit", level=-30, format="wav8", channels=1)
    add("level", "level-24dB-hiss", level=-24, snr=30)

    for dc in (0.05, 0.15, 0.3):
        add("DC offset", f"dc-{dc:g}", dc=dc, level=-9, subset=dc == 0.3)
    add("DC offset", "dc-drift", dcdrift=0.15, level=-9)
    add("DC offset", "dc-negative", dc=-0.2, level=-9)

    add("polarity", "inverted", invert=True, subset=True)
    add("polarity", "inverted-48k", invert=True, rate=48000)
    add("polarity", "inverted-highpass", invert=True, highpass=150)
    add("polarity", "inverted-lowpass", invert=True, lowpass=4000)
    add("polarity", "inverted-quiet", invert=True, level=-24)
    add("polarity", "inverted-mono", invert=True, channels=1)

    for db in (3, 6, 12):
        add("clipping", f"clip-{db}dB", clip=db, level=0, subset=db == 6)
    for drive in (2, 4):
        add("clipping", f"saturate-{drive}", saturate=drive)

    def drops(rng, count, depth, seconds):
        return [(0, float(rng.uniform(0.05, 0.95)), float(rng.uniform(*seconds)),
                 float(rng.uniform(*depth))) for _ in range(count)]
    for k, (count, depth, seconds) in enumerate([
            (1, (-6, -3), (0.01, 0.05)), (2, (-6, -3), (0.02, 0.1)), (3, (-10, -6), (0.01, 0.04)),
            (1, (-12, -10), (0.02, 0.06)), (2, (-14, -10), (0.005, 0.02)), (4, (-8, -4), (0.005, 0.03)),
            (1, (-20, -16), (0.003, 0.008)), (1, (-9, -6), (0.1, 0.2)), (2, (-6, -4), (0.05, 0.15)),
            (1, (-15, -12), (0.01, 0.03)), (1, (-32, -28), (0.003, 0.006)),
            (1, (-32, -28), (0.03, 0.05))]):
        # The last two sink below the hiss: a bit or two the clock may bridge, then bytes
        # that only a second capture brings back.
        rng = add("dropouts", f"dropouts-{k + 1}", snr=35 if k < 10 else 28, subset=k == 0,
                  expect="verified" if k == 0 else "found" if k == 11 else "recovered")
        cases[-1]["dropouts"] = drops(rng, count, depth, seconds)

    for k, (count, level) in enumerate([(3, 0.5), (10, 0.5), (10, 1.0), (30, 0.7)]):
        add("clicks", f"clicks-{count}-{k + 1}", clicks=count, click_level=level, snr=35,
            expect="recovered", subset=k == 0)

    for freq in (50, 60):
        for db in (-30, -20, -12):
            add("mains hum", f"hum-{freq}Hz{db}dB", hum=(freq, db), subset=(freq, db) == (50, -12))

    for k, (n, sep, pause) in enumerate([(2, "silence", 2.0), (3, "silence", 1.0), (3, "noise", 3.0),
                                         (4, "clicks", 2.0), (5, "tone", 2.5), (2, "clicks", 0.3),
                                         (3, "noise", 5.0), (4, "silence", 0.5)]):
        add("several records", f"records-{n}-{sep}-{k + 1}", nrec=n, separator=sep, pause=pause,
            subset=k in (1, 3), lengths=None if k not in (1, 3) else [40, 0, 120, 7][:n])
    add("several records", "records-3-worn", nrec=3, separator="noise", pause=2.0, snr=28,
        lowpass=5000, highpass=60, level=-14, play={"speed": 0.015, "wow": (0.002, 0.9)})

    for k, frac in enumerate((0.1, 0.5, 0.9, 0.999)):
        add("cut", f"cut-{k + 1}", cut=frac, subset=k == 1)
    add("cut", "cut-after-two", nrec=3, cut=0.4, pause=1.5)
    add("cut", "cut-worn", cut=0.6, snr=26, lowpass=5000, play={"speed": -0.02})

    for k in range(4):
        add("junk first", f"junk-{k + 1}", junk=True, nrec=1 + k % 2, subset=k == 0)

    for mode in ("left-dead", "right-dead", "right-noisy", "left-noisy", "antiphase", "azimuth"):
        add("stereo", f"stereo-{mode}", stereo=mode, subset=mode == "left-dead")
    # A head out of line delays one channel: 0.12 ms dulls the mix, 0.3 ms (above) puts its
    # notch on the short cycles, and only one channel alone still carries them.
    add("stereo", "stereo-azimuth-mild", stereo="azimuth", azimuth=0.00012)

    # Two captures of one tape: dropouts deep below the hiss, each take in other places.
    for k in range(3):
        rng = add("two captures", f"takes-{k + 1}", snr=26, lowpass=6000, expect="recovered",
                  lengths=[400 + 450 * k])
        a = drops(rng, 1 + k % 2, (-40, -30), (0.05, 0.12))
        b = [(0, min(f + 0.3, 0.97) if f < 0.6 else f - 0.4, s, d) for (_, f, s, d) in a]
        cases[-1]["takes"] = [{"dropouts": a}, {"dropouts": b, "speed": 0.001}]

    # The realistic combinations, parameters drawn per case.
    for k in range(15):
        rng = np.random.default_rng([seed, 100, k])
        p = {"play": {"speed": float(rng.uniform(-0.01, 0.01)),
                      "wow": (float(rng.uniform(0.0005, 0.0015)), float(rng.uniform(0.5, 2))),
                      "flutter": (float(rng.uniform(0.0005, 0.001)), float(rng.uniform(5, 15)))},
             "snr": float(rng.uniform(32, 42)), "lowpass": int(rng.uniform(7000, 10000)),
             "highpass": int(rng.uniform(15, 40)), "level": float(rng.uniform(-14, -4)),
             "hum": (50 if k % 2 else 60, float(rng.uniform(-50, -40)))}
        if k % 5 == 4:
            p["invert"] = True
        add(GOOD, f"good-{k + 1}", subset=k == 0, rate=48000 if k % 3 == 0 else 44100, **p)
    for k in range(15):
        rng = np.random.default_rng([seed, 200, k])
        p = {"play": {"speed": float(rng.uniform(-0.025, 0.025)),
                      "wow": (float(rng.uniform(0.002, 0.004)), float(rng.uniform(0.5, 2))),
                      "flutter": (float(rng.uniform(0.001, 0.003)), float(rng.uniform(5, 15)))},
             "snr": float(rng.uniform(22, 30)), "lowpass": int(rng.uniform(4000, 6000)),
             "highpass": int(rng.uniform(40, 120)), "level": float(rng.uniform(-20, -8)),
             "hum": (50, float(rng.uniform(-40, -30)))}
        if k % 3 == 1:
            p["invert"] = True
        cid = f"worn-{k + 1}"
        r = add(WORN, cid, subset=k == 0, **p)
        cases[-1]["dropouts"] = drops(r, int(r.integers(1, 3)), (-8, -4), (0.01, 0.05))
    for k in range(15):
        rng = np.random.default_rng([seed, 300, k])
        p = {"play": {"speed": float(rng.uniform(-0.05, 0.05)),
                      "wow": (float(rng.uniform(0.003, 0.005)), float(rng.uniform(0.5, 2))),
                      "flutter": (float(rng.uniform(0.002, 0.005)), float(rng.uniform(5, 15)))},
             "snr": float(rng.uniform(18, 26)), "lowpass": int(rng.uniform(3000, 4500)),
             "highpass": int(rng.uniform(100, 300)), "level": float(rng.uniform(-30, -18)),
             "hum": (50 if k % 2 else 60, float(rng.uniform(-30, -20))),
             "dc": float(rng.uniform(-0.05, 0.05))}
        if k % 2 == 0:
            p["invert"] = True
        if k % 4 == 3:
            p["stereo"] = "right-noisy"
        if k % 5 == 2:
            p["clip"] = 4
        add(CHEAP, f"cheap-{k + 1}", subset=k == 1, **p)
    return cases


def hard_table(seed):
    """Recordings damaged beyond what a reader can be expected to recover: nothing here must
    come back verified or repaired with a wrong snapshot."""
    cases = []
    kinds = ["hiss", "flutter", "dropouts", "clicks", "all"]
    for k in range(40):
        kind = kinds[k % len(kinds)]
        cid = f"hard-{kind}-{k // len(kinds) + 1}"
        s = zlib.crc32(f"{seed}:{cid}".encode())
        rng = np.random.default_rng([s, 0])
        case = {"id": cid, "family": f"hard: {kind}", "seed": s, "rate": 44100,
                "expect": "any", "lowpass": int(rng.uniform(3000, 6000)),
                "highpass": int(rng.uniform(20, 200)), "level": float(rng.uniform(-24, -6)),
                "invert": bool(k % 2), "snr": 25.0}
        if kind in ("hiss", "all"):
            case["snr"] = float(rng.uniform(0, 8))
        if kind in ("flutter", "all"):
            case["play"] = {"speed": float(rng.uniform(-0.05, 0.05)),
                            "wow": (float(rng.uniform(0.01, 0.03)), float(rng.uniform(0.5, 2))),
                            "flutter": (float(rng.uniform(0.01, 0.02)), float(rng.uniform(5, 15)))}
        if kind in ("clicks", "all"):
            case["clicks"] = int(rng.integers(100, 400))
            case["click_level"] = float(rng.uniform(1.0, 2.0))
        case["records"] = [snapshot_plan(rng)]
        if kind in ("dropouts", "all"):
            case["dropouts"] = [(0, float(rng.uniform(0.02, 0.98)), float(rng.uniform(0.01, 0.3)),
                                 float(rng.uniform(-40, -20))) for _ in range(int(rng.integers(3, 12)))]
        cases.append(case)
    return cases


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("encass")
    ap.add_argument("out")
    ap.add_argument("--subset", action="store_true", help="the quick set for the tests")
    ap.add_argument("--hard", action="store_true",
                    help="the recordings damaged beyond repair instead of the table")
    ap.add_argument("--seed", type=int, default=1983)
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    args = ap.parse_args()
    encass = os.path.abspath(args.encass)
    cases = hard_table(args.seed) if args.hard else table(args.seed)
    if args.subset:
        cases = [c for c in cases if c["subset"]]
    os.makedirs(os.path.join(args.out, "snapshots"), exist_ok=True)
    os.makedirs(os.path.join(args.out, "captures"), exist_ok=True)
    with ProcessPoolExecutor(args.jobs) as pool:
        done = list(pool.map(make_case, [(encass, args.out, c) for c in cases]))
    manifest = {"seed": args.seed, "subset": args.subset, "cases": done}
    with open(os.path.join(args.out, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)
    print(f"{len(done)} cases in {args.out}")


if __name__ == "__main__":
    sys.exit(main())
