// SPDX-License-Identifier: MIT
// The matched reading on captures of ENCASS's own signal with seeded hiss: it verifies a
// record whose crossings are too noisy for the edge reading, never calls a damaged body
// good, confirms no header read with small margins, and weighs a header whose crossings
// fit loosely.
#include "Audio.h"
#include "Capture.h"
#include "Condition.h"
#include "Edges.h"
#include "Harness.h"
#include "Matched.h"
#include "Records.h"
#include "Scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

const std::string kName = "HISS";
constexpr BYTE kType = 0xF0;
constexpr std::uint16_t kStart = 0x7AE9;
constexpr std::size_t kBodyBytes = 300;
// ENCASS's samples: a second of silence, the leader, the preamble, the type, then the name.
constexpr std::size_t kNameAt =
    kSilenceSamples + (kLeaderBytes + kPreambleBytes + 1) * kSamplesPerByte;
constexpr std::size_t kBodyAt =
    kNameAt + 5 * kSamplesPerByte + kGapSamples + kAddressBytes * kSamplesPerByte;
constexpr double kHissDb = 3.5;
constexpr double kPinkLevel = 0.1; // the capture's signal to noise: the crossings fail here

Bytes Body()
{
    return RandomBytes(kBodyBytes, 18);
}

std::vector<float> EncassSignal(const TempDir& dir)
{
    return AsSignal(EncassSamples(dir, MakeSnapshot(kName, kType, kStart, Body())));
}

Capture Hissy(double snrdb)
{
    Capture c;
    c.channels = 1;
    c.snrdb = snrdb;
    c.lowpasshz = 8000; // a good deck's band
    return c;
}

bool Right(const FoundRecord& record)
{
    return record.type == kType && record.namelength == static_cast<int>(kName.size()) &&
           std::equal(kName.begin(), kName.end(), record.name.begin()) &&
           record.startaddress == kStart && record.body == Body();
}

// The first reading alone: the whole file through the edge stages and the record reader.
bool EdgeReading(const std::string& path, FoundRecord& record)
{
    AudioInput audio;
    if (!OpenAudio(audio, path))
        return false;
    Conditioner condition;
    StartConditioner(condition, audio.rate, ConditionSettings{});
    EdgeDetector detector;
    StartEdges(detector, audio.rate, 0.30f);
    EdgeFeed feed;
    std::vector<float> in(kBlockFrames), out(kBlockFrames), amplitude(kBlockFrames);
    std::int64_t at = 0;
    while (const std::size_t got = ReadAudio(audio, at, Channel::Mix, in.data(), kBlockFrames)) {
        ConditionBlock(condition, in.data(), out.data(), amplitude.data(), got);
        FindEdges(detector, out.data(), amplitude.data(), got, at, feed.edges);
        at += static_cast<std::int64_t>(got);
    }
    feed.done = std::numeric_limits<double>::infinity();
    feed.ended = true;
    feed.endtime = static_cast<double>(at) / audio.rate;
    RecordSearch search;
    const bool found = ReadRecord(feed, RecordSettings{}, feed.endtime, record, search);
    CloseAudio(audio);
    return found;
}

// The matched reading from where the edge reading locked.
bool Matched(const std::string& path, const FoundRecord& first, FoundRecord& record)
{
    AudioInput audio;
    if (!OpenAudio(audio, path))
        return false;
    std::int64_t frames = 0;
    const bool read = ReadMatched(audio, MatchedStart(first, 1e9), record, frames);
    CloseAudio(audio);
    return read;
}

// The capture's edge reading fails where the matched reading from its lock verifies the
// record, right.
void ExpectOnlyMatchedVerifies(const std::string& path)
{
    FoundRecord first;
    ASSERT_TRUE(EdgeReading(path, first));
    EXPECT_FALSE(Trusted(first.outcome));
    FoundRecord matched;
    ASSERT_TRUE(Matched(path, first, matched));
    EXPECT_EQ(matched.outcome, Outcome::Verified);
    EXPECT_TRUE(Right(matched));
}

// Hiss falling as 1/f, at ENCASS's rate: white noise through three one-pole low-passes
// spread over the band, summed.
void AddPinkHiss(std::vector<float>& x, double level)
{
    Noise noise;
    double slow = 0, middle = 0, fast = 0;
    for (float& sample : x) {
        const double white = noise.Gauss();
        slow = 0.99765 * slow + white * 0.0990460;
        middle = 0.96300 * middle + white * 0.2965164;
        fast = 0.57000 * fast + white * 1.0526913;
        sample += static_cast<float>(level * (slow + middle + fast + white * 0.1848));
    }
}

// Hiss of either colour, where the crossings fail.
struct HissCase {
    const char* what;
    double whitedb;   // the capture's own white hiss; 0 for none
    double pinklevel; // pink hiss added before, against ENCASS's full scale
};

const HissCase kHiss[] = {
    {"white hiss", kHissDb, 0},
    {"pink hiss", 0, kPinkLevel},
};

class MatchedHiss : public TableTest<HissCase>
{
};

TEST_P(MatchedHiss, VerifiesARecordTheEdgesCannot)
{
    const HissCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("hiss.wav");
    std::vector<float> signal = EncassSignal(dir);
    if (c.pinklevel > 0)
        AddPinkHiss(signal, c.pinklevel);
    WriteCapture(path, signal, Hissy(c.whitedb));
    ASSERT_NO_FATAL_FAILURE(ExpectOnlyMatchedVerifies(path));
    // And the scan takes it when the edge readings fail.
    const ScanResult scan = ScanFile(path);
    ASSERT_EQ(scan.records.size(), 1u);
    EXPECT_EQ(scan.records[0].outcome, Outcome::Verified);
    EXPECT_TRUE(Right(scan.records[0]));
}

INSTANTIATE_TEST_SUITE_P(Hiss, MatchedHiss, Rows(kHiss));

// A comb on the signal at ENCASS's rate, x[n] + gain x[n - delay], with hiss: the matched
// reading's fixed templates fail it, the weights learnt from the record's own bits do not.
struct CombCase {
    const char* what;
    std::size_t delay; // samples at ENCASS's rate
    double gain;
    double snrdb;
};

constexpr std::size_t kHalfMillisecond = 11; // samples at ENCASS's rate

const CombCase kCombs[] = {
    {"a comb of half a millisecond, hiss at 12 dB", kHalfMillisecond, -0.7, 12},
    {"a comb of half a millisecond, hiss at 10 dB", kHalfMillisecond, -0.7, 10},
};

class MatchedChannel : public TableTest<CombCase>
{
};

TEST_P(MatchedChannel, LearnsTheChannelFromTheRecord)
{
    const CombCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("comb.wav");
    std::vector<float> signal = EncassSignal(dir);
    for (std::size_t i = signal.size(); i-- > c.delay;)
        signal[i] += static_cast<float>(c.gain * signal[i - c.delay]);
    WriteCapture(path, signal, Hissy(c.snrdb));
    ExpectOnlyMatchedVerifies(path);
}

INSTANTIATE_TEST_SUITE_P(Comb, MatchedChannel, Rows(kCombs));

// The band filters' tones summed by rotation, against each tone's cosine and sine taken
// directly at every tap.
struct TonesCase {
    const char* what;
    double lo;   // of the sample rate
    double step; // between the tones
    int steps;
    bool weighed;
    std::size_t taps;
};

const TonesCase kTones[] = {
    {"a narrow band of 256 tones", 0.01, 0.0001, 256, false, 120},
    {"a wide band of 512 tones, weighed", 0.005, 0.0008, 512, true, 230},
    {"a band near half the rate", 0.3, 0.0005, 256, false, 200},
};

class MatchedTones : public TableTest<TonesCase>
{
};

TEST_P(MatchedTones, SumsEachToneAtEveryTap)
{
    const TonesCase& c = GetParam();
    std::vector<double> gain(static_cast<std::size_t>(c.steps));
    for (std::size_t k = 0; k < gain.size(); ++k)
        gain[k] = c.weighed ? std::sqrt(1.0 + static_cast<double>(k)) : 1.0;
    std::vector<double> in(c.taps), quadrature(c.taps);
    SumTones(c.lo, c.step, c.steps, c.weighed ? gain.data() : nullptr, in, quadrature);
    constexpr double kTwoPi = 2 * 3.14159265358979323846;
    for (std::size_t n = 0; n < c.taps; ++n) {
        double cosines = 0, sines = 0;
        for (std::size_t k = 0; k < gain.size(); ++k) {
            const double turn = kTwoPi * (c.lo + (static_cast<double>(k) + 0.5) * c.step);
            cosines += gain[k] * std::cos(turn * static_cast<double>(n));
            sines += gain[k] * std::sin(turn * static_cast<double>(n));
        }
        ASSERT_NEAR(in[n], cosines, 1e-9 * c.steps) << "tap " << n;
        ASSERT_NEAR(quadrature[n], sines, 1e-9 * c.steps) << "tap " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Tones, MatchedTones, Rows(kTones));

// Damage laid on the signal at ENCASS's rate before the capture is made.
struct DamageCase {
    const char* what;
    std::function<void(std::vector<float>&)> damage;
    Outcome outcome;
    bool namefirm;
    double snrdb = 12;
};

void Fade(std::vector<float>& x, std::size_t from, std::size_t count, double gain)
{
    for (std::size_t i = from; i < from + count; ++i)
        x[i] *= static_cast<float>(gain);
}

// A 0 `before` bits ahead of the gap mixed with ENCASS's 1 (the leader's first bit), `share`
// of it: a codec's pre-echo before the gap leaves such a bit read, with a large margin, as
// the value it is not.
void PullBeforeTheGap(std::vector<float>& x, std::size_t before, double share)
{
    const std::size_t gap = kNameAt + (kName.size() + 1) * kSamplesPerByte;
    const std::size_t at = gap - before * kSamplesPerBit;
    for (std::size_t k = 0; k < kSamplesPerBit; ++k)
        x[at + k] = static_cast<float>((1 - share) * x[at + k] + share * x[kSilenceSamples + k]);
}

const DamageCase kDamage[] = {
    {"none", [](std::vector<float>&) {}, Outcome::Verified, true},
    {"a dropout over two bytes",
     [](std::vector<float>& x) {
         std::fill_n(x.begin() + kBodyAt + 40 * kSamplesPerByte, 2 * kSamplesPerByte, 0.0f);
     },
     Outcome::Mismatch, true},
    {"bits of another byte spliced in",
     [](std::vector<float>& x) {
         std::copy_n(x.begin() + kBodyAt + 7 * kSamplesPerByte, kSamplesPerByte,
                     x.begin() + kBodyAt + 90 * kSamplesPerByte);
     },
     Outcome::Mismatch, true},
    {"half a bit lost in the body",
     [](std::vector<float>& x) {
         x.erase(x.begin() + kBodyAt + 120 * kSamplesPerByte,
                 x.begin() + kBodyAt + 120 * kSamplesPerByte + 19);
     },
     Outcome::Mismatch, true},
    {"the end of a bit lost in a dropout",
     [](std::vector<float>& x) {
         std::fill_n(x.begin() + kBodyAt + 200 * kSamplesPerByte + 3 * kSamplesPerBit + 12, 26,
                     0.0f);
     },
     Outcome::Repaired, true},
    // Read right, but far from the level the leader showed: distorted bits, not hiss, which
    // confirm no name.
    {"the name at half level",
     [](std::vector<float>& x) { Fade(x, kNameAt, 4 * kSamplesPerByte, 0.5); },
     Outcome::Unconfirmed, false},
    // Faded bits read from their neighbours' tails, firmly and wrong.
    {"bits of the name faded to a tenth",
     [](std::vector<float>& x) {
         Fade(x, kNameAt + kSamplesPerByte + 2 * kSamplesPerBit, 4 * kSamplesPerBit, 0.1);
     },
     Outcome::Unconfirmed, false},
    {"the name faded in hiss",
     [](std::vector<float>& x) { Fade(x, kNameAt, 4 * kSamplesPerByte, 0.4); },
     Outcome::Unconfirmed, false, 6},
    // The name's last character, 'S', read as 'W' with a firm margin: nothing but its distance
    // from the level of a 1 tells it from a bit pulled short of the midpoint and read right.
    {"a bit before the gap pulled past the midpoint",
     [](std::vector<float>& x) { PullBeforeTheGap(x, 11, 0.7); },
     Outcome::Unconfirmed, false},
    // The terminator's bits are the format's: a firm gap after it makes it 0.
    {"the terminator smeared to its midpoint before the gap",
     [](std::vector<float>& x) { PullBeforeTheGap(x, 2, 0.5); },
     Outcome::Verified, true},
    {"the terminator pulled past its midpoint before the gap",
     [](std::vector<float>& x) { PullBeforeTheGap(x, 2, 0.7); },
     Outcome::Verified, true},
    // But a bit firmly a 1 there is no smearing: the gap does not make it 0.
    {"a terminator with a 1 in it before the gap",
     [](std::vector<float>& x) { PullBeforeTheGap(x, 2, 1.0); },
     Outcome::Mismatch, false},
};

class MatchedDamage : public TableTest<DamageCase>
{
};

TEST_P(MatchedDamage, NeverCallsAWrongRecordGood)
{
    const DamageCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("damaged.wav");
    std::vector<float> signal = EncassSignal(dir);
    c.damage(signal);
    WriteCapture(path, signal, Hissy(c.snrdb));
    FoundRecord first;
    ASSERT_TRUE(EdgeReading(path, first));
    FoundRecord matched;
    ASSERT_TRUE(Matched(path, first, matched));
    EXPECT_EQ(matched.outcome, c.outcome);
    EXPECT_EQ(matched.namefirm, c.namefirm);
    if (Trusted(matched.outcome)) {
        EXPECT_TRUE(Right(matched));
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, MatchedDamage, Rows(kDamage));

} // namespace

namespace {

// The name's last bit, a 1 just before the terminator, pulled `share` of the way to ENCASS's
// 0 (the leader's second bit): a lossy codec leaves such a bit with a 0's crossings.
void PullTheLastBitToZero(std::vector<float>& x, double share)
{
    const std::size_t gap = kNameAt + (kName.size() + 1) * kSamplesPerByte;
    const std::size_t at = gap - 9 * kSamplesPerBit;
    const std::size_t zero = kSilenceSamples + kSamplesPerBit;
    for (std::size_t k = 0; k < kSamplesPerBit; ++k)
        x[at + k] = static_cast<float>((1 - share) * x[at + k] + share * x[zero + k]);
}

struct PullCase {
    const char* what;
    double share;
    Outcome outcome;   // of the scan
};

// Beyond about 0.7 of the way the bit is a 0 by any reading of its waveform.
const PullCase kPulls[] = {
    {"none", 0, Outcome::Verified},
    {"six tenths of the way", 0.6, Outcome::Unconfirmed},
    {"two thirds of the way", 0.65, Outcome::Unconfirmed},
};

class MatchedWeighing : public TableTest<PullCase>
{
};

} // namespace

// The edge reading reads the pulled bit as a firm 0 and the checksum, which does not cover
// the name, matches: only the waveform shows the name is not sure.
TEST_P(MatchedWeighing, ConfirmsNoNameItsWaveformLeavesInDoubt)
{
    const PullCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("pulled.wav");
    std::vector<float> signal = EncassSignal(dir);
    PullTheLastBitToZero(signal, c.share);
    WriteCapture(path, signal, Hissy(30));
    FoundRecord first;
    ASSERT_TRUE(EdgeReading(path, first));
    EXPECT_EQ(first.outcome, Outcome::Verified);
    EXPECT_EQ(Right(first), c.share == 0);
    const ScanResult scan = ScanFile(path);
    ASSERT_EQ(scan.records.size(), 1u);
    EXPECT_EQ(scan.records[0].outcome, c.outcome);
    EXPECT_EQ(scan.records[0].body, Body());
}

INSTANTIATE_TEST_SUITE_P(Pulled, MatchedWeighing, Rows(kPulls));
