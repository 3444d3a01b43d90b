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

constexpr std::size_t kStreamBlock = 64 * 1024;
// Writes go out in larger blocks: a file system pays for each write call, and a WAV is
// written whole, never read back.
constexpr std::size_t kWriteBlock = 4 * kStreamBlock;

struct ByteReader {
    std::FILE* file;
    BYTE* next;            // the next byte to hand out
    BYTE* last;            // just past the bytes in hand
    bool atEnd;            // the file has no more bytes
    bool failed;           // a read failed for another cause than the end
    // One byte more, past the bytes in hand, for the stopper of a scan that reads to them.
    std::array<BYTE, kStreamBlock + 1> buffer;
};

struct ByteWriter {
    std::FILE* file;
    std::size_t filled;
    bool failed;           // sticky: once a write fails, the rest is dropped
    // On page bounds, like the file's pages the kernel copies it into, so that each copy
    // moves whole pages.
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
