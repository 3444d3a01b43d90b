// SPDX-License-Identifier: MIT
// The signal made ready for the edge detector: DC, drift and mains hum taken out, hiss above
// the tape's band taken off, and the amplitude and noise floor measured as it goes.
#pragma once

#include <cstddef>

struct ConditionSettings {
    double dchz = 150;         // drift and mains hum out; the long cycle is at 850 Hz
    double lowpasshz = 5000;   // 0 for none
};

struct Conditioner {
    float dccoef = 0;          // per sample
    float dckeep = 0;          // 1 - dccoef
    float dc = 0;
    bool lowpass = false;
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float y1 = 0, y2 = 0;      // the low-pass's last two inputs
    float v1 = 0, v2 = 0;      // and outputs
    float envrise = 0;         // the mean magnitude's step per sample, rising
    float envfall = 0;         // and falling
    float envkeeprise = 0;     // 1 - envrise
    float envkeepfall = 0;     // 1 - envfall
    float envelope = 0;        // mean magnitude of the last few cycles
    // The level of short windows, for "signal found" against the noise floor.
    std::size_t window = 0;    // samples per window
    std::size_t inwindow = 0;
    float windowsum = 0;
    float quietest = -1;       // mean magnitude of the quietest window so far; -1 for none
    float loudest = 0;
    float noisefloor = -1;     // the quietest window above digital silence; -1 for none
};

void StartConditioner(Conditioner& state, double rate, const ConditionSettings& settings);

// Conditions `n` samples of `in` into `out`; `amplitude` gets the envelope at each sample.
void ConditionBlock(Conditioner& state, const float* in, float* out, float* amplitude,
                    std::size_t n);

// The loudest window stands well above the quietest: there is something on the recording.
bool SignalAboveFloor(const Conditioner& state);
// The mean magnitude of the quietest window that holds more than digital silence, or -1.
float NoiseFloor(const Conditioner& state);
