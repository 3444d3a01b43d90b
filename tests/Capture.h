// SPDX-License-Identifier: MIT
// The tests' one capture simulator: a 22050 Hz signal played at another rate and speed
// through a deck (flutter, band limit, AC coupling), then level, hum, hiss with a fixed seed,
// DC and polarity, and written as a sound card's file with libsndfile.
#pragma once

#include "Cassette.h"

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

struct Capture {
    int rate = 44100;
    int channels = 2;
    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    double speed = 0;          // +0.04: the deck plays 4 % fast
    double gaindb = -6;
    bool invert = false;
    double snrdb = 0;          // 0: no hiss
    double dc = 0;
    bool antiphase = false;    // right = -left: the mix cancels
    double noisyleft = 0;      // seconds where the left channel alone gets a noise burst
    double quietleft = 0;      // seconds the left channel stays silent from the start
    double flutter = 0;        // depth of a 9 Hz speed flutter: 0.005 is 0.5 %
    double highpasshz = 0;     // AC coupling, one pole
    int highpasspoles = 1;     // or more, one after the other
    double lowpasshz = 0;      // the deck's band limit, two poles
    double humdb = 0;          // 50 Hz mains hum against the signal's level; 0 for none
};

// The hiss: a fixed sequence of pseudo-random numbers, so every run makes the same file.
struct Noise {
    std::uint32_t state = 0x9E3779B9u;
    double Uniform()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (state + 0.5) / 4294967296.0;
    }
    double Gauss()
    {
        return std::sqrt(-2 * std::log(Uniform())) * std::cos(2 * 3.14159265358979 * Uniform());
    }
};

// Writes the capture of `signal` (22050 Hz, floats around 0) to `path`.
void WriteCapture(const std::string& path, const std::vector<float>& signal, const Capture& c);

// ENCASS's 8-bit samples as floats around 0.
std::vector<float> AsSignal(const std::vector<BYTE>& samples);

// The capture of ENCASS's samples (22050 Hz, 8-bit) as the file's bytes.
std::vector<BYTE> CaptureBytes(const std::vector<BYTE>& samples, const Capture& c);
