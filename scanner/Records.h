// SPDX-License-Identifier: MIT
// Records from a stream of edges: the leader locked, the record framed by the bit pattern
// of the leader's end and the preamble, the header read, the gap after the name crossed by
// its known length, then addresses, body and checksum, and the record's trust decided.
// Nothing here knows of audio files: the edges come from whatever fills the feed.
#pragma once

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

struct RecordSettings {
    int polarity = -1;           // -1: found from the leader; 0 normal; 1 inverted
    ClockSettings clock;
};

struct RecordSearch {
    bool sawtape = false;        // cycles shaped like a leader were seen
};

// Reads the next record at or after the feed's position whose leader begins before
// `latest` seconds. False when the recording ends (or `latest` passes) without one; a
// record that the recording cuts is still found, with Outcome::Cut.
bool ReadRecord(EdgeFeed& feed, const RecordSettings& settings, double latest,
                FoundRecord& record, RecordSearch& search);

// The checksum and the record's structure decide its outcome; `repairedbits` says that
// some byte under the checksum was reconstructed.
Outcome DecideOutcome(const FoundRecord& record, bool repairedbits);

// Why a record read whole is not trusted, in words for a report; nullptr when it is
// trusted or cut. A record can fail with its sum matching: the header is outside the
// checksum, and bits the checksum cannot confirm stay doubtful.
const char* DistrustReason(const FoundRecord& record);
