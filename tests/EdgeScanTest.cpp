// SPDX-License-Identifier: MIT
// The cycle, bit and byte readers on recordings long enough for the edge table of each
// block, and across the 64 KiB blocks of the stream: every class, bit and byte must be the
// one the run-by-run rule gives. On the per-call stdio baseline the same cases take the
// run-by-run path alone.
#include "Demodulator.h"
#include "Harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <utility>

namespace {

// A recording in a temporary file, read from its first byte.
class Recording {
public:
    explicit Recording(const Bytes& samples) : reader_(std::make_unique<SampleReader>())
    {
        file_ = std::tmpfile();
        std::fwrite(samples.data(), 1, samples.size(), file_);
        std::rewind(file_);
        OpenSamples(*reader_, file_);
    }
    ~Recording() { std::fclose(file_); }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    SampleReader& Reader() { return *reader_; }

private:
    std::FILE* file_;
    std::unique_ptr<SampleReader> reader_;
};

using Cycles = std::vector<std::pair<std::size_t, std::size_t>>;   // high + low, as written

// The cycles, read from the second sample of the first, as the decoder does after its
// search; then a long high half, so that the end of the file stays away.
Bytes AsCalled(std::size_t pad, const Cycles& cycles)
{
    Signal signal;
    for (std::size_t i = 0; i < pad; ++i)
        signal.Cycle(6, 6);
    for (const auto& [high, low] : cycles)
        signal.Cycle(high, low);
    signal.High(200);
    return Bytes(signal.samples.begin() + 1, signal.samples.end());
}

// Each cycle is counted with its first high sample and the first low one left out.
BYTE Expected(const std::pair<std::size_t, std::size_t>& cycle)
{
    return ClassifyCycle(cycle.first - 1, cycle.second - 1);
}

// Every high half of 1 to 20 samples with every low half of 1 to 40: the class bounds, the
// pause rule, and halves too long for the quick way.
Cycles EveryShape()
{
    Cycles cycles;
    for (std::size_t high = 1; high <= 20; ++high)
        for (std::size_t low = 1; low <= 40; ++low)
            cycles.emplace_back(high, low);
    return cycles;
}

// A round of the shapes is some 25,000 samples, so eight rounds cross three of the stream's
// 64 KiB block bounds; the leading short cycles move the shapes that straddle them.
class EdgeScan : public testing::TestWithParam<std::size_t> {};

TEST_P(EdgeScan, EveryCycleHasTheClassOfItsCounts)
{
    Cycles cycles;
    for (int round = 0; round < 8; ++round)
        for (const auto& cycle : EveryShape())
            cycles.push_back(cycle);
    const std::size_t pad = GetParam();
    Recording recording(AsCalled(pad, cycles));
    for (std::size_t i = 0; i < pad; ++i)
        ASSERT_EQ(FindCycle(recording.Reader()), kShort) << "pad " << i;
    for (std::size_t i = 0; i < cycles.size(); ++i)
        ASSERT_EQ(FindCycle(recording.Reader()), Expected(cycles[i]))
            << "cycle " << i << ": " << cycles[i].first << " + " << cycles[i].second;
}

INSTANTIATE_TEST_SUITE_P(LeadingShortCycles, EdgeScan, testing::Values(0, 1, 7, 33, 64, 101));

// The bit rule on the classes: 0 after short, long; 1 after three short; else 255 at the
// first cycle that does not fit.
std::vector<BYTE> BitsOf(const std::vector<BYTE>& classes)
{
    std::vector<BYTE> bits;
    for (std::size_t i = 0; i < classes.size();) {
        if (classes[i++] != kShort) {
            bits.push_back(kInvalid);
            continue;
        }
        if (i == classes.size())
            break;
        const BYTE c2 = classes[i++];
        if (c2 != kShort) {
            bits.push_back(c2 == kLong ? 0 : kInvalid);
            continue;
        }
        if (i == classes.size())
            break;
        bits.push_back(classes[i++] == kShort ? 1 : kInvalid);
    }
    return bits;
}

// Mostly the encoder's cycles, with invalid ones and pauses among them, in random order.
Cycles RandomCycles(std::size_t count, std::uint32_t seed)
{
    const Cycles shapes = {{6, 6}, {6, 7}, {6, 6}, {6, 7}, {13, 13}, {13, 13}, {3, 3},
                           {9, 9}, {6, 40}, {13, 90}, {16, 16}, {5, 6}, {8, 8}, {15, 16}};
    std::mt19937 random(seed);
    Cycles cycles;
    for (std::size_t i = 0; i < count; ++i)
        cycles.push_back(shapes[random() % shapes.size()]);
    return cycles;
}

TEST(EdgeScanBits, BitsAndBytesFollowTheRuleOnTheClasses)
{
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        const Cycles cycles = RandomCycles(12000, seed);
        std::vector<BYTE> classes;
        for (const auto& cycle : cycles)
            classes.push_back(Expected(cycle));
        const std::vector<BYTE> bits = BitsOf(classes);

        Recording bitwise(AsCalled(0, cycles));
        for (std::size_t i = 0; i + 8 < bits.size(); ++i)
            ASSERT_EQ(ReadVZBit(bitwise.Reader()), bits[i]) << "seed " << seed << ", bit " << i;

        Recording bytewise(AsCalled(0, cycles));
        for (std::size_t first = 0; first + 16 < bits.size(); first += 8) {
            unsigned expected = 0;
            for (std::size_t i = first; i < first + 8; ++i)
                if (bits[i] != kInvalid)
                    expected = (expected << 1) | bits[i];
            ASSERT_EQ(ReadVZbyte(bytewise.Reader()), static_cast<BYTE>(expected))
                << "seed " << seed << ", byte " << first / 8;
        }
    }
}

}  // namespace
