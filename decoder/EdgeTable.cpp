// SPDX-License-Identifier: MIT
// Making the edge table of a block.
#include "EdgeTable.h"

#include <array>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace {

// The codes made by comparisons are those of the rule, for every span a block can hold.
constexpr bool CodesAgree()
{
    for (unsigned span = 2; span < 70000; ++span)
        if (CodeOfSpanAtOnce(span) != CodeOfSpan(span))
            return false;
    return true;
}
static_assert(CodesAgree());

// The table's bit reads are the bit rule's.
constexpr bool BitsFollowTheRule()
{
    constexpr BYTE kCycles[] = {kShort, kLong, kInvalid};
    constexpr BYTE kCodes[] = {kCodeShort, kCodeLong, kCodeInvalid};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            for (int c = 0; c < 3; ++c) {
                const BYTE cycles[] = {kCycles[a], kCycles[b], kCycles[c]};
                unsigned taken = 0;
                BitStep step = StepBit(kNoShortYet, cycles[taken++]);
                while (!step.ends)
                    step = StepBit(step.next, cycles[taken++]);
                const unsigned expected =
                    taken | unsigned{step.valid} << 2 | unsigned{step.bit} << 3;
                if (BitOfCodes(kCodes[a], kCodes[b], kCodes[c]) != expected)
                    return false;
            }
    return BitOfCodes(kCodeMeasured, kCodeShort, kCodeShort) == 0 &&
           BitOfCodes(kCodeShort, kCodeMeasured, kCodeShort) == 0 &&
           BitOfCodes(kCodeShort, kCodeShort, kCodeMeasured) == 0 &&
           BitOfCodes(kCodeLong, kCodeMeasured, kCodeMeasured) == 1 &&
           BitOfCodes(kCodeShort, kCodeLong, kCodeMeasured) == (2 | kBitValid);
}
static_assert(BitsFollowTheRule());

// Bit i is set when the sample at `at[i]` is high (its top bit is set), for i below 64.
inline std::uint64_t HighSamples(const BYTE* at)
{
#if defined(__SSE2__) || defined(_M_X64)
    std::uint64_t high = 0;
    for (int part = 0; part < 4; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
        high |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(bytes)) &
                                           0xFFFF)
                << (16 * part);
    }
    return high;
#else
    // Eight samples to a word: their top bits, gathered by one multiplication into a byte.
    std::uint64_t high = 0;
    for (int part = 0; part < 8; ++part) {
        std::uint64_t word = 0;
        std::memcpy(&word, at + 8 * part, sizeof word);   // little-endian: at[0] lowest
        const std::uint64_t tops = (word >> 7) & 0x0101010101010101;
        high |= ((tops * 0x0102040810204080) >> 56) << (8 * part);
    }
    return high;
#endif
}

// Edges a word holds at most before the rest are found one at a time: the cycles of a
// record are 11 or more samples long, so 64 samples of one hold six edges or fewer.
constexpr int kEdgesAtOnce = 6;

// The rising edges among the 64 samples at `at`: high samples that follow a low one.
// `beforeHigh` is whether the sample before them is high; it becomes whether the last is.
inline std::uint64_t RisingEdges(const BYTE* at, bool& beforeHigh)
{
    const std::uint64_t high = HighSamples(at);
    const std::uint64_t rises = high & ~((high << 1) | static_cast<std::uint64_t>(beforeHigh));
    beforeHigh = (high >> 63) != 0;
    return rises;
}

// Writes where the edges of one word are, from `base` on; returns the place after the last.
// Each of the first few is written whether there is an edge or not, and kept only when
// there is one: on real data how many edges a word holds cannot be predicted.
inline std::uint16_t* ListEdges(std::uint64_t rises, std::uint16_t base, std::uint16_t* out)
{
    for (int i = 0; i < kEdgesAtOnce; ++i) {
        *out = static_cast<std::uint16_t>(base + LowestBit(rises | (1ULL << 63)));
        out += rises != 0;
        rises &= rises - 1;
    }
    for (; rises != 0; rises &= rises - 1)
        *out++ = static_cast<std::uint16_t>(base + LowestBit(rises));
    return out;
}

#if defined(__GNUC__) && defined(__x86_64__)
// With SSSE3 (nearly every x86-64 processor since 2006, checked when the program starts), a
// word whose bytes of samples hold one edge each at most, as a record's do, is listed by
// table lookups in vector registers: the place of the edge in each byte, and then a shuffle
// that moves the bytes with an edge to the front.
struct PackTable {
    std::array<std::array<BYTE, 16>, 256> shuffle;   // for each set of lanes, 16-bit ones
    std::array<BYTE, 256> count;
};

constexpr PackTable MakePackTable()
{
    PackTable table{};
    for (unsigned lanes = 0; lanes < 256; ++lanes) {
        unsigned to = 0;
        for (unsigned lane = 0; lane < 8; ++lane)
            if ((lanes >> lane & 1) != 0) {
                table.shuffle[lanes][2 * to] = static_cast<BYTE>(2 * lane);
                table.shuffle[lanes][2 * to + 1] = static_cast<BYTE>(2 * lane + 1);
                ++to;
            }
        for (unsigned rest = 2 * to; rest < 16; ++rest)
            table.shuffle[lanes][rest] = 0x80;   // a zero lane
        table.count[lanes] = static_cast<BYTE>(to);
    }
    return table;
}

constexpr PackTable kPack = MakePackTable();

const bool kHaveSsse3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();

__attribute__((target("ssse3"))) std::size_t FindEdgesSsse3(const BYTE* samples,
                                                             std::size_t words, bool beforeHigh,
                                                             std::uint16_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    // The place of the one set bit of a nibble, in the low and in the high nibble of a byte.
    const __m128i lowPlace = _mm_setr_epi8(0, 0, 1, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0);
    const __m128i highPlace = _mm_setr_epi8(0, 4, 5, 0, 6, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0);
    const __m128i byteStarts = _mm_setr_epi16(0, 8, 16, 24, 32, 40, 48, 56);
    std::uint16_t* const first = out;
    // Two words at a time, a byte of edges to each lane.
    std::size_t word = 0;
    for (; word + 2 <= words; word += 2) {
        const std::uint64_t low = RisingEdges(samples + 64 * word, beforeHigh);
        const std::uint64_t high = RisingEdges(samples + 64 * word + 64, beforeHigh);
        const auto base = static_cast<std::uint16_t>(64 * word);
        const __m128i bytes =
            _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
        const __m128i crowded = _mm_and_si128(bytes, _mm_sub_epi8(bytes, ones));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(crowded, zero)) != 0xFFFF) {
            out = ListEdges(low, base, out);
            out = ListEdges(high, static_cast<std::uint16_t>(base + 64), out);
            continue;
        }
        const __m128i place = _mm_or_si128(
            _mm_shuffle_epi8(lowPlace, _mm_and_si128(bytes, nibble)),
            _mm_shuffle_epi8(highPlace, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble)));
        const __m128i starts = _mm_add_epi16(byteStarts, _mm_set1_epi16(static_cast<short>(base)));
        const __m128i lowAt = _mm_add_epi16(_mm_unpacklo_epi8(place, zero), starts);
        const __m128i highAt = _mm_add_epi16(_mm_unpackhi_epi8(place, zero),
                                             _mm_add_epi16(starts, _mm_set1_epi16(64)));
        const auto lanes =
            static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
        const unsigned lowLanes = lanes & 0xFF;
        const unsigned highLanes = (lanes >> 8) & 0xFF;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_shuffle_epi8(lowAt, _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                     kPack.shuffle[lowLanes].data()))));
        out += kPack.count[lowLanes];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_shuffle_epi8(highAt, _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                      kPack.shuffle[highLanes].data()))));
        out += kPack.count[highLanes];
    }
    if (word < words)
        out = ListEdges(RisingEdges(samples + 64 * word, beforeHigh),
                        static_cast<std::uint16_t>(64 * word), out);
    return static_cast<std::size_t>(out - first);
}
#endif

}  // namespace

std::size_t FindEdges(const BYTE* samples, std::size_t words, bool beforeHigh, std::uint16_t* out)
{
    std::uint16_t* const first = out;
    for (std::size_t word = 0; word < words; ++word)
        out = ListEdges(RisingEdges(samples + 64 * word, beforeHigh),
                        static_cast<std::uint16_t>(64 * word), out);
    return static_cast<std::size_t>(out - first);
}

std::size_t FindEdgesFast(const BYTE* samples, std::size_t words, bool beforeHigh,
                          std::uint16_t* out)
{
#if defined(__GNUC__) && defined(__x86_64__)
    if (kHaveSsse3)
        return FindEdgesSsse3(samples, words, beforeHigh, out);
#endif
    return FindEdges(samples, words, beforeHigh, out);
}

void ClassifySpans(const std::uint16_t* at, BYTE* classes, std::size_t count)
{
    std::size_t i = 1;
#if defined(__SSE2__) || defined(_M_X64)
    // 16 spans at a time, held to at most 255 so that they fit bytes; every code is decided
    // below that.
    const __m128i most = _mm_set1_epi16(255);
    const __m128i shortMin = _mm_set1_epi8(static_cast<char>(kShortMin + 2));
    const __m128i shortMax = _mm_set1_epi8(static_cast<char>(kShortMax + 2));
    const __m128i longMin = _mm_set1_epi8(static_cast<char>(kLongMin + 2));
    const __m128i longMax = _mm_set1_epi8(static_cast<char>(kLongMax + 2));
    const __m128i measured = _mm_set1_epi8(static_cast<char>(kFastSpans));
    const auto atLeast = [](__m128i a, __m128i b) { return _mm_cmpeq_epi8(_mm_max_epu8(a, b), a); };
    const auto atMost = [](__m128i a, __m128i b) { return _mm_cmpeq_epi8(_mm_min_epu8(a, b), a); };
    const auto spans = [&](std::size_t from) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + from));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + from - 1));
        const __m128i span = _mm_sub_epi16(here, before);
        return _mm_sub_epi16(span, _mm_subs_epu16(span, most));
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i span = _mm_packus_epi16(spans(i), spans(i + 8));
        const __m128i isShort = _mm_and_si128(atLeast(span, shortMin), atMost(span, shortMax));
        const __m128i isLong = _mm_and_si128(atLeast(span, longMin), atMost(span, longMax));
        const __m128i isMeasured = atLeast(span, measured);
        const __m128i code = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(isShort, _mm_set1_epi8(kCodeShort)),
                         _mm_and_si128(isLong, _mm_set1_epi8(kCodeLong))),
            _mm_and_si128(isMeasured, _mm_set1_epi8(kCodeMeasured)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(classes + i), code);
    }
#endif
    for (; i < count; ++i)
        classes[i] = CodeOfSpanAtOnce(static_cast<unsigned>(at[i] - at[i - 1]));
}

void ReadBits(const BYTE* classes, BYTE* bits, std::size_t count)
{
    std::size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // BitOfCodes on 16 edges at a time, each lane a byte: its flags are bits 0 to 2, and a
    // shift of the 16-bit lanes moves a flag within its byte.
    const __m128i one = _mm_set1_epi8(1);
    const auto flag = [&](__m128i codes, int place) {
        return _mm_and_si128(_mm_srli_epi16(codes, place), one);
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(classes + i + 1));
        const __m128i c2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(classes + i + 2));
        const __m128i c3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(classes + i + 3));
        const __m128i s1 = flag(c1, 0);
        const __m128i s2 = flag(c2, 0);
        const __m128i s3 = flag(c3, 0);
        const __m128i l2 = flag(c2, 1);
        const __m128i s12 = _mm_and_si128(s1, s2);
        const __m128i measured =
            _mm_or_si128(flag(c1, 2), _mm_or_si128(_mm_and_si128(s1, flag(c2, 2)),
                                                    _mm_and_si128(s12, flag(c3, 2))));
        const __m128i cycles = _mm_add_epi8(_mm_add_epi8(one, s1), s12);
        const __m128i valid = _mm_and_si128(s1, _mm_or_si128(l2, _mm_and_si128(s2, s3)));
        const __m128i value = _mm_and_si128(s12, s3);
        const __m128i bit = _mm_or_si128(
            cycles, _mm_or_si128(_mm_slli_epi16(valid, 2), _mm_slli_epi16(value, 3)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bits + i),
                         _mm_andnot_si128(_mm_cmpeq_epi8(measured, one), bit));
    }
#endif
    for (; i < count; ++i)
        bits[i] = static_cast<BYTE>(BitOfCodes(classes[i + 1], classes[i + 2], classes[i + 3]));
}

void ReadTwoBits(const BYTE* bits, BYTE* twoBits, std::size_t count)
{
    std::size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // The second read of each lane is one, two or three entries on: all three are loaded,
    // and the lane takes the one its first read's cycles name.
    const __m128i zero = _mm_setzero_si128();
    const __m128i cyclesMask = _mm_set1_epi8(kBitCycles);
    const __m128i flagsMask = _mm_set1_epi8(3);
    const auto load = [&](std::size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + at));
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i first = load(i);
        const __m128i cycles = _mm_and_si128(first, cyclesMask);
        const auto pick = [&](int n, __m128i next) {
            return _mm_and_si128(_mm_cmpeq_epi8(cycles, _mm_set1_epi8(static_cast<char>(n))), next);
        };
        const __m128i second = _mm_or_si128(
            pick(1, load(i + 1)), _mm_or_si128(pick(2, load(i + 2)), pick(3, load(i + 3))));
        const __m128i both = _mm_add_epi8(cycles, _mm_and_si128(second, cyclesMask));
        const __m128i secondFlags = _mm_and_si128(_mm_srli_epi16(second, 2), flagsMask);
        const __m128i firstFlags = _mm_and_si128(_mm_srli_epi16(first, 2), flagsMask);
        // Shifted within each byte: no flag reaches the next one.
        const __m128i two = _mm_or_si128(
            both, _mm_or_si128(_mm_slli_epi16(secondFlags, kTwoSecondAt),
                               _mm_slli_epi16(firstFlags, kTwoFirstAt)));
        const __m128i none =
            _mm_or_si128(_mm_cmpeq_epi8(first, zero), _mm_cmpeq_epi8(second, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(twoBits + i), _mm_andnot_si128(none, two));
    }
#endif
    for (; i < count; ++i)
        twoBits[i] = static_cast<BYTE>(
            TwoBitsOf(bits[i], bits[i] == 0 ? 0 : bits[i + (bits[i] & kBitCycles)]));
}

// Finds the rising edges of the whole 64-sample words in hand, then the class of each cycle
// and the bit read after each edge. Every step is a pass over an array without a branch on
// the data, so that the bytes of a record can then be read an edge table entry at a time.
void MakeEdgeTable(SampleReader& in)
{
    EdgeTable& table = in.edges;
    const BYTE* const samples = in.bytes.buffer.data();
    const std::size_t words = static_cast<std::size_t>(in.bytes.last - samples) / 64;
    const std::size_t count = FindEdgesFast(samples, words, in.beforeHigh, table.at.data());
    table.count = count;

    // The cycle that ends at the first edge began before the block.
    table.classes[0] = kCodeMeasured;
    ClassifySpans(table.at.data(), table.classes.data(), count);
    // Past the last edge the table knows nothing: the bit reads of the last edges look up to
    // three classes on, and NextCycle one.
    for (std::size_t i = count; i < count + kBitCycles; ++i)
        table.classes[i] = kCodeMeasured;
    ReadBits(table.classes.data(), table.bits.data(), count);
    ReadTwoBits(table.bits.data(), table.twoBits.data(), count);
    table.ready = true;
}
