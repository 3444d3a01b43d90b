// SPDX-License-Identifier: MIT
// One bit from the edges inside its window, given where the bit clock says it starts and
// how long it lasts. The cycles are judged by their place in the bit, relative to the
// tracked period, never by counts of samples: a 0 is a short cycle then a long one, a 1
// three short ones, and the long cycle must look like one (its middle crossing halfway),
// not like two short cycles with an edge lost.
#pragma once

#include "Edges.h"

#include <array>
#include <cstddef>

enum class BitTrust { Clean, Repaired, Doubtful };

struct BitReading {
    int value = 0;
    BitTrust trust = BitTrust::Doubtful;
    bool endfound = false;   // the edge that starts the next bit was seen near its time
    double end = 0;          // its time, when found
    int edges = 0;           // edges seen in the window: 0 means no signal there
    double fit = 0;          // the farthest edge from its place, as a fraction of its tolerance
    int stray = 0;           // edges inside the bit that no template explains, though ignored
    std::array<double, 5> found{-1, -1, -1, -1, -1};   // its template's crossings, in bits; -1 none
};

// Where the crossings inside a bit lie, in bits from its start. A filter's phase shift
// moves them, so a reading takes them from the leader's own cycles.
struct BitPlaces {
    std::array<double, 3> zero;   // a 0: middle, boundary, middle
    std::array<double, 5> one;    // a 1: middle, boundary, middle, boundary, middle
};

// The places as ENCASS writes them.
extern const BitPlaces kWrittenPlaces;

// `edges` are in time order and include everything from before `start` to past one
// period after it. A boundary edge is a rising one, or a falling one when `inverted`.
BitReading ReadBit(const Edge* edges, std::size_t count, double start, double period,
                   bool inverted, const BitPlaces& places = kWrittenPlaces);
// The same, into `bit`: a reader reading bit after bit keeps one.
void ReadBit(BitReading& bit, const Edge* edges, std::size_t count, double start, double period,
             bool inverted, const BitPlaces& places);
