// SPDX-License-Identifier: MIT
// Recordings that ENCASS wrote, cut short at points in every piece of the record: DECASS
// must print the phases it finished, then the message of the phase it was in, end with its
// status, and leave the snapshot holding exactly the header and the body bytes it decoded.
//
// Which tape bytes DECASS reads before the cut follows from the cycle rules alone; what it
// prints for them is stated for each snapshot in a table. Every cycle before the cut is whole
// and reads as written. The cycle the cut falls in is measured as far as the file goes: cut
// inside its high half, or cut so that it fits no class, it ends the recording; cut in its
// low half (a pause after it counts as low) it is classified by its count, kept samples less
// two, but never more than twice its high count. The byte it ends is then whole if its last
// bit reads as written; either way the next read meets the end of the file.
#include "Harness.h"
#include "Waveforms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

constexpr std::size_t kByte = 8 * BIT_0.size();
constexpr std::size_t kLeadIn = 22050;      // samples of silence before the leader
constexpr std::size_t kHeaderBytes = 261;   // leader, preamble and type, before the name

// The runs of a bit's last cycle, from its waveform: the trailing low run and the high run
// before it.
template <std::size_t N>
constexpr std::pair<std::size_t, std::size_t> LastCycle(const std::array<BYTE, N>& wave)
{
    std::size_t at = N;
    std::size_t low = 0;
    while (at > 0 && !IsHigh(wave[at - 1]))
        --at, ++low;
    std::size_t high = 0;
    while (at > 0 && IsHigh(wave[at - 1]))
        --at, ++high;
    return {high, low};
}

enum class Class { kShort, kLong, kInvalid };

// Counts 9 to 14 are short, 17 to 29 long. A cycle the end of the file cuts counts no more
// than twice its high count.
Class ClassOf(std::size_t high, std::size_t low)
{
    const std::size_t count = std::min(high + low - 2, 2 * (high - 1));
    if (count >= 9 && count <= 14)
        return Class::kShort;
    if (count >= 17 && count <= 29)
        return Class::kLong;
    return Class::kInvalid;
}

struct Layout {
    Bytes tape;                   // every byte on tape, leader to checksum
    std::vector<std::size_t> at;  // the sample where each begins
    std::size_t nameBytes;
    std::size_t end;              // the sample after the last checksum byte
};

Layout LayoutOf(const Bytes& snapshot)
{
    Layout layout;
    layout.tape.assign(255, 0x80);
    layout.tape.insert(layout.tape.end(), 5, 0xFE);
    layout.tape.push_back(snapshot[21]);
    layout.nameBytes = 0;
    while (layout.nameBytes < 17) {
        layout.tape.push_back(snapshot[4 + layout.nameBytes++]);
        if (layout.tape.back() == 0)
            break;
    }
    const std::size_t body = snapshot.size() - 24;
    const unsigned start = snapshot[22] | static_cast<unsigned>(snapshot[23]) << 8;
    const unsigned end = (start + static_cast<unsigned>(body)) & 0xFFFF;
    Bytes summed = {snapshot[22], snapshot[23], static_cast<BYTE>(end), static_cast<BYTE>(end >> 8)};
    summed.insert(summed.end(), snapshot.begin() + 24, snapshot.end());
    unsigned sum = 0;
    for (BYTE value : summed)
        sum += value;
    layout.tape.insert(layout.tape.end(), summed.begin(), summed.end());
    layout.tape.push_back(static_cast<BYTE>(sum));
    layout.tape.push_back(static_cast<BYTE>(sum >> 8));
    std::size_t sample = kLeadIn;
    for (std::size_t i = 0; i < layout.tape.size(); ++i) {
        if (i == kHeaderBytes + layout.nameBytes)
            sample += NULL_BIT.size();
        layout.at.push_back(sample);
        sample += kByte;
    }
    layout.end = sample;
    return layout;
}

// The bytes DECASS reads before a cut after `kept` samples.
Bytes BytesBeforeCut(const Layout& layout, std::size_t kept)
{
    Bytes read;
    for (std::size_t i = 0; i < layout.tape.size(); ++i) {
        const BYTE value = layout.tape[i];
        const bool one = (value & 1) != 0;
        const auto [high, low] = one ? LastCycle(BIT_1) : LastCycle(BIT_0);
        const std::size_t lowAt = layout.at[i] + kByte - low;
        // Low samples up to the next high one: the gap follows the name, silence the record.
        std::size_t pause = 0;
        if (i + 1 == kHeaderBytes + layout.nameBytes)
            pause = NULL_BIT.size();
        if (i + 1 == layout.tape.size())
            pause = kLeadIn;
        const std::size_t nextHigh = lowAt + low + pause;
        if (kept > nextHigh) {
            read.push_back(value);
            continue;
        }
        if (kept <= lowAt)
            return read;
        const Class cut = ClassOf(high, kept - lowAt);
        if (cut == (one ? Class::kShort : Class::kLong))
            read.push_back(value);
        return read;
    }
    return read;
}

// What DECASS prints as it reads a record, stated for each snapshot of the test: each text
// comes once the tape bytes before it (leader, preamble, type, name, addresses, body,
// checksum) have been read. A cut stops the transcript at the text it falls short of, with
// the fatal message; the snapshot then holds its header and the body bytes read, or nothing
// while the body has not begun.
struct Stage {
    std::size_t bytes;   // tape bytes read before the text
    const char* text;
};

struct Transcript {
    std::vector<Stage> stages;   // the last one ends the record
    std::size_t bodyAt;          // tape bytes before the body
    std::size_t bodyBytes;
};

// A 17-character name that ends in a 1 bit, and a body and checksum whose bytes end in both
// bit values; start 0x8000 makes the checksum 0x0303, so the record ends in a 1 bit too.
const Bytes kLongName =
    MakeSnapshot("ABCDEFGHIJKLMNOPQ", 0xF1, 0x8000, {0x00, 0xFF, 0x80, 0x01, 0x7E});
const Transcript kLongNameRead = {{{0, "OK!\nSynching to leader...."},
                                   {1, "OK!\nFinding preamble......"},
                                   {260, "OK!\nReading tape header...\n\n"},
                                   {261, "File type         : F1\n"},
                                   {278, "Filename          : ABCDEFGHIJKLMNOPQ\n"},
                                   {280, "Start Address     : 8000\n"},
                                   {282, "End Address       : 8005\nSize in bytes     : 5\n\n"
                                         "Creating VZ file......"},
                                   {287, "OK!\nComparing checksum...."},
                                   {289, "OK!\n\n*** Operation completed ***\n"}},
                                  282, 5};

// A name that ends in its 0, and one body byte.
const Bytes kShortName = MakeSnapshot("HELLO", 0xF0, 0x7AE9, {0x5A});
const Transcript kShortNameRead = {{{0, "OK!\nSynching to leader...."},
                                    {1, "OK!\nFinding preamble......"},
                                    {260, "OK!\nReading tape header...\n\n"},
                                    {261, "File type         : F0\n"},
                                    {267, "Filename          : HELLO\n"},
                                    {269, "Start Address     : 7AE9\n"},
                                    {271, "End Address       : 7AEA\nSize in bytes     : 1\n\n"
                                          "Creating VZ file......"},
                                    {272, "OK!\nComparing checksum...."},
                                    {274, "OK!\n\n*** Operation completed ***\n"}},
                                   271, 1};

struct Outcome {
    std::string out;
    int status;
    std::size_t kept;   // bytes of the snapshot in its file
};

// The outcome of a recording in which DECASS finds `read` tape bytes, then the end of the
// file; with no signal at all, the search fails.
Outcome Expected(const Transcript& record, std::size_t read, bool signal)
{
    Outcome o{kWavOpened + "Searching for signal..", 1, 0};
    if (!signal)
        return {o.out + "error -- no signal found\n", 1, 0};
    for (const Stage& stage : record.stages)
        if (stage.bytes <= read)
            o.out += stage.text;
    if (read < record.stages.back().bytes)
        o.out += kFatal;
    else
        o.status = 0;
    if (read >= record.bodyAt)
        o.kept = 24 + std::min(read - record.bodyAt, record.bodyBytes);
    return o;
}

enum class Piece { kSilence, kLeader, kPreamble, kType, kName, kGap, kAddresses, kBody,
                   kChecksum, kClosingSilence };

struct CutCase {
    const char* what;
    Piece piece;
};

// Cut points in a piece: its bounds, and in each tape byte its first cycles, its middle and
// every sample of its last cycle.
std::vector<std::size_t> CutPoints(const Layout& layout, Piece piece)
{
    const std::size_t name = kHeaderBytes;
    const std::size_t address = name + layout.nameBytes;
    const std::size_t body = address + 4;
    const std::size_t checksum = layout.tape.size() - 2;
    std::vector<std::size_t> bytes;
    std::vector<std::size_t> points;
    switch (piece) {
    case Piece::kSilence:
        // From 28 on the 72-byte block is whole; shorter files are refused by the header test.
        return {28, 29, 1000, kLeadIn - 1, kLeadIn, kLeadIn + 1};
    case Piece::kGap:
    case Piece::kClosingSilence: {
        const std::size_t from = piece == Piece::kGap ? layout.at[address] - NULL_BIT.size()
                                                      : layout.end;
        const std::size_t length = piece == Piece::kGap ? NULL_BIT.size() : kLeadIn;
        for (std::size_t i = 0; i <= 40; ++i)
            points.push_back(from + i);
        for (std::size_t i : {length / 2, length - 1, length})
            points.push_back(from + i);
        return points;
    }
    case Piece::kLeader: bytes = {0, 1, 128, 254}; break;
    case Piece::kPreamble: bytes = {255, 256, 259}; break;
    case Piece::kType: bytes = {260}; break;
    case Piece::kName: bytes = {name, address - 1}; break;
    case Piece::kAddresses: bytes = {address, address + 1, address + 2, address + 3}; break;
    case Piece::kBody:
        for (std::size_t i = body; i < checksum; ++i)
            bytes.push_back(i);
        break;
    case Piece::kChecksum: bytes = {checksum, checksum + 1}; break;
    }
    for (std::size_t b : bytes) {
        for (std::size_t i : {0u, 1u, 2u, 6u, 12u, 13u, 38u, 152u})
            points.push_back(layout.at[b] + i);
        for (std::size_t i = kByte - 26; i <= kByte; ++i)
            points.push_back(layout.at[b] + i);
    }
    return points;
}

class Cut : public TableTest<CutCase> {};

void CheckCuts(const Bytes& snapshot, const Transcript& record, Piece piece)
{
    TempDir dir;
    WriteFile(dir.File("in.vz"), snapshot);
    ASSERT_EQ(RunTool(EncassPath(), {dir.File("in.vz"), dir.File("full.wav")}).status, 0);
    const Bytes wav = ReadFile(dir.File("full.wav"));
    const Layout layout = LayoutOf(snapshot);
    ASSERT_EQ(wav.size(), 44 + layout.end + kLeadIn);
    // The stated transcript and the record's layout agree: the preamble where the leader
    // ends, the body after the name and addresses, the checksum last.
    ASSERT_TRUE(std::all_of(layout.tape.begin() + 255, layout.tape.begin() + 260,
                            [](BYTE value) { return value == 0xFE; }));
    ASSERT_EQ(record.bodyAt, kHeaderBytes + layout.nameBytes + 4);
    ASSERT_EQ(record.bodyAt + record.bodyBytes + 2, layout.tape.size());
    ASSERT_EQ(record.stages.back().bytes, layout.tape.size());
    for (std::size_t kept : CutPoints(layout, piece)) {
        WriteFile(dir.File("cut.wav"),
                  Bytes(wav.begin(), wav.begin() + static_cast<std::ptrdiff_t>(44 + kept)));
        // The search skips bytes 44 to 71 and ends at the leader's first sample.
        const Bytes read = BytesBeforeCut(layout, kept);
        ASSERT_TRUE(std::equal(read.begin(), read.end(), layout.tape.begin()));
        const Outcome want = Expected(record, read.size(), kept > kLeadIn);
        const RunResult run = RunTool(DecassPath(), {dir.File("cut.wav"), dir.File("out.vz")});
        EXPECT_EQ(run.out, kDecassHead + want.out) << "cut after " << kept << " samples";
        EXPECT_EQ(run.status, want.status) << "cut after " << kept << " samples";
        const Bytes left = ReadFile(dir.File("out.vz"));
        EXPECT_EQ(left.size(), want.kept) << "cut after " << kept << " samples";
        // Whatever the cut, no byte is written that is not the snapshot's own.
        EXPECT_TRUE(std::equal(left.begin(), left.end(), snapshot.begin()) &&
                    left.size() <= snapshot.size())
            << "cut after " << kept << " samples";
    }
}

TEST_P(Cut, EachCutEndsAsTheRulesSay)
{
    CheckCuts(kLongName, kLongNameRead, GetParam().piece);
    CheckCuts(kShortName, kShortNameRead, GetParam().piece);
}

INSTANTIATE_TEST_SUITE_P(
    CutInEachPiece, Cut,
    testing::Values(CutCase{"silence", Piece::kSilence}, CutCase{"leader", Piece::kLeader},
                    CutCase{"preamble", Piece::kPreamble}, CutCase{"type", Piece::kType},
                    CutCase{"name", Piece::kName}, CutCase{"gap", Piece::kGap},
                    CutCase{"addresses", Piece::kAddresses}, CutCase{"body", Piece::kBody},
                    CutCase{"checksum", Piece::kChecksum},
                    CutCase{"closing silence", Piece::kClosingSilence}));

}  // namespace
