// SPDX-License-Identifier: MIT
// The record, element by element, read through the bit clock. Framing, the gap and the
// end of the record are all found by timing and bit patterns, never by counting bytes
// from wherever a search happened to stop.
#include "Records.h"

#include <bitset>
#include <cstddef>
#include <cstdint>

namespace {

constexpr int kFrameBits = 48;                 // the last leader byte and the preamble
constexpr std::uint64_t kFramePattern = 0x80FEFEFEFEFEull;
constexpr std::uint64_t kFrameMask = (1ull << kFrameBits) - 1;
constexpr std::size_t kFrameMisfits = 2;       // bits wrong or doubtful, of 48
constexpr std::uint64_t kLeaderPair = 0x8080;  // two leader bytes, the last 16 bits read
constexpr int kMostAfterLeader = 96;           // bits: the preamble ends 40 after the leader
constexpr int kRescueLeaderBytes = 32;         // a leader this long, then lost: look for the gap
constexpr int kRescueBits = 48 * 8;            // how far past the loss the gap may lie
constexpr double kGapQuiet = 0.15;             // bits after the last name bit with no boundary
constexpr int kLostBits = 24;                  // doubtful in a row: the leader is gone
constexpr double kGapBits = static_cast<double>(kGapSamples) / kSamplesPerBit;
constexpr double kGapSnap = 0.2;               // bits: where the first address bit may start
constexpr double kLostSeconds = 0.6;           // no edge at all this long: the record is gone
constexpr int kLostBytes = 32;                 // or this many doubtful bytes in a row
constexpr int kMostSettledBits = 2;            // doubtful bits the checksum may settle
constexpr double kLookAhead = 1.25;            // bits of edges a bit needs past its start
constexpr double kKeepBehind = 0.3;            // bits of edges kept before the current bit
constexpr std::size_t kCompactEdges = 8192;

static_assert(kFramePattern <= kFrameMask);

struct Reader {
    EdgeFeed& feed;
    BitClock clock;
    bool inverted = false;
    bool cut = false;
    int silentbits = 0;       // bits in a row with no edge at all
    double periods = 0;       // the sum of the clock's period over the clean bits read
    int cleanbits = 0;
};

struct TapeByte {
    BYTE value = 0;
    ByteTrust trust = ByteTrust::Clean;
    BYTE repairedbits = 0;        // the bits reconstructed by the clock
    BYTE doubtfulbits = 0;        // the bits that could not be read
    double time = 0;              // where the byte began
    BitReading last;              // its eighth bit, for the caller that holds the clock
};

void Compact(EdgeFeed& feed)
{
    if (feed.first < kCompactEdges || feed.first * 2 < feed.edges.size())
        return;
    feed.edges.erase(feed.edges.begin(), feed.edges.begin() + static_cast<std::ptrdiff_t>(feed.first));
    feed.first = 0;
}

// Uses up the edges before `time`.
void DropBefore(EdgeFeed& feed, double time)
{
    while (feed.first < feed.edges.size() && feed.edges[feed.first].time < time)
        ++feed.first;
    Compact(feed);
}

// Reads the bit at the clock; false when the recording ends inside it.
bool ReadClockBit(Reader& reader, BitReading& bit)
{
    const double start = reader.clock.start;
    const double period = reader.clock.period;
    FeedUntil(reader.feed, start + kLookAhead * period);
    if (reader.feed.ended && reader.feed.endtime < start + 0.95 * period) {
        reader.cut = true;
        return false;
    }
    DropBefore(reader.feed, start - kKeepBehind * period);
    const EdgeFeed& feed = reader.feed;
    bit = ReadBit(feed.edges.data() + feed.first, feed.edges.size() - feed.first, start, period,
                  reader.inverted);
    reader.silentbits = bit.edges == 0 ? reader.silentbits + 1 : 0;
    if (bit.trust == BitTrust::Clean) {
        reader.periods += period;
        ++reader.cleanbits;
    }
    return true;
}

ByteTrust Worse(ByteTrust trust, BitTrust bit)
{
    if (bit == BitTrust::Doubtful)
        return ByteTrust::Doubtful;
    if (bit == BitTrust::Repaired && trust == ByteTrust::Clean)
        return ByteTrust::Repaired;
    return trust;
}

// Eight bits, most significant first. With `holdlast` the clock stays at the eighth bit's
// start, for the caller to move on from it (across the gap, or by AdvanceClock).
bool ReadTapeByte(Reader& reader, bool holdlast, TapeByte& byte)
{
    byte = TapeByte{};
    byte.time = reader.clock.start;
    for (int i = 0; i < 8; ++i) {
        BitReading bit;
        if (!ReadClockBit(reader, bit))
            return false;
        byte.value = static_cast<BYTE>((byte.value << 1) | bit.value);
        byte.trust = Worse(byte.trust, bit.trust);
        if (bit.trust == BitTrust::Repaired)
            byte.repairedbits = static_cast<BYTE>(byte.repairedbits | (0x80 >> i));
        if (bit.trust == BitTrust::Doubtful)
            byte.doubtfulbits = static_cast<BYTE>(byte.doubtfulbits | (0x80 >> i));
        byte.last = bit;
        if (i < 7 || !holdlast)
            AdvanceClock(reader.clock, bit);
    }
    return true;
}

// The gap lies below the midline for 80 nominal samples after the last name bit; whatever
// a filter or resampler made of it, the first address bit starts a known time after the
// last name bit. Only an edge close to that time may move the clock.
bool CrossGap(Reader& reader)
{
    const double period = reader.clock.period;
    const double predicted = reader.clock.start + period * (1.0 + kGapBits);
    FeedUntil(reader.feed, predicted + kLookAhead * period);
    if (reader.feed.ended && reader.feed.endtime < predicted + 0.95 * period) {
        reader.cut = true;
        return false;
    }
    DropBefore(reader.feed, predicted - kGapSnap * period);
    double best = kGapSnap * period;
    double start = predicted;
    for (std::size_t i = reader.feed.first; i < reader.feed.edges.size(); ++i) {
        const Edge& edge = reader.feed.edges[i];
        if (edge.time > predicted + kGapSnap * period)
            break;
        const double distance = edge.time > predicted ? edge.time - predicted : predicted - edge.time;
        if (edge.rising != reader.inverted && distance <= best) {
            best = distance;
            start = edge.time;
        }
    }
    reader.clock.start = start;
    return true;
}

// True when the bit just read (clean, with no edge ending it) is the last bit of the name:
// nothing starts a bit for the gap's length, then a boundary edge comes where the first
// address bit must begin. The clock is then moved onto that edge.
bool AtGap(Reader& reader, const BitReading& bit)
{
    if (bit.trust != BitTrust::Clean || bit.endfound)
        return false;
    const double period = reader.clock.period;
    const double start = reader.clock.start;
    const double predicted = start + period * (1.0 + kGapBits);
    FeedUntil(reader.feed, predicted + kLookAhead * period);
    double found = -1;
    for (std::size_t i = reader.feed.first; i < reader.feed.edges.size(); ++i) {
        const Edge& edge = reader.feed.edges[i];
        if (edge.time > predicted + kGapSnap * period)
            break;
        if (edge.rising == reader.inverted || edge.time < start + (1.0 + kGapQuiet) * period)
            continue;
        if (edge.time < predicted - kGapSnap * period)
            return false;   // a bit starts inside the gap: this is no gap
        if (found < 0)
            found = edge.time;
    }
    if (found < 0)
        return false;
    reader.clock.start = found;
    return true;
}

enum class Framing {
    Framed,     // the preamble read: the type byte comes next
    AtGap,      // the preamble and header lost, found again at the gap: addresses next
    Lost,
};

// Reads bits from the lock until the leader's last byte and the preamble have passed, for
// a leader of any length. Lost when the leader is lost or no preamble follows it (a run of
// 0x00 bytes in a body looks like a leader to the lock), or the recording ends. A long
// leader lost in a dropout may have taken the preamble and the header with it: the gap
// after the name, found by its timing, frames what follows.
Framing FrameRecord(Reader& reader)
{
    std::uint64_t bits = 0;
    std::uint64_t doubtful = 0;
    int doubtfulrun = 0;
    int sinceleader = 0;
    int leaderbytes = 0;
    int rescue = -1;   // bits read since the leader was lost, when looking for the gap
    for (int n = 0;; ++n) {
        BitReading bit;
        if (!ReadClockBit(reader, bit))
            return Framing::Lost;
        const bool bad = bit.trust == BitTrust::Doubtful;
        bits = ((bits << 1) | static_cast<std::uint64_t>(bit.value)) & kFrameMask;
        doubtful = ((doubtful << 1) | (bad ? 1u : 0u)) & kFrameMask;
        if (rescue >= 0 && (doubtful & 0xFF) == 0 && AtGap(reader, bit))
            return Framing::AtGap;
        AdvanceClock(reader.clock, bit);
        doubtfulrun = bad ? doubtfulrun + 1 : 0;
        const bool leaderpair = (bits & 0xFFFF) == kLeaderPair && (doubtful & 0xFFFF) == 0;
        sinceleader = leaderpair ? 0 : sinceleader + 1;
        if (leaderpair)
            ++leaderbytes;
        if (n + 1 >= kFrameBits &&
            std::bitset<kFrameBits>((bits ^ kFramePattern) | doubtful).count() <= kFrameMisfits)
            return Framing::Framed;
        if (rescue >= 0) {
            if (++rescue > kRescueBits)
                return Framing::Lost;
        } else if (doubtfulrun >= kLostBits || sinceleader > kMostAfterLeader) {
            if (leaderbytes < kRescueLeaderBytes || doubtfulrun < kLostBits)
                return Framing::Lost;
            rescue = 0;
        }
    }
}

bool FindLeader(EdgeFeed& feed, const RecordSettings& settings, double latest,
                LeaderLock& lock, RecordSearch& search)
{
    LeaderSearch leader;
    StartLeaderSearch(leader, settings.polarity);
    std::size_t next = feed.first;
    for (;;) {
        if (next >= feed.edges.size()) {
            feed.first = next;
            Compact(feed);
            next = feed.first;
            if (feed.ended || !feed.more || !feed.more(feed)) {
                feed.ended = true;
                return false;
            }
            continue;
        }
        const Edge edge = feed.edges[next++];
        if (edge.time > latest)
            return false;
        const bool locked = FeedLeader(leader, edge, lock);
        if (leader.mostpairs >= kLockPairs / 2)
            search.sawtape = true;
        if (locked) {
            feed.first = next;
            return true;
        }
    }
}

// Where a reconstructed bit lies: in an address byte, the body or the checksum.
enum class Part { Address, Body, Checksum };

struct Place {
    Part part;
    std::size_t at;
};

// The bits reconstructed under the checksum. If one of them is wrong, the sum moves by
// its weight; if some of them are wrong together and their moves cancel (0x34 -> 0x30 with
// 0x49 -> 0x4D), the checksum cannot see it. `moves` holds each bit's move.
struct Repairs {
    std::vector<std::uint16_t> moves;
    std::vector<Place> places;
    double first = -1;   // where the first one lies
};

constexpr std::size_t kMostRepairs = 48;   // more, and some of them cancel anyway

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

void AddTrust(FoundRecord& record, const TapeByte& byte, Repairs& repairs, Part part,
              std::size_t at)
{
    if (byte.trust == ByteTrust::Doubtful && record.firstdoubtful < 0)
        record.firstdoubtful = byte.time;
    const bool sumside = part != Part::Checksum;
    const std::uint16_t weight = part == Part::Checksum && at == 1 ? 0x100 : 1;
    NoteRepair(repairs, byte.value, byte.repairedbits, weight, sumside, Place{part, at}, byte.time);
}

// True when some of the reconstructed bits could all be wrong with the sum still matching:
// a subset of their moves that adds up to 0 modulo 65536.
bool ChecksumBlind(const Repairs& repairs)
{
    if (repairs.moves.size() > kMostRepairs)
        return true;
    std::bitset<65536> reached;   // sums of non-empty subsets
    for (std::uint16_t move : repairs.moves) {
        const std::bitset<65536> moved = (reached << move) | (reached >> (65536u - move));
        reached |= moved;
        reached.set(move);
    }
    return reached.test(0);
}

// The checksum cannot vouch for the reconstructed bits: their bytes are doubtful after all.
void Unconfirm(FoundRecord& record, const Repairs& repairs)
{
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

// The byte under the checksum with doubtful bits, when there is just one.
struct Unsettled {
    int bytes = 0;
    std::size_t at = 0;       // body index; the body's size and up for the checksum bytes
    BYTE bits = 0;
};

void NoteDoubtful(Unsettled& unsettled, std::size_t at, const TapeByte& byte)
{
    if (byte.trust != ByteTrust::Doubtful)
        return;
    if (unsettled.bytes++ == 0) {
        unsettled.at = at;
        unsettled.bits = byte.doubtfulbits;
    }
}

// One byte with one or two doubtful bits and everything else read well: of the values
// those bits allow, the checksum accepts at most one. Any error elsewhere makes the sum
// fail for all of them, so the check stays a check: it is never solved for the byte.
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
    for (int flip = 0; flip < 256; ++flip) {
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
        NoteRepair(repairs, settled, unsettled.bits, at == 0 ? 1 : 0x100, false,
                   Place{Part::Checksum, at}, time);
    }
    record.firstdoubtful = -1;
}

} // namespace

bool FeedUntil(EdgeFeed& feed, double time)
{
    while (feed.done < time) {
        if (feed.ended || !feed.more || !feed.more(feed)) {
            feed.ended = true;
            return false;
        }
    }
    return true;
}

Outcome DecideOutcome(const FoundRecord& record, bool repairedbits)
{
    bool addressdoubtful = false;
    for (ByteTrust trust : record.addresstrust)
        addressdoubtful = addressdoubtful || trust == ByteTrust::Doubtful;
    // With the size itself in doubt, the end of the file says nothing of the record.
    if (record.cutat >= 0 && !addressdoubtful)
        return Outcome::Cut;
    if (!record.checksumread || !record.structureok || record.headerdoubtful ||
        record.sum != record.checksum || record.firstdoubtful >= 0)
        return Outcome::Mismatch;
    return repairedbits ? Outcome::Repaired : Outcome::Verified;
}

const char* DistrustReason(const FoundRecord& record)
{
    if (record.outcome != Outcome::Mismatch)
        return nullptr;
    bool addressdoubtful = false;
    for (ByteTrust trust : record.addresstrust)
        addressdoubtful = addressdoubtful || trust == ByteTrust::Doubtful;
    if (addressdoubtful)
        return "doubtful addresses";
    if (!record.checksumread)
        return "signal lost before the checksum";
    if (!record.structureok)
        return "the signal goes on past the record's size";
    if (record.sum != record.checksum)
        return "checksum mismatch";
    if (record.headerdoubtful)
        return "doubtful type or name";
    return "doubtful bytes the checksum cannot confirm";
}

bool ReadRecord(EdgeFeed& feed, const RecordSettings& settings, double latest,
                FoundRecord& record, RecordSearch& search)
{
    LeaderLock lock;
    Reader reader{feed, BitClock{}, false, false, 0};
    Framing framing = Framing::Lost;
    TapeByte rescued[kAddressBytes];   // the addresses read after a gap found by its timing
    for (;;) {
        if (!FindLeader(feed, settings, latest, lock, search))
            return false;
        StartClock(reader.clock, lock, settings.clock);
        reader.inverted = lock.inverted;
        framing = FrameRecord(reader);
        if (framing == Framing::Framed)
            break;
        // Found again at the gap: only four clean address bytes after it make it a record.
        bool clean = framing == Framing::AtGap;
        for (std::size_t i = 0; clean && i < kAddressBytes; ++i)
            clean = ReadTapeByte(reader, false, rescued[i]) && rescued[i].trust == ByteTrust::Clean;
        if (clean)
            break;
        if (reader.cut)
            return false;   // the recording ends in the leader: no record to speak of
        DropBefore(feed, reader.clock.start);
    }

    record = FoundRecord{};
    record.position = lock.leaderstart;
    record.inverted = lock.inverted;
    reader.periods = 0;
    reader.cleanbits = 0;
    Repairs repairs;              // bits reconstructed where the checksum covers them
    auto finish = [&]() {
        if (reader.cut)
            record.cutat = feed.endtime;
        const double period =
            reader.cleanbits > 0 ? reader.periods / reader.cleanbits : lock.period;
        record.speed = kNominalBit / period - 1.0;
        if (!repairs.moves.empty() && ChecksumBlind(repairs))
            Unconfirm(record, repairs);
        record.outcome = DecideOutcome(record, !repairs.moves.empty());
        DropBefore(feed, reader.clock.start);
        return true;
    };
    // Type and name are outside the checksum: a reconstructed bit there can never be
    // checked, so it counts as doubtful.
    auto header = [&](const TapeByte& byte, ByteTrust& trust) {
        trust = byte.trust == ByteTrust::Clean ? ByteTrust::Clean : ByteTrust::Doubtful;
        if (trust != ByteTrust::Clean) {
            record.headerdoubtful = true;
            if (record.firstdoubtful < 0)
                record.firstdoubtful = byte.time;
        }
    };

    TapeByte byte;
    if (framing == Framing::AtGap) {
        // Type and name went with the preamble: the record is read for its body, and its
        // header stays doubtful, so it can never be trusted.
        record.typetrust = ByteTrust::Doubtful;
        record.nametrust.fill(ByteTrust::Doubtful);
        record.headerdoubtful = true;
        record.firstdoubtful = reader.clock.start;
    } else if (!ReadTapeByte(reader, false, byte)) {
        return finish();
    } else {
        record.type = byte.value;
        header(byte, record.typetrust);
    }
    for (int i = 0; framing == Framing::Framed && i < kNameBytes; ++i) {
        if (!ReadTapeByte(reader, true, byte)) {
            record.namelength = i;   // the characters before the cut
            return finish();
        }
        const std::size_t at = static_cast<std::size_t>(i);
        record.name[at] = byte.value;
        header(byte, record.nametrust[at]);
        if (byte.value == 0 || i + 1 == kNameBytes) {
            record.namelength = byte.value == 0 ? i : i + 1;
            if (!CrossGap(reader))
                return finish();
            break;
        }
        AdvanceClock(reader.clock, byte.last);
    }

    BYTE address[kAddressBytes] = {};
    for (std::size_t i = 0; i < kAddressBytes; ++i) {
        if (framing == Framing::AtGap)
            byte = rescued[i];
        else if (!ReadTapeByte(reader, false, byte))
            return finish();
        address[i] = byte.value;
        record.addresstrust[i] = byte.trust;
        record.sum = AddToChecksum(record.sum, byte.value);
        if (byte.trust == ByteTrust::Doubtful)
            record.headerdoubtful = true;
        AddTrust(record, byte, repairs, Part::Address, i);
    }
    record.startaddress = MakeWord(address[0], address[1]);
    record.endaddress = MakeWord(address[2], address[3]);

    const std::size_t size =
        static_cast<std::uint16_t>(record.endaddress - record.startaddress);
    const int lostbits = static_cast<int>(kLostSeconds / reader.clock.period);
    int doubtfulrun = 0;
    Unsettled unsettled;
    record.body.reserve(size);
    record.trust.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        if (!ReadTapeByte(reader, false, byte))
            return finish();
        record.body.push_back(byte.value);
        record.trust.push_back(byte.trust);
        record.sum = AddToChecksum(record.sum, byte.value);
        AddTrust(record, byte, repairs, Part::Body, i);
        NoteDoubtful(unsettled, i, byte);
        doubtfulrun = byte.trust == ByteTrust::Doubtful ? doubtfulrun + 1 : 0;
        if (reader.silentbits >= lostbits || doubtfulrun >= kLostBytes) {
            record.structureok = false;   // the signal is gone long before the size says
            return finish();
        }
    }

    BYTE checksum[kChecksumBytes] = {};
    for (std::size_t i = 0; i < kChecksumBytes; ++i) {
        if (!ReadTapeByte(reader, false, byte))
            return finish();
        checksum[i] = byte.value;
        record.checksumtrust[i] = byte.trust;
        AddTrust(record, byte, repairs, Part::Checksum, i);
        NoteDoubtful(unsettled, size + i, byte);
    }
    record.checksum = MakeWord(checksum[0], checksum[1]);
    record.checksumread = true;

    // A record ends in silence: a well-formed bit where none should be means the size read
    // from the end address is not the size on tape.
    BitReading after;
    if (ReadClockBit(reader, after) && after.trust == BitTrust::Clean)
        record.structureok = false;
    reader.cut = false;
    SettleByChecksum(record, unsettled, repairs);
    return finish();
}
