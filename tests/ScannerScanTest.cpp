// SPDX-License-Identifier: MIT
// SCANCASS's scan of whole capture files. ENCASS writes the record; the test turns it into
// what a sound card would capture (rate, speed, level, polarity, channels, sample format,
// hiss with a fixed seed) with libsndfile, and the scan must give back the source's bytes.
#include "Audio.h"
#include "Capture.h"
#include "Harness.h"
#include "Parallel.h"
#include "Report.h"
#include "Scan.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Source {
    std::string name;
    BYTE type;
    std::uint16_t start;
    Bytes body;
};

// ENCASS's samples for the snapshot, as floats around 0.
std::vector<float> EncassSignal(const TempDir& dir, const Source& source)
{
    return AsSignal(
        EncassSamples(dir, MakeSnapshot(source.name, source.type, source.start, source.body)));
}

// Appends `samples` of hiss at `level` of full scale; none for a count below one.
void AddHiss(std::vector<float>& signal, Noise& noise, long samples, double level = 0.02)
{
    for (long i = 0; i < samples; ++i)
        signal.push_back(static_cast<float>(level * noise.Gauss()));
}

void ExpectSource(const FoundRecord& record, const Source& source)
{
    EXPECT_EQ(record.type, source.type);
    EXPECT_EQ(std::string(record.name.begin(), record.name.begin() + record.namelength),
              source.name.substr(0, kNameBytes));
    EXPECT_EQ(record.startaddress, source.start);
    EXPECT_EQ(record.endaddress, EndAddress(source.start, static_cast<std::uint32_t>(source.body.size())));
    EXPECT_EQ(record.body, source.body);
}

// The line the report prints for each record the scan found, as for one file read alone.
std::vector<std::string> RecordLines(const ScanResult& result)
{
    std::vector<std::string> shown;
    for (const FoundRecord& record : result.records) {
        Entry entry;
        entry.record = record;
        entry.sources = {record.source};
        entry.positions = {record.position};
        shown.push_back(JsonLine(entry, Written{}));
    }
    return shown;
}

// Those lines, then one for each leader with no record after it.
std::vector<std::string> SideLines(const ScanResult& result)
{
    std::vector<std::string> shown = RecordLines(result);
    for (const LostLeader& none : result.leaders)
        shown.push_back(JsonLeaderLine(none));
    return shown;
}

// A scan in stretches of `seconds` (0 for one pass over the file) on `threads`.
ScanOptions Stretched(double seconds, unsigned threads = 1)
{
    ScanOptions options;
    options.stretch = seconds;
    options.threads = threads;
    return options;
}

struct ScanCase {
    const char* what;
    Capture capture;
    Channel channel;   // the signal the record must come from
    int attempts = 1;  // at least this many settings tried
    // A filter that turns the signal's phase past a quarter cycle may make it read as the
    // other polarity.
    bool eitherpolarity = false;
};

Capture With(std::function<void(Capture&)> change)
{
    Capture c;
    change(c);
    return c;
}

class ScanCaptures : public TableTest<ScanCase> {};

TEST_P(ScanCaptures, GiveBackTheSourceVerified)
{
    const ScanCase& c = GetParam();
    TempDir dir;
    const Source source{"SEVENTEEN LETTERS", 0xF1, 0x7AE9, RandomBytes(400, 11)};
    const std::string path = dir.File("capture");
    WriteCapture(path, EncassSignal(dir, source), c.capture);
    const ScanResult result = ScanFile(path);
    ASSERT_TRUE(result.readable) << result.error;
    ASSERT_EQ(result.records.size(), 1u) << result.error;
    const FoundRecord& record = result.records[0];
    ExpectSource(record, source);
    EXPECT_EQ(record.outcome, Outcome::Verified);
    EXPECT_EQ(record.trust, std::vector<ByteTrust>(400, ByteTrust::Clean));
    if (!c.eitherpolarity) {
        EXPECT_EQ(record.inverted, c.capture.invert);
    }
    EXPECT_EQ(record.channel, c.channel);
    EXPECT_NEAR(record.speed, c.capture.speed, 0.005);
    EXPECT_NEAR(record.position, 1.0 / (1 + c.capture.speed), 0.01);
    EXPECT_EQ(record.source, path);
    EXPECT_GE(record.attempts, c.attempts);
}

const ScanCase kScanCases[] = {
    {"44.1 kHz 16-bit stereo", Capture{}, Channel::Mix},
    {"48 kHz 24-bit stereo 4 % fast",
     With([](Capture& c) { c.rate = 48000; c.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24; c.speed = 0.04; }),
     Channel::Mix},
    {"float mono 5 % slow and inverted",
     With([](Capture& c) { c.channels = 1; c.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT; c.speed = -0.05; c.invert = true; }),
     Channel::Mono},
    {"8000 Hz 16-bit mono, a telephone-grade recorder's",
     With([](Capture& c) { c.rate = 8000; c.channels = 1; }), Channel::Mono},
    {"11025 Hz 8-bit mono",
     With([](Capture& c) { c.rate = 11025; c.channels = 1; c.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8; }),
     Channel::Mono},
    {"32-bit integer at 96 kHz",
     With([](Capture& c) { c.rate = 96000; c.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32; }), Channel::Mix},
    {"quiet with hiss",
     With([](Capture& c) { c.gaindb = -30; c.snrdb = 24; }), Channel::Mix},
    {"DC offset", With([](Capture& c) { c.dc = 0.2; c.gaindb = -12; }), Channel::Mix},
    // Its floor comes down with it: the thresholds follow the file's own noise.
    {"24-bit at -90 dB with hiss",
     With([](Capture& c) { c.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24; c.gaindb = -90; c.snrdb = 30; }),
     Channel::Mix},
    {"flutter of 0.5 %", With([](Capture& c) { c.flutter = 0.005; }), Channel::Mix},
    {"a deck 1.4 times fast", With([](Capture& c) { c.speed = 0.4; }), Channel::Mix},
    {"a deck at 0.7 of the speed, inverted",
     With([](Capture& c) { c.speed = -0.3; c.invert = true; }), Channel::Mix},
    // Filters whose phase shift brings the leader's long/short ratio down to about 1.3.
    {"AC coupled at 1000 Hz", With([](Capture& c) { c.highpasshz = 1000; }), Channel::Mix},
    {"a two-pole high-pass at 420 Hz",
     With([](Capture& c) { c.highpasshz = 420; c.highpasspoles = 2; }), Channel::Mix, 1, true},
    {"a band of 800-1600 Hz",
     With([](Capture& c) { c.highpasshz = 800; c.highpasspoles = 2; c.lowpasshz = 1600; }),
     Channel::Mix, 1, true},
    {"AC coupled at 300 Hz with hum",
     With([](Capture& c) { c.highpasshz = 300; c.humdb = -20; }), Channel::Mix},
    {"a cheap deck: 3 kHz band, 2 % slow, hiss, inverted",
     With([](Capture& c) { c.lowpasshz = 3000; c.speed = -0.02; c.snrdb = 26; c.invert = true; c.gaindb = -20; }),
     Channel::Mix},
    {"FLAC", With([](Capture& c) { c.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16; c.rate = 48000; }),
     Channel::Mix},
    {"Ogg Vorbis", With([](Capture& c) { c.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS; }), Channel::Mix},
    {"AIFF inverted", With([](Capture& c) { c.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16; c.invert = true; }),
     Channel::Mix},
    // The mix of channels in antiphase is silence: the scan reads each channel alone.
    {"stereo in antiphase", With([](Capture& c) { c.antiphase = true; }), Channel::Left},
    // A burst of noise on the left channel ruins a body byte in the mix; the retry on the
    // right channel reads it.
    {"noise on one channel", With([](Capture& c) { c.noisyleft = 5.0; }), Channel::Right, 3},
};

INSTANTIATE_TEST_SUITE_P(CaptureConditions, ScanCaptures, Rows(kScanCases));

TEST(ScanFile, EveryRecordInOrderAndTheLastOneCut)
{
    TempDir dir;
    const Source a{"FIRST", 0xF0, 0x8000, RandomBytes(120, 1)};
    const Source b{"", 0xF1, 0xFFF0, RandomBytes(300, 2)};       // end address wraps
    const Source c{"THIRD", 0xF0, 0x7AE9, RandomBytes(500, 3)};
    std::vector<float> signal;
    Noise noise;
    for (const Source* source : {&a, &b, &c}) {
        const auto one = EncassSignal(dir, *source);
        signal.insert(signal.end(), one.begin(), one.end());
        for (int i = 0; i < 11025; ++i)   // hiss and a click between programs
            signal.push_back(static_cast<float>(0.02 * noise.Gauss() + (i == 5000 ? 0.9 : 0)));
    }
    // Cut inside the third record's body.
    const std::size_t cut = signal.size() - 11025 - 22050 - 300 * 304;
    signal.resize(cut);
    const std::string path = dir.File("side.wav");
    WriteCapture(path, signal, Capture{});
    const ScanResult result = ScanFile(path);
    ASSERT_TRUE(result.readable);
    ASSERT_EQ(result.records.size(), 3u);
    ExpectSource(result.records[0], a);
    ExpectSource(result.records[1], b);
    EXPECT_EQ(result.records[0].outcome, Outcome::Verified);
    EXPECT_EQ(result.records[1].outcome, Outcome::Verified);
    EXPECT_LT(result.records[0].position, result.records[1].position);
    EXPECT_LT(result.records[1].position, result.records[2].position);
    const FoundRecord& last = result.records[2];
    EXPECT_EQ(last.outcome, Outcome::Cut);
    EXPECT_NEAR(last.cutat, static_cast<double>(cut) / 22050, 0.01);
    ASSERT_GT(last.body.size(), 150u);
    EXPECT_LT(last.body.size(), 205u);
    EXPECT_TRUE(std::equal(last.body.begin(), last.body.begin() + 150, c.body.begin()));
}

// Each record is handed on as soon as it is read, before the scan reaches the next one, in
// the order of the side; the cut one, which a channel's pass could still replace, at the end.
// A file read in stretches, on one thread or several, gives what one pass over it gives,
// whatever stretch the records and the pauses between them straddle.
struct StretchCase {
    const char* what;
    double stretch;   // seconds
    unsigned threads;
};

const StretchCase kStretchCases[] = {
    {"one second, one thread", 1.0, 1},     {"one second, three threads", 1.0, 3},
    {"1.7 seconds, four threads", 1.7, 4},  {"2.5 seconds, two threads", 2.5, 2},
    {"3.3 seconds, four threads", 3.3, 4},  {"six seconds, three threads", 6.0, 3},
};

class ScanStretches : public TableTest<StretchCase> {};

TEST_P(ScanStretches, GiveWhatOnePassGives)
{
    const StretchCase& c = GetParam();
    TempDir dir;
    std::vector<float> signal;
    Noise noise;
    for (std::uint32_t k = 0; k < 4; ++k) {
        const Source source{"PART", static_cast<BYTE>(0xF0 + (k & 1)), 0x8000,
                            RandomBytes(60 + 90 * k, k + 10)};
        const auto one = EncassSignal(dir, source);
        signal.insert(signal.end(), one.begin(), one.end());
        AddHiss(signal, noise, 5000 * k);
    }
    signal.resize(signal.size() - 22050 - 100 * 304);   // the last one cut
    const std::string path = dir.File("side.wav");
    WriteCapture(path, signal, With([](Capture& capture) { capture.snrdb = 30; }));
    const std::vector<std::string> once = RecordLines(ScanFile(path, {}, Stretched(0)));
    ASSERT_EQ(once.size(), 4u);
    EXPECT_EQ(RecordLines(ScanFile(path, {}, Stretched(c.stretch, c.threads))), once);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ScanStretches, Rows(kStretchCases));

// A record whose header shows it will be read again has the first row of its retry read
// beside its first reading when there are threads to spare: the scan gives what one thread
// gives and reads as much, the row read ahead counted only where the retry takes it.
struct AheadCase {
    const char* what;
    BYTE type;        // of the records but the last; one of an unusual type is read again
    BYTE last;        // to confirm it
    bool cut;         // the recording ends inside the last body: that record is not retried
    bool dropout;     // a dropout in the first body: its bytes there doubtful
    double stretch;   // seconds; 0 for one pass
    unsigned threads;
    bool ahead;       // some retry takes a row read ahead
};

const AheadCase kAheadCases[] = {
    {"an unusual type, two threads", 0x1A, 0x1A, false, false, 0, 2, true},
    {"an unusual type, one thread", 0x1A, 0x1A, false, false, 0, 1, false},
    {"a usual type, verified on the first reading", 0xF1, 0xF1, false, false, 0, 2, false},
    {"an unusual type on the last record only, cut", 0xF1, 0x1A, true, false, 0, 2, false},
    {"a dropout in a body, two threads", 0xF1, 0xF1, false, true, 0, 2, true},
    {"an unusual type in 1.7-second stretches, four threads", 0x1A, 0x1A, false, false, 1.7, 4,
     true},
    {"a dropout in a body in 1.7-second stretches, three threads", 0xF1, 0xF1, false, true, 1.7,
     3, true},
};

class ScanAhead : public TableTest<AheadCase> {};

TEST_P(ScanAhead, GivesWhatOneThreadGives)
{
    const AheadCase& c = GetParam();
    TempDir dir;
    std::vector<float> signal;
    Noise noise;
    for (std::uint32_t k = 0; k < 3; ++k) {
        const BYTE type = k == 2 ? c.last : c.type;
        auto one =
            EncassSignal(dir, Source{"AHEAD", type, 0x8000, RandomBytes(150 + 100 * k, k + 30)});
        if (c.dropout && k == 0) {
            const std::size_t at = kSilenceSamples +
                                   (kLeaderBytes + kPreambleBytes + 1 + 5 + 1) * kSamplesPerByte +
                                   kGapSamples + (kAddressBytes + 40) * kSamplesPerByte;
            std::fill(one.begin() + static_cast<long>(at),
                      one.begin() + static_cast<long>(at + 3 * kSamplesPerByte), 0.0f);
        }
        signal.insert(signal.end(), one.begin(), one.end());
        AddHiss(signal, noise, 11025);
    }
    if (c.cut)
        signal.resize(signal.size() - 11025 - 22050 - 100 * 304);
    const std::string path = dir.File("side.wav");
    WriteCapture(path, signal, With([](Capture& capture) { capture.snrdb = 30; }));
    std::vector<std::vector<std::string>> lines;
    std::vector<ScanResult> results;
    for (const ScanOptions& o : {Stretched(c.stretch), Stretched(c.stretch, c.threads)}) {
        results.push_back(ScanFile(path, {}, o));
        lines.push_back(RecordLines(results.back()));
    }
    ASSERT_EQ(lines[0].size(), 3u);
    EXPECT_EQ(results[0].records.back().outcome, c.cut ? Outcome::Cut : Outcome::Verified);
    EXPECT_EQ(results[0].records[0].attempts > 1, c.dropout || c.type != 0xF1);
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_EQ(results[1].secondsread, results[0].secondsread);
    EXPECT_EQ(results[0].secondsahead, 0.0);
    EXPECT_EQ(results[1].secondsahead > 0, c.ahead);
    EXPECT_LE(results[1].secondsahead, results[1].secondsread);
}

INSTANTIATE_TEST_SUITE_P(Records, ScanAhead, Rows(kAheadCases));

// A record of an unusual type read whole with its checksum matching is read again only for a
// second reading of its type: the retry reads through the header and no further, and confirms
// it there. One whose body the first reading did not trust is read again whole, and no
// reading of its header alone makes it trusted.
struct HeaderRetryCase {
    const char* what;
    bool dropout;       // three body bytes lost: no reading of the body can trust it
    int channels;       // a stereo file's retry reads each channel first
    unsigned threads;   // with more, the first row is read beside the first reading
};

const HeaderRetryCase kHeaderRetryCases[] = {
    {"a trusted body, mono", false, 1, 1},
    {"a trusted body, mono, four threads", false, 1, 4},
    {"a trusted body, stereo", false, 2, 1},
    {"a trusted body, stereo, four threads", false, 2, 4},
    {"a dropout in the body, mono", true, 1, 1},
    {"a dropout in the body, stereo, four threads", true, 2, 4},
};

class HeaderRetry : public TableTest<HeaderRetryCase> {};

TEST_P(HeaderRetry, ReadsOnlyAsFarAsItsQuestion)
{
    const HeaderRetryCase& c = GetParam();
    constexpr std::size_t kBody = 2000;
    constexpr double kRate = kSampleRate;
    TempDir dir;
    const Source source{"GAME/2", 0x1A, 0x8000, RandomBytes(kBody, 61)};
    std::vector<float> signal = EncassSignal(dir, source);
    // Where the header ends in the recording: leader, preamble, type, name, gap, addresses.
    const std::size_t header =
        kSilenceSamples +
        (kLeaderBytes + kPreambleBytes + 1 + source.name.size() + 1) * kSamplesPerByte +
        kGapSamples + kAddressBytes * kSamplesPerByte;
    if (c.dropout)
        std::fill(signal.begin() + static_cast<long>(header + 40 * kSamplesPerByte),
                  signal.begin() + static_cast<long>(header + 43 * kSamplesPerByte), 0.0f);
    const std::string path = dir.File("side.wav");
    WriteCapture(path, signal, With([&c](Capture& capture) {
                     capture.channels = c.channels;
                     capture.snrdb = 30;
                 }));
    ScanOptions options;
    options.threads = c.threads;
    const ScanResult result = ScanFile(path, {}, options);
    ASSERT_EQ(result.records.size(), 1u) << result.error;
    const FoundRecord& record = result.records[0];
    EXPECT_EQ(record.outcome, c.dropout ? Outcome::Mismatch : Outcome::Verified);
    EXPECT_EQ(record.type, source.type);
    const double again = result.secondsread - static_cast<double>(signal.size()) / kRate;
    if (c.dropout) {
        // Every row but the last reads the body again (at least three of them, on mono).
        EXPECT_GT(again, 3 * static_cast<double>(kBody * kSamplesPerByte) / kRate);
        return;
    }
    ExpectSource(record, source);
    EXPECT_EQ(record.attempts, 2);
    // The retry starts before the leader and reads whole blocks: within a second of the
    // header's end.
    EXPECT_GT(again, 0.0);
    EXPECT_LT(again, static_cast<double>(header) / kRate + 1.0);
}

INSTANTIATE_TEST_SUITE_P(OfTheType, HeaderRetry, Rows(kHeaderRetryCases));

// A whistle over the leader's end and the header: the first reading loses the leader, and
// the rows of the recovery after it read the header wrong through the whistle. The reading
// of the samples, begun from the lock of the row that framed the record, reads it whole.
TEST(ScanFile, ALostLeaderIsReadByItsSamplesToo)
{
    TempDir dir;
    const Source source{"WHISTLE", 0xF1, 0x7AE9, RandomBytes(300, 31)};
    std::vector<float> signal = EncassSignal(dir, source);
    const double end = static_cast<double>(kSilenceSamples + kLeaderBytes * kSamplesPerByte) /
                       kSampleRate;
    constexpr double kWhistleHz = 6000;
    constexpr double kWhistle = 2.0;   // of the signal's amplitude
    constexpr double kAround = 0.3;    // seconds either side of the leader's end
    for (std::size_t i = 0; i < signal.size(); ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        if (std::fabs(t - end) < kAround)
            signal[i] +=
                static_cast<float>(kWhistle * std::sin(2 * 3.14159265358979 * kWhistleHz * t));
    }
    const std::string path = dir.File("side.wav");
    WriteCapture(path, signal, With([](Capture& capture) { capture.snrdb = 10; }));
    const ScanResult result = ScanFile(path);
    ASSERT_EQ(result.records.size(), 1u) << result.error;
    ExpectSource(result.records[0], source);
    EXPECT_EQ(result.records[0].outcome, Outcome::Verified);
    EXPECT_TRUE(result.leaders.empty());
}

// A stretch boundary inside a leader that leads to no record, at its very start, or inside
// a record's leader or body: the stretches, read at once, give what one pass gives.
struct BoundaryCase {
    const char* what;
    int element;       // 0 the lost leader, 1 the record after it
    double fraction;   // of the element, where the boundary lies
    unsigned threads;
};

const BoundaryCase kBoundaryCases[] = {
    {"at the start of a leader with no record", 0, 0.0, 3},
    {"inside a leader with no record", 0, 0.5, 3},
    {"inside the leader of the record after it", 1, 0.2, 2},
    {"inside that record's body", 1, 0.8, 3},
};

class StretchBoundary : public TableTest<BoundaryCase> {};

TEST_P(StretchBoundary, GivesWhatOnePassGives)
{
    const BoundaryCase& c = GetParam();
    TempDir dir;
    std::vector<float> signal;
    Noise noise;
    const auto hiss = [&](double seconds) {
        AddHiss(signal, noise, static_cast<long>(seconds * 22050));
    };
    const auto first = EncassSignal(dir, Source{"BEFORE", 0xF0, 0x8000, RandomBytes(120, 4)});
    signal.insert(signal.end(), first.begin(), first.end());
    hiss(1.0);
    double starts[2] = {};
    double ends[2] = {};
    starts[0] = static_cast<double>(signal.size()) / 22050;
    Signal leader;
    for (int i = 0; i < kLeaderBytes; ++i)
        leader.Byte(0x80);
    const auto lost = AsSignal(leader.samples);
    signal.insert(signal.end(), lost.begin(), lost.end());
    ends[0] = static_cast<double>(signal.size()) / 22050;
    hiss(1.5);
    const auto after = EncassSignal(dir, Source{"AFTER", 0xF1, 0x9000, RandomBytes(300, 5)});
    starts[1] = static_cast<double>(signal.size()) / 22050 + 1.0;   // past ENCASS's silence
    signal.insert(signal.end(), after.begin(), after.end());
    ends[1] = static_cast<double>(signal.size()) / 22050 - 1.0;
    const double boundary =
        starts[c.element] + c.fraction * (ends[c.element] - starts[c.element]);
    hiss(boundary * 2 - static_cast<double>(signal.size()) / 22050 + 1.0);   // two stretches and more
    const std::string path = dir.File("side.wav");
    WriteCapture(path, signal, With([](Capture& capture) { capture.snrdb = 30; }));
    const std::vector<std::string> once = SideLines(ScanFile(path, {}, Stretched(0)));
    ASSERT_EQ(once.size(), 3u);   // two records, one leader with none
    EXPECT_EQ(SideLines(ScanFile(path, {}, Stretched(boundary, c.threads))), once);
}

INSTANTIATE_TEST_SUITE_P(Places, StretchBoundary, Rows(kBoundaryCases));

// No input makes the retries and the recovery after a lost leader read on: they read as far
// as the record's own evidence, never the whole long leader or the hiss after it again.
struct ReachCase {
    const char* what;
    int leaderbytes;   // 0x80 bytes; 65000 is fifteen minutes of leader
    bool record;       // a record follows, which claims 65535 bytes and holds 300
    double stretch;    // seconds; 0 for one pass
    unsigned threads;
};

const ReachCase kReachCases[] = {
    {"a leader and then fifteen minutes of hiss", 255, false, 0, 1},
    {"a leader of fifteen minutes, no record after it", 65000, false, 0, 1},
    {"a record claiming 65535 bytes, then fifteen minutes of hiss", 255, true, 0, 1},
    {"a leader of fifteen minutes across minute-long stretches", 65000, false, 60, 3},
};

class ScanReach : public TableTest<ReachCase> {};

TEST_P(ScanReach, ReadsNoFurtherThanTheRecordsEvidence)
{
    const ReachCase& c = GetParam();
    constexpr double kHissSeconds = 900;
    constexpr double kRetriesRead = 120;   // seconds all the retries may read beyond one pass
    TempDir dir;
    Signal tape;
    tape.Silence(22050);
    if (c.record) {
        TapeRecord record;
        record.end = (record.start - 1) & 0xFFFF;
        record.body = RandomBytes(300, 19);
        const Signal one = RecordSignal(record);
        tape.samples.insert(tape.samples.end(), one.samples.begin(), one.samples.end());
    } else {
        for (int i = 0; i < c.leaderbytes; ++i)
            tape.Byte(0x80);
    }
    std::vector<float> signal = AsSignal(tape.samples);
    Noise noise;
    AddHiss(signal, noise, static_cast<long>(kHissSeconds * 22050), 0.05);
    const std::string path = dir.File("side.wav");
    WriteCapture(path, signal, With([](Capture& capture) {
                     capture.rate = 8000;
                     capture.channels = 1;
                 }));
    const ScanResult result = ScanFile(path, {}, Stretched(c.stretch, c.threads));
    ASSERT_TRUE(result.readable) << result.error;
    EXPECT_EQ(result.records.size() + result.leaders.size(), 1u);
    const double length = static_cast<double>(signal.size()) / 22050;
    EXPECT_GE(result.secondsread, length - 1);
    // Stretches read the part of the leader that the one where it began reads too.
    EXPECT_LT(result.secondsread, (c.stretch > 0 ? 2 : 1) * length + kRetriesRead);
}

INSTANTIATE_TEST_SUITE_P(LongInputs, ScanReach, Rows(kReachCases));

// A leader longer than several stretches is read by each stretch it spans, from its own
// start on, the one before handing on where the two readings meet: one pass gives the same
// report (the leader once, at the place it began, with the record after it and that
// record's retry, or lost where one pass loses it), and no stretch reads it all alone.
struct HandOverCase {
    const char* what;
    double leader;     // seconds of 0x80 bytes, from kLeaderFrom on
    int after;         // 0 hiss, 1 a record, 2 a record whose checksum fails
    double dropout;    // seconds into the leader of a dropout; 0 for none
    std::size_t lines; // of the report: records and leaders with none
    Capture capture;
};

constexpr double kHandStretch = 100;  // seconds; its readings reach 25 s into the next
constexpr double kLeaderFrom = 5;     // seconds of silence before the leader
constexpr double kSideLength = 450;   // seconds: four stretches

Capture Hissing()
{
    Capture capture;
    capture.rate = 8000;
    capture.channels = 1;
    capture.snrdb = 30;
    return capture;
}

Capture Stereo()
{
    Capture capture = Hissing();
    capture.channels = 2;
    return capture;
}

Capture Wavering()
{
    Capture capture = Hissing();
    capture.snrdb = 20;
    capture.flutter = 0.005;
    return capture;
}

const HandOverCase kHandOverCases[] = {
    {"over three stretches, no record after it", 345, 0, 0, 1, Hissing()},
    {"over three stretches, then a record", 345, 1, 0, 1, Hissing()},
    {"then a record whose checksum fails, read again", 345, 2, 0, 1, Hissing()},
    {"then a record whose checksum fails, in stereo", 345, 2, 0, 1, Stereo()},
    {"then a record, with hiss and flutter", 345, 1, 0, 1, Wavering()},
    {"ending inside the next stretch's reach", 305, 1, 0, 1, Hissing()},
    {"ending as the next stretch warms up", 294.7, 0, 0, 1, Hissing()},
    {"with a dropout in the last stretch, then a record", 345, 1, 332, 2, Hissing()},
    // The reading found again after the dropout goes on into the next stretch.
    {"with a dropout in a middle stretch, then a record", 345, 1, 240, 2, Hissing()},
    {"with a dropout in a middle stretch, no record after it", 345, 0, 240, 2, Hissing()},
};

class ScanHandOver : public TableTest<HandOverCase> {};

TEST_P(ScanHandOver, GivesWhatOnePassGives)
{
    const HandOverCase& c = GetParam();
    constexpr double kDropout = 0.3;   // seconds
    TempDir dir;
    Signal tape;
    tape.Silence(static_cast<std::size_t>(kLeaderFrom * kSampleRate));
    TapeRecord record;
    record.leader = static_cast<int>(c.leader * kSampleRate / kSamplesPerByte);
    record.body = RandomBytes(400, 23);
    if (c.after == 2)
        record.checksum = ChecksumOf(record) ^ 0x0101;
    if (c.after == 0) {
        for (int i = 0; i < record.leader; ++i)
            tape.Byte(0x80);
    } else {
        const Signal one = RecordSignal(record);
        tape.samples.insert(tape.samples.end(), one.samples.begin(), one.samples.end());
    }
    std::vector<float> signal = AsSignal(tape.samples);
    if (c.dropout > 0) {
        const auto at = static_cast<long>((kLeaderFrom + c.dropout) * kSampleRate);
        std::fill(signal.begin() + at, signal.begin() + at + static_cast<long>(kDropout * kSampleRate),
                  0.0f);
    }
    signal.resize(static_cast<std::size_t>(kSideLength * kSampleRate), 0.0f);
    const std::string path = dir.File("side.wav");
    WriteCapture(path, signal, c.capture);
    auto scan = [&path](double stretch, unsigned threads, double& seconds) {
        const ScanResult result = ScanFile(path, {}, Stretched(stretch, threads));
        seconds = result.secondsread;
        return SideLines(result);
    };
    double once = 0;
    const std::vector<std::string> whole = scan(0, 1, once);
    ASSERT_EQ(whole.size(), c.lines);
    double split = 0;
    EXPECT_EQ(scan(kHandStretch, 4, split), whole);
    // Read again alone, the leader would take the side's length and the leader's again.
    EXPECT_LT(split, once + c.leader / 2) << once << " seconds by one pass";
}

INSTANTIATE_TEST_SUITE_P(LongLeaders, ScanHandOver, Rows(kHandOverCases));

// ENCASS's samples for the snapshot with its middle body byte spliced in from a recording
// of another value: read cleanly, wrongly, so that the checksum fails.
std::vector<float> MisreadSignal(const TempDir& dir, const Source& source)
{
    Source wrong = source;
    const std::size_t misread = source.body.size() / 2;
    wrong.body[misread] ^= 0x5A;
    std::vector<float> signal = EncassSignal(dir, source);
    const std::vector<float> other = EncassSignal(dir, wrong);
    const std::size_t at =
        kSilenceSamples +
        (kLeaderBytes + kPreambleBytes + 1 + source.name.size() + 1) * kSamplesPerByte +
        kGapSamples + (kAddressBytes + misread) * kSamplesPerByte;
    std::copy(other.begin() + static_cast<long>(at),
              other.begin() + static_cast<long>(at + kSamplesPerByte),
              signal.begin() + static_cast<long>(at));
    return signal;
}

// The channels of a stereo side that carry the same signal are read alone only where the mix
// fails, and there only as long as the readings disagree: not the whole side for one record.
TEST(ScanFile, ReadsTheChannelsOnlyWhereTheMixFails)
{
    TempDir dir;
    const Source source{"MISREAD", 0xF0, 0x7AE9, RandomBytes(300, 7)};
    std::vector<float> signal = MisreadSignal(dir, source);
    const double record = static_cast<double>(signal.size()) / 22050;
    signal.resize(signal.size() + 60 * 22050, 0.0f);
    const std::string path = dir.File("side.wav");
    WriteCapture(path, signal, With([](Capture& capture) {
                     capture.rate = 8000;
                     capture.snrdb = 30;
                 }));
    const ScanResult result = ScanFile(path);
    ASSERT_EQ(result.records.size(), 1u) << result.error;
    EXPECT_EQ(result.records[0].outcome, Outcome::Mismatch);
    const double length = static_cast<double>(signal.size()) / 22050;
    EXPECT_LT(result.secondsread, length + 3 * record);
}

// Files scanned at once wait with their records for the caller to take them in order. A
// verified record waits without where each of its bytes lay, which only a record in doubt
// needs later (to draw it, or to combine it with another take), so that what waits stays
// small.
TEST(ScanFiles, RecordsWaitWithWhatTheCallerNeeds)
{
    TempDir dir;
    const Source source{"WAITS", 0xF0, 0x7AE9, RandomBytes(300, 8)};
    const std::vector<std::string> paths = {dir.File("a.wav"), dir.File("b.wav"),
                                            dir.File("c.wav")};
    WriteCapture(paths[0], EncassSignal(dir, source), Capture{});
    WriteCapture(paths[1], MisreadSignal(dir, source), Capture{});
    WriteCapture(paths[2], EncassSignal(dir, source), Capture{});
    std::vector<FoundRecord> taken;
    std::vector<std::size_t> files;
    ScanEvents events;
    events.record = [&](std::size_t file, FoundRecord& record) {
        files.push_back(file);
        taken.push_back(record);
    };
    events.progress = [](std::size_t, double, double) {};
    events.done = [](std::size_t, const ScanResult&) {};
    ScanFiles(paths, 3, events);
    ASSERT_EQ(files, (std::vector<std::size_t>{0, 1, 2}));
    const Outcome outcomes[] = {Outcome::Verified, Outcome::Mismatch, Outcome::Verified};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(taken[i].outcome, outcomes[i]) << i;
        EXPECT_EQ(taken[i].body.size(), source.body.size()) << i;
        EXPECT_EQ(taken[i].bytetime.size(),
                  outcomes[i] == Outcome::Verified ? 0 : source.body.size()) << i;
    }
}

// Interleaved stereo frames at ENCASS's rate, in 16 bits.
bool WriteStereo(const std::string& path, const std::vector<float>& frames)
{
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    sf_writef_float(file, frames.data(), static_cast<sf_count_t>(frames.size() / 2));
    return sf_close(file) == 0;
}

// A side whose channels cancel in the mix and whose records all fail their checksum is read
// again by each channel's pass over the whole side: read in parts at once, on a file of any
// length of stretch, those passes give what one pass over each channel gives. Where the
// channels cancel at the last record alone, the stretch that reads it measures so, as one
// pass does, and the channels are read there alone.
struct ChannelPartCase {
    const char* what;
    double stretch;   // seconds
    unsigned threads;
    bool lastonly;    // the channels cancel at the last record only, else throughout
};

const ChannelPartCase kChannelPartCases[] = {
    {"1.7 seconds, four threads", 1.7, 4, false},
    {"2.5 seconds, eight threads", 2.5, 8, false},
    {"3.3 seconds, six threads", 3.3, 6, false},
    {"six seconds, four threads", 6.0, 4, false},
    {"at the last record only, 2.5 seconds, four threads", 2.5, 4, true},
    {"at the last record only, six seconds, two threads", 6.0, 2, true},
};

class ChannelParts : public TableTest<ChannelPartCase> {};

TEST_P(ChannelParts, GiveWhatOnePassGives)
{
    const ChannelPartCase& c = GetParam();
    TempDir dir;
    std::vector<float> signal;
    Noise noise;
    std::size_t last = 0;   // where the last record begins
    for (std::uint32_t k = 0; k < 4; ++k) {
        const Source source{"PART", 0xF0, 0x8000, RandomBytes(60 + 90 * k, k + 20)};
        const std::vector<float> one = MisreadSignal(dir, source);
        last = signal.size();
        signal.insert(signal.end(), one.begin(), one.end());
        signal.resize(signal.size() + 3000 * k, 0.0f);
    }
    // The right channel a weaker, inverted copy: the mix cancels, yet each channel reads.
    std::vector<float> frames;
    for (std::size_t i = 0; i < signal.size(); ++i) {
        const double right = c.lastonly && i < last ? 0.5 : -0.25;
        for (const double gain : {0.5, right})
            frames.push_back(static_cast<float>(gain * signal[i] + 0.003 * noise.Gauss()));
    }
    const std::string path = dir.File("side.wav");
    ASSERT_TRUE(WriteStereo(path, frames));
    const ScanResult whole = ScanFile(path, {}, Stretched(0));
    const std::vector<std::string> once = SideLines(whole);
    ASSERT_EQ(once.size(), 4u);
    const double length = static_cast<double>(signal.size()) / 22050;
    if (!c.lastonly) {
        // The mix, and the weaker channel from end to end.
        EXPECT_GT(whole.secondsread, 2 * length - 1);
    }
    EXPECT_EQ(SideLines(ScanFile(path, {}, Stretched(c.stretch, c.threads))), once);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ChannelParts, Rows(kChannelPartCases));

// Where the channels cancel, the mix follows the stronger channel: the weaker is read first,
// and the stronger only where the weaker's reading leaves it something to add, so that a side
// whose records all fail their checksum is read about twice, not three times; a weaker
// channel that holds the right bytes still gives the record, whichever channel it is, and
// the threads change nothing.
struct WeakerFirstCase {
    const char* what;
    double gains[2];     // the left's and the right's: one inverted
    bool misread[2];     // that channel's copy carries the byte read cleanly, wrongly
    Outcome outcome;
    double most;         // seconds read at most, against the side's length
    double burst = 0;    // noise on the right channel over the middle record alone
};

const WeakerFirstCase kWeakerFirstCases[] = {
    {"all failed, the right the weaker", {0.5, -0.25}, {true, true}, Outcome::Mismatch, 2.5},
    {"all failed, the left the weaker", {-0.25, 0.5}, {true, true}, Outcome::Mismatch, 2.5},
    {"the weaker right holds the bytes", {0.5, -0.25}, {true, false}, Outcome::Verified, 2.5},
    {"the weaker left holds the bytes", {-0.25, 0.5}, {false, true}, Outcome::Verified, 2.5},
    {"noise on the weaker over one record", {0.5, -0.25}, {false, false}, Outcome::Verified, 3.5,
     0.15},
};

class WeakerFirst : public TableTest<WeakerFirstCase> {};

TEST_P(WeakerFirst, ReadsTheStrongerOnlyWhereItAdds)
{
    const WeakerFirstCase& c = GetParam();
    TempDir dir;
    std::vector<float> copies[2];
    std::size_t middle[2] = {0, 0};   // where the middle record lies
    for (std::uint32_t k = 0; k < 3; ++k) {
        if (k == 1)
            middle[0] = copies[0].size();
        if (k == 2)
            middle[1] = copies[0].size();
        const Source source{"WEAK", 0xF0, 0x8000, RandomBytes(80 + 60 * k, k + 40)};
        for (int i = 0; i < 2; ++i) {
            const std::vector<float> one =
                c.misread[i] ? MisreadSignal(dir, source) : EncassSignal(dir, source);
            copies[i].insert(copies[i].end(), one.begin(), one.end());
        }
    }
    Noise noise;
    std::vector<float> frames;
    for (std::size_t f = 0; f < copies[0].size(); ++f)
        for (int i = 0; i < 2; ++i) {
            const bool burst = i == 1 && f >= middle[0] && f < middle[1];
            frames.push_back(static_cast<float>(c.gains[i] * copies[i][f] +
                                                (burst ? c.burst : 0.003) * noise.Gauss()));
        }
    const std::string path = dir.File("side.wav");
    ASSERT_TRUE(WriteStereo(path, frames));
    const ScanResult once = ScanFile(path);
    ASSERT_EQ(once.records.size(), 3u) << once.error;
    for (const FoundRecord& record : once.records)
        EXPECT_EQ(record.outcome, c.outcome) << record.position;
    const double length = static_cast<double>(copies[0].size()) / 22050;
    EXPECT_LT(once.secondsread, c.most * length);
    EXPECT_EQ(RecordLines(ScanFile(path, {}, Stretched(2.5, 4))), RecordLines(once));
}

INSTANTIATE_TEST_SUITE_P(Cancelling, WeakerFirst, Rows(kWeakerFirstCases));

// One channel silent through most of the leader: its lock comes seconds after the other's,
// inside the same leader, and its reading is of the same record, not a second one.
TEST(ScanFile, ALateLockOnOneChannelReadsTheSameRecord)
{
    TempDir dir;
    const Source source{"LATE", 0xF1, 0x7AE9, RandomBytes(200, 17)};
    const std::string path = dir.File("side.wav");
    WriteCapture(path, EncassSignal(dir, source), With([](Capture& capture) {
                     capture.quietleft = 3.5;   // the leader runs from 1.0 to 4.5 s
                     capture.snrdb = 30;
                 }));
    const ScanResult result = ScanFile(path);
    ASSERT_EQ(result.records.size(), 1u) << result.error;
    ExpectSource(result.records[0], source);
    EXPECT_EQ(result.records[0].outcome, Outcome::Verified);
    EXPECT_TRUE(result.leaders.empty());
}

TEST(ScanFile, HandsOnEachRecordBeforeReadingTheNext)
{
    TempDir dir;
    std::vector<float> signal;
    Noise noise;
    for (std::uint32_t i = 0; i < 3; ++i) {
        const auto one = EncassSignal(dir, Source{"PART", 0xF0, 0x8000, RandomBytes(200, i)});
        signal.insert(signal.end(), one.begin(), one.end());
        AddHiss(signal, noise, 22050);
    }
    signal.resize(signal.size() - 22050 - 22050 - 100 * 304);   // cut in the third body
    const std::string path = dir.File("side.wav");
    WriteCapture(path, signal, Capture{});
    const ScanResult whole = ScanFile(path);
    ASSERT_EQ(whole.records.size(), 3u);

    double reached = 0;
    std::vector<FoundRecord> handed;
    std::vector<double> reachedwhenhanded;
    ScanWatch watch;
    watch.progress = [&](double seconds, double length) {
        EXPECT_GE(seconds, reached);
        EXPECT_NEAR(length, static_cast<double>(signal.size()) / 22050, 0.01);
        reached = seconds;
    };
    watch.record = [&](FoundRecord& record) {
        handed.push_back(record);
        reachedwhenhanded.push_back(reached);
    };
    const ScanResult streamed = ScanFile(path, watch);
    EXPECT_TRUE(streamed.readable);
    EXPECT_TRUE(streamed.records.empty());
    ASSERT_EQ(handed.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(handed[i].position, whole.records[i].position) << i;
        EXPECT_EQ(handed[i].body, whole.records[i].body) << i;
        EXPECT_EQ(handed[i].outcome, whole.records[i].outcome) << i;
    }
    EXPECT_LT(reachedwhenhanded[0], handed[1].position);
    EXPECT_LT(reachedwhenhanded[1], handed[2].position);
    EXPECT_EQ(handed[2].outcome, Outcome::Cut);
    EXPECT_NEAR(reachedwhenhanded[2], static_cast<double>(signal.size()) / 22050, 0.2);
}

// The scan streams: a ten-minute side needs no more memory than one record does.
TEST(ScanFile, MemoryDoesNotGrowWithTheLength)
{
    TempDir dir;
    const Source source{"LONG", 0xF0, 0x7AE9, RandomBytes(200, 4)};
    const auto one = EncassSignal(dir, source);
    auto write = [&](const std::string& path, int copies) {
        SF_INFO info{};
        info.samplerate = 22050;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        for (int i = 0; i < copies; ++i)
            sf_writef_float(file, one.data(), static_cast<sf_count_t>(one.size()));
        sf_close(file);
    };
    write(dir.File("short.wav"), 1);
    write(dir.File("long.wav"), 100);   // ten minutes
    const RunResult small = RunTool(SCAN_PROBE_PATH, {dir.File("short.wav")});
    const RunResult large = RunTool(SCAN_PROBE_PATH, {dir.File("long.wav")});
    EXPECT_EQ(small.status, 0);
    EXPECT_EQ(large.status, 0);
    EXPECT_EQ(std::count(large.out.begin(), large.out.end(), '\n'), 100);
    EXPECT_LT(large.peakkb - small.peakkb, 1024);
}

// The signal ReadAudio gives, whatever the file's encoding, is libsndfile's own float
// reading of it, mixed or picked: the same to the bit, by whichever path.
struct FormatCase {
    const char* what;
    int format;
    int channels;
};

const FormatCase kFormatCases[] = {
    {"16-bit stereo WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
    {"16-bit mono WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1},
    {"8-bit stereo WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2},
    {"24-bit stereo WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2},
    {"float stereo WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2},
    {"16-bit stereo FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2},
    {"three channels", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3},
};

class AudioFormats : public TableTest<FormatCase> {};

TEST_P(AudioFormats, ReadAsLibsndfileReadsFloats)
{
    const FormatCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("f.wav");
    constexpr std::size_t kFrames = 10000;   // more than a block
    std::vector<float> written(kFrames * static_cast<std::size_t>(c.channels));
    Noise noise;
    for (float& x : written)
        x = static_cast<float>(std::fmax(-1.0, std::fmin(1.0, 0.5 * noise.Gauss())));
    written[0] = -1.0f;   // both ends of the scale
    written[1] = 1.0f;
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = c.channels;
    info.format = c.format;
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
    sf_writef_float(out, written.data(), static_cast<sf_count_t>(kFrames));
    sf_close(out);

    SF_INFO readinfo{};
    SNDFILE* in = sf_open(path.c_str(), SFM_READ, &readinfo);
    ASSERT_NE(in, nullptr);
    std::vector<float> floats(written.size());
    ASSERT_EQ(sf_readf_float(in, floats.data(), static_cast<sf_count_t>(kFrames)),
              static_cast<sf_count_t>(kFrames));
    sf_close(in);

    // The same values as floats: a stereo mix measures its channels' energies the same way.
    const std::string floatpath = dir.File("g.wav");
    SF_INFO floatinfo = readinfo;
    floatinfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* copy = sf_open(floatpath.c_str(), SFM_WRITE, &floatinfo);
    ASSERT_NE(copy, nullptr) << sf_strerror(nullptr);
    sf_writef_float(copy, floats.data(), static_cast<sf_count_t>(kFrames));
    sf_close(copy);

    const std::size_t channels = static_cast<std::size_t>(c.channels);
    const auto read = [&](AudioInput& audio, Channel channel, std::vector<float>& got) {
        std::size_t done = 0;
        while (done < kFrames) {
            const std::size_t n = ReadAudio(audio, static_cast<std::int64_t>(done), channel,
                                            got.data() + done, kFrames - done);
            ASSERT_GT(n, 0u);
            done += n;
        }
    };
    for (Channel channel : {Channel::Mix, Channel::Left, Channel::Right}) {
        if (channels == 1 && channel != Channel::Mix)
            continue;
        AudioInput audio;
        ASSERT_TRUE(OpenAudio(audio, path)) << audio.error;
        std::vector<float> got(kFrames);
        read(audio, channel, got);
        CloseAudio(audio);
        if (channels == 2 && channel == Channel::Mix) {
            AudioInput same;
            ASSERT_TRUE(OpenAudio(same, floatpath)) << same.error;
            std::vector<float> again(kFrames);
            read(same, channel, again);
            CloseAudio(same);
            EXPECT_EQ(audio.mixenergy, same.mixenergy);
            EXPECT_EQ(audio.channelenergy, same.channelenergy);
            EXPECT_EQ(audio.leftenergy, same.leftenergy);
            EXPECT_GT(audio.leftenergy, 0.0);
        }
        std::size_t differ = 0;
        for (std::size_t i = 0; i < kFrames; ++i) {
            const float* frame = floats.data() + i * channels;
            float want = frame[0];
            if (channel == Channel::Right)
                want = frame[1];
            else if (channel == Channel::Mix && channels == 2)
                want = 0.5f * (frame[0] + frame[1]);
            else if (channel == Channel::Mix && channels > 2) {
                float sum = 0;
                for (std::size_t k = 0; k < channels; ++k)
                    sum += frame[k];
                want = sum * (1.0f / static_cast<float>(channels));
            }
            differ += got[i] != want;
        }
        EXPECT_EQ(differ, 0u) << "channel " << static_cast<int>(channel);
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, AudioFormats, Rows(kFormatCases));

// Frames at the ends of the 16-bit scale, whose squares and sums fill 32 bits: a stereo
// mix of them measures the energies the same values measure read as floats.
struct ExtremeCase {
    const char* what;
    std::int16_t left, right;
};

const ExtremeCase kExtremeCases[] = {
    {"both channels at the negative end", -32768, -32768},
    {"both at the positive end", 32767, 32767},
    {"one at each end", -32768, 32767},
};

class ExtremeFrames : public TableTest<ExtremeCase> {};

TEST_P(ExtremeFrames, MeasureTheEnergiesOfTheirFloats)
{
    const ExtremeCase& c = GetParam();
    TempDir dir;
    constexpr std::size_t kFrames = 1000;
    std::vector<std::int16_t> shorts(2 * kFrames);
    std::vector<float> floats(2 * kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        shorts[2 * i] = c.left;
        shorts[2 * i + 1] = c.right;
        floats[2 * i] = static_cast<float>(c.left) / 32768.0f;
        floats[2 * i + 1] = static_cast<float>(c.right) / 32768.0f;
    }
    const auto write = [&](const std::string& path, int format, bool asshorts) {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | format;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        if (asshorts)
            sf_writef_short(file, shorts.data(), static_cast<sf_count_t>(kFrames));
        else
            sf_writef_float(file, floats.data(), static_cast<sf_count_t>(kFrames));
        sf_close(file);
    };
    write(dir.File("s.wav"), SF_FORMAT_PCM_16, true);
    write(dir.File("f.wav"), SF_FORMAT_FLOAT, false);
    const auto measure = [&](const std::string& path, AudioInput& audio) {
        ASSERT_TRUE(OpenAudio(audio, path)) << audio.error;
        std::vector<float> got(kFrames);
        for (std::size_t done = 0; done < kFrames;) {
            const std::size_t n = ReadAudio(audio, static_cast<std::int64_t>(done), Channel::Mix,
                                            got.data() + done, kFrames - done);
            ASSERT_GT(n, 0u);
            done += n;
        }
        CloseAudio(audio);
    };
    AudioInput fromshorts, fromfloats;
    measure(dir.File("s.wav"), fromshorts);
    measure(dir.File("f.wav"), fromfloats);
    EXPECT_GT(fromshorts.channelenergy, 0.0);
    EXPECT_EQ(fromshorts.mixenergy, fromfloats.mixenergy);
    EXPECT_EQ(fromshorts.channelenergy, fromfloats.channelenergy);
    EXPECT_EQ(fromshorts.leftenergy, fromfloats.leftenergy);
}

INSTANTIATE_TEST_SUITE_P(Scale, ExtremeFrames, Rows(kExtremeCases));

struct BadCase {
    const char* what;
    std::function<void(const std::string&)> make;
    bool readable;
    const char* error;   // the start of the message
};

void WriteSignal(const std::string& path, int rate, const std::vector<float>& x,
                 int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_writef_float(file, x.data(), static_cast<sf_count_t>(x.size()));
    sf_close(file);
}

class BadInput : public TableTest<BadCase> {};

TEST_P(BadInput, ClearMessageNoRecord)
{
    const BadCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("input");
    c.make(path);
    const ScanResult result = ScanFile(path);
    EXPECT_EQ(result.readable, c.readable);
    EXPECT_TRUE(result.records.empty());
    EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << result.error;
}

const BadCase kBadCases[] = {
    {"empty file", [](const std::string& p) { WriteFile(p, {}); }, false, "empty: 0 bytes"},
    {"text", [](const std::string& p) { WriteFile(p, Bytes(3000, 'a')); }, false, "not an audio file"},
    {"missing", [](const std::string&) {}, false, "cannot read it"},
    {"a 1 Hz rate", [](const std::string& p) { WriteFile(p, Concat(TestWavHeader(1, 1, 8, 100), Bytes(100, 128))); },
     false, "sample rate 1 Hz"},
    {"7999 Hz", [](const std::string& p) { WriteSignal(p, 7999, std::vector<float>(8000, 0.0f)); },
     false, "sample rate 7999 Hz is below the lowest the scanner reads, 8000 Hz"},
    {"8000 Hz silence", [](const std::string& p) { WriteSignal(p, 8000, std::vector<float>(8000, 0.0f)); },
     true, "no signal found"},
    {"a header and no samples", [](const std::string& p) { WriteFile(p, TestWavHeader(44100, 2, 16, 0)); },
     false, "no sound in it: no sample follows its header"},
    {"silence", [](const std::string& p) { WriteSignal(p, 44100, std::vector<float>(88200, 0.0f)); },
     true, "no signal found"},
    {"pure noise", [](const std::string& p) {
         Noise noise;
         std::vector<float> x(132300);
         for (float& v : x)
             v = static_cast<float>(0.2 * noise.Gauss());
         WriteSignal(p, 44100, x);
     }, true, "no signal found"},
    {"a deep blank side: 24-bit hiss at -100 dB", [](const std::string& p) {
         Noise noise;
         std::vector<float> x(132300);
         for (float& v : x)
             v = static_cast<float>(1e-5 * noise.Gauss());
         WriteSignal(p, 44100, x, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
     }, true, "no signal found"},
    {"a tone in silence", [](const std::string& p) {
         std::vector<float> x(132300, 0.0f);
         for (std::size_t i = 44100; i < 88200; ++i)
             x[i] = static_cast<float>(0.5 * std::sin(0.25 * static_cast<double>(i)));
         WriteSignal(p, 44100, x);
     }, true, "no record found"},
};

INSTANTIATE_TEST_SUITE_P(UnusableFiles, BadInput, Rows(kBadCases));

// Two records close together, one of them with its addresses lost to a dropout: its retries
// read its own region, never the record beside it, whose bytes and addresses it must not take.
struct NeighbourCase {
    const char* what;
    int damaged;   // 0 the first record, 1 the second
};

const NeighbourCase kNeighbourCases[] = {
    {"the first damaged, the second just after it", 0},
    {"the second damaged, the first just before it", 1},
};

class RetryNeighbour : public TableTest<NeighbourCase> {};

TEST_P(RetryNeighbour, KeepsToItsOwnRecord)
{
    const NeighbourCase& c = GetParam();
    TempDir dir;
    const Source sources[] = {{"FIRST", 0xF0, 0x7AE9, RandomBytes(200, 1)},
                              {"SECOND", 0xF0, 0x8000, RandomBytes(200, 2)}};
    constexpr std::uint32_t kBefore = 11025;  // samples of silence the second keeps before it:
                                              // the two 1.5 s apart
    std::vector<float> signal;
    double leaders[2] = {};                   // seconds
    for (int k = 0; k < 2; ++k) {
        const Source& source = sources[k];
        std::vector<float> one = EncassSignal(dir, source);
        if (k == c.damaged) {
            const std::size_t at =
                kSilenceSamples +
                (kLeaderBytes + kPreambleBytes + 1 + source.name.size() + 1) * kSamplesPerByte +
                kGapSamples;
            std::fill(one.begin() + static_cast<long>(at),
                      one.begin() + static_cast<long>(at + kAddressBytes * kSamplesPerByte), 0.0f);
        }
        const std::size_t from = k == 0 ? 0 : kSilenceSamples - kBefore;
        leaders[k] = static_cast<double>(signal.size() + kSilenceSamples - from) / 22050;
        signal.insert(signal.end(), one.begin() + static_cast<long>(from), one.end());
    }
    const std::string path = dir.File("side.wav");
    WriteCapture(path, signal, With([](Capture& capture) { capture.snrdb = 40; }));
    const ScanResult result = ScanFile(path);
    ASSERT_EQ(result.records.size(), 2u) << result.error;
    const std::size_t damaged = static_cast<std::size_t>(c.damaged);
    const std::size_t clean = 1 - damaged;
    const Source& other = sources[clean];
    ExpectSource(result.records[clean], other);
    EXPECT_EQ(result.records[clean].outcome, Outcome::Verified);
    const FoundRecord& record = result.records[damaged];
    EXPECT_FALSE(Trusted(record.outcome));
    EXPECT_GT(record.attempts, 1);
    for (std::size_t k : {damaged, clean})
        EXPECT_NEAR(result.records[k].position, leaders[k], 0.05) << k;
    EXPECT_FALSE(record.startaddress == other.start &&
                 record.endaddress == EndAddress(other.start, 200))
        << "the neighbour's addresses";
    EXPECT_NE(record.body, other.body) << "the neighbour's bytes";
}

INSTANTIATE_TEST_SUITE_P(CloseTogether, RetryNeighbour, Rows(kNeighbourCases));

}  // namespace
