// SPDX-License-Identifier: MIT
// Tape names come from untrusted files; shown on a terminal, a control byte would be a
// command to it. This is the one way the programs make a name safe to show.
#pragma once

#include "Cassette.h"

#include <cstddef>
#include <string>

// The name with every byte outside 0x20..0x7E written as \xHH (upper-case hex digits);
// printable ASCII stays as it is.
std::string EscapeName(const BYTE* bytes, std::size_t count);
