// SPDX-License-Identifier: MIT
// Block-buffered byte streams over stdio files. Samples are read and written one at a time,
// but each call only moves bytes in memory: the file is touched once per block (64 KiB read,
// 256 KiB written), so there is no per-sample locking or system call. The routines that fill
// and drain the blocks are in Stream.cpp; the benchmark's baseline links its own version of
// them instead (bench/PlainStream.cpp), so nothing of the baseline is in this header.
#pragma once

#include "Cassette.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

constexpr std::size_t kStreamBlock = 64 * 1024;
// Writes go out in larger blocks: a file system pays for each write call. On ext4 the
// largest WAV took 1.6 ms longer in 64 KiB calls than in 256 KiB ones, of some 8 ms.
constexpr std::size_t kWriteBlock = 4 * kStreamBlock;

// A rising edge (a high sample after a low one) needs a low sample before it, so a block
// holds at most one for every two samples; the rest is room for whole-word writes past the
// last one.
constexpr std::size_t kEdgeRoom = kStreamBlock / 2 + 64;
static_assert(kStreamBlock <= 65536, "an edge's place in the block must fit 16 bits");

// The decoder's table of the block in hand: made when the decoder first needs it, dropped
// by every refill. Where each rising edge is (its offset in the buffer, in order), the class
// of the cycle that ends at it, and the bit read that begins just after it, alone and with
// the one after that.
struct EdgeTable {
    bool ready;
    std::size_t count;
    std::array<std::uint16_t, kEdgeRoom> at;
    std::array<BYTE, kEdgeRoom> classes;
    std::array<BYTE, kEdgeRoom> bits;
    std::array<BYTE, kEdgeRoom> twoBits;
};

struct ByteReader {
    std::FILE* file;
    BYTE* next;            // the next byte to hand out
    BYTE* last;            // just past the bytes in hand; room for ReadWhile's stopper
    bool beforeHigh;       // whether the sample before the bytes in hand is high
    bool atEnd;            // the file has no more bytes
    bool failed;           // a read failed for another cause than the end
    // The cursor stands just past edge `edge` of the table while it is still at `edgeAt`:
    // every other read moves it away, and a refill clears `edgeAt`.
    const BYTE* edgeAt;
    std::size_t edge;
    std::array<BYTE, kStreamBlock + 1> buffer;   // one byte more for the stopper
    EdgeTable edges;
};

struct ByteWriter {
    std::FILE* file;
    std::size_t filled;
    bool failed;           // sticky: once a write fails, the rest is dropped
    // On page bounds, like the file's pages the kernel copies it into: from a misaligned
    // buffer ENCASS wrote its largest WAV some 5 % slower.
    alignas(4096) std::array<BYTE, kWriteBlock> buffer;
};

void OpenReader(ByteReader& in, std::FILE* file);
void OpenWriter(ByteWriter& out, std::FILE* file);

// Brings the next bytes of the file in hand; false when none came (end of file or a read
// error), and from then on.
bool FillReader(ByteReader& in);

// What every refill does before it replaces the bytes in hand (and opening, before there are
// any): it keeps whether the last of them is high, which the first edge of the next block
// needs, and drops the edge table, which belongs to them.
inline void LeaveBlock(ByteReader& in)
{
    if (in.last != in.buffer.data())
        in.beforeHigh = IsHigh(in.last[-1]);
    in.edgeAt = nullptr;
    in.edges.ready = false;
}
// Hands the buffered bytes to the file; a failure marks the writer failed.
void DrainWriter(ByteWriter& out);

// One byte; false at the end of the file or after a read error, and from then on.
inline bool ReadByte(ByteReader& in, BYTE& value)
{
    if (in.next == in.last && !FillReader(in))
        return false;
    value = *in.next++;
    return true;
}

inline void WriteByte(ByteWriter& out, BYTE value)
{
    if (out.filled == out.buffer.size())
        DrainWriter(out);
    out.buffer[out.filled++] = value;
}

// Reads bytes one at a time while `keep(byte)` holds, and then the byte for which it does
// not: that one is consumed too. Returns how many bytes were kept. `more` is false when the
// file ended, or failed, before such a byte came. `stopper` is any byte that `keep` rejects.
template <class Keep>
std::uint64_t ReadWhile(ByteReader& in, Keep keep, BYTE stopper, bool& more)
{
    std::uint64_t kept = 0;
    for (;;) {
        // The stopper, put just past the data, ends the scan at the end of the bytes in hand,
        // so each byte costs one test; and the scan works on a local cursor, so the position
        // is stored once per run, not once per byte.
        *in.last = stopper;
        BYTE* at = in.next;
        while (keep(*at))
            ++at;
        kept += static_cast<std::uint64_t>(at - in.next);
        in.next = at;
        if (at != in.last) {
            ++in.next;
            more = true;
            return kept;
        }
        if (!FillReader(in)) {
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
inline std::uint64_t ReadRun(ByteReader& in, bool high, bool& more)
{
    std::uint64_t kept = 0;
    for (;;) {
        BYTE* at = in.next;
#if defined(__SSE2__) || defined(_M_X64)
        const unsigned flip = high ? 0xFFFF : 0;
        while (in.last - at >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const unsigned ends = (static_cast<unsigned>(_mm_movemask_epi8(bytes)) ^ flip) & 0xFFFF;
            if (ends != 0) {
                at += LowestBit(ends);
                break;
            }
            at += 16;
        }
#endif
        while (at != in.last && IsHigh(*at) == high)
            ++at;
        kept += static_cast<std::uint64_t>(at - in.next);
        in.next = at;
        if (at != in.last) {
            ++in.next;
            more = true;
            return kept;
        }
        if (!FillReader(in)) {
            more = false;
            return kept;
        }
    }
}

// Writes the bytes of `bytes` in index order.
template <std::size_t N>
void WriteBytes(ByteWriter& out, const std::array<BYTE, N>& bytes)
{
    static_assert(N <= kWriteBlock, "a block must fit the buffer");
    const std::size_t room = out.buffer.size() - out.filled;
    if (room >= N) {
        std::memcpy(out.buffer.data() + out.filled, bytes.data(), N);
        out.filled += N;
        return;
    }
    // Split at the end of the block, so that every write but the last is a whole block and
    // starts on a page of the file.
    std::memcpy(out.buffer.data() + out.filled, bytes.data(), room);
    out.filled += room;
    DrainWriter(out);
    std::memcpy(out.buffer.data(), bytes.data() + room, N - room);
    out.filled = N - room;
}

// Writes `count` bytes of `value`.
inline void WriteRepeated(ByteWriter& out, BYTE value, std::size_t count)
{
    while (count > 0) {
        if (out.filled == out.buffer.size())
            DrainWriter(out);
        const std::size_t part = std::min(count, out.buffer.size() - out.filled);
        std::memset(out.buffer.data() + out.filled, value, part);
        out.filled += part;
        count -= part;
    }
}

// Up to `count` bytes; returns how many were read.
std::size_t ReadBlock(ByteReader& in, BYTE* bytes, std::size_t count);

// Writes what is buffered and flushes the file; false if any write so far has failed.
bool FinishWriter(ByteWriter& out);
