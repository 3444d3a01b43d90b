// SPDX-License-Identifier: MIT
// ENCASS end to end: the console report, the WAV file byte for byte against the record
// layout, the wrap rules, and every refusal with its exact transcript.
#include "Harness.h"
#include "Waveforms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Assembles four bytes, lowest first, as RIFF stores its sizes. The data size bytes 54 F4 01 00
// give 0x0001F454 = 128084. The caller must have at + 3 inside the vector, since nothing here
// checks it.
std::uint32_t LE32(const Bytes& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                      bytes[at + 3] << 24);
}

// The samples a snapshot must become, built from the record layout: silence, leader,
// preamble, type, name, gap, addresses, body, checksum, silence.
Bytes ExpectedSamples(const Bytes& snapshot)
{
    Bytes out;
    // Appends one tape byte, highest bit first. A bit is 38 samples, so a byte adds 304; the
    // offsets in the tests below are built on that figure.
    auto byte = [&out](BYTE value) {
        for (int bit = 7; bit >= 0; --bit) {
            const auto& wave = (value >> bit) & 1 ? BIT_1 : BIT_0;
            out.insert(out.end(), wave.begin(), wave.end());
        }
    };
    // 22050 samples at 22050 Hz are one second of silence, and the same stretch closes the
    // recording.
    out.insert(out.end(), 22050, 127);
    for (int i = 0; i < 255; ++i)
        byte(0x80);
    for (int i = 0; i < 5; ++i)
        byte(0xFE);
    // The snapshot header is 24 bytes: four of magic, 17 of name from offset 4, the type at 21 and
    // the start address at 22, low byte first. The type goes on tape before the name, though it
    // follows it in the file.
    byte(snapshot[21]);
    // The zero is sent before the loop stops, so an empty name still takes one byte on tape. A
    // name that fills all 17 places goes out with no zero at all.
    for (int i = 0; i < 17; ++i) {
        byte(snapshot[4 + static_cast<std::size_t>(i)]);
        if (snapshot[4 + static_cast<std::size_t>(i)] == 0)
            break;
    }
    out.insert(out.end(), NULL_BIT.begin(), NULL_BIT.end());
    const unsigned start = snapshot[22] | static_cast<unsigned>(snapshot[23]) << 8;
    // The end address is one past the last body byte and is kept to 16 bits: a start of 0xFFF0
    // with 32 bytes gives 0x10010, which becomes 0x0010.
    const unsigned end = (start + static_cast<unsigned>(snapshot.size() - 24)) & 0xFFFF;
    unsigned sum = 0;
    // The checksum covers the four address bytes and the body. Type and name were sent above
    // without being added to it.
    Bytes counted = {snapshot[22], snapshot[23], static_cast<BYTE>(end & 0xFF),
                     static_cast<BYTE>(end >> 8)};
    counted.insert(counted.end(), snapshot.begin() + 24, snapshot.end());
    for (BYTE value : counted) {
        sum += value;
        byte(value);
    }
    // The sum is cut to 16 bits only here, low byte first. The largest body adds at most 32767 x
    // 255, about 8.4 million, so the running total cannot overflow before that.
    byte(static_cast<BYTE>(sum & 0xFF));
    byte(static_cast<BYTE>((sum >> 8) & 0xFF));
    out.insert(out.end(), 22050, 127);
    return out;
}

// The tape byte that starts at `at` in a sample stream, from its bit waveforms.
int TapeByteAt(const Bytes& samples, std::size_t at)
{
    // Matches whole waveforms, not cycles, so one differing sample makes the result -1, which no
    // expected byte value equals. The caller must leave 304 samples from `at` on, because the
    // comparisons do not look for the end of the vector.
    int value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const auto first = samples.begin() + static_cast<std::ptrdiff_t>(at + 38 * static_cast<std::size_t>(bit));
        if (std::equal(BIT_1.begin(), BIT_1.end(), first))
            value = value << 1 | 1;
        else if (std::equal(BIT_0.begin(), BIT_0.end(), first))
            value = value << 1;
        else
            return -1;
    }
    return value;
}

struct EncodeCase {
    const char* what;
    std::string name;      // the 17-byte field, zero-filled
    std::uint16_t start;
    // Length only; the test fills the body with seeded pseudo-random bytes.
    std::size_t body;
    // Name bytes that reach the tape, with the closing zero where there is one: 1 for an empty
    // name, 3 for "AB", and 17 both for 16 characters plus the zero and for 17 characters without
    // it.
    std::uint32_t namebytes;
    const char* shown;     // the name as printed
    Bytes addresses;       // the four address bytes on tape
};

class Encode : public TableTest<EncodeCase> {};

TEST_P(Encode, WritesTheRecordSampleForSample)
{
    const EncodeCase& c = GetParam();
    TempDir dir;
    const Bytes snapshot = MakeSnapshot(c.name, 0xF1, c.start, RandomBytes(c.body, 7));
    WriteFile(dir.File("in.vz"), snapshot);

    // The status is asserted, not just expected, because the rest of the test reads the WAV file
    // that a failed run would not have left.
    const RunResult run = RunTool(EncassPath(), {dir.File("in.vz"), dir.File("out.wav")});
    ASSERT_EQ(run.status, 0) << run.out;
    char fields[256];
    std::snprintf(fields, sizeof fields,
                  "File name     : %s\nFile type     : F1\nStart Address : %04X\n"
                  "End Address   : %04X\nSize in bytes : %zu\n\n",
                  c.shown, c.start, static_cast<unsigned>((c.start + c.body) & 0xFFFF), c.body);
    EXPECT_EQ(run.out, kEncassHead + "Opening VZ file......OK!\n\n" + fields +
                           "Converting to WAV audio file...OK!\n\n*** Operation completed ***\n");

    const Bytes wav = ReadFile(dir.File("out.wav"));
    // The fixed part is two silences of 22050, the 80-sample gap, and 267 bytes of 304 samples:
    // 255 leader, 5 preamble, 1 type, 4 address and 2 checksum. That is 44100 + 80 + 81168 =
    // 125348; name and body bytes come on top.
    const std::uint32_t samples = 125348 + 304 * (c.namebytes + static_cast<std::uint32_t>(c.body));
    // This has to hold before the header is cut off and fixed offsets are read below. 44 is the
    // length of the WAV header.
    ASSERT_EQ(wav.size(), 44 + samples);
    // The RIFF size leaves out its own tag and size field, 8 bytes, hence 44 + samples - 8.
    EXPECT_EQ(LE32(wav, 4), 36 + samples);
    EXPECT_EQ(LE32(wav, 40), samples);
    const Bytes body(wav.begin() + 44, wav.end());
    EXPECT_TRUE(body == ExpectedSamples(snapshot)) << c.what;

    // The address bytes sit after the gap, which follows the last name byte directly.
    const std::size_t gapat = 101394 + 304 * c.namebytes;
    // The constant in `gapat` is the opening silence and the 261 bytes before the name: 22050 +
    // 261 x 304 = 101394.
    EXPECT_TRUE(std::equal(NULL_BIT.begin(), NULL_BIT.end(),
                           body.begin() + static_cast<std::ptrdiff_t>(gapat)));
    // These expectations are written out in the table, so they check the address bytes without the
    // arithmetic that ExpectedSamples does for itself. The 80 skipped samples are the gap.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(TapeByteAt(body, gapat + 80 + 304 * i), c.addresses[i]) << c.what;
    // The first sample after the silence belongs to a leader byte 0x80, whose top bit is 1, and
    // the waveform of a 1 starts at 156. The waveform of a 0 starts at 165, so a swapped bit order
    // would show here.
    EXPECT_EQ(body[22050], 156);
    EXPECT_EQ(body.back(), 127);
}

// The bodies of 32767 bytes sit on either side of the address wrap: 0x8000 + 0x7FFF is 0xFFFF,
// while 0x8001 + 0x7FFF comes to 0x0000. The name with bytes after its zero is built with an
// explicit length, as a plain literal would end at that zero; X, Y and Z must not reach the tape.
INSTANTIATE_TEST_SUITE_P(
    NamesAndAddresses, Encode,
    testing::Values(
        EncodeCase{"empty name and body", "", 0x8000, 0, 1, "", {0x00, 0x80, 0x00, 0x80}},
        EncodeCase{"16 characters and a zero", "ABCDEFGHIJKLMNOP", 0x7AE9, 5, 17,
                   "ABCDEFGHIJKLMNOP", {0xE9, 0x7A, 0xEE, 0x7A}},
        EncodeCase{"17 characters, no zero", "ABCDEFGHIJKLMNOPQ", 0x7AE9, 1, 17,
                   "ABCDEFGHIJKLMNOPQ", {0xE9, 0x7A, 0xEA, 0x7A}},
        EncodeCase{"bytes after the zero", std::string("AB\0XYZ", 6), 0x7AE9, 2, 3, "AB",
                   {0xE9, 0x7A, 0xEB, 0x7A}},
        EncodeCase{"end address wraps", "WRAP", 0xFFF0, 32, 5, "WRAP", {0xF0, 0xFF, 0x10, 0x00}},
        EncodeCase{"largest body", "BIG", 0x8000, 32767, 4, "BIG", {0x00, 0x80, 0xFF, 0xFF}},
        EncodeCase{"largest body wraps to 0", "BIG", 0x8001, 32767, 4, "BIG",
                   {0x01, 0x80, 0x00, 0x00}}));

TEST(Encode, SizesMatchTheRecordLength)
{
    // (name characters, body bytes) -> file length, RIFF size, data size.
    struct {
        std::string name;
        std::size_t body;
        // Each row follows from 125348 + 304 x (name bytes + body bytes). HELLO with its zero is 6
        // bytes, so 768 body bytes give 125348 + 304 x 774 = 360644 data bytes, 36 more for the
        // RIFF size and 44 more for the file.
        std::uint32_t file, riff, data;
    } cases[] = {
        {"", 0, 125696, 125688, 125652},
        {"HELLO", 768, 360688, 360680, 360644},
        {"HELLO", 3, 128128, 128120, 128084},
        {"ABCDEFGHIJKLMNOPQ", 32767, 10091728, 10091720, 10091684},
    };
    TempDir dir;
    for (const auto& c : cases) {
        WriteFile(dir.File("in.vz"), MakeSnapshot(c.name, 0, 0x7AE9, Bytes(c.body, 0x55)));
        // All rows write to the same out.wav, and the third result is shorter than the second, so
        // bytes left over from the earlier run would show as a wrong file size.
        ASSERT_EQ(RunTool(EncassPath(), {dir.File("in.vz"), dir.File("out.wav")}).status, 0);
        const Bytes wav = ReadFile(dir.File("out.wav"));
        EXPECT_EQ(wav.size(), c.file);
        EXPECT_EQ(LE32(wav, 4), c.riff);
        EXPECT_EQ(LE32(wav, 40), c.data);
    }
}

TEST(Encode, ChecksumWrapsAndIgnoresTypeAndName)
{
    TempDir dir;
    // Start 0x0000, 300 bytes of 0xFF: end 0x012C, sum 76545 wraps to 0x2B01.
    for (const auto& [name, type] : {std::pair<std::string, BYTE>{"A", 0x00}, {"OTHER", 0xF1}}) {
        WriteFile(dir.File("in.vz"), MakeSnapshot(name, type, 0x0000, Bytes(300, 0xFF)));
        ASSERT_EQ(RunTool(EncassPath(), {dir.File("in.vz"), dir.File("out.wav")}).status, 0);
        const Bytes wav = ReadFile(dir.File("out.wav"));
        const Bytes samples(wav.begin() + 44, wav.end());
        // Counted back from the end, past the closing silence and the two checksum bytes, so the
        // same offset formula serves both names although their lengths differ.
        const std::size_t checksumat = samples.size() - 22050 - 2 * 304;
        EXPECT_EQ(TapeByteAt(samples, checksumat + 304 * 0), 0x01);
        EXPECT_EQ(TapeByteAt(samples, checksumat + 304 * 1), 0x2B);
        // The type follows 260 bytes of leader and preamble: 22050 + 260 x 304 = 101090. Reading
        // it back shows that the two runs did differ in type while their checksums agreed.
        EXPECT_EQ(TapeByteAt(samples, 101090), type);
    }
}

TEST(Encode, EmptyBodyChecksumIsTwiceTheStartAddressBytes)
{
    TempDir dir;
    WriteFile(dir.File("in.vz"), MakeSnapshot("E", 0, 0x8000, {}));
    ASSERT_EQ(RunTool(EncassPath(), {dir.File("in.vz"), dir.File("out.wav")}).status, 0);
    const Bytes wav = ReadFile(dir.File("out.wav"));
    const Bytes samples(wav.begin() + 44, wav.end());
    // With no body the end address equals the start address, so 0x00 and 0x80 are each added
    // twice: the sum is 0x0100, sent as 0x00 and then 0x01.
    const std::size_t checksumat = samples.size() - 22050 - 2 * 304;
    EXPECT_EQ(TapeByteAt(samples, checksumat), 0x00);
    EXPECT_EQ(TapeByteAt(samples, checksumat + 304), 0x01);
}

TEST(Encode, AnyMagicAndTypeAreAccepted)
{
    TempDir dir;
    for (const Bytes& magic : {Bytes{0, 0, 0, 0}, Bytes{'V', 'Z', 'F', '0'}, Bytes{0xFF, 1, 2, 3}}) {
        Bytes snapshot = MakeSnapshot("M", 0xA5, 0x7AE9, {9});
        // Overwrites just the four magic bytes. ExpectedSamples does not read them, so the samples
        // must come out the same whatever they hold.
        std::copy(magic.begin(), magic.end(), snapshot.begin());
        WriteFile(dir.File("in.vz"), snapshot);
        const RunResult run = RunTool(EncassPath(), {dir.File("in.vz"), dir.File("out.wav")});
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("File type     : A5\n"), std::string::npos);
        const Bytes wav = ReadFile(dir.File("out.wav"));
        EXPECT_TRUE(Bytes(wav.begin() + 44, wav.end()) == ExpectedSamples(snapshot));
    }
}

// The header for 128084 samples (name HELLO, 3 body bytes), every byte stated here: tags,
// chunk sizes, PCM, one channel, 22050 Hz, byte rate 22050, block align 1, 8 bits.
TEST(Encode, WavHeaderByteForByte)
{
    // Numbers are stored low byte first: 22 56 is 0x5622 = 22050, and 78 F4 01 00 is 128120, which
    // is 36 more than the data size in the last four bytes.
    const Bytes expected = {
        'R', 'I', 'F', 'F', 0x78, 0xF4, 0x01, 0x00, 'W', 'A', 'V', 'E',
        'f', 'm', 't', ' ', 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
        0x22, 0x56, 0x00, 0x00, 0x22, 0x56, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00,
        'd', 'a', 't', 'a', 0x54, 0xF4, 0x01, 0x00,
    };
    TempDir dir;
    WriteFile(dir.File("in.vz"), MakeSnapshot("HELLO", 0xF0, 0x7AE9, {1, 2, 3}));
    ASSERT_EQ(RunTool(EncassPath(), {dir.File("in.vz"), dir.File("out.wav")}).status, 0);
    const Bytes wav = ReadFile(dir.File("out.wav"));
    ASSERT_EQ(wav.size(), 128128u);
    EXPECT_TRUE(Bytes(wav.begin(), wav.begin() + 44) == expected);
}

// The three waveforms as values stated here, not taken from the encoder's tables: a changed
// sample that stays on its side of the midline changes no cycle, but it changes these.
constexpr std::array<BYTE, 38> kBit0 = {
    165, 181, 190, 190, 195, 161, 104, 83, 72, 69, 67, 72, 129, 169, 183, 190, 192, 192, 191,
    191, 189, 189, 186, 189, 157, 98, 76, 65, 62, 61, 61, 62, 63, 64, 64, 67, 65, 106};
// Around the midline of 128 these are three short cycles: 6 high and 7 low samples, the same
// again, then 6 and 6. The 0 above is one short cycle of 6 + 6 and one long cycle of 13 + 13. Both
// waveforms take 38 samples, so the length of a record does not depend on its bit values.
constexpr std::array<BYTE, 38> kBit1 = {
    156, 178, 189, 191, 195, 179, 118, 88, 75, 70, 70, 67, 110, 163, 180, 190, 190, 195, 168,
    108, 84, 73, 69, 69, 68, 117, 165, 181, 190, 190, 195, 161, 104, 83, 72, 69, 67, 72};
// All 80 samples lie below the midline, so the gap holds no cycle of its own and just lengthens
// the low half of the last name bit: 13 + 80 = 93 low samples after a 0, 6 + 80 = 86 after a 1.
constexpr std::array<BYTE, 80> kGap = {
    64,  65,  67,  68,  69,  70,  71,  72,  73,  74,  75,  75,  76,  77,  78,  79,
    80,  81,  82,  83,  83,  84,  85,  86,  87,  87,  88,  89,  89,  90,  91,  92,
    92,  93,  94,  94,  95,  96,  96,  97,  97,  98,  99,  99,  100, 101, 101, 102,
    103, 104, 104, 104, 105, 105, 106, 107, 107, 108, 108, 109, 109, 109, 109, 110,
    110, 111, 111, 112, 111, 121, 0,   0,   0,   0,   0,   0,   0,   0,   0,   0};

TEST(Encode, WaveformsAsStated)
{
    TempDir dir;
    // Name "A" and a zero (n = 2), one body byte 0x5A.
    WriteFile(dir.File("in.vz"), MakeSnapshot("A", 0xF0, 0x7AE9, {0x5A}));
    ASSERT_EQ(RunTool(EncassPath(), {dir.File("in.vz"), dir.File("out.wav")}).status, 0);
    const Bytes wav = ReadFile(dir.File("out.wav"));
    ASSERT_EQ(wav.size(), 44u + 125348 + 304 * 3);
    // Compares one whole byte with the stated waveforms. `at` counts samples from the start of the
    // audio, and the 44 header bytes are added here.
    auto runs = [&wav](std::size_t at, BYTE value) {
        Bytes samples;
        for (int bit = 7; bit >= 0; --bit) {
            const auto& wave = (value >> bit) & 1 ? kBit1 : kBit0;
            samples.insert(samples.end(), wave.begin(), wave.end());
        }
        return Bytes(wav.begin() + static_cast<std::ptrdiff_t>(44 + at),
                     wav.begin() + static_cast<std::ptrdiff_t>(44 + at + 304)) == samples;
    };
    EXPECT_TRUE(std::all_of(wav.begin() + 44, wav.begin() + 44 + 22050,
                            [](BYTE s) { return s == 127; }));
    EXPECT_TRUE(runs(22050, 0x80)) << "the first leader byte";
    EXPECT_TRUE(runs(22050 + 255 * 304, 0xFE)) << "the first preamble byte";
    EXPECT_TRUE(runs(22050 + 261 * 304, 'A')) << "the name";
    // Before the gap come 255 leader bytes, 5 of preamble, the type, and the two name bytes: 263
    // in all.
    const std::size_t gap = 22050 + 263 * 304;
    EXPECT_TRUE(Bytes(wav.begin() + static_cast<std::ptrdiff_t>(44 + gap),
                      wav.begin() + static_cast<std::ptrdiff_t>(44 + gap + 80)) ==
                Bytes(kGap.begin(), kGap.end()));
    // Skips the gap's 80 samples and the four address bytes. 0x5A is 01011010, so both waveforms
    // occur in it, next to each other in either order.
    EXPECT_TRUE(runs(gap + 80 + 4 * 304, 0x5A)) << "the body";
    EXPECT_TRUE(std::all_of(wav.end() - 22050, wav.end(), [](BYTE s) { return s == 127; }));
}

// The bundled example's WAV, pinned by a digest that a tool outside the project computes.
// Checked once against a build of the file from the waveform values and record layout
// alone, written apart from the encoder.
TEST(Encode, BundledExampleByDigest)
{
    TempDir dir;
    ASSERT_EQ(RunTool(EncassPath(), {VZ_SOURCE_DIR "/examples/hello.vz", dir.File("hello.wav")})
                  .status,
              0);
    // 138464 - 44 - 125348 = 13072 = 43 x 304, so name and body together take 43 bytes on tape.
    EXPECT_EQ(ReadFile(dir.File("hello.wav")).size(), 138464u);
    const RunResult sum = RunTool("/usr/bin/sha256sum", {dir.File("hello.wav")});
    ASSERT_EQ(sum.status, 0) << "sha256sum failed";
    ASSERT_GE(sum.out.size(), 64u);
    // sha256sum prints 64 hex digits and then the file's path, which lies in a temporary folder;
    // only the digits can be compared.
    const std::string digest = sum.out.substr(0, 64);
    EXPECT_EQ(digest, "6bef03f7a8650daefa836cfe16d83f37f3ea861fb75f48e18d5ab021cb4e6472");
}

// A run that must fail: its whole transcript, status 1, and no WAV file of its making.
struct RefusalCase {
    const char* what;
    std::vector<std::string> args;   // $IN, $OUT and $DIR stand for paths in the test folder
    Bytes input;                     // written to $IN unless empty and `noinput`
    // Needed because an empty `input` can also mean a snapshot of zero bytes, which is a case of
    // its own below: there the file is written and must be refused as too short.
    bool noinput;
    std::string after;               // what follows the banner and usage lines
};

class Refuse : public TableTest<RefusalCase> {};

TEST_P(Refuse, PrintsTheErrorAndLeavesNoWav)
{
    const RefusalCase& c = GetParam();
    TempDir dir;
    if (!c.noinput)
        WriteFile(dir.File("in.vz"), c.input);
    std::vector<std::string> args;
    for (std::string arg : c.args) {
        // The folder is not known until the test runs, so the table holds placeholders. One is
        // replaced only at the start of an argument and the rest is kept: $DIR/none.vz becomes the
        // folder's path followed by /none.vz.
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"$IN", dir.File("in.vz")},
              {"$OUT", dir.File("out.wav")},
              {"$DIR", dir.Path()}})
            if (arg.find(key) == 0)
                arg = value + arg.substr(key.size());
        args.push_back(arg);
    }
    const RunResult run = RunTool(EncassPath(), args);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.out, kEncassHead + c.after) << c.what;
    EXPECT_FALSE(FileExists(dir.File("out.wav"))) << c.what;
    // A refused run must leave the snapshot as it was. This matters most where the output names
    // the input, since opening that for writing could empty it.
    if (!c.noinput) {
        EXPECT_TRUE(ReadFile(dir.File("in.vz")) == c.input) << c.what;
    }
}

const std::string kArgs = "error -- must specify input & output file\n";
// Printed once the open succeeds and before the contents are judged, so the cases for a short
// file, a long program and a directory all expect it ahead of their error.
const std::string kOpened = "Opening VZ file......OK!\n\n";
// Holds for one snapshot only: name X, type 0, start 0x7AE9, one body byte, hence end 0x7AEA. A
// test that uses this text must build exactly that snapshot. It stops after "Converting" because
// the errors that follow it arise when the output is opened or written.
const std::string kFields =
    "File name     : X\nFile type     : 00\nStart Address : 7AE9\nEnd Address   : 7AEA\n"
    "Size in bytes : 1\n\nConverting to WAV audio file...";

// The size cases sit right at the limits: 23 bytes is one short of the header, and 32768 body
// bytes is one more than the longest program. A directory can be opened for reading on Linux but
// not read, so its error comes after the OK.
INSTANTIATE_TEST_SUITE_P(
    UsageAndInputErrors, Refuse,
    testing::Values(
        RefusalCase{"no argument", {}, {}, true, kArgs},
        RefusalCase{"one argument", {"$IN"}, {1}, false, kArgs},
        RefusalCase{"three arguments", {"$IN", "$OUT", "$OUT"}, {1}, false, kArgs},
        RefusalCase{"missing snapshot", {"$DIR/none.vz", "$OUT"}, {}, true,
                    "Opening VZ file......error -- file doesn't exist\n"},
        RefusalCase{"empty file", {"$IN", "$OUT"}, {}, false,
                    kOpened + "error -- not a VZ file (too short)\n"},
        RefusalCase{"23 bytes", {"$IN", "$OUT"}, Bytes(23, 0x41), false,
                    kOpened + "error -- not a VZ file (too short)\n"},
        RefusalCase{"32768 body bytes", {"$IN", "$OUT"},
                    MakeSnapshot("L", 0, 0x8000, Bytes(32768, 1)), false,
                    kOpened + "error -- program too long (max 32767 bytes)\n"},
        RefusalCase{"a directory as snapshot", {"$DIR", "$OUT"}, {}, true,
                    kOpened + "error reading VZ file\n"},
        RefusalCase{"output in a missing folder", {"$IN", "$DIR/none/out.wav"},
                    MakeSnapshot("X", 0, 0x7AE9, {1}), false,
                    kOpened + kFields + "error creating WAV file\n"},
        RefusalCase{"output is the input", {"$IN", "$IN"}, MakeSnapshot("X", 0, 0x7AE9, {1}),
                    false, kOpened + kFields + "error -- input and output are the same file\n"},
        RefusalCase{"output is the input by another path", {"$IN", "$DIR/./in.vz"},
                    MakeSnapshot("X", 0, 0x7AE9, {1}), false,
                    kOpened + kFields + "error -- input and output are the same file\n"}));

TEST(Encode, SameFileThroughALinkIsRefused)
{
    TempDir dir;
    const Bytes snapshot = MakeSnapshot("X", 0, 0x7AE9, {1});
    WriteFile(dir.File("in.vz"), snapshot);
    // The two paths name different directory entries, so comparing path text would not find the
    // match; the link has to be followed to the file behind it.
    ASSERT_EQ(symlink(dir.File("in.vz").c_str(), dir.File("link.wav").c_str()), 0);
    const RunResult run = RunTool(EncassPath(), {dir.File("in.vz"), dir.File("link.wav")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              kEncassHead + kOpened + kFields + "error -- input and output are the same file\n");
    EXPECT_TRUE(ReadFile(dir.File("in.vz")) == snapshot);
}

TEST(Encode, WriteFailureIsReported)
{
    TempDir dir;
    WriteFile(dir.File("in.vz"), MakeSnapshot("X", 0, 0x7AE9, {1}));
    // /dev/full can be opened for writing, but writes to it fail with no space left. That takes
    // the run past the creation step and into the write error.
    const RunResult run = RunTool(EncassPath(), {dir.File("in.vz"), "/dev/full"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kEncassHead + kOpened + kFields + "error writing WAV file\n");
}

TEST(Encode, ExistingWavIsReplaced)
{
    TempDir dir;
    const Bytes snapshot = MakeSnapshot("X", 0, 0x7AE9, {1});
    WriteFile(dir.File("in.vz"), snapshot);
    // Twenty million bytes is more than the largest WAV file the encoder makes, 10091728 bytes,
    // and far more than the 126304 due here. If the old file were overwritten without being cut,
    // its tail would make the comparison below fail.
    WriteFile(dir.File("out.wav"), Bytes(20000000, 0xAA));
    ASSERT_EQ(RunTool(EncassPath(), {dir.File("in.vz"), dir.File("out.wav")}).status, 0);
    const Bytes wav = ReadFile(dir.File("out.wav"));
    EXPECT_TRUE(Bytes(wav.begin() + 44, wav.end()) == ExpectedSamples(snapshot));
}

// A snapshot SCANCASS named as not verified is still converted, with a warning on standard
// error; the console report and the WAV file are those of any other name.
struct TrustCase {
    const char* what;
    const char* file;
    // An empty string means that nothing at all may appear on standard error.
    const char* warning;   // after "ENCASS: warning: DIR/FILE: not verified: "
};

class TrustWarning : public TableTest<TrustCase> {};

TEST_P(TrustWarning, ConvertsAndWarnsOnStandardErrorOnly)
{
    const TrustCase& c = GetParam();
    TempDir dir;
    const Bytes snapshot = MakeSnapshot("HELLO", 0xF0, 0x7AE9, Bytes(37, 5));
    WriteFile(dir.File("plain.vz"), snapshot);
    WriteFile(dir.File(c.file), snapshot);
    // The same snapshot under a plain name gives the reference. The name on tape comes from the
    // snapshot's own field, so the file name must change neither the report nor a byte of the WAV
    // file.
    const RunResult plain = RunTool(EncassPath(), {dir.File("plain.vz"), dir.File("plain.wav")});
    const std::string errors = dir.File("stderr.txt");
    const RunResult run = RunTool(EncassPath(), {dir.File(c.file), dir.File("out.wav")}, [&] {
        const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Descriptor 2 is pointed at a file, so the warning can be compared in full and apart from
        // the console report in `run.out`.
        dup2(fd, 2);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, plain.out);
    EXPECT_EQ(ReadFile(dir.File("out.wav")), ReadFile(dir.File("plain.wav")));
    const Bytes text = ReadFile(errors);
    const std::string expected =
        *c.warning == 0 ? "" : "ENCASS: warning: " + dir.File(c.file) +
                                   ": not verified: " + c.warning + "\n";
    EXPECT_EQ(std::string(text.begin(), text.end()), expected);
}

// A repaired snapshot gets no warning. The last case has the word but no name and dot in front of
// it, so it must not be taken for a suffix.
INSTANTIATE_TEST_SUITE_P(
    SnapshotNames, TrustWarning,
    testing::Values(
        TrustCase{"verified", "GAME.vz", ""},
        TrustCase{"repaired", "GAME.repaired.vz", ""},
        TrustCase{"unverified", "GAME.unverified.vz",
                  "its checksum did not match when it was read from tape"},
        TrustCase{"partial", "GAME-2.partial.vz",
                  "the recording ended inside it, so its end is missing"},
        TrustCase{"unconfirmed", "GAME.unconfirmed.vz",
                  "its type or name was not confirmed when it was read from tape"},
        TrustCase{"suffix alone is a plain name", "unverified.vz", ""}));

// sox, a reader nobody here wrote, must see 22050 Hz, 8 bits, one channel, and the length.
TEST(Encode, IndependentReaderAgreesOnTheFormat)
{
    // Without soxi the test is skipped and not failed, so the suite can still pass on a machine
    // that lacks it.
    if (std::system("command -v soxi >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "soxi (Debian's sox) is not installed";
    TempDir dir;
    WriteFile(dir.File("in.vz"), MakeSnapshot("HELLO", 0xF0, 0x7AE9, Bytes(3, 7)));
    ASSERT_EQ(RunTool(EncassPath(), {dir.File("in.vz"), dir.File("out.wav")}).status, 0);
    // The order of the options fixes the order of the lines compared below: rate, channels, bits,
    // samples, encoding.
    for (const char* option : {"-r", "-c", "-b", "-s", "-e"}) {
        // Each answer is appended to one file, error output included, so a complaint from soxi
        // would also break the comparison.
        const std::string command = std::string("soxi ") + option + " '" + dir.File("out.wav") +
                                    "' >> '" + dir.File("soxi.txt") + "' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    const Bytes text = ReadFile(dir.File("soxi.txt"));
    // The length is 125348 + 304 x 9 = 128084 samples: six name bytes with the zero, and three
    // body bytes.
    EXPECT_EQ(std::string(text.begin(), text.end()),
              "22050\n1\n8\n128084\nUnsigned Integer PCM\n");
}

}  // namespace
