// SPDX-License-Identifier: MIT
// The spool: a thread copies the input into an unlinked temporary file, and libsndfile reads
// that file through its virtual I/O, each read waiting on a condition variable until its
// bytes have arrived or the input has ended.
#include "Spool.h"

#include <sndfile.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kChunkBytes = 65536;   // one read of the input
// The header of a WAV file is looked at, and mended, before libsndfile reads any of it.
constexpr long long kHeaderWindow = 4096;    // bytes
// A streaming WAV header gives no true size: 0, 0xFFFFFFFF, or a guess. Until the input
// ends, its length is told as this, so the header's size (or the mended one) is believed
// and the reading stops at the real end.
constexpr sf_count_t kStreamingLength = std::numeric_limits<std::int32_t>::max() * 4LL;
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFFu;
constexpr const char* kTemplate = "/SCANCASS-spool-XXXXXX";

std::uint32_t Le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutLe32(unsigned char* p, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

struct Spool {
    int input = -1;
    int file = -1;
    int wake[2] = {-1, -1};   // written to stop the copying thread
    std::thread copier;

    std::mutex mutex;
    std::condition_variable grown;
    long long filled = 0;     // bytes in the file
    bool ended = false;       // the input is over (its end, an error, or stopped)
    bool headerdone = false;  // the WAV header looked at and mended
    // The length told libsndfile until the input ends: where the header says the samples
    // end, so that the reader stops there instead of waiting for the end of the input to
    // look for more of the header after them.
    long long told = kStreamingLength;
    std::string error;

    sf_count_t at = 0;        // the reader's position
};

namespace {

std::uint32_t Be32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
           static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
}

// Where the samples of an AIFF file end, as its header says: the end of its SSND chunk.
void LookAtAiffHeader(Spool& spool, const unsigned char* head, std::size_t length)
{
    std::size_t at = 12;
    while (at + 8 <= length) {
        const std::uint32_t size = Be32(head + at + 4);
        if (std::memcmp(head + at, "SSND", 4) == 0) {
            spool.told = static_cast<long long>(at) + 8 + size;
            return;
        }
        at += 8 + size + (size & 1);
    }
}

// A RIFF WAVE header whose data chunk says 0 bytes, or whose RIFF size says 0, is what a
// recorder writes before it knows the length: the sizes are made "unknown" so that
// libsndfile reads on to the end.
void MendWavHeader(Spool& spool)
{
    unsigned char head[kHeaderWindow];
    const ssize_t got = ::pread(spool.file, head, sizeof head, 0);
    if (got < 12)
        return;
    const std::size_t length = static_cast<std::size_t>(got);
    if (std::memcmp(head, "FORM", 4) == 0 &&
        (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0))
        LookAtAiffHeader(spool, head, length);
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return;
    if (Le32(head + 4) == 0)
        PutLe32(head + 4, kUnknownSize);
    std::size_t at = 12;
    while (at + 8 <= length) {
        const std::uint32_t size = Le32(head + at + 4);
        if (std::memcmp(head + at, "data", 4) == 0) {
            if (size == 0)
                PutLe32(head + at + 4, kUnknownSize);
            spool.told = static_cast<long long>(at) + 8 + Le32(head + at + 4);
            break;
        }
        at += 8 + size + (size & 1);
    }
    ::pwrite(spool.file, head, length, 0);
}

// Writes all of `bytes` at `offset`, resuming after short writes.
bool WriteAt(int fd, const char* bytes, std::size_t count, long long offset)
{
    while (count > 0) {
        const ssize_t wrote = ::pwrite(fd, bytes, count, offset);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        bytes += wrote;
        count -= static_cast<std::size_t>(wrote);
        offset += wrote;
    }
    return true;
}

void Copy(Spool& spool)
{
    std::vector<char> chunk(kChunkBytes);
    std::string error;
    for (;;) {
        pollfd fds[2] = {{spool.input, POLLIN, 0}, {spool.wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            error = std::strerror(errno);
            break;
        }
        if (fds[1].revents != 0)
            break;   // stopped
        const ssize_t got = ::read(spool.input, chunk.data(), chunk.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0) {
            error = std::strerror(errno);
            break;
        }
        if (got == 0)
            break;
        long long filled = 0;
        {
            std::lock_guard<std::mutex> lock(spool.mutex);
            filled = spool.filled;
        }
        if (!WriteAt(spool.file, chunk.data(), static_cast<std::size_t>(got), filled)) {
            error = std::string("the temporary copy: ") + std::strerror(errno);
            break;
        }
        filled += got;
        const bool header = filled >= kHeaderWindow;
        std::lock_guard<std::mutex> lock(spool.mutex);
        if (header && !spool.headerdone) {
            MendWavHeader(spool);
            spool.headerdone = true;
        }
        spool.filled = filled;
        spool.grown.notify_all();
    }
    std::lock_guard<std::mutex> lock(spool.mutex);
    if (!spool.headerdone) {
        MendWavHeader(spool);
        spool.headerdone = true;
    }
    spool.ended = true;
    spool.error = error;
    spool.grown.notify_all();
}

// Waits until the bytes up to `end` have arrived, or the input has ended; returns the bytes
// that are there.
long long WaitFor(Spool& spool, long long end)
{
    std::unique_lock<std::mutex> lock(spool.mutex);
    spool.grown.wait(lock, [&] {
        return spool.ended || (spool.headerdone && spool.filled >= end);
    });
    return spool.filled;
}

// Asked first, before the header is read: a short input has ended by the time its header
// window is there, and then its true length is known.
sf_count_t GetLength(void* data)
{
    Spool& spool = *static_cast<Spool*>(data);
    WaitFor(spool, 0);
    std::lock_guard<std::mutex> lock(spool.mutex);
    return spool.ended ? spool.filled : spool.told;
}

sf_count_t Seek(sf_count_t offset, int whence, void* data)
{
    Spool& spool = *static_cast<Spool*>(data);
    sf_count_t base = 0;
    if (whence == SEEK_CUR)
        base = spool.at;
    else if (whence == SEEK_END)
        base = WaitFor(spool, std::numeric_limits<long long>::max());
    spool.at = std::max<sf_count_t>(0, base + offset);
    return spool.at;
}

sf_count_t Read(void* out, sf_count_t count, void* data)
{
    Spool& spool = *static_cast<Spool*>(data);
    {
        // Nothing lies past the told length until the input has ended.
        std::lock_guard<std::mutex> lock(spool.mutex);
        if (!spool.ended && spool.headerdone)
            count = std::max<sf_count_t>(0, std::min<sf_count_t>(count, spool.told - spool.at));
    }
    if (count == 0)
        return 0;
    const long long filled = WaitFor(spool, spool.at + count);
    const sf_count_t available =
        std::min<sf_count_t>(count, std::max<sf_count_t>(0, filled - spool.at));
    sf_count_t done = 0;
    while (done < available) {
        const ssize_t got = ::pread(spool.file, static_cast<char*>(out) + done,
                                    static_cast<std::size_t>(available - done), spool.at + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    spool.at += done;
    return done;
}

sf_count_t Write(const void*, sf_count_t, void*) { return 0; }

sf_count_t Tell(void* data) { return static_cast<Spool*>(data)->at; }

}  // namespace

Spool* StartSpool(int fd, std::string& error)
{
    const char* tmpdir = std::getenv("TMPDIR");
    std::string path = (tmpdir != nullptr && *tmpdir != 0 ? tmpdir : "/tmp");
    const std::string folder = path;
    path += kTemplate;
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    const int file = ::mkstemp(name.data());   // O_EXCL: a name someone holds is never used
    if (file < 0) {
        error = "cannot make a temporary copy in " + folder + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    ::unlink(name.data());
    ::fcntl(file, F_SETFD, FD_CLOEXEC);
    Spool* spool = new Spool;
    spool->input = fd;
    spool->file = file;
    if (::pipe(spool->wake) != 0) {
        error = std::string("cannot read it: ") + std::strerror(errno);
        ::close(file);
        ::close(fd);
        delete spool;
        return nullptr;
    }
    spool->copier = std::thread(Copy, std::ref(*spool));
    return spool;
}

sf_private_tag* OpenSpooled(Spool& spool, SF_INFO& info)
{
    static SF_VIRTUAL_IO io = {GetLength, Seek, Read, Write, Tell};
    spool.at = 0;
    return sf_open_virtual(&io, SFM_READ, &info, &spool);
}

std::string SpoolError(Spool& spool)
{
    std::lock_guard<std::mutex> lock(spool.mutex);
    return spool.error;
}

std::size_t PeekSpool(Spool& spool, unsigned char* bytes, std::size_t count)
{
    long long filled = 0;
    {
        std::lock_guard<std::mutex> lock(spool.mutex);
        filled = spool.filled;
    }
    const std::size_t there = std::min<std::size_t>(count, static_cast<std::size_t>(filled));
    const ssize_t got = ::pread(spool.file, bytes, there, 0);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

long long SpoolLength(Spool& spool)
{
    std::lock_guard<std::mutex> lock(spool.mutex);
    return spool.ended ? spool.filled : -1;
}

void StopSpool(Spool* spool)
{
    if (spool == nullptr)
        return;
    const char stop = 0;
    while (::write(spool->wake[1], &stop, 1) < 0 && errno == EINTR) {
    }
    spool->copier.join();
    for (int fd : {spool->input, spool->file, spool->wake[0], spool->wake[1]})
        ::close(fd);
    delete spool;
}
