// SPDX-License-Identifier: MIT
// Leader lock on short-long cycle pairs, and a first-order tracking loop for the bit clock.
#include "Clock.h"

#include <cmath>

namespace {

constexpr double kSlowest = 0.80;        // of the nominal bit: slower or faster decks
constexpr double kFastest = 1.25;
constexpr double kLeastRatio = 1.5;      // long over short cycle: 26 over 12 on the tape
constexpr double kMostRatio = 2.9;
constexpr double kPairSpread = 0.08;     // a pair may differ this much from the mean
constexpr double kShortLeast = 0.2;      // a short cycle, in bits
constexpr double kShortMost = 0.5;
constexpr int kMostShorts = 5;           // the 1 of each 0x80 gives three, the next pair one
constexpr double kPeriodSpread = 0.15;   // the tracked period stays this near the leader's
constexpr int kMeanPairs = 16;           // the mean pair length follows the last this many
constexpr double kDoubtfulPull = 0.5;    // of the phase gain, for the edge a doubtful bit ended on

void ResetTrack(LeaderTrack& track)
{
    track.previous = 0;
    track.pairs = 0;
    track.shorts = 0;
    track.mean = 0;
}

bool FeedTrack(LeaderTrack& track, double time, int& mostpairs)
{
    if (track.last < 0) {
        track.last = time;
        return false;
    }
    const double cycle = time - track.last;
    const double begin = track.last;
    track.last = time;
    if (track.previous > 0) {
        const double pair = track.previous + cycle;
        const double ratio = cycle / track.previous;
        const bool inrange = pair >= kSlowest * kNominalBit && pair <= kFastest * kNominalBit;
        const bool consistent =
            track.pairs == 0 || std::fabs(pair - track.mean) <= kPairSpread * track.mean;
        if (ratio >= kLeastRatio && ratio <= kMostRatio && inrange && consistent) {
            if (track.pairs == 0)
                track.first = begin - track.previous;
            ++track.pairs;
            const int weight = track.pairs < kMeanPairs ? track.pairs : kMeanPairs;
            track.mean += (pair - track.mean) / weight;
            track.previous = 0;
            track.shorts = 0;
            if (track.pairs > mostpairs)
                mostpairs = track.pairs;
            return track.pairs >= kLockPairs;
        }
        // The waiting cycle was no pair's short half: it must be a short cycle of a 1.
        if (track.pairs > 0) {
            const double share = track.previous / track.mean;
            if (share < kShortLeast || share > kShortMost || ++track.shorts > kMostShorts)
                ResetTrack(track);
        }
    }
    track.previous = cycle;
    return false;
}

} // namespace

void StartLeaderSearch(LeaderSearch& search, int polarity)
{
    search = LeaderSearch{};
    search.polarity = polarity;
}

bool FeedLeader(LeaderSearch& search, const Edge& edge, LeaderLock& lock)
{
    const int which = edge.rising ? 0 : 1;
    if (search.polarity >= 0 && search.polarity != which)
        return false;
    LeaderTrack& track = search.track[which];
    if (!FeedTrack(track, edge.time, search.mostpairs))
        return false;
    lock.start = edge.time;
    lock.period = track.mean;
    lock.inverted = which == 1;
    lock.leaderstart = track.first;
    return true;
}

void StartClock(BitClock& clock, const LeaderLock& lock, const ClockSettings& settings)
{
    clock.start = lock.start;
    clock.period = lock.period;
    clock.calibrated = lock.period;
    clock.settings = settings;
}

void AdvanceClock(BitClock& clock, const BitReading& bit)
{
    const double predicted = clock.start + clock.period;
    if (!bit.endfound) {
        clock.start = predicted;
        return;
    }
    const double error = bit.end - predicted;
    if (bit.trust == BitTrust::Clean) {
        clock.period += clock.settings.periodgain * (bit.end - clock.start - clock.period);
        const double least = clock.calibrated * (1.0 - kPeriodSpread);
        const double most = clock.calibrated * (1.0 + kPeriodSpread);
        clock.period = clock.period < least ? least : (clock.period > most ? most : clock.period);
    }
    const double gain = bit.trust == BitTrust::Doubtful ? kDoubtfulPull * clock.settings.phasegain
                                                        : clock.settings.phasegain;
    clock.start = predicted + gain * error;
}
