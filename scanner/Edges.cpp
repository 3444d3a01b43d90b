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
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define VZ_WIDE_EDGES 1   // a 256-bit path, chosen as the program runs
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

// The words of 64 samples, a vector at a time, from three of one bit a sample: the magnitude
// past the threshold, the sign, and zero. The threshold is above zero: a sample past it
// above is one past it in magnitude and not negative.
Words WholeWord(const float* x, const float* amplitude, float before, float hysteresis,
                float least)
{
    const __m128 scale = _mm_set1_ps(hysteresis);
    const __m128 lowest = _mm_set1_ps(least);
    const __m128 zero = _mm_setzero_ps();
    const __m128 sign = _mm_set1_ps(-0.0f);
    constexpr std::size_t kGroup = 4 * kVector;
    Word past = 0;
    Word negative = 0;   // the sign bit set: below zero, or minus zero
    Word zeros = 0;
    for (std::size_t j = 0; j < kWordSamples; j += kGroup) {
        __m128 v[4], beyond[4], nought[4];
        for (std::size_t g = 0; g < 4; ++g) {
            v[g] = _mm_loadu_ps(x + j + g * kVector);
            const __m128 threshold =
                _mm_max_ps(_mm_mul_ps(_mm_loadu_ps(amplitude + j + g * kVector), scale), lowest);
            beyond[g] = _mm_cmpgt_ps(_mm_andnot_ps(sign, v[g]), threshold);
            nought[g] = _mm_cmpeq_ps(v[g], zero);
        }
        past |= Bits16(beyond[0], beyond[1], beyond[2], beyond[3]) << j;
        zeros |= Bits16(nought[0], nought[1], nought[2], nought[3]) << j;
        // Packing with signed saturation keeps each float's sign bit.
        negative |= Bits16(v[0], v[1], v[2], v[3]) << j;
    }
    Words words;
    words.above = past & ~negative;
    words.below = past & negative;
    Crossings(words, ~negative & ~zeros, negative & ~zeros, before);
    return words;
}
#endif

#ifdef VZ_WIDE_EDGES
// Thirty-two comparisons, eight to a register, as 32 bits in sample order. Packing works
// within each half of a register: the words of four samples come out in the order 0, 2, 4,
// 6, 1, 3, 5, 7 of where they belong.
__attribute__((target("avx2"))) Word Bits32(__m256 a, __m256 b, __m256 c, __m256 d)
{
    const __m256i ab = _mm256_packs_epi32(_mm256_castps_si256(a), _mm256_castps_si256(b));
    const __m256i cd = _mm256_packs_epi32(_mm256_castps_si256(c), _mm256_castps_si256(d));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packs_epi16(ab, cd), order);
    return static_cast<Word>(static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes)));
}

// WholeWord at 256 bits: the same comparisons of the same values.
__attribute__((target("avx2"))) Words WholeWordWide(const float* x, const float* amplitude,
                                                    float before, float hysteresis,
                                                    float least)
{
    constexpr std::size_t kWide = 8;   // floats to an AVX register
    const __m256 scale = _mm256_set1_ps(hysteresis);
    const __m256 lowest = _mm256_set1_ps(least);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 sign = _mm256_set1_ps(-0.0f);
    Word past = 0;
    Word negative = 0;
    Word zeros = 0;
    for (std::size_t j = 0; j < kWordSamples; j += 4 * kWide) {
        __m256 v[4], beyond[4], nought[4];
        for (std::size_t g = 0; g < 4; ++g) {
            v[g] = _mm256_loadu_ps(x + j + g * kWide);
            const __m256 threshold = _mm256_max_ps(
                _mm256_mul_ps(_mm256_loadu_ps(amplitude + j + g * kWide), scale), lowest);
            beyond[g] = _mm256_cmp_ps(_mm256_andnot_ps(sign, v[g]), threshold, _CMP_GT_OQ);
            nought[g] = _mm256_cmp_ps(v[g], zero, _CMP_EQ_OQ);
        }
        past |= Bits32(beyond[0], beyond[1], beyond[2], beyond[3]) << j;
        zeros |= Bits32(nought[0], nought[1], nought[2], nought[3]) << j;
        negative |= Bits32(v[0], v[1], v[2], v[3]) << j;
    }
    Words words;
    words.above = past & ~negative;
    words.below = past & negative;
    Crossings(words, ~negative & ~zeros, negative & ~zeros, before);
    return words;
}
#endif

std::size_t Highest(Word w)
{
    return static_cast<std::size_t>(63 - __builtin_clzll(w));
}

} // namespace

bool WideVectors()
{
#ifdef VZ_WIDE_EDGES
    static const bool wide = __builtin_cpu_supports("avx2") != 0;
    return wide;
#else
    return false;
#endif
}

void StartEdges(EdgeDetector& state, double rate, float hysteresis)
{
    state = EdgeDetector{};
    state.rate = rate;
    state.hysteresis = hysteresis;
    state.least = kLeastThreshold;
    state.wide = WideVectors();
}

void FollowNoiseFloor(EdgeDetector& state, float floor)
{
    if (floor > 0 && floor < kLeastThreshold)
        state.least = floor;
}

// Edges are gathered on the stack and appended to the caller's list together: with room
// for a whole word's, an edge needs no test of the list's capacity.
constexpr std::size_t kGathered = 256;
static_assert(kGathered >= kWordSamples, "room for at least one word's edges");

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
    Edge gathered[kGathered];
    Edge* out = gathered;
    for (std::size_t at = 0; at < n; at += kWordSamples) {
        // A word has at most one edge a sample.
        if (out > gathered + (kGathered - kWordSamples)) {
            edges.insert(edges.end(), gathered, out);
            out = gathered;
        }
        const std::size_t m = std::min(kWordSamples, n - at);
        const float before = at == 0 ? previous : samples[at - 1];
        Words words;
        if (m < kWordSamples)
            words = WordsOf(samples + at, amplitude + at, m, before, state.hysteresis, state.least);
#ifdef VZ_WIDE_EDGES
        else if (state.wide)
            words = WholeWordWide(samples + at, amplitude + at, before, state.hysteresis,
                                  state.least);
#endif
        else
#if defined(__SSE2__) || defined(_M_X64)
            words = WholeWord(samples + at, amplitude + at, before, state.hysteresis, state.least);
#else
            words = WordsOf(samples + at, amplitude + at, m, before, state.hysteresis,
                            state.least);
#endif
        // Frames are whole numbers well within a double's mantissa: any sum of them is exact.
        const double before1 = base + static_cast<double>(at) - 1.0;
        Word from = ~Word{0};   // the samples of the word not yet searched
        // The next edge: the first sample past the threshold in `pastword`, dated at the last
        // crossing in `crossword` up to it (up to the word's end when none is past, for the
        // edge to come; else the crossing before stands). False when none is past.
        const auto next = [&](Word pastword, Word crossword, bool rising) {
            const Word past = pastword & from;
            const Word through = past ^ (past - 1);
            const Word crossed = crossword & from & through;
            if (crossed != 0) {
                const std::size_t k = Highest(crossed);
                const float last = k == 0 ? before : samples[at + k - 1];
                crossing = (before1 + static_cast<double>(k)) +
                           static_cast<double>(last / (last - samples[at + k]));
            }
            if (past == 0)
                return false;
            out->time = crossing / rate;
            out->rising = rising;
            ++out;
            from = ~through;
            return true;
        };
        // The two states in turn, each with its own words.
        for (;;) {
            if (!high) {
                if (!next(words.above, words.rises, true))
                    break;
                high = true;
            }
            if (!next(words.below, words.falls, false))
                break;
            high = false;
        }
    }
    edges.insert(edges.end(), gathered, out);
    state.high = high;
    state.previous = samples[n - 1];
    state.crossing = crossing;
}
