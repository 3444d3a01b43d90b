// SPDX-License-Identifier: MIT
// The cycle, bit and byte readers of DECASS.
#include "Demodulator.h"

#include "Console.h"
#include "CycleRule.h"
#include "EdgeTable.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

// Four bit reads from the table, two bits each (whether it has a value, then the value),
// the earliest in the top two: the bits they add to a byte, and how many.
struct Gathered {
    BYTE value;
    BYTE count;
};

constexpr std::array<Gathered, 256> kGathered = [] {
    std::array<Gathered, 256> gathered{};
    for (unsigned reads = 0; reads < 256; ++reads)
        for (int read = 3; read >= 0; --read) {
            const unsigned pair = reads >> (2 * read) & 3;
            if ((pair & 1) != 0) {
                gathered[reads].value =
                    static_cast<BYTE>(unsigned{gathered[reads].value} << 1 | pair >> 1);
                ++gathered[reads].count;
            }
        }
    return gathered;
}();
static_assert(kBitValid >> 2 == 1 && kBitOne >> 2 == 2, "a read's pair is its flags shifted");

// Makes the table if the block has none yet, and finds the edge just behind the cursor, if
// there is one; InStep below, after a read that moved the cursor elsewhere.
bool FindStep(SampleReader& in)
{
    if (!in.edges.ready)
        MakeEdgeTable(in);
    if (in.edgeAt == in.bytes.next)
        return true;
    if (in.bytes.next == in.bytes.buffer.data())
        return false;
    const auto before = static_cast<std::size_t>(in.bytes.next - in.bytes.buffer.data() - 1);
    const std::uint16_t* const first = in.edges.at.data();
    const std::uint16_t* const end = first + in.edges.count;
    const std::uint16_t* const found = std::lower_bound(first, end, before);
    if (found == end || *found != before)
        return false;
    in.edge = static_cast<std::size_t>(found - first);
    in.edgeAt = in.bytes.next;
    return true;
}

// True when the cursor stands just past an edge of the table, which `in.edge` then names:
// the table can say where the next cycles end. A refill clears `edgeAt`, so the quick test
// holds only while the table is that of the bytes in hand.
inline bool InStep(SampleReader& in) { return in.edgeAt == in.bytes.next || FindStep(in); }

// Moves the cursor just past edge `edge`.
inline void StepTo(SampleReader& in, std::size_t edge)
{
    in.edge = edge;
    in.bytes.next = in.bytes.buffer.data() + in.edges.at[edge] + 1;
    in.edgeAt = in.bytes.next;
}

// The whole rule, run by run; for the cycles the table cannot settle.
BYTE MeasureCycle(SampleReader& pwavfile)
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

// The next cycle: from the table when the cursor is in step with it and the cycle's span is
// below a pause, else run by run.
BYTE NextCycle(SampleReader& pwavfile)
{
    if (InStep(pwavfile)) {
        // Past the last edge the class is "measured", so `next` is an edge when it is not.
        const std::size_t next = pwavfile.edge + 1;
        const BYTE code = pwavfile.edges.classes[next];
        if (code != kCodeMeasured) {
            StepTo(pwavfile, next);
            return code == kCodeShort ? kShort : code == kCodeLong ? kLong : kInvalid;
        }
        // A pause (or a cycle as long): it still ends at the next edge, when the block holds
        // one, and the pause rule needs only the length of its high half. That run ends at
        // a low sample before the edge, inside the block.
        if (next < pwavfile.edges.count) {
            const std::uint64_t span =
                static_cast<std::uint64_t>(pwavfile.edges.at[next] - pwavfile.edges.at[next - 1]);
            bool more = true;
            const std::uint64_t pct = ReadRun(pwavfile, true, more);
            StepTo(pwavfile, next);
            return ClassifyCycle(pct, span - 2 - pct);
        }
    }
    return MeasureCycle(pwavfile);
}

// The rest of a bit read in `state`, cycle by cycle; adds the bit to `vzb` when it has a
// value.
void FinishBit(SampleReader& pwavfile, BYTE state, unsigned& vzb, bool& valid)
{
    for (;;) {
        const BitStep step = StepBit(state, NextCycle(pwavfile));
        if (step.ends) {
            vzb = (vzb << step.valid) | step.bit;
            valid = step.valid != 0;
            return;
        }
        state = step.next;
    }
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

BYTE FindCycle(SampleReader& pwavfile) { return NextCycle(pwavfile); }

BYTE ReadVZBit(SampleReader& pwavfile)
{
    if (InStep(pwavfile)) {
        const unsigned bit = pwavfile.edges.bits[pwavfile.edge];
        if (bit != 0) {
            StepTo(pwavfile, pwavfile.edge + (bit & kBitCycles));
            return (bit & kBitValid) == 0 ? kInvalid : (bit & kBitOne) != 0 ? 1 : 0;
        }
    }
    unsigned value = 0;
    bool valid = false;
    FinishBit(pwavfile, kNoShortYet, value, valid);
    return valid ? static_cast<BYTE>(value) : kInvalid;
}

BYTE ReadVZbyte(SampleReader& pwavfile)
{
    // Eight bit reads; an invalid bit shifts nothing in. In step with the table two reads
    // are one entry (one, where the second cannot be settled), and the next one is as many
    // edges on as the reads had cycles; their values and whether they have one are gathered
    // two bits a read, and made into bits of the byte after the run of entries. A bit the
    // table cannot settle is read cycle by cycle, and the table takes over again after it.
    unsigned vzb = 0;
    for (int n = 0; n < 8;) {
        if (InStep(pwavfile)) {
            const BYTE* const bits = pwavfile.edges.bits.data();
            const BYTE* const twoBits = pwavfile.edges.twoBits.data();
            std::size_t edge = pwavfile.edge;
            unsigned reads = 0;
            for (; n + 2 <= 8; n += 2) {
                const unsigned two = twoBits[edge];
                if (two == 0)
                    break;
                reads = (reads << 4) | (two >> kTwoSecondAt);
                edge += two & kTwoCycles;
            }
            for (; n < 8; ++n) {
                const unsigned bit = bits[edge];
                if (bit == 0)
                    break;
                reads = (reads << 2) | (bit >> 2);
                edge += bit & kBitCycles;
            }
            StepTo(pwavfile, edge);
            const Gathered early = kGathered[reads >> 8];
            const Gathered late = kGathered[reads & 0xFF];
            vzb = (((vzb << early.count) | early.value) << late.count) | late.value;
            if (n == 8)
                break;
        }
        bool valid = false;
        FinishBit(pwavfile, kNoShortYet, vzb, valid);
        ++n;
    }
    return static_cast<BYTE>(vzb);
}
