#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# The ideal detector's 50 % point: the SNR at which a reader that knows the timing and
# decides each bit by maximum likelihood between the two bit waveforms gets a record through
# with probability one half, in white and in pink hiss. Also the hiss itself (its spectrum
# and its level over 0 to 11,025 Hz), so that the sweeps add exactly the noise computed here.
#
# How: the two bit waveforms of ENCASS (cut from its own output) go through the corpus's
# chain, tape rate, playback at the capture rate and the mild deck, as one waveform each
# surrounded by silence. The hiss is added before the deck, as the corpus adds it, so at
# the deck's output its spectrum is S(f) = sigma^2 s(f) |H(f)|^2 plus the sound card's floor
# (s = 1 for white hiss, 1/f above PINK_CORNER_HZ for pink). Between two known waveforms in
# Gaussian noise the likelihood test errs with probability Q(d / 2), d^2 the squared
# distance of the two after whitening: d^2 = (1/N) sum_k |D_k|^2 / S_k over an N-point DFT
# of their difference D (the whitening filter is 1/sqrt(S)). That is the bound for a
# reader that also knows the neighbouring bits. A record gets through when every bit under
# the checksum and the framing is right (preamble, type, name, addresses, body, checksum):
# P = (1 - Q(d / 2))^bits, solved for P = 1/2 by bisection on the SNR. The SNR is the
# corpus's: the signal's RMS over the samples where the played-back record is active,
# against the hiss's RMS, here taken over 0 to 11,025 Hz, the band ENCASS's 22,050 Hz signal
# fills (at a 22,050 Hz capture that is the corpus's own noise, the whole band).
# Usage: ideal.py ENCASS [--rate HZ] [--bytes N] [--pink-corner HZ]
import argparse
import math
import os
import subprocess
import sys
import tempfile
import types

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
# The corpus's simulator, whose file name is no module name.
mc = types.ModuleType("make_corpus")
mc.__file__ = os.path.join(HERE, "make-corpus.py")
with open(mc.__file__) as _source:
    exec(compile(_source.read(), mc.__file__, "exec"), mc.__dict__)
sys.modules[mc.__name__] = mc

SNR_BAND_HZ = 11025.0        # the hiss is measured over 0 to this
PINK_CORNER_HZ = 20.0        # pink hiss is flat below this, 1/f above
MILD_LOWPASS_HZ = 8000       # the mild deck: a good deck's band, as sox biquads
MILD_HIGHPASS_HZ = 30
MILD_DECK = ["lowpass", "-2", str(MILD_LOWPASS_HZ), "highpass", "-1", str(MILD_HIGHPASS_HZ)]
PADDING = 4096               # silence around one bit waveform, at the capture rate
PREAMBLE_BYTES = 5
ADDRESS_BYTES = 4
CHECKSUM_BYTES = 2


# ---------------------------------------------------------------------------------------
# The hiss

def weights(n):
    """Each rfft bin's share of the two-sided spectrum of an n-point DFT."""
    w = np.full(n // 2 + 1, 2.0)
    w[0] = 1.0
    if n % 2 == 0:
        w[-1] = 1.0
    return w


def hiss_shape(freqs, colour, corner=PINK_CORNER_HZ):
    """The hiss's power spectral shape s(f): flat for white, 1/f above `corner` for pink."""
    if colour == "white":
        return np.ones_like(freqs)
    if colour == "pink":
        return corner / np.maximum(freqs, corner)
    raise ValueError(colour)


def band_variance(shape, freqs, n, band=SNR_BAND_HZ):
    """The variance per sample, below `band`, of n-point noise whose rfft bins have expected
    power n * shape (unit white noise has shape 1 and variance 1)."""
    return float(np.sum((weights(n) * shape)[freqs <= band])) / n


def hiss(n, rate, colour, rms_in_band, rng, corner=PINK_CORNER_HZ):
    """n samples of hiss of the given colour whose RMS over 0 to SNR_BAND_HZ is
    `rms_in_band`."""
    m = n + (n % 2)
    freqs = np.fft.rfftfreq(m, 1.0 / rate)
    shape = hiss_shape(freqs, colour, corner)
    spectrum = np.fft.rfft(rng.standard_normal(m)) * np.sqrt(shape)
    x = np.fft.irfft(spectrum, m)[:n]
    return x * rms_in_band / math.sqrt(band_variance(shape, freqs, m))


def signal_rms(x):
    """The corpus's signal level: the RMS over the samples where the record is active."""
    active = np.abs(x) > 0.02 * mc.TAPE_SCALE
    return math.sqrt(float(np.mean(x[active] ** 2)))


# ---------------------------------------------------------------------------------------
# The detector

def q(x):
    """The Gaussian tail probability Q(x)."""
    return 0.5 * math.erfc(x / math.sqrt(2.0))


def whitened_distance2(difference, noise_psd):
    """d^2 between two waveforms differing by `difference`, in Gaussian noise whose rfft bins
    of the same length have expected power n * noise_psd (noise_psd = sigma^2 for white
    noise of variance sigma^2 per sample)."""
    n = len(difference)
    d = np.fft.rfft(difference)
    return float(np.sum(weights(n) * np.abs(d) ** 2 / noise_psd)) / n


def record_probability(d2, bits):
    """The chance that every one of `bits` bits is decided right."""
    return (1.0 - q(math.sqrt(d2) / 2.0)) ** bits


def record_bits(name_bytes, body_bytes):
    """The bits under the checksum and the framing of a record."""
    return 8 * (PREAMBLE_BYTES + 1 + name_bytes + ADDRESS_BYTES + body_bytes + CHECKSUM_BYTES)


def fifty_point(distance2_at, lo=-20.0, hi=40.0):
    """The SNR (dB) at which record_probability, through distance2_at(snr) -> (d2, bits),
    is one half: bisection, the probability rising with the SNR."""
    for _ in range(80):
        mid = 0.5 * (lo + hi)
        d2, bits = distance2_at(mid)
        if record_probability(d2, bits) < 0.5:
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi)


# ---------------------------------------------------------------------------------------
# The two bit waveforms through the corpus's chain

def bit_waveforms(encass):
    """BIT_0 and BIT_1 as ENCASS writes them, centred, in its full scale."""
    plan = {"name": b"BITS".hex(), "type": 0xF0, "start": 0x8000, "length": 2, "seed": 0,
            "junkfield": False}
    with tempfile.TemporaryDirectory(prefix="ideal-") as work:
        path = os.path.join(work, "bits.vz")
        with open(path, "wb") as f:
            f.write(mc.snapshot_bytes(plan)[:24] + b"\x00\xff")
        wav = os.path.join(work, "bits.wav")
        subprocess.run([encass, path, wav], stdout=subprocess.DEVNULL, check=True)
        raw = np.fromfile(wav, np.uint8)[44:]
    at = mc.record_layout(plan)["body"]
    x = (raw.astype(np.float64) - 128.0) / 128.0
    return x[at:at + mc.BIT_SAMPLES], x[at + mc.BYTE_SAMPLES:at + mc.BYTE_SAMPLES + mc.BIT_SAMPLES]


def through_chain(wave22050, rate, deck):
    """A waveform surrounded by silence, taken to the tape, played at `rate` at nominal speed
    and through the deck, as the corpus does (linear all the way)."""
    pad = np.zeros(PADDING * mc.SOURCE_RATE // rate + 64)
    x = np.concatenate([pad, wave22050, pad])
    tape = mc.sox_mono(x, mc.SOURCE_RATE, ["rate", "-v", str(mc.TAPE_RATE)], mc.TAPE_RATE)
    played, _ = mc.playback(tape * mc.TAPE_SCALE, rate, {}, np.random.default_rng(0))
    return mc.sox_mono(played, rate, deck)[:len(played)] if deck else played


def deck_response(n, rate, deck):
    """|H(f)|^2 of the deck on the rfft bins of n points."""
    impulse = np.zeros(n)
    impulse[n // 4] = 1.0
    h = mc.sox_mono(impulse, rate, deck)[:n] if deck else impulse
    return np.abs(np.fft.rfft(h)) ** 2


def ideal_points(encass, record_rms, rate=44100, name_bytes=9, body_bytes=1000,
                 deck=MILD_DECK, band=SNR_BAND_HZ, corner=PINK_CORNER_HZ):
    """The ideal detector's 50 % points {colour: SNR dB} for a record whose played-back
    signal has the corpus's RMS `record_rms` (at TAPE_SCALE)."""
    b0, b1 = bit_waveforms(encass)
    diff = through_chain(b1, rate, deck) - through_chain(b0, rate, deck)
    n = len(diff)
    freqs = np.fft.rfftfreq(n, 1.0 / rate)
    h2 = deck_response(n, rate, deck)
    # The card's floor, against the signal after the corpus's level (-6 dB at the peak).
    floor = (10 ** (mc.CARD_FLOOR_DB / 20) * mc.TAPE_SCALE / 10 ** (-6.0 / 20)) ** 2
    bits = record_bits(name_bytes, body_bytes)
    points = {}
    for colour in ("white", "pink"):
        shape = hiss_shape(freqs, colour, corner)
        unit = shape / band_variance(shape, freqs, n, band)    # band variance 1

        def at(snr, unit=unit):
            sigma2 = record_rms ** 2 / 10 ** (snr / 10)
            return whitened_distance2(diff, sigma2 * unit * h2 + floor), bits
        points[colour] = fifty_point(at)
    return points


def record_signal_rms(encass, rate=44100, body_bytes=1000):
    """The corpus's RMS of a played-back record of `body_bytes` random bytes."""
    plan = mc.snapshot_plan(np.random.default_rng(1), length=body_bytes)
    with tempfile.TemporaryDirectory(prefix="ideal-") as work:
        tape = mc.encass_signal(encass, plan, os.path.join(work, "r.vz"), work)
    played, _ = mc.playback(tape, rate, {}, np.random.default_rng(0))
    return signal_rms(played)


def main():
    ap = argparse.ArgumentParser(description="the ideal detector's 50 % points")
    ap.add_argument("encass")
    ap.add_argument("--rate", type=int, default=44100)
    ap.add_argument("--bytes", type=int, default=1000)
    ap.add_argument("--pink-corner", type=float, default=PINK_CORNER_HZ,
                    help="where pink hiss turns flat below, Hz")
    args = ap.parse_args()
    rms = record_signal_rms(args.encass, args.rate, args.bytes)
    points = ideal_points(args.encass, rms, args.rate, body_bytes=args.bytes,
                          corner=args.pink_corner)
    for colour, snr in points.items():
        print(f"ideal detector, {args.bytes}-byte record, {colour} hiss: 50 % at {snr:.2f} dB")


if __name__ == "__main__":
    sys.exit(main())
