// SPDX-License-Identifier: MIT
// A two-state comparator: an edge is declared when the signal passes the threshold on the
// far side, and dated at the zero crossing that led there. Each stretch of 64 samples is
// first turned into four words of one bit a sample (past the threshold above, past it below,
// a crossing upward, a crossing downward), a vector at a time; the comparator then walks
// the words, each edge being the next bit of one word and its crossing the last bit of
// another before it.
#include "Edges.h"

#include <algorithm>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace {

using Word = std::uint64_t;
constexpr std::size_t kWordSamples = 64;   // samples to a word, one bit each
constexpr std::size_t kVector = 4;         // floats to an SSE2 register

struct Words {
    Word above = 0;   // past the threshold above the midline
    Word below = 0;   // past it below
    Word rises = 0;   // crossing from at most zero to above it
    Word falls = 0;   // crossing from at least zero to below it
};

// As the comparator's threshold, the larger of the two: when unordered, the lowest.
float Threshold(float amplitude, float hysteresis, float least)
{
    const float threshold = hysteresis * amplitude;
    return threshold > least ? threshold : least;
}

// The samples are finite (the conditioner clamps what it is given), so a sample not above
// zero is at most zero, and one not below it at least zero: a crossing upward is a sample
// above zero whose sample before is not.
void Crossings(Words& words, Word positive, Word negative, float before)
{
    words.rises = positive & ~(positive << 1 | Word{before > 0});
    words.falls = negative & ~(negative << 1 | Word{before < 0});
}

// The words of `m` samples, at most 64, one at a time; `before` the sample before them.
Words WordsOf(const float* x, const float* amplitude, std::size_t m, float before,
              float hysteresis, float least)
{
    Words words;
    Word positive = 0;
    Word negative = 0;
    for (std::size_t k = 0; k < m; ++k) {
        const float threshold = Threshold(amplitude[k], hysteresis, least);
        words.above |= Word{x[k] > threshold} << k;
        words.below |= Word{-x[k] > threshold} << k;
        positive |= Word{x[k] > 0} << k;
        negative |= Word{x[k] < 0} << k;
    }
    Crossings(words, positive, negative, before);
    return words;
}

#if defined(__SSE2__) || defined(_M_X64)
// Sixteen comparisons, four to a register, as sixteen bits in sample order.
Word Bits16(__m128 a, __m128 b, __m128 c, __m128 d)
{
    const __m128i low = _mm_packs_epi32(_mm_castps_si128(a), _mm_castps_si128(b));
    const __m128i high = _mm_packs_epi32(_mm_castps_si128(c), _mm_castps_si128(d));
    return static_cast<Word>(static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(low, high))));
}

// The words of 64 samples, a vector at a time: against the thresholds, then the midline,
// so that what is compared stays in registers.
Words WholeWord(const float* x, const float* amplitude, float before, float hysteresis,
                float least)
{
    const __m128 scale = _mm_set1_ps(hysteresis);
    const __m128 lowest = _mm_set1_ps(least);
    const __m128 zero = _mm_setzero_ps();
    const __m128 sign = _mm_set1_ps(-0.0f);
    constexpr std::size_t kGroup = 4 * kVector;
    Words words;
    Word positive = 0;
    Word negative = 0;
    for (std::size_t j = 0; j < kWordSamples; j += kGroup) {
        __m128 v[4], threshold[4];
        for (std::size_t g = 0; g < 4; ++g) {
            v[g] = _mm_loadu_ps(x + j + g * kVector);
            threshold[g] =
                _mm_max_ps(_mm_mul_ps(_mm_loadu_ps(amplitude + j + g * kVector), scale), lowest);
        }
        words.above |= Bits16(_mm_cmpgt_ps(v[0], threshold[0]), _mm_cmpgt_ps(v[1], threshold[1]),
                              _mm_cmpgt_ps(v[2], threshold[2]), _mm_cmpgt_ps(v[3], threshold[3]))
                       << j;
        words.below |= Bits16(_mm_cmpgt_ps(_mm_xor_ps(v[0], sign), threshold[0]),
                              _mm_cmpgt_ps(_mm_xor_ps(v[1], sign), threshold[1]),
                              _mm_cmpgt_ps(_mm_xor_ps(v[2], sign), threshold[2]),
                              _mm_cmpgt_ps(_mm_xor_ps(v[3], sign), threshold[3]))
                       << j;
        positive |= Bits16(_mm_cmpgt_ps(v[0], zero), _mm_cmpgt_ps(v[1], zero),
                           _mm_cmpgt_ps(v[2], zero), _mm_cmpgt_ps(v[3], zero))
                    << j;
        negative |= Bits16(_mm_cmplt_ps(v[0], zero), _mm_cmplt_ps(v[1], zero),
                           _mm_cmplt_ps(v[2], zero), _mm_cmplt_ps(v[3], zero))
                    << j;
    }
    Crossings(words, positive, negative, before);
    return words;
}
#endif

std::size_t Highest(Word w)
{
    return static_cast<std::size_t>(63 - __builtin_clzll(w));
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
    for (std::size_t at = 0; at < n; at += kWordSamples) {
        const std::size_t m = std::min(kWordSamples, n - at);
        const float before = at == 0 ? previous : samples[at - 1];
#if defined(__SSE2__) || defined(_M_X64)
        const Words words = m == kWordSamples
                                ? WholeWord(samples + at, amplitude + at, before, state.hysteresis,
                                            state.least)
                                : WordsOf(samples + at, amplitude + at, m, before,
                                          state.hysteresis, state.least);
#else
        const Words words = WordsOf(samples + at, amplitude + at, m, before, state.hysteresis,
                                    state.least);
#endif
        // Frames are whole numbers well within a double's mantissa: any sum of them is exact.
        const double before1 = base + static_cast<double>(at) - 1.0;
        Word from = ~Word{0};   // the samples of the word not yet searched
        for (;;) {
            const Word past = (high ? words.below : words.above) & from;
            // Up to the sample past the threshold, or the word's end when none is: the last
            // crossing there dates the edge, else the one before stands.
            const Word through = past ^ (past - 1);
            const Word crossed = (high ? words.falls : words.rises) & from & through;
            if (crossed != 0) {
                const std::size_t k = Highest(crossed);
                const float last = k == 0 ? before : samples[at + k - 1];
                crossing = (before1 + static_cast<double>(k)) +
                           static_cast<double>(last / (last - samples[at + k]));
            }
            if (past == 0)
                break;
            high = !high;
            // Field by field: a whole Edge made on the stack and copied would wait on its parts.
            Edge& edge = edges.emplace_back();
            edge.time = crossing / rate;
            edge.rising = high;
            from = ~through;
        }
    }
    state.high = high;
    state.previous = samples[n - 1];
    state.crossing = crossing;
}
