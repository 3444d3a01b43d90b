// SPDX-License-Identifier: MIT
// The file's first bytes tell a format libsndfile does not read from a file that is not audio
// at all; the suggested commands name the user's own file, quoted for a POSIX shell.
#include "Unreadable.h"

#include <sndfile.h>

#include <cctype>
#include <cstdint>
#include <cstring>

namespace {

constexpr const char* kEmpty = "empty: 0 bytes";
constexpr const char* kNothingCame = "empty: the input ended before any byte came";
constexpr const char* kAac = "AAC is not read: ";
constexpr const char* kWma = "WMA is not read: ";
constexpr const char* kMakesWav = " makes a WAV file of it";
constexpr const char* kSnapshot = "a .vz snapshot, not a capture: ENCASS makes a WAV file of it";
constexpr const char* kNotAudio =
    "not an audio file: no format libsndfile reads (WAV, FLAC, AIFF, Ogg...)";
constexpr const char* kDamaged = "a damaged or unfinished audio file (libsndfile: ";
constexpr const char* kCannotRead = "cannot read it: ";
constexpr const char* kZeroSays = "the header says 0 samples but ";
constexpr const char* kZeroFollow = " bytes follow:";
constexpr const char* kZeroWhy = "recorded by a program that was stopped?";
constexpr const char* kRepairs = " repairs it";
constexpr const char* kNoSample = "no sound in it: no sample follows its header";

constexpr std::size_t kWavHeader = 12;   // "RIFF", its size, "WAVE"
constexpr std::size_t kChunkHeader = 8;  // four letters, a 32-bit size

bool At(const FileHead& head, std::size_t offset, const char* bytes, std::size_t count)
{
    return head.count >= offset + count && std::memcmp(head.bytes + offset, bytes, count) == 0;
}

std::uint32_t Le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The path as a shell word, or "" when it holds bytes that are better not shown in a
// command (the message would have to escape them).
std::string ShellWord(const std::string& path)
{
    bool plain = !path.empty() && path[0] != '-';
    for (const char c : path) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7E)
            return "";
        plain = plain && (std::isalnum(b) || std::strchr("_./+-,:=@%", c) != nullptr);
    }
    if (plain)
        return path;
    std::string quoted = "'";
    for (const char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The same name with its extension as `extension`: "side.m4a" -> "side.wav".
std::string Renamed(const std::string& path, const std::string& extension)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool has = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (has ? path.substr(0, dot) : path) + extension;
}

// A command on the file and a file made from it: `ffmpeg -i IN OUT`, with the user's names
// where they can be shown, else the placeholders.
std::string Command(const std::string& tool, const std::string& path, const std::string& made,
                    const std::string& in, const std::string& out)
{
    std::string from = ShellWord(path);
    std::string to = ShellWord(made);
    if (from.empty() || to.empty() || made == path) {
        from = in;
        to = out;
    }
    return "`" + tool + " " + from + " " + to + "`";
}

// The bytes after the data chunk's header of a RIFF WAVE file, or -1 when the header cannot
// be followed that far.
long long BytesAfterWavHeader(const FileHead& head)
{
    if (!At(head, 0, "RIFF", 4) || !At(head, 8, "WAVE", 4) || head.size < 0)
        return -1;
    std::size_t at = kWavHeader;
    while (at + kChunkHeader <= head.count) {
        const std::uint32_t size = Le32(head.bytes + at + 4);
        if (At(head, at, "data", 4))
            return head.size - static_cast<long long>(at + kChunkHeader);
        at += kChunkHeader + size + (size & 1);
    }
    return -1;
}

// 1107360 as "1,107,360".
std::string Grouped(long long number)
{
    std::string digits = std::to_string(number);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

}  // namespace

std::string RefusedFile(const std::string& path, const FileHead& head, int sferror,
                        const std::string& reason)
{
    if (head.size == 0)
        return head.pipe ? kNothingCame : kEmpty;
    if (sferror == SF_ERR_SYSTEM)
        return kCannotRead + reason;
    if (At(head, 4, "ftyp", 4))
        return kAac + Command("ffmpeg -i", path, Renamed(path, ".wav"), "in.m4a", "out.wav") +
               kMakesWav;
    static const unsigned char kAsf[] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
    if (head.count >= sizeof kAsf && std::memcmp(head.bytes, kAsf, sizeof kAsf) == 0)
        return kWma + Command("ffmpeg -i", path, Renamed(path, ".wav"), "in.wma", "out.wav") +
               kMakesWav;
    if (At(head, 0, "  \0\0", 4) || At(head, 0, "VZF0", 4))
        return kSnapshot;
    if (sferror == SF_ERR_UNRECOGNISED_FORMAT)
        return kNotAudio;
    return kDamaged + reason + ")";
}

std::string NoSamples(const std::string& path, const FileHead& head)
{
    const long long after = BytesAfterWavHeader(head);
    if (after <= 0)
        return kNoSample;
    return kZeroSays + Grouped(after) + kZeroFollow + " " + kZeroWhy + " " +
           Command("sox --ignore-length", path, Renamed(path, "-repaired.wav"), "in.wav",
                   "out.wav") +
           kRepairs;
}
