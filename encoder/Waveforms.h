// SPDX-License-Identifier: MIT
// The three waveforms ENCASS copies onto tape, sample for sample. Their run lengths are
// checked at compile time, so a mistyped sample fails the build rather than a user's tape.
#pragma once

#include "Cassette.h"

#include <array>
#include <cstddef>

// A 0 bit: one short cycle (6 high, 6 low), then one long cycle (13 high, 13 low).
constexpr std::array<BYTE, kSamplesPerBit> BIT_0 = {
    165, 181, 190, 190, 195, 161, 104, 83,  72,  69,
    67,  72,  129, 169, 183, 190, 192, 192, 191, 191,
    189, 189, 186, 189, 157, 98,  76,  65,  62,  61,
    61,  62,  63,  64,  64,  67,  65,  106,
};

// A 1 bit: three short cycles (6 + 7, 6 + 7, 6 + 6).
constexpr std::array<BYTE, kSamplesPerBit> BIT_1 = {
    156, 178, 189, 191, 195, 179, 118, 88,  75,  70,
    70,  67,  110, 163, 180, 190, 190, 195, 168, 108,
    84,  73,  69,  69,  68,  117, 165, 181, 190, 190,
    195, 161, 104, 83,  72,  69,  67,  72,
};

// The gap after the name: one long stretch below the midline.
constexpr std::array<BYTE, kGapSamples> NULL_BIT = {
    64,  65,  67,  68,  69,  70,  71,  72,  73,  74,
    75,  75,  76,  77,  78,  79,  80,  81,  82,  83,
    83,  84,  85,  86,  87,  87,  88,  89,  89,  90,
    91,  92,  92,  93,  94,  94,  95,  96,  96,  97,
    97,  98,  99,  99,  100, 101, 101, 102, 103, 104,
    104, 104, 105, 105, 106, 107, 107, 108, 108, 109,
    109, 109, 109, 110, 110, 111, 111, 112, 111, 121,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
};

// True when `wave` is made of runs of the given lengths, alternating high and low and
// starting high (or, with `startHigh` false, low).
template <std::size_t N, std::size_t R>
constexpr bool HasRuns(const std::array<BYTE, N>& wave, const std::array<std::size_t, R>& runs,
                       bool startHigh = true)
{
    std::size_t at = 0;
    bool high = startHigh;
    for (std::size_t run : runs) {
        for (std::size_t i = 0; i < run; ++i, ++at)
            if (at >= N || IsHigh(wave[at]) != high)
                return false;
        high = !high;
    }
    return at == N;
}

static_assert(HasRuns(BIT_0, std::array<std::size_t, 4>{6, 6, 13, 13}));
static_assert(HasRuns(BIT_1, std::array<std::size_t, 6>{6, 7, 6, 7, 6, 6}));
static_assert(HasRuns(NULL_BIT, std::array<std::size_t, 1>{80}, false));
