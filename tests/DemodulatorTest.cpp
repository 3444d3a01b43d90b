// SPDX-License-Identifier: MIT
// The cycle, bit and byte readers on hand-built sample runs: class bounds, what each call
// consumes, the pause rule, and the end of the recording.
#include "Demodulator.h"
#include "Harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/types.h>

namespace {

// A recording in a temporary file, opened as the demodulator reads it.
class Samples {
public:
    explicit Samples(const Bytes& samples) : reader_(std::make_unique<SampleReader>())
    {
        file_ = std::tmpfile();
        if (!samples.empty())
            std::fwrite(samples.data(), 1, samples.size(), file_);
        std::rewind(file_);
        OpenSamples(*reader_, file_);
    }
    ~Samples() { std::fclose(file_); }
    Samples(const Samples&) = delete;
    Samples& operator=(const Samples&) = delete;

    SampleReader& Reader() { return *reader_; }
    // Samples not yet consumed.
    std::size_t Left()
    {
        std::size_t left = 0;
        BYTE sample = 0;
        while (ReadByte(reader_->bytes, sample))
            ++left;
        return left;
    }

private:
    std::FILE* file_;
    std::unique_ptr<SampleReader> reader_;
};

// A call begins just after the first high sample of its cycle, so a cycle of `high` + `low`
// samples is fed as high - 1 high samples, the low half, and the next cycle's first sample.
Bytes CycleAsCalled(std::size_t high, std::size_t low, BYTE highvalue = 200, BYTE lowvalue = 60)
{
    Signal signal;
    signal.Run(high - 1, highvalue).Run(low, lowvalue).Run(1, highvalue).High(4);
    return signal.samples;
}

struct CycleCase {
    std::size_t high;
    std::size_t low;
    BYTE expected;
};

void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.high << " + " << c.low; }

class CycleClass : public testing::TestWithParam<CycleCase> {};

TEST_P(CycleClass, IsClassifiedByCountAndConsumesCountPlusTwo)
{
    const CycleCase& c = GetParam();
    Samples samples(CycleAsCalled(c.high, c.low));
    EXPECT_EQ(FindCycle(samples.Reader()), c.expected);
    // Counted samples, the dropped low one and the next cycle's first high one.
    EXPECT_EQ(samples.Left(), 4u);
}

// Count = high + low - 2.
INSTANTIATE_TEST_SUITE_P(CountBounds, CycleClass,
                         testing::Values(CycleCase{5, 5, kInvalid},    // count 8
                                         CycleCase{5, 6, kShort},      // 9
                                         CycleCase{6, 6, kShort},      // 10, a 0's short cycle
                                         CycleCase{6, 7, kShort},      // 11, a 1's cycle
                                         CycleCase{8, 8, kShort},      // 14
                                         CycleCase{8, 9, kInvalid},    // 15
                                         CycleCase{9, 9, kInvalid},    // 16
                                         CycleCase{9, 10, kLong},      // 17
                                         CycleCase{13, 13, kLong},     // 24, a 0's long cycle
                                         CycleCase{15, 16, kLong},     // 29
                                         CycleCase{6, 1, kInvalid},    // one low sample: 5
                                         // The pause rule: from a count of 30 on, the low
                                         // half counts as long as the high half. At 29 and
                                         // 30 these two classes differ on either side.
                                         CycleCase{7, 24, kLong},      // 29, as it stands
                                         CycleCase{7, 25, kShort},     // 30: 2 x 6 = 12
                                         CycleCase{11, 21, kLong},     // 30: 2 x 10 = 20
                                         CycleCase{16, 16, kInvalid},  // 30: 2 x 15 = 30
                                         CycleCase{13, 93, kLong},     // a final 0 before the gap
                                         CycleCase{6, 86, kShort},     // a final 1 before the gap
                                         CycleCase{6, 70000, kShort},
                                         CycleCase{16, 100, kInvalid},  // high half too long
                                         CycleCase{9, 100, kInvalid},   // 2 x 8 = 16
                                         CycleCase{2, 100, kInvalid}),
                         [](const testing::TestParamInfo<CycleCase>& param) {
                             return std::to_string(param.param.high) + "_high_" +
                                    std::to_string(param.param.low) + "_low";
                         });

TEST(Cycle, MidlineBetweenTwoCycles)
{
    // Six samples of 128 and six of 127 between two cycles of 200 and 60, fed from the
    // second sample on: three short cycles of count 10, each call consuming 12 samples.
    // Were 128 low, or 127 high, or 128 both, the halves would run into each other.
    Signal signal;
    // Two more cycles after them: a reader that went wrong does not meet the end.
    signal.Run(5, 200).Run(6, 60).Run(6, 128).Run(6, 127).Run(6, 200).Run(6, 60);
    signal.Cycle(6, 6).Cycle(6, 6);
    const std::size_t left[] = {47, 35, 23};
    for (std::size_t calls = 1; calls <= 3; ++calls) {
        Samples samples(signal.samples);
        for (std::size_t i = 0; i < calls; ++i)
            EXPECT_EQ(FindCycle(samples.Reader()), kShort) << "cycle " << i + 1;
        EXPECT_EQ(samples.Left(), left[calls - 1]) << "after " << calls << " calls";
    }
}

TEST(Cycle, MidlineIs128)
{
    // 128 is high and 127 low: 6 + 6 samples, counted 10.
    Signal edge;
    edge.Run(5, 128).Run(6, 127).High(5);
    Samples samples(edge.samples);
    EXPECT_EQ(FindCycle(samples.Reader()), kShort);
    // A low half of 128s belongs to the high half: 11 high and 5 low count 16.
    Signal high;
    high.Run(5, 128).Run(6, 128).Run(6, 127).High(5);
    Samples longer(high.samples);
    EXPECT_EQ(FindCycle(longer.Reader()), kInvalid);
}

TEST(Cycle, CallOnALowSampleDropsItAndCountsTheRest)
{
    Signal signal;
    signal.Low(12).High(5);
    Samples samples(signal.samples);
    EXPECT_EQ(FindCycle(samples.Reader()), kShort);   // 0 high, 11 low
    EXPECT_EQ(samples.Left(), 4u);
}

TEST(Cycle, EndInsideTheLowHalfEndsTheCycle)
{
    // The low half runs to the end of the file: the cycle is classified with its low half no
    // longer than its high half, then the next call meets the end.
    struct {
        std::size_t high;   // as written; the call is fed high - 1 of them
        std::size_t low;
        BYTE expected;
    } cases[] = {
        {13, 500, kLong},
        {13, 10, kLong},    // a long cycle's low half nearly whole: count 21
        {6, 500, kShort},
        {6, 12, kShort},    // 6 + 12 would count 16, yet it is a short cycle cut in a pause
        {6, 19, kShort},    // 6 + 19 would count 23, long
        {6, 6, kShort},
        {8, 500, kShort},   // 2 x 7 = 14, the longest short count
    };
    // Each in a child of its own, which ends with 10 + the class, so that a cycle taken as
    // the end (status 1) fails the case instead of ending the test.
    for (const auto& c : cases) {
        Signal signal;
        signal.High(c.high - 1).Low(c.low);
        Samples once(signal.samples);
        EXPECT_EXIT(std::exit(10 + FindCycle(once.Reader())),
                    testing::ExitedWithCode(10 + c.expected), "")
            << c.high << " + " << c.low;
        Samples twice(signal.samples);
        EXPECT_EXIT((FindCycle(twice.Reader()), FindCycle(twice.Reader()), std::exit(3)),
                    testing::ExitedWithCode(1), "")
            << c.high << " + " << c.low;
    }
}

TEST(Cycle, EndBeforeTheLowHalfIsFatal)
{
    const std::vector<Bytes> cuts = {
        {},                          // the call's first read
        {200, 200, 200},             // inside the high half
        {200, 200, 200, 60},         // the dropped low sample is the last
        // A high half that the end cuts is no cut low half: whatever its length, the end is
        // fatal, also where 10 or 20 high samples would fit a class.
        Bytes(10, 200),
        Bytes(20, 200),
    };
    for (const Bytes& cut : cuts) {
        Samples samples(cut);
        EXPECT_EXIT(FindCycle(samples.Reader()), testing::ExitedWithCode(1), "")
            << cut.size() << " samples";
    }
}

TEST(Cycle, CutCycleThatIsInvalidAtTheEndIsFatal)
{
    // A cut cycle that fits no class is a cut, not a damaged cycle: no bit may be built from
    // it. As fed, high - 1 high samples are counted.
    const std::pair<std::size_t, std::size_t> cases[] = {
        {6, 3},     // a short cycle cut after two low samples would count 6
        {9, 500},   // 2 x 8 = 16, between the classes
        {16, 500},  // 2 x 15 = 30, past the longest long count
    };
    for (const auto& [high, low] : cases) {
        Signal signal;
        signal.High(high - 1).Low(low);
        Samples samples(signal.samples);
        EXPECT_EXIT(FindCycle(samples.Reader()), testing::ExitedWithCode(1), "")
            << high << " + " << low;
    }
}

TEST(Cycle, LowHalfPast4GiBCountsExactly)
{
    // 5 high samples, then 2^32 + 15 low ones (a hole in a sparse file reads as 0), then
    // the next cycle. Counted exactly, 5 + 2^32 + 14 is a pause: 2 x 5 = 10, short; cut to
    // 32 bits, it would count 19, long.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::uint64_t low = (std::uint64_t{1} << 32) + 15;
    const Bytes high(5, 200);
    ASSERT_EQ(std::fwrite(high.data(), 1, high.size(), file), high.size());
    ASSERT_EQ(fseeko(file, static_cast<off_t>(high.size() + low), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(high.data(), 1, high.size(), file), high.size());
    std::rewind(file);
    auto reader = std::make_unique<SampleReader>();
    OpenSamples(*reader, file);
    EXPECT_EQ(FindCycle(*reader), kShort);
    std::size_t left = 0;
    BYTE sample = 0;
    while (ReadByte(reader->bytes, sample))
        ++left;
    EXPECT_EQ(left, 4u);
    std::fclose(file);
}

struct BitCase {
    const char* what;
    std::vector<std::pair<int, int>> cycles;   // high + low of each cycle, as written
    BYTE expected;
    std::size_t consumed;                       // cycles the read takes
};

class BitRead : public TableTest<BitCase> {};

TEST_P(BitRead, GivesItsValueAndConsumesItsCycles)
{
    const BitCase& c = GetParam();
    Signal signal;
    for (const auto& [high, low] : c.cycles)
        signal.Cycle(static_cast<std::size_t>(high), static_cast<std::size_t>(low));
    signal.High(10);   // a cycle in progress keeps the end of the file away
    Bytes samples(signal.samples.begin() + 1, signal.samples.end());
    Samples source(samples);
    EXPECT_EQ(ReadVZBit(source.Reader()), c.expected) << c.what;
    // What is left: the unread cycles, less the consumed first sample of the next one.
    std::size_t unread = 10;
    for (std::size_t i = c.consumed; i < c.cycles.size(); ++i)
        unread += static_cast<std::size_t>(c.cycles[i].first + c.cycles[i].second);
    EXPECT_EQ(source.Left(), unread - 1) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    CycleSequences, BitRead,
    testing::Values(BitCase{"short long", {{6, 6}, {13, 13}, {6, 6}}, 0, 2},
                    BitCase{"short short short", {{6, 7}, {6, 7}, {6, 6}, {6, 6}}, 1, 3},
                    BitCase{"long first", {{13, 13}, {6, 6}, {6, 6}}, kInvalid, 1},
                    BitCase{"invalid first", {{3, 3}, {6, 6}, {6, 6}}, kInvalid, 1},
                    BitCase{"short invalid", {{6, 6}, {9, 9}, {6, 6}}, kInvalid, 2},
                    BitCase{"short short long", {{6, 6}, {6, 6}, {13, 13}, {6, 6}}, kInvalid, 3},
                    BitCase{"short short invalid", {{6, 6}, {6, 6}, {2, 2}, {6, 6}}, kInvalid,
                            3}));

// Cycles that read as the given bits, one bit per entry: 0, 1, or 255 as a single long cycle.
Signal BitSignal(const std::vector<int>& bits)
{
    Signal signal;
    for (int bit : bits) {
        if (bit == 255)
            signal.Cycle(13, 13);
        else
            signal.Bit(bit);
    }
    return signal;
}

TEST(ByteRead, InvalidBitsAreLeftOut)
{
    struct {
        std::vector<int> bits;
        BYTE expected;
    } cases[] = {
        {{1, 255, 0, 1, 255, 1, 1, 0}, 0x2E},
        {{255, 255, 255, 255, 255, 255, 255, 255}, 0x00},
        {{1, 0, 1, 1, 0, 1, 0, 1}, 0xB5},
        {{0, 1, 0, 1, 1, 0, 1, 255}, 0x2D},   // a 17th name character 0x5A before the gap
    };
    for (const auto& c : cases) {
        Signal signal = BitSignal(c.bits);
        signal.High(10);
        Samples samples(Bytes(signal.samples.begin() + 1, signal.samples.end()));
        EXPECT_EQ(ReadVZbyte(samples.Reader()), c.expected);
        EXPECT_EQ(samples.Left(), 9u);
    }
}

TEST(ByteRead, ReaderOutOfStepRecoversAfterTheNextZero)
{
    // Bits 1 1 1 0 1 0, read from the second short cycle of the first bit.
    Signal signal = BitSignal({1, 1, 1, 0, 1, 0});
    signal.High(10);
    Samples samples(Bytes(signal.samples.begin() + 13 + 1, signal.samples.end()));
    std::vector<BYTE> bits;
    for (int i = 0; i < 6; ++i)
        bits.push_back(ReadVZBit(samples.Reader()));
    EXPECT_EQ(bits, (std::vector<BYTE>{1, 1, 1, kInvalid, 1, 0}));
}

}  // namespace
