// SPDX-License-Identifier: MIT
// The cassette record that ENCASS writes and DECASS reads: its constants, the checksum rule
// and the record length. Both programs compile these in, so they cannot disagree on a tape.
#pragma once

#include <cstdint>

using BYTE = std::uint8_t;

// Signal levels. A sample of 128 or more is in the high half of a cycle; silence sits just
// below the midline, so it counts as low.
constexpr BYTE kMidline = 128;
constexpr BYTE kSilence = 127;

constexpr bool IsHigh(BYTE sample) { return sample >= kMidline; }
constexpr bool IsLow(BYTE sample) { return sample < kMidline; }

constexpr std::uint32_t kSampleRate = 22050;        // samples per second
constexpr std::uint32_t kSilenceSamples = 22050;    // one second before and after the record

constexpr BYTE kLeaderByte = 0x80;
constexpr int kLeaderBytes = 255;
constexpr BYTE kPreambleByte = 0xFE;
constexpr int kPreambleBytes = 5;
constexpr int kNameBytes = 17;                      // the longest name; shorter ones end in 0
constexpr std::uint32_t kGapSamples = 80;           // after the name, all below the midline
constexpr std::uint32_t kSamplesPerBit = 38;        // both bit values
constexpr std::uint32_t kSamplesPerByte = 8 * kSamplesPerBit;
constexpr int kAddressBytes = 4;                    // start low, start high, end low, end high
constexpr int kChecksumBytes = 2;

// The body's length is carried only by the end address, so a tape can describe at most
// 65535 body bytes; ENCASS's buffer is smaller.
constexpr std::uint32_t kMaxTapeBody = 0xFFFF;

// The checksum is a 16-bit sum that wraps; type and name are outside it.
constexpr std::uint16_t AddToChecksum(std::uint16_t sum, BYTE value)
{
    return static_cast<std::uint16_t>(sum + value);
}

constexpr BYTE LowByte(std::uint16_t value) { return static_cast<BYTE>(value & 0xFF); }
constexpr BYTE HighByte(std::uint16_t value) { return static_cast<BYTE>(value >> 8); }
constexpr std::uint16_t MakeWord(BYTE low, BYTE high)
{
    return static_cast<std::uint16_t>(low | (high << 8));
}

// The address just past the body, modulo 65536.
constexpr std::uint16_t EndAddress(std::uint16_t startaddress, std::uint32_t bodybytes)
{
    return static_cast<std::uint16_t>((startaddress + bodybytes) & 0xFFFF);
}

// Samples of a whole record with n name bytes (terminator included) and b body bytes:
// two silences, the gap, and 304 samples for each of the 267 + n + b bytes.
constexpr std::uint32_t RecordSamples(std::uint32_t namebytes, std::uint32_t bodybytes)
{
    return 2 * kSilenceSamples + kGapSamples +
           kSamplesPerByte * (kLeaderBytes + kPreambleBytes + 1 + kAddressBytes +
                              kChecksumBytes + namebytes + bodybytes);
}

static_assert(RecordSamples(0, 0) == 125348);
static_assert(RecordSamples(1, 0) == 125652);
static_assert(RecordSamples(6, 768) == 360644);
static_assert(RecordSamples(17, 32767) == 10091684);
