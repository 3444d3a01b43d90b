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

// How near the matched reading puts the last bits of a record's type and name, those a lossy
// codec's frame at the gap reaches, to other values: the most that any of them lies toward the
// value the record's own reading did not read it as, as a share of the way from its level to
// the other's (0 at its level, 1 at the other's). Crossings can read a clean bit where such a
// codec has left the waveform half way between the two.
struct HeaderLean {
    bool read = false;   // framed where the record was, and its header read
    double type = 0;
    double name = 0;     // its characters, not the 0 after them: the gap decides that
};

// The type and name of `record`, a reading of `audio` whose `framed` and speed are measured,
// weighed by the matched reading of its leader's end and its header alone.
HeaderLean WeighHeader(AudioInput& audio, const FoundRecord& record, std::int64_t& framesread);

// The tones at frequencies lo + (k + 0.5) step of the sample rate (k below `steps`), each
// weighed by gain[k] (1 where `gain` is null), summed at each tap n of `in` (their cosines)
// and `quadrature` (their sines): the band filters' responses before their window.
void SumTones(double lo, double step, int steps, const double* gain, std::vector<double>& in,
              std::vector<double>& quadrature);
