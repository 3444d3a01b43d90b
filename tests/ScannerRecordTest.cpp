// SPDX-License-Identifier: MIT
// SCANCASS's record reader on synthetic edge streams: framing, the gap after the name, the
// body's size, the checksum and structure checks, cut records and several in a row.
#include "Clock.h"
#include "Harness.h"
#include "Records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Builds the edges of a tape, element by element, at one speed and polarity.
struct EdgeTape {
    double period = kNominalBit;
    bool inverted = false;
    double t = 0.5;
    std::vector<Edge> edges;

    EdgeTape& Bit(int value)
    {
        static const double kZero[] = {0, 6, 12, 25};
        static const double kOne[] = {0, 6, 13, 19, 26, 32};
        const double* at = value != 0 ? kOne : kZero;
        const int count = value != 0 ? 6 : 4;
        for (int i = 0; i < count; ++i)
            edges.push_back(Edge{t + at[i] / 38.0 * period, (i % 2 == 0) != inverted});
        t += period;
        return *this;
    }
    // A 0 of which only the start edge is seen: a doubtful bit, read as a 0.
    EdgeTape& DoubtfulZero()
    {
        edges.push_back(Edge{t, !inverted});
        t += period;
        return *this;
    }
    EdgeTape& Byte(BYTE value)
    {
        for (int shift = 7; shift >= 0; --shift)
            Bit((value >> shift) & 1);
        return *this;
    }
    EdgeTape& Bytes(const ::Bytes& values)
    {
        for (BYTE value : values)
            Byte(value);
        return *this;
    }
    EdgeTape& Gap()
    {
        t += period * kGapSamples / kSamplesPerBit;
        return *this;
    }
    EdgeTape& Silence(double seconds)
    {
        t += seconds;
        return *this;
    }
    // A whole record as ENCASS lays it out.
    EdgeTape& Record(const TapeRecord& record)
    {
        for (int i = 0; i < record.leader; ++i)
            Byte(kLeaderByte);
        for (int i = 0; i < kPreambleBytes; ++i)
            Byte(kPreambleByte);
        Byte(record.type);
        Bytes(record.name);
        Gap();
        const std::uint16_t end = EndOf(record);
        Bytes({LowByte(record.start), HighByte(record.start), LowByte(end), HighByte(end)});
        Bytes(record.body);
        const std::uint16_t sum = ChecksumOf(record);
        return Bytes({LowByte(sum), HighByte(sum)});
    }
};

// A feed that holds the whole tape and ends after `end` seconds.
EdgeFeed FeedOf(const EdgeTape& tape, double end)
{
    EdgeFeed feed;
    for (const Edge& edge : tape.edges)
        if (edge.time < end)
            feed.edges.push_back(edge);
    feed.done = end;
    feed.ended = true;
    feed.endtime = end;
    return feed;
}

std::vector<FoundRecord> ReadAll(EdgeFeed& feed)
{
    std::vector<FoundRecord> records;
    FoundRecord record;
    RecordSearch search;
    while (ReadRecord(feed, RecordSettings{}, std::numeric_limits<double>::infinity(), record,
                      search))
        records.push_back(record);
    return records;
}

// Every record on the whole tape.
std::vector<FoundRecord> ReadTape(const EdgeTape& tape)
{
    EdgeFeed feed = FeedOf(tape, tape.t);
    return ReadAll(feed);
}

// The first record on the whole tape, and the leaders the search left behind before it.
bool ReadFirst(const EdgeTape& tape, FoundRecord& found, RecordSearch& search)
{
    EdgeFeed feed = FeedOf(tape, tape.t);
    return ReadRecord(feed, RecordSettings{}, std::numeric_limits<double>::infinity(), found,
                      search);
}

void ExpectSame(const FoundRecord& found, const TapeRecord& record)
{
    EXPECT_EQ(found.type, record.type);
    std::size_t length = 0;
    while (length < record.name.size() && record.name[length] != 0)
        ++length;
    EXPECT_EQ(found.namelength, static_cast<int>(length));
    EXPECT_TRUE(std::equal(record.name.begin(), record.name.begin() + static_cast<long>(length),
                           found.name.begin()));
    EXPECT_EQ(found.startaddress, record.start);
    EXPECT_EQ(found.endaddress, EndOf(record));
    EXPECT_EQ(found.body, record.body);
    EXPECT_EQ(found.checksum, ChecksumOf(record));
}

struct RecordCase {
    const char* what;
    TapeRecord record;
    double speed;
    bool inverted;
};

class WholeRecords : public TableTest<RecordCase> {};

TEST_P(WholeRecords, ReadBackVerified)
{
    const RecordCase& c = GetParam();
    EdgeTape tape;
    tape.period = kNominalBit / (1 + c.speed);
    tape.inverted = c.inverted;
    tape.Record(c.record).Silence(1.0);
    const auto records = ReadTape(tape);
    ASSERT_EQ(records.size(), 1u);
    ExpectSame(records[0], c.record);
    EXPECT_EQ(records[0].outcome, Outcome::Verified);
    EXPECT_EQ(records[0].inverted, c.inverted);
    EXPECT_NEAR(records[0].speed, c.speed, 0.002);
    EXPECT_NEAR(records[0].position, 0.5, 0.01);
    EXPECT_FALSE(records[0].headerdoubtful);
    EXPECT_EQ(records[0].firstdoubtful, -1);
    EXPECT_EQ(records[0].cutat, -1);
    EXPECT_EQ(records[0].trust, std::vector<ByteTrust>(c.record.body.size(), ByteTrust::Clean));
}

TapeRecord Named(Bytes name, Bytes body = {1, 2, 3})
{
    TapeRecord record;
    record.name = std::move(name);
    record.body = std::move(body);
    return record;
}

const RecordCase kRecordCases[] = {
    {"short name", Named({'H', 'I', 0}), 0, false},
    {"empty name and body", Named({0}, {}), 0, false},
    // The 17th character ends right at the gap: it must come back whole, not shifted.
    {"seventeen characters", Named(Bytes(17, 'Z')), 0, false},
    {"seventeen characters ending in a one", Named(Bytes(17, 0x7F)), 0.04, true},
    {"sixteen characters and the zero", Named(Concat(Bytes(16, 'A'), {0})), -0.05, false},
    {"a body of every byte", Named({'X', 0}, RandomBytes(700, 5)), 0.03, true},
    {"a short leader", [] { TapeRecord r = Named({'L', 0}); r.leader = 8; return r; }(), 0, false},
    {"a long leader", [] { TapeRecord r = Named({'L', 0}); r.leader = 900; return r; }(), 0.02, false},
};

INSTANTIATE_TEST_SUITE_P(SpeedPolarityAndName, WholeRecords, Rows(kRecordCases));

TEST(Records, SeveralInOrderWithJunkBefore)
{
    EdgeTape tape;
    // The tail of some other program: bytes with no leader before them.
    tape.Bytes(RandomBytes(40, 9)).Silence(0.7);
    const TapeRecord a = Named({'A', 0}, RandomBytes(50, 1));
    const TapeRecord b = Named({'B', 0}, RandomBytes(60, 2));
    const TapeRecord c = Named(Bytes(17, 'C'), {});
    tape.Record(a).Silence(1.0).Record(b).Silence(0.3).Record(c).Silence(1.0);
    const auto records = ReadTape(tape);
    ASSERT_EQ(records.size(), 3u);
    ExpectSame(records[0], a);
    ExpectSame(records[1], b);
    ExpectSame(records[2], c);
    for (const FoundRecord& record : records)
        EXPECT_EQ(record.outcome, Outcome::Verified);
    EXPECT_LT(records[0].position, records[1].position);
    EXPECT_LT(records[1].position, records[2].position);
}

// Filled block by block as the audio is read, a feed holds a few blocks of edges whatever
// the length of the leader and the record: every reading at once, of every file in flight,
// holds that much.
TEST(Records, AFeedHoldsAFewBlocksOfEdges)
{
    constexpr double kBlockSeconds = 0.1;
    constexpr std::size_t kMostHeld = 4096;   // edges, 64 KiB
    EdgeTape tape;
    TapeRecord record = Named({'L', 'O', 'N', 'G', 0}, RandomBytes(3000, 5));
    record.leader = 900;
    tape.Silence(0.5).Record(record).Silence(1.0);
    std::size_t next = 0;
    std::size_t held = 0;
    EdgeFeed feed;
    feed.more = [&](EdgeFeed& self) {
        if (next >= tape.edges.size())
            return false;
        self.done += kBlockSeconds;
        while (next < tape.edges.size() && tape.edges[next].time < self.done)
            self.edges.push_back(tape.edges[next++]);
        held = std::max(held, self.edges.capacity());
        return true;
    };
    const auto records = ReadAll(feed);
    ASSERT_EQ(records.size(), 1u);
    ExpectSame(records[0], record);
    EXPECT_GT(tape.edges.size(), 10 * kMostHeld);
    EXPECT_LE(held, kMostHeld);
}

TEST(Records, CutByTheEndOfTheRecording)
{
    EdgeTape tape;
    const TapeRecord record = Named({'C', 'U', 'T', 0}, RandomBytes(100, 3));
    tape.Record(record);
    const double cut = tape.t - 60 * 8 * tape.period;   // 58 body bytes and the sum missing
    EdgeFeed feed = FeedOf(tape, cut);
    const auto records = ReadAll(feed);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, Outcome::Cut);
    EXPECT_DOUBLE_EQ(records[0].cutat, cut);
    EXPECT_FALSE(records[0].checksumread);
    ASSERT_GE(records[0].body.size(), 41u);
    ASSERT_LE(records[0].body.size(), 42u);
    EXPECT_TRUE(std::equal(records[0].body.begin(), records[0].body.begin() + 41, record.body.begin()));
    EXPECT_EQ(records[0].trust.size(), records[0].body.size());
}

TEST(Records, ZerosLookLikeALeaderButMakeNoRecord)
{
    // 0x00 is a short and a long cycle eight times over, as the leader's pairs are: the lock
    // takes it, but no preamble follows, and the real record after it is still found.
    EdgeTape tape;
    tape.Bytes(Bytes(400, 0x00)).Bytes(RandomBytes(30, 12)).Silence(0.5);
    const TapeRecord record = Named({'Z', 0}, Bytes(300, 0x00));
    tape.Record(record).Silence(1.0);
    const auto records = ReadTape(tape);
    ASSERT_EQ(records.size(), 1u);
    ExpectSame(records[0], record);
    EXPECT_EQ(records[0].outcome, Outcome::Verified);
}

// A dropout takes every edge between two places on the tape, given in bits after the
// leader's end (the preamble's first bit is 0, the type's 40).
std::vector<Edge> Without(const EdgeTape& tape, double from, double to)
{
    const double leaderend = 0.5 + kLeaderBytes * 8 * tape.period;
    std::vector<Edge> kept;
    for (const Edge& edge : tape.edges)
        if (edge.time < leaderend + from * tape.period || edge.time >= leaderend + to * tape.period)
            kept.push_back(edge);
    return kept;
}

// A dropout from the leader's end into the name takes the preamble and the header with it.
// The gap after the name, found by its timing, still frames the addresses and the body;
// the header stays unconfirmed, so the record is read but never trusted.
TEST(Records, HeaderLostInADropoutIsFoundAgainAtTheGap)
{
    const TapeRecord record = Named({'L', 'O', 'S', 'T', 'X', 0}, RandomBytes(50, 13));
    EdgeTape tape;
    tape.Record(record).Silence(1.0);
    // From two bytes before the leader's end to the name's fourth byte: preamble and type gone.
    tape.edges = Without(tape, -2 * 8, (kPreambleBytes + 1 + 4) * 8);
    const auto records = ReadTape(tape);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].startaddress, record.start);
    EXPECT_EQ(records[0].endaddress, EndOf(record));
    EXPECT_EQ(records[0].body, record.body);
    EXPECT_EQ(records[0].sum, records[0].checksum);
    EXPECT_TRUE(records[0].headerdoubtful);
    EXPECT_EQ(records[0].outcome, Outcome::Unconfirmed);
    EXPECT_STREQ(DistrustReason(records[0]), "type and name unconfirmed");
}

TEST(Records, EndingInsideTheLeaderIsNoRecord)
{
    EdgeTape tape;
    tape.Record(Named({'X', 0}));
    EdgeFeed feed = FeedOf(tape, 0.5 + 100 * 8 * kNominalBit);
    EXPECT_TRUE(ReadAll(feed).empty());
}

// Hiss leaves some of the leader's and the preamble's bits doubtful: a 0 with nothing but its
// start edge reads as a doubtful 0. Bits of the leader's values, though doubtful, keep the
// leader; the clean bits frame the record whatever up to eight doubtful ones read, unless
// more than two of them read the other value.
struct HissFrameCase {
    const char* what;
    int leader;        // bytes
    int every;         // from the eighth leader byte, a doubtful 0 every this many bits; 0 none
    int doubts;        // doubtful 0s in the frame: the preamble's five, then the last leader byte's
    int wrong;         // preamble bytes whose first 1 is written as a 0
    int misread;       // preamble bytes whose second 1 reads as a doubtful 0
    bool framed;
};

class LeaderAndFrameInHiss : public TableTest<HissFrameCase> {};

TEST_P(LeaderAndFrameInHiss, FrameByTheValuesTheyRead)
{
    const HissFrameCase& c = GetParam();
    const TapeRecord record = Named({'H', 'S', 0}, RandomBytes(40, 21));
    EdgeTape tape;
    // A 0 of the frame read doubtful, counted from the preamble's last byte back.
    const auto doubtful = [&c](int byte, int bit) {
        const int last = c.leader + kPreambleBytes - 1;
        if (byte > last || byte < c.leader - 1)
            return false;
        const int zeros = byte >= c.leader ? last - byte : kPreambleBytes + (7 - bit);
        return (byte >= c.leader ? bit == 7 : bit > 0) && zeros < c.doubts;
    };
    for (int byte = 0; byte < c.leader + kPreambleBytes; ++byte) {
        const bool preamble = byte >= c.leader;
        const BYTE value = preamble ? kPreambleByte : kLeaderByte;
        for (int bit = 0; bit < 8; ++bit) {
            int v = (value >> (7 - bit)) & 1;
            if (preamble && bit == 0 && byte - c.leader < c.wrong)
                v = 0;
            const int index = byte * 8 + bit;
            const bool hiss = !preamble && c.every > 0 && byte >= 8 && index % c.every == 0 && v == 0;
            const bool misread = preamble && bit == 1 && byte - c.leader < c.misread;
            if (hiss || misread || (v == 0 && doubtful(byte, bit)))
                tape.DoubtfulZero();
            else
                tape.Bit(v);
        }
    }
    TapeRecord rest = record;
    rest.leader = 0;
    tape.Byte(rest.type).Bytes(rest.name).Gap();
    const std::uint16_t end = EndOf(rest);
    tape.Bytes({LowByte(rest.start), HighByte(rest.start), LowByte(end), HighByte(end)});
    const std::uint16_t sum = ChecksumOf(rest);
    tape.Bytes(rest.body).Bytes({LowByte(sum), HighByte(sum)}).Silence(1.0);
    const auto records = ReadTape(tape);
    if (!c.framed) {
        EXPECT_TRUE(records.empty());
        return;
    }
    ASSERT_EQ(records.size(), 1u);
    ExpectSame(records[0], record);
    EXPECT_EQ(records[0].outcome, Outcome::Verified);
    // Locked once, near the leader's start: not lost and found again further on.
    EXPECT_LT(records[0].position, 0.5 + 8 * 8 * tape.period);
}

const HissFrameCase kHissFrameCases[] = {
    {"a clean leader", 30, 0, 0, 0, 0, true},
    {"a doubtful 0 every 13 bits of a long leader", 200, 13, 0, 0, 0, true},
    {"four doubtful 0s in the preamble", 30, 0, 4, 0, 0, true},
    {"eight doubtful 0s in the frame", 30, 0, 8, 0, 0, true},
    {"nine doubtful 0s in the frame", 30, 0, 9, 0, 0, false},
    {"two wrong preamble bits", 30, 0, 0, 2, 0, true},
    {"three wrong preamble bits", 30, 0, 0, 3, 0, false},
    {"four doubtful preamble bits read wrong", 30, 0, 0, 0, 4, true},
    {"two wrong and five doubtful read wrong", 30, 0, 0, 2, 5, true},
    {"a doubtful 0 every 3 bits: no leader", 60, 3, 0, 0, 0, false},
};

INSTANTIATE_TEST_SUITE_P(DoubtfulBits, LeaderAndFrameInHiss, Rows(kHissFrameCases));

// A burst of noise in a long leader, after which it goes on part of a cycle later: the leader
// is lost and read again. It is one leader, whose record lies where it began, not a leader
// with no record followed by a record.
TEST(Records, ALeaderReadAgainAfterABurstIsOneLeader)
{
    const TapeRecord record = Named({'S', 'L', 'I', 'P', 0}, RandomBytes(40, 23));
    EdgeTape tape;
    tape.Bytes(Bytes(100, kLeaderByte));
    std::uint32_t state = 7;
    const double noise = tape.t + 0.2;
    for (bool rising = true; tape.t < noise; rising = !rising) {
        state = state * 1664525u + 1013904223u;
        tape.t += (0.1 + 0.3 * (state >> 8) / 16777216.0) * tape.period;
        tape.edges.push_back(Edge{tape.t, rising});
    }
    tape.t += 0.5 * tape.period;
    TapeRecord rest = record;
    rest.leader = 150;
    tape.Record(rest).Silence(1.0);
    FoundRecord found;
    RecordSearch search;
    ASSERT_TRUE(ReadFirst(tape, found, search));
    ExpectSame(found, record);
    EXPECT_EQ(found.outcome, Outcome::Verified);
    EXPECT_LT(found.position, 0.5 + 8 * 8 * tape.period);
    EXPECT_TRUE(search.lost.empty());
}

TEST(Records, WrongChecksumIsAMismatch)
{
    TapeRecord record = Named({'B', 'A', 'D', 0}, RandomBytes(30, 4));
    record.checksum = ChecksumOf(record) ^ 0x0100;
    EdgeTape tape;
    tape.Record(record).Silence(1.0);
    const auto records = ReadTape(tape);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, Outcome::Mismatch);
    EXPECT_TRUE(records[0].checksumread);
    EXPECT_NE(records[0].sum, records[0].checksum);
    EXPECT_STREQ(DistrustReason(records[0]), "checksum mismatch");
}

TEST(Records, SizeShorterThanTheBytesOnTapeIsNotVerified)
{
    // The end address claims two body bytes and the sum covers just those, but more bytes
    // follow on tape: the record's structure gives it away.
    TapeRecord record = Named({'S', 0}, {7, 8});
    EdgeTape tape;
    tape.Record(record).Bytes(RandomBytes(20, 6)).Silence(1.0);
    const auto records = ReadTape(tape);
    ASSERT_GE(records.size(), 1u);
    EXPECT_EQ(records[0].sum, records[0].checksum);
    EXPECT_EQ(records[0].outcome, Outcome::Mismatch);
    EXPECT_STREQ(DistrustReason(records[0]), "the signal goes on past the record's size");
}

// What follows the checksum on tape at a phase of its own against the record's bits: an
// echo printed through from a turn of tape nearby (the record's own bytes again) or the
// leader of the record after it. It began under the record, so its cycles run on from
// inside the checksum; where both play, the record's edges are the ones seen. Neither is
// the record going on: the record is verified.
struct FollowCase {
    const char* what;
    double phase;        // bits: where the signal's bits start against the record's
    bool leader;         // a leader's bytes, else the record's body again
    int ones;            // bytes of ones first, whose cycles come every third of a bit
};

class AfterTheChecksum : public TableTest<FollowCase> {};

TEST_P(AfterTheChecksum, ASignalAtAnotherPhaseIsNotTheRecord)
{
    const FollowCase& c = GetParam();
    const TapeRecord record = Named({'E', 'C', 'H', 'O', 0}, RandomBytes(60, 31));
    EdgeTape tape;
    tape.Record(record);
    const double end = tape.t;
    EdgeTape other;
    other.t = end - (kChecksumBytes * 8 - c.phase) * tape.period;
    other.Bytes(Bytes(static_cast<std::size_t>(c.ones), 0xFF));
    other.Bytes(c.leader ? Bytes(40, kLeaderByte) : record.body);
    for (const Edge& edge : other.edges)
        if (edge.time > end)
            tape.edges.push_back(edge);
    tape.t = other.t;
    tape.Silence(1.0);
    const auto records = ReadTape(tape);
    ASSERT_GE(records.size(), 1u);
    ExpectSame(records[0], record);
    const char* reason = DistrustReason(records[0]);
    EXPECT_EQ(records[0].outcome, Outcome::Verified) << (reason != nullptr ? reason : "");
}

const FollowCase kFollowCases[] = {
    {"an echo half a bit late", 0.5, false, 0},
    {"an echo a quarter of a bit early", 0.75, false, 0},
    // Ones a third of a bit off fit the ones on the record's clock, for as long as they last.
    {"an echo of ones a third of a bit late", 1.0 / 3, false, 3},
    {"an echo of ones two thirds of a bit late", 2.0 / 3, false, 3},
    {"a leader half a bit late", 0.5, true, 0},
    {"a leader a third of a bit late", 1.0 / 3, true, 0},
};
INSTANTIATE_TEST_SUITE_P(EchoAndLeader, AfterTheChecksum, Rows(kFollowCases));

TEST(Records, DamagedNameIsNeverVerified)
{
    // The name is outside the checksum: a name bit the reader could not read must keep the
    // record from being called verified even though the sum matches.
    const TapeRecord record = Named({'N', 'A', 'M', 'E', 0}, RandomBytes(20, 7));
    EdgeTape tape;
    tape.Record(record).Silence(1.0);
    const double namebyte = 0.5 + (kLeaderBytes + kPreambleBytes + 1 + 2) * 8 * tape.period;
    std::vector<Edge> damaged;
    for (const Edge& edge : tape.edges)   // bit 3 of the name's third byte loses its cycles
        if (edge.time < namebyte + 3.05 * tape.period || edge.time > namebyte + 3.95 * tape.period)
            damaged.push_back(edge);
    tape.edges = damaged;
    const auto records = ReadTape(tape);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].sum, records[0].checksum);
    EXPECT_TRUE(records[0].headerdoubtful);
    EXPECT_EQ(records[0].outcome, Outcome::Unconfirmed);
    EXPECT_STREQ(DistrustReason(records[0]), "name unconfirmed");
    EXPECT_TRUE(records[0].typeconfirmed);
    EXPECT_NEAR(records[0].firstdoubtful, namebyte, 1e-6);
}

// Noise over one bit of each listed body byte: the bit clock runs on, so only those bytes
// are in doubt. One doubtful byte is settled by the checksum when exactly one value its
// doubtful bits allow matches; two are left as they are.
struct DamageCase {
    const char* what;
    std::vector<std::size_t> bytes;
    std::uint16_t checksumerror;   // added to the recorded checksum
    Outcome outcome;
    ByteTrust damaged;   // the trust the damaged bytes end with
    int settled;         // the byte the checksum settled, or -1
};

class BodyDamage : public TableTest<DamageCase> {};

TEST_P(BodyDamage, StaysInsideItsByte)
{
    const DamageCase& c = GetParam();
    TapeRecord record = Named({'F', 0}, RandomBytes(40, 8));
    if (c.checksumerror != 0)
        record.checksum = static_cast<std::uint16_t>(ChecksumOf(record) + c.checksumerror);
    EdgeTape tape;
    tape.Record(record).Silence(1.0);
    const double body = 0.5 + (kLeaderBytes + kPreambleBytes + 1 + 2 + 4) * 8 * tape.period +
                        tape.period * kGapSamples / kSamplesPerBit;
    std::vector<Edge> damaged = tape.edges;
    for (std::size_t index : c.bytes) {
        const double at = body + static_cast<double>(index * 8 + 4) * tape.period;   // bit 4
        std::vector<Edge> kept;
        for (const Edge& edge : damaged)
            if (edge.time < at + 0.05 * tape.period || edge.time > at + 0.95 * tape.period)
                kept.push_back(edge);
        for (int i = 0; i < 9; ++i)   // noise edges inside the bit
            kept.push_back(Edge{at + (0.1 + 0.09 * i) * tape.period, i % 2 == 0});
        std::sort(kept.begin(), kept.end(),
                  [](const Edge& a, const Edge& b) { return a.time < b.time; });
        damaged = kept;
    }
    tape.edges = damaged;
    const auto records = ReadTape(tape);
    ASSERT_EQ(records.size(), 1u);
    std::vector<ByteTrust> expected(40, ByteTrust::Clean);
    for (std::size_t index : c.bytes)
        expected[index] = c.damaged;
    EXPECT_EQ(records[0].trust, expected);
    EXPECT_EQ(records[0].outcome, c.outcome);
    for (std::size_t i = 0; i < 40; ++i)
        if (expected[i] != ByteTrust::Doubtful) {
            EXPECT_EQ(records[0].body[i], record.body[i]) << i;
        }
    EXPECT_EQ(records[0].firstdoubtful < 0, c.damaged != ByteTrust::Doubtful);
    EXPECT_EQ(records[0].checksumsettled, c.settled);
}

const DamageCase kDamageCases[] = {
    {"one byte settled by the checksum", {10}, 0, Outcome::Repaired, ByteTrust::Repaired, 10},
    {"one byte and a wrong checksum", {10}, 0x0400, Outcome::Mismatch, ByteTrust::Doubtful, -1},
    // A byte 3 off would make up the sum: the checksum is never solved for the byte, only
    // the values its doubtful bit allows are tried.
    {"one byte and a checksum 3 off", {10}, 3, Outcome::Mismatch, ByteTrust::Doubtful, -1},
    {"two bytes", {10, 30}, 0, Outcome::Mismatch, ByteTrust::Doubtful, -1},
    {"two neighbours", {10, 11}, 0, Outcome::Mismatch, ByteTrust::Doubtful, -1},
};

INSTANTIATE_TEST_SUITE_P(DamagedBytes, BodyDamage, Rows(kDamageCases));

// Bits the clock reconstructs (one edge of the bit lost) are confirmed by the checksum only
// when no set of them could be wrong together with the sum unchanged: a 1 and a 0 of the
// same weight, both wrong, would move the sum by +8 and -8.
struct RepairCase {
    const char* what;
    std::vector<std::pair<std::size_t, int>> bits;   // body byte, bit (7 first) to weaken
    Outcome outcome;
    ByteTrust trust;   // of the weakened bytes
    std::uint16_t checksumerror = 0;   // added to the recorded checksum
};

class RepairedBits : public TableTest<RepairCase> {};

TEST_P(RepairedBits, CountOnlyWhereTheChecksumCanTell)
{
    const RepairCase& c = GetParam();
    Bytes body(30, 0x00);
    body[5] = 0x08;    // bit 3 set
    body[20] = 0x08;
    body[25] = 0x00;   // bit 3 clear
    TapeRecord record = Named({'R', 0}, body);
    if (c.checksumerror != 0)
        record.checksum = static_cast<std::uint16_t>(ChecksumOf(record) + c.checksumerror);
    EdgeTape tape;
    tape.Record(record).Silence(1.0);
    const double start = 0.5 + (kLeaderBytes + kPreambleBytes + 1 + 2 + 4) * 8 * tape.period +
                         tape.period * kGapSamples / kSamplesPerBit;
    for (const auto& [index, bit] : c.bits) {
        const double at = start + static_cast<double>(index * 8 + static_cast<std::size_t>(7 - bit)) * tape.period;
        // The last middle crossing of the bit is lost: F32 of a 1, F25 of a 0.
        const double lost = at + ((body[index] >> bit) & 1 ? 32.0 : 25.0) / 38.0 * tape.period;
        std::vector<Edge> kept;
        for (const Edge& edge : tape.edges)
            if (std::fabs(edge.time - lost) > 1e-9)
                kept.push_back(edge);
        tape.edges = kept;
    }
    const auto records = ReadTape(tape);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].body, body);
    EXPECT_EQ(records[0].outcome, c.outcome);
    for (const auto& [index, bit] : c.bits)
        EXPECT_EQ(records[0].trust[index], c.trust) << index;
    if (c.checksumerror != 0) {
        // Nothing confirms the rebuilt byte: it is where the doubt begins.
        EXPECT_STREQ(DistrustReason(records[0]), "checksum mismatch");
        EXPECT_EQ(FirstDoubtfulByte(records[0]), static_cast<int>(c.bits.front().first));
        EXPECT_NEAR(records[0].firstdoubtful,
                    start + static_cast<double>(c.bits.front().first * 8) * tape.period,
                    tape.period);
    } else if (c.outcome == Outcome::Mismatch) {
        EXPECT_STREQ(DistrustReason(records[0]), "doubtful bytes the checksum cannot confirm");
    } else {
        EXPECT_EQ(DistrustReason(records[0]), nullptr);
    }
}

const RepairCase kRepairCases[] = {
    {"one bit", {{5, 3}}, Outcome::Repaired, ByteTrust::Repaired},
    {"two ones of one weight", {{5, 3}, {20, 3}}, Outcome::Repaired, ByteTrust::Repaired},
    {"a one and a zero of other weights", {{5, 3}, {25, 2}}, Outcome::Repaired, ByteTrust::Repaired},
    {"a one and a zero of one weight", {{5, 3}, {25, 3}}, Outcome::Mismatch, ByteTrust::Doubtful},
    // 0x08 + 0x08 against 0x10: two ones of weight 8 and a zero of weight 16.
    {"three that cancel", {{5, 3}, {20, 3}, {25, 4}}, Outcome::Mismatch, ByteTrust::Doubtful},
    {"one bit under a wrong checksum", {{5, 3}}, Outcome::Mismatch, ByteTrust::Repaired, 0x0400},
};

INSTANTIATE_TEST_SUITE_P(WeakenedBits, RepairedBits, Rows(kRepairCases));

}  // namespace

namespace {

// Faults inside the type byte or the name that leave cycles a reader could take as clean.
// The checksum does not cover these bytes: each bit must fit its template with margin and
// hold no stray edge, and a type other than F0 or F1 needs a second reading, so each of
// these records is reported with its body verified and the field in doubt.
enum class Fault {
    None,
    LostEdge,      // the bit's last middle crossing lost: the clock reconstructs the bit
    StrayEdge,     // a polarity flip of a few samples at the bit's start
    OffPlace,      // the bit's boundary edge moved most of its tolerance
};

struct HeaderCase {
    const char* what;
    BYTE type;
    std::size_t byte;     // 0 the type, 1... the name's bytes, terminator included
    int bit;              // 7 first
    Fault fault;
    Outcome outcome;
    const char* doubt;    // UnconfirmedFields, or nullptr
};

class HeaderFaults : public TableTest<HeaderCase> {};

TEST_P(HeaderFaults, LeaveTheFieldUnconfirmed)
{
    const HeaderCase& c = GetParam();
    TapeRecord record = Named({'H', 'E', 'L', 'L', 'O', 0}, RandomBytes(37, 3));
    record.type = c.type;
    EdgeTape tape;
    tape.Record(record).Silence(1.0);
    const BYTE value = c.byte == 0 ? record.type : record.name[c.byte - 1];
    const int bitvalue = (value >> c.bit) & 1;
    const double bits = static_cast<double>((kLeaderBytes + kPreambleBytes + c.byte) * 8 +
                                            static_cast<std::size_t>(7 - c.bit));
    const double at = 0.5 + bits * tape.period;
    std::vector<Edge> edges;
    for (const Edge& edge : tape.edges) {
        const double place = (edge.time - at) / tape.period;
        if (c.fault == Fault::LostEdge && std::fabs(place - (bitvalue ? 32.0 : 25.0) / 38) < 1e-6)
            continue;
        Edge moved = edge;
        if (c.fault == Fault::OffPlace && std::fabs(place - (bitvalue ? 13.0 : 12.0) / 38) < 1e-6)
            moved.time += 0.08 * tape.period;
        edges.push_back(moved);
    }
    if (c.fault == Fault::StrayEdge) {
        edges.push_back(Edge{at + 0.02 * tape.period, false});
        edges.push_back(Edge{at + 0.035 * tape.period, true});
        std::sort(edges.begin(), edges.end(),
                  [](const Edge& a, const Edge& b) { return a.time < b.time; });
    }
    tape.edges = edges;
    const auto records = ReadTape(tape);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, record.type);
    EXPECT_EQ(records[0].body, record.body);
    EXPECT_EQ(records[0].sum, records[0].checksum);
    EXPECT_EQ(records[0].outcome, c.outcome);
    if (c.doubt == nullptr) {
        EXPECT_EQ(UnconfirmedFields(records[0]), nullptr);
    } else {
        EXPECT_STREQ(UnconfirmedFields(records[0]), c.doubt);
    }
}

const HeaderCase kHeaderCases[] = {
    {"clean, type F1", 0xF1, 0, 0, Fault::None, Outcome::Verified, nullptr},
    {"type read once, 71", 0x71, 0, 0, Fault::None, Outcome::Unconfirmed, "type unconfirmed"},
    {"reconstructed bit in the type", 0xF0, 0, 3, Fault::LostEdge, Outcome::Unconfirmed,
     "type unconfirmed"},
    {"reconstructed bit in the name", 0xF0, 2, 5, Fault::LostEdge, Outcome::Unconfirmed,
     "name unconfirmed"},
    {"reconstructed bit in the terminator", 0xF0, 6, 1, Fault::LostEdge, Outcome::Unconfirmed,
     "name unconfirmed"},
    {"stray edge in the type", 0xF0, 0, 6, Fault::StrayEdge, Outcome::Unconfirmed,
     "type unconfirmed"},
    {"stray edge in the name", 0xF0, 4, 2, Fault::StrayEdge, Outcome::Unconfirmed,
     "name unconfirmed"},
    {"edge off its place in the type", 0xF1, 0, 1, Fault::OffPlace, Outcome::Unconfirmed,
     "type unconfirmed"},
    {"edge off its place in the name", 0xF1, 1, 0, Fault::OffPlace, Outcome::Unconfirmed,
     "name unconfirmed"},
};

INSTANTIATE_TEST_SUITE_P(TypeAndName, HeaderFaults, Rows(kHeaderCases));

}  // namespace

namespace {

struct PreambleCase {
    const char* what;
    double from, to;   // bits after the leader's end
};

class DamagedPreamble : public TableTest<PreambleCase> {};

TEST_P(DamagedPreamble, IsFramedByTheGapWithItsHeader)
{
    const PreambleCase& c = GetParam();
    const TapeRecord record = Named({'D', 'E', 'M', 'O', 0}, RandomBytes(60, 21));
    EdgeTape tape;
    tape.Record(record).Silence(1.0);
    tape.edges = Without(tape, c.from, c.to);
    const auto records = ReadTape(tape);
    ASSERT_EQ(records.size(), 1u);
    ExpectSame(records[0], record);
    EXPECT_EQ(records[0].outcome, Outcome::Verified);
}

const PreambleCase kPreambleCases[] = {
    {"the leader's end and most of the preamble", -20, 30},
    {"a short dropout in the preamble", 5, 20},
    {"the leader's last byte", -8, 2},
};

INSTANTIATE_TEST_SUITE_P(Dropouts, DamagedPreamble, Rows(kPreambleCases));

// Edges lost inside the name: the gap is still found by its timing, so addresses and body
// come through whole, and only the name is left in doubt.
struct NameDamage {
    const char* what;
    Bytes name;          // as on tape, with its terminator
    std::uint32_t seed;  // of the body
    double from, to;     // bits after the leader's end
    int namelength;      // characters the reading keeps
};

class DamagedName : public TableTest<NameDamage> {};

TEST_P(DamagedName, LeavesTheBodyWhole)
{
    const NameDamage& c = GetParam();
    const TapeRecord record = Named(c.name, RandomBytes(60, c.seed));
    EdgeTape tape;
    tape.Record(record).Silence(1.0);
    tape.edges = Without(tape, c.from, c.to);
    const auto records = ReadTape(tape);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].startaddress, record.start);
    EXPECT_EQ(records[0].endaddress, EndOf(record));
    EXPECT_EQ(records[0].body, record.body);
    EXPECT_EQ(records[0].namelength, c.namelength);
    EXPECT_EQ(records[0].outcome, Outcome::Unconfirmed);
    EXPECT_STREQ(UnconfirmedFields(records[0]), "name unconfirmed");
}

const NameDamage kNameDamages[] = {
    {"inside the terminator", {'N', 'A', 'M', 'E', 0}, 22, 40 + 8 * 5 + 1, 40 + 8 * 5 + 6, 4},
    {"the second character lost", {'G', 'A', 'M', 'E', '1', 0}, 24, 40 + 8 * 2 + 0.5,
     40 + 8 * 3 + 0.5, 5},
};
INSTANTIATE_TEST_SUITE_P(Dropouts, DamagedName, Rows(kNameDamages));

TEST(Records, LeaderWithNothingAfterItIsAccountedFor)
{
    EdgeTape tape;
    for (int i = 0; i < kLeaderBytes; ++i)
        tape.Byte(kLeaderByte);
    tape.Silence(2.0);
    const TapeRecord record = Named({'N', 'E', 'X', 'T', 0}, RandomBytes(10, 23));
    tape.Record(record).Silence(1.0);
    FoundRecord found;
    RecordSearch search;
    ASSERT_TRUE(ReadFirst(tape, found, search));
    ExpectSame(found, record);
    ASSERT_EQ(search.lost.size(), 1u);
    EXPECT_NEAR(search.lost[0].position, 0.5, 0.01);
    EXPECT_FALSE(search.lost[0].cut);
}

// A leader broken by bytes of another signal, or overtaken by the record's own leader at
// another phase (a fainter echo of it, printed through from the next turn, came first): the
// framing is lost there and the lock finds the leader again. Within one leader's length
// that is the record's own leader, and no leader is left without its record; a leader, other
// bytes and then a whole record's leader are two.
struct BrokenLeader {
    const char* what;
    int before;          // leader bytes before the break
    int broken;          // bytes of another signal
    double phase;        // bits: where the record's leader starts against the leader before
    int after;           // leader bytes of the record after it
    std::size_t lost;    // leaders reported with no record
};

class LeaderBroken : public TableTest<BrokenLeader> {};

TEST_P(LeaderBroken, IsOneLeaderWithinALeadersLength)
{
    const BrokenLeader& c = GetParam();
    EdgeTape tape;
    tape.Bytes(Bytes(static_cast<std::size_t>(c.before), kLeaderByte));
    tape.Bytes(RandomBytes(static_cast<std::size_t>(c.broken), 41)).Silence(c.phase * tape.period);
    TapeRecord record = Named({'B', 'R', 'O', 'K', 'E', 'N', 0}, RandomBytes(30, 42));
    record.leader = c.after;
    tape.Record(record).Silence(1.0);
    FoundRecord found;
    RecordSearch search;
    ASSERT_TRUE(ReadFirst(tape, found, search));
    ExpectSame(found, record);
    EXPECT_EQ(found.outcome, Outcome::Verified);
    EXPECT_EQ(search.lost.size(), c.lost);
    if (!search.lost.empty()) {
        EXPECT_NEAR(search.lost[0].position, 0.5, 0.01);
    }
}

const BrokenLeader kBrokenLeaders[] = {
    {"in its middle", 150, 40, 0, 65, 0},
    {"near its start", 40, 30, 0, 185, 0},
    {"overtaken by the record's whole leader", 130, 0, 0.4, kLeaderBytes, 0},
    {"and a whole record's leader after it", 150, 40, 0, kLeaderBytes, 1},
};
INSTANTIATE_TEST_SUITE_P(Leaders, LeaderBroken, Rows(kBrokenLeaders));

// The first bit of one address byte lost in a dropout: it reads as a doubtful 0. Its value
// moves the size, and with it where the checksum lies; of its two values the checksum and
// the record's end accept one, and the address is repaired to it. A size read short leaves
// the checksum unread under the body bytes: no value can be checked, and the record stays
// in doubt.
struct AddressCase {
    const char* what;
    std::uint16_t start;
    std::size_t byte;        // the address byte whose first bit is lost
    std::uint16_t checksumerror;   // added to the recorded checksum
    Outcome outcome;
    bool rebuilt = false;    // its cycles moved instead, so that the clock rebuilds it as a 0
};

class AddressBitLost : public TableTest<AddressCase> {};

TEST_P(AddressBitLost, IsSettledWhereTheChecksumCanTell)
{
    const AddressCase& c = GetParam();
    TapeRecord record = Named({'A', 'D', 0}, RandomBytes(300, 51));
    record.start = c.start;
    record.checksum = static_cast<std::uint16_t>(ChecksumOf(record) + c.checksumerror);
    EdgeTape tape;
    tape.Record(record).Silence(1.0);
    const double bit = 0.5 + (kLeaderBytes + kPreambleBytes + 1 + 3 + static_cast<double>(c.byte)) * 8 *
                                 tape.period + static_cast<double>(kGapSamples) / kSamplesPerBit * tape.period;
    // Lost: no edge inside the bit. Rebuilt: a one's first cycle kept, the rest moved, so
    // that a 0 with two stray edges fits it clearly better.
    const double from = bit + (c.rebuilt ? 0.4 : 0.05) * tape.period;
    std::vector<Edge> damaged;
    for (const Edge& edge : tape.edges)
        if (edge.time < from || edge.time > bit + 0.95 * tape.period)
            damaged.push_back(edge);
    if (c.rebuilt)
        for (const auto& [at, rising] : {std::pair<double, bool>{24.0, false}, {30.4, true}, {34.0, false}})
            damaged.push_back(Edge{bit + at / kSamplesPerBit * tape.period, rising});
    std::sort(damaged.begin(), damaged.end(),
              [](const Edge& a, const Edge& b) { return a.time < b.time; });
    tape.edges = damaged;
    const auto records = ReadTape(tape);
    ASSERT_GE(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, c.outcome);
    if (c.outcome == Outcome::Repaired) {
        ExpectSame(records[0], record);
        EXPECT_EQ(records[0].addresstrust[c.byte], ByteTrust::Repaired);
        EXPECT_EQ(records[0].addresssettled, static_cast<int>(c.byte));
        EXPECT_EQ(records[0].cutat, -1);
    }
}

const AddressCase kAddressCases[] = {
    {"the start's low byte, its bit a one", 0x7AE9, 0, 0, Outcome::Repaired},
    {"the start's low byte, its bit a zero", 0x7A69, 0, 0, Outcome::Repaired},
    {"the end's high byte, its bit a zero", 0x7A69, 3, 0, Outcome::Repaired},
    {"the start's low byte, a wrong checksum", 0x7AE9, 0, 0x0101, Outcome::Mismatch},
    {"the start's low byte, its bit a zero, a wrong checksum", 0x7A69, 0, 0x0101, Outcome::Mismatch},
    // Read as 0, the end comes 128 bytes early.
    {"the end's low byte, its bit a one", 0x7A60, 2, 0, Outcome::Mismatch},
    {"the start's low byte rebuilt wrong", 0x7AE9, 0, 0, Outcome::Repaired, true},
};
INSTANTIATE_TEST_SUITE_P(Dropouts, AddressBitLost, Rows(kAddressCases));

}  // namespace
