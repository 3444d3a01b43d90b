// SPDX-License-Identifier: MIT
// Several readings of one record from one file, made with different settings, combined
// byte by byte by the rule every combination follows (CombineByte): the best-read value
// wins, readings of equal trust that disagree leave the byte doubtful, the checksum decides;
// and the readings that witness a reading's type and name.
#include "Attempts.h"

#include "Trust.h"

#include <algorithm>

bool ReadWhole(const FoundRecord& record)
{
    return !AddressDoubtful(record) && record.checksumread && record.structureok &&
           record.cutat < 0 && record.body.size() == DeclaredSize(record);
}

void ConfirmByReadings(FoundRecord& record, const std::vector<FoundRecord>& readings,
                       std::size_t reading)
{
    std::vector<FoundRecord> witnesses;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        if (i == reading || !ReadWhole(record) || readings[i].startaddress != record.startaddress ||
            readings[i].endaddress != record.endaddress)
            continue;
        if (ReadWhole(readings[i]) && SettleContradicted(record, readings[i]))
            Unsettle(record);
        FoundRecord witness = readings[i];
        witness.body.clear();
        witness.trust.clear();
        witness.bytetime.clear();
        if (!ReadWhole(readings[i])) {
            if (!witness.typefirm)
                witness.typetrust = ByteTrust::Doubtful;
            if (!witness.namefirm)
                witness.nametrust.fill(ByteTrust::Doubtful);
        }
        witnesses.push_back(std::move(witness));
    }
    std::vector<const FoundRecord*> each;
    for (const FoundRecord& witness : witnesses)
        each.push_back(&witness);
    ConfirmByWitnesses(record, each);
}

bool OnlyHeaderInQuestion(const FoundRecord& record)
{
    return ReadWhole(record) && record.sum == record.checksum &&
           !AnyByteWith(record, ByteTrust::Doubtful) && record.checksumsettled < 0 &&
           record.outcome != Outcome::Mismatch && record.outcome != Outcome::Cut;
}

// What the rest of a reading could change, given its header, in a retry whose record
// holds OnlyHeaderInQuestion:
// - its witness (ConfirmByReadings): a reading not whole witnesses only its firm fields,
//   so a field read clean but not firm witnesses otherwise when the reading is whole: such
//   a header is read on. Firm fields, or fields not clean, witness alike either way. Its
//   addresses read clean cannot be moved by the checksum after the body (SizeByChecksum),
//   and with no settled byte in the record, the reading's body contradicts none.
// - the best reading (Better): a header that does not confirm itself leaves the whole
//   reading Unconfirmed at best, never better than the record.
// - the readings combined (CombineAttempts): with no doubtful byte in the record, none.
// A whole reading that the region's end would cut is no reading; its header read before
// the cut is still that row's firm reading of those bits. And a reading stopped here is
// never a clean mismatch that ends the retries (NoBetterReading), which only a record whose
// trusted body other readings read otherwise, clean and alike, would be.
bool HeaderAnswers(const FoundRecord& record, const FoundRecord& header)
{
    const bool typeloose = TypeReadClean(header) && !header.typefirm;
    const bool nameloose = NameReadClean(header) && !header.namefirm;
    const bool itself =
        header.typeconfirmed && header.nameconfirmed && !header.headerdoubtful;
    const bool addresses =
        std::all_of(header.addresstrust.begin(), header.addresstrust.end(),
                    [](ByteTrust trust) { return trust == ByteTrust::Clean; }) &&
        header.startaddress == record.startaddress && header.endaddress == record.endaddress;
    return header.headerread == HeaderRead::Whole && header.cutat < 0 && addresses &&
           !typeloose && !nameloose && !itself;
}

bool HeaderReadOtherwise(const FoundRecord& record, const std::vector<FoundRecord>& readings)
{
    for (const FoundRecord& other : readings) {
        if (other.headerread != HeaderRead::Nothing && other.type != record.type)
            return true;
        if (other.headerread != HeaderRead::Nothing && other.headerread != HeaderRead::Type &&
            (other.namelength != record.namelength ||
             !std::equal(record.name.begin(), record.name.begin() + NameLength(record),
                         other.name.begin())))
            return true;
    }
    return false;
}

void Unsettle(FoundRecord& record)
{
    if (record.checksumsettled < 0)
        return;
    const std::size_t size = record.body.size();
    const std::size_t at = static_cast<std::size_t>(record.checksumsettled);
    if (at < size) {
        record.sum = static_cast<std::uint16_t>(record.sum - record.body[at] + record.settledfrom);
        record.body[at] = record.settledfrom;
        record.trust[at] = ByteTrust::Doubtful;
        if (at < record.bytetime.size() &&
            (record.firstdoubtful < 0 || record.bytetime[at] < record.firstdoubtful))
            record.firstdoubtful = record.bytetime[at];
    } else {
        const std::size_t i = at - size;
        record.checksum = i == 0 ? MakeWord(record.settledfrom, HighByte(record.checksum))
                                 : MakeWord(LowByte(record.checksum), record.settledfrom);
        record.checksumtrust[i] = ByteTrust::Doubtful;
    }
    record.checksumsettled = -1;
}

namespace {

// The group's readings of one byte, by `value` and `trust` of a reading.
template <class Value, class Trust>
CombinedByte CombineGroup(const std::vector<const FoundRecord*>& group, Value value, Trust trust)
{
    std::vector<ByteReading> readings;
    readings.reserve(group.size());
    for (const FoundRecord* reading : group)
        readings.push_back(ByteReading{value(*reading), trust(*reading)});
    return CombineByte(readings);
}

} // namespace

// Combines the readings of one record made with different settings, byte by byte, as a
// second capture would be: each setting damages other bytes. Only readings that agree on
// the addresses and read the whole record take part; a byte taken from another reading
// than the first counts as repaired, and the checksum decides as always.
bool CombineAttempts(const std::vector<FoundRecord>& readings, FoundRecord& combined)
{
    std::vector<const FoundRecord*> group;
    const FoundRecord* header = nullptr;
    for (const FoundRecord& reading : readings) {
        if (!ReadWhole(reading))
            continue;
        if (!group.empty() && (reading.startaddress != group[0]->startaddress ||
                               reading.endaddress != group[0]->endaddress))
            continue;
        group.push_back(&reading);
        if (HeaderClean(reading)) {
            if (header == nullptr)
                header = &reading;
            else if (reading.type != header->type || reading.name != header->name ||
                     reading.namelength != header->namelength)
                return false;   // two clean readings of the name that differ: trust neither
        }
    }
    if (group.size() < 2 || header == nullptr)
        return false;
    FoundRecord result = *group[0];
    result.type = header->type;
    result.name = header->name;
    result.namelength = header->namelength;
    result.typetrust = header->typetrust;
    result.nametrust = header->nametrust;
    result.typefirm = header->typefirm;
    result.namefirm = header->namefirm;
    result.loosest = header->loosest;
    result.headerdoubtful = false;
    std::vector<const FoundRecord*> witnesses;
    for (const FoundRecord* reading : group)
        if (reading != header)
            witnesses.push_back(reading);
    ConfirmByWitnesses(result, witnesses);
    result.firstdoubtful = -1;
    result.combined = 0;
    std::vector<bool> taken(result.body.size(), false);   // from another reading than the first
    for (std::size_t i = 0; i < result.body.size(); ++i) {
        const CombinedByte byte =
            CombineGroup(group, [i](const FoundRecord& r) { return r.body[i]; },
                         [i](const FoundRecord& r) { return r.trust[i]; });
        result.body[i] = byte.value;
        result.trust[i] = byte.trust;
        taken[i] = byte.trust != ByteTrust::Doubtful && group[0]->trust[i] == ByteTrust::Doubtful;
    }
    BYTE checksum[kChecksumBytes] = {};
    for (std::size_t i = 0; i < kChecksumBytes; ++i) {
        const CombinedByte byte = CombineGroup(
            group,
            [i](const FoundRecord& r) { return i == 0 ? LowByte(r.checksum) : HighByte(r.checksum); },
            [i](const FoundRecord& r) { return r.checksumtrust[i]; });
        checksum[i] = byte.value;
        result.checksumtrust[i] = byte.trust;
    }
    result.checksum = MakeWord(checksum[0], checksum[1]);
    result.sum = SumOf(result);
    GuardRepairedBytes(result);
    for (std::size_t i = 0; i < result.body.size(); ++i) {
        if (taken[i] && result.trust[i] != ByteTrust::Doubtful) {
            result.trust[i] = ByteTrust::Repaired;
            ++result.combined;
        }
    }
    if (result.combined == 0 || AnyByteWith(result, ByteTrust::Doubtful))
        return false;
    result.outcome = DecideOutcome(result);
    if (result.outcome != Outcome::Repaired && result.outcome != Outcome::Unconfirmed)
        return false;
    combined = result;
    return true;
}
