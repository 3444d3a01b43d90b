// SPDX-License-Identifier: MIT
// SCANCASS's signal stages one at a time, on a few hundred synthetic samples or edges:
// conditioning, edge timing, the bit templates and the bit clock.
#include "Bits.h"
#include "Clock.h"
#include "Condition.h"
#include "Edges.h"
#include "Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> Sine(double rate, double hz, double amplitude, double offset, std::size_t n)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(offset + amplitude * std::sin(2 * kPi * hz * static_cast<double>(i) / rate));
    return x;
}

// The next value of a fixed sequence of hiss, uniform over -1 to 1.
double NextHiss(std::uint32_t& seed)
{
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
}

struct Conditioned {
    std::vector<float> out, amplitude;
};

Conditioned Condition(const std::vector<float>& in, double rate, const ConditionSettings& settings,
                      Conditioner* state = nullptr)
{
    Conditioner local;
    Conditioner& c = state != nullptr ? *state : local;
    StartConditioner(c, rate, settings);
    Conditioned result{std::vector<float>(in.size()), std::vector<float>(in.size())};
    ConditionBlock(c, in.data(), result.out.data(), result.amplitude.data(), in.size());
    return result;
}

double MeanOf(const std::vector<float>& x, std::size_t from)
{
    double sum = 0;
    for (std::size_t i = from; i < x.size(); ++i)
        sum += x[i];
    return sum / static_cast<double>(x.size() - from);
}

double PeakOf(const std::vector<float>& x, std::size_t from)
{
    double peak = 0;
    for (std::size_t i = from; i < x.size(); ++i)
        peak = std::max(peak, std::fabs(static_cast<double>(x[i])));
    return peak;
}

TEST(Condition, TakesOutDcAndKeepsTheTone)
{
    const double rate = 44100;
    const auto x = Sine(rate, 1800, 0.1, 0.3, 44100);
    const Conditioned y = Condition(x, rate, ConditionSettings{});
    EXPECT_NEAR(MeanOf(y.out, 22050), 0.0, 0.002);
    EXPECT_NEAR(PeakOf(y.out, 22050), 0.1, 0.01);
}

TEST(Condition, LowPassCutsHissAboveTheBand)
{
    const double rate = 48000;
    const double tone = PeakOf(Condition(Sine(rate, 1800, 0.5, 0, 4800), rate, {}).out, 2400);
    const double hiss = PeakOf(Condition(Sine(rate, 18000, 0.5, 0, 4800), rate, {}).out, 2400);
    EXPECT_GT(tone, 0.45);
    EXPECT_LT(hiss, 0.05);
    ConditionSettings none;
    none.lowpasshz = 0;
    EXPECT_GT(PeakOf(Condition(Sine(rate, 18000, 0.5, 0, 4800), rate, none).out, 2400), 0.45);
}

double MeanAmplitude(const Conditioned& y, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += y.amplitude[i];
    return sum / static_cast<double>(to - from);
}

TEST(Condition, AmplitudeFollowsTheLevelWhateverItIs)
{
    const double rate = 44100;
    std::vector<double> ratios;
    for (double amplitude : {1.0, 0.03, 0.001}) {
        const Conditioned y = Condition(Sine(rate, 1800, amplitude, 0, 4410), rate, {});
        ratios.push_back(MeanAmplitude(y, 3969, 4410) / amplitude);
    }
    for (double ratio : ratios) {
        EXPECT_GT(ratio, 0.3);
        EXPECT_LT(ratio, 0.8);
        EXPECT_NEAR(ratio / ratios[0], 1.0, 0.02);
    }
}

TEST(Condition, AmplitudeFallsIntoADropoutWithinABit)
{
    const double rate = 44100;
    auto x = Sine(rate, 1800, 0.5, 0, 8820);
    for (std::size_t i = 4410; i < x.size(); ++i)
        x[i] *= 0.1f;   // -20 dB
    const Conditioned y = Condition(x, rate, {});
    const double before = MeanAmplitude(y, 3969, 4410);
    const std::size_t bit = static_cast<std::size_t>(0.0017 * rate);
    EXPECT_LT(MeanAmplitude(y, 4410 + 2 * bit, 4410 + 3 * bit), 0.25 * before);
}

TEST(Condition, TellsSignalFromTheNoiseFloor)
{
    const double rate = 22050;
    Conditioner quiet;
    Condition(std::vector<float>(22050, 0.0f), rate, {}, &quiet);
    EXPECT_FALSE(SignalAboveFloor(quiet));

    std::vector<float> burst(22050, 0.0f);
    const auto tone = Sine(rate, 1800, 0.01, 0, 4410);
    std::copy(tone.begin(), tone.end(), burst.begin() + 11025);
    Conditioner loud;
    Condition(burst, rate, {}, &loud);
    EXPECT_TRUE(SignalAboveFloor(loud));
}

struct HalfCase {
    const char* what;
    double rate;
    double tone;       // Hz
    double hiss;       // peak of uniform noise added
    double dropout;    // the middle third scaled by this
    bool sameedges;    // clean enough that both rates must give the same edges
    int step = 2;      // 4: a quarter of the rate, against the full rate at the moved corner
    // Of the full rate's amplitude. An output every fourth frame samples a short cycle at six
    // points, and a rise after a dropout a frame or three late: the mean magnitude moves more.
    double amplitudeslack = 0.1;
    // Full-rate samples an edge may move: a crossing interpolated between outputs four frames
    // apart, on a 2.4 kHz cycle of 4.6 of them, moves by a quarter of a frame.
    double edgeslack = 0.1;
};

class HalfRate : public TableTest<HalfCase> {};

// Every other (fourth) sample of the same filters, and the same envelope in seconds: the
// outputs lie on the full rate's frames divisible by the step wherever the reading starts
// and the blocks are cut, and the edges of a clean signal come out where the full rate puts
// them.
TEST_P(HalfRate, KeepsTheFullRatesSignalAndEdges)
{
    const HalfCase& c = GetParam();
    const std::size_t step = static_cast<std::size_t>(c.step);
    const std::size_t n = static_cast<std::size_t>(c.rate / 2);
    std::vector<float> in = Sine(c.rate, c.tone, 0.3, 0.05, n);
    std::uint32_t seed = 99;
    for (std::size_t i = 0; i < n; ++i) {
        in[i] += static_cast<float>(c.hiss * NextHiss(seed));
        if (i > n / 3 && i < 2 * n / 3)
            in[i] *= static_cast<float>(c.dropout);
    }
    ConditionSettings fullrate;
    if (c.step == 4)
        fullrate.lowpasshz = kQuarterLowpassHz;
    const Conditioned full = Condition(in, c.rate, fullrate);
    const auto edgesat = [](const std::vector<float>& x, const std::vector<float>& a, double rate,
                            std::int64_t first) {
        EdgeDetector detector;
        StartEdges(detector, rate, 0.3f);
        std::vector<Edge> edges;
        FindEdges(detector, x.data(), a.data(), x.size(), first, edges);
        return edges;
    };
    const std::vector<Edge> fulledges = edgesat(full.out, full.amplitude, c.rate, 0);
    ConditionSettings halve;
    halve.halve = true;
    halve.quarter = c.step == 4;
    for (std::size_t start = 0; start < step; ++start) {
        for (std::size_t block : {std::size_t{4096}, std::size_t{333}, std::size_t{7}}) {
            Conditioner state;
            StartConditioner(state, c.rate, halve, static_cast<std::int64_t>(start));
            ASSERT_EQ(ConditionedRate(state, c.rate), c.rate / c.step);
            const std::int64_t firstout = state.next;
            ASSERT_EQ(firstout, static_cast<std::int64_t>((start + step - 1) / step));
            std::vector<float> out(n), amplitude(n);
            std::size_t made = 0;
            for (std::size_t at = start; at < n; at += block)
                made += ConditionBlock(state, in.data() + at, out.data() + made,
                                       amplitude.data() + made, std::min(block, n - at));
            ASSERT_EQ(made, (n + step - 1) / step - (start + step - 1) / step);
            ASSERT_EQ(state.next, firstout + static_cast<std::int64_t>(made));
            out.resize(made);
            amplitude.resize(made);
            // Half a second in: the start's own transient has gone.
            for (std::size_t k = made / 4; k < made; ++k) {
                const std::size_t frame = step * (static_cast<std::size_t>(firstout) + k);
                ASSERT_NEAR(out[k], full.out[frame], 2e-5)
                    << "from " << start << " by " << block << " at " << frame;
                ASSERT_NEAR(amplitude[k], full.amplitude[frame],
                            c.amplitudeslack * full.amplitude[frame] + 1e-4)
                    << "from " << start << " by " << block << " at " << frame;
            }
            if (!c.sameedges)
                continue;
            const std::vector<Edge> edges = edgesat(out, amplitude, c.rate / c.step, firstout);
            std::vector<Edge> expected;
            for (const Edge& e : fulledges)
                if (e.time > 0.25)
                    expected.push_back(e);
            std::size_t k = 0;
            while (k < edges.size() && edges[k].time <= 0.25)
                ++k;
            ASSERT_EQ(edges.size() - k, expected.size()) << "from " << start << " by " << block;
            for (std::size_t i = 0; i < expected.size(); ++i, ++k) {
                ASSERT_EQ(edges[k].rising, expected[i].rising) << i;
                ASSERT_NEAR(edges[k].time, expected[i].time, c.edgeslack / c.rate) << i;
            }
        }
    }
}

const HalfCase kHalfCases[] = {
    {"a clean tone at 44.1 kHz", 44100, 1800, 0, 1, true},
    {"a clean long cycle at 48 kHz", 48000, 850, 0, 1, true},
    {"a tone with a dropout at 44.1 kHz", 44100, 2400, 0, 0.05, true},
    {"a tone in hiss at 96 kHz", 96000, 1800, 0.05, 1, false},
    {"a clean tone at 44.1 kHz, quartered", 44100, 1800, 0, 1, true, 4, 0.15, 0.3},
    {"a clean long cycle at 48 kHz, quartered", 48000, 850, 0, 1, true, 4, 0.15, 0.3},
    {"a tone with a dropout at 44.1 kHz, quartered", 44100, 2400, 0, 0.05, true, 4, 0.3, 0.3},
    {"a tone in hiss at 96 kHz, quartered", 96000, 1800, 0.05, 1, false, 4, 0.15, 0.3},
};

INSTANTIATE_TEST_SUITE_P(Signals, HalfRate, Rows(kHalfCases));

TEST(HalfRate, OnlyWhereTheLowPassLeavesNothingToFoldBack)
{
    ConditionSettings halve;
    halve.halve = true;
    ConditionSettings nolowpass = halve;
    nolowpass.lowpasshz = 0;
    ConditionSettings quarter = halve;
    quarter.quarter = true;
    ConditionSettings quarternolowpass = quarter;
    quarternolowpass.lowpasshz = 0;
    const struct {
        double rate;
        const ConditionSettings& settings;
        int step;
    } rows[] = {{44100, halve, 2}, {32000, halve, 2}, {22050, halve, 1}, {8000, halve, 1},
                {44100, nolowpass, 1}, {44100, ConditionSettings{}, 1},
                {44100, quarter, 4}, {96000, quarter, 4}, {32000, quarter, 2},
                {22050, quarter, 1}, {44100, quarternolowpass, 1}};
    for (const auto& row : rows) {
        Conditioner state;
        StartConditioner(state, row.rate, row.settings);
        EXPECT_EQ(state.step, row.step) << row.rate << " Hz, low-pass " << row.settings.lowpasshz
                                        << (row.settings.quarter ? ", quartered" : "");
    }
}

struct WideCase {
    const char* what;
    double tone;       // Hz, at 0.3 of full scale
    double hiss;       // peak of uniform noise added
    double silence;    // seconds of digital silence first
    bool absurd;       // a few samples a float file can hold that are no signal
    int step = 4;      // 2: half the rate's groups
    bool bounded = false;   // 16-bit samples, which the wide groups need not clamp
};

class WideGroups : public TableTest<WideCase> {};

// The 256-bit groups, at half and a quarter of the rate, must give every output, amplitude
// and state the 128-bit ones give: the machine a capture is read on never changes what is
// read from it.
TEST_P(WideGroups, GiveWhatTheNarrowOnesGive)
{
    const WideCase& c = GetParam();
    constexpr double rate = 44100;
    const std::size_t quiet = static_cast<std::size_t>(c.silence * rate);
    std::vector<float> in(quiet, 0.0f);
    const std::vector<float> tone = Sine(rate, c.tone, 0.3, 0.02, 22050);
    in.insert(in.end(), tone.begin(), tone.end());
    std::uint32_t seed = 7;
    for (std::size_t i = quiet; i < in.size(); ++i)
        in[i] += static_cast<float>(c.hiss * NextHiss(seed));
    if (c.absurd)
        for (std::size_t i = quiet + 1000; i < in.size(); i += 2011)
            in[i] = i % 3 == 0 ? std::nanf("") : (i % 3 == 1 ? 1e30f : -8.0f);
    if (c.bounded)
        for (float& x : in)
            x = std::round(x * 32768.0f) / 32768.0f;
    ConditionSettings settings;
    settings.halve = true;
    settings.quarter = c.step == 4;
    settings.bounded = c.bounded;
    const auto run = [&](bool wide, Conditioner& state) {
        settings.wide = wide;
        StartConditioner(state, rate, settings, 3);
        Conditioned result{std::vector<float>(in.size()), std::vector<float>(in.size())};
        std::size_t made = 0;
        for (std::size_t at = 0; at < in.size(); at += 1000)
            made += ConditionBlock(state, in.data() + at, result.out.data() + made,
                                   result.amplitude.data() + made,
                                   std::min<std::size_t>(1000, in.size() - at));
        result.out.resize(made);
        result.amplitude.resize(made);
        return result;
    };
    Conditioner wide, narrow;
    const Conditioned a = run(true, wide);
    if (!wide.wide)
        GTEST_SKIP() << "this processor has no 256-bit vectors";
    const Conditioned b = run(false, narrow);
    ASSERT_EQ(narrow.step, c.step);
    ASSERT_FALSE(narrow.wide);
    ASSERT_EQ(a.out.size(), b.out.size());
    const auto same = [](float x, float y) {
        return std::memcmp(&x, &y, sizeof x) == 0;
    };
    for (std::size_t k = 0; k < a.out.size(); ++k) {
        ASSERT_TRUE(same(a.out[k], b.out[k])) << "output " << k << ": " << a.out[k] << " against "
                                               << b.out[k];
        ASSERT_TRUE(same(a.amplitude[k], b.amplitude[k])) << "amplitude " << k;
    }
    for (std::size_t q = 0; q < kConditionStates; ++q)
        EXPECT_TRUE(same(wide.state[q], narrow.state[q])) << "state " << q;
}

const WideCase kWideCases[] = {
    {"a tone in hiss", 1800, 0.05, 0, false},
    {"a long cycle after a second of silence", 850, 0, 1, false},
    {"a tone with samples that hold no signal", 1200, 0.01, 0, true},
    {"a tone in hiss, halved", 1800, 0.05, 0, false, 2},
    {"a long cycle after a second of silence, halved", 850, 0, 1, false, 2},
    {"a tone with samples that hold no signal, halved", 1200, 0.01, 0, true, 2},
    {"a tone in hiss from 16-bit samples", 1800, 0.05, 0, false, 4, true},
    {"a tone in hiss from 16-bit samples, halved", 1800, 0.05, 0, false, 2, true},
};

INSTANTIATE_TEST_SUITE_P(Signals, WideGroups, Rows(kWideCases));

std::vector<Edge> EdgesOf(const std::vector<float>& x, double rate, float hysteresis)
{
    std::vector<float> amplitude(x.size());
    double sum = 0;
    for (float v : x)
        sum += std::fabs(v);
    std::fill(amplitude.begin(), amplitude.end(), static_cast<float>(sum / static_cast<double>(x.size())));
    EdgeDetector detector;
    StartEdges(detector, rate, hysteresis);
    std::vector<Edge> edges;
    // Two blocks, so the state carried between them is tested too.
    const std::size_t half = x.size() / 2;
    FindEdges(detector, x.data(), amplitude.data(), half, 0, edges);
    FindEdges(detector, x.data() + half, amplitude.data() + half, x.size() - half,
              static_cast<std::int64_t>(half), edges);
    return edges;
}

class EdgeTiming : public testing::TestWithParam<double> {};

TEST_P(EdgeTiming, CrossingsAreInterpolatedToAFractionOfASample)
{
    const double rate = GetParam();
    const double hz = 1234.5;
    const auto x = Sine(rate, hz, 0.5, 0, static_cast<std::size_t>(rate / 20));
    const auto edges = EdgesOf(x, rate, 0.3f);
    ASSERT_GT(edges.size(), 100u);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        // Zero crossings of the sine lie at k / (2 hz); rising ones at even k.
        const double k = std::round(edges[i].time * 2 * hz);
        EXPECT_NEAR(edges[i].time, k / (2 * hz), 0.05 / rate) << i;
        EXPECT_EQ(edges[i].rising, static_cast<long>(k) % 2 == 0) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(SampleRates, EdgeTiming, testing::Values(11025.0, 22050.0, 44100.0, 96000.0));

TEST(Edges, HysteresisIgnoresRipplesAroundTheMidline)
{
    const double rate = 44100;
    auto x = Sine(rate, 1000, 0.5, 0, 4410);
    const auto ripple = Sine(rate, 15000, 0.04, 0, 4410);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] += ripple[i];
    const auto edges = EdgesOf(x, rate, 0.3f);
    EXPECT_EQ(edges.size(), 200u);
    for (std::size_t i = 1; i < edges.size(); ++i)
        EXPECT_NE(edges[i].rising, edges[i - 1].rising);
}

TEST(Edges, DigitalSilenceGivesNone)
{
    std::vector<float> x(4000, 0.0f);
    for (std::size_t i = 0; i < x.size(); i += 2)
        x[i] = 1.0f / 65536;   // one least significant bit of dither
    EXPECT_TRUE(EdgesOf(x, 44100, 0.3f).empty());
}

// The comparator one sample at a time, as the definition of what FindEdges finds.
std::vector<Edge> EdgesSampleBySample(const std::vector<float>& x, const std::vector<float>& amplitude,
                                      double rate, float hysteresis, float least)
{
    std::vector<Edge> edges;
    bool high = false;
    float previous = 0;
    double crossing = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float threshold = std::max(hysteresis * amplitude[i], least);
        const double at = static_cast<double>(i) - 1.0 + static_cast<double>(previous / (previous - x[i]));
        if (!high && previous <= 0 && x[i] > 0)
            crossing = at;
        if (high && previous >= 0 && x[i] < 0)
            crossing = at;
        if (high ? x[i] < -threshold : x[i] > threshold) {
            high = !high;
            edges.push_back(Edge{crossing / rate, high});
        }
        previous = x[i];
    }
    return edges;
}

struct SignalCase {
    const char* what;
    double tone;       // Hz, 0 for none
    double hiss;       // peak of uniform noise added
    double dropout;    // the middle third scaled by this
    double dither;     // one-LSB pulses every other sample, over all
    float floor;       // the file's noise floor, 0 for none measured
};

class EdgeSearch : public TableTest<SignalCase> {};

// The search compares samples a vector at a time and walks words of one bit a sample: it must
// find exactly the edges, and the times, of the comparator that looks at every sample,
// wherever the blocks are cut, with vectors of 128 bits and, where the processor has them,
// of 256.
TEST_P(EdgeSearch, FindsWhatTheSampleBySampleComparatorFinds)
{
    const SignalCase& c = GetParam();
    const double rate = 44100;
    const std::size_t n = 30000;
    std::vector<float> in = c.tone > 0 ? Sine(rate, c.tone, 0.3, 0, n) : std::vector<float>(n, 0.0f);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        in[i] += static_cast<float>(c.hiss * NextHiss(seed));
        if (i > n / 3 && i < 2 * n / 3)
            in[i] *= static_cast<float>(c.dropout);
        if (i % 2 == 0)
            in[i] += static_cast<float>(c.dither);
    }
    const Conditioned y = Condition(in, rate, ConditionSettings{});
    const float least = c.floor > 0 ? c.floor : kLeastThreshold;
    const std::vector<Edge> expected = EdgesSampleBySample(y.out, y.amplitude, rate, 0.3f, least);
    ASSERT_GT(expected.size(), 0u);
    for (const bool wide : {false, true}) {
        if (wide && !WideVectors())
            continue;
        for (std::size_t block : {std::size_t{4096}, std::size_t{333}, std::size_t{17}, std::size_t{1}}) {
            EdgeDetector detector;
            StartEdges(detector, rate, 0.3f);
            FollowNoiseFloor(detector, c.floor);
            detector.wide = wide;
            std::vector<Edge> edges;
            for (std::size_t at = 0; at < n; at += block)
                FindEdges(detector, y.out.data() + at, y.amplitude.data() + at,
                          std::min(block, n - at), static_cast<std::int64_t>(at), edges);
            const auto where = [&](std::size_t i) {
                return testing::Message() << (wide ? "256" : "128") << "-bit vectors, blocks of "
                                          << block << ", edge " << i;
            };
            ASSERT_EQ(edges.size(), expected.size()) << where(edges.size());
            for (std::size_t i = 0; i < edges.size(); ++i) {
                ASSERT_EQ(edges[i].time, expected[i].time) << where(i);
                ASSERT_EQ(edges[i].rising, expected[i].rising) << where(i);
            }
        }
    }
}

const SignalCase kSignalCases[] = {
    {"a clean tone", 1800, 0, 1, 0, 0},
    {"a tone in hiss", 1800, 0.08, 1, 0, 0},
    {"hiss alone", 0, 0.2, 1, 0, 0},
    {"a tone with a dropout", 2400, 0.01, 0.02, 0, 0},
    {"a tone broken by digital silence", 2400, 0, 0.0, 0, 0},
    {"a slow tone", 90, 0.002, 1, 0, 0},
    {"dither over silence and a faint tone", 1800, 0, 0.0, 3.0 / 65536, 0},
    {"hiss at a deep file's floor, below 16-bit dither", 0, 3e-7, 1, 0, 1e-7f},
};

INSTANTIATE_TEST_SUITE_P(Signals, EdgeSearch, Rows(kSignalCases));

// Edges of one bit as ENCASS writes it, at `period` seconds per bit.
void AddBit(std::vector<Edge>& edges, int value, double start, double period, bool inverted)
{
    static const double kZero[] = {0, 6, 12, 25};
    static const double kOne[] = {0, 6, 13, 19, 26, 32};
    const double* at = value != 0 ? kOne : kZero;
    const int count = value != 0 ? 6 : 4;
    for (int i = 0; i < count; ++i)
        edges.push_back(Edge{start + at[i] / 38.0 * period, (i % 2 == 0) != inverted});
}

struct BitCase {
    const char* what;
    int value;            // the bit written
    std::vector<int> drop;     // indices of its edges lost (0 is the bit's start)
    std::vector<double> extra; // middle-of-cycle glitch pairs added, in 38ths
    int expectvalue;
    BitTrust expecttrust;
};

class BitTemplates : public TableTest<BitCase> {};

TEST_P(BitTemplates, ValueAndTrust)
{
    const BitCase& c = GetParam();
    for (bool inverted : {false, true}) {
        for (double speed : {0.95, 1.0, 1.05}) {
            const double period = kNominalBit / speed;
            const double start = 1.0;
            std::vector<Edge> bit;
            AddBit(bit, c.value, start, period, inverted);
            std::vector<Edge> edges;
            for (std::size_t i = 0; i < bit.size(); ++i) {
                bool lost = false;
                for (int d : c.drop)
                    lost = lost || static_cast<std::size_t>(d) == i;
                if (!lost)
                    edges.push_back(bit[i]);
            }
            for (double at : c.extra) {
                // A glitch inside a half cycle: the opposite crossing, then back.
                const double t = start + at / 38.0 * period;
                bool high = true;
                for (const Edge& e : edges)
                    if (e.time < t)
                        high = e.rising != inverted;
                edges.push_back(Edge{t, !high != inverted});
                edges.push_back(Edge{t + 0.5 / 38.0 * period, high != inverted});
            }
            std::sort(edges.begin(), edges.end(),
                      [](const Edge& a, const Edge& b) { return a.time < b.time; });
            AddBit(edges, 0, start + period, period, inverted);   // the next bit
            const BitReading r = ReadBit(edges.data(), edges.size(), start, period, inverted);
            EXPECT_EQ(r.trust, c.expecttrust) << inverted << " " << speed;
            if (c.expecttrust != BitTrust::Doubtful) {
                EXPECT_EQ(r.value, c.expectvalue) << inverted << " " << speed;
            }
            EXPECT_TRUE(r.endfound);
            EXPECT_NEAR(r.end, start + period, 1e-9);
        }
    }
}

const BitCase kBitCases[] = {
    {"clean zero", 0, {}, {}, 0, BitTrust::Clean},
    {"clean one", 1, {}, {}, 1, BitTrust::Clean},
    // The 1's third half-cycle edge lost: what is left still fits no 0.
    {"one without its last middle edge", 1, {5}, {}, 1, BitTrust::Repaired},
    {"zero without its long cycle's middle", 0, {3}, {}, 0, BitTrust::Repaired},
    // The second short cycle of a 1 not seen: a long cycle made of two short ones. Its
    // middle crossing is in the wrong place, so it is never a clean 0.
    {"one whose third cycle is lost", 1, {4, 5}, {}, 1, BitTrust::Doubtful},
    // What is left of it (a short cycle ending at 26, and 26 to 38) only a 1 has.
    {"one whose second cycle is lost", 1, {2, 3}, {}, 1, BitTrust::Repaired},
    {"a glitch in the long cycle", 0, {}, {19}, 0, BitTrust::Repaired},
    {"a glitch in a short cycle of a one", 1, {}, {9}, 1, BitTrust::Repaired},
    {"nothing but the start", 1, {1, 2, 3, 4, 5}, {}, 0, BitTrust::Doubtful},
};

INSTANTIATE_TEST_SUITE_P(EdgesLostOrAdded, BitTemplates, Rows(kBitCases));

// A clean 1 with some of its edges moved off their places: its fit is the farthest edge's
// distance as a fraction of the tolerance of its kind (0.095 bits for a boundary, 0.12 for
// the middle of a cycle), and each crossing is reported where it was found.
struct FitCase {
    const char* what;
    std::vector<std::pair<int, double>> moved;   // edge of the 1 (0 its start), by bits
    double expectfit;
};

class BitFit : public TableTest<FitCase> {};

TEST_P(BitFit, FarthestEdgeOverItsTolerance)
{
    const FitCase& c = GetParam();
    const double period = kNominalBit;
    const double start = 1.0;
    std::vector<Edge> edges;
    AddBit(edges, 1, start, period, false);
    for (const auto& [edge, bits] : c.moved)
        edges[static_cast<std::size_t>(edge)].time += bits * period;
    AddBit(edges, 0, start + period, period, false);
    const BitReading r = ReadBit(edges.data(), edges.size(), start, period, false);
    ASSERT_EQ(r.trust, BitTrust::Clean);
    EXPECT_EQ(r.value, 1);
    EXPECT_NEAR(r.fit, c.expectfit, 1e-9);
    for (std::size_t k = 0; k < 5; ++k)
        EXPECT_NEAR(r.found[k], (edges[k + 1].time - start) / period, 1e-9) << "crossing " << k;
}

const FitCase kFitCases[] = {
    {"every edge in its place", {}, 0},
    {"a boundary half its tolerance late", {{2, 0.0475}}, 0.5},
    {"a middle half its tolerance early", {{3, -0.06}}, 0.5},
    {"a middle far, a boundary farther", {{1, 0.03}, {4, -0.076}}, 0.8},
    {"a boundary far, a middle farther", {{4, 0.0285}, {5, -0.09}}, 0.75},
    {"two middles, the first farther", {{1, 0.09}, {5, 0.024}}, 0.75},
};

INSTANTIATE_TEST_SUITE_P(MovedEdges, BitFit, Rows(kFitCases));

// The template search as its rules read: each edge of the window placed and judged one at a
// time, then each template's crossings in order matched to the nearest edge of their kind not
// yet taken, ties to the later edge. ReadBit must give exactly what this gives.
BitReading ReadBitPlainly(const std::vector<Edge>& edges, double start, double period,
                          bool inverted, const BitPlaces& places)
{
    constexpr double kTolerance[2] = {0.12, 0.095};   // a middle, a boundary; bits
    BitReading bit;
    std::vector<std::pair<bool, double>> window;   // boundary, place in bits
    double bestend = 0.15;
    double last = 1.0;
    for (const Edge& edge : edges) {
        const double at = (edge.time - start) * (1.0 / period);
        if (at <= 0.0)
            continue;
        if (at > 1.15)
            break;
        if (window.size() == 24)
            return bit;
        const bool boundary = edge.rising != inverted;
        window.emplace_back(boundary, at);
        if (boundary && std::fabs(at - 1.0) <= bestend) {
            bestend = std::fabs(at - 1.0);
            bit.endfound = true;
            bit.end = edge.time;
            last = at;
        }
    }
    bit.edges = static_cast<int>(window.size());
    std::vector<double> kept[2];   // middles, boundaries
    for (const auto& [boundary, at] : window) {
        if (!(at < last - 0.03))
            break;
        if (boundary ? (at >= 0.17 && at <= 0.85) : (at >= 0.05 && at <= 0.95))
            kept[boundary].push_back(at);
        else if (!boundary || at > 0.1)
            ++bit.stray;
    }
    struct Laid {
        int misfits = 0;
        double farthest[2] = {0, 0};
        std::array<double, 5> found{};
    };
    const auto lay = [&](const double* at, std::size_t n) {
        Laid laid;
        std::vector<bool> used[2] = {std::vector<bool>(kept[0].size()),
                                     std::vector<bool>(kept[1].size())};
        int matched = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const bool boundary = k % 2 == 1;   // middle, boundary, middle...
            const std::vector<double>& kind = kept[boundary];
            std::size_t best = kind.size();
            double distance = kTolerance[boundary];
            for (std::size_t i = 0; i < kind.size() && kind[i] - at[k] <= kTolerance[boundary]; ++i)
                if (!used[boundary][i] && std::fabs(kind[i] - at[k]) <= distance) {
                    best = i;
                    distance = std::fabs(kind[i] - at[k]);
                }
            laid.found[k] = best < kind.size() ? kind[best] : -1;
            if (best < kind.size()) {
                used[boundary][best] = true;
                laid.farthest[boundary] = std::max(laid.farthest[boundary], distance);
                ++matched;
            }
        }
        laid.misfits = static_cast<int>(n + kept[0].size() + kept[1].size()) - 2 * matched;
        return laid;
    };
    const Laid zero = lay(places.zero.data(), places.zero.size());
    const Laid one = lay(places.one.data(), places.one.size());
    const Laid& best = one.misfits < zero.misfits ? one : zero;
    const int other = one.misfits < zero.misfits ? zero.misfits : one.misfits;
    bit.value = one.misfits < zero.misfits ? 1 : 0;
    bit.fit = std::max(best.farthest[1] / kTolerance[1], best.farthest[0] / kTolerance[0]);
    bit.found = best.found;
    bit.trust = best.misfits == 0                                      ? BitTrust::Clean
                : best.misfits <= 2 && other - best.misfits >= 2 ? BitTrust::Repaired
                                                                   : BitTrust::Doubtful;
    return bit;
}

// Bits worn in every way at once: their edges moved, lost and doubled, glitches and bursts of
// noise, the crossings' places learned off their written ones, at any speed and polarity.
TEST(BitTemplates, ReadAsTheRulesReadWhateverTheEdges)
{
    std::uint32_t seed = 1983;
    const auto uniform = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 16777216.0;
    };
    int clean = 0;
    int repaired = 0;
    int doubtful = 0;
    int noise = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        const bool inverted = uniform() < 0.5;
        const double period = kNominalBit * (0.8 + 0.4 * uniform());
        const double start = 1.0 + uniform();
        const double wear = uniform() * uniform();   // most bits near clean
        std::vector<Edge> edges;
        AddBit(edges, 0, start - period, period, inverted);
        AddBit(edges, uniform() < 0.5 ? 0 : 1, start, period, inverted);
        AddBit(edges, uniform() < 0.5 ? 0 : 1, start + period, period, inverted);
        std::vector<Edge> worn;
        for (Edge edge : edges) {
            if (uniform() < 0.3 * wear)
                continue;
            edge.time += (uniform() - 0.5) * 0.3 * wear * period;
            worn.push_back(edge);
            if (uniform() < 0.2 * wear)
                worn.push_back(Edge{edge.time + uniform() * 0.1 * period, !edge.rising});
        }
        const int burst = uniform() < 0.1 ? static_cast<int>(uniform() * 40) : 0;
        for (int i = 0; i < burst; ++i)
            worn.push_back(Edge{start + (uniform() * 1.4 - 0.2) * period, uniform() < 0.5});
        std::stable_sort(worn.begin(), worn.end(),
                         [](const Edge& a, const Edge& b) { return a.time < b.time; });
        BitPlaces places = kWrittenPlaces;
        for (double& at : places.zero)
            at += (uniform() - 0.5) * 0.2 * wear;
        for (double& at : places.one)
            at += (uniform() - 0.5) * 0.2 * wear;
        const BitReading want = ReadBitPlainly(worn, start, period, inverted, places);
        const BitReading got = ReadBit(worn.data(), worn.size(), start, period, inverted, places);
        const auto same = [](double a, double b) { return a == b || (a != a && b != b); };
        ASSERT_EQ(got.value, want.value) << "trial " << trial;
        ASSERT_EQ(got.trust, want.trust) << "trial " << trial;
        ASSERT_EQ(got.endfound, want.endfound) << "trial " << trial;
        ASSERT_EQ(got.end, want.end) << "trial " << trial;
        ASSERT_EQ(got.edges, want.edges) << "trial " << trial;
        ASSERT_TRUE(same(got.fit, want.fit)) << "trial " << trial;
        ASSERT_EQ(got.stray, want.stray) << "trial " << trial;
        for (std::size_t k = 0; k < got.found.size(); ++k)
            ASSERT_EQ(got.found[k], want.found[k]) << "trial " << trial << ", crossing " << k;
        clean += want.trust == BitTrust::Clean;
        repaired += want.trust == BitTrust::Repaired;
        doubtful += want.trust == BitTrust::Doubtful && want.edges > 0;
        noise += want.edges == 0;
    }
    // Every way a bit can read came up, many times over.
    EXPECT_GT(clean, 2000);
    EXPECT_GT(repaired, 500);
    EXPECT_GT(doubtful, 500);
    EXPECT_GT(noise, 100);
}

// Crossings' places learnt so close together that an edge lies within reach of two of them:
// taken in order each by its own, these would make a clean bit, but the nearest edge goes to
// the first place, which leaves the second wanting. Read as the rules read.
struct CloseCase {
    const char* what;
    BitPlaces places;
    std::vector<std::pair<double, bool>> inner;   // place in bits, boundary
    BitTrust expecttrust;
};

class ClosePlaces : public TableTest<CloseCase> {};

TEST_P(ClosePlaces, TheNearestEdgeGoesToTheFirstPlace)
{
    const CloseCase& c = GetParam();
    const double period = kNominalBit;
    const double start = 1.0;
    std::vector<Edge> edges = {Edge{start, true}};
    for (const auto& [at, boundary] : c.inner)
        edges.push_back(Edge{start + at * period, boundary});
    AddBit(edges, 0, start + period, period, false);
    const BitReading want = ReadBitPlainly(edges, start, period, false, c.places);
    const BitReading got = ReadBit(edges.data(), edges.size(), start, period, false, c.places);
    ASSERT_EQ(want.trust, c.expecttrust);
    EXPECT_EQ(got.trust, want.trust);
    EXPECT_EQ(got.value, want.value);
    EXPECT_EQ(got.fit, want.fit);
    for (std::size_t k = 0; k < got.found.size(); ++k)
        EXPECT_EQ(got.found[k], want.found[k]) << "crossing " << k;
}

const CloseCase kCloseCases[] = {
    {"a one's second middle nearer its first place",
     {{0.158, 0.316, 0.658}, {0.30, 0.34, 0.40, 0.68, 0.842}},
     {{0.20, false}, {0.34, true}, {0.36, false}, {0.68, true}, {0.842, false}},
     BitTrust::Repaired},
    {"a one's second boundary nearer its first place",
     {{0.158, 0.316, 0.658}, {0.158, 0.40, 0.50, 0.50, 0.842}},
     {{0.158, false}, {0.35, true}, {0.42, true}, {0.50, false}, {0.842, false}},
     BitTrust::Repaired},
    {"a zero's second middle nearer its first place",
     {{0.30, 0.316, 0.45}, {0.158, 0.342, 0.5, 0.684, 0.842}},
     {{0.20, false}, {0.316, true}, {0.36, false}},
     BitTrust::Repaired},
};

INSTANTIATE_TEST_SUITE_P(LearntPlaces, ClosePlaces, Rows(kCloseCases));

// The leader as edges: 0x80 over and over, at a speed and polarity.
std::vector<Edge> LeaderEdges(int bytes, double start, double period, bool inverted)
{
    std::vector<Edge> edges;
    double t = start;
    for (int i = 0; i < bytes * 8; ++i, t += period)
        AddBit(edges, i % 8 == 0 ? 1 : 0, t, period, inverted);
    return edges;
}

struct LockCase {
    const char* what;
    double speed;
    bool inverted;
    int polarity;   // the search's: -1 either
    bool locks;
};

class LeaderLocking : public TableTest<LockCase> {};

// Feeds the edges to a leader search of `polarity` until it locks: the index of the edge it
// locked on, or the number of edges when it never did.
std::size_t LockAt(const std::vector<Edge>& edges, int polarity, LeaderLock& lock)
{
    LeaderSearch search;
    StartLeaderSearch(search, polarity);
    std::size_t at = 0;
    while (at < edges.size() && !FeedLeader(search, edges[at], lock))
        ++at;
    return at;
}

TEST_P(LeaderLocking, PeriodAndPolarityFromTheLeader)
{
    const LockCase& c = GetParam();
    const double period = kNominalBit / (1 + c.speed);
    const auto edges = LeaderEdges(40, 0.25, period, c.inverted);
    LeaderLock lock;
    const std::size_t at = LockAt(edges, c.polarity, lock);
    ASSERT_EQ(at < edges.size(), c.locks);
    if (!c.locks)
        return;
    EXPECT_NEAR(lock.period / period, 1.0, 0.001);
    EXPECT_EQ(lock.inverted, c.inverted);
    // The run of pairs begins after the first byte's 1: one bit after the leader's start.
    EXPECT_NEAR(lock.leaderstart, 0.25 + period, 0.01 * period);
    // The lock lands on a bit boundary: a whole number of periods after the first.
    const double bits = (lock.start - 0.25) / period;
    EXPECT_NEAR(bits, std::round(bits), 0.01);
    EXPECT_LT(lock.start, 0.25 + 10 * 8 * period);   // within ten bytes
}

const LockCase kLockCases[] = {
    {"nominal", 0, false, -1, true},
    {"five percent fast", 0.05, false, -1, true},
    {"five percent slow", -0.05, false, -1, true},
    {"inverted", 0, true, -1, true},
    {"inverted and slow", -0.04, true, -1, true},
    {"inverted but read only upright", 0, true, 0, false},
    {"a deck 1.4 times too fast", 0.4, false, -1, true},
    {"a deck at 0.7 of its speed", -0.3, true, -1, true},
    {"far too fast for a tape", 0.55, false, -1, false},
    {"far too slow for a tape", -0.35, false, -1, false},
};

INSTANTIATE_TEST_SUITE_P(SpeedAndPolarity, LeaderLocking, Rows(kLockCases));

struct BrokenLeaderCase {
    const char* what;
    int every;      // bits between breaks
    bool split;     // a break: a crossing added inside a long cycle, or one taken out
    bool locks;
};

class LeaderThroughHiss : public TableTest<BrokenLeaderCase> {};

// Hiss adds a crossing or takes one away now and then: a settled run keeps its count and the
// lock comes within the leader, on a bit boundary; breaks too close together end the run.
TEST_P(LeaderThroughHiss, KeepsTheRunThroughRareBreaks)
{
    const BrokenLeaderCase& c = GetParam();
    const double period = kNominalBit;
    std::vector<Edge> edges;
    double t = 0.25;
    for (int i = 0; i < 60 * 8; ++i, t += period) {
        const std::size_t from = edges.size();
        AddBit(edges, i % 8 == 0 ? 1 : 0, t, period, false);
        if (i % c.every != c.every - 1 || i % 8 == 0)
            continue;
        if (c.split) {
            // In the long cycle's low half, a blip up and down again.
            const double at = t + 0.85 * period;
            edges.push_back(Edge{at, true});
            edges.push_back(Edge{at + 0.03 * period, false});
        } else {
            // The short cycle's low half lost: one cycle of a bit.
            const auto first = edges.begin() + static_cast<std::ptrdiff_t>(from) + 1;
            edges.erase(first, first + 2);
        }
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.time < b.time; });
    LeaderLock lock;
    const std::size_t at = LockAt(edges, 0, lock);
    ASSERT_EQ(at < edges.size(), c.locks);
    if (!c.locks)
        return;
    EXPECT_NEAR(lock.period / period, 1.0, 0.01);
    const double bits = (lock.start - 0.25) / period;
    EXPECT_NEAR(bits, std::round(bits), 0.02);
    EXPECT_LT(lock.start, 0.25 + 20 * 8 * period);
}

const BrokenLeaderCase kBrokenLeaderCases[] = {
    {"a crossing added every 24 bits", 24, true, true},
    {"a crossing lost every 24 bits", 24, false, true},
    {"a crossing added every 3 bits", 3, true, false},
    {"a crossing lost every 3 bits", 3, false, false},
};

INSTANTIATE_TEST_SUITE_P(Breaks, LeaderThroughHiss, Rows(kBrokenLeaderCases));

// Edges of one bit with its crossings at `places` (in bits), boundaries rising.
void AddPlacedBit(std::vector<Edge>& edges, int value, double start, double period, bool inverted,
                  const BitPlaces& places)
{
    edges.push_back(Edge{start, !inverted});
    const double* at = value != 0 ? places.one.data() : places.zero.data();
    const std::size_t count = value != 0 ? places.one.size() : places.zero.size();
    for (std::size_t i = 0; i < count; ++i)
        edges.push_back(Edge{start + at[i] * period, (i % 2 == 1) != inverted});
}

struct FilteredCase {
    const char* what;
    BitPlaces places;   // where the filter puts the crossings
    bool inverted;
};

class LeaderBehindAFilter : public TableTest<FilteredCase> {};

// A filter's phase shift moves the crossings, the long/short ratio falls, each pair still
// lasts one bit: the lock takes the leader, learns the places, and the bits after it read.
TEST_P(LeaderBehindAFilter, LocksAndReadsWithTheLeadersPlaces)
{
    const FilteredCase& c = GetParam();
    const double period = kNominalBit;
    std::vector<Edge> edges;
    double t = 0.25;
    for (int i = 0; i < 40 * 8; ++i, t += period)
        AddPlacedBit(edges, i % 8 == 0 ? 1 : 0, t, period, c.inverted, c.places);
    const double data = t;
    std::uint32_t state = 99;
    std::vector<int> bits;
    for (int i = 0; i < 200; ++i, t += period) {
        state = state * 1664525u + 1013904223u;
        bits.push_back(static_cast<int>(state >> 31));
        AddPlacedBit(edges, bits.back(), t, period, c.inverted, c.places);
    }
    AddPlacedBit(edges, 0, t, period, c.inverted, c.places);
    LeaderLock lock;
    const std::size_t at = LockAt(edges, -1, lock);
    ASSERT_LT(at, edges.size());
    EXPECT_LT(lock.start, data);
    EXPECT_EQ(lock.inverted, c.inverted);
    EXPECT_NEAR(lock.period / period, 1.0, 0.001);
    for (std::size_t i = 0; i < c.places.zero.size(); ++i)
        EXPECT_NEAR(lock.places.zero[i], c.places.zero[i], 0.005) << "0's crossing " << i;
    for (std::size_t i = 0; i < c.places.one.size(); ++i)
        EXPECT_NEAR(lock.places.one[i], c.places.one[i], 0.005) << "1's crossing " << i;
    int clean = 0;
    for (std::size_t i = 0; i < bits.size(); ++i) {
        const BitReading bit = ReadBit(edges.data(), edges.size(), data + static_cast<double>(i) * period,
                                       period, lock.inverted, lock.places);
        EXPECT_EQ(bit.value, bits[i]) << i;
        clean += bit.trust == BitTrust::Clean ? 1 : 0;
    }
    EXPECT_EQ(clean, static_cast<int>(bits.size()));
}

const FilteredCase kFilteredCases[] = {
    {"as written", kWrittenPlaces, false},
    {"behind a high-pass: the short cycle 0.41 of the bit",
     {{0.21, 0.41, 0.70}, {0.19, 0.37, 0.53, 0.70, 0.86}}, false},
    {"inverted, behind a narrow band-pass: the short cycle 0.44",
     {{0.23, 0.44, 0.73}, {0.20, 0.38, 0.55, 0.72, 0.88}}, true},
};

INSTANTIATE_TEST_SUITE_P(PhaseShifts, LeaderBehindAFilter, Rows(kFilteredCases));

// The clock of a leader locked at one second, at the nominal rate.
BitClock ClockFromALeader()
{
    LeaderLock lock;
    lock.start = 1.0;
    lock.period = kNominalBit;
    BitClock clock;
    StartClock(clock, lock, ClockSettings{});
    return clock;
}

// Clean bits move the places toward where their crossings were; a doubtful one does not.
TEST(BitClock, PlacesFollowCleanBits)
{
    BitClock clock = ClockFromALeader();
    const double shift = 0.03;   // bits
    for (int i = 0; i < 300; ++i) {
        BitReading bit;
        bit.value = i % 2;
        bit.trust = BitTrust::Clean;
        bit.endfound = true;
        bit.end = clock.start + kNominalBit;
        const double* written = bit.value != 0 ? kWrittenPlaces.one.data() : kWrittenPlaces.zero.data();
        const std::size_t count = bit.value != 0 ? kWrittenPlaces.one.size() : kWrittenPlaces.zero.size();
        for (std::size_t k = 0; k < count; ++k)
            bit.found[k] = written[k] + shift;
        AdvanceClock(clock, bit);
    }
    for (std::size_t k = 0; k < kWrittenPlaces.zero.size(); ++k)
        EXPECT_NEAR(clock.places.zero[k], kWrittenPlaces.zero[k] + shift, 0.002) << k;
    for (std::size_t k = 0; k < kWrittenPlaces.one.size(); ++k)
        EXPECT_NEAR(clock.places.one[k], kWrittenPlaces.one[k] + shift, 0.002) << k;
    const BitPlaces before = clock.places;
    BitReading doubtful;
    doubtful.endfound = true;
    doubtful.end = clock.start + kNominalBit;
    doubtful.found = {0.5, 0.6, 0.9, -1, -1};
    AdvanceClock(clock, doubtful);
    EXPECT_EQ(clock.places.zero, before.zero);
}

// Equal cycles pair up into bits of every length in the speed range, but their halves never
// differ as a leader's do.
TEST(LeaderLocking, AToneNeverLocks)
{
    for (double cycle = 0.25; cycle <= 0.8; cycle += 0.01) {
        LeaderSearch search;
        StartLeaderSearch(search, -1);
        LeaderLock lock;
        bool rising = true;
        for (int i = 0; i < 2000; ++i, rising = !rising)
            ASSERT_FALSE(FeedLeader(search, Edge{0.1 + i * cycle * kNominalBit / 2, rising}, lock))
                << cycle << " bits a cycle";
    }
}

TEST(LeaderLocking, NoiseNeverLocks)
{
    std::uint32_t state = 12345;
    LeaderSearch search;
    StartLeaderSearch(search, -1);
    LeaderLock lock;
    double t = 0;
    bool rising = true;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1664525u + 1013904223u;
        t += 0.00005 + (state >> 8) * (0.0015 / 16777216.0);
        ASSERT_FALSE(FeedLeader(search, Edge{t, rising}, lock)) << i;
        rising = !rising;
    }
}

TEST(BitClock, FollowsASlowerTapeAndRunsOnThroughDamage)
{
    BitClock clock = ClockFromALeader();
    // The tape runs 2 % slow from here on: clean bits pull the period along.
    const double period = kNominalBit * 1.02;
    double t = 1.0;
    for (int i = 0; i < 200; ++i, t += period) {
        BitReading bit;
        bit.trust = BitTrust::Clean;
        bit.endfound = true;
        bit.end = t + period;
        AdvanceClock(clock, bit);
    }
    EXPECT_NEAR(clock.period / period, 1.0, 0.001);
    EXPECT_NEAR(clock.start, t, 0.02 * period);
    // A damaged bit with no end edge: the flywheel moves on by one period.
    const double before = clock.start;
    BitReading lost;
    AdvanceClock(clock, lost);
    EXPECT_NEAR(clock.start - before, period, 0.001 * period);
    // A doubtful bit's end edge pulls the clock only half way.
    BitReading doubtful;
    doubtful.endfound = true;
    doubtful.end = clock.start + period + 0.1 * period;
    const double predicted = clock.start + clock.period;
    AdvanceClock(clock, doubtful);
    EXPECT_GT(clock.start, predicted);
    EXPECT_LT(clock.start, doubtful.end);
}

}  // namespace
