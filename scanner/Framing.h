// SPDX-License-Identifier: MIT
// Where a record begins: the leader locked, the record framed by the bit pattern of the
// leader's last byte and the preamble, and the gap after the name, found by its timing,
// which frames the addresses when the preamble and header are lost.
#pragma once

#include "Feed.h"

struct RecordSettings {
    int polarity = -1;           // -1: found from the leader; 0 normal; 1 inverted
    ClockSettings clock;
};

struct RecordSearch {
    bool sawtape = false;        // cycles shaped like a leader were seen
};

// Feeds edges to the leader search until it locks (true) or the recording or `latest`
// passes (false).
bool FindLeader(EdgeFeed& feed, const RecordSettings& settings, double latest,
                LeaderLock& lock, RecordSearch& search);

enum class Framing {
    Framed,     // the preamble read: the type byte comes next
    AtGap,      // the preamble and header lost, found again at the gap: addresses next
    Lost,
};

// Reads bits from the lock until the leader's last byte and the preamble have passed, for
// a leader of any length. Lost when the leader is lost or no preamble follows it (a run of
// 0x00 bytes in a body looks like a leader to the lock), or the recording ends. A long
// leader lost in a dropout may have taken the preamble and the header with it: the gap
// after the name, found by its timing, frames what follows.
Framing FrameRecord(Reader& reader);

// With the clock at the last name bit's start: moves it onto the first address bit, a known
// time after it. False when the recording ends first.
bool CrossGap(Reader& reader);
