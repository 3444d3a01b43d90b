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

// A bit is read as a walk through three states: no short cycle yet, one, two, kept one-hot
// as 1, 2 and 4. A short cycle moves on to the next state, from the last back to the first
// with a 1 bit; any other cycle ends the bit there: a 0 after one short cycle, else no value.
// Worked out with arithmetic, not branches: on real data the next class is a coin toss.
struct BitStep {
    unsigned next;    // the state after this cycle; 1 when the bit read is over
    unsigned valid;   // 1 when it is over with a value
    unsigned bit;     // that value; 0 unless valid
};

constexpr unsigned kNoShortYet = 1;

inline BitStep StepBit(unsigned state, BYTE cycle)
{
    const unsigned isShort = cycle == kShort;
    // The states in which this cycle completes a bit: long after one short (2), short after
    // two (4).
    const unsigned completes = state & ((unsigned{cycle == kLong} << 1) | (isShort << 2));
    const unsigned rotated = ((state << 1) | (state >> 2)) & 7;
    const unsigned keep = 0 - isShort;   // all ones after a short cycle; masks, not a branch
    return {(rotated & keep) | (kNoShortYet & ~keep), completes != 0, completes >> 2};
}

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

// The next cycle, with the reader's edges in `scan`. A cycle counts two less than the samples
// it consumes: its first high sample, taken by the call before, and the dropped low one.
// Below a pause the count alone gives the class, and the edges say where the cycle ends.
inline BYTE NextCycle(ByteReader& pwavfile, RiseScan& scan)
{
    const std::uint64_t consumed = SkipToRise(scan, pwavfile.last, kPauseCount + 2);
    if (consumed != 0)
        return kClassOfCount[consumed - 2];
    PutRises(pwavfile, scan);
    const BYTE cycle = MeasureCycle(pwavfile);
    scan = TakeRises(pwavfile);
    return cycle;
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
    const BYTE cycle = NextCycle(pwavfile, scan);
    PutRises(pwavfile, scan);
    return cycle;
}

BYTE ReadVZBit(ByteReader& pwavfile)
{
    RiseScan scan = TakeRises(pwavfile);
    unsigned state = kNoShortYet;
    for (;;) {
        const BitStep step = StepBit(state, NextCycle(pwavfile, scan));
        if (step.next == kNoShortYet) {
            PutRises(pwavfile, scan);
            return step.valid ? static_cast<BYTE>(step.bit) : kInvalid;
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
    unsigned state = kNoShortYet;
    for (unsigned n = 0; n < 8;) {
        const BitStep step = StepBit(state, NextCycle(pwavfile, scan));
        vzb = (vzb << step.valid) | step.bit;
        n += step.next == kNoShortYet;
        state = step.next;
    }
    PutRises(pwavfile, scan);
    return static_cast<BYTE>(vzb);
}
