// SPDX-License-Identifier: MIT
// A two-state comparator: an edge is declared when the signal passes the threshold on the
// far side, and dated at the zero crossing that led there. The samples between edges cannot
// make one, so they are tested a vector at a time; the crossing is then sought backwards
// from the edge, where it lies a sample or two before it.
#include "Edges.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t kVector = 4;          // floats to an SSE2 register
constexpr std::size_t kStep = 2 * kVector;  // samples tested before one branch

// Times `sign` (+1 or -1, so exact), the two sides are one: past the threshold means above
// it, and a crossing goes from at most zero to above it.
bool Past(float x, float amplitude, float hysteresis, float least, float sign)
{
    float threshold = hysteresis * amplitude;
    if (threshold < least)
        threshold = least;
    return sign * x > threshold;
}

bool Crosses(float before, float x, float sign)
{
    return sign * before <= 0 && sign * x > 0;
}

// The first sample at or after `i`, below `n`, past the threshold; `n` when there is none.
std::size_t FirstPast(const float* x, const float* amplitude, std::size_t i, std::size_t n,
                      float hysteresis, float lowest, float sign)
{
#if defined(__SSE2__) || defined(_M_X64)
    const __m128 scale = _mm_set1_ps(hysteresis);
    const __m128 least = _mm_set1_ps(lowest);
    const __m128 flip = _mm_set1_ps(sign);
    const auto past = [&](std::size_t at) {
        const __m128 threshold = _mm_max_ps(_mm_mul_ps(_mm_loadu_ps(amplitude + at), scale), least);
        return _mm_movemask_ps(_mm_cmpgt_ps(_mm_mul_ps(_mm_loadu_ps(x + at), flip), threshold));
    };
    for (; i + kStep <= n; i += kStep) {
        const int mask = past(i) | (past(i + kVector) << kVector);
        if (mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < n; ++i)
        if (Past(x[i], amplitude[i], hysteresis, lowest, sign))
            return i;
    return n;
}

// The last crossing at a sample from `from` to `to` (sample k crossing from sample k - 1,
// or from `previous` for the first); `to + 1` when there is none.
std::size_t LastCrossing(const float* x, float previous, std::size_t from, std::size_t to,
                         float sign)
{
    std::size_t k = to + 1;   // samples from k on have been searched
#if defined(__SSE2__) || defined(_M_X64)
    const __m128 flip = _mm_set1_ps(sign);
    const __m128 zero = _mm_setzero_ps();
    while (k >= from + kVector && k > kVector) {
        const std::size_t at = k - kVector;
        const __m128 before = _mm_mul_ps(_mm_loadu_ps(x + at - 1), flip);
        const __m128 now = _mm_mul_ps(_mm_loadu_ps(x + at), flip);
        const int mask = _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(before, zero),
                                                    _mm_cmpgt_ps(now, zero)));
        if (mask != 0)
            return at + static_cast<std::size_t>(31 - __builtin_clz(static_cast<unsigned>(mask)));
        k = at;
    }
#endif
    while (k-- > from)
        if (Crosses(k == 0 ? previous : x[k - 1], x[k], sign))
            return k;
    return to + 1;
}

} // namespace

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
    if (n == 0)
        return;
    bool high = state.high;
    const float previous = state.previous;
    double crossing = state.crossing;
    const double base = static_cast<double>(first);
    const double rate = state.rate;
    // The crossing's time, when there is one among samples `from` to `to`: else the one
    // before stands.
    const auto date = [&](std::size_t from, std::size_t to, float sign) {
        const std::size_t k = LastCrossing(samples, previous, from, to, sign);
        if (k > to)
            return;
        const float before = k == 0 ? previous : samples[k - 1];
        crossing = base + static_cast<double>(k) - 1.0 +
                   static_cast<double>(before / (before - samples[k]));
    };
    std::size_t i = 0;
    while (i < n) {
        const float sign = high ? -1.0f : 1.0f;
        const std::size_t past =
            FirstPast(samples, amplitude, i, n, state.hysteresis, state.least, sign);
        if (past == n) {
            date(i, n - 1, sign);
            break;
        }
        date(i, past, sign);
        high = !high;
        // Field by field: a whole Edge made on the stack and copied would wait on its parts.
        Edge& edge = edges.emplace_back();
        edge.time = crossing / rate;
        edge.rising = high;
        i = past + 1;
    }
    state.high = high;
    state.previous = samples[n - 1];
    state.crossing = crossing;
}
