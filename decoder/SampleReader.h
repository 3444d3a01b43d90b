// SPDX-License-Identifier: MIT
// DECASS's reader of samples: the block-buffered stream of cassette/ and what the decoder
// keeps about the block in hand, its edge table and where the cursor stands in it. Every
// refill goes through FillSamples, so that the table never outlives its block, and the runs
// of high or low samples are scanned here.
#pragma once

#include "Cassette.h"
#include "Stream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

// A rising edge (a high sample after a low one) needs a low sample before it, so a block
// holds at most one for every two samples; the rest is room for whole-word writes past the
// last one.
constexpr std::size_t kEdgeRoom = kStreamBlock / 2 + 64;
static_assert(kStreamBlock <= 65536, "an edge's place in the block must fit 16 bits");

// The table of the block in hand: made when the decoder first needs it, dropped by every
// refill. Where each rising edge is (its offset in the buffer, in order), the class of the
// cycle that ends at it, and the bit read that begins just after it, alone and with the one
// after that.
struct EdgeTable {
    bool ready;
    std::size_t count;
    std::array<std::uint16_t, kEdgeRoom> at;
    std::array<BYTE, kEdgeRoom> classes;
    std::array<BYTE, kEdgeRoom> bits;
    std::array<BYTE, kEdgeRoom> twoBits;
};

struct SampleReader {
    // The cursor stands just past edge `edge` of the table while it is still at `edgeAt`:
    // every other read moves it away, and a refill clears `edgeAt`.
    const BYTE* edgeAt;
    std::size_t edge;
    bool beforeHigh;       // whether the sample before the bytes in hand is high
    ByteReader bytes;
    EdgeTable edges;
};

// What every refill does before it replaces the bytes in hand (and opening, before there are
// any): it keeps whether the last of them is high, which the first edge of the next block
// needs, and drops the edge table, which belongs to them.
inline void LeaveBlock(SampleReader& in)
{
    if (in.bytes.last != in.bytes.buffer.data())
        in.beforeHigh = IsHigh(in.bytes.last[-1]);
    in.edgeAt = nullptr;
    in.edges.ready = false;
}

// Before the first sample, a high one: a recording that begins high has no edge there.
inline void OpenSamples(SampleReader& in, std::FILE* file)
{
    OpenReader(in.bytes, file);
    in.beforeHigh = true;
    LeaveBlock(in);
}

// Brings the next block; false when none came (end of file or a read error), and from then
// on.
inline bool FillSamples(SampleReader& in)
{
    if (in.bytes.atEnd || in.bytes.failed)
        return false;
    LeaveBlock(in);
    return FillReader(in.bytes);
}

// Reads samples one at a time while `keep(sample)` holds, and then the sample for which it
// does not: that one is consumed too. Returns how many samples were kept. `more` is false
// when the file ended, or failed, before such a sample came. `stopper` is any sample that
// `keep` rejects.
template <class Keep>
std::uint64_t ReadWhile(SampleReader& in, Keep keep, BYTE stopper, bool& more)
{
    ByteReader& bytes = in.bytes;
    std::uint64_t kept = 0;
    for (;;) {
        // The stopper, put just past the data, ends the scan at the end of the bytes in hand,
        // so each sample costs one test; and the scan works on a local cursor, so the
        // position is stored once per run, not once per sample.
        *bytes.last = stopper;
        BYTE* at = bytes.next;
        while (keep(*at))
            ++at;
        kept += static_cast<std::uint64_t>(at - bytes.next);
        bytes.next = at;
        if (at != bytes.last) {
            ++bytes.next;
            more = true;
            return kept;
        }
        if (!FillSamples(in)) {
            more = false;
            return kept;
        }
    }
}

// The position of the lowest set bit of a word that is not 0.
inline std::uint64_t LowestBit(std::uint64_t word)
{
#if defined(__GNUC__)
    return static_cast<unsigned>(__builtin_ctzll(word));
#else
    // De Bruijn: the lowest bit alone, times the sequence, leaves a unique top six bits.
    constexpr std::uint64_t kDeBruijn = 0x03F79D71B4CB0A89;
    constexpr BYTE kPosition[64] = {
        0,  1,  48, 2,  57, 49, 28, 3,  61, 58, 50, 42, 38, 29, 17, 4,
        62, 55, 59, 36, 53, 51, 43, 22, 45, 39, 33, 30, 24, 18, 12, 5,
        63, 47, 56, 27, 60, 41, 37, 16, 54, 35, 52, 21, 44, 32, 23, 11,
        46, 26, 40, 15, 34, 20, 31, 10, 25, 14, 19, 9,  13, 8,  7,  6};
    return kPosition[((word & (0 - word)) * kDeBruijn) >> 58];
#endif
}

// Counts the samples from the cursor on that are high (or, with `high` false, low), and
// consumes them and the sample that ends the run. `more` is false when the file ended, or
// failed, before that sample came. Long runs are scanned 16 samples at a time.
inline std::uint64_t ReadRun(SampleReader& in, bool high, bool& more)
{
    ByteReader& bytes = in.bytes;
    std::uint64_t kept = 0;
    for (;;) {
        BYTE* at = bytes.next;
#if defined(__SSE2__) || defined(_M_X64)
        const unsigned flip = high ? 0xFFFF : 0;
        while (bytes.last - at >= 16) {
            const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const unsigned ends =
                (static_cast<unsigned>(_mm_movemask_epi8(samples)) ^ flip) & 0xFFFF;
            if (ends != 0) {
                at += LowestBit(ends);
                break;
            }
            at += 16;
        }
#endif
        while (at != bytes.last && IsHigh(*at) == high)
            ++at;
        kept += static_cast<std::uint64_t>(at - bytes.next);
        bytes.next = at;
        if (at != bytes.last) {
            ++bytes.next;
            more = true;
            return kept;
        }
        if (!FillSamples(in)) {
            more = false;
            return kept;
        }
    }
}
