// SPDX-License-Identifier: MIT
// Block-buffered byte streams over stdio files. Samples are read and written one at a time,
// but each call only moves a byte in memory: the file is touched once per 64 KiB block, so
// there is no per-sample locking or system call.
#pragma once

#include "Cassette.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr std::size_t kStreamBlock = 64 * 1024;

struct ByteReader {
    std::FILE* file;
    std::array<BYTE, kStreamBlock + 1> buffer;   // one byte more for ReadWhile's stopper
    std::size_t next;      // index of the next byte to hand out
    std::size_t filled;    // bytes of the buffer that hold data
    bool atEnd;            // the file has no more bytes
    bool failed;           // a read failed for another cause than the end
};

struct ByteWriter {
    std::FILE* file;
    std::array<BYTE, kStreamBlock> buffer;
    std::size_t filled;
    bool failed;           // sticky: once a write fails, the rest is dropped
};

void OpenReader(ByteReader& in, std::FILE* file);
void OpenWriter(ByteWriter& out, std::FILE* file);

// Refills the buffer; false when no byte came (end of file or a read error).
bool FillReader(ByteReader& in);
// Hands the buffer to the file; a failure marks the writer failed.
void DrainWriter(ByteWriter& out);

#ifndef VZ_PLAIN_STDIO

// One byte; false at the end of the file or after a read error, and from then on.
inline bool ReadByte(ByteReader& in, BYTE& value)
{
    if (in.next == in.filled && !FillReader(in))
        return false;
    value = in.buffer[in.next++];
    return true;
}

inline void WriteByte(ByteWriter& out, BYTE value)
{
    if (out.filled == out.buffer.size())
        DrainWriter(out);
    out.buffer[out.filled++] = value;
}

#else

// The benchmark's baseline: one stdio call per byte on the library's default buffering,
// with the same results as the block-buffered versions above.
inline bool ReadByte(ByteReader& in, BYTE& value)
{
    const int c = std::fgetc(in.file);
    if (c == EOF) {
        (std::ferror(in.file) ? in.failed : in.atEnd) = true;
        return false;
    }
    value = static_cast<BYTE>(c);
    return true;
}

inline void WriteByte(ByteWriter& out, BYTE value)
{
    if (std::fputc(value, out.file) == EOF)
        out.failed = true;
}

#endif

// Reads bytes one at a time while `keep(byte)` holds, and then the byte for which it does
// not: that one is consumed too. Returns how many bytes were kept. `more` is false when the
// file ended, or failed, before such a byte came. `stopper` is any byte that `keep` rejects.
template <class Keep>
std::uint64_t ReadWhile(ByteReader& in, Keep keep, BYTE stopper, bool& more)
{
    std::uint64_t kept = 0;
#ifdef VZ_PLAIN_STDIO
    (void)stopper;
    BYTE value = 0;
    while ((more = ReadByte(in, value)) && keep(value))
        ++kept;
    return kept;
#else
    // The stopper, put just past the data, ends the scan at the end of the buffer, so each
    // byte costs one test; and the scan works on a local cursor, so the position is stored
    // once per run, not once per byte.
    for (;;) {
        BYTE* const first = in.buffer.data() + in.next;
        BYTE* const last = in.buffer.data() + in.filled;
        *last = stopper;
        const BYTE* at = first;
        while (keep(*at))
            ++at;
        kept += static_cast<std::uint64_t>(at - first);
        in.next = static_cast<std::size_t>(at - in.buffer.data());
        if (at != last) {
            ++in.next;
            more = true;
            return kept;
        }
        if (!FillReader(in)) {
            more = false;
            return kept;
        }
    }
#endif
}

// Writes the bytes of `bytes` one at a time, in index order.
template <std::size_t N>
void WriteBytes(ByteWriter& out, const std::array<BYTE, N>& bytes)
{
#ifdef VZ_PLAIN_STDIO
    for (BYTE value : bytes)
        WriteByte(out, value);
#else
    static_assert(N <= kStreamBlock, "a block must fit the buffer");
    // Room for all of them first, so the bytes themselves need no check.
    if (out.buffer.size() - out.filled < N)
        DrainWriter(out);
    BYTE* at = out.buffer.data() + out.filled;
    for (BYTE value : bytes)
        *at++ = value;
    out.filled += N;
#endif
}

// Up to `count` bytes; returns how many were read.
std::size_t ReadBlock(ByteReader& in, BYTE* bytes, std::size_t count);

// Writes what is buffered and flushes the file; false if any write so far has failed.
bool FinishWriter(ByteWriter& out);
