// SPDX-License-Identifier: MIT
// The bit clock. The leader, 255 bytes of 0x80, gives the bit period as this recording plays
// it (each short-long cycle pair lasts one bit, whatever a filter's phase shift does to the
// ratio), its polarity and where the crossings lie inside a bit. Through the record the clock
// follows speed errors, drift, wow and flutter, and runs on by itself through a damaged bit.
#pragma once

#include "Bits.h"
#include "Edges.h"

#include "Cassette.h"

#include <array>

constexpr double kNominalBit = static_cast<double>(kSamplesPerBit) / kSampleRate;   // seconds, a bit

// The cycle pairs seen so far for one reading of the edges (one polarity).
struct LeaderTrack {
    double last = -1;        // the last boundary edge
    double middle = -1;      // the opposite edge since it, -1 for none
    double previous = 0;     // the cycle before, waiting for its long partner; 0 for none
    double previousmiddle = 0;   // where that cycle's opposite edge came, from its start
    int pairs = 0;           // short-long pairs in a row
    int shorts = 0;          // short cycles since the last pair
    std::array<double, 3> ones{};         // the three short cycles of a 1, as they came
    std::array<double, 3> onesmiddles{};  // and where their opposite edges came in them
    double mean = 0;         // mean pair length: the bit period
    double share = 0;        // mean share of the short cycle in a pair
    double first = 0;        // where the run of pairs began
    BitPlaces places = kWrittenPlaces;    // the crossings as this recording places them
    int onesseen = 0;        // the 1s whose places were measured
    int misses = 0;          // recent breaks in the run, each worth kMissCost, clean pairs
                             // paying it back one each
};

struct LeaderSearch {
    LeaderTrack track[2];    // [0]: boundaries on rising edges, [1]: on falling edges
    int polarity = -1;       // -1 both; 0 or 1 only that one
    int mostpairs = 0;       // the longest run seen, for telling tape from noise
};

struct LeaderLock {
    double start = 0;        // a bit boundary inside the leader
    double period = 0;       // seconds per bit
    bool inverted = false;
    double leaderstart = 0;  // where the run of pairs began
    BitPlaces places = kWrittenPlaces;   // where the bits' crossings lie
};

constexpr int kLockPairs = 40;   // under six leader bytes
// Hiss breaks a pair now and then; a run that has settled keeps its count through a break
// as long as it has this many clean pairs for each one.
constexpr int kMissCost = 12;
constexpr int kMostMisses = 2 * kMissCost;   // breaks close together: the run ends
constexpr int kSettledPairs = 12;            // before this, a break ends the run

void StartLeaderSearch(LeaderSearch& search, int polarity);
// Takes the next edge; true when the leader is locked, with `lock` filled.
bool FeedLeader(LeaderSearch& search, const Edge& edge, LeaderLock& lock);

struct ClockSettings {
    double periodgain = 0.08;   // how fast the period follows clean bits
    double phasegain = 0.8;     // how far the next start moves to the edge seen
};

struct BitClock {
    double start = 0;           // the current bit's start, seconds
    double period = 0;
    double calibrated = 0;      // the leader's period: the period stays near it
    BitPlaces places = kWrittenPlaces;
    ClockSettings settings;
    // The period each clean bit moved it to before the bounds around `calibrated`, lowest
    // and highest, since the clock started or these were last reset.
    double lowest = 0;
    double highest = 0;
};

void StartClock(BitClock& clock, const LeaderLock& lock, const ClockSettings& settings);
// Moves to the next bit: onto the edge the bit ended with when it was read well, by one
// period (the flywheel) when it was not. A clean bit pulls the period and the places of the
// crossings toward its own.
void AdvanceClock(BitClock& clock, const BitReading& bit);
// True when a clock calibrated at `calibrated` leaves every period from `lowest` to
// `highest` as it is: two clocks of different calibrations then move alike.
bool WithinBounds(double lowest, double highest, double calibrated);
