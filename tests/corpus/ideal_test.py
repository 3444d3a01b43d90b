#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# The ideal detector's computation on cases worked by hand: two orthogonal templates in white
# noise, a tone in coloured noise, the hiss's level over its band, and the simulated error
# rate of the likelihood test beside Q(d / 2).
import math
import os
import sys
import unittest

import numpy as np

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ideal  # noqa: E402

N = 4096
RATE = 44100


def orthogonal_pair(energy):
    """Two templates of the given energy with zero inner product: two distinct DFT tones."""
    t = np.arange(N)
    a = np.cos(2 * math.pi * 100 * t / N)
    b = np.cos(2 * math.pi * 300 * t / N)
    return a * math.sqrt(energy / np.sum(a * a)), b * math.sqrt(energy / np.sum(b * b))


class IdealDetector(unittest.TestCase):
    def test_orthogonal_templates_in_white_noise(self):
        # |a - b|^2 = 2E, so d^2 = 2E / sigma^2 = 32 and P_e = Q(sqrt(32) / 2) = erfc(2) / 2.
        energy, sigma2 = 8.0, 0.5
        a, b = orthogonal_pair(energy)
        d2 = ideal.whitened_distance2(a - b, np.full(N // 2 + 1, sigma2))
        self.assertAlmostEqual(d2, 2 * energy / sigma2, places=9)
        self.assertAlmostEqual(ideal.q(math.sqrt(d2) / 2), 0.5 * math.erfc(2.0), places=12)

    def test_tone_in_coloured_noise(self):
        # One tone of energy E at bin k: d^2 = E / S_k, whatever the noise does elsewhere.
        t = np.arange(N)
        tone = np.cos(2 * math.pi * 200 * t / N)
        psd = np.linspace(0.1, 3.0, N // 2 + 1)
        d2 = ideal.whitened_distance2(tone, psd)
        self.assertAlmostEqual(d2, float(np.sum(tone * tone)) / psd[200], places=9)

    def test_record_fifty_point(self):
        # Q(1.96) = 0.025: one bit at d = 3.92 gets through with probability 0.975.
        self.assertAlmostEqual(ideal.record_probability(3.919928 ** 2, 1), 0.975, places=6)
        # 8168 bits get through half the time when each errs with ln 2 / 8168 = 8.486e-5,
        # that is at d / 2 = 3.760 (the inverse of Q). White noise: d^2 = D / sigma^2 with
        # sigma^2 = P / 10^(snr / 10).
        distance, power, bits = 9.5, 0.18, 8168
        snr = ideal.fifty_point(lambda s: (distance * 10 ** (s / 10) / power, bits))
        self.assertAlmostEqual(math.sqrt(distance * 10 ** (snr / 10) / power) / 2, 3.760, delta=0.002)
        self.assertEqual(ideal.record_bits(9, 1000), bits)

    def test_hiss_level_over_its_band(self):
        rng = np.random.default_rng(5)
        for colour in ("white", "pink"):
            x = ideal.hiss(1 << 18, RATE, colour, 0.25, rng)
            bins = np.fft.rfft(x)
            f = np.fft.rfftfreq(len(x), 1.0 / RATE)
            w = ideal.weights(len(x))
            band = float(np.sum((w * np.abs(bins) ** 2)[f <= ideal.SNR_BAND_HZ])) / len(x) ** 2
            self.assertAlmostEqual(math.sqrt(band), 0.25, delta=0.005, msg=colour)
            if colour == "pink":
                # 1/f: as much power in each octave.
                octave = [float(np.sum((w * np.abs(bins) ** 2)[(f >= lo) & (f < 2 * lo)]))
                          for lo in (500, 4000)]
                self.assertAlmostEqual(octave[0] / octave[1], 1.0, delta=0.1)
        # White hiss at 44.1 kHz: the band holds half of the whole.
        self.assertAlmostEqual(float(np.std(ideal.hiss(1 << 18, RATE, "white", 0.25, rng))),
                               0.25 * math.sqrt(2), delta=0.005)

    def test_likelihood_test_errs_as_computed(self):
        # Decide between a and b by the nearer template in white noise: the error rate of
        # 20000 draws lies within four standard deviations of Q(d / 2).
        rng = np.random.default_rng(7)
        energy, sigma2, draws = 2.0, 1.0, 20000
        a, b = orthogonal_pair(energy)
        a, b = a[:256] * math.sqrt(energy / np.sum(a[:256] ** 2)), b[:256]
        b = b - a * np.dot(a, b) / np.dot(a, a)
        b *= math.sqrt(energy / np.sum(b * b))
        noise = rng.standard_normal((draws, 256)) * math.sqrt(sigma2)
        got = np.mean(np.sum((noise + a - b) ** 2, axis=1) < np.sum(noise ** 2, axis=1))
        pe = ideal.q(math.sqrt(ideal.whitened_distance2(a - b, np.full(129, sigma2))) / 2)
        self.assertLess(abs(got - pe), 4 * math.sqrt(pe * (1 - pe) / draws))


if __name__ == "__main__":
    unittest.main()
