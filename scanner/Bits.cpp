// SPDX-License-Identifier: MIT
// Both bit values are laid over the edges as templates; the one that explains every edge
// is the bit. When neither fits exactly, the better one is taken only if it fits clearly
// better: that bit is reported as reconstructed, otherwise as doubtful.
#include "Bits.h"

#include "Waveforms.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

struct Expected {
    bool boundary;   // a boundary edge (cycle start) or a middle one (half way in a cycle)
    double at;       // place in the bit, in bits
};

// The crossings inside a bit as ENCASS writes it: where a run of high or low samples gives
// way to the other, a rise being a boundary and a fall the middle of a cycle.
template <std::size_t N>
constexpr std::array<Expected, N> Crossings(const std::array<BYTE, kSamplesPerBit>& wave)
{
    std::array<Expected, N> crossings{};
    std::size_t found = 0;
    for (std::size_t i = 1; i < wave.size(); ++i)
        if (IsHigh(wave[i]) != IsHigh(wave[i - 1]) && found < N)
            crossings[found++] = Expected{IsHigh(wave[i]),
                                          static_cast<double>(i) / kSamplesPerBit};
    return crossings;
}

// A 0: 6 high, 6 low, 13 high, 13 low. A 1: 6 + 7, 6 + 7, 6 + 6.
constexpr std::array<Expected, 3> kZero = Crossings<3>(BIT_0);
constexpr std::array<Expected, 5> kOne = Crossings<5>(BIT_1);

static_assert(!kZero[0].boundary && kZero[1].boundary && !kZero[2].boundary);
static_assert(!kOne[0].boundary && kOne[1].boundary && !kOne[2].boundary && kOne[3].boundary &&
              !kOne[4].boundary);
static_assert(kZero[1].at * kSamplesPerBit == 12 && kOne[3].at * kSamplesPerBit == 26);

// The same templates with their crossings at `places`.
template <std::size_t N>
std::array<Expected, N> Placed(const std::array<Expected, N>& written,
                               const std::array<double, N>& places)
{
    std::array<Expected, N> placed = written;
    for (std::size_t i = 0; i < N; ++i)
        placed[i].at = places[i];
    return placed;
}

constexpr double kBoundaryTolerance = 0.095;   // bits
constexpr double kMiddleTolerance = 0.12;      // middle crossings move with any offset
constexpr double kEndWindow = 0.15;            // the next bit's start, around 1 bit
constexpr double kFirstBoundary = 0.17;        // earlier boundaries are this bit's start
constexpr double kFirstMiddle = 0.05;
constexpr double kLastMiddle = 0.95;
constexpr std::size_t kMostEdges = 24;         // more in one bit is noise, not a bit
constexpr int kClearMargin = 2;                // a reconstruction must fit this much better
constexpr int kMostMisfits = 2;
constexpr double kBeforeEnd = 0.03;            // bits: inner edges end this far before the next bit
constexpr double kOwnStart = 0.1;              // bits: a boundary this early is the bit's own start

// The kept edges of one kind, in time order.
struct Kind {
    std::array<double, kMostEdges> at;
    std::size_t count = 0;
};

// The largest distance of a matched edge of each kind from its place, in bits.
struct Farthest {
    double boundary = 0;
    double middle = 0;
};

// The farthest matched edge as a fraction of its tolerance. Dividing rounds monotonically,
// so dividing the largest distance gives the largest of the fractions.
double Fit(const Farthest& farthest)
{
    return std::max(farthest.boundary / kBoundaryTolerance, farthest.middle / kMiddleTolerance);
}

// Edges wanted and not found plus edges found and not wanted; `farthest` the distances of
// the matched edges that lie farthest from their places, and `found` where each wanted edge
// was found (-1: not found). Of edges alike in distance, the later one is taken.
template <std::size_t N>
int Misfits(const std::array<Expected, N>& expected, const Kind& boundaries, const Kind& middles,
            Farthest& farthest, std::array<double, 5>& found)
{
    std::array<bool, kMostEdges> usedboundary{};
    std::array<bool, kMostEdges> usedmiddle{};
    int matched = 0;
    farthest = Farthest{};
    for (std::size_t k = 0; k < N; ++k) {
        const Expected& want = expected[k];
        found[k] = -1;
        const Kind& kind = want.boundary ? boundaries : middles;
        std::array<bool, kMostEdges>& used = want.boundary ? usedboundary : usedmiddle;
        const double tolerance = want.boundary ? kBoundaryTolerance : kMiddleTolerance;
        std::size_t best = kind.count;
        double bestdistance = tolerance;
        for (std::size_t i = 0; i < kind.count; ++i) {
            if (kind.at[i] - want.at > tolerance)
                break;   // in time order: every later edge is farther still
            if (used[i])
                continue;
            const double distance = std::fabs(kind.at[i] - want.at);
            if (distance <= bestdistance) {
                best = i;
                bestdistance = distance;
            }
        }
        if (best < kind.count) {
            used[best] = true;
            found[k] = kind.at[best];
            double& far = want.boundary ? farthest.boundary : farthest.middle;
            far = std::max(far, bestdistance);
            ++matched;
        }
    }
    const int missing = static_cast<int>(N) - matched;
    const int extra = static_cast<int>(boundaries.count + middles.count) - matched;
    return missing + extra;
}

} // namespace

const BitPlaces kWrittenPlaces = {{kZero[0].at, kZero[1].at, kZero[2].at},
                                  {kOne[0].at, kOne[1].at, kOne[2].at, kOne[3].at, kOne[4].at}};

BitReading ReadBit(const Edge* edges, std::size_t count, double start, double period,
                   bool inverted, const BitPlaces& places)
{
    BitReading bit;
    // The edges of the window, placed in bits from the start.
    struct WindowEdge {
        bool boundary;
        double at;
    };
    std::array<WindowEdge, kMostEdges> window;
    std::size_t seen = 0;
    const double scale = 1.0 / period;
    double bestend = kEndWindow;
    double last = 1.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double at = (edges[i].time - start) * scale;
        if (at <= 0.0)
            continue;
        if (at > 1.0 + kEndWindow)
            break;
        if (seen == kMostEdges)
            return bit;   // more edges than any bit has: noise
        const bool boundary = edges[i].rising != inverted;
        window[seen++] = WindowEdge{boundary, at};
        if (boundary && std::fabs(at - 1.0) <= bestend) {
            bestend = std::fabs(at - 1.0);
            bit.endfound = true;
            bit.end = edges[i].time;
            last = at;
        }
    }
    bit.edges = static_cast<int>(seen);
    Kind boundaries;
    Kind middles;
    int stray = 0;
    for (std::size_t i = 0; i < seen && window[i].at < last - kBeforeEnd; ++i) {
        const WindowEdge& edge = window[i];
        const bool keep = edge.boundary ? (edge.at >= kFirstBoundary && edge.at <= 1.0 - kEndWindow)
                                        : (edge.at >= kFirstMiddle && edge.at <= kLastMiddle);
        Kind& kind = edge.boundary ? boundaries : middles;
        if (keep)
            kind.at[kind.count++] = edge.at;
        else if (!edge.boundary || edge.at > kOwnStart)
            ++stray;   // not this bit's own start: an edge no template explains
    }
    Farthest zerofit;
    Farthest onefit;
    std::array<double, 5> zerofound{};
    std::array<double, 5> onefound{};
    const int zero = Misfits(Placed(kZero, places.zero), boundaries, middles, zerofit, zerofound);
    const int one = Misfits(Placed(kOne, places.one), boundaries, middles, onefit, onefound);
    bit.value = one < zero ? 1 : 0;
    bit.fit = Fit(one < zero ? onefit : zerofit);
    bit.found = one < zero ? onefound : zerofound;
    bit.stray = stray;
    const int best = one < zero ? one : zero;
    const int other = one < zero ? zero : one;
    if (best == 0)
        bit.trust = BitTrust::Clean;
    else if (best <= kMostMisfits && other - best >= kClearMargin)
        bit.trust = BitTrust::Repaired;
    else
        bit.trust = BitTrust::Doubtful;
    return bit;
}
