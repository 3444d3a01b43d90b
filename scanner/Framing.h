// SPDX-License-Identifier: MIT
// Where a record begins: the leader locked, the record framed by the bit pattern of the
// leader's last byte and the preamble, and the gap after the name, found by its timing,
// which frames the addresses when the preamble and header are lost.
#pragma once

#include "Feed.h"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

struct RecordSettings {
    int polarity = -1;           // -1: found from the leader; 0 normal; 1 inverted
    ClockSettings clock;
};

enum class Framing {
    Framed,     // the preamble read: the type byte comes next
    AtGap,      // the preamble lost, the record found again at the gap: addresses next
    Lost,
    Handed,     // stopped in a long leader at LeaderMarks' `exit`, its state noted
};

// A reading of a long leader at one of its clean leader bytes: all that the rest of its
// reading depends on, but for where its lock began and the bounds the lock set its period.
// Two readings of one leader begun at different places, each long enough, come to the same.
struct LeaderState {
    double start = 0;            // the clock's
    double period = 0;
    BitPlaces places = kWrittenPlaces;
    bool inverted = false;
    int silentbits = 0;
    std::uint64_t bits = 0;      // the last bits read, and which were doubtful
    std::uint64_t doubtful = 0;
};

bool SameState(const LeaderState& a, const LeaderState& b);

// Where FrameRecord notes a long leader's state: at the first clean leader byte that ends
// from `entry` on (the reading goes on), and from `exit` on (the reading stops there).
struct LeaderMarks {
    double entry = std::numeric_limits<double>::infinity();
    double exit = std::numeric_limits<double>::infinity();
    bool entered = false;
    LeaderState atentry;
    LeaderState atexit;          // with Framing::Handed
};

// A search's readings of long leaders that go on from the stretch of the file before it and
// on into the one after it. Its first reading, begun inside such a leader, notes its state at
// `marks.entry`; any reading still in a long leader at `marks.exit` stops there, handing on.
struct Handover {
    LeaderMarks marks;
    bool begun = false;          // the first reading has begun
    // The first reading, entered: from its entry to where it ended (a record read to its
    // end, the leader lost, or handed on).
    bool entryended = false;
    double lowest = 0;           // the period's range over that, before its bounds
    double highest = 0;
    double calibrated = 0;       // its own lock's period
    int entrylost = -1;          // its leader in the search's `lost`, when lost
    bool entryrecord = false;    // the record just read is its own
    bool lockspeed = false;      // that record's speed is its lock's, no clean bit read
    double entryleaderend = 0;   // where its leader ended, framing its record or lost
    // The reading that stopped at the exit.
    bool handed = false;
    bool handedentry = false;    // the first reading, entered
    double leaderstart = 0;      // its lock's run of pairs began there
    double handedcalibrated = 0; // its clock's calibration
    double handedperiod = 0;     // its lock's period
    // It took the place of a long leader lost just before it, which stays open, not in
    // `lost`: the record it leads to may still take that leader's place, or it may be lost
    // further on.
    bool held = false;
    LostLeader open;
    bool openisentry = false;    // the leader the first reading lost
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
    Handover* handover = nullptr;
};

// Feeds edges to the leader search until it locks (true) or the recording or `latest`
// passes (false).
bool FindLeader(EdgeFeed& feed, const RecordSettings& settings, double latest,
                LeaderLock& lock, RecordSearch& search);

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
// after the name, found by its timing, frames what follows. Given `marks`, a long leader's
// state is noted where they say (the clock's period range starts again at the entry).
Framing FrameRecord(Reader& reader, FrameFacts& facts, LeaderMarks* marks = nullptr);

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
