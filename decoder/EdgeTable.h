// SPDX-License-Identifier: MIT
// The edge table of a block of samples (EdgeTable in SampleReader.h): where its rising edges are,
// the class of each cycle between them, and the bit read that begins after each edge, made
// in passes over arrays without branches on the data. A byte of a record is then eight
// entries of it.
#pragma once

#include "CycleRule.h"
#include "SampleReader.h"

#include <cstddef>
#include <cstdint>

// The edge table's class of each cycle, as flags that the bit reads below combine without
// branches: on real data whether a cycle is short or long cannot be predicted. A cycle
// whose span the table cannot settle (a pause, or the first edge of the block, whose cycle
// began in the block before) is "measured": it is read run by run.
constexpr BYTE kCodeInvalid = 0;
constexpr BYTE kCodeShort = 1;
constexpr BYTE kCodeLong = 2;
constexpr BYTE kCodeMeasured = 4;

constexpr BYTE CodeOfSpan(std::uint64_t span)
{
    if (span < 2 || span >= kFastSpans)
        return kCodeMeasured;
    const BYTE cycle = ClassOfCount(span - 2);
    return cycle == kShort ? kCodeShort : cycle == kLong ? kCodeLong : kCodeInvalid;
}

// The same by comparisons alone, which a compiler turns into vector code; spans between
// edges are at least 2.
constexpr BYTE CodeOfSpanAtOnce(unsigned span)
{
    const unsigned isShort = span - (kShortMin + 2) <= kShortMax - kShortMin;
    const unsigned isLong = span - (kLongMin + 2) <= kLongMax - kLongMin;
    const unsigned isMeasured = span >= kFastSpans;
    return static_cast<BYTE>(isShort * kCodeShort | isLong * kCodeLong |
                             isMeasured * kCodeMeasured);
}

// The bit read that begins just past an edge, from the codes of the next three cycles:
// how many cycles it takes (1 to 3; 0 when one of them is measured, and then the bit is
// read cycle by cycle), whether it ends with a value, and which.
constexpr BYTE kBitCycles = 3;      // the low two bits
constexpr BYTE kBitValid = 4;
constexpr BYTE kBitOne = 8;

constexpr unsigned BitOfCodes(unsigned c1, unsigned c2, unsigned c3)
{
    const unsigned s1 = c1 & kCodeShort;
    const unsigned s2 = c2 & kCodeShort;
    const unsigned s3 = c3 & kCodeShort;
    const unsigned l2 = (c2 & kCodeLong) >> 1;
    const unsigned m1 = c1 >> 2;
    const unsigned m2 = c2 >> 2;
    const unsigned m3 = c3 >> 2;
    const unsigned cycles = 1 + s1 + (s1 & s2);
    const unsigned valid = s1 & (l2 | (s2 & s3));
    const unsigned one = s1 & s2 & s3;
    const unsigned measured = m1 | (s1 & m2) | (s1 & s2 & m3);
    return measured != 0 ? 0 : cycles | valid << 2 | one << 3;
}

// Two bit reads in a row, the second beginning where the first ends: how many cycles they
// take together (2 to 6), and each one's value flags (kBitValid and kBitOne shifted down by
// two), the first in the higher pair; 0 when either read is 0.
constexpr BYTE kTwoCycles = 7;      // the low three bits
constexpr int kTwoSecondAt = 3;
constexpr int kTwoFirstAt = 5;

constexpr unsigned TwoBitsOf(unsigned first, unsigned second)
{
    if (first == 0 || second == 0)
        return 0;
    return ((first & kBitCycles) + (second & kBitCycles)) | (second >> 2) << kTwoSecondAt |
           (first >> 2) << kTwoFirstAt;
}

// Fills the reader's edge table from the whole 64-sample words in hand.
void MakeEdgeTable(SampleReader& in);

// The steps of MakeEdgeTable, for the tests. FindEdges lists the rising edges of `words`
// whole words of samples (a high sample after a low one; `beforeHigh` is whether the
// sample before the first is high) as offsets from `samples`, in order, and returns how
// many; it writes up to 8 entries past them. FindEdgesFast does the same with the
// processor's vector shuffles where it has them.
std::size_t FindEdges(const BYTE* samples, std::size_t words, bool beforeHigh, std::uint16_t* out);
std::size_t FindEdgesFast(const BYTE* samples, std::size_t words, bool beforeHigh,
                          std::uint16_t* out);
// classes[i] = the code of the span from edge at[i - 1] to at[i], for i from 1 to count - 1.
void ClassifySpans(const std::uint16_t* at, BYTE* classes, std::size_t count);
// bits[i] = the bit read after edge i, from classes[i + 1] to classes[i + 3], for i below
// count.
void ReadBits(const BYTE* classes, BYTE* bits, std::size_t count);
// twoBits[i] = TwoBitsOf(bits[i], the read after it), for i below count. The read after
// the one at i is bits[i + its cycles], so bits must be readable up to count + 2; in the
// table those reads all end at an edge below count, since the class past the last edge is
// "measured" and no read runs across it.
void ReadTwoBits(const BYTE* bits, BYTE* twoBits, std::size_t count);
