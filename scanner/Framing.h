// SPDX-License-Identifier: MIT
// Where a record begins: the leader locked, the record framed by the bit pattern of the
// leader's last byte and the preamble, and the gap after the name, found by its timing,
// which frames the addresses when the preamble and header are lost.
#pragma once

#include "Feed.h"

#include <array>
#include <functional>
#include <vector>

struct RecordSettings {
    int polarity = -1;           // -1: found from the leader; 0 normal; 1 inverted
    ClockSettings clock;
};

struct RecordSearch {
    bool sawtape = false;        // cycles shaped like a leader were seen
    std::vector<LostLeader> lost;   // long leaders that led to no record, in order
    // When set: called once a record's header is read, with the record being read (its
    // place, framing and header known; the rest fills in as the reading goes on).
    std::function<void(const FoundRecord&)> headed;
    // When set: called once a record's header is read, with that header concluded as a
    // reading of its own (its body unread); true ends the reading there, with that record.
    std::function<bool(const FoundRecord&)> headeronly;
};

// Feeds edges to the leader search until it locks (true) or the recording or `latest`
// passes (false).
bool FindLeader(EdgeFeed& feed, const RecordSettings& settings, double latest,
                LeaderLock& lock, RecordSearch& search);

enum class Framing {
    Framed,     // the preamble read: the type byte comes next
    AtGap,      // the preamble lost, the record found again at the gap: addresses next
    Lost,
};

// Type and name read before a gap found by its timing, when the bytes before it place them.
struct FramedHeader {
    bool found = false;
    TapeByte type;
    std::array<TapeByte, kNameBytes> name{};
    int namebytes = 0;           // terminator included, unless 17 characters
};

struct FrameFacts {
    int leaderbytes = 0;         // clean leader bytes read after the lock
    double leaderend = 0;        // where the last of them ended
    FramedHeader header;         // with Framing::AtGap
};

// Reads bits from the lock until the leader's last byte and the preamble have passed, for
// a leader of any length. Lost when the leader is lost or no preamble follows it (a run of
// 0x00 bytes in a body looks like a leader to the lock), or the recording ends. A long
// leader lost in a dropout may have taken the preamble and the header with it: the gap
// after the name, found by its timing, frames what follows.
Framing FrameRecord(Reader& reader, FrameFacts& facts);

// A leader this long marks a record, even when nothing after it can be read.
constexpr int kRescueLeaderBytes = 32;

// True when `bit`, just read with no edge ending it, is the last bit of the name: nothing
// starts a bit for the gap's length, then a boundary edge comes where the first address bit
// must begin. The clock is then moved onto that edge.
bool AtGap(Reader& reader, const BitReading& bit);

// Whether the gap follows the bit at the clock, whatever that bit looked like: Yes moves the
// clock onto the first address bit; Unknown when no edge comes where that bit must begin.
enum class GapAfter { Yes, No, Unknown };

// The gap found by its timing alone, ahead of the clock: a boundary-free stretch as long as
// from the boundary inside the terminator's last bit to the first address bit, one falling
// edge in it. Looks no further than `within` seconds for the stretch to begin.
struct FoundGap {
    double lastbit = 0;          // where the name's last bit began
    double address = 0;          // where the first address bit begins
};
bool FindGapAhead(Reader& reader, double within, FoundGap& gap);
GapAfter LookForGap(Reader& reader);

// With the clock at the last name bit's start: moves it onto the first address bit, a known
// time after it. False when the recording ends first.
bool CrossGap(Reader& reader);
