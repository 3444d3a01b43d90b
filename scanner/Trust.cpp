// SPDX-License-Identifier: MIT
// The trust guards of a single reading: reconstructed bits whose moves could cancel are
// not confirmed by the sum, and the checksum settles a byte only when exactly one value of
// its doubtful bits fits and no clean bit it cannot tell from them is likely wrong.
#include "Trust.h"

#include <bitset>
#include <cmath>
#include <limits>
#include <utility>

namespace {

constexpr int kMostSettledBits = 2;            // doubtful bits the checksum may settle
constexpr int kByteValues = 256;
constexpr std::uint16_t kHighWeight = 0x100;   // the checksum's second byte in the sum
// Log-likelihood ratios of the edge reading's bits: a clean bit at the matched reading's edge
// of doubt, a firm byte's bits at its firm margin (the bits read from well-formed cycles fail
// at about those rates).
constexpr float kEvenOdds = 0.0f;
constexpr float kCleanEvidence = 6.0f;
constexpr float kFirmEvidence = 12.0f;
constexpr float kNoEvidence = std::numeric_limits<float>::infinity();
// The odds, against the settled value, of every other way the sum could have come to match
// (the doubtful bits otherwise and one clean bit read wrong): above this the settle does not
// stand.
constexpr double kSettleRisk = 0.05;
// A witness's clean reading is taken as sure as a clean bit at the edge of doubt: it
// outweighs a bit of the settling reading no surer than that.
constexpr float kWitnessEvidence = kCleanEvidence;
constexpr std::size_t kRecentKinds = 8;   // the latest arrays of evidence a byte may share

// A bit of `value` at `mask` with weight `weight` in the sum (or in the checksum, which
// moves the comparison the other way) is noted with its move.
void NoteRepair(Repairs& repairs, BYTE value, BYTE mask, std::uint16_t weight, bool sumside,
                Place place, double time)
{
    for (int k = 0; k < 8; ++k) {
        if ((mask & (1 << k)) == 0)
            continue;
        const std::uint16_t w = static_cast<std::uint16_t>(weight << k);
        const bool up = ((value >> k) & 1) != 0;   // read as 1: wrong means the truth is lower
        const std::uint16_t move = up == sumside ? w : static_cast<std::uint16_t>(0u - w);
        repairs.moves.push_back(move);
        repairs.places.push_back(place);
        if (repairs.first < 0)
            repairs.first = time;
    }
}

// How far the comparison of sum and checksum moves when the byte at `at` (a body index, the
// body's size and up for the checksum's) changes by `change`.
std::uint16_t MoveOf(std::size_t at, std::size_t size, int change)
{
    if (at < size)
        return static_cast<std::uint16_t>(change);
    const int weight = at == size ? 1 : kHighWeight;
    return static_cast<std::uint16_t>(-change * weight);
}

BYTE ReadAt(const FoundRecord& record, std::size_t at)
{
    const std::size_t size = record.body.size();
    return at < size ? record.body[at]
                     : (at == size ? LowByte(record.checksum) : HighByte(record.checksum));
}

// The doubtful bits' evidence against `value` where it differs from `read`.
double CostOf(const BitEvidence& evidence, BYTE read, BYTE value)
{
    double cost = 0;
    for (int k = 0; k < 8; ++k)
        if (((read ^ value) >> k & 1) != 0)
            cost += static_cast<double>(evidence[static_cast<std::size_t>(k)]);
    return cost;
}

// The odds that the sum matches `settled` at `at` (read as `read`, in doubt at `bits`)
// because one clean bit elsewhere is wrong and another value of the doubtful bits is right;
// the bits among them that a witness's clean reading outweighs go into `weak`.
double SettleRisk(const FoundRecord& record, const Unsettled& unsettled, BYTE read, BYTE settled,
                  std::vector<Confusable>& weak)
{
    const std::size_t size = record.body.size();
    const std::size_t at = unsettled.at;
    if (unsettled.evidence.size() != size + kChecksumBytes)
        return kNoEvidence;
    const double settledcost = CostOf(EvidenceAt(unsettled, at), read, settled);
    const std::uint16_t settledmove = MoveOf(at, size, settled - read);
    double risk = 0;
    for (int flip = 0; flip < kByteValues; ++flip) {
        const BYTE value = static_cast<BYTE>(read ^ flip);
        if ((flip & ~unsettled.bits) != 0 || value == settled)
            continue;
        const std::uint16_t needed =
            static_cast<std::uint16_t>(settledmove - MoveOf(at, size, value - read));
        const double odds = settledcost - CostOf(EvidenceAt(unsettled, at), read, value);
        for (std::size_t i = 0; i < unsettled.evidence.size(); ++i) {
            const BYTE byte = ReadAt(record, i);
            const BitEvidence& bits = EvidenceAt(unsettled, i);
            for (std::size_t k = 0; k < 8; ++k) {
                const int bit = 1 << k;
                if ((i == at && (unsettled.bits & bit) != 0) ||
                    MoveOf(i, size, (byte & bit) != 0 ? -bit : bit) != needed)
                    continue;
                const float evidence = bits[k];
                risk += std::exp(odds - static_cast<double>(evidence));
                if (evidence <= kWitnessEvidence)
                    weak.push_back(Confusable{static_cast<std::uint32_t>(i), needed});
            }
        }
    }
    return risk;
}

} // namespace

BitEvidence EdgeEvidence(const TapeByte& byte)
{
    BitEvidence evidence{};
    for (int k = 0; k < 8; ++k) {
        const int bit = 1 << k;
        evidence[static_cast<std::size_t>(k)] =
            (byte.doubtfulbits & bit) != 0   ? kEvenOdds
            : (byte.repairedbits & bit) != 0 ? kNoEvidence
            : byte.firm                      ? kFirmEvidence
                                             : kCleanEvidence;
    }
    return evidence;
}

void AddTrust(FoundRecord& record, const TapeByte& byte, Repairs& repairs, Part part,
              std::size_t at)
{
    if (byte.trust == ByteTrust::Doubtful && record.firstdoubtful < 0)
        record.firstdoubtful = byte.time;
    const bool sumside = part != Part::Checksum;
    const std::uint16_t weight = part == Part::Checksum && at == 1 ? kHighWeight : 1;
    NoteRepair(repairs, byte.value, byte.repairedbits, weight, sumside, Place{part, at}, byte.time);
}

const BitEvidence& EvidenceAt(const Unsettled& unsettled, std::size_t at)
{
    return unsettled.kinds[unsettled.evidence[at]];
}

void NoteDoubtful(Unsettled& unsettled, std::size_t at, const TapeByte& byte,
                  const BitEvidence& evidence)
{
    if (unsettled.evidence.size() == at) {
        const std::size_t kinds = unsettled.kinds.size();
        std::size_t kind = kinds;
        for (std::size_t k = kinds; k > 0 && k + kRecentKinds > kinds; --k)
            if (unsettled.kinds[k - 1] == evidence) {
                kind = k - 1;
                break;
            }
        if (kind == kinds)
            unsettled.kinds.push_back(evidence);
        unsettled.evidence.push_back(static_cast<std::uint32_t>(kind));
    }
    if (byte.trust != ByteTrust::Doubtful)
        return;
    if (unsettled.bytes++ == 0) {
        unsettled.at = at;
        unsettled.bits = byte.doubtfulbits;
    }
}

void ConfirmRepairs(FoundRecord& record, const Repairs& repairs)
{
    if (repairs.moves.empty() || !MovesCancel(repairs.moves))
        return;
    for (const Place& place : repairs.places) {
        if (place.part == Part::Body)
            record.trust[place.at] = ByteTrust::Doubtful;
        else if (place.part == Part::Checksum)
            record.checksumtrust[place.at] = ByteTrust::Doubtful;
        else {
            record.addresstrust[place.at] = ByteTrust::Doubtful;
            record.headerdoubtful = true;
        }
    }
    if (record.firstdoubtful < 0 || repairs.first < record.firstdoubtful)
        record.firstdoubtful = repairs.first;
}

void SettleByChecksum(FoundRecord& record, const Unsettled& unsettled, Repairs& repairs)
{
    if (unsettled.bytes != 1 || record.headerdoubtful || !record.structureok ||
        !record.checksumread || std::bitset<8>(unsettled.bits).count() > kMostSettledBits)
        return;
    const std::size_t size = record.body.size();
    const bool inbody = unsettled.at < size;
    const BYTE read = ReadAt(record, unsettled.at);
    int matches = 0;
    BYTE settled = read;
    for (int flip = 0; flip < kByteValues; ++flip) {
        if ((flip & ~unsettled.bits) != 0)
            continue;
        const BYTE value = static_cast<BYTE>(read ^ flip);
        std::uint16_t sum = record.sum;
        std::uint16_t checksum = record.checksum;
        if (inbody)
            sum = static_cast<std::uint16_t>(sum - read + value);
        else if (unsettled.at == size)
            checksum = MakeWord(value, HighByte(checksum));
        else
            checksum = MakeWord(LowByte(checksum), value);
        if (sum == checksum) {
            ++matches;
            settled = value;
        }
    }
    std::vector<Confusable> weak;
    const double risk = matches == 1 ? SettleRisk(record, unsettled, read, settled, weak) : 0;
    if (matches != 1 || risk > kSettleRisk)
        return;
    record.settledfrom = read;
    record.confusable = std::move(weak);
    const double time = record.firstdoubtful;
    if (inbody) {
        record.sum = static_cast<std::uint16_t>(record.sum - read + settled);
        record.body[unsettled.at] = settled;
        record.trust[unsettled.at] = ByteTrust::Repaired;
        NoteRepair(repairs, settled, unsettled.bits, 1, true, Place{Part::Body, unsettled.at}, time);
    } else {
        const std::size_t at = unsettled.at - size;
        record.checksum = at == 0 ? MakeWord(settled, HighByte(record.checksum))
                                  : MakeWord(LowByte(record.checksum), settled);
        record.checksumtrust[at] = ByteTrust::Repaired;
        NoteRepair(repairs, settled, unsettled.bits, at == 0 ? 1 : kHighWeight, false,
                   Place{Part::Checksum, at}, time);
    }
    record.checksumsettled = static_cast<int>(unsettled.at);
    record.firstdoubtful = -1;
}

bool SettleContradicted(const FoundRecord& record, const FoundRecord& witness)
{
    if (record.checksumsettled < 0 || witness.body.size() != record.body.size() ||
        witness.trust.size() != record.body.size())
        return false;
    const std::size_t size = record.body.size();
    const auto clean = [&witness, size](std::size_t i) {
        return (i < size ? witness.trust[i] : witness.checksumtrust[i - size]) == ByteTrust::Clean;
    };
    for (const Confusable& bit : record.confusable)
        if (clean(bit.at) &&
            MoveOf(bit.at, size, ReadAt(witness, bit.at) - ReadAt(record, bit.at)) == bit.move)
            return true;
    return false;
}
