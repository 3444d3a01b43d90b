// SPDX-License-Identifier: MIT
// The rule that makes classes of cycles and bits of classes: the bounds of the counts, the
// pause, and the three-state bit read. The run-by-run readers and the edge table both
// follow it from here.
#pragma once

#include "Cassette.h"

#include <cstdint>

// Cycle classes and bit values; a damaged signal is a value, not an error.
constexpr BYTE kShort = 0;
constexpr BYTE kLong = 1;
constexpr BYTE kInvalid = 255;

// Counts are the cycle's length less two: the first high sample was consumed by the call
// before, and the first low sample is dropped.
constexpr std::uint64_t kShortMin = 9;
constexpr std::uint64_t kShortMax = 14;
constexpr std::uint64_t kLongMin = 17;
constexpr std::uint64_t kLongMax = 29;
constexpr std::uint64_t kPauseCount = kLongMax + 1;

constexpr BYTE ClassOfCount(std::uint64_t count)
{
    if (count >= kShortMin && count <= kShortMax)
        return kShort;
    if (count >= kLongMin && count <= kLongMax)
        return kLong;
    return kInvalid;
}

static_assert(ClassOfCount(8) == kInvalid && ClassOfCount(9) == kShort);
static_assert(ClassOfCount(14) == kShort && ClassOfCount(15) == kInvalid);
static_assert(ClassOfCount(16) == kInvalid && ClassOfCount(17) == kLong);
static_assert(ClassOfCount(29) == kLong && ClassOfCount(30) == kInvalid);

// A cycle spans the samples from just past one rising edge to the next one, inclusive: its
// count plus two. Below a pause the span alone gives the class; from kFastSpans on, the
// pause rule needs the length of the high half, and the cycle is measured run by run.
constexpr std::uint64_t kFastSpans = kPauseCount + 2;

// The bit rule, one cycle at a time: no short cycle yet, one, two. Each cycle moves on to
// the next state or ends the bit read there, with a value or without.
constexpr BYTE kNoShortYet = 0;
constexpr BYTE kOneShort = 1;
constexpr BYTE kTwoShorts = 2;

struct BitStep {
    BYTE next;    // the state after this cycle; kNoShortYet also when the bit read is over
    BYTE ends;    // 1 when the bit read is over
    BYTE valid;   // 1 when it is over with a value
    BYTE bit;     // that value; 0 unless valid
};

constexpr BitStep StepBit(BYTE state, BYTE cycle)
{
    if (cycle == kShort) {
        if (state == kNoShortYet)
            return {kOneShort, 0, 0, 0};
        if (state == kOneShort)
            return {kTwoShorts, 0, 0, 0};
        return {kNoShortYet, 1, 1, 1};
    }
    if (cycle == kLong && state == kOneShort)
        return {kNoShortYet, 1, 1, 0};
    return {kNoShortYet, 1, 0, 0};
}
