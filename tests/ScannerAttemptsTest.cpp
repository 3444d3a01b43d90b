// SPDX-License-Identifier: MIT
// Readings of one record made with different settings, combined byte by byte: only bytes
// read without doubt count, readings that disagree on one are never summed into a guess.
#include "Attempts.h"
#include "Harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

const Bytes kBody = {0x10, 0x20, 0x30, 0x40, 0x50};
constexpr std::uint16_t kStart = 0x8000;

std::uint16_t SumOf(const Bytes& body)
{
    std::uint16_t sum = 0;
    for (BYTE b : {LowByte(kStart), HighByte(kStart), LowByte(EndAddress(kStart, 5)),
                   HighByte(EndAddress(kStart, 5))})
        sum = AddToChecksum(sum, b);
    for (BYTE b : body)
        sum = AddToChecksum(sum, b);
    return sum;
}

// A reading of the record with the bytes at `doubtful` in doubt (their values garbled).
FoundRecord Reading(std::vector<std::size_t> doubtful, Bytes body = kBody)
{
    FoundRecord r;
    r.type = 0xF0;
    r.name = {'A', 'B', 0};
    r.namelength = 2;
    r.startaddress = kStart;
    r.endaddress = EndAddress(kStart, 5);
    r.body = body;
    r.trust.assign(body.size(), ByteTrust::Clean);
    for (std::size_t i : doubtful) {
        r.body[i] ^= 0x5A;
        r.trust[i] = ByteTrust::Doubtful;
        if (r.firstdoubtful < 0)
            r.firstdoubtful = 1.0;
    }
    r.checksum = SumOf(kBody);
    r.checksumread = true;
    r.sum = SumOf(r.body);
    r.outcome = Outcome::Mismatch;
    r.cutat = -1;
    return r;
}

TEST(Attempts, BytesLostInDifferentPlacesMakeTheRecord)
{
    const std::vector<FoundRecord> readings = {Reading({1, 3}), Reading({3}), Reading({1, 4})};
    FoundRecord combined;
    ASSERT_TRUE(CombineAttempts(readings, combined));
    EXPECT_EQ(combined.outcome, Outcome::Repaired);
    EXPECT_EQ(combined.body, kBody);
    EXPECT_EQ(combined.combined, 2);
    EXPECT_EQ(combined.sum, combined.checksum);
    EXPECT_EQ(combined.firstdoubtful, -1);
    const std::vector<ByteTrust> trust = {ByteTrust::Clean, ByteTrust::Repaired, ByteTrust::Clean,
                                          ByteTrust::Repaired, ByteTrust::Clean};
    EXPECT_EQ(combined.trust, trust);
}

TEST(Attempts, ADoubtfulNameIsTakenFromAReadingThatReadItClean)
{
    std::vector<FoundRecord> readings = {Reading({2}), Reading({0})};
    readings[0].name[1] = 'X';
    readings[0].nametrust[1] = ByteTrust::Doubtful;
    readings[0].headerdoubtful = true;
    FoundRecord combined;
    ASSERT_TRUE(CombineAttempts(readings, combined));
    EXPECT_EQ(combined.name[1], 'B');
    EXPECT_FALSE(combined.headerdoubtful);
    EXPECT_EQ(combined.outcome, Outcome::Repaired);
}

struct RefusedCase {
    const char* what;
    std::vector<FoundRecord> readings;
};

class AttemptsRefused : public TableTest<RefusedCase> {};

TEST_P(AttemptsRefused, LeaveTheRecordAsItWas)
{
    FoundRecord combined;
    EXPECT_FALSE(CombineAttempts(GetParam().readings, combined));
}

std::vector<FoundRecord> Disagreeing()
{
    // Two clean readings of byte 0 that differ: one of them is a misread nothing shows.
    std::vector<FoundRecord> r = {Reading({1}), Reading({})};
    r[1].body[0] = 0x11;
    r[1].body[2] = 0x2F;   // and a change that keeps the sum, so only the rule can refuse
    return r;
}

std::vector<FoundRecord> OtherAddresses()
{
    std::vector<FoundRecord> r = {Reading({1}), Reading({2})};
    r[1].startaddress = 0x9000;
    return r;
}

std::vector<FoundRecord> NamesDiffer()
{
    std::vector<FoundRecord> r = {Reading({1}), Reading({2})};
    r[1].name[0] = 'Q';
    return r;
}

std::vector<FoundRecord> CutReading()
{
    std::vector<FoundRecord> r = {Reading({1}), Reading({2})};
    r[1].body.resize(3);
    r[1].trust.resize(3);
    r[1].cutat = 9.0;
    return r;
}

std::vector<FoundRecord> WrongChecksum()
{
    std::vector<FoundRecord> r = {Reading({1}), Reading({2})};
    for (FoundRecord& reading : r)
        reading.checksum ^= 1;
    return r;
}

const RefusedCase kRefused[] = {
    {"one reading", {Reading({1})}},
    {"the same byte lost every time", {Reading({1}), Reading({1}), Reading({1, 2})}},
    {"clean readings that disagree", Disagreeing()},
    {"another record", OtherAddresses()},
    {"names read clean but different", NamesDiffer()},
    {"the only other reading is cut", CutReading()},
    {"a checksum that does not match", WrongChecksum()},
};

INSTANTIATE_TEST_SUITE_P(DisagreeingReadings, AttemptsRefused, Rows(kRefused));

// The record read whole, its type firm, its name clean but not firm: an unusual type or such
// a name is not confirmed by that reading alone. Its witness is another reading of it, whole
// or with its addresses in doubt.
struct WitnessCase {
    const char* what;
    BYTE type;             // as the record read it
    bool whole;            // the witness read the record whole
    BYTE seen;             // the type as the witness read it, clean
    bool typefirm;
    bool namefirm;         // the witness read the same name clean, this firm
    std::uint16_t start;   // the witness's start address
    bool typeconfirmed;
    bool nameconfirmed;
};

class RetryWitnesses : public TableTest<WitnessCase> {};

TEST_P(RetryWitnesses, ConfirmOnlyWhatTheyReadFirm)
{
    const WitnessCase& c = GetParam();
    FoundRecord record = Reading({});
    record.type = c.type;
    record.namefirm = false;
    FoundRecord witness = Reading({});
    witness.type = c.seen;
    witness.typefirm = c.typefirm;
    witness.namefirm = c.namefirm;
    witness.startaddress = c.start;
    if (!c.whole)
        witness.addresstrust[1] = ByteTrust::Doubtful;
    const std::vector<FoundRecord> readings = {witness, record};
    FoundRecord confirmed = record;
    ConfirmByReadings(confirmed, readings, 1);
    EXPECT_EQ(confirmed.typeconfirmed, c.typeconfirmed);
    EXPECT_EQ(confirmed.nameconfirmed, c.nameconfirmed);
}

constexpr BYTE kUnusual = 0xD7;

const WitnessCase kWitnessCases[] = {
    {"whole and firm", kUnusual, true, kUnusual, true, true, kStart, true, true},
    {"whole, another type read clean", 0xF0, true, 0xF1, false, true, kStart, false, true},
    {"addresses in doubt, firm", kUnusual, false, kUnusual, true, true, kStart, true, true},
    {"addresses in doubt, clean but not firm", kUnusual, false, kUnusual, false, false, kStart,
     false, false},
    {"addresses in doubt, another type clean, not firm", 0xF0, false, 0xF1, false, true, kStart,
     true, true},
    {"addresses in doubt, another type firm", 0xF0, false, 0xF1, true, true, kStart, false, true},
    {"addresses in doubt, another record", kUnusual, false, kUnusual, true, true, 0x9000, false,
     false},
};

INSTANTIATE_TEST_SUITE_P(OfTypeAndName, RetryWitnesses, Rows(kWitnessCases));

// A firm reading confirms a name alone, so a retry that has a trusted record goes on while
// some earlier reading, of any trust, read its name or type otherwise.
struct OtherwiseCase {
    const char* what;
    BYTE type;              // as the earlier reading read it
    char last;              // the name's last character as it read it
    ByteTrust trust;        // of that character
    HeaderRead read;        // how much of the header it read
    bool otherwise;
};

class HeaderOtherwise : public TableTest<OtherwiseCase> {};

TEST_P(HeaderOtherwise, KeepsTheRetryGoing)
{
    const OtherwiseCase& c = GetParam();
    const FoundRecord record = Reading({});
    FoundRecord earlier = Reading({0});
    earlier.type = c.type;
    earlier.name[1] = static_cast<BYTE>(c.last);
    earlier.nametrust[1] = c.trust;
    earlier.headerread = c.read;
    EXPECT_EQ(HeaderReadOtherwise(record, {earlier, record}), c.otherwise);
}

const OtherwiseCase kOtherwiseCases[] = {
    {"the same header", 0xF0, 'B', ByteTrust::Clean, HeaderRead::Whole, false},
    {"a name character in doubt and otherwise", 0xF0, 'C', ByteTrust::Doubtful, HeaderRead::Whole,
     true},
    {"another type", 0xF1, 'B', ByteTrust::Clean, HeaderRead::Whole, true},
    {"cut before its name, which it never read", 0xF0, 'C', ByteTrust::Doubtful, HeaderRead::Type,
     false},
};

INSTANTIATE_TEST_SUITE_P(OfTypeAndName, HeaderOtherwise, Rows(kOtherwiseCases));

// A retry whose record has its body trusted and an unusual type asks only of the header: a
// row may stop after it when its witness there is the one its whole reading would give, and
// nothing after it could change the retry. A record read otherwise is read again whole.
struct QuestionCase {
    const char* what;
    std::function<void(FoundRecord& record, FoundRecord& header)> change;
    bool question;   // OnlyHeaderInQuestion of the record
    bool answers;    // HeaderAnswers of the row's header
};

class HeaderQuestion : public TableTest<QuestionCase> {};

TEST_P(HeaderQuestion, StopsARowOnlyWhereTheRestChangesNothing)
{
    const QuestionCase& c = GetParam();
    FoundRecord record = Reading({});
    record.type = 0x1A;
    ConfirmByItself(record);
    record.outcome = DecideOutcome(record);
    FoundRecord header = record;
    header.body.clear();
    header.trust.clear();
    header.checksumread = false;
    c.change(record, header);
    ConfirmByItself(header);
    header.outcome = DecideOutcome(header);
    EXPECT_EQ(OnlyHeaderInQuestion(record), c.question);
    EXPECT_EQ(HeaderAnswers(record, header), c.answers);
}

const QuestionCase kQuestionCases[] = {
    {"an unusual type read firm twice", [](FoundRecord&, FoundRecord&) {}, true, true},
    {"the row's type in doubt", [](FoundRecord&, FoundRecord& h) {
         h.typetrust = ByteTrust::Doubtful;
         h.typefirm = false;
         h.headerdoubtful = true;
     }, true, true},
    {"the row's type clean, not firm",
     [](FoundRecord&, FoundRecord& h) { h.typefirm = false; }, true, false},
    {"the row's name clean, not firm",
     [](FoundRecord&, FoundRecord& h) { h.namefirm = false; }, true, false},
    {"the row reads a usual type, firm: it confirms itself",
     [](FoundRecord&, FoundRecord& h) { h.type = kBasicType; }, true, false},
    {"the row's address repaired",
     [](FoundRecord&, FoundRecord& h) { h.addresstrust[2] = ByteTrust::Repaired; }, true, false},
    {"the row reads other addresses",
     [](FoundRecord&, FoundRecord& h) { h.endaddress = EndAddress(kStart, 6); }, true, false},
    {"the row cut in the name",
     [](FoundRecord&, FoundRecord& h) { h.headerread = HeaderRead::Name; }, true, false},
    {"the row cut after its header", [](FoundRecord&, FoundRecord& h) { h.cutat = 5.0; }, true,
     false},
    {"a doubtful body byte", [](FoundRecord& r, FoundRecord&) {
         r = Reading({2});
         r.type = 0x1A;
     }, false, true},
    {"the checksum fails", [](FoundRecord& r, FoundRecord&) {
         r.checksum ^= 1;
         r.outcome = DecideOutcome(r);
     }, false, true},
    {"a byte the checksum settled", [](FoundRecord& r, FoundRecord&) {
         r.trust[3] = ByteTrust::Repaired;
         r.checksumsettled = 3;
         r.outcome = DecideOutcome(r);
     }, false, true},
    {"the body cut", [](FoundRecord& r, FoundRecord&) {
         r.body.resize(3);
         r.trust.resize(3);
         r.cutat = 9.0;
         r.outcome = DecideOutcome(r);
     }, false, true},
};

INSTANTIATE_TEST_SUITE_P(OfTheHeader, HeaderQuestion, Rows(kQuestionCases));

}  // namespace
