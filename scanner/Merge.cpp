// SPDX-License-Identifier: MIT
// Combining takes of one record. The checksum is only 16 bits, so the combination stays
// conservative: a byte two takes read cleanly but differently is a misread in one of them
// that nothing shows, and such takes are reported apart rather than summed into a guess.
#include "Merge.h"

#include <algorithm>
#include <cstddef>

namespace {

ByteTrust TrustAt(const FoundRecord& take, std::size_t i)
{
    return i < take.trust.size() ? take.trust[i] : ByteTrust::Doubtful;
}

}  // namespace

bool SameRecord(const FoundRecord& a, const FoundRecord& b)
{
    return a.type == b.type && a.namelength == b.namelength &&
           std::equal(a.name.begin(), a.name.begin() + NameLength(a), b.name.begin()) &&
           a.startaddress == b.startaddress && a.endaddress == b.endaddress;
}

Combination CombineTakes(const std::vector<const FoundRecord*>& takes)
{
    Combination result;
    FoundRecord& combined = result.record;
    combined = *takes.front();
    combined.takes = static_cast<int>(takes.size());
    combined.attempts = 0;
    for (const FoundRecord* take : takes)
        combined.attempts += take->attempts;
    // The header (equal in every take) is as trustworthy as its best reading, and the
    // other takes are its witnesses.
    const FoundRecord* header = takes.front();
    for (const FoundRecord* take : takes) {
        if (!take->headerdoubtful) {
            header = take;
            combined.headerdoubtful = false;
            combined.typetrust = take->typetrust;
            combined.nametrust = take->nametrust;
            combined.addresstrust = take->addresstrust;
            combined.typefirm = take->typefirm;
            combined.namefirm = take->namefirm;
            break;
        }
    }
    std::vector<const FoundRecord*> witnesses;
    for (const FoundRecord* take : takes)
        if (take != header)
            witnesses.push_back(take);
    ConfirmByWitnesses(combined, witnesses);

    std::size_t length = 0;
    for (const FoundRecord* take : takes)
        length = std::max(length, take->body.size());
    length = std::min(length, DeclaredSize(combined));
    combined.body.assign(length, 0);
    combined.trust.assign(length, ByteTrust::Doubtful);

    for (std::size_t i = 0; i < length; ++i) {
        std::vector<ByteReading> readings;
        for (const FoundRecord* take : takes)
            if (i < take->body.size())
                readings.push_back(ByteReading{take->body[i], TrustAt(*take, i)});
        const CombinedByte byte = CombineByte(readings);
        combined.body[i] = byte.value;
        combined.trust[i] = byte.trust;
        if (byte.cleanconflict && result.disagreements++ == 0)
            result.firstdisagreement = static_cast<int>(i);
    }
    if (result.disagreements > 0)
        return result;

    // Each checksum byte by the same rule, from the takes that read it.
    combined.checksumread = false;
    BYTE checksum[kChecksumBytes] = {};
    for (std::size_t k = 0; k < kChecksumBytes; ++k) {
        std::vector<ByteReading> readings;
        for (const FoundRecord* take : takes)
            if (take->checksumread)
                readings.push_back(ByteReading{k == 0 ? LowByte(take->checksum)
                                                      : HighByte(take->checksum),
                                               take->checksumtrust[k]});
        if (readings.empty())
            break;
        const CombinedByte byte = CombineByte(readings);
        combined.checksumread = true;
        checksum[k] = byte.value;
        combined.checksumtrust[k] = byte.trust;
    }
    combined.checksum = MakeWord(checksum[0], checksum[1]);
    // The structure holds when a take that read the whole body found it whole.
    combined.structureok = false;
    for (const FoundRecord* take : takes)
        combined.structureok =
            combined.structureok || (take->structureok && take->body.size() == length);
    combined.sum = SumOf(combined);
    GuardRepairedBytes(combined);
    // Times of different files do not combine; the report gives the byte's address instead.
    combined.firstdoubtful = -1;
    combined.cutat = -1;
    for (const FoundRecord* take : takes)
        if (take->body.size() == length && take->outcome == Outcome::Cut)
            combined.cutat = take->cutat;
    combined.outcome = DecideOutcome(combined);
    if (combined.outcome != Outcome::Cut)
        combined.cutat = -1;
    result.combined = true;
    return result;
}

std::vector<Entry> MergeCaptures(const std::vector<FoundRecord>& records)
{
    const std::size_t count = records.size();
    std::vector<bool> absorbed(count, false);
    std::vector<bool> grouped(count, false);
    // Takes that could not be combined: each is reported alone, with the disagreement.
    std::vector<int> disagreements(count, 0);
    std::vector<int> firstdisagreement(count, -1);
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        if (absorbed[i])
            continue;
        if (!grouped[i]) {
            std::vector<const FoundRecord*> takes;
            std::vector<std::size_t> group;
            bool otherfile = false;
            bool trusted = false;
            for (std::size_t j = i; j < count; ++j) {
                if (grouped[j] || !SameRecord(records[i], records[j]))
                    continue;
                group.push_back(j);
                takes.push_back(&records[j]);
                otherfile = otherfile || records[j].source != records[i].source;
                trusted = trusted || Trusted(records[j].outcome);
            }
            for (const std::size_t j : group)
                grouped[j] = true;
            if (otherfile && !trusted) {
                Combination combination = CombineTakes(takes);
                if (combination.combined) {
                    Entry entry;
                    entry.record = std::move(combination.record);
                    for (const std::size_t j : group) {
                        absorbed[j] = true;
                        entry.sources.push_back(records[j].source);
                        entry.positions.push_back(records[j].position);
                    }
                    entries.push_back(std::move(entry));
                    continue;
                }
                for (const std::size_t j : group) {
                    disagreements[j] = combination.disagreements;
                    firstdisagreement[j] = combination.firstdisagreement;
                }
            }
        }
        Entry entry;
        entry.record = records[i];
        entry.sources = {records[i].source};
        entry.positions = {records[i].position};
        entry.disagreements = disagreements[i];
        entry.firstdisagreement = firstdisagreement[i];
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool SettledAtOnce(const FoundRecord& record, const std::vector<FoundRecord>& waiting,
                   bool laterfiles)
{
    if (Trusted(record.outcome))
        return true;
    return !laterfiles && std::none_of(waiting.begin(), waiting.end(),
                                       [&record](const FoundRecord& other) {
                                           return SameRecord(record, other);
                                       });
}

bool SameProgram(const FoundRecord& a, const FoundRecord& b)
{
    const bool sametype = a.type == b.type || !a.typeconfirmed || !b.typeconfirmed;
    const bool samename = (a.namelength == b.namelength &&
                           std::equal(a.name.begin(), a.name.begin() + NameLength(a),
                                      b.name.begin())) ||
                          !a.nameconfirmed || !b.nameconfirmed;
    return a.startaddress == b.startaddress && a.endaddress == b.endaddress && sametype &&
           samename;
}

int SettledReadingOf(const FoundRecord& record, const std::vector<FoundRecord>& settled)
{
    for (std::size_t i = 0; i < settled.size(); ++i) {
        const FoundRecord& other = settled[i];
        if (!SameProgram(record, other))
            continue;
        if (Trusted(record.outcome)) {
            if (record.type == other.type && record.namelength == other.namelength &&
                record.name == other.name && record.body == other.body)
                return static_cast<int>(i);
            continue;
        }
        bool agrees = record.body.size() <= other.body.size();
        for (std::size_t k = 0; agrees && k < record.body.size(); ++k)
            agrees = record.trust[k] != ByteTrust::Clean || record.body[k] == other.body[k];
        if (agrees)
            return static_cast<int>(i);
    }
    return -1;
}
