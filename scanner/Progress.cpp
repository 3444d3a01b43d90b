// SPDX-License-Identifier: MIT
// The progress line: drawn with a carriage return and blanks over what was there, which any
// terminal understands, and never longer than the terminal is wide, since a wrapped line
// cannot be redrawn in place.
#include "Progress.h"

#include "Names.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace {

constexpr std::chrono::milliseconds kRefresh{250};   // a few redraws a second
constexpr std::size_t kNarrowest = 20;                // columns, below which the width is unknown
constexpr const char* kEllipsis = "...";
constexpr double kLongestLength = 24 * 3600.0;        // seconds; beyond, no real capture

std::string Clock(double seconds)
{
    const long long whole = seconds > 0 ? std::llround(std::floor(seconds)) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", whole / 60, whole % 60);
    return text;
}

}  // namespace

std::string ProgressText(const std::string& file, double seconds, double length, int records,
                         std::size_t width)
{
    std::string tail = "  " + Clock(seconds);
    // A stream's header may give no length, or a made-up one (a recorder not yet stopped).
    if (length > 0 && length >= seconds && length <= kLongestLength)
        tail += " of " + Clock(length);
    tail += "  " + std::to_string(records) + (records == 1 ? " record" : " records");
    std::string name = EscapeName(reinterpret_cast<const BYTE*>(file.data()), file.size());
    const std::size_t room = width > tail.size() + 1 ? width - 1 - tail.size() : 0;
    if (name.size() > room) {
        const std::size_t ellipsis = std::char_traits<char>::length(kEllipsis);
        name = room > ellipsis ? kEllipsis + name.substr(name.size() - (room - ellipsis))
                               : std::string();
    }
    return name + tail;
}

void StartProgress(Progress& progress, bool wanted)
{
    progress = Progress{};
    progress.enabled = wanted && ::isatty(STDERR_FILENO) == 1;
    winsize size{};
    if (progress.enabled && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 &&
        size.ws_col >= kNarrowest)
        progress.width = size.ws_col;
}

void ShowProgress(Progress& progress, const std::string& file, double seconds, double length,
                  int records)
{
    if (!progress.enabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - progress.last < kRefresh)
        return;
    progress.last = now;
    const std::string text = ProgressText(file, seconds, length, records, progress.width);
    const std::size_t blanks = progress.drawn > text.size() ? progress.drawn - text.size() : 0;
    std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(blanks), "");
    if (blanks > 0)
        std::fprintf(stderr, "\r%s", text.c_str());
    std::fflush(stderr);
    progress.drawn = text.size() > 0 ? text.size() : 1;
}

void EraseProgress(Progress& progress)
{
    if (progress.drawn == 0)
        return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(progress.drawn), "");
    std::fflush(stderr);
    progress.drawn = 0;
}
