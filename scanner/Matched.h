// SPDX-License-Identifier: MIT
// A record's region read again from its samples, for when its crossings are too noisy to
// count: a linear-phase band-pass scaled to the leader's speed, each bit decided by
// correlation against the two bit waveforms and kept with its margin against the noise
// measured on the leader, the bit clock followed by the correlation's timing error; then,
// where that reading is not trusted, the same bits weighed as the record's own showed best.
#pragma once

#include "Audio.h"
#include "Record.h"

#include <cstdint>
#include <vector>

// Where to read: from inside a leader the first reading locked on, up to `stop`.
struct MatchedRegion {
    double from = 0;   // seconds, in the leader, some way before its preamble
    double stop = 0;   // seconds: nothing past it is read
    double period = 0; // seconds per bit as the first reading measured it
    bool inverted = false;
    Channel channel = Channel::Mix;
};

// A bit's margin: its log-likelihood ratio, the evidence for the value decided over the other.
// Below kDoubtfulMargin the bit is doubtful; a type or name bit is firm from kFirmMargin on.
constexpr double kDoubtfulMargin = 6.0;
constexpr double kFirmMargin = 12.0;

// Reads the record after the leader at `region.from`; false when no preamble follows it there
// or the region ends inside the record. The record comes back with its trust decided by
// the same rules as an edge reading's (its position is the caller's to set). `framesread`
// counts the frames it read.
// The region of a record as the first reading found it: the leader before its preamble at
// the speed it measured, up to `stop` seconds.
MatchedRegion MatchedStart(const FoundRecord& record, double stop);

bool ReadMatched(AudioInput& audio, const MatchedRegion& region, FoundRecord& record,
                 std::int64_t& framesread);

// The tones at frequencies lo + (k + 0.5) step of the sample rate (k below `steps`), each
// weighed by gain[k] (1 where `gain` is null), summed at each tap n of `in` (their cosines)
// and `quadrature` (their sines): the band filters' responses before their window.
void SumTones(double lo, double step, int steps, const double* gain, std::vector<double>& in,
              std::vector<double>& quadrature);
