// SPDX-License-Identifier: MIT
// Framing by bit patterns and timing, never by counting bytes from wherever a search
// happened to stop.
#include "Framing.h"

#include <bitset>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int kFrameBits = 8 * (1 + kPreambleBytes);   // the last leader byte and the preamble

constexpr std::uint64_t FramePattern()
{
    std::uint64_t pattern = kLeaderByte;
    for (int i = 0; i < kPreambleBytes; ++i)
        pattern = (pattern << 8) | kPreambleByte;
    return pattern;
}

constexpr std::uint64_t kFramePattern = FramePattern();
constexpr std::uint64_t kFrameMask = (1ull << kFrameBits) - 1;
constexpr std::size_t kFrameMisfits = 2;       // bits wrong or doubtful, of 48
// In hiss the clean bits frame it, whatever the doubtful ones read: a frame a byte off
// differs from the pattern in six bits.
constexpr std::size_t kFrameWrong = 2;         // clean bits of the other value, of 48
constexpr std::size_t kFrameDoubts = 8;        // doubtful bits, of 48
constexpr std::uint64_t kLeaderPair = (std::uint64_t{kLeaderByte} << 8) | kLeaderByte;
constexpr std::uint64_t kPairMask = 0xFFFF;    // the last two bytes read
constexpr std::uint64_t kByteMask = 0xFF;      // the last byte read
constexpr int kMostAfterLeader = 96;           // bits: the preamble ends 40 after the leader
constexpr int kRescueBits = 48 * 8;            // how far past the loss the gap may lie
constexpr double kGapQuiet = 0.15;             // bits after the last name bit with no boundary
constexpr int kLostBits = 24;                  // doubtful in a row: the leader is gone
constexpr std::size_t kLeaderDoubts = 2;       // doubtful bits of 16 in a pair that still
                                               // reads as the leader: hiss, not its end
constexpr double kGapBits = static_cast<double>(kGapSamples) / kSamplesPerBit;
constexpr double kGapSnap = 0.2;               // bits: where the first address bit may start
constexpr double kZeroBoundary = 12.0 / kSamplesPerBit;   // bits: the boundary inside a 0

static_assert(kFrameBits == 48);

bool FramedHere(std::uint64_t bits, std::uint64_t doubtful)
{
    const std::bitset<kFrameBits> wrong(bits ^ kFramePattern);
    const std::bitset<kFrameBits> doubts(doubtful);
    return (wrong | doubts).count() <= kFrameMisfits ||
           ((wrong & ~doubts).count() <= kFrameWrong && doubts.count() <= kFrameDoubts);
}
static_assert(kFramePattern == 0x80FEFEFEFEFEull);
static_assert(kFramePattern <= kFrameMask);

// True when the bit just read (clean, with no edge ending it) is the last bit of the name:
// nothing starts a bit for the gap's length, then a boundary edge comes where the first
// address bit must begin. The clock is then moved onto that edge.
} // namespace

GapAfter LookForGap(Reader& reader)
{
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
            return GapAfter::No;   // a bit starts inside the gap: this is no gap
        if (found < 0)
            found = edge.time;
    }
    if (found < 0)
        return GapAfter::Unknown;
    reader.clock.start = found;
    return GapAfter::Yes;
}

bool FindGapAhead(Reader& reader, double within, FoundGap& gap)
{
    const double period = reader.clock.period;
    const double start = reader.clock.start;
    // From the last boundary of the name's last bit (a 0's, at 12/38) to the first address bit.
    const double span = (1.0 + kGapBits - kZeroBoundary) * period;
    FeedUntil(reader.feed, start + within + span + kLookAhead * period);
    const EdgeFeed& feed = reader.feed;
    double last = -1;           // the boundary before
    int middles = 0;            // middle edges since it
    for (std::size_t i = feed.first; i < feed.edges.size(); ++i) {
        const Edge& edge = feed.edges[i];
        if (edge.time < start)
            continue;
        if (edge.rising == reader.inverted) {
            ++middles;
            continue;
        }
        if (last >= 0 && middles == 1 && std::fabs(edge.time - last - span) <= kGapSnap * period) {
            gap.lastbit = last - kZeroBoundary * period;
            gap.address = edge.time;
            return true;
        }
        if (edge.time > start + within + span)
            return false;
        last = edge.time;
        middles = 0;
    }
    return false;
}

bool AtGap(Reader& reader, const BitReading& bit)
{
    if (bit.endfound || bit.edges == 0)
        return false;
    return LookForGap(reader) == GapAfter::Yes;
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

namespace {

// One bit read since the last leader byte, kept for the header found by timing.
struct HeldBit {
    int value;
    bool clean;
    bool firm;
    double fit;
};

TapeByte HeldByte(const std::vector<HeldBit>& held, std::size_t first)
{
    TapeByte byte;
    for (std::size_t i = first; i < first + 8; ++i) {
        byte.value = static_cast<BYTE>((byte.value << 1) | held[i].value);
        if (!held[i].clean)
            byte.trust = ByteTrust::Doubtful;
        byte.firm = byte.firm && held[i].firm;
        byte.loosest = std::max(byte.loosest, held[i].fit);
    }
    return byte;
}

// The type and name found by timing, back from the gap: the terminator (or the 17th
// character) last, the characters before it, the type before them, and before the type a
// clean preamble byte that follows another, the leader or the damage.
bool HeaderBeforeGap(const std::vector<HeldBit>& held, FramedHeader& header)
{
    std::vector<TapeByte> bytes;   // the last first
    bool preamble = false;
    for (std::size_t end = held.size(); end >= 8 && !preamble; end -= 8) {
        const TapeByte byte = HeldByte(held, end - 8);
        if (byte.trust == ByteTrust::Clean && byte.value == kPreambleByte && bytes.size() >= 2) {
            if (end < 16) {
                preamble = true;
            } else {
                const TapeByte previous = HeldByte(held, end - 16);
                preamble = previous.trust != ByteTrust::Clean ||
                           previous.value == kPreambleByte || previous.value == kLeaderByte;
            }
            if (preamble)
                break;
        }
        if (byte.trust != ByteTrust::Clean || bytes.size() > kNameBytes)
            return false;   // damage before the preamble was found again: no header to place
        bytes.push_back(byte);
    }
    if (!preamble)
        return false;
    const std::size_t names = bytes.size() - 1;
    const bool terminated = bytes.front().value == 0;
    if (!terminated && names != kNameBytes)
        return false;
    for (std::size_t i = terminated ? 1 : 0; i < names; ++i)
        if (bytes[i].value == 0)
            return false;
    header.found = true;
    header.type = bytes.back();
    header.namebytes = static_cast<int>(names);
    for (std::size_t i = 0; i < names; ++i)
        header.name[i] = bytes[names - 1 - i];
    return true;
}

} // namespace

bool SameState(const LeaderState& a, const LeaderState& b)
{
    return a.start == b.start && a.period == b.period && a.places.zero == b.places.zero &&
           a.places.one == b.places.one && a.inverted == b.inverted &&
           a.silentbits == b.silentbits && a.bits == b.bits && a.doubtful == b.doubtful;
}

Framing FrameRecord(Reader& reader, FrameFacts& facts, LeaderMarks* marks)
{
    std::uint64_t bits = 0;
    std::uint64_t doubtful = 0;
    int doubtfulrun = 0;
    int sinceleader = 0;
    int rescue = -1;   // bits read since the leader was lost, when looking for the gap
    std::vector<HeldBit> held;
    facts = FrameFacts{};
    for (int n = 0;; ++n) {
        BitReading bit;
        if (!ReadClockBit(reader, bit))
            return Framing::Lost;
        const bool bad = bit.trust == BitTrust::Doubtful;
        bits = ((bits << 1) | static_cast<std::uint64_t>(bit.value)) & kFrameMask;
        doubtful = ((doubtful << 1) | (bad ? 1u : 0u)) & kFrameMask;
        held.push_back(HeldBit{bit.value, bit.trust == BitTrust::Clean, Firm(bit), bit.fit});
        // After a long leader, the gap frames the record whatever came before it.
        if (facts.leaderbytes >= kRescueLeaderBytes && bit.trust == BitTrust::Clean &&
            (doubtful & kByteMask) == 0 && AtGap(reader, bit)) {
            HeaderBeforeGap(held, facts.header);
            return Framing::AtGap;
        }
        AdvanceClock(reader.clock, bit);
        doubtfulrun = bad ? doubtfulrun + 1 : 0;
        const bool leaderpair = (bits & kPairMask) == kLeaderPair && (doubtful & kPairMask) == 0;
        const bool inleader = (bits & kPairMask) == kLeaderPair &&
                              std::bitset<16>(doubtful & kPairMask).count() <= kLeaderDoubts;
        sinceleader = inleader ? 0 : sinceleader + 1;
        if (leaderpair) {
            ++facts.leaderbytes;
            facts.leaderend = reader.clock.start;
            held.clear();
        }
        if (n + 1 >= kFrameBits && FramedHere(bits, doubtful))
            return Framing::Framed;
        if (rescue >= 0) {
            // The leader read again soon after a burst of hiss: followed as before.
            if (inleader && rescue <= kMostAfterLeader)
                rescue = -1;
            else if (++rescue > kRescueBits)
                return Framing::Lost;
        } else if (doubtfulrun >= kLostBits || sinceleader > kMostAfterLeader) {
            if (facts.leaderbytes < kRescueLeaderBytes)
                return Framing::Lost;
            rescue = 0;
        }
        // Here, past a clean leader byte, the rest of the reading depends on this alone.
        if (marks != nullptr && leaderpair && rescue < 0 && n + 1 >= kFrameBits &&
            facts.leaderbytes >= kRescueLeaderBytes &&
            (facts.leaderend >= marks->entry || facts.leaderend >= marks->exit)) {
            const LeaderState state{reader.clock.start, reader.clock.period, reader.clock.places,
                                    reader.inverted, reader.silentbits, bits, doubtful};
            if (facts.leaderend >= marks->exit) {
                marks->atexit = state;
                return Framing::Handed;
            }
            if (!marks->entered) {
                marks->entered = true;
                marks->atentry = state;
                reader.clock.lowest = reader.clock.highest = reader.clock.period;
            }
        }
    }
}

// The gap lies below the midline for 80 nominal samples after the last name bit; whatever
// a filter or resampler made of it, the first address bit starts a known time after the
// last name bit. Only an edge close to that time may move the clock.
bool CrossGap(Reader& reader)
{
    const double period = reader.clock.period;
    const double predicted = reader.clock.start + period * (1.0 + kGapBits);
    FeedUntil(reader.feed, predicted + kLookAhead * period);
    if (reader.feed.ended && reader.feed.endtime < predicted + kWholeBit * period) {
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
