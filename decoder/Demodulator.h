// SPDX-License-Identifier: MIT
// Reading a recording back: FindCycle measures one cycle by counting samples, ReadVZBit makes
// bits of cycles, ReadVZbyte bytes of bits. The stream position is their only state.
#pragma once

#include "Cassette.h"
#include "CycleRule.h"
#include "SampleReader.h"

#include <cstdint>

// The class of a cycle whose call counted `pct` high and `nct` low samples. A low half that
// runs into a pause (the gap after the name, the silence at the end) is taken to be as
// long as the high half, so the last bit before a pause is not lost.
BYTE ClassifyCycle(std::uint64_t pct, std::uint64_t nct);
// The class of a cycle whose low half the end of the recording cut short. All that follows
// its high half may be a pause, so the low half is taken to be no longer than the high half:
// a short cycle cut a few samples into the closing silence is still short.
BYTE ClassifyCutCycle(std::uint64_t pct, std::uint64_t nct);

// Measures the next cycle. It ends at the first high sample of the next cycle, which is
// consumed, or at the end of the recording inside its low half if it then fits a class.
// Any other end of the recording prints the fatal message and ends the process, status 1.
BYTE FindCycle(SampleReader& pwavfile);
// 0 (short, long), 1 (short, short, short), or 255 at the first cycle that does not fit.
BYTE ReadVZBit(SampleReader& pwavfile);
// Eight bit reads, most significant first; invalid bits are left out, not shifted in.
BYTE ReadVZbyte(SampleReader& pwavfile);

[[noreturn]] void EndOfRecording();
