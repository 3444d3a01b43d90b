// SPDX-License-Identifier: MIT
// A record's trust as its bytes are read: the bits the clock reconstructed under the
// checksum, kept with their moves in the sum so that a set of them that could cancel makes
// their bytes doubtful, and the one doubtful byte the checksum may settle.
#pragma once

#include "Feed.h"

#include <cstdint>
#include <vector>

// Where a reconstructed bit lies: in an address byte, the body or the checksum.
enum class Part { Address, Body, Checksum };

struct Place {
    Part part;
    std::size_t at;
};

// The bits reconstructed under the checksum. If one of them is wrong, the sum moves by
// its weight; if some of them are wrong together and their moves cancel (0x34 -> 0x30 with
// 0x49 -> 0x4D), the checksum cannot see it. `moves` holds each bit's move.
struct Repairs {
    std::vector<std::uint16_t> moves;
    std::vector<Place> places;
    double first = -1;   // where the first one lies
};

// The byte under the checksum with doubtful bits, when there is just one.
struct Unsettled {
    int bytes = 0;
    std::size_t at = 0;       // body index; the body's size and up for the checksum bytes
    BYTE bits = 0;
};

// Notes a byte read under the checksum: its reconstructed bits, its doubt.
void AddTrust(FoundRecord& record, const TapeByte& byte, Repairs& repairs, Part part,
              std::size_t at);
void NoteDoubtful(Unsettled& unsettled, std::size_t at, const TapeByte& byte);

// The checksum cannot vouch for the reconstructed bits when some of them cancel: their
// bytes are doubtful then.
void ConfirmRepairs(FoundRecord& record, const Repairs& repairs);

// One byte with one or two doubtful bits and everything else read well: of the values
// those bits allow, the checksum accepts at most one. Any error elsewhere makes the sum
// fail for all of them, so the check stays a check: it is never solved for the byte. It is
// blind to one error: a clean byte read off by an alternative's weight (2^k either way) makes
// that alternative's sum match, and the byte is settled wrong.
void SettleByChecksum(FoundRecord& record, const Unsettled& unsettled, Repairs& repairs);
