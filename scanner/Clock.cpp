// SPDX-License-Identifier: MIT
// Leader lock on cycle pairs that each last one bit, the places of the crossings learned from
// them, and a first-order tracking loop for the bit clock.
#include "Clock.h"

#include <algorithm>
#include <cmath>

namespace {

// Of the nominal bit, a pair's length: decks from 0.7 to 1.4 of the nominal speed.
constexpr double kShortestBit = 0.69;
constexpr double kLongestBit = 1.47;
// Long over short cycle: 26 over 12 on the tape, nearer 1.3 behind a filter whose phase
// shift moves the crossings; read the other way round, about 1.
constexpr double kLeastRatio = 1.2;
constexpr double kMostRatio = 2.9;
constexpr double kPairSpread = 0.08;     // a pair may differ this much from the mean
constexpr double kShareSpread = 0.08;    // bits: the short cycle's share stays this near its mean
constexpr double kShortLeast = 0.2;      // a short cycle, in bits
constexpr double kShortMost = 0.5;
constexpr int kMostShorts = 5;           // the 1 of each 0x80 gives three, the next pair one
constexpr int kOneShorts = 3;            // a 1: three short cycles
constexpr double kPeriodSpread = 0.15;   // the tracked period stays this near the leader's
constexpr int kMeanPairs = 16;           // the means follow the last this many pairs
constexpr int kMeanOnes = 4;             // and the last this many 1s
constexpr double kDoubtfulPull = 0.5;    // of the phase gain, for the edge a doubtful bit ended on
constexpr double kPlaceGain = 1.0 / 32;  // how fast the crossings' places follow clean bits

void ResetTrack(LeaderTrack& track)
{
    track.previous = 0;
    track.pairs = 0;
    track.shorts = 0;
    track.mean = 0;
    track.share = 0;
    track.places = kWrittenPlaces;
    track.onesseen = 0;
    track.misses = 0;
}

// A break in a run: a settled run with few breaks lately keeps its count and means, and
// takes up again at the next pair that fits them.
void Break(LeaderTrack& track)
{
    track.misses += kMissCost;
    if (track.pairs < kSettledPairs || track.misses > kMostMisses) {
        ResetTrack(track);
        return;
    }
    track.shorts = 0;
}

// The running mean `mean` moved toward `value` by one sample of `weight`.
void Follow(double& mean, double value, int weight)
{
    mean += (value - mean) / weight;
}

// The 1 whose three cycles came just before the pair that starts at its end.
void LearnOne(LeaderTrack& track)
{
    const double bit = track.ones[0] + track.ones[1] + track.ones[2];
    if (std::fabs(bit - track.mean) > kPairSpread * track.mean)
        return;
    const std::array<double, 5> at = {track.onesmiddles[0], track.ones[0],
                                      track.ones[0] + track.onesmiddles[1],
                                      track.ones[0] + track.ones[1],
                                      track.ones[0] + track.ones[1] + track.onesmiddles[2]};
    ++track.onesseen;
    const int weight = track.onesseen < kMeanOnes ? track.onesseen : kMeanOnes;
    for (std::size_t i = 0; i < at.size(); ++i)
        Follow(track.places.one[i], at[i] / bit, weight);
}

bool FeedTrack(LeaderTrack& track, double time, int& mostpairs)
{
    if (track.last < 0) {
        track.last = time;
        track.middle = -1;
        return false;
    }
    const double cycle = time - track.last;
    const double begin = track.last;
    // Where the opposite edge came in this cycle; half way when none was seen.
    const double middle = track.middle > begin ? track.middle - begin : cycle / 2;
    track.last = time;
    track.middle = -1;
    if (track.previous > 0) {
        const double pair = track.previous + cycle;
        const double ratio = cycle / track.previous;
        const double share = track.previous / pair;
        const bool inrange = pair >= kShortestBit * kNominalBit && pair <= kLongestBit * kNominalBit;
        const bool consistent = track.pairs == 0 ||
                                (std::fabs(pair - track.mean) <= kPairSpread * track.mean &&
                                 std::fabs(share - track.share) <= kShareSpread);
        if (ratio >= kLeastRatio && ratio <= kMostRatio && inrange && consistent) {
            if (track.pairs == 0)
                track.first = begin - track.previous;
            ++track.pairs;
            if (track.misses > 0)
                --track.misses;
            const int weight = track.pairs < kMeanPairs ? track.pairs : kMeanPairs;
            Follow(track.mean, pair, weight);
            Follow(track.share, share, weight);
            const std::array<double, 3> at = {track.previousmiddle, track.previous,
                                              track.previous + middle};
            for (std::size_t i = 0; i < at.size(); ++i)
                Follow(track.places.zero[i], at[i] / pair, weight);
            if (track.shorts == kOneShorts)
                LearnOne(track);
            track.previous = 0;
            track.shorts = 0;
            if (track.pairs > mostpairs)
                mostpairs = track.pairs;
            return track.pairs >= kLockPairs;
        }
        // The waiting cycle was no pair's short half: it must be a short cycle of a 1.
        if (track.pairs > 0) {
            const double part = track.previous / track.mean;
            if (part < kShortLeast || part > kShortMost || ++track.shorts > kMostShorts) {
                Break(track);
            } else if (track.shorts <= kOneShorts) {
                track.ones[static_cast<std::size_t>(track.shorts - 1)] = track.previous;
                track.onesmiddles[static_cast<std::size_t>(track.shorts - 1)] = track.previousmiddle;
            }
        }
    }
    track.previous = cycle;
    track.previousmiddle = middle;
    return false;
}

// The places of a clean bit's crossings moved toward where they were found, each chosen
// rather than branched to: which were found follows the signal.
template <std::size_t N>
void FollowPlaces(std::array<double, N>& places, const std::array<double, 5>& found)
{
    for (std::size_t i = 0; i < N; ++i) {
        const double moved = places[i] + kPlaceGain * (found[i] - places[i]);
        places[i] = found[i] >= 0 ? moved : places[i];
    }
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
    LeaderTrack& other = search.track[1 - which];
    if (other.last >= 0)
        other.middle = edge.time;
    if (search.polarity >= 0 && search.polarity != which)
        return false;
    LeaderTrack& track = search.track[which];
    if (!FeedTrack(track, edge.time, search.mostpairs))
        return false;
    lock.start = edge.time;
    lock.period = track.mean;
    lock.inverted = which == 1;
    lock.leaderstart = track.first;
    lock.places = track.places;
    return true;
}

void StartClock(BitClock& clock, const LeaderLock& lock, const ClockSettings& settings)
{
    clock.start = lock.start;
    clock.period = lock.period;
    clock.calibrated = lock.period;
    clock.places = lock.places;
    clock.settings = settings;
    clock.lowest = clock.highest = lock.period;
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
        clock.lowest = std::min(clock.lowest, clock.period);
        clock.highest = std::max(clock.highest, clock.period);
        const double least = clock.calibrated * (1.0 - kPeriodSpread);
        const double most = clock.calibrated * (1.0 + kPeriodSpread);
        clock.period = clock.period < least ? least : (clock.period > most ? most : clock.period);
        if (bit.value != 0)
            FollowPlaces(clock.places.one, bit.found);
        else
            FollowPlaces(clock.places.zero, bit.found);
    }
    const double gain = bit.trust == BitTrust::Doubtful ? kDoubtfulPull * clock.settings.phasegain
                                                        : clock.settings.phasegain;
    clock.start = predicted + gain * error;
}

bool WithinBounds(double lowest, double highest, double calibrated)
{
    return lowest >= calibrated * (1.0 - kPeriodSpread) && highest <= calibrated * (1.0 + kPeriodSpread);
}
