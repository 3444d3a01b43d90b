// SPDX-License-Identifier: MIT
// Preloaded into ENCASS or DECASS by the I/O fault tests (glibc only): VZ_FAIL_READ_AFTER=N
// fails reads of files (EIO) once N bytes have come, VZ_FAIL_WRITE_AFTER=N fails writes to
// files (EIO) once N bytes have gone, VZ_FAIL_CLOSE fails the close of a file open for
// writing, after closing it, VZ_FAIL_FSYNC fails every fsync and syncfs (EIO). Every read call a stream may make is wrapped, and
// mapping a file is refused so that a mapping reader falls back to reads.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

template <class Function>
Function* Next(const char* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

// Bytes that reads may still deliver; negative: no limit.
long long& Budget()
{
    static long long budget = [] {
        const char* text = std::getenv("VZ_FAIL_READ_AFTER");
        return text != nullptr ? std::atoll(text) : -1LL;
    }();
    return budget;
}

bool Limited(int fd) { return fd > 2 && Budget() >= 0; }

// Bytes that writes to files may still take; negative: no limit.
long long& WriteBudget()
{
    static long long budget = [] {
        const char* text = std::getenv("VZ_FAIL_WRITE_AFTER");
        return text != nullptr ? std::atoll(text) : -1LL;
    }();
    return budget;
}

bool WriteLimited(int fd) { return fd > 2 && WriteBudget() >= 0; }

bool FailsOnClose(int fd)
{
    if (fd <= 2 || std::getenv("VZ_FAIL_CLOSE") == nullptr)
        return false;
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// The stream now reports an error, as after a failed read of the device.
void MarkFailed(FILE* stream)
{
    stream->_flags |= _IO_ERR_SEEN;
    errno = EIO;
}

using FreadFunction = std::size_t(void*, std::size_t, std::size_t, FILE*);

std::size_t LimitedFread(FreadFunction* next, void* bytes, std::size_t size, std::size_t count,
                         FILE* stream)
{
    if (!Limited(fileno(stream)) || size == 0)
        return next(bytes, size, count, stream);
    const auto allowed = static_cast<std::size_t>(Budget()) / size;
    const std::size_t asked = count < allowed ? count : allowed;
    const std::size_t got = asked > 0 ? next(bytes, size, asked, stream) : 0;
    Budget() -= static_cast<long long>(got * size);
    if (got == asked && asked < count)
        MarkFailed(stream);
    return got;
}

using FwriteFunction = std::size_t(const void*, std::size_t, std::size_t, FILE*);

// Writes what the budget allows, then fails, as a device does that stops taking data.
std::size_t LimitedFwrite(FwriteFunction* next, const void* bytes, std::size_t size,
                          std::size_t count, FILE* stream)
{
    if (!WriteLimited(fileno(stream)) || size == 0)
        return next(bytes, size, count, stream);
    const auto allowed = static_cast<std::size_t>(WriteBudget()) / size;
    const std::size_t asked = count < allowed ? count : allowed;
    const std::size_t put = asked > 0 ? next(bytes, size, asked, stream) : 0;
    WriteBudget() -= static_cast<long long>(put * size);
    if (put < count)
        MarkFailed(stream);
    return put;
}

using PutcFunction = int(int, FILE*);

int LimitedPutc(PutcFunction* next, int c, FILE* stream)
{
    if (!WriteLimited(fileno(stream)))
        return next(c, stream);
    if (WriteBudget() == 0) {
        MarkFailed(stream);
        return EOF;
    }
    const int put = next(c, stream);
    if (put != EOF)
        --WriteBudget();
    return put;
}

using GetcFunction = int(FILE*);

int LimitedGetc(GetcFunction* next, FILE* stream)
{
    if (!Limited(fileno(stream)))
        return next(stream);
    if (Budget() == 0) {
        MarkFailed(stream);
        return EOF;
    }
    const int c = next(stream);
    if (c != EOF)
        --Budget();
    return c;
}

ssize_t LimitedRead(int fd, void* bytes, std::size_t count, std::size_t available)
{
    static auto* next = Next<ssize_t(int, void*, std::size_t)>("read");
    if (count > available)
        std::abort();   // what the fortified read would do
    if (!Limited(fd))
        return next(fd, bytes, count);
    if (Budget() == 0) {
        errno = EIO;
        return -1;
    }
    const auto allowed = static_cast<std::size_t>(Budget());
    const ssize_t got = next(fd, bytes, count < allowed ? count : allowed);
    if (got > 0)
        Budget() -= got;
    return got;
}

}  // namespace

extern "C" {

std::size_t fread(void* bytes, std::size_t size, std::size_t count, FILE* stream)
{
    static auto* next = Next<FreadFunction>("fread");
    return LimitedFread(next, bytes, size, count, stream);
}

std::size_t fread_unlocked(void* bytes, std::size_t size, std::size_t count, FILE* stream)
{
    static auto* next = Next<FreadFunction>("fread_unlocked");
    return LimitedFread(next, bytes, size, count, stream);
}

std::size_t fwrite(const void* bytes, std::size_t size, std::size_t count, FILE* stream)
{
    static auto* next = Next<FwriteFunction>("fwrite");
    return LimitedFwrite(next, bytes, size, count, stream);
}

std::size_t fwrite_unlocked(const void* bytes, std::size_t size, std::size_t count, FILE* stream)
{
    static auto* next = Next<FwriteFunction>("fwrite_unlocked");
    return LimitedFwrite(next, bytes, size, count, stream);
}

int fputc(int c, FILE* stream)
{
    static auto* next = Next<PutcFunction>("fputc");
    return LimitedPutc(next, c, stream);
}

int putc(int c, FILE* stream)
{
    static auto* next = Next<PutcFunction>("putc");
    return LimitedPutc(next, c, stream);
}

int fgetc(FILE* stream)
{
    static auto* next = Next<GetcFunction>("fgetc");
    return LimitedGetc(next, stream);
}

int getc(FILE* stream)
{
    static auto* next = Next<GetcFunction>("getc");
    return LimitedGetc(next, stream);
}

int _IO_getc(FILE* stream)
{
    static auto* next = Next<GetcFunction>("_IO_getc");
    return LimitedGetc(next, stream);
}

ssize_t read(int fd, void* bytes, std::size_t count)
{
    return LimitedRead(fd, bytes, count, count);
}

ssize_t __read_chk(int fd, void* bytes, std::size_t count, std::size_t available)
{
    return LimitedRead(fd, bytes, count, available);
}

void* mmap(void* at, std::size_t length, int protection, int flags, int fd, off_t offset)
{
    static auto* next = Next<void*(void*, std::size_t, int, int, int, off_t)>("mmap");
    if (fd >= 0 && Limited(fd)) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    return next(at, length, protection, flags, fd, offset);
}

void* mmap64(void* at, std::size_t length, int protection, int flags, int fd, off_t offset)
{
    return mmap(at, length, protection, flags, fd, offset);
}

int fclose(FILE* stream)
{
    static auto* next = Next<int(FILE*)>("fclose");
    const bool fail = FailsOnClose(fileno(stream));
    const int result = next(stream);
    if (!fail)
        return result;
    errno = EIO;
    return EOF;
}

int close(int fd)
{
    static auto* next = Next<int(int)>("close");
    const bool fail = FailsOnClose(fd);
    const int result = next(fd);
    if (!fail)
        return result;
    errno = EIO;
    return -1;
}

}  // extern "C"

// The flush to disk fails, as on a full or failing device.
extern "C" int fsync(int fd)
{
    if (std::getenv("VZ_FAIL_FSYNC") != nullptr) {
        errno = EIO;
        return -1;
    }
    return Next<int(int)>("fsync")(fd);
}

extern "C" int syncfs(int fd)
{
    if (std::getenv("VZ_FAIL_FSYNC") != nullptr) {
        errno = EIO;
        return -1;
    }
    return Next<int(int)>("syncfs")(fd);
}
