// SPDX-License-Identifier: MIT
// Escaping of tape names for display.
#include "Names.h"

std::string EscapeName(const BYTE* bytes, std::size_t count)
{
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown;
    // Enough when every byte is printable; each escaped byte needs three characters more, and the
    // string grows by itself.
    shown.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const BYTE b = bytes[i];
        if (b >= 0x20 && b <= 0x7E) {
            shown += static_cast<char>(b);
        } else {
            // The high four bits come first: 0x1B is shown as a backslash, then x1B.
            shown += "\\x";
            shown += kHex[b >> 4];
            shown += kHex[b & 0x0F];
        }
    }
    return shown;
}
