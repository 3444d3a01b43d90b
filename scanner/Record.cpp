// SPDX-License-Identifier: MIT
// The record's derived facts, its outcome and the byte rule for combining readings: one
// place for each, used by the reader, the combiners of retries and takes, and the report.
#include "Record.h"

#include <algorithm>
#include <bitset>

namespace {

constexpr std::size_t kMostMoves = 48;   // more reconstructed bits, and some of them cancel anyway
constexpr int kSumRange = 65536;         // the checksum wraps at 16 bits

template <std::size_t N>
bool Has(const std::array<ByteTrust, N>& trusts, ByteTrust trust)
{
    return std::find(trusts.begin(), trusts.end(), trust) != trusts.end();
}

// The index matches `addresstrust`: 0 and 1 are the start address, low byte first, 2 and 3 the end
// address.
BYTE AddressByte(const FoundRecord& record, std::size_t i)
{
    const std::uint16_t word = i < 2 ? record.startaddress : record.endaddress;
    return i % 2 == 0 ? LowByte(word) : HighByte(word);
}

BYTE ChecksumByte(const FoundRecord& record, std::size_t i)
{
    return i == 0 ? LowByte(record.checksum) : HighByte(record.checksum);
}

// Every bit of `value` as if reconstructed, with its move in the comparison of sum and
// checksum (the checksum's bytes move it the other way).
void AddMoves(std::vector<std::uint16_t>& moves, BYTE value, std::uint16_t weight, bool sumside)
{
    for (int k = 0; k < 8; ++k) {
        const std::uint16_t w = static_cast<std::uint16_t>(weight << k);
        // A wrong 1 bit made the sum too high, a wrong 0 bit too low, hence the opposite signs,
        // with negatives kept modulo 65536. A body byte 0x03 gives 1, 2, then 0xFFFC (-4) through
        // 0xFF80 (-128).
        const bool up = ((value >> k) & 1) != 0;
        moves.push_back(up == sumside ? w : static_cast<std::uint16_t>(0u - w));
    }
}

} // namespace

std::size_t DeclaredSize(const FoundRecord& record)
{
    // The cast wraps at 16 bits: 0xFFF0 to 0x0010 is 32 bytes, and equal addresses give 0.
    return static_cast<std::uint16_t>(record.endaddress - record.startaddress);
}

int NameLength(const FoundRecord& record)
{
    // The result bounds loops and iterators over `name` and `nametrust`, so a `namelength` out of
    // range must not pass through.
    return std::clamp(record.namelength, 0, kNameBytes);
}

int NameBytesRead(const FoundRecord& record)
{
    return std::min(NameLength(record) + 1, kNameBytes);
}

// Works from the bytes held and leaves `record.sum` alone: after changing a byte, store the new
// sum before DecideOutcome, which compares the stored one.
std::uint16_t SumOf(const FoundRecord& record)
{
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < kAddressBytes; ++i)
        sum = AddToChecksum(sum, AddressByte(record, i));
    for (const BYTE b : record.body)
        sum = AddToChecksum(sum, b);
    return sum;
}

bool AddressDoubtful(const FoundRecord& record)
{
    return Has(record.addresstrust, ByteTrust::Doubtful);
}

bool HeaderClean(const FoundRecord& record)
{
    return TypeReadClean(record) && NameReadClean(record);
}

int FirstDoubtfulByte(const FoundRecord& record)
{
    // Needs `outcome` already decided. Unconfirmed counts as confirmed here, since its checksum
    // matched and its doubt lies in the header.
    const bool confirmed = record.outcome != Outcome::Mismatch && record.outcome != Outcome::Cut;
    for (std::size_t i = 0; i < record.trust.size(); ++i)
        if (record.trust[i] == ByteTrust::Doubtful ||
            (record.trust[i] == ByteTrust::Repaired && !confirmed))
            return static_cast<int>(i);
    return -1;
}

// Type and name are left out because the checksum does not cover them; DecideOutcome judges those
// by their confirmed flags.
bool AnyByteWith(const FoundRecord& record, ByteTrust trust)
{
    return Has(record.addresstrust, trust) || Has(record.checksumtrust, trust) ||
           std::find(record.trust.begin(), record.trust.end(), trust) != record.trust.end();
}

// Returns the outcome without storing it. The tests go from worst to best, so each later one may
// rely on the earlier ones having passed.
Outcome DecideOutcome(const FoundRecord& record)
{
    // With the size itself in doubt, the end of the file says nothing of the record.
    if (record.cutat >= 0 && !AddressDoubtful(record))
        return Outcome::Cut;
    // A matching sum is not enough: one doubtful byte still makes a mismatch, as does a body whose
    // length differs from what the addresses declare.
    if (!record.checksumread || !record.structureok || AddressDoubtful(record) ||
        record.body.size() != DeclaredSize(record) || record.sum != record.checksum ||
        AnyByteWith(record, ByteTrust::Doubtful))
        return Outcome::Mismatch;
    if (!record.typeconfirmed || !record.nameconfirmed || record.headerdoubtful)
        return Outcome::Unconfirmed;
    return AnyByteWith(record, ByteTrust::Repaired) ? Outcome::Repaired : Outcome::Verified;
}

bool Trusted(Outcome outcome)
{
    return outcome == Outcome::Verified || outcome == Outcome::Repaired;
}

const char* UnconfirmedFields(const FoundRecord& record)
{
    if (!record.typeconfirmed && !record.nameconfirmed)
        return "type and name unconfirmed";
    // DecideOutcome turns doubtful addresses into a mismatch before it gives Unconfirmed, so for
    // such a record the remaining header doubt is in the type or name.
    if (record.typeconfirmed && record.nameconfirmed && record.headerdoubtful)
        return "type or name unconfirmed";
    if (!record.typeconfirmed)
        return "type unconfirmed";
    if (!record.nameconfirmed)
        return "name unconfirmed";
    return nullptr;
}

const char* DistrustReason(const FoundRecord& record)
{
    if (record.outcome == Outcome::Unconfirmed)
        return UnconfirmedFields(record);
    if (record.outcome != Outcome::Mismatch)
        return nullptr;
    // Doubtful addresses come first because the record's size, and so where its checksum lies,
    // depends on them.
    if (AddressDoubtful(record))
        return "doubtful addresses";
    if (!record.checksumread)
        return "signal lost before the checksum";
    if (!record.structureok)
        return "the signal goes on past the record's size";
    if (record.sum != record.checksum)
        return "checksum mismatch";
    return "doubtful bytes the checksum cannot confirm";
}



CombinedByte CombineByte(const std::vector<ByteReading>& readings)
{
    CombinedByte combined;
    const ByteReading* best = nullptr;
    bool differ = false;
    for (const ByteReading& reading : readings) {
        // Relies on ByteTrust being declared from best to worst. A better reading also clears
        // `differ`, as conflicts among worse ones no longer matter: Repaired 0x41, Repaired 0x43,
        // Clean 0x41 gives Clean 0x41.
        if (best == nullptr || reading.trust < best->trust) {
            best = &reading;
            differ = false;
        } else if (reading.trust == best->trust && reading.value != best->value) {
            differ = true;
        }
    }
    // With no readings the byte stays at its defaults, 0 and Doubtful.
    if (best == nullptr)
        return combined;
    combined.value = best->value;
    combined.trust = differ ? ByteTrust::Doubtful : best->trust;
    combined.cleanconflict = differ && best->trust == ByteTrust::Clean;
    return combined;
}

bool MovesCancel(const std::vector<std::uint16_t>& moves)
{
    // Six repaired bytes give 48 moves and are still worked out; a seventh makes 56 and is taken
    // to cancel.
    if (moves.size() > kMostMoves)
        return true;
    std::bitset<kSumRange> reached;   // sums of non-empty subsets
    for (const std::uint16_t move : moves) {
        // The two shifts together rotate the set by `move`, which is addition modulo 65536. From
        // {1}, a move of 0xFFFF reaches 0, so that pair cancels.
        const std::bitset<kSumRange> moved =
            (reached << move) | (reached >> (static_cast<std::size_t>(kSumRange) - move));
        reached |= moved;
        // Set after the rotation, so that no move is added to itself. The empty subset is never
        // put in, or bit 0 would be set from the start.
        reached.set(move);
    }
    return reached.test(0);
}

bool RepairedBytesCancel(const FoundRecord& record)
{
    std::vector<std::uint16_t> moves;
    for (std::size_t i = 0; i < kAddressBytes; ++i)
        if (record.addresstrust[i] == ByteTrust::Repaired)
            AddMoves(moves, AddressByte(record, i), 1, true);
    for (std::size_t i = 0; i < record.body.size() && i < record.trust.size(); ++i)
        if (record.trust[i] == ByteTrust::Repaired)
            AddMoves(moves, record.body[i], 1, true);
    // The high checksum byte weighs 0x100, while address and body bytes each enter the sum with
    // weight 1.
    for (std::size_t i = 0; i < kChecksumBytes; ++i)
        if (record.checksumtrust[i] == ByteTrust::Repaired)
            AddMoves(moves, ChecksumByte(record, i), i == 0 ? 1 : 0x100, false);
    return !moves.empty() && MovesCancel(moves);
}

// Changes the trust alone: run DecideOutcome afterwards to bring `outcome` into line. A repaired
// address byte made doubtful here also keeps the record from being called Cut.
void GuardRepairedBytes(FoundRecord& record)
{
    if (!RepairedBytesCancel(record))
        return;
    const auto doubt = [](ByteTrust& trust) {
        if (trust == ByteTrust::Repaired)
            trust = ByteTrust::Doubtful;
    };
    std::for_each(record.addresstrust.begin(), record.addresstrust.end(), doubt);
    std::for_each(record.trust.begin(), record.trust.end(), doubt);
    std::for_each(record.checksumtrust.begin(), record.checksumtrust.end(), doubt);
}

bool TypeReadClean(const FoundRecord& record) { return record.typetrust == ByteTrust::Clean; }

bool NameReadClean(const FoundRecord& record)
{
    for (int i = 0; i < NameBytesRead(record); ++i)
        if (record.nametrust[static_cast<std::size_t>(i)] != ByteTrust::Clean)
            return false;
    return true;
}

namespace {

bool UsualType(BYTE type) { return type == kBasicType || type == kMachineCodeType; }

bool SameName(const FoundRecord& a, const FoundRecord& b)
{
    return a.namelength == b.namelength &&
           std::equal(a.name.begin(), a.name.begin() + NameLength(a), b.name.begin());
}

} // namespace

void ConfirmByItself(FoundRecord& record)
{
    // A firm type of another kind stays unconfirmed here, until a second firm reading agrees in
    // ConfirmByWitnesses.
    record.typeconfirmed = record.typefirm && TypeReadClean(record) && UsualType(record.type);
    record.nameconfirmed = record.namefirm && NameReadClean(record);
}

void ConfirmByWitnesses(FoundRecord& record, const std::vector<const FoundRecord*>& witnesses)
{
    // Sets both flags afresh, so confirmations from an earlier call do not carry over.
    ConfirmByItself(record);
    const bool typefirm = record.typefirm && TypeReadClean(record);
    bool typeagrees = false;
    bool typedisagrees = false;
    bool nameagrees = false;
    bool namedisagrees = false;
    for (const FoundRecord* witness : witnesses) {
        // Callers may pass a list that includes the record itself; counted, it would be its own
        // second reading and confirm an unusual type alone.
        if (witness == &record)
            continue;
        // A clean reading is enough to disagree, but agreement counts only from a firm one.
        if (TypeReadClean(*witness)) {
            if (witness->type != record.type)
                typedisagrees = true;
            else if (witness->typefirm)
                typeagrees = true;
        }
        if (NameReadClean(*witness)) {
            if (!SameName(*witness, record))
                namedisagrees = true;
            else if (witness->namefirm)
                nameagrees = true;
        }
    }
    // One disagreement outweighs any number of agreements. A clean but not firm 0xF0 is confirmed
    // by one firm witness; a type such as 0xF5 must be firm in this record too.
    record.typeconfirmed =
        !typedisagrees && TypeReadClean(record) &&
        (record.typeconfirmed || (typeagrees && (typefirm || UsualType(record.type))));
    record.nameconfirmed = !namedisagrees && NameReadClean(record) &&
                           (record.nameconfirmed || nameagrees);
}
