// SPDX-License-Identifier: MIT
// The signal writers of ENCASS.
#include "Modulator.h"

#include "Waveforms.h"

#include <array>
#include <cstddef>

namespace {

// The waveforms of the sixteen four-bit values, most significant bit first: a byte is two
// of them, copied whole, so writing it takes no branch on its bits.
constexpr std::size_t kNibbleSamples = 4 * kSamplesPerBit;

constexpr auto kNibbles = [] {
    std::array<std::array<BYTE, kNibbleSamples>, 16> nibbles{};
    for (std::size_t value = 0; value < nibbles.size(); ++value)
        for (std::size_t bit = 0; bit < 4; ++bit) {
            const auto& wave = (value >> (3 - bit)) & 1 ? BIT_1 : BIT_0;
            for (std::size_t i = 0; i < kSamplesPerBit; ++i)
                nibbles[value][bit * kSamplesPerBit + i] = wave[i];
        }
    return nibbles;
}();

static_assert(kNibbles[0x5][0] == BIT_0[0] && kNibbles[0x5][kSamplesPerBit] == BIT_1[0]);
static_assert(kNibbles[0xF][kNibbleSamples - 1] == BIT_1[kSamplesPerBit - 1]);

}  // namespace

void wrBIT_0(ByteWriter& wfile) { WriteBytes(wfile, BIT_0); }

void wrBIT_1(ByteWriter& wfile) { WriteBytes(wfile, BIT_1); }

void wrVZbyte(ByteWriter& wfile, BYTE vzbyte)
{
    WriteBytes(wfile, kNibbles[vzbyte >> 4]);
    WriteBytes(wfile, kNibbles[vzbyte & 0x0F]);
}

void wrSilence(ByteWriter& wfile) { WriteRepeated(wfile, kSilence, kSilenceSamples); }

void wrGap(ByteWriter& wfile) { WriteBytes(wfile, NULL_BIT); }
