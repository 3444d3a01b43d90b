// SPDX-License-Identifier: MIT
// A record's trust as its bytes are read: the bits the clock reconstructed under the
// checksum, kept with their moves in the sum so that a set of them that could cancel makes
// their bytes doubtful, and the one doubtful byte the checksum may settle, with the evidence
// of every bit it could be confused with.
#pragma once

#include "Feed.h"

#include <array>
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

// How far each bit of a byte (bit 0 first) can be trusted: the log-likelihood ratio of the
// value read over the other. A reconstructed bit has none: the moves of those are weighed
// against each other instead.
using BitEvidence = std::array<float, 8>;

// The edge reading's evidence, from what it knows of a byte: a doubtful bit is even odds, a
// clean one as sure as a matched reading's at the edge of doubt, a firm byte's as its firm ones.
BitEvidence EdgeEvidence(const TapeByte& byte);

// The byte under the checksum with doubtful bits, when there is just one, and the evidence
// of every byte under the checksum, in order: body, then the checksum's two. An edge reading's
// bytes share a handful of arrays, so each byte keeps the index of its array among those met
// so far, and a long record read in many readings at once holds little more than its bytes.
struct Unsettled {
    int bytes = 0;
    std::size_t at = 0;       // body index; the body's size and up for the checksum bytes
    BYTE bits = 0;
    std::vector<BitEvidence> kinds;         // the arrays met, each once among the latest few
    std::vector<std::uint32_t> evidence;    // each byte's, as its index in `kinds`
};

// The evidence of the byte `at` under the checksum.
const BitEvidence& EvidenceAt(const Unsettled& unsettled, std::size_t at);

// Notes a byte read under the checksum: its reconstructed bits, its doubt, its evidence.
void AddTrust(FoundRecord& record, const TapeByte& byte, Repairs& repairs, Part part,
              std::size_t at);
void NoteDoubtful(Unsettled& unsettled, std::size_t at, const TapeByte& byte,
                  const BitEvidence& evidence);

// The checksum cannot vouch for the reconstructed bits when some of them cancel: their
// bytes are doubtful then.
void ConfirmRepairs(FoundRecord& record, const Repairs& repairs);

// One byte with one or two doubtful bits and everything else read well: of the values
// those bits allow, the checksum accepts at most one. Any error elsewhere makes the sum
// fail for all of them, so the check stays a check: it is never solved for the byte. One
// error it cannot see: a clean bit read wrong whose flip moves the sum as the settled
// value's does against another value (bit k of any byte, 2^k either way, as its value read
// allows; the checksum's own bits) makes that other value's sum match. So the settle stands
// only when the odds of all such bits together, by their evidence, against the doubtful
// bits' are small; a bit the clock reconstructed is weighed by ConfirmRepairs instead.
void SettleByChecksum(FoundRecord& record, const Unsettled& unsettled, Repairs& repairs);

// Another whole reading of the same record contradicts the settle: it reads clean, and off
// by just that flip, one of the bits the settle cannot tell from its own that the settling
// reading was no surer of than a clean bit at the edge of doubt. A reading of the settled
// byte itself as first read does not: where one reading was in doubt, the others' clean
// readings of that byte are often wrong together.
bool SettleContradicted(const FoundRecord& record, const FoundRecord& witness);
