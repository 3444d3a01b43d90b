// SPDX-License-Identifier: MIT
// Tape names come from untrusted files; shown on a terminal, a control byte would be a
// command to it. This is the one way the programs make a name safe to show.
#pragma once

#include "Cassette.h"

#include <cstddef>
#include <string>

// The most characters one byte is shown as.
constexpr std::size_t kEscapedByteMax = 4;

// One byte as it is shown: printable ASCII (0x20..0x7E) stays as it is, any other byte is
// written as \xHH (upper-case hex digits). Returns how many characters went to `shown`.
inline std::size_t EscapeByte(BYTE b, char* shown)
{
    constexpr char kHex[] = "0123456789ABCDEF";
    if (b >= 0x20 && b <= 0x7E) {
        shown[0] = static_cast<char>(b);
        return 1;
    }
    shown[0] = '\\';
    shown[1] = 'x';
    shown[2] = kHex[b >> 4];
    shown[3] = kHex[b & 0x0F];
    return kEscapedByteMax;
}

// The name with every byte escaped as EscapeByte has it. Inline, so that only the programs
// that show names in strings (SCANCASS) carry the string code: ENCASS and DECASS print byte
// by byte and need no C++ runtime library.
inline std::string EscapeName(const BYTE* bytes, std::size_t count)
{
    std::string shown;
    shown.reserve(count);
    char one[kEscapedByteMax];
    for (std::size_t i = 0; i < count; ++i)
        shown.append(one, EscapeByte(bytes[i], one));
    return shown;
}
