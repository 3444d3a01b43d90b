// SPDX-License-Identifier: MIT
// The signal made ready for the edge detector: DC, drift and mains hum taken out, hiss above
// the tape's band taken off, and the amplitude and noise floor measured as it goes.
#pragma once

#include <cstddef>
#include <cstdint>

struct ConditionSettings {
    double dchz = 150;         // drift and mains hum out; the long cycle is at 850 Hz
    double lowpasshz = 5000;   // 0 for none
    // The conditioned signal at half the rate, where the low-pass leaves nothing for the
    // lower rate to fold back and that rate still gives a short cycle several samples.
    bool halve = false;
    // At a quarter of the rate from 44.1 kHz on, the low-pass's corner moved down to
    // kQuarterLowpassHz so that again nothing folds back: a short cycle still spans six
    // samples.
    bool quarter = false;
    // The lower rates' groups on 256-bit vectors where the processor has them: the same
    // outputs to the bit.
    bool wide = true;
    // Every input lies within full scale (read from integer samples): the wide groups need
    // not look for values to clamp.
    bool bounded = false;
};

constexpr double kQuarterLowpassHz = 4000;   // the low-pass's corner at a quarter of the rate

// At half the rate the filters run on groups of samples, as one linear system of three
// states (the DC estimate, the two of the low-pass in transposed direct form) whose
// outputs are those of every other sample.
constexpr std::size_t kConditionGroup = 8;    // samples in
constexpr std::size_t kConditionKept = kConditionGroup / 2;   // samples out
constexpr std::size_t kConditionStates = 3;
constexpr std::size_t kConditionLanes = 4;    // the states, padded to a vector's width
// At a quarter of the rate, groups of 16 inputs give four outputs; a row of eight holds an
// input's (or a state's) part in the outputs (lanes 0 to 3) and in the state after the group
// (lanes 4 to 6).
constexpr std::size_t kQuarterGroup = 16;
constexpr std::size_t kQuarterKept = kQuarterGroup / 4;
constexpr std::size_t kQuarterLanes = 8;

struct Conditioner {
    int step = 1;              // input samples to a conditioned one: 1, 2 or 4
    int phase = 0;             // of the next input sample: an output is made at phase 0
    std::int64_t next = 0;     // the index of the next output, in its own rate's samples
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
    // At half the rate: the state, the group's matrices (outputs and the state after it, from
    // its inputs and the state before it) and the mean magnitude's two steps at once (rising
    // twice, once each way, falling twice).
    alignas(16) float state[kConditionLanes] = {};   // dc, w1, w2 and a lane of padding
    alignas(16) float outofin[kConditionGroup][kConditionLanes] = {};
    alignas(16) float outofstate[kConditionStates][kConditionLanes] = {};
    alignas(16) float stateofin[kConditionGroup][kConditionLanes] = {};
    alignas(16) float stateofstate[kConditionStates][kConditionLanes] = {};
    float envkeep2[3] = {};
    // Half the rate's matrices as rows of eight, for 256-bit vectors: an input's (a state's)
    // part in the outputs in lanes 0 to 3, in the state after the group in lanes 4 to 6.
    alignas(32) float halfofin[kConditionGroup][kQuarterLanes] = {};
    alignas(32) float halfofstate[kConditionStates][kQuarterLanes] = {};
    alignas(32) float quarterofin[kQuarterGroup][kQuarterLanes] = {};
    alignas(32) float quarterofstate[kConditionStates][kQuarterLanes] = {};
    bool wide = false;         // the lower rates' groups on 256-bit vectors
    bool bounded = false;      // no input to clamp
};

// `first` is the frame of the first sample: at half (a quarter of) the rate the outputs are
// those of the frames divisible by 2 (4), so that the output i is frame 2 i (4 i) whatever
// the reading's start.
void StartConditioner(Conditioner& state, double rate, const ConditionSettings& settings,
                      std::int64_t first = 0);
// The rate of the conditioned signal.
double ConditionedRate(const Conditioner& state, double rate);

// Conditions `n` samples of `in` into `out`; `amplitude` gets the envelope at each output.
// Returns the outputs made: `n` at the full rate, about n / step at a lower one; the first
// of them is output `state.next` from before the call.
std::size_t ConditionBlock(Conditioner& state, const float* in, float* out, float* amplitude,
                           std::size_t n);

// The loudest window stands well above the quietest: there is something on the recording.
bool SignalAboveFloor(const Conditioner& state);
// The mean magnitude of the quietest window that holds more than digital silence, or -1.
float NoiseFloor(const Conditioner& state);
