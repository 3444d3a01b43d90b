// SPDX-License-Identifier: MIT
// The record, element by element, read through the bit clock: one function for each
// element, each false when the recording ends inside it or the signal is gone. Framing,
// the gap and the end of the record are found by timing and bit patterns, never by
// counting bytes from wherever a search happened to stop.
#include "Records.h"

#include "Trust.h"

#include <bitset>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr double kLostSeconds = 0.6;           // no edge at all this long: the record is gone
constexpr int kLostBytes = 32;                 // or this many doubtful bytes in a row
constexpr double kByteSlip = 0.25;             // bytes: how far the gap may lie off a byte boundary
// Bits read clean after the checksum that make the record longer than its size: a size read
// short leaves at least a body byte and the checksum, 24 bits, on the record's clock.
constexpr int kGoesOnBits = 16;
constexpr double kLeaderSlack = 0.05;          // a leader read this much longer is still one
constexpr int kMostAddressBits = 2;            // doubtful bits of an address the checksum may settle
constexpr int kByteValues = 256;

// One reading of a record in progress.
struct Reading {
    Reading(EdgeFeed& feed, FoundRecord& out) : reader{feed, BitClock{}}, record(out) {}
    Reader reader;
    FoundRecord& record;
    LeaderLock lock;
    Framing framing = Framing::Lost;
    FrameFacts facts;
    bool entry = false;                // the search's first reading, past its entry
    TapeByte rescued[kAddressBytes];   // the addresses read after a gap found by its timing
    TapeByte address[kAddressBytes];   // the addresses as read
    bool headerdoubtful = false;       // type or name in doubt, before the addresses
    double firstdoubtful = -1;         // and the first doubt before them
    Repairs repairs;                   // bits reconstructed where the checksum covers them
    Unsettled unsettled;
};

// True when the leader of the record just framed is the one `lost` was read on, or took
// its place: the framing found that leader's end within one leader's length of where `lost`
// began (an echo or a dropout over part of the leader, the lock finding it again after), or
// one leader's length after where `lost` was lost (a fainter leader, an echo printed
// through from the next turn, overtaken by the record's own). A lost leader, a record's
// bytes and then another record's whole leader are longer than either.
bool SameLeader(const LostLeader& lost, const Reading& reading)
{
    return reading.facts.leaderbytes > 0 &&
           TakesPlaceOf(lost, reading.facts.leaderend, reading.lock.period);
}

void EndEntry(Handover& handover, const BitClock& clock)
{
    handover.entryended = true;
    handover.lowest = clock.lowest;
    handover.highest = clock.highest;
}

// The leader locked and the record framed; false when the recording ends without one.
bool Locate(Reading& reading, const RecordSettings& settings, double latest,
            RecordSearch& search)
{
    Reader& reader = reading.reader;
    EdgeFeed& feed = reader.feed;
    // The long leader this search lost last, the last of `search.lost`: accounted for at
    // once, and taken back when the lock finds it again and frames its record.
    bool held = false;
    for (;;) {
        if (!FindLeader(feed, settings, latest, reading.lock, search))
            return false;
        StartClock(reader.clock, reading.lock, settings.clock);
        reader.inverted = reading.lock.inverted;
        Handover* handover = search.handover;
        reading.framing = FrameRecord(reader, reading.facts,
                                      handover != nullptr ? &handover->marks : nullptr);
        if (handover != nullptr && !std::exchange(handover->begun, true)) {
            reading.entry = handover->marks.entered;
            handover->marks.entry = std::numeric_limits<double>::infinity();
            handover->calibrated = reader.clock.calibrated;
        }
        if (reading.framing == Framing::Handed) {
            if (reading.entry)
                EndEntry(*handover, reader.clock);
            handover->handed = true;
            handover->handedentry = reading.entry;
            handover->leaderstart = reading.lock.leaderstart;
            handover->handedcalibrated = reader.clock.calibrated;
            handover->handedperiod = reading.lock.period;
            handover->held = held;
            if (held) {
                handover->open = search.lost.back();
                search.lost.pop_back();
                handover->openisentry =
                    handover->entrylost == static_cast<int>(search.lost.size());
                if (handover->openisentry)
                    handover->entrylost = -1;
            }
            return false;
        }
        held = held && SameLeader(search.lost.back(), reading);
        bool found = reading.framing == Framing::Framed;
        // Found again at the gap: only four clean address bytes after it make it a record.
        bool clean = reading.framing == Framing::AtGap;
        for (std::size_t i = 0; clean && i < kAddressBytes; ++i)
            clean = ReadTapeByte(reader, false, reading.rescued[i]) &&
                    reading.rescued[i].trust == ByteTrust::Clean;
        found = found || clean;
        if (found) {
            if (reading.entry)
                handover->entryleaderend = reading.facts.leaderend;
            if (held) {
                search.lost.pop_back();
                if (handover != nullptr &&
                    handover->entrylost == static_cast<int>(search.lost.size()))
                    handover->entrylost = -1;
            }
            return true;
        }
        // A long leader is a record's: it is accounted for even when nothing follows it.
        if (reading.facts.leaderbytes >= kRescueLeaderBytes || held) {
            if (!held) {
                search.lost.emplace_back();
                search.lost.back().position = reading.lock.leaderstart;
            }
            LostLeader& lost = search.lost.back();
            lost.lostat = reader.cut ? feed.endtime : reading.facts.leaderend;
            lost.cut = reader.cut;
            held = true;
            if (reading.entry) {
                handover->entrylost = static_cast<int>(search.lost.size()) - 1;
                handover->entryleaderend = reading.facts.leaderend;
            }
        }
        if (reading.entry) {
            EndEntry(*handover, reader.clock);
            reading.entry = false;
        }
        if (reader.cut)
            return false;   // the recording ends in the leader: no record to speak of
        DropBefore(feed, reader.clock.start);
    }
}

// Type and name are outside the checksum: a reconstructed bit there can never be
// checked, so it counts as doubtful.
void NoteHeaderByte(FoundRecord& record, const TapeByte& byte, ByteTrust& trust)
{
    trust = byte.trust == ByteTrust::Clean ? ByteTrust::Clean : ByteTrust::Doubtful;
    if (trust != ByteTrust::Clean) {
        record.headerdoubtful = true;
        if (record.firstdoubtful < 0)
            record.firstdoubtful = byte.time;
    }
}

bool ReadType(Reading& reading)
{
    FoundRecord& record = reading.record;
    const FramedHeader& framed = reading.facts.header;
    if (reading.framing == Framing::AtGap && framed.found) {
        // Placed by timing back from the gap: read as any other header.
        record.type = framed.type.value;
        record.typefirm = framed.type.firm;
        record.loosest = framed.type.loosest;
        NoteHeaderByte(record, framed.type, record.typetrust);
        for (int i = 0; i < framed.namebytes; ++i) {
            const std::size_t at = static_cast<std::size_t>(i);
            record.name[at] = framed.name[at].value;
            record.namefirm = record.namefirm && framed.name[at].firm;
            if (framed.name[at].value != 0)
                record.loosest = std::max(record.loosest, framed.name[at].loosest);
            NoteHeaderByte(record, framed.name[at], record.nametrust[at]);
        }
        const bool terminated = framed.namebytes > 0 && framed.name[static_cast<std::size_t>(framed.namebytes - 1)].value == 0;
        record.namelength = terminated ? framed.namebytes - 1 : framed.namebytes;
        return true;
    }
    if (reading.framing == Framing::AtGap) {
        // Type and name went with the preamble: the record is read for its body, and its
        // header stays doubtful, so it can never be trusted.
        record.typetrust = ByteTrust::Doubtful;
        record.nametrust.fill(ByteTrust::Doubtful);
        record.typefirm = record.namefirm = false;
        record.headerdoubtful = true;
        record.firstdoubtful = reading.reader.clock.start;
        return true;
    }
    TapeByte byte;
    if (!ReadTapeByte(reading.reader, false, byte))
        return false;
    record.type = byte.value;
    record.typefirm = byte.firm;
    record.loosest = byte.loosest;
    NoteHeaderByte(record, byte, record.typetrust);
    return true;
}

// After a damaged name byte `i`, with the clock at its last bit: the gap found ahead by its
// timing places the rest of the name, each byte read back from it, and the addresses after
// it. False, the clock untouched, when no gap is found where the name may end.
bool AfterDamage(Reading& reading, int i)
{
    Reader& reader = reading.reader;
    FoundRecord& record = reading.record;
    const double period = reader.clock.period;
    const BitClock held = reader.clock;
    reader.clock.start += period;   // the next byte's first bit
    FoundGap gap;
    const double within = 8.0 * (kNameBytes - i) * period;
    if (!FindGapAhead(reader, within, gap)) {
        reader.clock = held;
        return false;
    }
    // Whole bytes from here to the gap; the byte read last is the damaged one.
    const double bytes = (gap.lastbit + period - reader.clock.start) / (8.0 * period);
    const int count = static_cast<int>(std::lround(bytes));
    if (count < 0 || i + 1 + count > kNameBytes || std::fabs(bytes - count) > kByteSlip) {
        reader.clock = held;
        return false;
    }
    if (count == 0) {
        // The damaged byte was the terminator.
        record.name[static_cast<std::size_t>(i)] = 0;
        record.namelength = i;
    } else {
        reader.clock.start = gap.lastbit + period - 8.0 * count * period;
        for (int k = 0; k < count; ++k) {
            TapeByte byte;
            if (!ReadTapeByte(reader, false, byte))
                return false;
            const std::size_t at = static_cast<std::size_t>(i + 1 + k);
            record.name[at] = byte.value;
            record.namefirm = record.namefirm && byte.firm;
            if (byte.value != 0)
                record.loosest = std::max(record.loosest, byte.loosest);
            NoteHeaderByte(record, byte, record.nametrust[at]);
        }
        const bool terminated = record.name[static_cast<std::size_t>(i + count)] == 0;
        record.namelength = terminated ? i + count : i + count + 1;
    }
    record.namefirm = false;   // placed by timing across damage
    reader.clock.start = gap.address;
    return true;
}

// The name up to its 0 or its 17th character, then the gap after it.
bool ReadName(Reading& reading)
{
    if (reading.framing == Framing::AtGap)
        return true;
    FoundRecord& record = reading.record;
    Reader& reader = reading.reader;
    // After damage the bits may have slipped: the gap is looked for after every bit.
    bool damaged = false;
    const auto atgap = [&reader](const BitReading& bit) {
        return bit.trust == BitTrust::Clean && AtGap(reader, bit);
    };
    for (int i = 0; i < kNameBytes; ++i) {
        TapeByte byte;
        if (!ReadTapeByte(reader, true, byte,
                          damaged ? std::function<bool(const BitReading&)>(atgap) : nullptr)) {
            record.namelength = i;   // the characters before the cut
            return false;
        }
        const std::size_t at = static_cast<std::size_t>(i);
        if (byte.stopped) {
            // The gap came inside this byte: the bits slipped, the terminator is not read.
            record.namelength = i;
            record.namefirm = false;
            byte.trust = ByteTrust::Doubtful;
            NoteHeaderByte(record, byte, record.nametrust[at]);
            return true;
        }
        damaged = damaged || byte.trust != ByteTrust::Clean;
        record.name[at] = byte.value;
        record.namefirm = record.namefirm && byte.firm;
        if (byte.value != 0)
            record.loosest = std::max(record.loosest, byte.loosest);
        NoteHeaderByte(record, byte, record.nametrust[at]);
        if (byte.trust != ByteTrust::Clean && i + 1 < kNameBytes && AfterDamage(reading, i))
            return true;
        // A damaged byte that is no 0 still ends the name where the gap follows it; a
        // character lost in a dropout reads as 0, but AfterDamage has found the gap ahead.
        const BitClock held = reader.clock;
        const GapAfter gap = byte.trust == ByteTrust::Clean ? GapAfter::No : LookForGap(reader);
        if (gap == GapAfter::Yes) {
            // Crossed as after any terminator: onto the edge nearest where the gap must end.
            reader.clock = held;
            record.name[at] = 0;
            record.namelength = i;
            return CrossGap(reader);
        }
        const bool terminator = byte.value == 0;
        if (terminator || i + 1 == kNameBytes) {
            record.namelength = terminator ? i : i + 1;
            return CrossGap(reading.reader);
        }
        AdvanceClock(reading.reader.clock, byte.last);
    }
    return true;
}

bool ReadAddresses(Reading& reading)
{
    FoundRecord& record = reading.record;
    BYTE address[kAddressBytes] = {};
    reading.headerdoubtful = record.headerdoubtful;
    reading.firstdoubtful = record.firstdoubtful;
    for (std::size_t i = 0; i < kAddressBytes; ++i) {
        TapeByte& byte = reading.address[i];
        if (reading.framing == Framing::AtGap)
            byte = reading.rescued[i];
        else if (!ReadTapeByte(reading.reader, false, byte))
            return false;
        address[i] = byte.value;
        record.addresstrust[i] = byte.trust;
        record.sum = AddToChecksum(record.sum, byte.value);
        if (byte.trust == ByteTrust::Doubtful)
            record.headerdoubtful = true;
        AddTrust(record, byte, reading.repairs, Part::Address, i);
    }
    record.startaddress = MakeWord(address[0], address[1]);
    record.endaddress = MakeWord(address[2], address[3]);
    return true;
}

// Type, name and addresses, noting how far the reading got: the fields after a cut are
// not known.
bool ReadHeader(Reading& reading)
{
    HeaderRead& read = reading.record.headerread;
    read = HeaderRead::Nothing;
    if (!ReadType(reading))
        return false;
    read = HeaderRead::Type;
    if (!ReadName(reading))
        return false;
    read = HeaderRead::Name;
    if (!ReadAddresses(reading))
        return false;
    read = HeaderRead::Whole;
    return true;
}

// As many bytes as the addresses say, unless the signal is gone long before.
bool ReadBody(Reading& reading)
{
    FoundRecord& record = reading.record;
    Reader& reader = reading.reader;
    const std::size_t size = DeclaredSize(record);
    const int lostbits = static_cast<int>(kLostSeconds / reader.clock.period);
    int doubtfulrun = 0;
    record.body.reserve(size);
    record.trust.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        TapeByte byte;
        if (!ReadTapeByte(reader, false, byte))
            return false;
        record.body.push_back(byte.value);
        record.trust.push_back(byte.trust);
        record.bytetime.push_back(byte.time);
        record.sum = AddToChecksum(record.sum, byte.value);
        AddTrust(record, byte, reading.repairs, Part::Body, i);
        NoteDoubtful(reading.unsettled, i, byte, EdgeEvidence(byte));
        doubtfulrun = byte.trust == ByteTrust::Doubtful ? doubtfulrun + 1 : 0;
        if (reader.silentbits >= lostbits || doubtfulrun >= kLostBytes) {
            record.structureok = false;   // the signal is gone long before the size says
            return false;
        }
    }
    return true;
}

bool ReadChecksum(Reading& reading)
{
    FoundRecord& record = reading.record;
    BYTE checksum[kChecksumBytes] = {};
    for (std::size_t i = 0; i < kChecksumBytes; ++i) {
        TapeByte byte;
        if (!ReadTapeByte(reading.reader, false, byte))
            return false;
        checksum[i] = byte.value;
        record.checksumtrust[i] = byte.trust;
        AddTrust(record, byte, reading.repairs, Part::Checksum, i);
        NoteDoubtful(reading.unsettled, record.body.size() + i, byte, EdgeEvidence(byte));
    }
    record.checksum = MakeWord(checksum[0], checksum[1]);
    record.checksumread = true;
    return true;
}

// True when clean bits go on after the checksum on the record's own clock, its phase and
// period held as the record left them: the record itself goes on. A signal at a phase of its
// own (a turn of tape printed through, another record's leader) is not the record's and says
// nothing of its size. The clock and counts are left as they were.
bool GoesOn(Reader& reader)
{
    const BitClock held = reader.clock;
    const double periods = reader.periods;
    const int cleanbits = reader.cleanbits;
    const int silentbits = reader.silentbits;
    bool on = true;
    for (int i = 0; on && i < kGoesOnBits; ++i) {
        BitReading bit;
        reader.clock.start = held.start + i * held.period;
        on = ReadClockBit(reader, bit) && bit.trust == BitTrust::Clean;
    }
    reader.clock = held;
    reader.periods = periods;
    reader.cleanbits = cleanbits;
    reader.silentbits = silentbits;
    reader.cut = false;
    return on;
}

// A record ends in silence: its bits going on where none should be mean the size read from
// the end address is not the size on tape.
void CheckEnd(Reading& reading)
{
    if (GoesOn(reading.reader))
        reading.record.structureok = false;
    SettleByChecksum(reading.record, reading.unsettled, reading.repairs);
}

// The one address byte in doubt, with no more doubtful bits than the checksum may settle;
// failing that, when the record as read does not hold together, the one address byte with
// bits the clock reconstructed: the size they give is in doubt too. -1 when there is none,
// or more. `bits` are the bits in doubt.
int AddressInDoubt(const Reading& reading, BYTE& bits)
{
    const FoundRecord& record = reading.record;
    const auto one = [&reading, &bits](ByteTrust trust) {
        int found = -1;
        for (std::size_t i = 0; i < kAddressBytes; ++i) {
            if (reading.record.addresstrust[i] != trust)
                continue;
            const TapeByte& byte = reading.address[i];
            const BYTE inbyte = static_cast<BYTE>(byte.doubtfulbits | byte.repairedbits);
            if (found >= 0 || std::bitset<8>(inbyte).count() > kMostAddressBits)
                return -1;
            found = static_cast<int>(i);
            bits = inbyte;
        }
        return found;
    };
    if (AddressDoubtful(record))
        return one(ByteTrust::Doubtful);
    const bool holds = record.checksumread && record.structureok &&
                       record.body.size() == DeclaredSize(record) && record.sum == record.checksum;
    return holds ? -1 : one(ByteTrust::Repaired);
}

// A doubtful address bit moves the size, and with it where the checksum lies: read as the
// wrong value, the reading runs past the record's end or stops inside it. Of the values the
// doubtful bits allow, the one whose size puts a matching checksum in the bytes read, with
// the record ending right after it, is taken, when it is the only one; the checksum then
// vouches for that address as for any repaired byte. The bytes after a size read short are
// the record's own, read clean, so a shorter size must be followed by doubt or the end.
void SizeByChecksum(Reading& reading)
{
    FoundRecord& record = reading.record;
    if (record.headerread != HeaderRead::Whole)
        return;
    BYTE bits = 0;
    const int doubtful = AddressInDoubt(reading, bits);
    if (doubtful < 0)
        return;
    const std::size_t at = static_cast<std::size_t>(doubtful);
    // The bytes after the addresses as read, the checksum's too when it was read.
    std::vector<TapeByte> read;
    read.reserve(record.body.size() + kChecksumBytes);
    for (std::size_t i = 0; i < record.body.size(); ++i) {
        TapeByte byte;
        byte.value = record.body[i];
        byte.trust = record.trust[i];
        read.push_back(byte);
    }
    if (record.checksumread) {
        for (std::size_t i = 0; i < kChecksumBytes; ++i) {
            TapeByte byte;
            byte.value = i == 0 ? LowByte(record.checksum) : HighByte(record.checksum);
            byte.trust = record.checksumtrust[i];
            read.push_back(byte);
        }
    }
    int matches = 0;
    BYTE settled = 0;
    std::size_t settledsize = 0;
    std::uint16_t settledsum = 0;
    for (int flip = 0; flip < kByteValues; ++flip) {
        if ((flip & ~bits) != 0)
            continue;
        BYTE address[kAddressBytes];
        std::uint16_t sum = 0;
        for (std::size_t i = 0; i < kAddressBytes; ++i) {
            address[i] = i == at ? static_cast<BYTE>(reading.address[i].value ^ flip)
                                 : reading.address[i].value;
            sum = AddToChecksum(sum, address[i]);
        }
        const std::size_t size = static_cast<std::uint16_t>(
            MakeWord(address[2], address[3]) - MakeWord(address[0], address[1]));
        if (size + kChecksumBytes > read.size())
            continue;
        bool ok = true;
        for (std::size_t i = 0; ok && i < size; ++i) {
            ok = read[i].trust != ByteTrust::Doubtful;
            sum = AddToChecksum(sum, read[i].value);
        }
        ok = ok && read[size].trust == ByteTrust::Clean && read[size + 1].trust == ByteTrust::Clean &&
             sum == MakeWord(read[size].value, read[size + 1].value);
        // The record ends there: in doubt, in silence, at the recording's end, or as the
        // check of its end found when it was read to that size.
        const std::size_t after = size + kChecksumBytes;
        if (after < read.size())
            ok = ok && read[after].trust == ByteTrust::Doubtful;
        else if (record.checksumread && size == record.body.size())
            ok = ok && record.structureok;
        if (ok) {
            ++matches;
            settled = static_cast<BYTE>(reading.address[at].value ^ flip);
            settledsize = size;
            settledsum = sum;
        }
    }
    if (matches != 1)
        return;
    // The reading after the size settled is no part of the record.
    const auto beyond = [settledsize, at](const Place& place) {
        return place.part == Part::Checksum || (place.part == Part::Body && place.at >= settledsize) ||
               (place.part == Part::Address && place.at == at);
    };
    Repairs kept;
    for (std::size_t i = 0; i < reading.repairs.places.size(); ++i) {
        if (beyond(reading.repairs.places[i]))
            continue;
        kept.moves.push_back(reading.repairs.moves[i]);
        kept.places.push_back(reading.repairs.places[i]);
    }
    kept.first = reading.repairs.first;
    reading.repairs = kept;
    record.checksum = MakeWord(read[settledsize].value, read[settledsize + 1].value);
    record.checksumtrust.fill(ByteTrust::Clean);
    record.checksumread = true;
    record.body.resize(settledsize);
    record.trust.resize(settledsize);
    record.bytetime.resize(settledsize);
    record.sum = settledsum;
    record.structureok = true;
    reading.unsettled = Unsettled{};
    reading.reader.cut = false;   // the record ended before the recording did
    TapeByte byte = reading.address[at];
    byte.value = settled;
    byte.trust = ByteTrust::Repaired;
    byte.repairedbits = bits;
    record.addresstrust[at] = ByteTrust::Repaired;
    record.addresssettled = doubtful;
    record.headerdoubtful = reading.headerdoubtful;
    record.firstdoubtful = reading.firstdoubtful;
    AddTrust(record, byte, reading.repairs, Part::Address, at);
    reading.address[at] = byte;
    BYTE address[kAddressBytes];
    for (std::size_t i = 0; i < kAddressBytes; ++i)
        address[i] = reading.address[i].value;
    record.startaddress = MakeWord(address[0], address[1]);
    record.endaddress = MakeWord(address[2], address[3]);
}

// What the reading so far makes of `record`: where the recording cut it, its speed, the
// trust of its repaired bits, what it confirms by itself, and its outcome.
void Conclude(const Reading& reading, FoundRecord& record)
{
    const Reader& reader = reading.reader;
    if (reader.cut)
        record.cutat = reader.feed.endtime;
    const double period =
        reader.cleanbits > 0 ? reader.periods / reader.cleanbits : reading.lock.period;
    record.speed = kNominalBit / period - 1.0;
    ConfirmRepairs(record, reading.repairs);
    ConfirmByItself(record);
    record.outcome = DecideOutcome(record);
    // Unless a matching checksum confirms them, rebuilt bytes are in doubt too.
    const int first = FirstDoubtfulByte(record);
    if (first >= 0 && static_cast<std::size_t>(first) < record.bytetime.size()) {
        const double time = record.bytetime[static_cast<std::size_t>(first)];
        if (record.firstdoubtful < 0 || time < record.firstdoubtful)
            record.firstdoubtful = time;
    }
}

void Finish(Reading& reading)
{
    Conclude(reading, reading.record);
    DropBefore(reading.reader.feed, reading.reader.clock.start);
}

} // namespace

bool ReadRecord(EdgeFeed& feed, const RecordSettings& settings, double latest,
                FoundRecord& record, RecordSearch& search)
{
    Reading reading(feed, record);
    if (!Locate(reading, settings, latest, search))
        return false;
    record = FoundRecord{};
    record.position = reading.lock.leaderstart;
    record.framed = reading.reader.clock.start;
    record.inverted = reading.lock.inverted;
    reading.reader.periods = 0;
    reading.reader.cleanbits = 0;
    const bool header = ReadHeader(reading);
    if (header && search.headed)
        search.headed(record);
    if (header && search.headeronly) {
        FoundRecord alone = record;
        Conclude(reading, alone);
        if (search.headeronly(alone)) {
            record = std::move(alone);
            DropBefore(feed, reading.reader.clock.start);
            return true;
        }
    }
    if (header) {
        if (ReadBody(reading) && ReadChecksum(reading))
            CheckEnd(reading);
        SizeByChecksum(reading);
    }
    Finish(reading);
    if (reading.entry) {
        EndEntry(*search.handover, reading.reader.clock);
        search.handover->entryrecord = true;
        search.handover->lockspeed = reading.reader.cleanbits == 0;
    }
    return true;
}

bool TakesPlaceOf(const LostLeader& lost, double leaderend, double period)
{
    const double leader = 8.0 * kLeaderBytes * period;
    return leaderend - lost.position <= leader * (1.0 + kLeaderSlack) ||
           std::fabs(leaderend - lost.lostat - leader) <= leader * kLeaderSlack;
}
