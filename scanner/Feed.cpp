// SPDX-License-Identifier: MIT
// The edge feed and the bit clock's walk over it. Edges are kept only a little behind the
// current bit, so a feed holds a few blocks whatever the length of the recording.
#include "Feed.h"

#include <cstddef>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace {

constexpr double kKeepBehind = 0.3;            // bits of edges kept before the current bit
constexpr std::size_t kCompactEdges = 1024;   // a few blocks: what each reading at once holds
constexpr BYTE kTopBit = 0x80;
// A bit outside the checksum is firm when its farthest edge lies within this fraction of the
// tolerance of its place: a fault that makes the other value's cycles is seldom so exact.
constexpr double kFirmFit = 0.7;

ByteTrust Worse(ByteTrust trust, BitTrust bit)
{
    if (bit == BitTrust::Doubtful)
        return ByteTrust::Doubtful;
    if (bit == BitTrust::Repaired && trust == ByteTrust::Clean)
        return ByteTrust::Repaired;
    return trust;
}

// How many edges from the first on come before `time`, up to the first that does not: eight
// tested at a time, so that how many there are (which follows the signal) costs no branch.
std::size_t EdgesBefore(const Edge* edges, std::size_t count, double time)
{
    constexpr std::size_t kStride = 8;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128d limit = _mm_set1_pd(time);
#endif
    std::size_t n = 0;
    while (n + kStride <= count) {
        unsigned before = 0;
#if defined(__SSE2__) || defined(_M_X64)
        for (std::size_t j = 0; j < kStride; j += 2) {   // two times to a register
            const __m128d times =
                _mm_loadh_pd(_mm_load_sd(&edges[n + j].time), &edges[n + j + 1].time);
            before |= static_cast<unsigned>(_mm_movemask_pd(_mm_cmplt_pd(times, limit))) << j;
        }
#else
        for (std::size_t j = 0; j < kStride; ++j)
            before |= static_cast<unsigned>(edges[n + j].time < time) << j;
#endif
        const auto leading = static_cast<std::size_t>(__builtin_ctz(~before));
        n += leading;
        if (leading < kStride)
            return n;
    }
    while (n < count && edges[n].time < time)
        ++n;
    return n;
}

} // namespace

bool Firm(const BitReading& bit)
{
    return bit.trust == BitTrust::Clean && bit.fit <= kFirmFit && bit.stray == 0;
}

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

void Compact(EdgeFeed& feed)
{
    if (feed.first < kCompactEdges || feed.first * 2 < feed.edges.size())
        return;
    feed.edges.erase(feed.edges.begin(), feed.edges.begin() + static_cast<std::ptrdiff_t>(feed.first));
    feed.first = 0;
}

void DropBefore(EdgeFeed& feed, double time)
{
    const std::size_t first = feed.first;
    feed.first = first + EdgesBefore(feed.edges.data() + first, feed.edges.size() - first, time);
    Compact(feed);
}

bool ReadClockBit(Reader& reader, BitReading& bit)
{
    const double start = reader.clock.start;
    const double period = reader.clock.period;
    FeedUntil(reader.feed, start + kLookAhead * period);
    if (reader.feed.ended && reader.feed.endtime < start + kWholeBit * period) {
        reader.cut = true;
        return false;
    }
    DropBefore(reader.feed, start - kKeepBehind * period);
    const EdgeFeed& feed = reader.feed;
    ReadBit(bit, feed.edges.data() + feed.first, feed.edges.size() - feed.first, start, period,
            reader.inverted, reader.clock.places);
    reader.silentbits = bit.edges == 0 ? reader.silentbits + 1 : 0;
    if (bit.trust == BitTrust::Clean) {
        reader.periods += period;
        ++reader.cleanbits;
    }
    return true;
}

bool ReadTapeByte(Reader& reader, bool holdlast, TapeByte& byte,
                  const std::function<bool(const BitReading&)>& stop)
{
    byte = TapeByte{};
    byte.time = reader.clock.start;
    // Each bit is read where the byte keeps its last one: a bit not read leaves it as it was.
    BitReading& bit = byte.last;
    for (int i = 0; i < 8; ++i) {
        if (!ReadClockBit(reader, bit))
            return false;
        byte.value = static_cast<BYTE>((byte.value << 1) | bit.value);
        byte.trust = Worse(byte.trust, bit.trust);
        if (bit.trust == BitTrust::Repaired)
            byte.repairedbits = static_cast<BYTE>(byte.repairedbits | (kTopBit >> i));
        if (bit.trust == BitTrust::Doubtful)
            byte.doubtfulbits = static_cast<BYTE>(byte.doubtfulbits | (kTopBit >> i));
        byte.firm = byte.firm && Firm(bit);
        byte.loosest = std::max(byte.loosest, bit.fit);
        if (i < 7 && stop && stop(bit)) {
            byte.stopped = true;
            return true;
        }
        if (i < 7 || !holdlast)
            AdvanceClock(reader.clock, bit);
    }
    return true;
}
