// SPDX-License-Identifier: MIT
// The slow paths of the buffered streams: refilling, draining and finishing.
#include "Stream.h"

#include <algorithm>
#include <cstring>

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
    // The blocks are already whole: unbuffered, each goes to the file in one write, on the
    // file system's block bounds, instead of a stdio buffer's worth and then the rest.
    std::setvbuf(file, nullptr, _IONBF, 0);
}

bool FillReader(ByteReader& in)
{
    // The end and a failure are final: the reader never asks the file again.
    if (in.atEnd || in.failed)
        return false;
    const std::size_t filled = std::fread(in.buffer.data(), 1, kStreamBlock, in.file);
    in.next = in.buffer.data();
    in.last = in.buffer.data() + filled;
    if (filled > 0)
        return true;
    if (std::ferror(in.file))
        in.failed = true;
    else
        in.atEnd = true;
    return false;
}

std::size_t ReadBlock(ByteReader& in, BYTE* bytes, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        if (in.next == in.last && !FillReader(in))
            break;
        const std::size_t part =
            std::min(count - done, static_cast<std::size_t>(in.last - in.next));
        std::memcpy(bytes + done, in.next, part);
        in.next += part;
        done += part;
    }
    return done;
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
