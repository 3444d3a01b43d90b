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

// The decoder looks at the samples ahead of the cursor 64 at a time, one bit per sample.
constexpr std::ptrdiff_t kSampleGroup = 64;

struct ByteReader {
    std::FILE* file;
    BYTE* next;            // the next byte to hand out
    BYTE* last;            // just past the bytes in hand; room for ReadWhile's stopper
    // The rising edges (a high sample after a low one) among the 64 samples from `group`
    // on, one bit each, those behind the cursor cleared. They hold only while the cursor is
    // still at `risesAt`: every other read moves it away, and a refill clears `risesAt`.
    const BYTE* group;
    std::uint64_t rises;
    const BYTE* risesAt;
    bool atEnd;            // the file has no more bytes
    bool failed;           // a read failed for another cause than the end
    std::array<BYTE, kStreamBlock + 1> buffer;   // one byte more for the stopper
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

// Bit i is set when the sample at `at[i]` is high (its top bit is set), for i below 64.
inline std::uint64_t HighSamples(const BYTE* at)
{
#if defined(__SSE2__) || defined(_M_X64)
    std::uint64_t high = 0;
    for (int part = 0; part < 4; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
        high |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(bytes)) &
                                           0xFFFF)
                << (16 * part);
    }
    return high;
#else
    // Eight samples to a word: their top bits, gathered by one multiplication into a byte.
    std::uint64_t high = 0;
    for (int part = 0; part < 8; ++part) {
        std::uint64_t word = 0;
        std::memcpy(&word, at + 8 * part, sizeof word);   // little-endian: at[0] lowest
        const std::uint64_t tops = (word >> 7) & 0x0101010101010101;
        high |= ((tops * 0x0102040810204080) >> 56) << (8 * part);
    }
    return high;
#endif
}

// The rising edges among the 64 samples at `at`: high samples that follow a low one.
// `beforeHigh` is whether the sample before them counts as high.
inline std::uint64_t RisingEdges(const BYTE* at, bool beforeHigh)
{
    const std::uint64_t high = HighSamples(at);
    return high & ~((high << 1) | static_cast<std::uint64_t>(beforeHigh));
}

// The reader's rising edges taken out of it, so that a caller that measures many cycles in a
// row keeps them in registers: TakeRises, then SkipToRise for each cycle, then PutRises.
struct RiseScan {
    BYTE* next;
    const BYTE* last;
    const BYTE* group;
    std::uint64_t rises;
};

inline RiseScan TakeRises(const ByteReader& in)
{
    if (in.risesAt == in.next)
        return {in.next, in.last, in.group, in.rises};
    // Found afresh from the cursor. Too few bytes in hand: none, and SkipToRise says so.
    const bool whole = in.last - in.next >= kSampleGroup;
    return {in.next, in.last, in.next, whole ? RisingEdges(in.next, true) : 0};
}

inline void PutRises(ByteReader& in, const RiseScan& scan)
{
    in.next = scan.next;
    in.group = scan.group;
    in.rises = scan.rises;
    in.risesAt = scan.next;
}

// Moves the scan on to the next group of samples with a rising edge in it; false when the
// samples in hand end first.
inline bool FindMoreRises(RiseScan& scan)
{
    do {
        const BYTE* const following = scan.group + kSampleGroup;
        if (scan.last - following < kSampleGroup)
            return false;
        scan.rises = RisingEdges(following, IsHigh(following[-1]));
        scan.group = following;
    } while (scan.rises == 0);
    return true;
}

// Consumes the samples up to and including the first high one that follows a low one,
// counting from the cursor as though the sample before it were high, and puts how many that
// is in `consumed`. Returns false and consumes nothing when that sample is `limit` or more
// samples away or not in hand: the caller then takes the samples one run at a time.
inline bool SkipToRise(RiseScan& scan, std::uint64_t limit, std::uint64_t& consumed)
{
    if (scan.rises == 0 && !FindMoreRises(scan))
        return false;
    const BYTE* const rise = scan.group + LowestBit(scan.rises);
    consumed = static_cast<std::uint64_t>(rise - scan.next) + 1;
    if (consumed >= limit)
        return false;
    scan.rises &= scan.rises - 1;
    scan.next += consumed;
    return true;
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
    // Room for all of them first, so the bytes themselves need no check.
    if (out.buffer.size() - out.filled < N)
        DrainWriter(out);
    std::memcpy(out.buffer.data() + out.filled, bytes.data(), N);
    out.filled += N;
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
