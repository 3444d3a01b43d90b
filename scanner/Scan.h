// SPDX-License-Identifier: MIT
// The whole signal side of SCANCASS for one capture file: open it, run the stages, retry a
// record whose checksum fails with other settings, and hand back every record found.
#pragma once

#include "Record.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ScanResult {
    bool readable = false;       // the file opened as audio and was read to its end
    std::string error;           // why not, or "no signal found": a line for standard error
    std::vector<FoundRecord> records;   // in the order they lie on the recording
    std::vector<LostLeader> leaders;    // leaders that led to no record, in order
    double secondsread = 0;      // of the file, by every reading the scan made of it
    double secondsahead = 0;     // of those, by retries begun while their record was read
};

// What the caller sees of a scan while it runs; either may be left empty.
struct ScanWatch {
    // Each record as soon as no later reading of the file can change it. With it set, every
    // record goes through it, once, and the result's `records` stay empty.
    std::function<void(FoundRecord&)> record;
    // When set, with `record`: each leader that led to no record, in its place among the
    // records, once no later reading of the file can give it one; the result's `leaders`
    // then stay empty. Records and leaders come in the order of the side, on a stereo file
    // too, where those after one that waits for the channels' readings wait with it.
    std::function<void(const LostLeader&)> leader;
    // After each block of the first pass: seconds read, and the length the file's header
    // gives (0 when it gives none).
    std::function<void(double seconds, double length)> progress;
};

// How a scan may share its work out. A file longer than two stretches is read in stretches,
// each on its own from a little before its start, each finishing the record it began, and
// their records joined as one pass over the whole would have them; the stretches depend on
// the file alone, so the threads change nothing of the result.
constexpr double kStretchSeconds = 180;

struct ScanOptions {
    unsigned threads = 1;                  // stretches, and then passes, read at once
    double stretch = kStretchSeconds;
    // One signal read alone, its retries included: the mix, the left or the right channel (a
    // mono file's one channel whichever is asked). None: the mix, and each channel of a stereo
    // file where the mix fails or the two channels carry different signals.
    std::optional<Channel> channel;
};

// The polarity a retry reads with: its row's own (-1 found from the leader, 0 normal, 1
// inverted), or for the row meant for the other polarity, the opposite of the reading's.
constexpr int kOppositePolarity = 2;
int RetryPolarity(int rowpolarity, bool inverted);

// A row of a retry read ahead with a stop of its own (frames), before the record's limit
// `stop` was known: true when, having read up to `reached`, it has read what a reading with
// that limit reads, and may go on as one.
bool AheadHolds(std::int64_t reached, std::int64_t ownstop, std::int64_t stop);

ScanResult ScanFile(const std::string& path, const ScanWatch& watch = {},
                    const ScanOptions& options = {});
