// SPDX-License-Identifier: MIT
// The edge feed the record reader draws on, filled block by block by whatever reads the
// audio, and the bit clock's walk over it: one bit, then one tape byte of eight, each with
// what the reader knows of its trust.
#pragma once

#include "Bits.h"
#include "Clock.h"
#include "Edges.h"
#include "Record.h"

#include <functional>
#include <vector>

struct EdgeFeed {
    std::vector<Edge> edges;     // in time order
    std::size_t first = 0;       // edges before this one are used up
    double done = 0;             // the edges are complete up to this time
    bool ended = false;          // the recording has no more samples
    double endtime = 0;          // where it ended
    std::function<bool(EdgeFeed&)> more;   // appends the next block's edges; false at the end
};

// Fills the feed until its edges reach `time`; false when the recording ends first.
bool FeedUntil(EdgeFeed& feed, double time);
// Uses up the edges before `time`.
void DropBefore(EdgeFeed& feed, double time);
// Drops the used-up edges when they are many.
void Compact(EdgeFeed& feed);

constexpr double kLookAhead = 1.25;   // bits of edges a bit needs past its start
constexpr double kWholeBit = 0.95;    // bits: a recording ending sooner after a bit's start cuts it

// The bit clock walking the feed.
struct Reader {
    EdgeFeed& feed;
    BitClock clock;
    bool inverted = false;
    bool cut = false;
    int silentbits = 0;       // bits in a row with no edge at all
    double periods = 0;       // the sum of the clock's period over the clean bits read
    int cleanbits = 0;
};

struct TapeByte {
    BYTE value = 0;
    ByteTrust trust = ByteTrust::Clean;
    BYTE repairedbits = 0;        // the bits reconstructed by the clock
    BYTE doubtfulbits = 0;        // the bits that could not be read
    double time = 0;              // where the byte began
    bool firm = true;             // every bit clean, fitting its template with margin, no stray edge
    double loosest = 0;           // the largest fit of its bits
    bool stopped = false;         // ended before its eighth bit
    BitReading last;              // its eighth bit, for the caller that holds the clock
};

// A bit outside the checksum must be firm: read clean, its edges near their places, no
// stray edge inside it.
bool Firm(const BitReading& bit);

// Reads the bit at the clock; false when the recording ends inside it.
bool ReadClockBit(Reader& reader, BitReading& bit);

// Eight bits, most significant first. With `holdlast` the clock stays at the eighth bit's
// start, for the caller to move on from it (across the gap, or by AdvanceClock).
// Given `stop`, it is asked after each of the first seven bits whether the byte ends there
// (`stopped` set then, the clock left where `stop` put it).
bool ReadTapeByte(Reader& reader, bool holdlast, TapeByte& byte,
                  const std::function<bool(const BitReading&)>& stop = {});
