// SPDX-License-Identifier: MIT
// Readings of one program, from takes or copies on one side: matched by type, addresses and
// clean bytes, combined byte by byte only when no reading verifies alone, and never when
// cleanly read bytes disagree.
#include "Merge.h"

#include "Harness.h"
#include "ScancassFixtures.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// This is the body every merge should give back. Its 64 bytes leave room for damage at separate
// indices up to 50 and for cuts at 20 and 30.
const std::vector<BYTE> kBody = Counting(64);

// Takes agree in name, start address and body, so a test's result depends only on the source and
// on what it then changes.
FoundRecord Take(const char* source) { return CleanRecord(source, "GAME", 0x8000, kBody); }

TEST(Merge, TakesWithDifferentDoubtfulBytesCombineToVerified)
{
    // The two damaged places do not overlap: byte 10 is clean in b and byte 40 is clean in a, so
    // each take fills the other's gap.
    const FoundRecord a = Damaged(Take("a.wav"), 10, 0x00, ByteTrust::Doubtful);
    const FoundRecord b = Damaged(Take("b.wav"), 40, 0xFF, ByteTrust::Doubtful);
    // Neither take may verify alone. If one did, it would stand for the other and nothing would be
    // combined.
    ASSERT_EQ(a.outcome, Outcome::Mismatch);
    ASSERT_EQ(b.outcome, Outcome::Mismatch);

    const std::vector<Entry> entries = MergeCaptures({a, b});
    ASSERT_EQ(entries.size(), 1u);
    const FoundRecord& merged = entries[0].record;
    EXPECT_EQ(merged.outcome, Outcome::Verified);
    EXPECT_EQ(merged.body, kBody);
    EXPECT_EQ(merged.takes, 2);
    EXPECT_EQ(merged.sum, merged.checksum);
    EXPECT_EQ(entries[0].sources, (std::vector<std::string>{"a.wav", "b.wav"}));
    // Bytes 10 and 40 may differ between the takes, but one side of each is doubtful; only clean
    // against clean counts as a disagreement.
    EXPECT_EQ(entries[0].disagreements, 0);
}

TEST(Merge, RepairedByteBeatsADoubtfulOne)
{
    const FoundRecord a = Damaged(Take("a.wav"), 10, 0x00, ByteTrust::Doubtful);
    // The inner call writes the right value back, so it lowers only the trust of byte 10. The
    // outer one puts byte 20 in doubt, so that b cannot stand alone.
    const FoundRecord b = Damaged(Damaged(Take("b.wav"), 10, kBody[10], ByteTrust::Repaired),
                                  20, 0x00, ByteTrust::Doubtful);
    const std::vector<Entry> entries = MergeCaptures({a, b});
    ASSERT_EQ(entries.size(), 1u);
    // One byte whose best reading is a repair keeps the whole record at Repaired, even though the
    // body comes out equal to kBody.
    EXPECT_EQ(entries[0].record.outcome, Outcome::Repaired);
    EXPECT_EQ(entries[0].record.trust[10], ByteTrust::Repaired);
    EXPECT_EQ(entries[0].record.trust[20], ByteTrust::Clean);
    EXPECT_EQ(entries[0].record.body, kBody);
}

TEST(Merge, ConflictingCleanBytesAreNotCombined)
{
    // b misread byte 30 without noticing; both also have a doubtful byte elsewhere.
    const FoundRecord a = Damaged(Take("a.wav"), 10, 0x00, ByteTrust::Doubtful);
    // Byte 30 is wrong but marked clean, which sets clean against clean. Byte 40 is doubtful, so b
    // does not verify by itself.
    const FoundRecord b = Damaged(Damaged(Take("b.wav"), 30, 0x55, ByteTrust::Clean), 40, 0,
                                  ByteTrust::Doubtful);
    const std::vector<Entry> entries = MergeCaptures({a, b});
    ASSERT_EQ(entries.size(), 2u);
    // Both entries report the same conflict: one byte, at index 30. Bytes 10 and 40 are not
    // counted, as each is clean in one take only.
    for (const Entry& entry : entries) {
        EXPECT_EQ(entry.record.takes, 1);
        EXPECT_EQ(entry.record.outcome, Outcome::Mismatch);
        EXPECT_EQ(entry.disagreements, 1);
        EXPECT_EQ(entry.firstdisagreement, 30);
    }
    EXPECT_EQ(entries[0].record.source, "a.wav");
    EXPECT_EQ(entries[1].record.source, "b.wav");
}

TEST(Merge, EqualTrustThatDiffersLeavesTheByteDoubtful)
{
    const FoundRecord a = Damaged(Take("a.wav"), 10, 0x01, ByteTrust::Doubtful);
    const FoundRecord b = Damaged(Take("b.wav"), 10, 0x02, ByteTrust::Doubtful);
    // Called directly to see the combined flag, which says only that the takes could be joined: it
    // is true here although byte 10 stays in doubt and the outcome is Mismatch.
    const Combination c = CombineTakes({&a, &b});
    ASSERT_TRUE(c.combined);
    EXPECT_EQ(c.record.trust[10], ByteTrust::Doubtful);
    EXPECT_EQ(c.record.outcome, Outcome::Mismatch);
}

TEST(Merge, ATakeThatVerifiesAloneStandsForTheOthers)
{
    const FoundRecord a = Take("a.wav");
    const FoundRecord b = Damaged(Take("b.wav"), 10, 0x00, ByteTrust::Doubtful);
    // The damaged take is given first, so a.wav is chosen for its outcome and not for its place in
    // the list.
    const std::vector<Entry> entries = MergeCaptures({b, a});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].record.outcome, Outcome::Verified);
    EXPECT_EQ(entries[0].record.source, "a.wav");
    // No byte came from b, so it is not counted as a take; it is listed under others instead.
    EXPECT_EQ(entries[0].record.takes, 1);
    ASSERT_EQ(entries[0].others.size(), 1u);
    EXPECT_EQ(entries[0].others[0].source, "b.wav");
    EXPECT_EQ(entries[0].others[0].outcome, Outcome::Mismatch);
    EXPECT_FALSE(entries[0].others[0].identical);
    EXPECT_TRUE(MergeCaptures({a, Take("b.wav")})[0].others[0].identical);
}

TEST(Merge, TwoCopiesInOneFileCombine)
{
    const FoundRecord a = Damaged(Take("a.wav"), 10, 0x00, ByteTrust::Doubtful);
    FoundRecord b = Damaged(Take("a.wav"), 40, 0x00, ByteTrust::Doubtful);
    // The source is the same for both, so the position tells the copies apart. The first keeps the
    // 1.0 it was made with, as the expected positions show.
    b.position = 20.0;
    const std::vector<Entry> entries = MergeCaptures({a, b});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].record.outcome, Outcome::Verified);
    EXPECT_EQ(entries[0].record.takes, 2);
    EXPECT_EQ(entries[0].positions, (std::vector<double>{1.0, 20.0}));
}

// A second copy of GAME, changed as a reading of it might be, and whether it joins the first
// (damaged elsewhere, so that only the two together verify).
struct CopyCase {
    const char* what;
    // Edits the second copy in place, after it has been damaged at byte 40 and moved to 20.0.
    void (*change)(FoundRecord&);
    bool joins;
    Outcome merged;   // of the two combined, when they join
};

// GAME becomes GXME with the changed letter marked doubtful, so the first copy's clean A wins.
// ConfirmByItself comes last so that it sees the edited name.
void DoubtfulName(FoundRecord& r)
{
    r.name[1] = 'X';
    r.nametrust[1] = ByteTrust::Doubtful;
    r.headerdoubtful = true;
    ConfirmByItself(r);
}
// The same wrong letter, but its trust stays clean and only namefirm is dropped. The copies still
// join, yet the result is Unconfirmed, where the doubtful letter gives Verified.
void NameReadCleanButNotFirm(FoundRecord& r)
{
    r.name[1] = 'X';
    r.namefirm = false;
    ConfirmByItself(r);
}
void DoubtfulAddressByte(FoundRecord& r)
{
    // Flips the lowest bit of the high byte, as 0x8040 to 0x8140. That byte's trust is at index 3,
    // so both lines must name the same byte.
    r.endaddress = static_cast<std::uint16_t>(r.endaddress ^ 0x0100);
    r.addresstrust[3] = ByteTrust::Doubtful;
    r.headerdoubtful = true;
}
// Byte 50 is clean in both copies, as the damage lies at 10 and 40. Adding one always changes the
// value, since the cast wraps 255 to 0.
void AnotherVersion(FoundRecord& r) { r.body[50] = static_cast<BYTE>(r.body[50] + 1); }
// Unlike NameReadCleanButNotFirm, this leaves namefirm as it was, and that alone turns a join into
// two programs.
void AnotherName(FoundRecord& r) { r.name[1] = 'X'; }
void AnotherType(FoundRecord& r) { r.type = 0xF1; }
// Both addresses move, so the length stays 0x40, or 64 bytes, and only the place in memory
// differs.
void AnotherStart(FoundRecord& r) { r.startaddress = 0x9000; r.endaddress = 0x9040; }
void UnconfirmedTypeAndName(FoundRecord& r)
{
    r.type = 0x71;
    r.name[1] = 'X';
    r.namefirm = false;
    ConfirmByItself(r);
}
void FewCleanBytesInCommon(FoundRecord& r)
{
    // This name change joins when it stands alone. With trust left clean only in bytes 0 to 7, the
    // copies share eight clean bytes, too few to outweigh an unconfirmed name.
    NameReadCleanButNotFirm(r);
    for (std::size_t i = 8; i < r.trust.size(); ++i)
        r.trust[i] = ByteTrust::Doubtful;
}

// Rows that do not join leave the outcome as {}, because the test returns before reading it.
const CopyCase kCopies[] = {
    {"a doubtful name joins", DoubtfulName, true, Outcome::Verified},
    // A reading that read the name clean and otherwise leaves it unconfirmed.
    {"a name read clean but not firm joins", NameReadCleanButNotFirm, true, Outcome::Unconfirmed},
    {"a doubtful address byte joins", DoubtfulAddressByte, true, Outcome::Verified},
    {"an unconfirmed type and name join", UnconfirmedTypeAndName, true, Outcome::Unconfirmed},
    {"a clean byte that differs is another version", AnotherVersion, false, {}},
    {"another confirmed name is another program", AnotherName, false, {}},
    {"another confirmed type is another program", AnotherType, false, {}},
    {"other addresses are another program", AnotherStart, false, {}},
    {"an unconfirmed name with few clean bytes in common", FewCleanBytesInCommon, false, {}},
};

class MergeCopies : public TableTest<CopyCase> {};

TEST_P(MergeCopies, JoinByTypeAddressesAndCleanBytes)
{
    const CopyCase& c = GetParam();
    const FoundRecord a = Damaged(Take("a.wav"), 10, 0x00, ByteTrust::Doubtful);
    FoundRecord b = Damaged(Take("a.wav"), 40, 0x00, ByteTrust::Doubtful);
    b.position = 20.0;
    c.change(b);
    // Asked both ways round, since a match that depended on the order would make the merge depend
    // on which copy came first.
    EXPECT_EQ(OneProgram(a, b), c.joins);
    EXPECT_EQ(OneProgram(b, a), c.joins);
    const std::vector<Entry> entries = MergeCaptures({a, b});
    ASSERT_EQ(entries.size(), c.joins ? 1u : 2u);
    // Without a join, entries[0] is the first copy alone, still damaged at byte 10, so the checks
    // below would not hold.
    if (!c.joins)
        return;
    // The first copy's header wins where the second's is in doubt; the body combines.
    const FoundRecord& merged = entries[0].record;
    EXPECT_EQ(merged.body, kBody);
    EXPECT_EQ(merged.endaddress, a.endaddress);
    EXPECT_EQ(merged.name, a.name);
    EXPECT_EQ(merged.outcome, c.merged);
}

INSTANTIATE_TEST_SUITE_P(Copies, MergeCopies, Rows(kCopies));

TEST(Merge, CombinedUnverifiedKeepsTheTimeAndTakeOfItsFirstDoubtfulByte)
{
    FoundRecord a = Damaged(Take("a.wav"), 30, 0x00, ByteTrust::Doubtful);
    FoundRecord b = Damaged(Damaged(Take("b.wav"), 30, 0x01, ByteTrust::Doubtful), 50, 0,
                            ByteTrust::Doubtful);
    // The times need one slot per body byte before the loop writes them by index.
    a.bytetime.assign(kBody.size(), 0);
    b.bytetime.assign(kBody.size(), 0);
    for (std::size_t i = 0; i < kBody.size(); ++i) {
        // The ranges do not meet, so a time names its take: byte 30 is at 2.30 in a and at 5.30 in
        // b.
        a.bytetime[i] = 2.0 + 0.01 * static_cast<double>(i);
        b.bytetime[i] = 5.0 + 0.01 * static_cast<double>(i);
    }
    // a cannot read byte 20 either, though b read it clean: the first left doubtful is 30,
    // and a read it first.
    a = Damaged(a, 20, 0x00, ByteTrust::Doubtful);
    // Byte 20 is settled by b and byte 50 by a. Byte 30 is doubtful in both with different values,
    // so it alone stays in doubt.
    const std::vector<Entry> entries = MergeCaptures({a, b});
    ASSERT_EQ(entries.size(), 1u);
    const FoundRecord& merged = entries[0].record;
    EXPECT_EQ(merged.outcome, Outcome::Mismatch);
    EXPECT_DOUBLE_EQ(merged.firstdoubtful, a.bytetime[30]);
    EXPECT_EQ(merged.doubtfulsource, "a.wav");
    // Read first by b, it is b's time and take.
    const FoundRecord m2 = MergeCaptures({b, a})[0].record;
    EXPECT_DOUBLE_EQ(m2.firstdoubtful, b.bytetime[30]);
    EXPECT_EQ(m2.doubtfulsource, "b.wav");
}

TEST(Merge, TwoVersionsReadWholeAreTwoProgramsWithNoFailedCombination)
{
    std::vector<BYTE> other = kBody;
    other[30] = static_cast<BYTE>(other[30] + 1);
    // Both readings verify alone, so no combination is tried and byte 30 is not counted as a
    // disagreement, unlike the damaged takes in ConflictingCleanBytesAreNotCombined.
    const std::vector<Entry> entries =
        MergeCaptures({Take("a.wav"), CleanRecord("a.wav", "GAME", 0x8000, other)});
    ASSERT_EQ(entries.size(), 2u);
    for (const Entry& entry : entries) {
        EXPECT_EQ(entry.record.outcome, Outcome::Verified);
        EXPECT_EQ(entry.disagreements, 0);
        EXPECT_TRUE(entry.others.empty());
    }
}

TEST(Merge, DifferentRecordsAreNotCombined)
{
    const FoundRecord a = Damaged(Take("a.wav"), 10, 0x00, ByteTrust::Doubtful);
    FoundRecord b = Damaged(Take("b.wav"), 40, 0x00, ByteTrust::Doubtful);
    b.name[3] = 'X';
    FoundRecord c = Damaged(Take("c.wav"), 40, 0x00, ByteTrust::Doubtful);
    c.type = 0xF1;
    // Three entries also need b and c to stay apart: their bodies have the same damage, but both
    // name and type differ.
    EXPECT_EQ(MergeCaptures({a, b, c}).size(), 3u);
}

TEST(Merge, CutTakeFillsTheOtherTakesDamage)
{
    // The cut take still holds bytes 0 to 19, which covers b's doubtful byte 5, while b supplies
    // 20 to 63.
    const FoundRecord a = Cut(Take("a.wav"), 20, 3.0);
    const FoundRecord b = Damaged(Take("b.wav"), 5, 0x00, ByteTrust::Doubtful);
    const std::vector<Entry> entries = MergeCaptures({a, b});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].record.outcome, Outcome::Verified);
    EXPECT_EQ(entries[0].record.body, kBody);
    EXPECT_EQ(entries[0].record.cutat, -1);
}

TEST(Merge, WholeTakeAfterACutOneIsNotCut)
{
    const FoundRecord a = Cut(Take("a.wav"), 20, 3.0);
    FoundRecord b = Damaged(Take("b.wav"), 5, 0x00, ByteTrust::Doubtful);
    b.cutat = 9.0;   // cut in the silence after the record: the record itself is whole
    const std::vector<Entry> entries = MergeCaptures({a, b});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].record.outcome, Outcome::Verified);
    // The cut time that b carries must not reach the result: with all 64 bytes present, the record
    // counts as whole.
    EXPECT_EQ(entries[0].record.cutat, -1);
}

TEST(Merge, TwoCutTakesStayCut)
{
    const FoundRecord a = Cut(Take("a.wav"), 20, 3.0);
    const FoundRecord b = Cut(Take("b.wav"), 30, 4.0);
    const std::vector<Entry> entries = MergeCaptures({a, b});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].record.outcome, Outcome::Cut);
    // Bytes 20 to 29 come from b alone. The result reaches as far as the longer take and keeps
    // that take's cut time, 4.0.
    EXPECT_EQ(entries[0].record.body.size(), 30u);
    EXPECT_EQ(entries[0].record.cutat, 4.0);
}

TEST(Merge, DoubtfulHeaderInEveryTakeIsNeverVerified)
{
    FoundRecord a = Damaged(Take("a.wav"), 10, 0x00, ByteTrust::Doubtful);
    FoundRecord b = Damaged(Take("b.wav"), 40, 0x00, ByteTrust::Doubtful);
    a.headerdoubtful = b.headerdoubtful = true;
    const std::vector<Entry> entries = MergeCaptures({a, b});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].record.outcome, Outcome::Unconfirmed);   // the body alone combines
    b.headerdoubtful = false;   // one clean reading of the same header is enough
    const FoundRecord merged = MergeCaptures({a, b})[0].record;
    EXPECT_EQ(merged.outcome, Outcome::Verified);
    EXPECT_FALSE(merged.headerdoubtful);
}

TEST(Merge, TakesThatReadDifferentChecksumsAreNotVerified)
{
    const FoundRecord a = Damaged(Take("a.wav"), 10, 0x00, ByteTrust::Doubtful);
    FoundRecord b = Damaged(Take("b.wav"), 40, 0x00, ByteTrust::Doubtful);
    // Changes the high byte while its trust stays clean in both takes. Neither checksum can win,
    // so the body has no agreed sum to verify against.
    b.checksum = static_cast<std::uint16_t>(b.checksum ^ 0x0100);
    const std::vector<Entry> entries = MergeCaptures({a, b});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].record.outcome, Outcome::Mismatch);
}

TEST(Merge, BetterReadChecksumByteWins)
{
    const FoundRecord a = Damaged(Take("a.wav"), 10, 0x00, ByteTrust::Doubtful);
    FoundRecord b = Damaged(Take("b.wav"), 40, 0x00, ByteTrust::Doubtful);
    b.checksum = static_cast<std::uint16_t>(b.checksum ^ 0x0100);
    // Index 1 is the trust of the high byte, the one changed above. With it in doubt, a's clean
    // reading decides.
    b.checksumtrust[1] = ByteTrust::Doubtful;
    // Here b goes first, so a's checksum wins by trust and not by order.
    const std::vector<Entry> entries = MergeCaptures({b, a});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].record.outcome, Outcome::Verified);
    EXPECT_EQ(entries[0].record.checksum, a.checksum);
}

TEST(Merge, BrokenStructureInEveryWholeTakeIsNeverVerified)
{
    FoundRecord a = Damaged(Take("a.wav"), 10, 0x00, ByteTrust::Doubtful);
    FoundRecord b = Damaged(Take("b.wav"), 40, 0x00, ByteTrust::Doubtful);
    a.structureok = b.structureok = false;
    // The bytes fill each other's gaps as usual, so the broken structure alone holds the outcome
    // at Mismatch; one take with a sound structure lifts it.
    EXPECT_EQ(MergeCaptures({a, b})[0].record.outcome, Outcome::Mismatch);
    b.structureok = true;
    EXPECT_EQ(MergeCaptures({a, b})[0].record.outcome, Outcome::Verified);
}

TEST(Merge, CombinedEntryTakesThePlaceOfItsFirstTake)
{
    const FoundRecord first = CleanRecord("a.wav", "FIRST", 0x7000, Counting(4));
    const FoundRecord a = Damaged(Take("a.wav"), 10, 0x00, ByteTrust::Doubtful);
    const FoundRecord other = CleanRecord("b.wav", "OTHER", 0x7000, Counting(4));
    const FoundRecord b = Damaged(Take("b.wav"), 40, 0x00, ByteTrust::Doubtful);
    const std::vector<Entry> entries = MergeCaptures({first, a, other, b});
    // Four records give three entries: b joins a at index 1, ahead of OTHER, although b was read
    // after it.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].record.name[0], 'F');
    EXPECT_EQ(entries[1].record.name[0], 'G');
    EXPECT_EQ(entries[1].record.takes, 2);
    EXPECT_EQ(entries[2].record.name[0], 'O');
}

TEST(Merge, AttemptsOfTheTakesAddUp)
{
    FoundRecord a = Damaged(Take("a.wav"), 10, 0x00, ByteTrust::Doubtful);
    FoundRecord b = Damaged(Take("b.wav"), 40, 0x00, ByteTrust::Doubtful);
    a.attempts = 3;
    b.attempts = 4;
    // 3 + 4 = 7: the work spent on every take is kept, not just that of the first or the best.
    EXPECT_EQ(CombineTakes({&a, &b}).record.attempts, 7);
}

}  // namespace
