// SPDX-License-Identifier: MIT
// The cycle, bit and byte readers of DECASS.
#include "Demodulator.h"

#include "Console.h"

#include <algorithm>

namespace {

// Counts are the cycle's length less two: the first high sample was consumed by the call
// before, and the first low sample is dropped.
constexpr std::uint64_t kShortMin = 9;
constexpr std::uint64_t kShortMax = 14;
constexpr std::uint64_t kLongMin = 17;
constexpr std::uint64_t kLongMax = 29;
constexpr std::uint64_t kPauseCount = kLongMax + 1;

constexpr BYTE kLowest = 0;
constexpr BYTE kHighest = 255;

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
    BYTE sample = 0;
    if (!ReadByte(pwavfile, sample))
        EndOfRecording();
    bool more = true;
    // The high half: the sample in hand and the high ones after it. The low sample that ends
    // it (or the sample in hand, when that is already low) is consumed and dropped.
    std::uint64_t pct = 0;
    if (IsHigh(sample)) {
        pct = 1 + ReadWhile(pwavfile, [](BYTE s) { return IsHigh(s); }, kLowest, more);
        if (!more)
            EndOfRecording();
    }
    // The low half, ended by the first high sample of the next cycle, which is consumed and
    // not counted; or by the end of the recording.
    const std::uint64_t nct = ReadWhile(pwavfile, [](BYTE s) { return IsLow(s); }, kHighest, more);
    const BYTE cycle = more ? ClassifyCycle(pct, nct) : ClassifyCutCycle(pct, nct);
    // At the end of the recording a cycle that fits no class was cut, not damaged: a bit
    // made without it would put a wrong byte into the snapshot. One that fits ends here,
    // and the next call meets the end at its first read.
    if (!more && cycle == kInvalid)
        EndOfRecording();
    return cycle;
}

BYTE ReadVZBit(ByteReader& pwavfile)
{
    if (FindCycle(pwavfile) != kShort)
        return kInvalid;
    const BYTE c2 = FindCycle(pwavfile);
    if (c2 == kLong)
        return 0;
    if (c2 == kInvalid)
        return kInvalid;
    return FindCycle(pwavfile) == kShort ? 1 : kInvalid;
}

BYTE ReadVZbyte(ByteReader& pwavfile)
{
    unsigned vzb = 0;
    for (int n = 0; n < 8; ++n) {
        const BYTE bit = ReadVZBit(pwavfile);
        if (bit != kInvalid)
            vzb = (vzb << 1) | bit;
    }
    return static_cast<BYTE>(vzb);
}
