// SPDX-License-Identifier: MIT
// Both bit values are laid over the edges as templates; the one that explains every edge
// is the bit. When neither fits exactly, the better one is taken only if it fits clearly
// better: that bit is reported as reconstructed, otherwise as doubtful.
#include "Bits.h"

#include "Waveforms.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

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

// Matches the `count` wanted crossings of one kind, every other one of a template from
// `want` on, each in turn to the nearest edge of its kind not yet taken, within `tolerance`;
// of edges alike in distance, the later one. Returns the edges matched, with the farthest
// matched distance in `farthest` and where each was found in `found`, every other one as
// `want` (-1: not found).
inline int MatchKind(const double* want, std::size_t count, const Kind& kind, double tolerance,
              double& farthest, double* found)
{
    std::uint32_t used = 0;   // bit i: edge i taken
    static_assert(kMostEdges <= 32, "one bit an edge");
    int matched = 0;
    for (std::size_t k = 0; k < 2 * count; k += 2) {
        std::size_t best = kind.count;
        double bestdistance = tolerance;
        for (std::size_t i = 0; i < kind.count; ++i) {
            if (kind.at[i] - want[k] > tolerance)
                break;   // in time order: every later edge is farther still
            if ((used >> i & 1u) != 0)
                continue;
            const double distance = std::fabs(kind.at[i] - want[k]);
            if (distance <= bestdistance) {
                best = i;
                bestdistance = distance;
            }
        }
        found[k] = -1;
        if (best < kind.count) {
            used |= 1u << best;
            found[k] = kind.at[best];
            farthest = std::max(farthest, bestdistance);
            ++matched;
        }
    }
    return matched;
}

// One template's reading: edges wanted and not found plus edges found and not wanted, the
// farthest matched edge of each kind, and where each wanted edge was found.
struct Match {
    int misfits = 0;
    double boundary = 0;
    double middle = 0;
    std::array<double, 5> found{};
};

// Lays a template over the kept edges, into a fresh `match`. Its crossings go middle,
// boundary, middle...
template <std::size_t N>
inline void LayTemplate(const std::array<double, N>& places, const Kind& boundaries,
                 const Kind& middles, Match& match)
{
    const int matched =
        MatchKind(places.data() + 1, N / 2, boundaries, kBoundaryTolerance, match.boundary,
                  match.found.data() + 1) +
        MatchKind(places.data(), N - N / 2, middles, kMiddleTolerance, match.middle,
                  match.found.data());
    const int missing = static_cast<int>(N) - matched;
    const int extra = static_cast<int>(boundaries.count + middles.count) - matched;
    match.misfits = missing + extra;
}

// The farthest matched edge as a fraction of its tolerance. Dividing rounds monotonically,
// so dividing the largest distance gives the largest of the fractions.
double Fit(const Match& match)
{
    return std::max(match.boundary / kBoundaryTolerance, match.middle / kMiddleTolerance);
}

// Drops the kept edges from `limit` on: they are in time order.
void KeepBefore(Kind& kind, double limit)
{
    while (kind.count > 0 && !(kind.at[kind.count - 1] < limit))
        --kind.count;
}

// Whether the `count` edges of one kind match every other crossing of a template from
// `want` on each to each in order, as MatchKind would match them: each within `tolerance`
// of its own and the next edge farther from it. Then no nearer edge comes later, and the
// earlier ones are taken already. The distances and places are MatchKind's, to the bit.
template <std::size_t Count>
bool MatchesInOrder(const double* want, const Kind& kind, double tolerance, double& farthest,
                    double* found)
{
    bool matches = true;
    for (std::size_t k = 0; k < Count; ++k) {
        const double distance = std::fabs(kind.at[k] - want[2 * k]);
        matches = matches & (distance <= tolerance);
        if (k + 1 < Count)
            matches = matches & (std::fabs(kind.at[k + 1] - want[2 * k]) > distance);
        farthest = std::max(farthest, distance);
        found[2 * k] = kind.at[k];
    }
    return matches;
}

// A template laid over exactly as many edges of each kind as it has crossings, each edge
// its own crossing's: the bit is that template's and clean, the other one not laid.
template <std::size_t N>
bool FitsInOrder(const std::array<double, N>& places, const Kind& boundaries,
                 const Kind& middles, Match& match)
{
    const bool boundary = MatchesInOrder<N / 2>(places.data() + 1, boundaries,
                                                kBoundaryTolerance, match.boundary,
                                                match.found.data() + 1);
    const bool middle = MatchesInOrder<N - N / 2>(places.data(), middles, kMiddleTolerance,
                                                  match.middle, match.found.data());
    return boundary & middle;
}

} // namespace

const BitPlaces kWrittenPlaces = {{kZero[0].at, kZero[1].at, kZero[2].at},
                                  {kOne[0].at, kOne[1].at, kOne[2].at, kOne[3].at, kOne[4].at}};

BitReading ReadBit(const Edge* edges, std::size_t count, double start, double period,
                   bool inverted, const BitPlaces& places)
{
    BitReading bit;
    ReadBit(bit, edges, count, start, period, inverted, places);
    return bit;
}

void ReadBit(BitReading& bit, const Edge* edges, std::size_t count, double start, double period,
             bool inverted, const BitPlaces& places)
{
    const double scale = 1.0 / period;
    double bestend = kEndWindow;
    double last = 1.0;
    // The edges of the window, placed in bits from the start and sorted as they come: kept
    // by kind, or counted as stray when no template explains them. Which lie before the
    // inner edges' end is known only once the next bit's start is found.
    Kind boundaries;
    Kind middles;
    Kind strays;
    std::size_t seen = 0;
    // Counted here, where they stay in registers.
    std::size_t boundarycount = 0;
    std::size_t middlecount = 0;
    std::size_t straycount = 0;
    bool endfound = false;
    double end = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double at = (edges[i].time - start) * scale;
        if (at <= 0.0)
            continue;
        if (at > 1.0 + kEndWindow)
            break;
        if (seen == kMostEdges) {
            bit = BitReading{};
            bit.endfound = endfound;
            bit.end = end;
            return;   // more edges than any bit has: noise
        }
        ++seen;
        if (edges[i].rising != inverted) {
            if (std::fabs(at - 1.0) <= bestend) {
                bestend = std::fabs(at - 1.0);
                endfound = true;
                end = edges[i].time;
                last = at;
            }
            if (at >= kFirstBoundary && at <= 1.0 - kEndWindow)
                boundaries.at[boundarycount++] = at;
            else if (at > kOwnStart)
                strays.at[straycount++] = at;   // not this bit's own start
        } else if (at >= kFirstMiddle && at <= kLastMiddle) {
            middles.at[middlecount++] = at;
        } else {
            strays.at[straycount++] = at;
        }
    }
    boundaries.count = boundarycount;
    middles.count = middlecount;
    strays.count = straycount;
    bit.endfound = endfound;
    bit.end = end;
    bit.edges = static_cast<int>(seen);
    const double limit = last - kBeforeEnd;
    if (!(limit > kLastMiddle)) {   // else every inner edge lies before it
        KeepBefore(boundaries, limit);
        KeepBefore(middles, limit);
    }
    KeepBefore(strays, limit);
    // A template that explains every edge is the bit whatever the other one makes of them:
    // only the template with as many crossings as there are edges can.
    Match zero;
    Match one;
    if (boundaries.count == kOne.size() / 2 && middles.count == kOne.size() - kOne.size() / 2 &&
        FitsInOrder(places.one, boundaries, middles, one)) {
        zero.misfits = 1;   // not laid: any count above the one's
    } else if (boundaries.count == kZero.size() / 2 &&
               middles.count == kZero.size() - kZero.size() / 2 &&
               FitsInOrder(places.zero, boundaries, middles, zero)) {
        one.misfits = 1;
    } else if (boundaries.count + middles.count == kOne.size()) {
        one = Match{};
        LayTemplate(places.one, boundaries, middles, one);
        if (one.misfits == 0)
            zero.misfits = 1;
        else
            LayTemplate(places.zero, boundaries, middles, zero);
    } else {
        zero = Match{};
        LayTemplate(places.zero, boundaries, middles, zero);
        if (zero.misfits == 0)
            one.misfits = 1;
        else
            LayTemplate(places.one, boundaries, middles, one);
    }
    const bool isone = one.misfits < zero.misfits;
    const Match& chosen = isone ? one : zero;
    bit.value = isone ? 1 : 0;
    bit.fit = Fit(chosen);
    bit.found = chosen.found;
    bit.stray = static_cast<int>(strays.count);
    const int best = chosen.misfits;
    const int other = isone ? zero.misfits : one.misfits;
    if (best == 0)
        bit.trust = BitTrust::Clean;
    else if (best <= kMostMisfits && other - best >= kClearMargin)
        bit.trust = BitTrust::Repaired;
    else
        bit.trust = BitTrust::Doubtful;
}
