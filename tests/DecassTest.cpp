// SPDX-License-Identifier: MIT
// DECASS end to end on synthetic recordings of ideal cycles: the phases, their messages and
// statuses, the header test, the search, leader and preamble rules, cut recordings and the
// snapshot each outcome leaves.
#include "Harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <unistd.h>

namespace {

// The phases of every run that gets as far: up to the preamble, up to the header's fields.
const std::string kToPreamble = kWavOpened + kSignalFound + kSynched;
const std::string kToFields = kToPreamble + kPreambleFound + kHeaderRead;
const std::string kNotAccepted = kWavOpened + kBadFormat;

// Builds the snapshot DECASS should leave for a record: 4 fixed bytes, 17 name bytes, the type and
// the 2 start bytes make a 24-byte header, and the body follows. The end address and the checksum
// are not stored in it.
Bytes SnapshotOf(const TapeRecord& record)
{
    Bytes snapshot = {0x20, 0x20, 0x00, 0x00};
    // The name field takes 17 bytes whatever the name's length, with zeros filling the positions
    // past its end, so the type lands at offset 21 and the start address at 22.
    for (std::size_t i = 0; i < 17; ++i) {
        const bool read = i < record.name.size() && (i == 0 || record.name[i - 1] != 0);
        snapshot.push_back(read ? record.name[i] : 0);
    }
    snapshot.push_back(record.type);
    // The start address is stored low byte first: 0x8000 becomes 00 80.
    snapshot.push_back(static_cast<BYTE>(record.start & 0xFF));
    snapshot.push_back(static_cast<BYTE>(record.start >> 8));
    return Concat(snapshot, record.body);
}

// A whole recording as ENCASS would lay it out: silence, record, silence.
Bytes RecordingOf(const TapeRecord& record)
{
    // The silence after the record matters when the header promises more body than was recorded:
    // the decoder then runs on into it, gains no further byte and stops at the end of the file.
    Signal signal;
    signal.Silence(300);
    signal.samples = Concat(signal.samples, RecordSignal(record).samples);
    signal.Silence(2000);
    return signal.Wav();
}

// Formats the header lines as DECASS should print them. With a 17-character name the text comes to
// 138 characters (five labels of 20, 32 of values, 6 newlines), well within the buffer.
std::string FieldsOf(const TapeRecord& record)
{
    std::string name;
    // Stops at a zero or at the end of the vector, because a name of 17 characters has no
    // terminating zero.
    for (std::size_t i = 0; i < record.name.size() && record.name[i] != 0; ++i)
        name += static_cast<char>(record.name[i]);
    // End and size are both 16-bit and wrap. A start of 0x8000 with an end of 0x7FFF gives -1,
    // which is printed as 65535.
    const std::uint16_t end = EndOf(record);
    char text[256];
    std::snprintf(text, sizeof text,
                  "File type         : %02X\nFilename          : %s\nStart Address     : %04X\n"
                  "End Address       : %04X\nSize in bytes     : %u\n\n",
                  record.type, name.c_str(), record.start, end,
                  static_cast<unsigned>(static_cast<std::uint16_t>(end - record.start)));
    return text;
}

// The expected transcript of a run that decodes the whole body. It stops just before the checksum
// verdict, so the caller appends either the OK or the mismatch text.
std::string Decoded(const TapeRecord& record)
{
    return kToFields + FieldsOf(record) +
           "Creating VZ file......OK!\nComparing checksum....";
}

// One run of DECASS with everything it must produce. The recording is held as a function, so it is
// built only when its test runs. An empty `snapshot` value and a value holding no bytes differ:
// the first demands that no file was created, the second that a file was created and left empty.
struct DecodeCase {
    const char* what;
    std::function<Bytes()> wav;
    std::string after;                  // the transcript after banner and usage
    int status;
    std::optional<Bytes> snapshot;      // none: no snapshot file may exist
};

class Decode : public TableTest<DecodeCase> {};

// Compares the whole transcript, not just its ending, so a missing, extra or reordered phase
// message fails the row as well as a wrong verdict.
TEST_P(Decode, TranscriptStatusAndSnapshot)
{
    const DecodeCase& c = GetParam();
    TempDir dir;
    WriteFile(dir.File("in.wav"), c.wav());
    const RunResult run = RunTool(DecassPath(), {dir.File("in.wav"), dir.File("out.vz")});
    EXPECT_EQ(run.out, kDecassHead + c.after) << c.what;
    EXPECT_EQ(run.status, c.status) << c.what;
    if (c.snapshot) {
        // An assertion rather than an expectation, so that a missing file ends the test here
        // instead of going on to read it.
        ASSERT_TRUE(FileExists(dir.File("out.vz"))) << c.what;
        EXPECT_TRUE(ReadFile(dir.File("out.vz")) == *c.snapshot) << c.what;
    } else {
        EXPECT_FALSE(FileExists(dir.File("out.vz"))) << c.what;
    }
}

// Starts from the default record and lets `change` alter only the fields a case is about. The
// default has type F0, the name HI with its zero, and the body 1 2 3.
TapeRecord Record(std::function<void(TapeRecord&)> change)
{
    TapeRecord record;
    change(record);
    return record;
}

// A row whose recording must decode and verify. The same record yields the signal, the transcript
// and the snapshot, so the three cannot drift apart.
DecodeCase Good(const char* what, const TapeRecord& record)
{
    // The record is captured by value because the lambda runs long after this call has returned.
    return {what, [record] { return RecordingOf(record); }, Decoded(record) + "OK!\n" + kCompleted,
            0, SnapshotOf(record)};
}

// A WAV whose 72-byte block has been changed by `edit`.
std::function<Bytes()> Edited(std::function<void(Bytes&)> edit)
{
    return [edit] {
        Bytes wav = RecordingOf(TapeRecord{});
        edit(wav);
        return wav;
    };
}

// Writes the value low byte first, as WAV fields are stored: 44100 (0xAC44) becomes 44 AC 00 00.
// The four bytes at `at` must already exist.
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<BYTE>(value >> (8 * i));
}

// Expected when DECASS accepted the WAV header, and so created the output, but failed before
// writing any of the snapshot.
const Bytes kEmpty;

// The default record with its first cycle, the one the signal search ends in, made `high` +
// `low` samples long: the search consumes the cycle's first high sample, and the count is
// the cycle's length less two, as for every other cycle.
DecodeCase FirstCycle(const char* what, std::size_t high, std::size_t low)
{
    // With 8 + 8 samples the cycle is 16 long and counts as 14; with 5 + 6 it is 11 long and
    // counts as 9. These are the two bounds the rows below name.
    const auto wav = [high, low] {
        const Bytes record = RecordSignal(TapeRecord{}).samples;
        Signal signal;
        signal.Silence(100).Cycle(high, low);
        // These 13 samples are skipped in the copied record because the cycle written above
        // replaces them. Everything after them stays unchanged, and so do the expected bytes.
        const std::size_t first = 6 + 7;   // the leader's first cycle as Signal::Bit writes it
        signal.samples.insert(signal.samples.end(), record.begin() + first, record.end());
        return signal.Silence(1000).Wav();
    };
    return {what, wav, Decoded(TapeRecord{}) + "OK!\n" + kCompleted, 0, SnapshotOf(TapeRecord{})};
}

// The two 17-character names differ in their last bit: Z is 0x5A and ends in a 0, Q is 0x51 and
// ends in a 1. In the address wrap, 0xFFF0 + 100 passes 0xFFFF and ends at 0x0054, yet the size is
// still 100. In the checksum wrap, 300 bytes of 0xFF add up to 76500, more than 16 bits hold.
INSTANTIATE_TEST_SUITE_P(
    WholeRecords, Decode,
    testing::Values(
        Good("a plain record", TapeRecord{}),
        Good("empty name", Record([](TapeRecord& r) { r.name = {0}; })),
        Good("17 characters without a zero",
             Record([](TapeRecord& r) { r.name = Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H',
                                                      'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
                                                      'Z'}; })),
        Good("17 characters, the last ending in a 1 bit",
             Record([](TapeRecord& r) { r.name = Bytes(17, 'Q'); })),
        Good("size 0", Record([](TapeRecord& r) { r.body = {}; r.start = 0x8000; })),
        Good("one leader byte", Record([](TapeRecord& r) { r.leader = 1; })),
        Good("address wrap", Record([](TapeRecord& r) { r.start = 0xFFF0; r.body = Bytes(100, 0x5A); })),
        Good("checksum wrap", Record([](TapeRecord& r) { r.start = 0; r.body = Bytes(300, 0xFF); })),
        FirstCycle("the first cycle at the short class's upper bound", 8, 8),
        FirstCycle("the first cycle at the short class's lower bound", 5, 6),
        DecodeCase{"checksum mismatch",
                   [] { return RecordingOf(Record([](TapeRecord& r) { r.checksum = 0x1234; })); },
                   Decoded(TapeRecord{}) + "error --  try resampling tape\n" + kCompleted, 2,
                   SnapshotOf(TapeRecord{})},
        DecodeCase{"eight invalid cycles before the leader keep it in step",
                   [] {
                       Signal signal;
                       signal.Silence(100);
                       // Four samples per cycle is far below the shortest valid cycle. There must
                       // be eight, the number of bits in a byte, for the leader that follows to
                       // stay aligned to byte boundaries.
                       for (int i = 0; i < 8; ++i)
                           signal.Cycle(2, 2);
                       signal.samples = Concat(signal.samples, RecordSignal(TapeRecord{}).samples);
                       return signal.Silence(1000).Wav();
                   },
                   Decoded(TapeRecord{}) + "OK!\n" + kCompleted, 0, SnapshotOf(TapeRecord{})},
        DecodeCase{"a byte other than 0xFE after the leader",
                   [] {
                       Signal signal;
                       // The 0xFE after the zero must not rescue the run: the first byte that ends
                       // the leader decides.
                       signal.Silence(100).Tape(Bytes(20, 0x80)).Tape({0x00, 0xFE}).Silence(500);
                       return signal.Wav();
                   },
                   kToPreamble + "Finding preamble......error finding preamble\n",
                   1, kEmpty},
        DecodeCase{"four bytes of 0xFE",
                   [] {
                       Signal signal;
                       // The preamble has five bytes, so the 0xF0 stands where the fifth 0xFE
                       // belongs. This message, unlike the one for a preamble not found, is
                       // expected without a newline.
                       signal.Silence(100).Tape(Bytes(20, 0x80)).Tape({0xFE, 0xFE, 0xFE, 0xFE, 0xF0});
                       return signal.Silence(500).Wav();
                   },
                   kToPreamble + "Finding preamble......error reading preamble", 1,
                   kEmpty},
        DecodeCase{"end address below start",
                   [] {
                       return RecordingOf(Record([](TapeRecord& r) {
                           // The size becomes 65535 while only five body bytes are on the tape, so
                           // the decoder takes the two checksum bytes as body and then runs out of
                           // recording.
                           r.start = 0x8000; r.end = 0x7FFF; r.body = {1, 2, 3, 4, 5};
                       }));
                   },
                   kToFields +
                       "File type         : F0\nFilename          : HI\n"
                       "Start Address     : 8000\nEnd Address       : 7FFF\n"
                       "Size in bytes     : 65535\n\nCreating VZ file......" + kFatal,
                   1,
                   // The body runs on into the checksum: 0x00 + 0x80 + 0xFF + 0x7F + 1 + ... + 5 = 0x020D.
                   Concat(SnapshotOf(Record([](TapeRecord& r) { r.start = 0x8000; r.body = {}; })),
                          {1, 2, 3, 4, 5, 0x0D, 0x02})},
        DecodeCase{"a size of 40000 prints unsigned",
                   [] { return RecordingOf(Record([](TapeRecord& r) { r.start = 0; r.end = 40000; })); },
                   kToFields +
                       "File type         : F0\nFilename          : HI\n"
                       "Start Address     : 0000\nEnd Address       : 9C40\n"
                       "Size in bytes     : 40000\n\nCreating VZ file......" + kFatal,
                   1,
                   Concat(SnapshotOf(Record([](TapeRecord& r) { r.start = 0; r.body = {}; })),
                          {1, 2, 3, 0xE2, 0x00})}));

// Each refused row changes one field: channels at offset 22, rate at 24, bits at 34. Two rows
// check that the full width counts: 22050 + 0x10000 matches only in its low half, and a 1 in byte
// 23 makes the channel count 257. A refusal comes before the output is created, hence no file.
INSTANTIATE_TEST_SUITE_P(
    WavHeader, Decode,
    testing::Values(
        DecodeCase{"44100 Hz", Edited([](Bytes& w) { Put32(w, 24, 44100); }), kNotAccepted,
                   1, std::nullopt},
        DecodeCase{"22050 only in the low 16 bits",
                   Edited([](Bytes& w) { Put32(w, 24, 22050 + 0x10000); }), kNotAccepted, 1,
                   std::nullopt},
        DecodeCase{"16 bits", Edited([](Bytes& w) { w[34] = 16; }), kNotAccepted, 1,
                   std::nullopt},
        DecodeCase{"two channels", Edited([](Bytes& w) { w[22] = 2; }), kNotAccepted, 1,
                   std::nullopt},
        DecodeCase{"channels high byte", Edited([](Bytes& w) { w[23] = 1; }), kNotAccepted,
                   1, std::nullopt},
        DecodeCase{"71 bytes",
                   [] {
                       const Bytes wav = RecordingOf(TapeRecord{});
                       // One byte short of the 72-byte block that has to be read before the header
                       // is judged.
                       return Bytes(wav.begin(), wav.begin() + 71);
                   },
                   kNotAccepted, 1, std::nullopt},
        DecodeCase{"empty file", [] { return Bytes{}; }, kNotAccepted, 1, std::nullopt},
        DecodeCase{"wrong tags, format and sizes are not examined",
                   Edited([](Bytes& w) {
                       std::copy_n("JUNKxxxxXXXXabcd", 16, w.begin());
                       w[20] = 3;                 // format tag
                       Put32(w, 28, 1);           // byte rate
                       w[32] = 9;                 // block align
                       Put32(w, 36, 0xDEADBEEF);  // data tag
                       // The record is far longer than 5 bytes and must still verify, so decoding
                       // is not bounded by this field.
                       Put32(w, 40, 5);           // data size
                   }),
                   Decoded(TapeRecord{}) + "OK!\n" + kCompleted, 0, SnapshotOf(TapeRecord{})}));

// Samples after the 72-byte block.
std::function<Bytes()> AfterBlock(const Bytes& samples, BYTE block = kSilence)
{
    // The 44-byte header and 28 filler bytes make up the 72-byte block, so the first sample
    // searched is the first of `samples`. The filler can be made loud to show that it is skipped.
    return [samples, block] {
        Bytes wav = Concat(TestWavHeader(22050, 1, 8, 28), Bytes(28, block));
        return Concat(wav, samples);
    };
}

const std::string kNoSignal = kWavOpened + "Searching for signal..error -- no signal found\n";

// The threshold lies between 143 and 144. In the last row the 144 is also the final sample, so the
// signal is found but synching has nothing left to read.
INSTANTIATE_TEST_SUITE_P(
    SignalSearch, Decode,
    testing::Values(
        DecodeCase{"only 143", AfterBlock(Bytes(1000, 143)), kNoSignal, 1, kEmpty},
        DecodeCase{"no sample after the block", AfterBlock({}), kNoSignal, 1, kEmpty},
        DecodeCase{"loud bytes 44 to 71 are not searched", AfterBlock(Bytes(100, 127), 255),
                   kNoSignal, 1, kEmpty},
        DecodeCase{"144 ends the search", AfterBlock(Concat(Bytes(1000, 143), {144})),
                   kWavOpened + kSignalFound + "Synching to leader...." + kFatal, 1, kEmpty}));

// A recording of 50 leader bytes whose first `bits` bits are missing: every byte reads
// 0x80 >> (8 - bits), never 0x80.
std::function<Bytes()> Misframed(int bits)
{
    return [bits] {
        Signal leader;
        leader.Tape(Bytes(50, 0x80));
        Signal signal;
        signal.Silence(100);
        // One bit takes 38 samples, an eighth of the 304 in a byte. With 1 bit missing each byte
        // reads 0x01, with 3 it reads 0x04, with 7 it reads 0x40.
        signal.samples.insert(signal.samples.end(),
                              leader.samples.begin() + 38 * bits, leader.samples.end());
        return signal.Silence(1000).Wav();
    };
}

const std::string kNoLeader = kWavOpened + kSignalFound + "Synching to leader...." + kFatal;

// No byte ever matches the leader, and the expected end of file shows that the decoder does not
// shift by single bits to find it.
INSTANTIATE_TEST_SUITE_P(
    LeaderFraming, Decode,
    testing::Values(DecodeCase{"1 bit off", Misframed(1), kNoLeader, 1, kEmpty},
                    DecodeCase{"3 bits off", Misframed(3), kNoLeader, 1, kEmpty},
                    DecodeCase{"7 bits off", Misframed(7), kNoLeader, 1, kEmpty}));

// The default record cut after `samples` samples of its signal (leading silence excluded).
std::function<Bytes()> Cut(std::size_t samples)
{
    // Unlike a whole recording, this one has no silence at its end, so the file stops exactly
    // where the cut falls.
    return [samples] {
        const Bytes record = RecordSignal(TapeRecord{}).samples;
        Signal signal;
        signal.Silence(300);
        signal.samples.insert(signal.samples.end(), record.begin(),
                              record.begin() + static_cast<std::ptrdiff_t>(samples));
        return signal.Wav();
    };
}

// Offsets in the default record: 255 leader bytes, 5 preamble, type, 3 name bytes, the gap,
// 4 address bytes, body 1 2 3, checksum.
constexpr std::size_t kByte = 304;
// 255 leader bytes, 5 preamble bytes and the type make 261, so the name starts at sample 79344,
// the body at 81552 and the checksum at 82464. All count from the start of the signal.
constexpr std::size_t kNameAt = 261 * kByte;
constexpr std::size_t kBodyAt = kNameAt + 3 * kByte + 80 + 4 * kByte;
constexpr std::size_t kChecksumAt = kBodyAt + 3 * kByte;

const std::string kInBody =
    kToFields + FieldsOf(TapeRecord{}) +
    "Creating VZ file......" + kFatal;

// The 24-byte header plus the first `bodybytes` bytes of the default body, which has three; a
// larger value would run past its end.
Bytes Prefix(std::size_t bodybytes)
{
    const Bytes full = SnapshotOf(TapeRecord{});
    return Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(24 + bodybytes));
}

// The header reaches the file only once the body is being decoded: a cut in the leader or the name
// leaves it empty, while a cut in the first body byte leaves the 24 header bytes. A body byte is
// kept only if all its cycles could be read.
INSTANTIATE_TEST_SUITE_P(
    CutRecordings, Decode,
    testing::Values(
        DecodeCase{"in the leader", Cut(100 * kByte + 50),
                   kToPreamble + "Finding preamble......" + kFatal, 1, kEmpty},
        DecodeCase{"in the name", Cut(kNameAt + kByte + 100),
                   kToFields + "File type         : F0\n" +
                       kFatal,
                   1, kEmpty},
        DecodeCase{"in the first body byte", Cut(kBodyAt + 100), kInBody, 1, Prefix(0)},
        // 0x01 ends in a 1: its last cycle cut to 3 low samples fits no class.
        DecodeCase{"inside the last cycle of 0x01", Cut(kBodyAt + kByte - 3), kInBody, 1,
                   Prefix(0)},
        DecodeCase{"right after 0x01", Cut(kBodyAt + kByte), kInBody, 1, Prefix(1)},
        // 0x02 ends in a 0: its long cycle with 10 of 13 low samples is still long.
        DecodeCase{"inside the last cycle of 0x02", Cut(kBodyAt + 2 * kByte - 3), kInBody, 1,
                   Prefix(2)},
        DecodeCase{"in the checksum", Cut(kChecksumAt + kByte + 40),
                   kToFields + FieldsOf(TapeRecord{}) +
                       "Creating VZ file......OK!\nComparing checksum...." + kFatal,
                   1, Prefix(3)}));

// Runs whose outcome depends on the files around the recording rather than on the signal.
TEST(DecodeFiles, Refusals)
{
    TempDir dir;
    const Bytes wav = RecordingOf(TapeRecord{});
    WriteFile(dir.File("in.wav"), wav);
    const std::string args = "error -- must specify input & output file\n";
    // `after` is the text expected after the banner and usage. A directory opens like a file but
    // yields no header, so it is refused as a bad format. Writes to /dev/full fail with a
    // full-disk error although opening it succeeds, so that row gets as far as creating the
    // snapshot.
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string after;
    } cases[] = {
        {"no argument", {}, args},
        {"one argument", {dir.File("in.wav")}, args},
        {"three arguments", {dir.File("in.wav"), dir.File("a.vz"), dir.File("b.vz")}, args},
        {"missing recording", {dir.File("none.wav"), dir.File("a.vz")},
         "Opening WAV file......error -- file doesn't exist\n"},
        {"a directory as recording", {dir.Path(), dir.File("a.vz")}, kNotAccepted},
        {"snapshot in a missing folder", {dir.File("in.wav"), dir.File("none/a.vz")},
         kWavOpened + "error -- couldn't create output file\n"},
        {"snapshot is the recording", {dir.File("in.wav"), dir.File("in.wav")},
         kWavOpened + "error -- input and output are the same file\n"},
        {"snapshot is the recording by another path",
         {dir.File("in.wav"), dir.Path() + "/./in.wav"},
         kWavOpened + "error -- input and output are the same file\n"},
        {"snapshot on a full device", {dir.File("in.wav"), "/dev/full"},
         kToFields + FieldsOf(TapeRecord{}) +
             "Creating VZ file......error -- couldn't write output file\n"},
    };
    for (const auto& c : cases) {
        const RunResult run = RunTool(DecassPath(), c.args);
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.out, kDecassHead + c.after) << c.what;
        EXPECT_FALSE(FileExists(dir.File("a.vz"))) << c.what;
        // The recording must survive every refusal, above all where it is also named as the
        // output: opening it for writing would empty it. Later rows also reuse the same file.
        EXPECT_TRUE(ReadFile(dir.File("in.wav")) == wav) << c.what;
    }
}

// The output is truncated as soon as the WAV header is accepted, before a signal is searched for,
// so the 100 old bytes are lost even though this run finds none.
TEST(DecodeFiles, ExistingSnapshotIsEmptiedEvenWhenDecodingFails)
{
    TempDir dir;
    WriteFile(dir.File("in.wav"), AfterBlock(Bytes(500, 127))());
    WriteFile(dir.File("out.vz"), Bytes(100, 0x41));
    const RunResult run = RunTool(DecassPath(), {dir.File("in.wav"), dir.File("out.vz")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kDecassHead + kNoSignal);
    EXPECT_TRUE(ReadFile(dir.File("out.vz")).empty());
}

}  // namespace
