// SPDX-License-Identifier: MIT
// A two-state comparator: an edge is declared when the signal passes the threshold on the
// far side, and dated at the zero crossing that led there.
#include "Edges.h"

void StartEdges(EdgeDetector& state, double rate, float hysteresis)
{
    state = EdgeDetector{};
    state.rate = rate;
    state.hysteresis = hysteresis;
    state.least = kLeastThreshold;
}

void FollowNoiseFloor(EdgeDetector& state, float floor)
{
    if (floor > 0 && floor < kLeastThreshold)
        state.least = floor;
}

void FindEdges(EdgeDetector& state, const float* samples, const float* amplitude,
               std::size_t n, std::int64_t first, std::vector<Edge>& edges)
{
    bool high = state.high;
    float previous = state.previous;
    double crossing = state.crossing;
    const double base = static_cast<double>(first);
    const float hysteresis = state.hysteresis;
    const float least = state.least;
    const double rate = state.rate;
    for (std::size_t i = 0; i < n; ++i) {
        const float x = samples[i];
        float threshold = hysteresis * amplitude[i];
        if (threshold < least)
            threshold = least;
        if (!high) {
            if (previous <= 0 && x > 0)
                crossing = base + static_cast<double>(i) - 1.0 +
                           static_cast<double>(previous / (previous - x));
            if (x > threshold) {
                high = true;
                edges.push_back(Edge{crossing / rate, true});
            }
        } else {
            if (previous >= 0 && x < 0)
                crossing = base + static_cast<double>(i) - 1.0 +
                           static_cast<double>(previous / (previous - x));
            if (x < -threshold) {
                high = false;
                edges.push_back(Edge{crossing / rate, false});
            }
        }
        previous = x;
    }
    state.high = high;
    state.previous = previous;
    state.crossing = crossing;
}
