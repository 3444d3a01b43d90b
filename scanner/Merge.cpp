// SPDX-License-Identifier: MIT
// Combining takes of one record. The checksum is only 16 bits, so the combination stays
// conservative: a byte two takes read cleanly but differently is a misread in one of them
// that nothing shows, and such takes are reported apart rather than summed into a guess.
#include "Merge.h"

#include <algorithm>
#include <cstddef>

namespace {

int Rank(ByteTrust trust) { return static_cast<int>(trust); }

ByteTrust TrustAt(const FoundRecord& take, std::size_t i)
{
    return i < take.trust.size() ? take.trust[i] : ByteTrust::Doubtful;
}

std::size_t DeclaredSize(const FoundRecord& record)
{
    return static_cast<std::uint16_t>(record.endaddress - record.startaddress);
}

std::uint16_t SumOf(const FoundRecord& record)
{
    std::uint16_t sum = 0;
    for (const std::uint16_t address : {record.startaddress, record.endaddress}) {
        sum = AddToChecksum(sum, LowByte(address));
        sum = AddToChecksum(sum, HighByte(address));
    }
    for (const BYTE b : record.body)
        sum = AddToChecksum(sum, b);
    return sum;
}

// The outcome of a combined record, by the same rules a single reading is judged by.
Outcome Judge(const FoundRecord& record, bool checksumtrusted)
{
    if (record.body.size() < DeclaredSize(record) || !record.checksumread)
        return Outcome::Cut;
    const bool doubtful = std::find(record.trust.begin(), record.trust.end(),
                                    ByteTrust::Doubtful) != record.trust.end();
    if (record.headerdoubtful || !record.structureok || !checksumtrusted || doubtful ||
        record.sum != record.checksum)
        return Outcome::Mismatch;
    const bool repaired =
        std::find(record.trust.begin(), record.trust.end(), ByteTrust::Repaired) !=
            record.trust.end() ||
        std::find(record.checksumtrust.begin(), record.checksumtrust.end(),
                  ByteTrust::Repaired) != record.checksumtrust.end();
    return repaired ? Outcome::Repaired : Outcome::Verified;
}

bool Trusted(const FoundRecord& record)
{
    return record.outcome == Outcome::Verified || record.outcome == Outcome::Repaired;
}

}  // namespace

bool SameRecord(const FoundRecord& a, const FoundRecord& b)
{
    return a.type == b.type && a.namelength == b.namelength &&
           std::equal(a.name.begin(), a.name.begin() + std::clamp(a.namelength, 0, kNameBytes),
                      b.name.begin()) &&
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
    // The header (equal in every take) is as trustworthy as its best reading.
    for (const FoundRecord* take : takes) {
        if (!take->headerdoubtful) {
            combined.headerdoubtful = false;
            combined.typetrust = take->typetrust;
            combined.nametrust = take->nametrust;
            combined.addresstrust = take->addresstrust;
            break;
        }
    }

    std::size_t length = 0;
    for (const FoundRecord* take : takes)
        length = std::max(length, take->body.size());
    length = std::min(length, DeclaredSize(combined));
    combined.body.assign(length, 0);
    combined.trust.assign(length, ByteTrust::Doubtful);

    for (std::size_t i = 0; i < length; ++i) {
        const FoundRecord* best = nullptr;
        bool differ = false;
        for (const FoundRecord* take : takes) {
            if (i >= take->body.size())
                continue;
            if (best == nullptr || Rank(TrustAt(*take, i)) < Rank(TrustAt(*best, i))) {
                best = take;
                differ = false;
            } else if (TrustAt(*take, i) == TrustAt(*best, i) && take->body[i] != best->body[i]) {
                differ = true;
            }
        }
        combined.body[i] = best->body[i];
        combined.trust[i] = differ ? ByteTrust::Doubtful : TrustAt(*best, i);
        if (differ && TrustAt(*best, i) == ByteTrust::Clean) {
            if (result.disagreements++ == 0)
                result.firstdisagreement = static_cast<int>(i);
        }
    }
    if (result.disagreements > 0)
        return result;

    // Each checksum byte from the take that read it best; equal trust and different values
    // leave it doubtful.
    combined.checksumread = false;
    bool checksumdoubtful = false;
    BYTE checksum[kChecksumBytes] = {};
    for (int k = 0; k < kChecksumBytes; ++k) {
        const FoundRecord* best = nullptr;
        bool differ = false;
        for (const FoundRecord* take : takes) {
            if (!take->checksumread)
                continue;
            const BYTE value = k == 0 ? LowByte(take->checksum) : HighByte(take->checksum);
            const ByteTrust trust = take->checksumtrust[static_cast<std::size_t>(k)];
            if (best == nullptr ||
                Rank(trust) < Rank(best->checksumtrust[static_cast<std::size_t>(k)])) {
                best = take;
                checksum[k] = value;
                differ = false;
            } else if (trust == best->checksumtrust[static_cast<std::size_t>(k)] &&
                       value != checksum[k]) {
                differ = true;
            }
        }
        if (best == nullptr)
            break;
        combined.checksumread = true;
        const ByteTrust trust = differ ? ByteTrust::Doubtful
                                       : best->checksumtrust[static_cast<std::size_t>(k)];
        combined.checksumtrust[static_cast<std::size_t>(k)] = trust;
        checksumdoubtful = checksumdoubtful || trust == ByteTrust::Doubtful;
    }
    combined.checksum = MakeWord(checksum[0], checksum[1]);
    // The structure holds when a take that read the whole body found it whole.
    combined.structureok = false;
    for (const FoundRecord* take : takes)
        combined.structureok =
            combined.structureok || (take->structureok && take->body.size() == length);
    combined.sum = SumOf(combined);
    // Times of different files do not combine; the report gives the byte's address instead.
    combined.firstdoubtful = -1;
    combined.cutat = -1;
    for (const FoundRecord* take : takes)
        if (take->body.size() == length && take->cutat >= 0)
            combined.cutat = take->cutat;
    combined.outcome = Judge(combined, !checksumdoubtful);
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
                trusted = trusted || Trusted(records[j]);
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
