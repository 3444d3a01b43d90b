// SPDX-License-Identifier: MIT
// The trust guards of a single reading: reconstructed bits whose moves could cancel are
// not confirmed by the sum, and the checksum settles a byte only when exactly one value of
// its doubtful bits fits.
#include "Trust.h"

#include <bitset>

namespace {

constexpr int kMostSettledBits = 2;            // doubtful bits the checksum may settle
constexpr int kByteValues = 256;
constexpr std::uint16_t kHighWeight = 0x100;   // the checksum's second byte in the sum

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

} // namespace

void AddTrust(FoundRecord& record, const TapeByte& byte, Repairs& repairs, Part part,
              std::size_t at)
{
    if (byte.trust == ByteTrust::Doubtful && record.firstdoubtful < 0)
        record.firstdoubtful = byte.time;
    const bool sumside = part != Part::Checksum;
    const std::uint16_t weight = part == Part::Checksum && at == 1 ? kHighWeight : 1;
    NoteRepair(repairs, byte.value, byte.repairedbits, weight, sumside, Place{part, at}, byte.time);
}

void NoteDoubtful(Unsettled& unsettled, std::size_t at, const TapeByte& byte)
{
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
    const BYTE read = inbody ? record.body[unsettled.at]
                             : (unsettled.at == size ? LowByte(record.checksum)
                                                     : HighByte(record.checksum));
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
    if (matches != 1)
        return;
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
