// SPDX-License-Identifier: MIT
// The matched reading. The two bit waveforms are laid at the capture's rate and the tracked
// period, filtered twice by the band-pass (once for the signal, once for the template), so
// that a dot product of the raw samples with them is the correlation of the filtered signal
// with the filtered waveform: the samples themselves are never filtered. A record it cannot
// trust is read again from each bit's correlations in bands, weighed as its own bits teach.
#include "Matched.h"

#include "Clock.h"
#include "Feed.h"
#include "Trust.h"
#include "Waveforms.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

void SumTones(double lo, double step, int steps, const double* gain, std::vector<double>& in,
              std::vector<double>& quadrature)
{
    constexpr double kTwoPi = 2 * 3.14159265358979323846;
    std::fill(in.begin(), in.end(), 0.0);
    std::fill(quadrature.begin(), quadrature.end(), 0.0);
    for (int k = 0; k < steps; ++k) {
        const double turn = kTwoPi * (lo + (k + 0.5) * step);
        const double c = std::cos(turn), s = std::sin(turn);
        const double g = gain == nullptr ? 1.0 : gain[k];
        // Each tone's phase turned on from tap to tap by one rotation.
        double re = g, im = 0;
        for (std::size_t n = 0; n < in.size(); ++n) {
            in[n] += re;
            quadrature[n] += im;
            const double turned = re * c - im * s;
            im = im * c + re * s;
            re = turned;
        }
    }
}

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kPhases = 16;              // sub-sample steps the templates are laid at
constexpr double kLowCorner = 0.6;       // of the bit rate (350 Hz nominal): hum and pink hiss
constexpr double kHighCorner = 4.5;      // of the bit rate (2.6 kHz nominal)
constexpr double kTilts[] = {0.0, 1.0};  // the band-passes tried: flat, and for pink hiss
constexpr double kFilterBits = 3.0;      // the band-pass's length
constexpr double kRebuildSpread = 0.004; // the templates follow the period this closely
constexpr double kReuseSpread = 0.0004;  // templates kept from this near the period serve it
constexpr std::size_t kKept = 2;         // templates kept of each kind, as a period wavers
constexpr double kPhaseGain = 0.08;      // of the timing error, on the next start
constexpr double kPeriodGain = 0.004;    // of the timing error, on the period
constexpr double kMostStep = 0.1;        // of a period: the most one bit moves the clock
constexpr double kPeriodSpread = 0.15;   // the period stays this near the leader's
constexpr int kAcquireBits = 64;         // leader bits the first phase is found on
constexpr int kLeadBits = 96;            // read after them before the preamble is due
constexpr int kLeadSlack = 24;           // bits the preamble may come later than due
constexpr double kSearchStep = 0.25;     // samples between the phases tried
constexpr int kFrameBits = 48;           // the leader's last byte and the preamble
constexpr std::size_t kFrameMisfits = 2;
constexpr int kCalibrateBits = 176;   // known bits the margins are measured on, at most
constexpr double kOutlier = 5.0;      // deviations past a value's level that no hiss makes
constexpr double kFirmDeviations = 4.0; // a firm bit lies this near its value's level
constexpr double kOutlierShare = 1.0; // of the two levels' distance: nor a rise in level
constexpr double kWeakest = 0.4;      // of a bit's level: fainter, it is no firm bit
constexpr double kFaintest = 0.2;     // and fainter, a doubtful one
constexpr double kFollow = 1.0 / 512; // how fast the levels follow well-read bits
constexpr int kLostBytes = 32;        // doubtful bytes in a row: the signal is gone
constexpr double kPastEnd = 0.5;      // seconds read past where a record's size ends it
// Bits before the name's end that a lossy codec's frame at the gap reaches: AAC's 1024
// samples are 13 bits at 44.1 kHz.
constexpr std::size_t kSmearBits = 16;
constexpr double kGapBits = static_cast<double>(kGapSamples) / kSamplesPerBit;
constexpr std::int64_t kKeepSamples = 1 << 16;
// The learnt reading: each bit's correlations with the two waveforms in bands of the bit
// rate, in phase and in quadrature, weighed as the record's own well-read bits show best.
// The bands' edges, of the bit rate: the bit's two cycles and their harmonics, in bands
// narrow enough for a codec's noise or a comb's notch to be told from the signal.
constexpr double kBandEdges[] = {0.3, 0.7, 1.1, 1.5, 2.0, 2.7, 3.5, 4.5, 6.0, 8.0, 12.0};
constexpr int kBands = static_cast<int>(std::size(kBandEdges)) - 1;
constexpr int kFeatures = 4 * kBands; // 1's minus 0's and 1's plus 0's, each in two phases
constexpr double kTopBand = 0.45;     // of the capture's rate: no band reaches past it
constexpr std::size_t kLearnBits = 2000; // well-read bits after the header it learns from
// Bytes the log of one record may take: a longer record (or a false claim of one) is read
// once, without the learnt reading, so that a file's memory stays bounded.
constexpr std::size_t kLogBudget = std::size_t{6} << 20;
constexpr double kShrink = 1e-3;         // of the mean variance, added to each: no band alone
                                         // decides a bit
constexpr BYTE kTopBit = 0x80;
constexpr std::size_t kByteBits = 8;
constexpr std::uint64_t kFramePattern = 0x80FEFEFEFEFEull;
constexpr std::uint64_t kFrameMask = (1ull << kFrameBits) - 1;
static_assert(kPreambleBytes == 5 && kLeaderByte == 0x80 && kPreambleByte == 0xFE);

// The samples of the region, read block by block, the used ones dropped.
struct Samples {
    AudioInput* audio = nullptr;
    Channel channel = Channel::Mix;
    float sign = 1;
    std::int64_t base = 0; // the frame of x[0]
    std::int64_t stop = 0;
    std::vector<float> x;
    std::vector<float> block; // one read's frames
    bool ended = false;
    std::int64_t read = 0; // frames read from the file
};

// Holds frames [lo, hi); false when the region ends first.
bool Cover(Samples& s, std::int64_t lo, std::int64_t hi)
{
    if (lo < s.base)
        return false;
    if (lo - s.base > kKeepSamples) {
        const std::int64_t drop = lo - s.base - kKeepSamples / 2;
        s.x.erase(s.x.begin(), s.x.begin() + static_cast<std::ptrdiff_t>(drop));
        s.base += drop;
    }
    while (s.base + static_cast<std::int64_t>(s.x.size()) < hi) {
        std::vector<float>& block = s.block;
        block.resize(kBlockFrames);
        const std::int64_t next = s.base + static_cast<std::int64_t>(s.x.size());
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(kBlockFrames, s.stop - next));
        const std::size_t got =
            s.ended || want == 0 ? 0 : ReadAudio(*s.audio, next, s.channel, block.data(), want);
        if (got == 0) {
            s.ended = true;
            return false;
        }
        for (std::size_t i = 0; i < got; ++i)
            s.x.push_back(s.sign * block[i]);
        s.read += static_cast<std::int64_t>(got);
    }
    return true;
}

// One waveform of ENCASS's, its samples around 0, as a continuous signal (linear between
// samples) at `period` capture samples per bit.
template <std::size_t N> double WaveAt(const std::array<BYTE, N>& wave, double t, double period)
{
    const double u = t * kSamplesPerBit / period;
    const double j = std::floor(u);
    const double f = u - j;
    const auto at = [&wave](double k) {
        return k < 0 || k >= static_cast<double>(N)
                   ? 0.0
                   : (static_cast<double>(wave[static_cast<std::size_t>(k)]) - 128.0) / 128.0;
    };
    return at(j) * (1.0 - f) + at(j + 1) * f;
}

// The templates at one period: for each phase (the bit's start p/kPhases of a sample past a
// whole sample), the twice-filtered waveforms' difference and sum and each one's slope.
struct Shapes {
    double period = 0; // capture samples per bit
    double tilt = 0;   // of the band-pass's response
    int first = 0;     // the first entry's place after the whole sample of the start
    int length = 0;
    std::vector<float> diff;      // [phase * length + k]: 1's minus 0's
    std::vector<float> sum;       // 1's plus 0's
    std::vector<float> slope[2];  // d/dt of each, for the timing error
    double slopegain[2] = {0, 0}; // timing error per sample of offset, at unit amplitude
    double energy = 0;            // of a filtered 0
    double gap[2] = {0, 0};       // the gap's correlation with each, at unit amplitude
};

// The band-pass, linear in phase, its response rising as the frequency to the power `tilt`/2
// across the band: once for the signal and once for the template, that weighs each frequency
// by its power `tilt`, which whitens hiss falling as 1/f to that power.
std::vector<double> BandPass(double rate, double period, double tilt)
{
    const double bitrate = rate / period;
    const int half = std::max(2, static_cast<int>(kFilterBits * period / 2));
    std::vector<double> h(static_cast<std::size_t>(2 * half + 1));
    const double lo = kLowCorner * bitrate / rate;
    const double hi = std::min(0.45, kHighCorner * bitrate / rate);
    const double middle = std::sqrt(lo * hi);
    // The response sampled across the band, back to an impulse response in a Blackman window.
    constexpr int kSteps = 512;
    const double step = (hi - lo) / kSteps;
    std::vector<double> gain(kSteps);
    for (int k = 0; k < kSteps; ++k)
        gain[static_cast<std::size_t>(k)] = std::pow((lo + (k + 0.5) * step) / middle, tilt / 2);
    // Even: the tap at -n is the one at n.
    std::vector<double> in(static_cast<std::size_t>(half + 1)), quadrature(in.size());
    SumTones(lo, step, kSteps, gain.data(), in, quadrature);
    for (int n = 0; n <= half; ++n) {
        const double window =
            0.42 + 0.5 * std::cos(kPi * n / half) + 0.08 * std::cos(2 * kPi * n / half);
        h[static_cast<std::size_t>(half + n)] = h[static_cast<std::size_t>(half - n)] =
            2 * step * in[static_cast<std::size_t>(n)] * window;
    }
    // h twice: the signal's filter and the template's.
    std::vector<double> hh(2 * h.size() - 1, 0.0);
    for (std::size_t i = 0; i < h.size(); ++i)
        for (std::size_t j = 0; j < h.size(); ++j)
            hh[i + j] += h[i] * h[j];
    return hh;
}

void BuildShapes(Shapes& shapes, double rate, double period, double tilt)
{
    const std::vector<double> hh = BandPass(rate, period, tilt);
    shapes.tilt = tilt;
    const int centre = static_cast<int>(hh.size() / 2);
    const int span = static_cast<int>(std::ceil(period)) + 2;
    shapes.period = period;
    shapes.first = -centre;
    shapes.length = span + 2 * centre;
    const std::size_t length = static_cast<std::size_t>(shapes.length);
    // Phases -1 to kPhases + 1, for the slopes at 0 to kPhases - 1.
    constexpr int kMade = kPhases + 3;
    std::vector<double> wave[2][kMade];
    std::vector<double> shape[2][kMade];
    for (int b = 0; b < 2; ++b)
        for (int p = 0; p < kMade; ++p) {
            const double shift = static_cast<double>(p - 1) / kPhases;
            std::vector<double>& s = wave[b][p];
            s.resize(static_cast<std::size_t>(span));
            for (int k = 0; k < span; ++k)
                s[static_cast<std::size_t>(k)] =
                    b == 0 ? WaveAt(BIT_0, k - shift, period) : WaveAt(BIT_1, k - shift, period);
            std::vector<double>& g = shape[b][p];
            g.assign(length, 0.0);
            for (int k = 0; k < span; ++k)
                for (std::size_t m = 0; m < hh.size(); ++m)
                    g[static_cast<std::size_t>(k) + m] += s[static_cast<std::size_t>(k)] * hh[m];
        }
    shapes.diff.assign(kPhases * length, 0);
    shapes.sum.assign(kPhases * length, 0);
    for (int b = 0; b < 2; ++b)
        shapes.slope[b].assign(kPhases * length, 0);
    for (int p = 0; p < kPhases; ++p)
        for (std::size_t k = 0; k < length; ++k) {
            const std::size_t at = static_cast<std::size_t>(p) * length + k;
            const std::size_t q = static_cast<std::size_t>(p + 1);
            shapes.diff[at] = static_cast<float>(shape[1][q][k] - shape[0][q][k]);
            shapes.sum[at] = static_cast<float>(shape[1][q][k] + shape[0][q][k]);
            for (int b = 0; b < 2; ++b)
                shapes.slope[b][at] =
                    static_cast<float>((shape[b][q - 1][k] - shape[b][q + 1][k]) * kPhases / 2);
        }
    // The timing error of a bit that starts a step late or early, at phase 0.
    for (int b = 0; b < 2; ++b) {
        double late = 0, early = 0;
        for (int k = 0; k < span; ++k) {
            const std::size_t at = static_cast<std::size_t>(k - shapes.first);
            late += wave[b][2][static_cast<std::size_t>(k)] * shapes.slope[b][at];
            early += wave[b][0][static_cast<std::size_t>(k)] * shapes.slope[b][at];
        }
        shapes.slopegain[b] = (late - early) * kPhases / 2;
    }
    double energy = 0;
    for (int k = 0; k < span; ++k)
        energy += wave[0][1][static_cast<std::size_t>(k)] *
                  shape[0][1][static_cast<std::size_t>(k - shapes.first)];
    shapes.energy = energy;
    // What the gap after the name gives each bit's correlation where the next bit would be.
    const int gap = static_cast<int>(std::ceil(kGapBits * period));
    for (int b = 0; b < 2; ++b) {
        double cross = 0;
        for (int k = 0; k < gap && k - shapes.first < shapes.length; ++k)
            cross += WaveAt(NULL_BIT, k, period * kGapBits) *
                     shape[b][1][static_cast<std::size_t>(k - shapes.first)];
        shapes.gap[b] = cross;
    }
}

// The correlations of the samples with the templates for a bit starting at `start`.
struct Correlation {
    double diff = 0; // evidence for a 1 over a 0
    double sum = 0;  // evidence of a bit at all
    double slope[2] = {0, 0};
};

bool Correlate(Samples& samples, const Shapes& shapes, double start, Correlation& c)
{
    double whole = std::floor(start);
    int phase = static_cast<int>(std::lround((start - whole) * kPhases));
    if (phase == kPhases) {
        phase = 0;
        whole += 1;
    }
    const std::int64_t lo = static_cast<std::int64_t>(whole) + shapes.first;
    const std::int64_t hi = lo + shapes.length;
    if (!Cover(samples, lo, hi))
        return false;
    const float* x = samples.x.data() + (lo - samples.base);
    const std::size_t at =
        static_cast<std::size_t>(phase) * static_cast<std::size_t>(shapes.length);
    const float* d = shapes.diff.data() + at;
    const float* s = shapes.sum.data() + at;
    const float* s0 = shapes.slope[0].data() + at;
    const float* s1 = shapes.slope[1].data() + at;
    float diff = 0, sum = 0, slope0 = 0, slope1 = 0;
    for (int k = 0; k < shapes.length; ++k) {
        diff += x[k] * d[k];
        sum += x[k] * s[k];
        slope0 += x[k] * s0[k];
        slope1 += x[k] * s1[k];
    }
    c.diff = diff;
    c.sum = sum;
    c.slope[0] = slope0;
    c.slope[1] = slope1;
    return true;
}

// The learnt reading's templates at one period: for each phase and feature, a waveform's
// correlation with one band, in phase or in quadrature, laid at the capture's rate.
struct Bands {
    double period = 0;
    int first = 0;
    int length = 0;
    std::vector<float> taps; // [(phase * length + k) * kFeatures + feature]
};

void BuildBands(Bands& bands, double rate, double period)
{
    const double bitrate = rate / period;
    const int half = std::max(2, static_cast<int>(kFilterBits * period / 2));
    const int span = static_cast<int>(std::ceil(period)) + 2;
    bands.period = period;
    bands.first = -half;
    bands.length = span + 2 * half;
    const std::size_t length = static_cast<std::size_t>(bands.length);
    // Each band's impulse response and its quadrature, in a Blackman window.
    constexpr int kSteps = 256;
    std::vector<double> h[kBands][2];
    for (int b = 0; b < kBands; ++b) {
        const double lo = kBandEdges[b] * bitrate / rate;
        const double hi = std::min(kTopBand, kBandEdges[b + 1] * bitrate / rate);
        for (int q = 0; q < 2; ++q)
            h[b][q].assign(static_cast<std::size_t>(2 * half + 1), 0.0);
        if (lo >= hi)
            continue; // past the capture's band: its features stay 0
        const double step = (hi - lo) / kSteps;
        std::vector<double> in(static_cast<std::size_t>(half + 1)), quadrature(in.size());
        SumTones(lo, step, kSteps, nullptr, in, quadrature);
        // Even in phase and odd in quadrature: each tap at -n is the one at n, or its negative.
        for (int n = 0; n <= half; ++n) {
            const double window =
                0.42 + 0.5 * std::cos(kPi * n / half) + 0.08 * std::cos(2 * kPi * n / half);
            const std::size_t after = static_cast<std::size_t>(half + n);
            const std::size_t before = static_cast<std::size_t>(half - n);
            h[b][0][after] = h[b][0][before] = 2 * step * in[static_cast<std::size_t>(n)] * window;
            h[b][1][after] = 2 * step * quadrature[static_cast<std::size_t>(n)] * window;
            h[b][1][before] = -h[b][1][after];
        }
    }
    // The taps of every feature side by side for each tap's place.
    const std::size_t taps = static_cast<std::size_t>(2 * half + 1);
    std::vector<double> across(taps * kFeatures);
    for (std::size_t m = 0; m < taps; ++m)
        for (std::size_t f = 0; f < kFeatures; ++f)
            across[m * kFeatures + f] = h[f / 4][f % 2][m];
    bands.taps.assign(static_cast<std::size_t>(kPhases * kFeatures) * length, 0.0f);
    // Each waveform sample spread over the taps of all the features at once: a tap's sum
    // takes the samples in their order all the same.
    std::array<double, kFeatures> wave{};
    for (int p = 0; p < kPhases; ++p) {
        const double shift = static_cast<double>(p) / kPhases;
        float* t = bands.taps.data() + static_cast<std::size_t>(p) * length * kFeatures;
        for (int k = 0; k < span; ++k, t += kFeatures) {
            const double one = WaveAt(BIT_1, k - shift, period);
            const double zero = WaveAt(BIT_0, k - shift, period);
            for (std::size_t f = 0; f < kFeatures; ++f)
                wave[f] = f % 4 < 2 ? one - zero : one + zero;
            for (std::size_t m = 0; m < taps; ++m) {
                const double* a = across.data() + m * kFeatures;
                float* out = t + m * kFeatures;
                for (std::size_t f = 0; f < kFeatures; ++f)
                    out[f] += static_cast<float>(wave[f] * a[f]);
            }
        }
    }
}

using Features = std::array<float, kFeatures>;

bool Featured(Samples& samples, const Bands& bands, double start, Features& out)
{
    double whole = std::floor(start);
    int phase = static_cast<int>(std::lround((start - whole) * kPhases));
    if (phase == kPhases) {
        phase = 0;
        whole += 1;
    }
    const std::int64_t lo = static_cast<std::int64_t>(whole) + bands.first;
    if (!Cover(samples, lo, lo + bands.length))
        return false;
    const float* x = samples.x.data() + (lo - samples.base);
    const std::size_t length = static_cast<std::size_t>(bands.length);
    // Sample by sample across the features, which lie side by side in the taps: each
    // feature's sum runs in the order of its samples all the same.
    const float* t = bands.taps.data() + static_cast<std::size_t>(phase) * length * kFeatures;
    out.fill(0.0f);
    for (std::size_t k = 0; k < length; ++k, t += kFeatures)
        for (std::size_t f = 0; f < kFeatures; ++f)
            out[f] += x[k] * t[f];
    return true;
}

// Makes `current` the templates for `period`: the nearest of those kept, where one of
// the same kind lies within kReuseSpread of it, or else new ones, the old kept in its stead.
template <typename Built, typename Same, typename Build>
void Follow(Built& current, std::vector<Built>& kept, double period, Same same, Build build)
{
    Built* nearest = nullptr;
    double distance = kReuseSpread;
    for (Built& k : kept) {
        const double d = std::fabs(period / k.period - 1.0);
        if (same(k) && d <= distance) {
            nearest = &k;
            distance = d;
        }
    }
    if (nearest != nullptr) {
        std::swap(current, *nearest);
        return;
    }
    if (kept.size() == kKept)
        kept.erase(kept.begin());
    kept.push_back(std::move(current));
    build(current);
}

// The levels of the evidence as the known bits of the leader and preamble showed them.
struct Levels {
    double mean[2][2] = {}; // the evidence for a 1, by the bit before and this bit
    double spread = 1;      // its deviation
    double own[2] = {};     // a bit's correlation with its own waveform, by its value
    double ownspread = 1;   // its deviation
    double amplitude = 0;   // of the signal against the templates' scale
};

struct Soft {
    int value = 0;
    double margin = 0;   // log-likelihood ratio for the value over the other
    bool strong = false; // its own waveform is there at near its level
    double time = 0;     // seconds
    double place = 0;    // its evidence between the levels: 0 at a 0's, 1 at a 1's
};

// A bit of the first pass as the learnt one reads it again.
struct Logged {
    Features features{};
    double own[2] = {0, 0};   // its correlation with each waveform
    double level[2] = {0, 0}; // and that one's level as the first pass had it
    int previous = 0;
    int value = 0;
    double margin = 0;
    bool strong = false;
    double time = 0;
};

// The weights of the learnt reading and the levels of its evidence.
struct Learnt {
    std::array<double, kFeatures> weights{};
    double mean[2][2] = {};      // by the bit before and this bit
    double after[2][2][2] = {};  // and by the bit after, which the window reaches into
    double spread = 1;
    std::vector<int> guess;      // each bit's value by `mean`, for the bit before it
    std::vector<bool> sure;      // read with margin so
};

struct Matcher {
    Samples samples;
    Shapes shapes;
    std::vector<Shapes> keptshapes; // built before, for a period that comes back
    double rate = 0;
    double start = 0;  // samples: the current bit's start
    double period = 0; // samples per bit
    double calibrated = 0;
    Levels levels;
    int previous = 0;
    // The first pass keeps each bit's features and each test for a bit's presence; the
    // learnt pass reads them again in the same order.
    bool logging = false;
    bool overbudget = false;    // the record's bits would take more than the log's budget
    Bands bands;
    std::vector<Bands> keptbands; // built before, for a period that comes back
    std::vector<Logged> log;
    std::vector<double> presences;
    std::size_t headerbits = 0; // the log's type and name bits
    const Learnt* learnt = nullptr;
    std::size_t next = 0;
    std::size_t nextpresence = 0;
};

// A bit's correlation with the waveform of `value`.
double Own(const Correlation& c, int value)
{
    return (c.sum + (value == 1 ? c.diff : -c.diff)) / 2;
}

double Margin(const Levels& levels, int previous, double evidence)
{
    const double zero = levels.mean[previous][0];
    const double one = levels.mean[previous][1];
    return (one - zero) / (levels.spread * levels.spread) * (evidence - (zero + one) / 2);
}

double Project(const Learnt& learnt, const Features& features)
{
    double y = 0;
    for (std::size_t f = 0; f < features.size(); ++f)
        y += learnt.weights[f] * features[f];
    return y;
}

// The next bit of the log, decided by the learnt weights with the same rules as a first
// reading's bit.
bool ReadLearnt(Matcher& m, Soft& bit)
{
    if (m.next >= m.log.size())
        return false;
    const std::size_t at = m.next++;
    const Logged& logged = m.log[at];
    // A bit beside the gap or the silence after the record has a neighbour the learnt
    // levels never saw: the first reading's stands.
    if (at + 1 == m.headerbits || at == m.headerbits || at + 1 == m.log.size()) {
        bit.value = logged.value;
        bit.margin = logged.margin;
        bit.strong = logged.strong;
        bit.time = logged.time;
        m.previous = logged.value;
        return true;
    }
    const Learnt& l = *m.learnt;
    const double y = Project(l, logged.features);
    // The levels by the bit after where it is read well; the gap and the record's end
    // follow no bit.
    const std::size_t after = at + 1;
    const bool known = after < m.log.size() && after != m.headerbits && l.sure[after];
    const double zero = known ? l.after[m.previous][0][l.guess[after]] : l.mean[m.previous][0];
    const double one = known ? l.after[m.previous][1][l.guess[after]] : l.mean[m.previous][1];
    const double llr = (one - zero) / (l.spread * l.spread) * (y - (zero + one) / 2);
    const int v = llr > 0 ? 1 : 0;
    bit.value = v;
    bit.margin = std::fabs(llr);
    const double beyond = v == 1 ? y - one : zero - y;
    if (beyond > std::max(kOutlier * l.spread, kOutlierShare * (one - zero)))
        bit.margin = 0;
    bit.strong = logged.own[v] >= kWeakest * logged.level[v] &&
                 std::fabs(beyond) <= kFirmDeviations * l.spread;
    if (logged.own[v] < kFaintest * logged.level[v])
        bit.margin = 0;
    // Two readings of one bit: the surer one stands where the other does not contradict it.
    if (logged.value == v) {
        bit.margin = std::max(bit.margin, logged.margin);
        bit.strong = bit.strong || (logged.strong && logged.margin >= kFirmMargin);
    } else if (logged.margin >= kDoubtfulMargin) {
        bit.margin = 0;
        bit.strong = false;
    }
    bit.time = logged.time;
    m.previous = v;
    return true;
}

// Reads the bit at the clock and moves the clock on; false when the region ends.
bool ReadSoft(Matcher& m, Soft& bit)
{
    if (m.learnt != nullptr)
        return ReadLearnt(m, bit);
    if (std::fabs(m.period / m.shapes.period - 1.0) > kRebuildSpread) {
        const double tilt = m.shapes.tilt;
        Follow(m.shapes, m.keptshapes, m.period,
               [tilt](const Shapes& shapes) { return shapes.tilt == tilt; },
               [&m, tilt](Shapes& shapes) { BuildShapes(shapes, m.rate, m.period, tilt); });
    }
    Correlation c;
    if (!Correlate(m.samples, m.shapes, m.start, c))
        return false;
    const double llr = Margin(m.levels, m.previous, c.diff);
    bit.value = llr > 0 ? 1 : 0;
    const int v = bit.value;
    bit.margin = std::fabs(llr);
    // Evidence far beyond the level of the value read is no bit's: a click, a burst.
    const double zero = m.levels.mean[m.previous][0];
    const double one = m.levels.mean[m.previous][1];
    const double beyond = v == 1 ? c.diff - one : zero - c.diff;
    if (beyond > std::max(kOutlier * m.levels.spread, kOutlierShare * (one - zero)))
        bit.margin = 0;
    bit.place = (c.diff - zero) / (one - zero);
    bit.time = m.start / m.rate;
    // A faded bit is read from what its neighbours leave in its window, a distorted one (a
    // codec's) lies far from its level: either may be right, but neither is firm. With next
    // to nothing of its own there, a bit is no bit at all.
    bit.strong = Own(c, v) >= kWeakest * m.levels.own[v] &&
                 std::fabs(beyond) <= kFirmDeviations * m.levels.spread;
    if (Own(c, v) < kFaintest * m.levels.own[v])
        bit.margin = 0;
    if (m.logging) {
        if (std::fabs(m.period / m.bands.period - 1.0) > kRebuildSpread)
            Follow(m.bands, m.keptbands, m.period, [](const Bands&) { return true; },
                   [&m](Bands& bands) { BuildBands(bands, m.rate, m.period); });
        Logged logged;
        if (!Featured(m.samples, m.bands, m.start, logged.features))
            return false;
        for (int b = 0; b < 2; ++b) {
            logged.own[b] = Own(c, b);
            logged.level[b] = m.levels.own[b];
        }
        logged.previous = m.previous;
        logged.value = v;
        logged.margin = bit.margin;
        logged.strong = bit.strong;
        logged.time = bit.time;
        if (!m.overbudget)
            m.log.push_back(logged);
    }
    if (bit.margin >= kDoubtfulMargin) {
        double& mean = m.levels.mean[m.previous][v];
        mean += kFollow * (c.diff - mean);
        const double deviation = c.diff - mean;
        m.levels.spread =
            std::sqrt(m.levels.spread * m.levels.spread +
                      kFollow * (deviation * deviation - m.levels.spread * m.levels.spread));
        m.levels.own[v] += kFollow * (Own(c, v) - m.levels.own[v]);
    }
    // Only a bit read well moves the clock: through damage it runs on by itself.
    const double gain = m.levels.amplitude * m.shapes.slopegain[v];
    double offset = gain != 0 && bit.margin >= kDoubtfulMargin ? c.slope[v] / gain : 0;
    offset = std::clamp(offset, -kMostStep * m.period, kMostStep * m.period);
    m.start += m.period + kPhaseGain * offset;
    m.period += kPeriodGain * offset;
    m.period = std::clamp(m.period, m.calibrated * (1 - kPeriodSpread),
                          m.calibrated * (1 + kPeriodSpread));
    m.previous = v;
    return true;
}

// The evidence of a bit at the clock against none (the gap, the silence after a record), as a
// log-likelihood ratio: below 0, no bit is there.
bool Presence(Matcher& m, double& presence)
{
    if (m.learnt != nullptr) {
        if (m.nextpresence >= m.presences.size())
            return false;
        presence = m.presences[m.nextpresence++];
        return true;
    }
    Correlation c;
    if (!Correlate(m.samples, m.shapes, m.start, c))
        return false;
    // Each bit's correlation, its level against the gap's, the one that tells them apart best.
    const Levels& l = m.levels;
    presence = -1e300;
    for (int b = 0; b < 2; ++b) {
        const double gap = l.amplitude * m.shapes.gap[b];
        const double llr =
            (l.own[b] - gap) / (l.ownspread * l.ownspread) * (Own(c, b) - (l.own[b] + gap) / 2);
        presence = std::max(presence, llr);
    }
    if (m.logging)
        m.presences.push_back(presence);
    return true;
}

struct KnownBit {
    int previous;
    int value;
    double diff;
    double sum;
    double start; // samples
};

void Calibrate(Levels& levels, const std::vector<KnownBit>& known, double energy)
{
    double total[2][2] = {};
    int count[2][2] = {};
    double own[2] = {};
    int values[2] = {};
    for (const KnownBit& k : known) {
        total[k.previous][k.value] += k.diff;
        ++count[k.previous][k.value];
        own[k.value] += (k.sum + (k.value == 1 ? k.diff : -k.diff)) / 2;
        ++values[k.value];
    }
    for (int p = 0; p < 2; ++p)
        for (int v = 0; v < 2; ++v)
            if (count[p][v] > 0)
                levels.mean[p][v] = total[p][v] / count[p][v];
    // A context the known bits lack: the bit before moves the evidence as it does elsewhere.
    if (count[1][1] == 0)
        levels.mean[1][1] = levels.mean[0][1] + levels.mean[1][0] - levels.mean[0][0];
    for (int v = 0; v < 2; ++v)
        levels.own[v] = values[v] > 0 ? own[v] / values[v] : 0;
    double spread = 0;
    for (const KnownBit& k : known) {
        const double d = k.diff - levels.mean[k.previous][k.value];
        spread += d * d;
    }
    levels.spread = std::sqrt(spread / static_cast<double>(known.size()));
    double ownspread = 0;
    for (const KnownBit& k : known) {
        const double d = (k.sum + (k.value == 1 ? k.diff : -k.diff)) / 2 - levels.own[k.value];
        ownspread += d * d;
    }
    levels.ownspread = std::sqrt(ownspread / static_cast<double>(known.size()));
    levels.amplitude = levels.own[0] / energy;
}

// The clock's phase on the leader, and the levels from its bits (seven 0s and a 1 a byte).
bool Acquire(Matcher& m)
{
    const double begin = m.start;
    double best = -1e300;
    double bestat = begin;
    for (double o = 0; o < m.period; o += kSearchStep) {
        double score = 0;
        for (int j = 0; j < kAcquireBits; ++j) {
            Correlation c;
            if (!Correlate(m.samples, m.shapes, begin + o + j * m.period, c))
                return false;
            score += c.sum - c.diff; // twice the evidence of a 0
        }
        if (score > best) {
            best = score;
            bestat = begin + o;
        }
    }
    std::vector<Correlation> bits(kAcquireBits);
    std::array<double, 8> byphase{};
    for (int j = 0; j < kAcquireBits; ++j) {
        if (!Correlate(m.samples, m.shapes, bestat + j * m.period,
                       bits[static_cast<std::size_t>(j)]))
            return false;
        byphase[static_cast<std::size_t>(j % 8)] += bits[static_cast<std::size_t>(j)].diff;
    }
    const int one =
        static_cast<int>(std::max_element(byphase.begin(), byphase.end()) - byphase.begin());
    std::vector<KnownBit> known;
    for (int j = 1; j < kAcquireBits; ++j) {
        const int value = j % 8 == one ? 1 : 0;
        const int previous = (j - 1) % 8 == one ? 1 : 0;
        known.push_back({previous, value, bits[static_cast<std::size_t>(j)].diff,
                         bits[static_cast<std::size_t>(j)].sum, 0});
    }
    Calibrate(m.levels, known, m.shapes.energy);
    if (!(m.levels.mean[0][1] > m.levels.mean[0][0]) || !(m.levels.spread > 0))
        return false;
    m.start = bestat + kAcquireBits * m.period;
    m.previous = (kAcquireBits - 1) % 8 == one ? 1 : 0;
    return true;
}

// Of the band-passes of kTilts, the one that tells the known bits apart best: hiss of
// another colour is whitened by another. The levels measured on them with it.
bool ChooseBand(Matcher& m, std::vector<KnownBit>& known)
{
    double best = -1;
    Shapes chosen;
    Levels levels;
    for (const double tilt : kTilts) {
        Shapes shapes;
        BuildShapes(shapes, m.rate, m.shapes.period, tilt);
        for (KnownBit& k : known) {
            Correlation c;
            if (!Correlate(m.samples, shapes, k.start, c))
                return false;
            k.diff = c.diff;
            k.sum = c.sum;
        }
        Levels measured;
        Calibrate(measured, known, shapes.energy);
        const double apart = (measured.mean[0][1] - measured.mean[0][0]) / measured.spread;
        if (measured.spread > 0 && apart > best) {
            best = apart;
            chosen = shapes;
            levels = measured;
        }
    }
    if (best <= 0)
        return false;
    m.shapes = std::move(chosen);
    m.levels = levels;
    return true;
}

// Reads on through the leader to the preamble: true with the clock at the type byte and the
// levels measured again on the known bits before it.
bool Frame(Matcher& m, int most)
{
    std::uint64_t bits = 0;
    std::uint64_t doubtful = 0;
    std::vector<KnownBit> read;
    for (int n = 0; n < most; ++n) {
        const int previous = m.previous;
        Correlation c;
        if (!Correlate(m.samples, m.shapes, m.start, c))
            return false;
        Soft bit;
        if (!ReadSoft(m, bit))
            return false;
        read.push_back({previous, bit.value, c.diff, c.sum, bit.time * m.rate});
        bits = ((bits << 1) | static_cast<std::uint64_t>(bit.value)) & kFrameMask;
        doubtful = ((doubtful << 1) | (bit.margin < kDoubtfulMargin ? 1u : 0u)) & kFrameMask;
        const std::size_t misfits =
            std::bitset<kFrameBits>((bits ^ kFramePattern) | doubtful).count();
        if (n + 1 < kFrameBits || misfits > kFrameMisfits)
            continue;
        // The bits before are the leader's, in whole bytes back from the preamble.
        std::vector<KnownBit> known;
        const std::size_t count = std::min<std::size_t>(read.size(), kCalibrateBits);
        for (std::size_t i = read.size() - count; i < read.size(); ++i) {
            const std::size_t back = read.size() - 1 - i; // 0 for the last preamble bit
            const auto value = [](std::size_t b) {
                return b < 8 * kPreambleBytes ? (b % 8 == 0 ? 0 : 1) : (b % 8 == 7 ? 1 : 0);
            };
            known.push_back({static_cast<int>(value(back + 1)), static_cast<int>(value(back)),
                             read[i].diff, read[i].sum, read[i].start});
        }
        m.previous = 0;
        return ChooseBand(m, known);
    }
    return false;
}

struct SoftByte {
    TapeByte byte;
    double least = 0;   // the smallest margin of its bits
    bool strong = true; // every bit near its level
    BYTE firmones = 0;  // its bits read as a 1 with a firm margin near their level
    BitEvidence evidence{}; // its bits' margins, a faint or distorted one's at most doubt's edge
};

bool ReadSoftByte(Matcher& m, SoftByte& out)
{
    out = SoftByte{};
    out.least = 1e300;
    for (int i = 0; i < 8; ++i) {
        Soft bit;
        if (!ReadSoft(m, bit))
            return false;
        if (i == 0)
            out.byte.time = bit.time;
        out.byte.value = static_cast<BYTE>((out.byte.value << 1) | bit.value);
        out.least = std::min(out.least, bit.margin);
        out.strong = out.strong && bit.strong;
        if (bit.value == 1 && bit.margin >= kFirmMargin && bit.strong)
            out.firmones = static_cast<BYTE>(out.firmones | (kTopBit >> i));
        out.evidence[static_cast<std::size_t>(7 - i)] =
            static_cast<float>(bit.strong ? bit.margin : std::min(bit.margin, kDoubtfulMargin));
        if (bit.margin < kDoubtfulMargin) {
            out.byte.trust = ByteTrust::Doubtful;
            out.byte.doubtfulbits = static_cast<BYTE>(out.byte.doubtfulbits | (kTopBit >> i));
        }
    }
    out.byte.firm = out.least >= kFirmMargin && out.strong;
    return true;
}

void HeaderByte(FoundRecord& record, const SoftByte& soft, ByteTrust& trust, bool& firm)
{
    trust = soft.byte.trust;
    firm = firm && soft.byte.firm;
    if (trust != ByteTrust::Clean) {
        record.headerdoubtful = true;
        if (record.firstdoubtful < 0)
            record.firstdoubtful = soft.byte.time;
    }
}

// Type, name, the gap, addresses, body, checksum and the silence after them.
bool ReadFramed(Matcher& m, FoundRecord& record)
{
    Repairs repairs;
    Unsettled unsettled;
    SoftByte soft;
    record.typefirm = record.namefirm = true;
    if (!ReadSoftByte(m, soft))
        return false;
    record.type = soft.byte.value;
    HeaderByte(record, soft, record.typetrust, record.typefirm);
    for (int i = 0;; ++i) {
        if (!ReadSoftByte(m, soft))
            return false;
        const std::size_t at = static_cast<std::size_t>(i);
        double presence = 0;
        if (!Presence(m, presence))
            return false;
        // Before the 17th character nothing but the name's 0 comes before the gap: after it a
        // firm gap makes the byte that 0, whatever a codec's smearing at the gap left of its
        // bits, unless one of them is firmly a 1.
        if (i + 1 < kNameBytes && presence <= -kFirmMargin && soft.firmones == 0) {
            soft.byte.value = 0;
            soft.byte.trust = ByteTrust::Clean;
            soft.byte.doubtfulbits = 0;
            soft.byte.firm = true;
        }
        record.name[at] = soft.byte.value;
        HeaderByte(record, soft, record.nametrust[at], record.namefirm);
        // The name ends at its 0 or its 17th character, and the gap follows: where a
        // damaged byte leaves the value in doubt, a clear gap or a clear bit decides.
        const bool byvalue = soft.byte.value == 0 || i + 1 == kNameBytes;
        const bool clear = std::fabs(presence) >= kDoubtfulMargin;
        const bool end = soft.byte.trust == ByteTrust::Clean || !clear ? byvalue : presence < 0;
        // After a firm 0 the gap only confirms the end; after the 17th character it is all
        // that shows it.
        const bool terminated = soft.byte.value == 0 && soft.byte.firm;
        if (std::fabs(presence) < (terminated ? kDoubtfulMargin : kFirmMargin))
            record.namefirm = false;
        if (clear && (presence < 0) != byvalue) {
            record.nametrust[at] = ByteTrust::Doubtful;
            record.headerdoubtful = true;
            record.namefirm = false;
            if (record.firstdoubtful < 0)
                record.firstdoubtful = soft.byte.time;
        }
        if (end) {
            if (!byvalue)
                record.name[at] = 0; // the gap came where the byte read as a character
            record.namelength = record.name[at] == 0 ? i : i + 1;
            break;
        }
    }
    m.start += kGapBits * m.period;
    m.previous = 0;
    if (m.logging)
        m.headerbits = m.log.size();
    BYTE address[kAddressBytes] = {};
    for (std::size_t i = 0; i < kAddressBytes; ++i) {
        if (!ReadSoftByte(m, soft))
            return false;
        address[i] = soft.byte.value;
        record.addresstrust[i] = soft.byte.trust;
        record.sum = AddToChecksum(record.sum, soft.byte.value);
        if (soft.byte.trust == ByteTrust::Doubtful)
            record.headerdoubtful = true;
        AddTrust(record, soft.byte, repairs, Part::Address, i);
    }
    record.startaddress = MakeWord(address[0], address[1]);
    record.endaddress = MakeWord(address[2], address[3]);
    const std::size_t size = DeclaredSize(record);
    // The log's room for the record's bits at once: grown by doubling it would hold up to
    // three times their features while it moves them.
    if (m.logging) {
        const std::size_t bits = m.log.size() + kByteBits * (size + kChecksumBytes) + 1;
        m.overbudget = bits * sizeof(Logged) > kLogBudget;
        if (m.overbudget)
            std::vector<Logged>().swap(m.log);
        else
            m.log.reserve(bits);
    }
    // The region ends where the first reading's addresses put the end: clean ones of this
    // reading's own may put it later.
    if (std::all_of(record.addresstrust.begin(), record.addresstrust.end(),
                    [](ByteTrust t) { return t == ByteTrust::Clean; })) {
        const double bits = 8.0 * static_cast<double>(size + kChecksumBytes + 1);
        const double end = m.start + bits * m.period * (1 + kPeriodSpread) + m.rate * kPastEnd;
        m.samples.stop = std::max(m.samples.stop, static_cast<std::int64_t>(std::ceil(end)));
    }
    int doubtfulrun = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (!ReadSoftByte(m, soft))
            return false;
        record.body.push_back(soft.byte.value);
        record.trust.push_back(soft.byte.trust);
        record.bytetime.push_back(soft.byte.time);
        record.sum = AddToChecksum(record.sum, soft.byte.value);
        AddTrust(record, soft.byte, repairs, Part::Body, i);
        NoteDoubtful(unsettled, i, soft.byte, soft.evidence);
        doubtfulrun = soft.byte.trust == ByteTrust::Doubtful ? doubtfulrun + 1 : 0;
        if (doubtfulrun >= kLostBytes) {
            record.structureok = false;
            return true;
        }
    }
    BYTE checksum[kChecksumBytes] = {};
    for (std::size_t i = 0; i < kChecksumBytes; ++i) {
        if (!ReadSoftByte(m, soft))
            return false;
        checksum[i] = soft.byte.value;
        record.checksumtrust[i] = soft.byte.trust;
        AddTrust(record, soft.byte, repairs, Part::Checksum, i);
        NoteDoubtful(unsettled, size + i, soft.byte, soft.evidence);
    }
    record.checksum = MakeWord(checksum[0], checksum[1]);
    record.checksumread = true;
    // A record ends in silence: a clear bit after it means its size is not the size on tape.
    double presence = 0;
    if (Presence(m, presence) && presence > kDoubtfulMargin)
        record.structureok = false;
    SettleByChecksum(record, unsettled, repairs);
    ConfirmRepairs(record, repairs);
    return true;
}

// Solves a x = b for a symmetric positive definite `a` of n rows, in place; false when it
// is not positive definite.
bool Solve(std::vector<double>& a, std::vector<double>& b, std::size_t n)
{
    for (std::size_t j = 0; j < n; ++j) {
        double d = a[j * n + j];
        for (std::size_t k = 0; k < j; ++k)
            d -= a[j * n + k] * a[j * n + k];
        if (!(d > 0))
            return false;
        a[j * n + j] = std::sqrt(d);
        for (std::size_t i = j + 1; i < n; ++i) {
            double e = a[i * n + j];
            for (std::size_t k = 0; k < j; ++k)
                e -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = e / a[j * n + j];
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < i; ++k)
            b[i] -= a[i * n + k] * b[k];
        b[i] /= a[i * n + i];
    }
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t k = i + 1; k < n; ++k)
            b[i] -= a[k * n + i] * b[k];
        b[i] /= a[i * n + i];
    }
    return true;
}

// The weights that tell the bits after the header the first pass read well apart best:
// the difference of the two values' mean features through the inverse of the features'
// spread about their means. The evidence's levels and deviation are measured on the same
// bits: never on the header's, whose damage would hide in a deviation of its own.
bool Learn(const Matcher& m, Learnt& learnt)
{
    constexpr std::size_t n = kFeatures;
    std::array<double, n> mean[2][2] = {};
    std::size_t count[2][2] = {};
    std::size_t total = 0;
    const auto used = [&m](std::size_t i) { return m.log[i].margin >= kDoubtfulMargin; };
    for (std::size_t i = m.headerbits; i < m.log.size(); ++i) {
        if (!used(i))
            continue;
        const Logged& g = m.log[i];
        for (std::size_t f = 0; f < n; ++f)
            mean[g.previous][g.value][f] += g.features[f];
        ++count[g.previous][g.value];
        ++total;
    }
    if (total < kLearnBits)
        return false;
    for (int p = 0; p < 2; ++p)
        for (int v = 0; v < 2; ++v) {
            if (count[p][v] == 0)
                return false;
            for (double& x : mean[p][v])
                x /= static_cast<double>(count[p][v]);
        }
    std::vector<double> covariance(n * n, 0.0);
    for (std::size_t i = m.headerbits; i < m.log.size(); ++i) {
        if (!used(i))
            continue;
        const Logged& g = m.log[i];
        std::array<double, n> d{};
        for (std::size_t f = 0; f < n; ++f)
            d[f] = g.features[f] - mean[g.previous][g.value][f];
        for (std::size_t a = 0; a < n; ++a)
            for (std::size_t b = 0; b <= a; ++b)
                covariance[a * n + b] += d[a] * d[b];
    }
    double trace = 0;
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = 0; b <= a; ++b) {
            covariance[a * n + b] /= static_cast<double>(total);
            covariance[b * n + a] = covariance[a * n + b];
        }
        trace += covariance[a * n + a];
    }
    for (std::size_t a = 0; a < n; ++a)
        covariance[a * n + a] += kShrink * trace / n;
    std::vector<double> weights(n);
    for (std::size_t f = 0; f < n; ++f)
        weights[f] = (mean[0][1][f] + mean[1][1][f] - mean[0][0][f] - mean[1][0][f]) / 2;
    if (!Solve(covariance, weights, n))
        return false;
    std::copy(weights.begin(), weights.end(), learnt.weights.begin());
    for (int p = 0; p < 2; ++p)
        for (int v = 0; v < 2; ++v) {
            double y = 0;
            for (std::size_t f = 0; f < n; ++f)
                y += learnt.weights[f] * mean[p][v][f];
            learnt.mean[p][v] = y;
        }
    // The levels by the bit after too, on the bits whose next one is a bit.
    double after[2][2][2] = {};
    std::size_t afters[2][2][2] = {};
    const auto followed = [&m](std::size_t i) {
        return i + 1 < m.log.size() && i + 1 != m.headerbits;
    };
    for (std::size_t i = m.headerbits; i < m.log.size(); ++i)
        if (used(i) && followed(i)) {
            const Logged& g = m.log[i];
            after[g.previous][g.value][m.log[i + 1].value] += Project(learnt, g.features);
            ++afters[g.previous][g.value][m.log[i + 1].value];
        }
    for (int p = 0; p < 2; ++p)
        for (int v = 0; v < 2; ++v)
            for (int a = 0; a < 2; ++a)
                learnt.after[p][v][a] = afters[p][v][a] > 0
                                            ? after[p][v][a] / static_cast<double>(afters[p][v][a])
                                            : learnt.mean[p][v];
    const auto level = [&learnt, &followed](std::size_t i, int previous, int value, int next) {
        return followed(i) ? learnt.after[previous][value][next] : learnt.mean[previous][value];
    };
    double spread = 0;
    for (std::size_t i = m.headerbits; i < m.log.size(); ++i)
        if (used(i)) {
            const Logged& g = m.log[i];
            const int next = followed(i) ? m.log[i + 1].value : 0;
            const double d = Project(learnt, g.features) - level(i, g.previous, g.value, next);
            spread += d * d;
        }
    learnt.spread = std::sqrt(spread / static_cast<double>(total));
    if (!(learnt.spread > 0) || !(learnt.mean[0][1] > learnt.mean[0][0]))
        return false;
    // Each bit's value by the levels of the bit before alone: the bit before it takes its
    // levels by that value.
    learnt.guess.assign(m.log.size(), 0);
    learnt.sure.assign(m.log.size(), false);
    int previous = 0;
    for (std::size_t i = 0; i < m.log.size(); ++i) {
        if (i == m.headerbits)
            previous = 0;
        const double zero = learnt.mean[previous][0];
        const double one = learnt.mean[previous][1];
        const double llr = (one - zero) / (learnt.spread * learnt.spread) *
                           (Project(learnt, m.log[i].features) - (zero + one) / 2);
        learnt.guess[i] = llr > 0 ? 1 : 0;
        learnt.sure[i] = std::fabs(llr) >= kDoubtfulMargin;
        previous = learnt.guess[i];
    }
    return true;
}

int Rank(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Verified: return 4;
    case Outcome::Repaired: return 3;
    case Outcome::Unconfirmed: return 2;
    default: return 1;
    }
}

// Locks on the leader at the region's start and reads on to the preamble: true with the clock
// at the type byte.
bool FrameRegion(Matcher& m, AudioInput& audio, const MatchedRegion& region)
{
    m.rate = audio.rate;
    m.samples.audio = &audio;
    m.samples.channel = region.channel;
    m.samples.sign = region.inverted ? -1.0f : 1.0f;
    m.samples.stop = static_cast<std::int64_t>(std::ceil(region.stop * m.rate));
    m.period = region.period * m.rate;
    m.calibrated = m.period;
    m.start = region.from * m.rate;
    BuildShapes(m.shapes, m.rate, m.period, kTilts[0]);
    m.samples.base =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(m.start) + m.shapes.first - 1);
    return Acquire(m) && Frame(m, kLeadBits + kFrameBits + kLeadSlack);
}

// Reads the byte `value` was read as, with each bit's share of the way toward the other value.
bool LeanOfByte(Matcher& m, BYTE value, std::vector<double>& leans)
{
    for (std::size_t i = 0; i < kByteBits; ++i) {
        Soft bit;
        if (!ReadSoft(m, bit))
            return false;
        const bool one = (value & (kTopBit >> i)) != 0;
        leans.push_back(one ? 1 - bit.place : bit.place);
    }
    return true;
}

} // namespace

HeaderLean WeighHeader(AudioInput& audio, const FoundRecord& record, std::int64_t& framesread)
{
    HeaderLean lean;
    const int characters = NameLength(record);
    const double bits = static_cast<double>(kByteBits) * (1 + characters + 1);
    MatchedRegion region = MatchedStart(record, 0);
    region.stop = record.framed + (bits * (1 + kPeriodSpread) + kFilterBits) * region.period;
    Matcher m;
    std::vector<double> leans;   // the type's bits, then the characters'
    // Framed elsewhere than the record, the matched reading reads other bits.
    lean.read = FrameRegion(m, audio, region) &&
                std::fabs(m.start / m.rate - record.framed) <= region.period / 2 &&
                LeanOfByte(m, record.type, leans);
    for (int i = 0; lean.read && i < characters; ++i)
        lean.read = LeanOfByte(m, record.name[static_cast<std::size_t>(i)], leans);
    framesread += m.samples.read;
    if (!lean.read)
        return lean;
    const std::size_t from = leans.size() > kSmearBits ? leans.size() - kSmearBits : 0;
    for (std::size_t k = from; k < leans.size(); ++k) {
        double& most = k < kByteBits ? lean.type : lean.name;
        most = std::max(most, leans[k]);
    }
    return lean;
}

MatchedRegion MatchedStart(const FoundRecord& record, double stop)
{
    MatchedRegion region;
    region.period = kNominalBit / std::max(0.5, 1.0 + record.speed);
    const double before = (kAcquireBits + kLeadBits + kFrameBits) * region.period;
    region.from = std::max(record.position + region.period, record.framed - before);
    region.stop = stop;
    region.inverted = record.inverted;
    region.channel = record.channel == Channel::Mono ? Channel::Mix : record.channel;
    return region;
}

bool ReadMatched(AudioInput& audio, const MatchedRegion& region, FoundRecord& record,
                 std::int64_t& framesread)
{
    Matcher m;
    const bool framed = FrameRegion(m, audio, region);
    framesread += m.samples.read;
    if (!framed)
        return false;
    record = FoundRecord{};
    record.framed = m.start / m.rate;
    record.inverted = region.inverted;
    record.channel = region.channel;
    const std::int64_t before = m.samples.read;
    BuildBands(m.bands, m.rate, m.period);
    m.logging = true;
    const bool read = ReadFramed(m, record);
    m.logging = false;
    framesread += m.samples.read - before;
    if (!read)
        return false;
    record.speed = kNominalBit * m.rate / m.period - 1.0;
    ConfirmByItself(record);
    record.outcome = DecideOutcome(record);
    // The same bits read again with the weights the record's own bits taught: a channel's
    // band limits, its phase and a comb shorter than a bit are in them.
    Learnt learnt;
    if (Trusted(record.outcome) || m.overbudget || !Learn(m, learnt))
        return true;
    FoundRecord again;
    again.framed = record.framed;
    again.inverted = record.inverted;
    again.channel = record.channel;
    again.speed = record.speed;
    m.learnt = &learnt;
    m.previous = 0;
    if (!ReadFramed(m, again) || m.next != m.log.size() ||
        m.nextpresence != m.presences.size())
        return true;
    ConfirmByItself(again);
    again.outcome = DecideOutcome(again);
    if (Rank(again.outcome) > Rank(record.outcome))
        record = again;
    return true;
}
