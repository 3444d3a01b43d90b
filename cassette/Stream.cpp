// SPDX-License-Identifier: MIT
// The slow paths of the buffered streams: refilling, draining and finishing.
#include "Stream.h"

#include <algorithm>
#include <cstring>

void OpenReader(ByteReader& in, std::FILE* file)
{
    in.file = file;
    in.next = 0;
    in.filled = 0;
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
    // The end and a failure are final: the reader never asks the file again.
    if (in.atEnd || in.failed)
        return false;
    in.next = 0;
    in.filled = std::fread(in.buffer.data(), 1, kStreamBlock, in.file);
    if (in.filled > 0)
        return true;
    if (std::ferror(in.file))
        in.failed = true;
    else
        in.atEnd = true;
    return false;
}

std::size_t ReadBlock(ByteReader& in, BYTE* bytes, std::size_t count)
{
#ifdef VZ_PLAIN_STDIO
    const std::size_t done = std::fread(bytes, 1, count, in.file);
    if (done < count)
        (std::ferror(in.file) ? in.failed : in.atEnd) = true;
    return done;
#else
    std::size_t done = 0;
    while (done < count) {
        if (in.next == in.filled && !FillReader(in))
            break;
        const std::size_t part = std::min(count - done, in.filled - in.next);
        std::memcpy(bytes + done, in.buffer.data() + in.next, part);
        in.next += part;
        done += part;
    }
    return done;
#endif
}

void DrainWriter(ByteWriter& out)
{
    if (!out.failed && out.filled > 0 &&
        std::fwrite(out.buffer.data(), 1, out.filled, out.file) != out.filled)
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
