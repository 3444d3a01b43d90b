// SPDX-License-Identifier: MIT
// The byte the checksum settles: it stands only when no clean bit whose flip moves the sum
// as the settle does is nearly as likely wrong as the doubtful bit, and only while no other
// reading of the record reads such a bit, one no surer than a clean reading, otherwise.
#include "Attempts.h"
#include "Harness.h"
#include "Trust.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::size_t kSize = 60;
constexpr std::size_t kSettledAt = 12;   // 0x4C: its bit 2 is 1, and the checksum's too
constexpr int kDoubtfulBit = 2;
constexpr std::uint16_t kStart = 0x8000;
constexpr float kDoubtful = 4.0f;   // the doubtful bit's margin
constexpr float kFirm = 12.0f;
constexpr float kWeak = 6.5f;       // clean, but near the edge of doubt
constexpr float kClean = 6.0f;      // at the edge of doubt: as sure as a witness's clean reading
constexpr float kSure = 1.0f;       // a doubtful bit so near its other value that it settles
                                    // beside a bit at the edge of doubt

Bytes Truth()
{
    Bytes body(kSize);
    for (std::size_t i = 0; i < kSize; ++i)
        body[i] = static_cast<BYTE>(0x40 + i);
    return body;
}

// The record as on tape, read clean.
FoundRecord Clean()
{
    FoundRecord r;
    r.type = 0xF0;
    r.name = {'S', 0};
    r.namelength = 1;
    r.startaddress = kStart;
    r.endaddress = EndAddress(kStart, kSize);
    r.body = Truth();
    r.trust.assign(kSize, ByteTrust::Clean);
    r.sum = SumOf(r);
    r.checksum = r.sum;
    r.checksumread = true;
    r.outcome = Outcome::Verified;
    return r;
}

// Where the clean bit to weaken lies, found from the record: a body bit or a checksum bit
// whose flip moves the sum as the settle does, or a body bit of the same weight whose value
// read lets it move the sum only the other way.
enum class Weak { None, SameMoveBody, OppositeMoveBody, SameMoveChecksum };

enum class Reader { Matched, EdgeFirm, EdgeNotFirm };

struct SettleCase {
    const char* what;
    Weak weak;
    Reader reader;
    bool settled;
    float evidence = kWeak;      // of the bit weakened
    float doubtful = kDoubtful;  // the doubtful bit's margin
};

// The record with the doubtful bit read wrong, its evidence noted as `reader` gives it;
// `chosen` is the byte whose bit was weakened.
FoundRecord Settle(const SettleCase& c, std::size_t* chosen = nullptr)
{
    FoundRecord r = Clean();
    const BYTE flip = 1 << kDoubtfulBit;
    r.body[kSettledAt] ^= flip;
    r.trust[kSettledAt] = ByteTrust::Doubtful;
    r.sum = SumOf(r);
    // The settle moves the sum by +4 when the bit read as 0, and -4 when as 1.
    const bool readone = (r.body[kSettledAt] & flip) != 0;
    Unsettled unsettled;
    Repairs repairs;
    bool weakened = c.weak == Weak::None;
    for (std::size_t i = 0; i < kSize + kChecksumBytes; ++i) {
        TapeByte byte;
        byte.value = i < kSize    ? r.body[i]
                     : i == kSize ? LowByte(r.checksum)
                                  : HighByte(r.checksum);
        byte.firm = c.reader != Reader::EdgeNotFirm;
        if (i == kSettledAt) {
            byte.trust = ByteTrust::Doubtful;
            byte.doubtfulbits = flip;
            byte.firm = false;
        }
        BitEvidence evidence = c.reader == Reader::Matched ? BitEvidence{} : EdgeEvidence(byte);
        if (c.reader == Reader::Matched) {
            evidence.fill(kFirm);
            if (i == kSettledAt)
                evidence[kDoubtfulBit] = c.doubtful;
        }
        // A body bit read as the doubtful one was moves the sum as the settle does; a
        // checksum bit moves it the other way round.
        const bool bodyone = i < kSize && (byte.value & flip) != 0;
        const bool sumzero = i == kSize && (byte.value & flip) == 0;
        const bool same = (c.weak == Weak::SameMoveBody && bodyone == readone) ||
                          (c.weak == Weak::OppositeMoveBody && bodyone != readone) ||
                          (c.weak == Weak::SameMoveChecksum && sumzero == readone);
        const bool inbody = i < kSize;
        if (!weakened && same && i != kSettledAt && inbody == (c.weak != Weak::SameMoveChecksum)) {
            evidence[kDoubtfulBit] = c.evidence;
            weakened = true;
            if (chosen != nullptr)
                *chosen = i;
        }
        NoteDoubtful(unsettled, i, byte, evidence);
    }
    EXPECT_TRUE(weakened) << "no bit of that kind in the record";
    SettleByChecksum(r, unsettled, repairs);
    return r;
}

class Settles : public TableTest<SettleCase> {};

TEST_P(Settles, OnlyWhereNoCleanBitIsAsLikelyWrong)
{
    const SettleCase& c = GetParam();
    const FoundRecord r = Settle(c);
    const FoundRecord truth = Clean();
    if (c.settled) {
        EXPECT_EQ(r.checksumsettled, static_cast<int>(kSettledAt));
        EXPECT_EQ(r.body, truth.body);
        EXPECT_EQ(r.trust[kSettledAt], ByteTrust::Repaired);
        EXPECT_EQ(r.sum, r.checksum);
    } else {
        EXPECT_EQ(r.checksumsettled, -1);
        EXPECT_EQ(r.trust[kSettledAt], ByteTrust::Doubtful);
        EXPECT_NE(r.body[kSettledAt], truth.body[kSettledAt]);
    }
}

const SettleCase kSettleCases[] = {
    {"a doubtful bit among firm ones", Weak::None, Reader::Matched, true},
    {"a clean body bit of the same move near doubt", Weak::SameMoveBody, Reader::Matched, false},
    {"a clean body bit that moves the sum the other way", Weak::OppositeMoveBody, Reader::Matched,
     true},
    {"a clean checksum bit of the same move near doubt", Weak::SameMoveChecksum, Reader::Matched,
     false},
    {"a clean body bit of the same move, firm", Weak::SameMoveBody, Reader::Matched, true, kFirm},
    {"the edge reading's, every other byte firm", Weak::None, Reader::EdgeFirm, true},
    {"the edge reading's, the other bytes clean but not firm", Weak::None, Reader::EdgeNotFirm,
     false},
};
INSTANTIATE_TEST_SUITE_P(ConfusableBits, Settles, Rows(kSettleCases));

// Another whole reading of the record beside the settled one.
enum class Witness { Agrees, SettledByteAsRead, ByteOffBySettledMove, ByteOffOtherwise,
                     ByteOffBySettledMoveDoubtful };

struct WitnessCase {
    const char* what;
    Witness witness;
    Outcome outcome;
    float evidence = kClean;  // the settling reading's, of the bit the witness reads otherwise
};

class SettleWitnesses : public TableTest<WitnessCase> {};

TEST_P(SettleWitnesses, ContradictOnlyWhatTheSumCannotTellApart)
{
    const WitnessCase& c = GetParam();
    std::size_t other = 0;
    const SettleCase settle{"", Weak::SameMoveBody, Reader::Matched, true, c.evidence, kSure};
    FoundRecord settled = Settle(settle, &other);
    ASSERT_EQ(settled.checksumsettled, static_cast<int>(kSettledAt));
    settled.outcome = DecideOutcome(settled);
    ASSERT_EQ(settled.outcome, Outcome::Repaired);
    FoundRecord witness = Clean();
    const BYTE flip = 1 << kDoubtfulBit;
    switch (c.witness) {
    case Witness::Agrees: break;
    case Witness::SettledByteAsRead: witness.body[kSettledAt] = settled.settledfrom; break;
    case Witness::ByteOffBySettledMoveDoubtful:
        witness.trust[other] = ByteTrust::Doubtful;
        [[fallthrough]];
    case Witness::ByteOffBySettledMove: witness.body[other] ^= flip; break;
    case Witness::ByteOffOtherwise: witness.body[other] ^= flip >> 1; break;
    }
    witness.sum = SumOf(witness);
    witness.outcome = DecideOutcome(witness);
    FoundRecord record = settled;
    ConfirmByReadings(record, {settled, witness}, 0);
    record.outcome = DecideOutcome(record);
    EXPECT_EQ(record.outcome, c.outcome);
    if (c.outcome == Outcome::Mismatch) {
        EXPECT_EQ(record.trust[kSettledAt], ByteTrust::Doubtful);
        EXPECT_EQ(record.body[kSettledAt], settled.settledfrom);
    }
}

const WitnessCase kWitnessCases[] = {
    {"a reading that agrees", Witness::Agrees, Outcome::Repaired},
    // Where one reading was in doubt, others often read that byte clean and wrong together.
    {"a reading of the settled byte clean as first read", Witness::SettledByteAsRead,
     Outcome::Repaired},
    {"a reading of another byte clean and off by the settled move",
     Witness::ByteOffBySettledMove, Outcome::Mismatch},
    {"a reading of another byte clean and off by another amount", Witness::ByteOffOtherwise,
     Outcome::Repaired},
    {"a reading of another byte off by the settled move, in doubt",
     Witness::ByteOffBySettledMoveDoubtful, Outcome::Repaired},
    {"a reading of a surer byte off by the settled move", Witness::ByteOffBySettledMove,
     Outcome::Repaired, kWeak},
};
INSTANTIATE_TEST_SUITE_P(OfTheSettledByte, SettleWitnesses, Rows(kWitnessCases));

// Every byte's evidence comes back as it was noted, and a long edge reading's bytes share a
// few arrays rather than holding one each: many such readings of a record are held at once.
TEST(SettleEvidence, KeepsEachByteAsNotedInLittleRoom)
{
    constexpr std::size_t kLong = 20000;
    Unsettled unsettled;
    std::vector<BitEvidence> noted;
    for (std::size_t i = 0; i < kLong; ++i) {
        TapeByte byte;
        byte.value = static_cast<BYTE>(i);
        byte.firm = i % 7 != 0;
        if (i % 97 == 0)
            byte.repairedbits = static_cast<BYTE>(1u << (i % 8));
        BitEvidence evidence = EdgeEvidence(byte);
        if (i >= kLong - 50)   // a matched reading's margins: each byte its own
            evidence.fill(static_cast<float>(i % 1000) / 10.0f);
        noted.push_back(evidence);
        NoteDoubtful(unsettled, i, byte, evidence);
    }
    ASSERT_EQ(unsettled.evidence.size(), kLong);
    for (std::size_t i = 0; i < kLong; ++i)
        ASSERT_EQ(EvidenceAt(unsettled, i), noted[i]) << "byte " << i;
    EXPECT_LT(unsettled.kinds.size(), kLong / 20);
}

} // namespace
