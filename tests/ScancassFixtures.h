// SPDX-License-Identifier: MIT
// Records as the signal side of SCANCASS hands them on, built by hand for the tests of the
// merge, output and report stages: clean by default, damaged byte by byte.
#pragma once

#include "Record.h"

#include <cstdint>
#include <string>
#include <vector>

inline std::uint16_t TestSum(std::uint16_t start, std::uint16_t end, const std::vector<BYTE>& body)
{
    std::uint16_t sum = 0;
    for (const BYTE b : {LowByte(start), HighByte(start), LowByte(end), HighByte(end)})
        sum = AddToChecksum(sum, b);
    for (const BYTE b : body)
        sum = AddToChecksum(sum, b);
    return sum;
}

// A whole, verified record: every byte clean, the checksum read and matching.
inline FoundRecord CleanRecord(const std::string& source, const std::string& name,
                               std::uint16_t start, const std::vector<BYTE>& body)
{
    FoundRecord record;
    record.source = source;
    record.position = 1.0;
    record.type = 0xF0;
    record.namelength = static_cast<int>(name.size());
    for (std::size_t i = 0; i < name.size() && i < record.name.size(); ++i)
        record.name[i] = static_cast<BYTE>(name[i]);
    record.startaddress = start;
    record.endaddress = EndAddress(start, static_cast<std::uint32_t>(body.size()));
    record.body = body;
    record.trust.assign(body.size(), ByteTrust::Clean);
    record.sum = TestSum(record.startaddress, record.endaddress, body);
    record.checksum = record.sum;
    record.checksumread = true;
    record.outcome = Outcome::Verified;
    return record;
}

// The same record with one body byte read as `value` with `trust`; the sum follows, and the
// outcome is what the signal side would say of it.
inline FoundRecord Damaged(FoundRecord record, std::size_t index, BYTE value, ByteTrust trust)
{
    record.body[index] = value;
    record.trust[index] = trust;
    record.sum = TestSum(record.startaddress, record.endaddress, record.body);
    if (trust == ByteTrust::Doubtful || record.sum != record.checksum)
        record.outcome = Outcome::Mismatch;
    else if (trust == ByteTrust::Repaired && record.outcome == Outcome::Verified)
        record.outcome = Outcome::Repaired;
    return record;
}

// The record cut by the end of its recording after `kept` body bytes.
inline FoundRecord Cut(FoundRecord record, std::size_t kept, double cutat)
{
    record.body.resize(kept);
    record.trust.resize(kept);
    record.sum = TestSum(record.startaddress, record.endaddress, record.body);
    record.checksumread = false;
    record.checksum = 0;
    record.cutat = cutat;
    record.outcome = Outcome::Cut;
    return record;
}

inline std::vector<BYTE> Counting(std::size_t count)
{
    std::vector<BYTE> body(count);
    for (std::size_t i = 0; i < count; ++i)
        body[i] = static_cast<BYTE>(i * 7 + 3);
    return body;
}
