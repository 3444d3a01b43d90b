// Block-buffered byte streams over stdio files. Samples are read and written one at a time,
// but each call only moves a byte in memory: the file is touched once per 64 KiB block, so
// there is no per-sample locking or system call.
#pragma once

#include "Cassette.h"

#include <array>
#include <cstddef>
#include <cstdio>

constexpr std::size_t kStreamBlock = 64 * 1024;

struct ByteReader {
    std::FILE* file;
    std::array<BYTE, kStreamBlock> buffer;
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

// One byte; false at the end of the file or after a read error, and from then on.
inline bool ReadByte(ByteReader& in, BYTE& value)
{
    if (in.next == in.filled && !FillReader(in))
        return false;
    value = in.buffer[in.next++];
    return true;
}

// Up to `count` bytes; returns how many were read.
std::size_t ReadBlock(ByteReader& in, BYTE* bytes, std::size_t count);

inline void WriteByte(ByteWriter& out, BYTE value)
{
    if (out.filled == out.buffer.size())
        DrainWriter(out);
    out.buffer[out.filled++] = value;
}

// Writes what is buffered and flushes the file; false if any write so far has failed.
bool FinishWriter(ByteWriter& out);
