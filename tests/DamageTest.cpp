// SPDX-License-Identifier: MIT
// ENCASS recordings damaged as tapes and sound cards damage them: noise, dropouts, clicks,
// inverted polarity, clipping, a DC offset, a speed change. Every run must end in a defined
// outcome: the snapshot verified (status 0), a mismatch reported with the snapshot holding
// what was decoded (status 2), or a fatal message (status 1). The recordings and the damage
// are fixed, so each row names the one outcome its run must end in. Damage that leaves every
// sample of the record on its side of the midline changes no cycle, so such a recording must
// verify.
#include "Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

constexpr std::size_t kLeadIn = 22050;      // samples of silence before the leader
constexpr std::size_t kBodyBytes = 1000;
// The record of MakeSnapshot("DAMAGE", ...): the body starts after 261 + 7 + 4 tape bytes
// and the gap.
constexpr std::size_t kBodyAt = kLeadIn + 304 * (261 + 7 + 4) + 80;
constexpr std::size_t kBodyMiddle = kBodyAt + 304 * kBodyBytes / 2;

using Damage = std::function<void(Bytes& samples)>;

BYTE Clamp(int value) { return static_cast<BYTE>(std::clamp(value, 0, 255)); }

Damage Noise(std::size_t at, std::size_t count, std::uint32_t seed)
{
    return [=](Bytes& s) {
        const Bytes noise = RandomBytes(count, seed);
        std::copy(noise.begin(), noise.end(), s.begin() + static_cast<std::ptrdiff_t>(at));
    };
}
// Noise of the given spread added to every sample.
Damage Hiss(int low, int high, std::uint32_t seed)
{
    return [=](Bytes& s) {
        const Bytes noise = RandomBytes(s.size(), seed);
        const int span = high - low + 1;
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = Clamp(s[i] + low + noise[i] % span);
    };
}
Damage Dropout(std::size_t at, std::size_t count)
{
    return [=](Bytes& s) {
        std::fill_n(s.begin() + static_cast<std::ptrdiff_t>(at), count, kSilence);
    };
}
Damage Clicks(std::size_t every, BYTE value)
{
    return [=](Bytes& s) {
        for (std::size_t i = kBodyAt; i < s.size(); i += every)
            s[i] = value;
    };
}
Damage Inverted()
{
    return [](Bytes& s) {
        for (BYTE& v : s)
            v = static_cast<BYTE>(255 - v);
    };
}
Damage Clipped(int low, int high)
{
    return [=](Bytes& s) {
        for (BYTE& v : s)
            v = static_cast<BYTE>(std::clamp<int>(v, low, high));
    };
}
Damage Offset(int by)
{
    return [=](Bytes& s) {
        for (BYTE& v : s)
            v = Clamp(v + by);
    };
}
// Played `speed` times as fast: sample i of the result is the nearest earlier sample.
Damage Speed(double speed)
{
    return [=](Bytes& s) {
        Bytes played;
        for (double at = 0; at < static_cast<double>(s.size()); at += speed)
            played.push_back(s[static_cast<std::size_t>(at)]);
        s = played;
    };
}

// The outcomes a run can end in, as the test names them.
constexpr const char* kVerified = "verified";
constexpr const char* kDetected = "detected (status 2)";
constexpr const char* kEndOfFile = "fatal (status 1): FATAL ERROR - unexpected end of WAV file";
constexpr const char* kNoPreamble = "fatal (status 1): error finding preamble";
constexpr const char* kNoSignal = "fatal (status 1): error -- no signal found";

struct DamageCase {
    const char* what;
    Damage damage;
    const char* outcome;   // the one each damage ends in: the recordings are fixed
};

class Damaged : public TableTest<DamageCase> {};

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_P(Damaged, EndsInADefinedOutcome)
{
    const DamageCase& c = GetParam();
    TempDir dir;
    const Bytes snapshot = MakeSnapshot("DAMAGE", 0xF0, 0x7AE9, RandomBytes(kBodyBytes, 5));
    WriteFile(dir.File("in.vz"), snapshot);
    ASSERT_EQ(RunTool(EncassPath(), {dir.File("in.vz"), dir.File("tape.wav")}).status, 0);
    const Bytes wav = ReadFile(dir.File("tape.wav"));
    const Bytes header(wav.begin(), wav.begin() + 44);
    const Bytes clean(wav.begin() + 44, wav.end());
    Bytes samples = clean;
    c.damage(samples);
    WriteFile(dir.File("damaged.wav"), Concat(header, samples));

    const RunResult run = RunTool(DecassPath(), {dir.File("damaged.wav"), dir.File("out.vz")});
    const Bytes left = ReadFile(dir.File("out.vz"));
    const std::string& out = run.out;
    ASSERT_EQ(out.compare(0, kDecassHead.size(), kDecassHead), 0) << c.what;

    // The size DECASS printed, if it got that far.
    const std::string label = "Size in bytes     : ";
    const std::size_t sizeAt = out.find(label);
    const long size = sizeAt == std::string::npos ? -1 : std::stol(out.substr(sizeAt + label.size()));
    const bool created = out.find("Creating VZ file......") != std::string::npos;
    const bool compared = out.find("Comparing checksum....") != std::string::npos;

    std::string outcome;
    switch (run.status) {
    case 0:
        outcome = "verified";
        EXPECT_TRUE(EndsWith(out, "Comparing checksum....OK!\n" + kCompleted)) << out;
        EXPECT_TRUE(left == snapshot) << c.what << ": verified, but not the snapshot";
        break;
    case 2:
        outcome = "detected (status 2)";
        EXPECT_TRUE(EndsWith(out, "Comparing checksum....error --  try resampling tape\n" +
                                      kCompleted))
            << out;
        EXPECT_EQ(static_cast<long>(left.size()), 24 + size) << c.what;
        break;
    case 1: {
        const std::string fatal[] = {"\nFATAL ERROR - unexpected end of WAV file\n",
                                     "error finding preamble\n", "error reading preamble",
                                     "error -- no signal found\n"};
        const auto* message = std::find_if(std::begin(fatal), std::end(fatal),
                                           [&out](const std::string& m) { return EndsWith(out, m); });
        ASSERT_NE(message, std::end(fatal)) << c.what << ": " << out;
        outcome = "fatal (status 1): " + message->substr(message->find_first_not_of('\n'));
        outcome.erase(outcome.find_last_not_of('\n') + 1);
        // Before the body nothing is written; in it, the header and part of the body; in
        // the checksum, all of the body.
        if (!created)
            EXPECT_TRUE(left.empty()) << c.what;
        else if (!compared)
            EXPECT_TRUE(left.size() >= 24 && static_cast<long>(left.size()) < 24 + size) << c.what;
        else
            EXPECT_EQ(static_cast<long>(left.size()), 24 + size) << c.what;
        break;
    }
    default:
        FAIL() << c.what << ": status " << run.status << "\n" << out;
    }
    EXPECT_EQ(outcome, c.outcome) << out;

    // From the leader to the end of the checksum, were all samples kept on their side?
    const std::size_t recordEnd = clean.size() - kLeadIn;
    bool sides = samples.size() == clean.size();
    for (std::size_t i = kLeadIn; sides && i < recordEnd; ++i)
        sides = IsHigh(samples[i]) == IsHigh(clean[i]);
    // ... and is the leader's first sample still the first loud one?
    sides = sides && std::all_of(samples.begin(), samples.begin() + kLeadIn,
                                 [](BYTE v) { return v < 0x90; }) && samples[kLeadIn] >= 0x90;
    if (sides) {
        EXPECT_EQ(run.status, 0) << c.what << ": no cycle changed, yet\n" << out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    RecordingDamage, Damaged,
    testing::Values(
        DamageCase{"noise burst of 10 samples in the body", Noise(kBodyMiddle, 10, 1), kDetected},
        DamageCase{"noise burst of 100 samples in the body", Noise(kBodyMiddle, 100, 2), kDetected},
        DamageCase{"noise burst of 3000 samples in the body", Noise(kBodyMiddle, 3000, 3),
                   kDetected},
        DamageCase{"noise burst of 1000 samples in the leader",
                   Noise(kLeadIn + 304 * 100, 1000, 4), kNoPreamble},
        DamageCase{"hiss of -1 to 6 on every sample", Hiss(-1, 6, 5), kVerified},
        DamageCase{"hiss of -8 to 8 on every sample", Hiss(-8, 8, 6), kVerified},
        DamageCase{"hiss of -30 to 30 on every sample", Hiss(-30, 30, 7), kNoPreamble},
        DamageCase{"dropout of 20 samples in the body", Dropout(kBodyMiddle, 20), kVerified},
        DamageCase{"dropout of one byte in the body", Dropout(kBodyMiddle, 304), kEndOfFile},
        DamageCase{"dropout of 5000 samples in the body", Dropout(kBodyMiddle, 5000), kEndOfFile},
        DamageCase{"dropout of the last body byte",
                   Dropout(kBodyAt + 304 * (kBodyBytes - 1), 304), kEndOfFile},
        DamageCase{"a click every 1000 samples", Clicks(1000, 255), kDetected},
        DamageCase{"a dropped sample every 1000 samples", Clicks(1000, 0), kDetected},
        DamageCase{"polarity inverted", Inverted(), kEndOfFile},
        DamageCase{"clipped to 100 and 156", Clipped(100, 156), kVerified},
        DamageCase{"clipped to 127 and 128", Clipped(127, 128), kNoSignal},
        DamageCase{"clipped above 150 only", Clipped(0, 150), kVerified},
        DamageCase{"offset +6", Offset(6), kVerified},
        DamageCase{"offset -1", Offset(-1), kVerified},
        DamageCase{"offset +12", Offset(12), kEndOfFile},
        DamageCase{"offset -2", Offset(-2), kVerified},
        DamageCase{"offset +40", Offset(40), kNoPreamble},
        DamageCase{"offset -40", Offset(-40), kEndOfFile},
        DamageCase{"2 percent fast", Speed(1.02), kVerified},
        DamageCase{"5 percent fast", Speed(1.05), kEndOfFile},
        DamageCase{"10 percent fast", Speed(1.10), kNoPreamble},
        DamageCase{"20 percent fast", Speed(1.20), kEndOfFile},
        DamageCase{"2 percent slow", Speed(0.98), kVerified},
        DamageCase{"5 percent slow", Speed(0.95), kVerified},
        DamageCase{"10 percent slow", Speed(0.90), kVerified},
        DamageCase{"20 percent slow", Speed(0.80), kEndOfFile}));

}  // namespace
