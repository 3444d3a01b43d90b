// SPDX-License-Identifier: MIT
// The rules a record's trust rests on, each on a few hand-made values: the one byte rule
// of every combination, the guard against reconstructed bits that cancel in the sum, and
// the confirmation of type and name by the readings of a record.
#include "Attempts.h"
#include "Harness.h"
#include "Record.h"
#include "ScancassFixtures.h"
#include "Scan.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ByteCase {
    const char* what;
    std::vector<ByteReading> readings;
    BYTE value;
    ByteTrust trust;
    bool cleanconflict;
};

class CombinedBytes : public TableTest<ByteCase> {};

TEST_P(CombinedBytes, FollowTheBestReading)
{
    const ByteCase& c = GetParam();
    const CombinedByte byte = CombineByte(c.readings);
    EXPECT_EQ(byte.trust, c.trust);
    if (c.trust != ByteTrust::Doubtful) {
        EXPECT_EQ(byte.value, c.value);
    }
    EXPECT_EQ(byte.cleanconflict, c.cleanconflict);
}

constexpr ByteTrust kClean = ByteTrust::Clean;
constexpr ByteTrust kRepaired = ByteTrust::Repaired;
constexpr ByteTrust kDoubtful = ByteTrust::Doubtful;

const ByteCase kByteCases[] = {
    {"clean beats doubtful", {{1, kDoubtful}, {2, kClean}}, 2, kClean, false},
    {"repaired beats doubtful", {{1, kDoubtful}, {2, kRepaired}}, 2, kRepaired, false},
    {"clean beats repaired", {{3, kRepaired}, {2, kClean}}, 2, kClean, false},
    {"clean readings that differ", {{1, kClean}, {2, kClean}}, 0, kDoubtful, true},
    {"repaired readings that differ", {{1, kRepaired}, {2, kRepaired}}, 0, kDoubtful, false},
    {"repaired readings that agree", {{7, kRepaired}, {7, kRepaired}}, 7, kRepaired, false},
    {"no reading", {}, 0, kDoubtful, false},
};

INSTANTIATE_TEST_SUITE_P(Rule, CombinedBytes, Rows(kByteCases));

TEST(RepairGuard, ManyReconstructedBitsAreNeverConfirmed)
{
    // No subset of these sums to 0, but more than 48 bits is more than the guard weighs.
    const std::vector<std::uint16_t> few(40, 1);
    const std::vector<std::uint16_t> many(49, 1);
    EXPECT_FALSE(MovesCancel(few));
    EXPECT_TRUE(MovesCancel(many));
    EXPECT_TRUE(MovesCancel({8, static_cast<std::uint16_t>(0u - 8)}));
}

const std::vector<BYTE> kBody = Counting(32);

// A reading of the record with the bytes at `lost` doubtful and those at `rebuilt`
// reconstructed by the clock (their values right).
FoundRecord Reading(std::vector<std::size_t> lost, std::vector<std::size_t> rebuilt)
{
    FoundRecord record = CleanRecord("a.wav", "GAME", 0x8000, kBody);
    for (std::size_t i : rebuilt)
        record = Damaged(record, i, kBody[i], ByteTrust::Repaired);
    for (std::size_t i : lost)
        record = Damaged(record, i, static_cast<BYTE>(kBody[i] ^ 0x21), ByteTrust::Doubtful);
    return record;
}

TEST(RepairGuard, OneReconstructedByteOfAFailedRetryIsRepaired)
{
    FoundRecord combined;
    ASSERT_TRUE(CombineAttempts({Reading({3, 9}, {}), Reading({3}, {9}), Reading({9}, {})},
                                combined));
    EXPECT_EQ(combined.outcome, Outcome::Repaired);
    EXPECT_EQ(combined.body, kBody);
    EXPECT_EQ(combined.trust[9], ByteTrust::Repaired);
}

TEST(RepairGuard, ReconstructedBytesOfFailedRetriesThatMayCancelAreRefused)
{
    // Bytes 5 and 20 rebuilt by the clock in one reading, lost in the other: wrong together,
    // their bits could move the sum by as much up as down.
    FoundRecord combined;
    EXPECT_FALSE(CombineAttempts({Reading({5, 20}, {}), Reading({1}, {5, 20})}, combined));
}

// Witnesses of a record's type and name.
struct WitnessCase {
    const char* what;
    BYTE type;
    bool typefirm;
    bool namefirm;
    std::vector<FoundRecord> witnesses;
    bool typeconfirmed;
    bool nameconfirmed;
};

FoundRecord Witness(BYTE type, const char* name, bool firm, ByteTrust trust = kClean)
{
    FoundRecord record = CleanRecord("a.wav", name, 0x8000, kBody);
    record.type = type;
    record.typefirm = record.namefirm = firm;
    record.typetrust = trust;
    record.nametrust.fill(trust);
    return record;
}

class Witnesses : public TableTest<WitnessCase> {};

TEST_P(Witnesses, ConfirmTypeAndName)
{
    const WitnessCase& c = GetParam();
    FoundRecord record = CleanRecord("a.wav", "GAME", 0x8000, kBody);
    record.type = c.type;
    record.typefirm = c.typefirm;
    record.namefirm = c.namefirm;
    std::vector<const FoundRecord*> witnesses;
    for (const FoundRecord& witness : c.witnesses)
        witnesses.push_back(&witness);
    ConfirmByWitnesses(record, witnesses);
    EXPECT_EQ(record.typeconfirmed, c.typeconfirmed);
    EXPECT_EQ(record.nameconfirmed, c.nameconfirmed);
    EXPECT_EQ(DecideOutcome(record),
              c.typeconfirmed && c.nameconfirmed ? Outcome::Verified : Outcome::Unconfirmed);
}

const WitnessCase kWitnessCases[] = {
    {"firm F0 alone", 0xF0, true, true, {}, true, true},
    {"firm 71 alone", 0x71, true, true, {}, false, true},
    {"firm 71 and a firm reading of 71", 0x71, true, true, {Witness(0x71, "GAME", true)}, true,
     true},
    {"firm 71 and a loose reading of 71", 0x71, true, true, {Witness(0x71, "GAME", false)},
     false, true},
    {"firm F0 and a reading of F1", 0xF0, true, true, {Witness(0xF1, "GAME", false)}, false,
     true},
    {"firm name and a reading of another", 0xF0, true, true, {Witness(0xF0, "GAMF", false)},
     true, false},
    {"loose name and a firm reading of it", 0xF0, true, false, {Witness(0xF0, "GAME", true)},
     true, true},
    {"loose name alone", 0xF0, true, false, {}, true, false},
    {"a doubtful reading of another name", 0xF0, true, true,
     {Witness(0xF1, "GAMF", false, kDoubtful)}, true, true},
};

INSTANTIATE_TEST_SUITE_P(Header, Witnesses, Rows(kWitnessCases));

TEST(Witnesses, ADoubtfulTerminatorLeavesTheNameUnconfirmed)
{
    FoundRecord record = CleanRecord("a.wav", "GAME", 0x8000, kBody);
    record.nametrust[4] = ByteTrust::Doubtful;   // the 0 after the characters
    ConfirmByItself(record);
    EXPECT_FALSE(record.nameconfirmed);
    EXPECT_FALSE(HeaderClean(record));
}

TEST(Retries, TheOtherPolarityIsTheOtherOne)
{
    EXPECT_EQ(RetryPolarity(kOppositePolarity, false), 1);
    EXPECT_EQ(RetryPolarity(kOppositePolarity, true), 0);
    EXPECT_EQ(RetryPolarity(-1, true), -1);
    EXPECT_EQ(RetryPolarity(0, true), 0);
}

// A row read ahead stands for the retry's reading only if no block it read differs from that
// reading's: none reaching the record's limit, none cut short by the row's own stop.
struct AheadCase {
    const char* what;
    std::int64_t reached;   // frames
    std::int64_t ownstop;
    std::int64_t stop;      // the record's limit
    bool holds;
};

const AheadCase kAheadCases[] = {
    {"short of both stops", 8192, 100000, 50000, true},
    {"short of the limit, its own stop the same", 30000, 50000, 50000, true},
    {"short of its own stop, the limit further", 30000, 40000, 50000, true},
    {"at the limit", 50000, 100000, 50000, false},
    {"past the limit", 61440, 100000, 50000, false},
    {"cut short by its own stop before the limit", 40000, 40000, 50000, false},
};

class ReadAhead : public TableTest<AheadCase> {};

TEST_P(ReadAhead, HoldsOnlyWhereItReadAsTheRetryWould)
{
    const AheadCase& c = GetParam();
    EXPECT_EQ(AheadHolds(c.reached, c.ownstop, c.stop), c.holds);
}

INSTANTIATE_TEST_SUITE_P(Reached, ReadAhead, Rows(kAheadCases));

}  // namespace
