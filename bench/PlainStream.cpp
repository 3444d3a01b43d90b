// SPDX-License-Identifier: MIT
// The benchmark's baseline streams: the records and inline routines of Stream.h, but the file
// side makes one stdio call per byte on the library's default buffering. A refill brings a
// single byte with fgetc, so every sample the decoder reads is one call; a drain hands each
// byte to fputc. Results, failures included, are those of Stream.cpp.
#include "Stream.h"

void OpenReader(ByteReader& in, std::FILE* file)
{
    in.file = file;
    in.next = in.buffer.data();
    in.last = in.buffer.data();
    in.atEnd = false;
    in.failed = false;
}

void OpenWriter(ByteWriter& out, std::FILE* file)
{
    out.file = file;
    out.filled = 0;
    out.failed = false;
}

bool FillReader(ByteReader& in)
{
    if (in.atEnd || in.failed)
        return false;
    in.next = in.buffer.data();
    in.last = in.buffer.data();
    const int c = std::fgetc(in.file);
    if (c == EOF) {
        (std::ferror(in.file) ? in.failed : in.atEnd) = true;
        return false;
    }
    *in.last++ = static_cast<BYTE>(c);
    return true;
}

std::size_t ReadBlock(ByteReader& in, BYTE* bytes, std::size_t count)
{
    std::size_t done = 0;
    while (done < count && in.next != in.last)
        bytes[done++] = *in.next++;
    if (done == count || in.atEnd || in.failed)
        return done;
    done += std::fread(bytes + done, 1, count - done, in.file);
    if (done < count)
        (std::ferror(in.file) ? in.failed : in.atEnd) = true;
    return done;
}

void DrainWriter(ByteWriter& out)
{
    for (std::size_t i = 0; i < out.filled && !out.failed; ++i)
        if (std::fputc(out.buffer[i], out.file) == EOF)
            out.failed = true;
    out.filled = 0;
}

bool FinishWriter(ByteWriter& out)
{
    DrainWriter(out);
    if (std::fflush(out.file) != 0 || std::ferror(out.file))
        out.failed = true;
    return !out.failed;
}
