// SPDX-License-Identifier: MIT
// The cycle, bit and byte readers of DECASS.
#include "Demodulator.h"

#include "Console.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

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

// The classes of the counts below a pause, looked up rather than branched on: on real data
// whether a cycle is short or long cannot be predicted.
constexpr std::array<BYTE, kPauseCount> kClassOfCount = [] {
    std::array<BYTE, kPauseCount> classes{};
    for (std::size_t count = 0; count < classes.size(); ++count)
        classes[count] = ClassOfCount(count);
    return classes;
}();

// A bit is read as a walk through three states: no short cycle yet, one, two. Each cycle
// moves on to the next state or ends the bit there, with a value or without. Looked up, not
// branched on: on real data the class of the next cycle is a coin toss.
//
// The cycles below a pause are looked up by state and by the samples a cycle consumed (its
// count plus two) in one table, a row for each state; a state is named by the index where
// its row starts, so that the next step is one addition and one load away from this one.
constexpr std::size_t kFastSpans = kPauseCount + 2;
constexpr BYTE kNoShortYet = 0;
constexpr BYTE kOneShort = kFastSpans;
constexpr BYTE kTwoShorts = 2 * kFastSpans;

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

constexpr auto kStepsBySpan = [] {
    std::array<BitStep, 3 * kFastSpans> steps{};
    for (const BYTE state : {kNoShortYet, kOneShort, kTwoShorts})
        for (std::size_t span = 2; span < kFastSpans; ++span)
            steps[state + span] = StepBit(state, ClassOfCount(span - 2));
    return steps;
}();

// The whole rule, run by run; for the cycles the edges cannot settle.
BYTE MeasureCycle(ByteReader& pwavfile)
{
    bool more = true;
    // The high half: the sample in hand and the high ones after it. The low sample that ends
    // it (or the sample in hand, when that is already low) is consumed and dropped.
    const std::uint64_t pct = ReadRun(pwavfile, true, more);
    if (!more)
        EndOfRecording();
    // The low half, ended by the first high sample of the next cycle, which is consumed and
    // not counted; or by the end of the recording.
    const std::uint64_t nct = ReadRun(pwavfile, false, more);
    const BYTE cycle = more ? ClassifyCycle(pct, nct) : ClassifyCutCycle(pct, nct);
    // At the end of the recording a cycle that fits no class was cut, not damaged: a bit
    // made without it would put a wrong byte into the snapshot. One that fits ends here,
    // and the next call meets the end at its first read.
    if (!more && cycle == kInvalid)
        EndOfRecording();
    return cycle;
}

// The step of the bit read in `state` that the next cycle makes, with the reader's edges in
// `scan`. A cycle counts two less than the samples it consumes: its first high sample, taken
// by the call before, and the dropped low one. Below a pause the count alone gives the
// class, and the edges say where the cycle ends; the rest go run by run.
inline BitStep NextStep(ByteReader& pwavfile, RiseScan& scan, BYTE state)
{
    std::uint64_t consumed = 0;
    if (SkipToRise(scan, kFastSpans, consumed))
        return kStepsBySpan[state + consumed];
    PutRises(pwavfile, scan);
    const BYTE cycle = MeasureCycle(pwavfile);
    scan = TakeRises(pwavfile);
    return StepBit(state, cycle);
}

}  // namespace

void EndOfRecording() { Fail("\nFATAL ERROR - unexpected end of WAV file\n"); }

BYTE ClassifyCycle(std::uint64_t pct, std::uint64_t nct)
{
    const std::uint64_t count = pct + nct;
    return ClassOfCount(count < kPauseCount ? count : 2 * pct);
}

BYTE ClassifyCutCycle(std::uint64_t pct, std::uint64_t nct)
{
    return ClassOfCount(std::min(pct + nct, 2 * pct));
}

BYTE FindCycle(ByteReader& pwavfile)
{
    RiseScan scan = TakeRises(pwavfile);
    std::uint64_t consumed = 0;
    const bool quick = SkipToRise(scan, kFastSpans, consumed);
    PutRises(pwavfile, scan);
    return quick ? kClassOfCount[consumed - 2] : MeasureCycle(pwavfile);
}

BYTE ReadVZBit(ByteReader& pwavfile)
{
    RiseScan scan = TakeRises(pwavfile);
    BYTE state = kNoShortYet;
    for (;;) {
        const BitStep step = NextStep(pwavfile, scan, state);
        if (step.ends) {
            PutRises(pwavfile, scan);
            return step.valid ? step.bit : kInvalid;
        }
        state = step.next;
    }
}

BYTE ReadVZbyte(ByteReader& pwavfile)
{
    // The bit reads of ReadVZBit, eight of them, walked without a branch on their values:
    // an invalid bit shifts nothing in.
    RiseScan scan = TakeRises(pwavfile);
    unsigned vzb = 0;
    BYTE state = kNoShortYet;
    for (unsigned n = 0; n < 8;) {
        const BitStep step = NextStep(pwavfile, scan, state);
        vzb = (vzb << step.valid) | step.bit;
        n += step.ends;
        state = step.next;
    }
    PutRises(pwavfile, scan);
    return static_cast<BYTE>(vzb);
}
