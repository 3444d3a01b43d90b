// SPDX-License-Identifier: MIT
// Crossings of the midline, found with hysteresis set from the measured amplitude so that
// hiss riding on a crossing gives one edge, not several. Each edge carries the time of the
// zero crossing interpolated between samples, so timing is in seconds at any rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

// Trivial, so that lists of edges are made and copied as plain memory: `Edge{}` is zero.
struct Edge {
    double time;   // seconds from the start of the file
    bool rising;   // from below the midline to above it
};
static_assert(std::is_trivial<Edge>::value, "edges copied as plain memory");

struct EdgeDetector {
    double rate = 0;
    float hysteresis = 0.3f;   // a fraction of the mean magnitude
    bool high = false;
    float previous = 0;
    double crossing = 0;       // frame of the last zero crossing, interpolated
    float least = 0;           // the lowest threshold: kLeastThreshold, or the file's floor
    bool wide = false;         // compare 256 bits at a time: the processor can
};

// Whether this processor compares 256 bits at a time (AVX2): the edges are the same either way.
bool WideVectors();

// Until the file's floor is known: below 16-bit dither, so digital silence gives no edges.
constexpr float kLeastThreshold = 2e-5f;

void StartEdges(EdgeDetector& state, double rate, float hysteresis);
// A deep file (24 bits, float) has its own floor below 16-bit dither: the lowest threshold
// comes down to the mean magnitude of its quietest stretch, never below it. `floor` <= 0
// when not measured yet.
void FollowNoiseFloor(EdgeDetector& state, float floor);

// Appends the edges among `n` conditioned samples, the first of them being frame `first`.
void FindEdges(EdgeDetector& state, const float* samples, const float* amplitude,
               std::size_t n, std::int64_t first, std::vector<Edge>& edges);
