// SPDX-License-Identifier: MIT
// One-pole DC tracker, a second-order Butterworth low-pass and the mean magnitude: a handful
// of multiplications per sample, since every sample of a long side passes here. Each of the
// three recurrences is written so that only one multiplication and one addition lie
// between a sample's state and the next one's: the rest is computed beside the chain. At
// half (a quarter of) the rate the filters step eight (sixteen) samples at a time by
// matrices, and the mean magnitude two outputs at a time.
#include "Condition.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEnvelopeSeconds = 0.003;       // rising over a few cycles: a spike moves it little
constexpr double kEnvelopeFallSeconds = 0.001;   // falling into a dropout within a bit
static_assert(kEnvelopeFallSeconds < kEnvelopeSeconds, "the envelope rises slower than it falls");
constexpr double kWindowSeconds = 0.02;
constexpr float kSignalOverFloor = 4.0f;     // 12 dB
// The noise floor is the quietest window's level, whatever the file's depth; a mean magnitude
// below this (under a 24-bit step) is digital silence, against which any sound stands out.
constexpr float kFloorOfSilence = 1e-8f;
// Of the sample rate: a corner this close to the Nyquist frequency cuts nothing that the
// signal holds, and the filter's coefficients lose their precision there.
constexpr double kHighestLowpassOfRate = 0.45;
// Hz: the lowest rate the conditioned signal is halved to, where a short cycle still spans
// six samples and its crossings interpolate as finely as at the full rate.
constexpr double kLowestHalfRate = 16000;
// Hz: and quartered to, where a short cycle spans six samples.
constexpr double kLowestQuarterRate = 11025;
constexpr float kLargestSample = 8.0f;   // beyond it a float file holds no signal

// A finished window's level, against the quietest and loudest so far.
void CloseWindow(Conditioner& state)
{
    const float level = state.windowsum / static_cast<float>(state.window);
    if (state.quietest < 0 || level < state.quietest)
        state.quietest = level;
    if (level > state.loudest)
        state.loudest = level;
    if (level > kFloorOfSilence && (state.noisefloor < 0 || level < state.noisefloor))
        state.noisefloor = level;
    state.windowsum = 0;
    state.inwindow = 0;
}

// One sample through both filters at half the rate's structure, in double: what the group
// matrices are made of.
double Step(const Conditioner& c, double state[kConditionStates], double x)
{
    state[0] = static_cast<double>(c.dckeep) * state[0] + static_cast<double>(c.dccoef) * x;
    const double y = x - state[0];
    const double v = static_cast<double>(c.b0) * y + state[1];
    state[1] = static_cast<double>(c.b1) * y - static_cast<double>(c.a1) * v + state[2];
    state[2] = static_cast<double>(c.b2) * y - static_cast<double>(c.a2) * v;
    return v;
}

// A group's kept outputs and the state after it, for one unit input (`input` below the
// group) or from the unit state given.
void Respond(const Conditioner& c, double state[kConditionStates], std::size_t input,
             std::size_t group, float* out, float* after)
{
    const std::size_t step = static_cast<std::size_t>(c.step);
    for (std::size_t k = 0; k < group; ++k) {
        const double v = Step(c, state, k == input ? 1.0 : 0.0);
        if (k % step == 0)
            out[k / step] = static_cast<float>(v);
    }
    for (std::size_t t = 0; t < kConditionStates; ++t)
        after[t] = static_cast<float>(state[t]);
}

float Clamped(float x)
{
    return x > -kLargestSample && x < kLargestSample ? x : 0.0f;   // NaN too
}

// One step of the mean magnitude: of the two ways it can go, the lower (above the old value
// the slower rise is the lower, below it the faster fall).
float Follow(const Conditioner& c, float envelope, float magnitude)
{
    return std::min(c.envkeeprise * envelope + c.envrise * magnitude,
                    c.envkeepfall * envelope + c.envfall * magnitude);
}

// One input at a lower rate, one at a time: for the samples before and after whole groups.
void GroupStep(Conditioner& c, float in, float* out, float* amplitude, std::size_t& made)
{
    const float x = Clamped(in);
    float* s = c.state;
    s[0] = c.dckeep * s[0] + c.dccoef * x;
    const float y = x - s[0];
    const float v = c.b0 * y + s[1];
    s[1] = c.b1 * y - c.a1 * v + s[2];
    s[2] = c.b2 * y - c.a2 * v;
    if (c.phase == 0) {
        out[made] = v;
        c.envelope = Follow(c, c.envelope, std::fabs(v));
        amplitude[made] = c.envelope;
        ++made;
    }
    if (++c.phase == c.step)
        c.phase = 0;
}

// Two steps of the mean magnitude are the lowest of the four ways they can go, of which the
// two once each way differ only in their constant: the chain from pair to pair is one
// multiplication, one addition and two minimums.
struct PairSteps {
    float r, f, kr, kf;          // one step: rising, falling, and what each keeps
    float rr, rf, ff;            // what two steps keep
    float krr, kfr, krf, kff;    // the first magnitude, carried through the second step
};

PairSteps PairStepsOf(const Conditioner& c)
{
    const float r = c.envrise, f = c.envfall, kr = c.envkeeprise, kf = c.envkeepfall;
    return PairSteps{r, f, kr, kf, c.envkeep2[0], c.envkeep2[1], c.envkeep2[2],
                     kr * r, kf * r, kr * f, kf * f};
}

#if defined(__SSE2__) || defined(_M_X64)
template <int lane>
__m128 Spread(__m128 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(lane, lane, lane, lane));
}

__m128 Clamped(__m128 x)
{
    const __m128 inside = _mm_and_ps(_mm_cmpgt_ps(x, _mm_set1_ps(-kLargestSample)),
                                     _mm_cmplt_ps(x, _mm_set1_ps(kLargestSample)));
    return _mm_and_ps(x, inside);
}

// The mean magnitude over a group's two pairs of outputs `o`, from `envelope` before them:
// the amplitude at each of them, and the envelope after them returned.
inline __m128 GroupEnvelope(const PairSteps& e, __m128 o, __m128 envelope, float* amplitude)
{
    const auto times = [](float k, __m128 v) { return _mm_mul_ps(_mm_set1_ps(k), v); };
    const __m128 rr = _mm_set_ss(e.rr), rf = _mm_set_ss(e.rf), ff = _mm_set_ss(e.ff);
    const auto pairstep = [&](__m128 at, __m128 twice, __m128 mixed, __m128 never) {
        return _mm_min_ss(_mm_min_ss(_mm_add_ss(_mm_mul_ss(rr, at), twice),
                                     _mm_add_ss(_mm_mul_ss(rf, at), mixed)),
                          _mm_add_ss(_mm_mul_ss(ff, at), never));
    };
    const __m128 m = _mm_and_ps(o, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    const __m128 m0 = _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 m1 = _mm_shuffle_ps(m, m, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 twice = _mm_add_ps(times(e.krr, m0), times(e.r, m1));
    const __m128 mixed = _mm_min_ps(_mm_add_ps(times(e.kfr, m0), times(e.f, m1)),
                                    _mm_add_ps(times(e.krf, m0), times(e.r, m1)));
    const __m128 never = _mm_add_ps(times(e.kff, m0), times(e.f, m1));
    const __m128 first = pairstep(envelope, twice, mixed, never);
    const __m128 after = pairstep(first, Spread<1>(twice), Spread<1>(mixed), Spread<1>(never));
    const __m128 odds = _mm_unpacklo_ps(first, after);
    const __m128 before = _mm_unpacklo_ps(envelope, first);
    const __m128 evens = _mm_min_ps(_mm_add_ps(times(e.kr, before), times(e.r, m0)),
                                    _mm_add_ps(times(e.kf, before), times(e.f, m0)));
    _mm_storeu_ps(amplitude, _mm_unpacklo_ps(evens, odds));
    return after;
}

// Whole groups at half the rate: each kept output is a fixed sum of the group's inputs and
// the state before it, and only the state passes on, through two levels of additions.
void HalfGroups(Conditioner& c, const float* in, float* out, float* amplitude,
                std::size_t groups)
{
    const PairSteps e = PairStepsOf(c);
    const auto row = [](const float* at) { return _mm_load_ps(at); };
    const auto term = [](__m128 sum, __m128 x, __m128 k) {
        return _mm_add_ps(sum, _mm_mul_ps(x, k));
    };
    __m128 s = _mm_load_ps(c.state);
    __m128 envelope = _mm_set_ss(c.envelope);
    for (std::size_t g = 0; g < groups; ++g) {
        const float* xg = in + g * kConditionGroup;
        const __m128 early = Clamped(_mm_loadu_ps(xg));
        const __m128 late = Clamped(_mm_loadu_ps(xg + 4));
        const __m128 x[kConditionGroup] = {Spread<0>(early), Spread<1>(early), Spread<2>(early),
                                           Spread<3>(early), Spread<0>(late),  Spread<1>(late),
                                           Spread<2>(late),  Spread<3>(late)};
        // Sums as trees: a chain of additions per group would hold the next groups back.
        const auto pair = [&](std::size_t j, const float (*m)[kConditionLanes]) {
            return _mm_add_ps(_mm_mul_ps(x[j], row(m[j])), _mm_mul_ps(x[j + 1], row(m[j + 1])));
        };
        const __m128 st[kConditionStates] = {Spread<0>(s), Spread<1>(s), Spread<2>(s)};
        const __m128 fromstate = _mm_add_ps(_mm_mul_ps(x[6], row(c.outofin[6])),
                                            _mm_mul_ps(st[0], row(c.outofstate[0])));
        const __m128 laststates = _mm_add_ps(_mm_mul_ps(st[1], row(c.outofstate[1])),
                                             _mm_mul_ps(st[2], row(c.outofstate[2])));
        const __m128 o = _mm_add_ps(_mm_add_ps(_mm_add_ps(pair(0, c.outofin), pair(2, c.outofin)),
                                               _mm_add_ps(pair(4, c.outofin), fromstate)),
                                    laststates);
        const __m128 next = _mm_add_ps(_mm_add_ps(pair(0, c.stateofin), pair(2, c.stateofin)),
                                       _mm_add_ps(pair(4, c.stateofin), pair(6, c.stateofin)));
        const __m128 carried = _mm_add_ps(_mm_mul_ps(st[0], row(c.stateofstate[0])),
                                          _mm_mul_ps(st[1], row(c.stateofstate[1])));
        s = _mm_add_ps(term(next, st[2], row(c.stateofstate[2])), carried);
        _mm_storeu_ps(out + g * kConditionKept, o);
        envelope = GroupEnvelope(e, o, envelope, amplitude + g * kConditionKept);
    }
    _mm_store_ps(c.state, s);
    c.envelope = _mm_cvtss_f32(envelope);
}

// The inputs' part in a quarter-rate group's outputs and state, as two halves of the rows:
// the sum of each pair of products, then of the pairs as a tree. The state's part is added
// after it, so that only that sum waits on the group before.
template <std::size_t half>
__m128 QuarterInputs(const Conditioner& c, const __m128 x[kQuarterGroup])
{
    const auto pair = [&](std::size_t j) {
        return _mm_add_ps(_mm_mul_ps(x[j], _mm_load_ps(c.quarterofin[j] + half)),
                          _mm_mul_ps(x[j + 1], _mm_load_ps(c.quarterofin[j + 1] + half)));
    };
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(pair(0), pair(2)), _mm_add_ps(pair(4), pair(6))),
                      _mm_add_ps(_mm_add_ps(pair(8), pair(10)), _mm_add_ps(pair(12), pair(14))));
}

template <std::size_t half>
__m128 QuarterStates(const Conditioner& c, __m128 sum, const __m128 st[kConditionStates])
{
    const auto term = [&](std::size_t q) {
        return _mm_mul_ps(st[q], _mm_load_ps(c.quarterofstate[q] + half));
    };
    return _mm_add_ps(sum, _mm_add_ps(_mm_add_ps(term(0), term(1)), term(2)));
}

void QuarterGroups(Conditioner& c, const float* in, float* out, float* amplitude,
                   std::size_t groups)
{
    const PairSteps e = PairStepsOf(c);
    __m128 s = _mm_load_ps(c.state);
    __m128 envelope = _mm_set_ss(c.envelope);
    for (std::size_t g = 0; g < groups; ++g) {
        const float* xg = in + g * kQuarterGroup;
        __m128 x[kQuarterGroup];
        for (std::size_t q = 0; q < kQuarterGroup; q += 4) {
            const __m128 v = Clamped(_mm_loadu_ps(xg + q));
            x[q] = Spread<0>(v);
            x[q + 1] = Spread<1>(v);
            x[q + 2] = Spread<2>(v);
            x[q + 3] = Spread<3>(v);
        }
        const __m128 fromin = QuarterInputs<0>(c, x);
        const __m128 statefromin = QuarterInputs<kConditionLanes>(c, x);
        const __m128 st[kConditionStates] = {Spread<0>(s), Spread<1>(s), Spread<2>(s)};
        const __m128 o = QuarterStates<0>(c, fromin, st);
        s = QuarterStates<kConditionLanes>(c, statefromin, st);
        _mm_storeu_ps(out + g * kQuarterKept, o);
        envelope = GroupEnvelope(e, o, envelope, amplitude + g * kQuarterKept);
    }
    _mm_store_ps(c.state, s);
    c.envelope = _mm_cvtss_f32(envelope);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
bool HasWideVectors()
{
    return __builtin_cpu_supports("avx2");
}

// The same sums on 256-bit vectors, each row whole: every value is the one of the 128-bit
// loop. (No lambdas: they would not take the function's instruction set.)
__attribute__((target("avx2"))) inline __m256 WideProducts(const Conditioner& c, const float* x,
                                                           std::size_t j)
{
    return _mm256_add_ps(
        _mm256_mul_ps(_mm256_broadcast_ss(x + j), _mm256_load_ps(c.quarterofin[j])),
        _mm256_mul_ps(_mm256_broadcast_ss(x + j + 1), _mm256_load_ps(c.quarterofin[j + 1])));
}

__attribute__((target("avx2"))) inline __m256 WideState(const Conditioner& c, __m256 r,
                                                        int q)
{
    const __m256 spread = _mm256_permutevar8x32_ps(r, _mm256_set1_epi32(4 + q));
    return _mm256_mul_ps(spread, _mm256_load_ps(c.quarterofstate[q]));
}

// The envelope's constants for the wide groups, set once for a block.
struct EnvelopeRows {
    __m128 magnitude, r, f, kr, kf, krr, kfr, krf, kff;
    float rr, rf, ff;
};

__attribute__((target("avx2"))) EnvelopeRows EnvelopeRowsOf(const PairSteps& e)
{
    return EnvelopeRows{_mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)),
                        _mm_set1_ps(e.r),
                        _mm_set1_ps(e.f),
                        _mm_set1_ps(e.kr),
                        _mm_set1_ps(e.kf),
                        _mm_set1_ps(e.krr),
                        _mm_set1_ps(e.kfr),
                        _mm_set1_ps(e.krf),
                        _mm_set1_ps(e.kff),
                        e.rr,
                        e.rf,
                        e.ff};
}

// The mean magnitude over eight outputs (two groups') from `at` on, as GroupEnvelope has
// it: the same operations, with the parts that do not wait on the chain done for four pairs
// at once and the chain in scalars. Called inside the groups' loop, so that its chain runs
// beside the filters' instead of after them.
__attribute__((target("avx2"))) inline void EightEnvelopes(const EnvelopeRows& e,
                                                           const float* o, float& at,
                                                           float* amplitude)
{
    const __m128 low = _mm_and_ps(_mm_loadu_ps(o), e.magnitude);
    const __m128 high = _mm_and_ps(_mm_loadu_ps(o + 4), e.magnitude);
    const __m128 m0 = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 m1 = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
    alignas(16) float twice[4], mixed[4], never[4];
    _mm_store_ps(twice, _mm_add_ps(_mm_mul_ps(e.krr, m0), _mm_mul_ps(e.r, m1)));
    _mm_store_ps(mixed, _mm_min_ps(_mm_add_ps(_mm_mul_ps(e.kfr, m0), _mm_mul_ps(e.f, m1)),
                                   _mm_add_ps(_mm_mul_ps(e.krf, m0), _mm_mul_ps(e.r, m1))));
    _mm_store_ps(never, _mm_add_ps(_mm_mul_ps(e.kff, m0), _mm_mul_ps(e.f, m1)));
    // Each minimum as the vectors take it: the first unless the second is below it.
    float chain[5] = {at};
    for (std::size_t p = 0; p < 4; ++p) {
        const float both = e.rr * at + twice[p];
        const float one = e.rf * at + mixed[p];
        const float neither = e.ff * at + never[p];
        const float lower = both < one ? both : one;
        at = lower < neither ? lower : neither;
        chain[p + 1] = at;
    }
    const __m128 before = _mm_setr_ps(chain[0], chain[1], chain[2], chain[3]);
    const __m128 odds = _mm_setr_ps(chain[1], chain[2], chain[3], chain[4]);
    const __m128 evens = _mm_min_ps(_mm_add_ps(_mm_mul_ps(e.kr, before), _mm_mul_ps(e.r, m0)),
                                    _mm_add_ps(_mm_mul_ps(e.kf, before), _mm_mul_ps(e.f, m0)));
    _mm_storeu_ps(amplitude, _mm_unpacklo_ps(evens, odds));
    _mm_storeu_ps(amplitude + 4, _mm_unpackhi_ps(evens, odds));
}

static_assert(kConditionKept == kQuarterKept, "both rates' groups give four outputs");

// The envelope where a block's pairs of groups leave one group over, and the envelope kept.
__attribute__((target("avx2"))) inline void EndEnvelopes(Conditioner& c, const PairSteps& e,
                                                         float at, const float* out,
                                                         float* amplitude, std::size_t groups)
{
    __m128 envelope = _mm_set_ss(at);
    if (groups % 2 == 1) {
        const std::size_t last = (groups - 1) * kQuarterKept;
        envelope = GroupEnvelope(e, _mm_loadu_ps(out + last), envelope, amplitude + last);
    }
    c.envelope = _mm_cvtss_f32(envelope);
}

__attribute__((target("avx2"))) inline __m256 HalfProducts(const Conditioner& c, const float* x,
                                                           std::size_t j)
{
    return _mm256_add_ps(
        _mm256_mul_ps(_mm256_broadcast_ss(x + j), _mm256_load_ps(c.halfofin[j])),
        _mm256_mul_ps(_mm256_broadcast_ss(x + j + 1), _mm256_load_ps(c.halfofin[j + 1])));
}

// Half the rate's groups with the outputs in the low lanes and the state after the group in
// the high ones: where the 128-bit loop sums the two in different orders, each has its own
// sum, of which only its lanes are kept, so that every value is the one of that loop.
__attribute__((target("avx2"))) void WideHalfGroups(Conditioner& c, const float* in, float* out,
                                                    float* amplitude, std::size_t groups)
{
    const PairSteps e = PairStepsOf(c);
    alignas(32) float clamped[kConditionGroup];
    const __m256 largest = _mm256_set1_ps(kLargestSample);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const EnvelopeRows rows = EnvelopeRowsOf(e);
    float at = c.envelope;
    __m256 r = _mm256_insertf128_ps(_mm256_setzero_ps(), _mm_load_ps(c.state), 1);
    for (std::size_t g = 0; g < groups; ++g) {
        const float* x = in + g * kConditionGroup;
        if (!c.bounded &&
            _mm256_movemask_ps(_mm256_cmp_ps(_mm256_and_ps(_mm256_loadu_ps(x), magnitude),
                                             largest, _CMP_LT_OQ)) != 0xFF) {
            for (std::size_t q = 0; q < kConditionGroup; q += 4)
                _mm_store_ps(clamped + q, Clamped(_mm_loadu_ps(x + q)));
            x = clamped;
        }
        const __m256 s0 = _mm256_permutevar8x32_ps(r, _mm256_set1_epi32(4));
        const __m256 s1 = _mm256_permutevar8x32_ps(r, _mm256_set1_epi32(5));
        const __m256 s2 = _mm256_permutevar8x32_ps(r, _mm256_set1_epi32(6));
        const __m256 early = _mm256_add_ps(HalfProducts(c, x, 0), HalfProducts(c, x, 2));
        const __m256 fourth = HalfProducts(c, x, 4);
        const __m256 sixth =
            _mm256_mul_ps(_mm256_broadcast_ss(x + 6), _mm256_load_ps(c.halfofin[6]));
        const __m256 last = _mm256_load_ps(c.halfofin[kConditionGroup - 1]);
        // The outputs' last term is the first state's, the state's the last input's: two
        // sums, so that the state's does not wait on the state before it.
        const __m256 fromlast = _mm256_mul_ps(_mm256_broadcast_ss(x + 7), last);
        const __m256 fromfirst = _mm256_mul_ps(s0, last);
        const __m256 intostate =
            _mm256_add_ps(early, _mm256_add_ps(fourth, _mm256_add_ps(sixth, fromlast)));
        const __m256 intoout =
            _mm256_add_ps(early, _mm256_add_ps(fourth, _mm256_add_ps(sixth, fromfirst)));
        const __m256 second = _mm256_mul_ps(s1, _mm256_load_ps(c.halfofstate[1]));
        const __m256 third = _mm256_mul_ps(s2, _mm256_load_ps(c.halfofstate[2]));
        const __m256 first = _mm256_mul_ps(s0, _mm256_load_ps(c.halfofstate[0]));
        r = _mm256_add_ps(_mm256_add_ps(intostate, third), _mm256_add_ps(first, second));
        const __m256 sum = _mm256_add_ps(intoout, _mm256_add_ps(second, third));
        _mm_storeu_ps(out + g * kConditionKept, _mm256_castps256_ps128(sum));
        if (g % 2 == 1) {
            const std::size_t pair = (g - 1) * kConditionKept;
            EightEnvelopes(rows, out + pair, at, amplitude + pair);
        }
    }
    _mm_store_ps(c.state, _mm256_extractf128_ps(r, 1));
    EndEnvelopes(c, e, at, out, amplitude, groups);
}

__attribute__((target("avx2"))) void WideQuarterGroups(Conditioner& c, const float* in,
                                                       float* out, float* amplitude,
                                                       std::size_t groups)
{
    const PairSteps e = PairStepsOf(c);
    alignas(32) float clamped[kQuarterGroup];
    const __m256 largest = _mm256_set1_ps(kLargestSample);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const EnvelopeRows rows = EnvelopeRowsOf(e);
    float at = c.envelope;
    __m256 r = _mm256_insertf128_ps(_mm256_setzero_ps(), _mm_load_ps(c.state), 1);
    for (std::size_t g = 0; g < groups; ++g) {
        // The inputs are read where they are, unless one of them needs clamping.
        const float* x = in + g * kQuarterGroup;
        if (!c.bounded && _mm256_movemask_ps(_mm256_and_ps(
                              _mm256_cmp_ps(_mm256_and_ps(_mm256_loadu_ps(x), magnitude),
                                            largest, _CMP_LT_OQ),
                              _mm256_cmp_ps(_mm256_and_ps(_mm256_loadu_ps(x + 8), magnitude),
                                            largest, _CMP_LT_OQ))) != 0xFF) {
            for (std::size_t q = 0; q < kQuarterGroup; q += 4)
                _mm_store_ps(clamped + q, Clamped(_mm_loadu_ps(x + q)));
            x = clamped;
        }
        const __m256 fromin = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(WideProducts(c, x, 0), WideProducts(c, x, 2)),
                          _mm256_add_ps(WideProducts(c, x, 4), WideProducts(c, x, 6))),
            _mm256_add_ps(_mm256_add_ps(WideProducts(c, x, 8), WideProducts(c, x, 10)),
                          _mm256_add_ps(WideProducts(c, x, 12), WideProducts(c, x, 14))));
        r = _mm256_add_ps(fromin, _mm256_add_ps(_mm256_add_ps(WideState(c, r, 0),
                                                              WideState(c, r, 1)),
                                                WideState(c, r, 2)));
        const __m128 o = _mm256_castps256_ps128(r);
        _mm_storeu_ps(out + g * kQuarterKept, o);
        if (g % 2 == 1) {
            const std::size_t pair = (g - 1) * kQuarterKept;
            EightEnvelopes(rows, out + pair, at, amplitude + pair);
        }
    }
    _mm_store_ps(c.state, _mm256_extractf128_ps(r, 1));
    EndEnvelopes(c, e, at, out, amplitude, groups);
}
#else
bool HasWideVectors()
{
    return false;
}

void WideHalfGroups(Conditioner& c, const float* in, float* out, float* amplitude,
                    std::size_t groups)
{
    HalfGroups(c, in, out, amplitude, groups);
}

void WideQuarterGroups(Conditioner& c, const float* in, float* out, float* amplitude,
                       std::size_t groups)
{
    QuarterGroups(c, in, out, amplitude, groups);
}
#endif
#else
// The envelope at `n` outputs of `o`, two at a time: the second of a pair in one step from
// the first's start, so that the chain waits on one result a pair.
inline void EnvelopePairs(const PairSteps& e, const float* o, std::size_t n, float& envelope,
                          float* a)
{
    for (std::size_t p = 0; p < n; p += 2) {
        const float m0 = std::fabs(o[p]), m1 = std::fabs(o[p + 1]);
        const float before = envelope;
        envelope = std::min(std::min(e.rr * envelope + (e.krr * m0 + e.r * m1),
                                     e.rf * envelope + std::min(e.kfr * m0 + e.f * m1,
                                                                e.krf * m0 + e.r * m1)),
                            e.ff * envelope + (e.kff * m0 + e.f * m1));
        a[p] = std::min(e.kr * before + e.r * m0, e.kf * before + e.f * m0);
        a[p + 1] = envelope;
    }
}

void HalfGroups(Conditioner& c, const float* in, float* out, float* amplitude,
                std::size_t groups)
{
    const PairSteps e = PairStepsOf(c);
    float* s = c.state;
    float envelope = c.envelope;
    for (std::size_t g = 0; g < groups; ++g) {
        float x[kConditionGroup];
        for (std::size_t j = 0; j < kConditionGroup; ++j)
            x[j] = Clamped(in[g * kConditionGroup + j]);
        float o[kConditionLanes], next[kConditionLanes];
        for (std::size_t k = 0; k < kConditionLanes; ++k) {
            const auto pair = [&](std::size_t j, const float (*m)[kConditionLanes]) {
                return x[j] * m[j][k] + x[j + 1] * m[j + 1][k];
            };
            const float fromstate = x[6] * c.outofin[6][k] + s[0] * c.outofstate[0][k];
            const float laststates = s[1] * c.outofstate[1][k] + s[2] * c.outofstate[2][k];
            o[k] = ((pair(0, c.outofin) + pair(2, c.outofin)) + (pair(4, c.outofin) + fromstate)) +
                   laststates;
            const float fromin = (pair(0, c.stateofin) + pair(2, c.stateofin)) +
                                 (pair(4, c.stateofin) + pair(6, c.stateofin));
            next[k] = (fromin + s[2] * c.stateofstate[2][k]) +
                      (s[0] * c.stateofstate[0][k] + s[1] * c.stateofstate[1][k]);
        }
        std::copy(next, next + kConditionLanes, s);
        EnvelopePairs(e, o, kConditionKept, envelope, amplitude + g * kConditionKept);
        std::copy(o, o + kConditionLanes, out + g * kConditionKept);
    }
    c.envelope = envelope;
}

bool HasWideVectors()
{
    return false;
}

// Each lane as the vectors have it, in the same order.
void QuarterGroups(Conditioner& c, const float* in, float* out, float* amplitude,
                   std::size_t groups)
{
    const PairSteps e = PairStepsOf(c);
    float* s = c.state;
    float envelope = c.envelope;
    for (std::size_t g = 0; g < groups; ++g) {
        float x[kQuarterGroup];
        for (std::size_t j = 0; j < kQuarterGroup; ++j)
            x[j] = Clamped(in[g * kQuarterGroup + j]);
        float r[kQuarterLanes];
        for (std::size_t k = 0; k < kQuarterLanes; ++k) {
            const auto pair = [&](std::size_t j) {
                return x[j] * c.quarterofin[j][k] + x[j + 1] * c.quarterofin[j + 1][k];
            };
            const auto term = [&](std::size_t q) { return s[q] * c.quarterofstate[q][k]; };
            const float fromin = ((pair(0) + pair(2)) + (pair(4) + pair(6))) +
                                 ((pair(8) + pair(10)) + (pair(12) + pair(14)));
            r[k] = fromin + ((term(0) + term(1)) + term(2));
        }
        std::copy(r + kConditionLanes, r + kQuarterLanes, s);
        EnvelopePairs(e, r, kQuarterKept, envelope, amplitude + g * kQuarterKept);
        std::copy(r, r + kQuarterKept, out + g * kQuarterKept);
    }
    c.envelope = envelope;
}

void WideHalfGroups(Conditioner& c, const float* in, float* out, float* amplitude,
                    std::size_t groups)
{
    HalfGroups(c, in, out, amplitude, groups);
}

void WideQuarterGroups(Conditioner& c, const float* in, float* out, float* amplitude,
                       std::size_t groups)
{
    QuarterGroups(c, in, out, amplitude, groups);
}
#endif

// Denormals in a long silence would slow every sample down: they are taken as zero here,
// and the processor's mode is as it was after.
struct FlushDenormals {
#if defined(__SSE2__) || defined(_M_X64)
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    unsigned saved = _mm_getcsr();
    FlushDenormals() { _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero); }
    ~FlushDenormals() { _mm_setcsr(saved); }
#else
    FlushDenormals() = default;
#endif
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;
};

std::size_t GroupBlock(Conditioner& c, const float* in, float* out, float* amplitude,
                       std::size_t n)
{
    [[maybe_unused]] const FlushDenormals flush;
    std::size_t i = 0;
    std::size_t made = 0;
    while (i < n && c.phase != 0)
        GroupStep(c, in[i++], out, amplitude, made);
    const bool quarter = c.step == 4;
    const std::size_t group = quarter ? kQuarterGroup : kConditionGroup;
    const std::size_t groups = (n - i) / group;
    if (!quarter && c.wide)
        WideHalfGroups(c, in + i, out + made, amplitude + made, groups);
    else if (!quarter)
        HalfGroups(c, in + i, out + made, amplitude + made, groups);
    else if (c.wide)
        WideQuarterGroups(c, in + i, out + made, amplitude + made, groups);
    else
        QuarterGroups(c, in + i, out + made, amplitude + made, groups);
    i += groups * group;
    made += groups * (group / static_cast<std::size_t>(c.step));
    while (i < n)
        GroupStep(c, in[i++], out, amplitude, made);
    // The level of each window, as it completes.
    std::size_t k = 0;
    while (k < made) {
        const std::size_t stop = std::min(made, k + (c.window - c.inwindow));
        alignas(16) float sums[kConditionLanes] = {};
        std::size_t at = k;
#if defined(__SSE2__) || defined(_M_X64)
        // The four lanes of the loop below as one vector: the same sums.
        __m128 lanes = _mm_setzero_ps();
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        for (; at + kConditionLanes <= stop; at += kConditionLanes)
            lanes = _mm_add_ps(lanes, _mm_and_ps(_mm_loadu_ps(out + at), magnitude));
        _mm_store_ps(sums, lanes);
#endif
        for (; at + kConditionLanes <= stop; at += kConditionLanes)
            for (std::size_t lane = 0; lane < kConditionLanes; ++lane)
                sums[lane] += std::fabs(out[at + lane]);
        for (; at < stop; ++at)
            sums[0] += std::fabs(out[at]);
        c.windowsum += (sums[0] + sums[1]) + (sums[2] + sums[3]);
        c.inwindow += stop - k;
        k = stop;
        if (c.inwindow == c.window)
            CloseWindow(c);
    }
    return made;
}

} // namespace

void StartConditioner(Conditioner& state, double rate, const ConditionSettings& settings,
                      std::int64_t first)
{
    state = Conditioner{};
    state.dccoef = static_cast<float>(1.0 - std::exp(-2.0 * kPi * settings.dchz / rate));
    state.dckeep = 1.0f - state.dccoef;
    state.lowpass = settings.lowpasshz > 0 && settings.lowpasshz < kHighestLowpassOfRate * rate;
    const double half = rate / 2;
    const double quarter = rate / 4;
    const double moved = std::min(settings.lowpasshz, kQuarterLowpassHz);
    double corner = settings.lowpasshz;
    if (settings.quarter && state.lowpass && quarter >= kLowestQuarterRate &&
        moved < kHighestLowpassOfRate * quarter) {
        state.step = 4;
        corner = moved;
    } else if (settings.halve && state.lowpass && half >= kLowestHalfRate &&
               settings.lowpasshz < kHighestLowpassOfRate * half) {
        state.step = 2;
    }
    if (state.lowpass) {
        const double w = 2.0 * kPi * corner / rate;
        const double alpha = std::sin(w) / (2.0 * std::sqrt(0.5));
        const double a0 = 1.0 + alpha;
        const double cosw = std::cos(w);
        state.b0 = static_cast<float>((1.0 - cosw) / 2.0 / a0);
        state.b1 = static_cast<float>((1.0 - cosw) / a0);
        state.b2 = state.b0;
        state.a1 = static_cast<float>(-2.0 * cosw / a0);
        state.a2 = static_cast<float>((1.0 - alpha) / a0);
    }
    const std::int64_t step = state.step;
    state.phase = static_cast<int>(first % step);
    state.next = (first + step - 1) / step;
    if (state.step == 2) {
        for (std::size_t j = 0; j < kConditionGroup; ++j) {
            double zero[kConditionStates] = {};
            Respond(state, zero, j, kConditionGroup, state.outofin[j], state.stateofin[j]);
        }
        for (std::size_t q = 0; q < kConditionStates; ++q) {
            double unit[kConditionStates] = {};
            unit[q] = 1.0;
            Respond(state, unit, kConditionGroup, kConditionGroup, state.outofstate[q],
                    state.stateofstate[q]);
        }
        // The wide rows: outputs low, state high; the last input's row carries the first
        // state's part in the outputs, and the first state's row none.
        for (std::size_t j = 0; j < kConditionGroup; ++j) {
            const float* low = j + 1 < kConditionGroup ? state.outofin[j] : state.outofstate[0];
            std::copy(low, low + kConditionLanes, state.halfofin[j]);
            std::copy(state.stateofin[j], state.stateofin[j] + kConditionLanes,
                      state.halfofin[j] + kConditionLanes);
        }
        for (std::size_t q = 0; q < kConditionStates; ++q) {
            if (q > 0)
                std::copy(state.outofstate[q], state.outofstate[q] + kConditionLanes,
                          state.halfofstate[q]);
            std::copy(state.stateofstate[q], state.stateofstate[q] + kConditionLanes,
                      state.halfofstate[q] + kConditionLanes);
        }
        state.wide = settings.wide && HasWideVectors();
        state.bounded = settings.bounded;
    } else if (state.step == 4) {
        for (std::size_t j = 0; j < kQuarterGroup; ++j) {
            double zero[kConditionStates] = {};
            Respond(state, zero, j, kQuarterGroup, state.quarterofin[j],
                    state.quarterofin[j] + kConditionLanes);
        }
        for (std::size_t q = 0; q < kConditionStates; ++q) {
            double unit[kConditionStates] = {};
            unit[q] = 1.0;
            Respond(state, unit, kQuarterGroup, kQuarterGroup, state.quarterofstate[q],
                    state.quarterofstate[q] + kConditionLanes);
        }
        state.wide = settings.wide && HasWideVectors();
        state.bounded = settings.bounded;
    }
    const double conditioned = ConditionedRate(state, rate);
    state.envrise = static_cast<float>(1.0 - std::exp(-1.0 / (kEnvelopeSeconds * conditioned)));
    state.envfall = static_cast<float>(1.0 - std::exp(-1.0 / (kEnvelopeFallSeconds * conditioned)));
    state.envkeeprise = 1.0f - state.envrise;
    state.envkeepfall = 1.0f - state.envfall;
    state.envkeep2[0] = state.envkeeprise * state.envkeeprise;
    state.envkeep2[1] = state.envkeeprise * state.envkeepfall;
    state.envkeep2[2] = state.envkeepfall * state.envkeepfall;
    state.window = static_cast<std::size_t>(kWindowSeconds * conditioned) + 1;
}

double ConditionedRate(const Conditioner& state, double rate)
{
    return rate / state.step;
}

std::size_t ConditionBlock(Conditioner& state, const float* in, float* out, float* amplitude,
                           std::size_t n)
{
    if (state.step > 1) {
        const std::size_t made = GroupBlock(state, in, out, amplitude, n);
        state.next += static_cast<std::int64_t>(made);
        return made;
    }
    // Everything in locals: the stores to `out` and `amplitude` could otherwise alias the
    // state and force it to be reloaded at every sample.
    float dc = state.dc;
    float y1 = state.y1, y2 = state.y2, v1 = state.v1, v2 = state.v2;
    float envelope = state.envelope;
    const float dccoef = state.dccoef;
    const float dckeep = state.dckeep;
    const float envrise = state.envrise, envkeeprise = state.envkeeprise;
    const float envfall = state.envfall, envkeepfall = state.envkeepfall;
    const bool lowpass = state.lowpass;
    const float b0 = state.b0, b1 = state.b1, b2 = state.b2, a1 = state.a1, a2 = state.a2;
    std::size_t i = 0;
    while (i < n) {
        // Up to the end of the current level window.
        const std::size_t begin = i;
        const std::size_t stop = std::min(n, i + (state.window - state.inwindow));
        float windowsum = 0;
        for (; i < stop; ++i) {
            float x = in[i];
            if (!(x > -8.0f && x < 8.0f))   // NaN or absurd values in a float file
                x = 0;
            dc = dckeep * dc + dccoef * x;
            float y = x - dc;
            if (lowpass) {
                // Direct form I: the input terms and the older output's lie off the chain.
                const float v = (b0 * y + b1 * y1 + b2 * y2 - a2 * v2) - a1 * v1;
                y2 = y1;
                y1 = y;
                v2 = v1;
                v1 = v;
                y = v;
            }
            out[i] = y;
            const float magnitude = std::fabs(y);
            // Both ways computed, the nearer to the old value taken: above it the slower
            // rise is the lower, below it the faster fall. No branch, which would go either
            // way as the signal does.
            const float rising = envkeeprise * envelope + envrise * magnitude;
            const float falling = envkeepfall * envelope + envfall * magnitude;
            envelope = std::min(rising, falling);
            amplitude[i] = envelope;
            windowsum += magnitude;
        }
        state.windowsum += windowsum;
        state.inwindow += i - begin;
        if (state.inwindow == state.window)
            CloseWindow(state);
    }
    // Denormals in a long silence would slow every sample down.
    constexpr float kTiny = 1e-25f;
    auto flush = [](float v) { return std::fabs(v) < kTiny ? 0.0f : v; };
    state.dc = flush(dc);
    state.y1 = flush(y1);
    state.y2 = flush(y2);
    state.v1 = flush(v1);
    state.v2 = flush(v2);
    state.envelope = envelope < kTiny ? 0 : envelope;
    state.next += static_cast<std::int64_t>(n);
    return n;
}

bool SignalAboveFloor(const Conditioner& state)
{
    if (state.quietest < 0)
        return false;
    const float floor = state.quietest > kFloorOfSilence ? state.quietest : kFloorOfSilence;
    return state.loudest > kSignalOverFloor * floor;
}

float NoiseFloor(const Conditioner& state)
{
    return state.noisefloor;
}
