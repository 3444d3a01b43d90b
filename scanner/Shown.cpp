// SPDX-License-Identifier: MIT
// The locale is asked for its character set alone (LC_CTYPE): messages, numbers and the
// report's words stay as they are in every locale.
#include "Shown.h"

#include "Names.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

namespace {

bool utf8 = false;

// Characters that are well-formed but must not reach a terminal raw: the C1 controls, and
// the marks that turn the direction of the text round so a name reads as another.
bool IsHidden(unsigned point)
{
    return (point >= 0x80 && point <= 0x9F) || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069) || point == 0x200E || point == 0x200F ||
           point == 0x061C;
}

}  // namespace

void ChooseShownNames()
{
    if (std::setlocale(LC_CTYPE, "") != nullptr)
        utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

std::size_t Utf8At(const std::string& text, std::size_t at, unsigned& point)
{
    const auto byte = [&text](std::size_t i) {
        return static_cast<unsigned>(static_cast<BYTE>(text[i]));
    };
    const unsigned lead = byte(at);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size())
        return 0;
    point = lead & (0x7FU >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    constexpr unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

std::string ShownPath(const std::string& path)
{
    std::string shown;
    char one[kEscapedByteMax];
    for (std::size_t i = 0; i < path.size();) {
        unsigned point = 0;
        const std::size_t length = utf8 ? Utf8At(path, i, point) : 0;
        if (length > 0 && !IsHidden(point)) {
            shown.append(path, i, length);
            i += length;
            continue;
        }
        shown.append(one, EscapeByte(static_cast<BYTE>(path[i]), one));
        ++i;
    }
    return shown;
}
