// SPDX-License-Identifier: MIT
// Several readings of one record from one file, made with different settings, combined
// byte by byte. The rule is the one for several captures: only bytes read without a doubtful
// bit count, readings that disagree on such a byte leave it doubtful, the checksum decides.
#include "Attempts.h"

#include "Records.h"

bool ReadWhole(const FoundRecord& record)
{
    for (ByteTrust trust : record.addresstrust)
        if (trust == ByteTrust::Doubtful)
            return false;
    return record.checksumread && record.structureok && record.cutat < 0 &&
           record.body.size() == static_cast<std::uint16_t>(record.endaddress - record.startaddress);
}

namespace {

bool HeaderClean(const FoundRecord& record)
{
    if (record.typetrust != ByteTrust::Clean)
        return false;
    for (int i = 0; i <= record.namelength && i < kNameBytes; ++i)
        if (record.nametrust[static_cast<std::size_t>(i)] != ByteTrust::Clean)
            return false;
    return true;
}

// One byte from several readings: the value every clean reading of it agrees on. Readings
// that disagree, or no clean one, leave it doubtful.
template <class Value, class Trust>
bool AgreedByte(const std::vector<const FoundRecord*>& group, Value value, Trust trust,
                BYTE& agreed, ByteTrust& agreedtrust)
{
    bool found = false;
    agreedtrust = ByteTrust::Doubtful;
    for (const FoundRecord* reading : group) {
        // A bit the clock reconstructed in a reading whose own checksum failed is not
        // confirmed by anything: only clean readings count.
        const ByteTrust t = trust(*reading);
        if (t != ByteTrust::Clean)
            continue;
        const BYTE v = value(*reading);
        if (found && v != agreed) {
            agreedtrust = ByteTrust::Doubtful;
            return false;
        }
        found = true;
        agreed = v;
        agreedtrust = ByteTrust::Clean;
    }
    return found;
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
    result.headerdoubtful = false;
    result.firstdoubtful = -1;
    result.combined = 0;
    result.sum = 0;
    for (std::size_t i = 0; i < kAddressBytes; ++i)
        result.sum = AddToChecksum(result.sum, i < 2 ? (i == 0 ? LowByte(result.startaddress)
                                                               : HighByte(result.startaddress))
                                                     : (i == 2 ? LowByte(result.endaddress)
                                                               : HighByte(result.endaddress)));
    bool doubtful = false;
    for (std::size_t i = 0; i < result.body.size(); ++i) {
        BYTE value = 0;
        ByteTrust trust = ByteTrust::Doubtful;
        AgreedByte(group, [i](const FoundRecord& r) { return r.body[i]; },
                   [i](const FoundRecord& r) { return r.trust[i]; }, value, trust);
        if (trust != ByteTrust::Doubtful && group[0]->trust[i] == ByteTrust::Doubtful) {
            trust = ByteTrust::Repaired;
            ++result.combined;
        }
        doubtful = doubtful || trust == ByteTrust::Doubtful;
        result.body[i] = value;
        result.trust[i] = trust;
        result.sum = AddToChecksum(result.sum, value);
    }
    BYTE checksum[kChecksumBytes] = {};
    for (std::size_t i = 0; i < kChecksumBytes; ++i) {
        AgreedByte(group,
                   [i](const FoundRecord& r) { return i == 0 ? LowByte(r.checksum) : HighByte(r.checksum); },
                   [i](const FoundRecord& r) { return r.checksumtrust[i]; }, checksum[i],
                   result.checksumtrust[i]);
        doubtful = doubtful || result.checksumtrust[i] == ByteTrust::Doubtful;
    }
    result.checksum = MakeWord(checksum[0], checksum[1]);
    if (doubtful || result.combined == 0)
        return false;
    result.outcome = DecideOutcome(result, true);
    if (result.outcome != Outcome::Repaired)
        return false;
    combined = result;
    return true;
}
