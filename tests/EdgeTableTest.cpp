// SPDX-License-Identifier: MIT
// The steps of the edge table against plain loops: both edge finders (the portable one and
// the one with vector shuffles) list every rising edge in order, on record-like and on
// crowded signals; the classes and bit reads, alone and two in a row, made many at a time
// are those of the rule.
#include "EdgeTable.h"
#include "Harness.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::uint16_t> PlainEdges(const Bytes& samples, bool beforeHigh)
{
    std::vector<std::uint16_t> edges;
    bool high = beforeHigh;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (IsHigh(samples[i]) && !high)
            edges.push_back(static_cast<std::uint16_t>(i));
        high = IsHigh(samples[i]);
    }
    return edges;
}

// Runs of random lengths in [shortest, longest], high and low in turn.
Bytes Runs(std::size_t count, std::size_t shortest, std::size_t longest, std::uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes samples;
    bool high = true;
    while (samples.size() < count) {
        const std::size_t run = shortest + random() % (longest - shortest + 1);
        samples.insert(samples.end(), run, high ? 200 : 60);
        high = !high;
    }
    samples.resize(count);
    return samples;
}

struct FinderCase {
    std::string name;
    Bytes samples;   // a whole number of 64-sample words
};

std::vector<FinderCase> FinderCases()
{
    std::vector<FinderCase> cases = {
        {"record-like cycles", Runs(64 * 1024, 6, 13, 1)},
        {"crowded: runs of 1 to 3", Runs(64 * 301, 1, 3, 2)},
        {"alternating samples", Runs(64 * 5, 1, 1, 3)},
        {"runs of 1 to 40", Runs(64 * 77, 1, 40, 4)},
        {"random bytes", RandomBytes(64 * 33, 5)},
        {"all high", Bytes(64 * 3, 200)},
        {"all low", Bytes(64 * 3, 60)},
        {"one word", Runs(64, 2, 9, 6)},
    };
    // Edges on the first and last sample of words, and at the midline values.
    Bytes borders(64 * 4, 60);
    constexpr std::size_t kBorders[] = {0, 63, 64, 127, 128, 191, 255};
    for (const std::size_t at : kBorders)
        borders[at] = 128;
    borders[190] = 127;
    cases.push_back({"edges at word borders", borders});
    return cases;
}

TEST(EdgeTable, FindersListEveryRisingEdgeInOrder)
{
    for (const FinderCase& c : FinderCases())
        for (const bool beforeHigh : {false, true}) {
            const std::vector<std::uint16_t> expected = PlainEdges(c.samples, beforeHigh);
            const std::size_t words = c.samples.size() / 64;
            for (const bool fast : {false, true}) {
                std::vector<std::uint16_t> found(c.samples.size() / 2 + 64);
                const std::size_t count =
                    fast ? FindEdgesFast(c.samples.data(), words, beforeHigh, found.data())
                         : FindEdges(c.samples.data(), words, beforeHigh, found.data());
                found.resize(count);
                EXPECT_EQ(found, expected)
                    << c.name << (beforeHigh ? ", high before" : ", low before")
                    << (fast ? ", fast finder" : ", portable finder");
            }
        }
}

TEST(EdgeTable, ClassesAndBitReadsFollowTheRule)
{
    std::mt19937 random(9);
    const auto below = [&](unsigned bound) { return static_cast<unsigned>(random() % bound); };
    constexpr std::size_t kCounts[] = {0, 1, 2, 15, 16, 17, 33, 5000};
    for (const std::size_t count : kCounts) {
        // Spans around every class bound, and some far past a pause, up to the block's size.
        std::vector<std::uint16_t> at(count + 16);
        unsigned place = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned pick = below(20);
            place += pick < 18 ? 2 + below(36) : pick == 18 ? 250 + below(20) : 40000;
            at[i] = static_cast<std::uint16_t>(place % 65536);
            if (place >= 65536) {   // start again, so that the edges stay in order
                place = 0;
                at[i] = 0;
            }
        }
        std::vector<BYTE> classes(count + 16, kCodeMeasured);
        ClassifySpans(at.data(), classes.data(), count);
        for (std::size_t i = 1; i < count; ++i)
            if (at[i] > at[i - 1]) {
                ASSERT_EQ(classes[i], CodeOfSpan(at[i] - at[i - 1])) << "edge " << i;
            }

        // Every mix of codes, the measured one among them.
        const BYTE codes[] = {kCodeInvalid, kCodeShort, kCodeLong, kCodeMeasured};
        for (std::size_t i = 0; i < count + 3; ++i)
            classes[i] = codes[below(4)];
        std::vector<BYTE> bits(count + 16, 0xEE);
        ReadBits(classes.data(), bits.data(), count);
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(bits[i], BitOfCodes(classes[i + 1], classes[i + 2], classes[i + 3]))
                << "edge " << i << " of " << count;
        EXPECT_EQ(bits[count], 0xEE) << "written past the edges";

        // Two reads in a row: the second begins as many entries on as the first has cycles.
        for (std::size_t i = count; i < count + 3; ++i)
            bits[i] = 0;
        std::vector<BYTE> two(count + 16, 0xEE);
        ReadTwoBits(bits.data(), two.data(), count);
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned second = bits[i] == 0 ? 0 : bits[i + (bits[i] & kBitCycles)];
            ASSERT_EQ(two[i], TwoBitsOf(bits[i], second)) << "edge " << i << " of " << count;
        }
        EXPECT_EQ(two[count], 0xEE) << "written past the edges";
    }
}

}  // namespace
