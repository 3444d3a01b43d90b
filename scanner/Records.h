// SPDX-License-Identifier: MIT
// Records from a stream of edges: the record framed (Framing), then read element by
// element (type, name, the gap, addresses, body, checksum, the silence after it) and its
// trust decided (Trust, and the one outcome rule beside the record).
// Nothing here knows of audio files: the edges come from whatever fills the feed.
#pragma once

#include "Feed.h"
#include "Framing.h"
#include "Record.h"

// Reads the next record at or after the feed's position whose leader begins before
// `latest` seconds. False when the recording ends (or `latest` passes) without one; a
// record that the recording cuts is still found, with Outcome::Cut.
bool ReadRecord(EdgeFeed& feed, const RecordSettings& settings, double latest,
                FoundRecord& record, RecordSearch& search);

// True when a record whose leader ended at `leaderend`, read by a lock of `period` seconds a
// bit, takes the place of the long leader `lost` (found again after a dropout, or overtaking
// an echo).
bool TakesPlaceOf(const LostLeader& lost, double leaderend, double period);
