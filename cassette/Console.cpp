// SPDX-License-Identifier: MIT
// Console and file identity on POSIX systems and on Windows.
#include "Console.h"

#include "Names.h"

#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

void Fail(const char* text)
{
    std::fputs(text, stdout);
    std::exit(1);
}

void PrintName(const BYTE* bytes, std::size_t count)
{
    if (!OutputIsTerminal()) {
        std::fwrite(bytes, 1, count, stdout);
        return;
    }
    char shown[kEscapedByteMax];
    for (std::size_t i = 0; i < count; ++i)
        std::fwrite(shown, 1, EscapeByte(bytes[i], shown), stdout);
}

#ifdef _WIN32

bool OutputIsTerminal()
{
    // _isatty also holds for NUL and other character devices; the screen buffer query
    // fails on anything but a console.
    CONSOLE_SCREEN_BUFFER_INFO info;
    return _isatty(_fileno(stdout)) &&
           GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info);
}

void ClearScreen()
{
    HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    // Fails when output is redirected: then there is no screen to clear.
    if (!OutputIsTerminal() || !GetConsoleScreenBufferInfo(console, &info))
        return;
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    const COORD home = {0, 0};
    DWORD written = 0;
    FillConsoleOutputCharacterA(console, ' ', cells, home, &written);
    FillConsoleOutputAttribute(console, info.wAttributes, cells, home, &written);
    SetConsoleCursorPosition(console, home);
}

void ReserveFileSpace(std::FILE*, std::uint64_t) {}

bool IsSameFile(std::FILE* open, const char* path)
{
    HANDLE other = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (other == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION a;
    BY_HANDLE_FILE_INFORMATION b;
    const HANDLE mine = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(open)));
    const bool same = GetFileInformationByHandle(mine, &a) &&
                      GetFileInformationByHandle(other, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(other);
    return same;
}

#else

bool OutputIsTerminal() { return isatty(fileno(stdout)) != 0; }

void ClearScreen()
{
    if (OutputIsTerminal())
        std::fputs("\x1b[2J\x1b[H", stdout);
}

void ReserveFileSpace(std::FILE* file, std::uint64_t bytes)
{
#if defined(__linux__)
    // Blocks set aside past the end of the file, which grows only as it is written.
    (void)fallocate(fileno(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
#else
    (void)file;
    (void)bytes;
#endif
}

bool IsSameFile(std::FILE* open, const char* path)
{
    struct stat mine {};
    struct stat other {};
    return fstat(fileno(open), &mine) == 0 && stat(path, &other) == 0 &&
           mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

#endif
