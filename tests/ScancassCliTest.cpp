// SPDX-License-Identifier: MIT
// SCANCASS end to end: ENCASS records captured the way a sound card would (44.1 kHz, 16-bit,
// stereo), the files written, the report, the exit status, and inputs that must end in a
// clear message and status 1 rather than a crash or a hang.
#include "Capture.h"
#include "Harness.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Finished = RunResult;

// Runs SCANCASS with its outputs read through pipes. A CPU-time limit turns a hang into a
// failure; a file size limit, when given, makes writes fail part way. With `together`,
// standard error goes into the same pipe as standard output, in the order a terminal would
// show them.
Finished Scancass(const std::vector<std::string>& args, rlim_t filesize = RLIM_INFINITY,
                  bool together = false)
{
    const auto limits = [filesize] {
        const rlimit cpu{30, 30};
        ::setrlimit(RLIMIT_CPU, &cpu);
        if (filesize != RLIM_INFINITY) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit size{filesize, filesize};
            ::setrlimit(RLIMIT_FSIZE, &size);
        }
    };
    return RunTool(SCANCASS_PATH, args, limits, together ? Errors::kWithOutput : Errors::kApart);
}

using Strings = std::vector<std::string>;

// The samples as a sound card captures them: 44.1 kHz, 16-bit, about 70 % of full scale,
// the same on both channels of a stereo file.
Bytes Capture(const Bytes& samples)
{
    ::Capture card;
    card.gaindb = -3;
    return CaptureBytes(samples, card);
}

Bytes Wav(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, const Bytes& data)
{
    return Concat(TestWavHeader(rate, channels, bits, static_cast<std::uint32_t>(data.size())),
                  data);
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Where body byte `index` starts among ENCASS's samples, for a name of `namebytes` tape bytes.
std::size_t BodyByteAt(std::size_t namebytes, std::size_t index)
{
    return kSilenceSamples + (kLeaderBytes + kPreambleBytes + 1 + namebytes) * kSamplesPerByte +
           kGapSamples + (kAddressBytes + index) * kSamplesPerByte;
}

// A dropout: most of one body byte lost to the midline.
Bytes Dropout(Bytes samples, std::size_t namebytes, std::size_t index)
{
    const std::size_t at = BodyByteAt(namebytes, index);
    std::fill(samples.begin() + static_cast<long>(at + 20), samples.begin() + static_cast<long>(at + 200),
              BYTE{128});
    return samples;
}

const Bytes kBody = RandomBytes(300, 9);
const Bytes kSnapshot = MakeSnapshot("SCAN TEST", 0xF1, 0x8000, kBody);
constexpr std::size_t kNameTapeBytes = 10;   // "SCAN TEST" and its 0

class ScancassCli : public ::testing::Test {
protected:
    TempDir dir;
    std::string In(const std::string& name, const Bytes& bytes)
    {
        WriteFile(dir.File(name), bytes);
        return dir.File(name);
    }
    std::string Out()
    {
        const std::string out = dir.File("out");
        ::mkdir(out.c_str(), 0755);
        return out;
    }
};

TEST_F(ScancassCli, CleanStereoCaptureIsVerifiedWithTheExactSnapshot)
{
    const std::string capture = In("clean.wav", Capture(EncassSamples(kSnapshot)));
    const std::string out = Out();
    const Finished run = Scancass({"-o", out, capture});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(FolderNames(out), Strings{"SCAN TEST.vz"});
    EXPECT_EQ(ReadFile(out + "/SCAN TEST.vz"), kSnapshot);
    // Position and speed come from the signal side; the rest of the line is fixed.
    EXPECT_EQ(run.out.rfind(capture + "  00:01.0", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("  F1  \"SCAN TEST\"  8000-812C  300 bytes  +0."), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  normal  mix  verified  -> " + out + "/SCAN TEST.vz  1 attempt\n"
                           "1 record: 1 verified\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2);
}

// The capture examples/run.sh shows: three programs, the second lost in part to a dropout.
TEST_F(ScancassCli, ShippedSideGivesEachProgramAsWhatItIs)
{
    const std::string examples = VZ_SOURCE_DIR "/examples/";
    const std::string out = Out();
    const Finished run = Scancass({"-o", out, examples + "side-a.flac"});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(FolderNames(out), (Strings{"FILL.vz", "HELLO.vz", "STARS.unverified.vz"}));
    EXPECT_EQ(ReadFile(out + "/HELLO.vz"), ReadFile(examples + "hello.vz"));
    EXPECT_EQ(ReadFile(out + "/FILL.vz"), ReadFile(examples + "side-a/FILL.vz"));
    // STARS waits for a later copy on the side, and is settled at its end.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 5) << run.out;
    EXPECT_NE(run.out.find("7 attempts, waits for a later copy\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n3 records: 2 verified, 1 unverified\n"), std::string::npos)
        << run.out;
}

TEST_F(ScancassCli, ListWritesNothing)
{
    const std::string capture = In("clean.wav", Capture(EncassSamples(kSnapshot)));
    const std::string out = Out();
    const Finished run = Scancass({"--list", "-o", out, capture});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(FolderNames(out).empty());
    EXPECT_NE(run.out.find("verified  1 attempt\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("->"), std::string::npos) << run.out;
}

// Read back line by line by python3's own JSON parser: a record, each file and the summary.
TEST_F(ScancassCli, JsonLinesGiveEveryRecordEveryFileAndTheSummary)
{
    const std::string capture = In("clean.wav", Capture(EncassSamples(kSnapshot)));
    const std::string blank = In("blank.wav", Wav(44100, 2, 16, Bytes(44100 * 4, 0)));
    const Bytes whole = ReadFile(capture);
    const std::string leader = In("leader.wav", Bytes(whole.begin(), whole.begin() + 300000));
    const std::string out = Out();
    const Finished run =
        Scancass({"--json", "-o", out, capture, blank, leader, dir.File("none.wav")});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out.rfind("{\"version\":1,\"kind\":\"record\",\"file\":\"" + capture +
                                "\",\"position\":1.0",
                            0),
              0u)
        << run.out;
    EXPECT_NE(run.out.find(",\"type\":241,\"name\":\"SCAN TEST\",\"start\":32768,\"end\":33068,"
                           "\"size\":300,\"read\":300,"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"written\":\"" + out + "/SCAN TEST.vz\",\"error\":null}\n"),
              std::string::npos)
        << run.out;

    WriteFile(dir.File("report.jsonl"), Bytes(run.out.begin(), run.out.end()));
    WriteFile(dir.File("read.py"), Text("import json, sys\n"
                                        "for line in open(sys.argv[1], encoding='ascii'):\n"
                                        "    o = json.loads(line)\n"
                                        "    assert o['version'] == 1 and line.endswith('}\\n')\n"
                                        "    if o['kind'] == 'record':\n"
                                        "        print('record', o['name'], o['outcome'])\n"
                                        "    elif o['kind'] == 'file':\n"
                                        "        print('file', o['result'], o['records'],\n"
                                        "              o['why'] is not None)\n"
                                        "    elif o['kind'] == 'leader':\n"
                                        "        print('leader', o['detail'])\n"
                                        "    else:\n"
                                        "        print(o['kind'], o['records'], o['outcomes'],\n"
                                        "              o['leaders'], o['files'], o['status'])\n"));
    const RunResult read =
        RunTool("/usr/bin/python3", {dir.File("read.py"), dir.File("report.jsonl")});
    EXPECT_EQ(read.status, 0) << read.out;
    EXPECT_EQ(read.out, "record SCAN TEST verified\n"
                        "file read 1 False\n"
                        "file no record 0 True\n"
                        "leader the recording ends in it\n"
                        "file no record 0 True\n"
                        "file unreadable 0 True\n"
                        "summary 1 {'verified': 1} 1 4 1\n");
}

TEST_F(ScancassCli, SeveralFilesAndRecordsInOrderSharedNamesNumbered)
{
    const Bytes first = MakeSnapshot("GAME", 0xF0, 0x7AE9, RandomBytes(40, 1));
    const Bytes second = MakeSnapshot("GAME", 0xF0, 0x7AE9, RandomBytes(50, 2));
    const Bytes third = MakeSnapshot("", 0xF1, 0x9000, RandomBytes(10, 3));
    const std::string a = In("a.wav", Capture(Concat(EncassSamples(first), EncassSamples(second))));
    const std::string b = In("b.wav", Capture(EncassSamples(third)));
    const std::string out = Out();
    const Finished run = Scancass({a, "-o", out, b});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(FolderNames(out), (Strings{"GAME-2.vz", "GAME.vz", "record-3.vz"}));
    EXPECT_EQ(ReadFile(out + "/GAME.vz"), first);
    EXPECT_EQ(ReadFile(out + "/GAME-2.vz"), second);
    EXPECT_EQ(ReadFile(out + "/record-3.vz"), third);
    const std::size_t one = run.out.find(a + "  00:01.0");
    const std::size_t two = run.out.find("7AE9-7B1B");
    const std::size_t three = run.out.find(b + "  00:01.0");
    EXPECT_LT(one, two) << run.out;
    EXPECT_LT(two, three) << run.out;
    EXPECT_NE(three, std::string::npos) << run.out;
}

TEST_F(ScancassCli, ControlBytesInTheNameNeverReachTheReportOrTheFileName)
{
    const Bytes snapshot = MakeSnapshot("A\x1B[2J\x07", 0xF0, 0x8000, RandomBytes(20, 4));
    const std::string capture = In("name.wav", Capture(EncassSamples(snapshot)));
    const std::string out = Out();
    const Finished run = Scancass({"-o", out, capture});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("  \"A\\x1B[2J\\x07\"  "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\x1B'), std::string::npos);
    EXPECT_EQ(FolderNames(out), Strings{"A_[2J_.vz"});
    EXPECT_EQ(ReadFile(out + "/A_[2J_.vz"), snapshot);   // the file keeps the name's bytes
}

// ENCASS's samples of kSnapshot with byte 100 spliced in from a recording where it differs:
// it reads cleanly, wrongly.
Bytes CleanMisread()
{
    Bytes other = kBody;
    other[100] = static_cast<BYTE>(other[100] ^ 0x10);
    Bytes samples = EncassSamples(kSnapshot);
    const Bytes wrong = EncassSamples(MakeSnapshot("SCAN TEST", 0xF1, 0x8000, other));
    const std::size_t at = BodyByteAt(kNameTapeBytes, 100);
    std::copy(wrong.begin() + static_cast<long>(at),
              wrong.begin() + static_cast<long>(at + kSamplesPerByte),
              samples.begin() + static_cast<long>(at));
    return samples;
}

TEST_F(ScancassCli, CleanMisreadFailsTheChecksumWithStatusTwo)
{
    const std::string capture = In("misread.wav", Capture(CleanMisread()));
    const std::string out = Out();
    const Finished run = Scancass({"-o", out, capture});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(FolderNames(out), Strings{"SCAN TEST.unverified.vz"});
    EXPECT_NE(run.out.find("  checksum mismatch"), std::string::npos) << run.out;
}

// Two readings that agree on every bit, each read clean, end the retries of a clean misread:
// more would only read the same bytes again, or match the sum by luck.
struct MisreadCase {
    const char* what;
    int channels;
};

const MisreadCase kMisreadCases[] = {{"mono", 1}, {"stereo, alike on both channels", 2}};

class ScancassMisread : public TableTest<MisreadCase> {};

TEST_P(ScancassMisread, StopsRetryingOnceTwoReadingsAgree)
{
    ::Capture card;
    card.channels = GetParam().channels;
    TempDir dir;
    WriteFile(dir.File("in.wav"), CaptureBytes(CleanMisread(), card));
    const Finished run = Scancass({"--list", dir.File("in.wav")});
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find("  checksum mismatch  2 attempts\n"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(CleanMisread, ScancassMisread, Rows(kMisreadCases));

// The width and height a PNG's header gives.
std::pair<unsigned, unsigned> PngSize(const Bytes& png)
{
    const auto word = [&png](std::size_t at) {
        return static_cast<unsigned>(png[at]) << 24 | static_cast<unsigned>(png[at + 1]) << 16 |
               static_cast<unsigned>(png[at + 2]) << 8 | static_cast<unsigned>(png[at + 3]);
    };
    if (png.size() < 24 || !std::equal(png.begin() + 12, png.begin() + 16, "IHDR"))
        return {0, 0};
    return {word(16), word(20)};
}

// A dropout in body byte 100: the picture of it is drawn by a real renderer at its size, the
// WAV beside it holds the stretch with the dropout, and the verified record gets none.
TEST_F(ScancassCli, InspectDrawsEachRecordNotVerified)
{
    const Bytes clean = EncassSamples(MakeSnapshot("GOOD", 0xF0, 0x7AE9, RandomBytes(30, 5)));
    const Bytes damaged = Dropout(EncassSamples(kSnapshot), kNameTapeBytes, 100);
    const std::string capture = In("damaged.wav", Capture(Concat(clean, damaged)));
    const std::string pictures = dir.File("pictures");   // made by SCANCASS
    const Finished run = Scancass({"--list", "--inspect", pictures, capture});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.out.find("first doubtful byte 8064"), std::string::npos) << run.out;
    const Strings names = FolderNames(pictures);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "SCAN TEST-8064.svg") << names.size();
    for (const std::string& name : names)
        EXPECT_EQ(name.rfind("SCAN TEST-", 0), 0u) << name;   // nothing of the verified one

    const std::string svg = pictures + "/SCAN TEST-8064.svg";
    const RunResult rendered =
        RunTool("/usr/bin/rsvg-convert", {svg, "-o", dir.File("picture.png")});
    ASSERT_EQ(rendered.status, 0) << "rsvg-convert (librsvg2-bin) failed: " << rendered.out;
    EXPECT_EQ(PngSize(ReadFile(dir.File("picture.png"))),
              (std::pair<unsigned, unsigned>{1000, 400}));

    SF_INFO info{};
    SNDFILE* wav = sf_open((pictures + "/SCAN TEST-8064.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(wav, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 1);
    // Four bytes of 304 samples at 22050 Hz, at the capture's 44100 Hz.
    EXPECT_NEAR(static_cast<double>(info.frames), 4 * 304 * 2, 40);
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    EXPECT_EQ(sf_readf_float(wav, samples.data(), info.frames), info.frames);
    sf_close(wav);
    // The dropout: 180 samples at the midline, 360 at this rate.
    std::size_t quiet = 0;
    std::size_t longest = 0;
    for (const float s : samples) {
        quiet = std::fabs(s) < 0.02f ? quiet + 1 : 0;
        longest = std::max(longest, quiet);
    }
    EXPECT_GE(longest, 300u);
    EXPECT_LT(longest, 420u);
}

// A pipe cannot be read again: --inspect says so once for the input, the records are still
// reported, and the run ends with status 1 since pictures were asked for and not drawn.
TEST_F(ScancassCli, InspectOfAPipeSaysOnceWhyItCannot)
{
    // Two programs, each damaged: two records to draw, and one input that cannot be reread.
    const Bytes damaged = Dropout(EncassSamples(kSnapshot), kNameTapeBytes, 100);
    const Bytes other = Dropout(EncassSamples(MakeSnapshot("OTHER", 0xF0, 0x7AE9,
                                                           RandomBytes(200, 5))), 6, 100);
    const Bytes capture = Capture(Concat(damaged, other));
    const std::string fifo = dir.File("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        for (std::size_t at = 0; fd >= 0 && at < capture.size();) {
            const ssize_t put = ::write(fd, capture.data() + at, capture.size() - at);
            if (put <= 0)
                break;
            at += static_cast<std::size_t>(put);
        }
        if (fd >= 0)
            ::close(fd);
    });
    const std::string pictures = dir.File("pictures");
    const Finished run = Scancass({"--list", "--inspect", pictures, fifo});
    const int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);   // should it never open
    writer.join();
    ::close(unblock);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "SCANCASS: " + fifo +
                           ": --inspect reads the capture again, which a pipe cannot give: "
                           "save it to a file first\n");
    // Each record waits for a later copy, then is settled: two lines each, and the summary.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 5) << run.out;
    EXPECT_TRUE(FolderNames(pictures).empty());
}

// A capture that ends inside the header: the report says where, and makes up no addresses,
// neither in the report nor in a snapshot.
struct HeaderCutCase {
    const char* what;
    std::size_t tapebytes;   // tape bytes of the record kept whole, leader to the cut
    const char* said;
};

const HeaderCutCase kHeaderCuts[] = {
    {"in the name", kLeaderBytes + kPreambleBytes + 1 + 3, "  cut in the name at "},
    {"in the addresses", kLeaderBytes + kPreambleBytes + 1 + kNameTapeBytes + 1,
     "  cut in the header at "},
};

class ScancassHeaderCut : public TableTest<HeaderCutCase> {};

TEST_P(ScancassHeaderCut, SaysWhereAndMakesUpNoAddresses)
{
    const HeaderCutCase& c = GetParam();
    Bytes samples = EncassSamples(kSnapshot);
    // Into the addresses, past the gap after the name.
    const bool addresses = c.tapebytes > kLeaderBytes + kPreambleBytes + 1 + kNameTapeBytes;
    samples.resize(kSilenceSamples + c.tapebytes * kSamplesPerByte + kSamplesPerByte / 2 +
                   (addresses ? kGapSamples : 0));
    TempDir dir;
    WriteFile(dir.File("cut.wav"), Capture(samples));
    const Finished run = Scancass({"--list", dir.File("cut.wav")});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  ----  unknown size  "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("0000-0000"), std::string::npos) << run.out;

    const std::string out = dir.File("out");
    const Finished written = Scancass({"-q", "-o", out, dir.File("cut.wav")});
    EXPECT_EQ(written.status, 2) << written.err;
    EXPECT_NE(written.out.find("  no snapshot: the capture ends before the addresses  1 attempt"),
              std::string::npos)
        << written.out;
    EXPECT_TRUE(FolderNames(out).empty());
}

INSTANTIATE_TEST_SUITE_P(Cuts, ScancassHeaderCut, Rows(kHeaderCuts));

// A side of a program, a leader that leads to nothing, another program and a third read
// clean: the lines come in the order of the side, whether the second is read clean or waits
// for the end of the side, when files are read at once, and on a stereo capture, whose
// channels are read again where the mix fails.
struct LeaderPlaceCase {
    const char* what;
    bool damaged;     // the second program loses two bytes, and waits
    bool twofiles;    // a second file, the two read at once
    int channels;
};

const LeaderPlaceCase kLeaderPlaces[] = {
    {"between two records read clean", false, false, 1},
    {"before a record that waits", true, false, 1},
    {"between two records, files read at once", false, true, 1},
    {"stereo, between two records read clean", false, false, 2},
    {"stereo, before a record that waits", true, false, 2},
    {"stereo, before a record that waits, files read at once", true, true, 2},
};

class ScancassLeaderPlace : public TableTest<LeaderPlaceCase> {};

TEST_P(ScancassLeaderPlace, ComesAmongTheRecords)
{
    const LeaderPlaceCase& c = GetParam();
    Bytes lone = EncassSamples(kSnapshot);
    lone.resize(kSilenceSamples + 150 * kSamplesPerByte);
    Bytes other = EncassSamples(MakeSnapshot("OTHER", 0xF0, 0x7AE9, RandomBytes(200, 5)));
    if (c.damaged)
        other = Dropout(Dropout(other, 6, 40), 6, 120);
    const Bytes third = EncassSamples(MakeSnapshot("THIRD", 0xF0, 0x7AE9, RandomBytes(90, 6)));
    ::Capture capture;
    capture.channels = c.channels;
    TempDir dir;
    WriteFile(dir.File("side.wav"),
              CaptureBytes(Concat(Concat(Concat(EncassSamples(kSnapshot), lone), other), third),
                           capture));
    Strings args = {"--list", "-j", "4", dir.File("side.wav")};
    if (c.twofiles) {
        WriteFile(dir.File("next.wav"), Capture(EncassSamples(kSnapshot)));
        args.push_back(dir.File("next.wav"));
    }
    for (const bool json : {false, true}) {
        Strings asked = args;
        if (json)
            asked.insert(asked.begin(), "--json");
        const Finished run = Scancass(asked);
        EXPECT_EQ(run.status, 2) << run.err;
        std::vector<std::size_t> places;
        for (const char* line : {"\"SCAN TEST\"", json ? "\"leader\"" : "  leader, no record after it",
                                 "\"OTHER\"", "\"THIRD\""}) {
            places.push_back(run.out.find(line));
            ASSERT_NE(places.back(), std::string::npos) << line << "\n" << run.out;
        }
        EXPECT_TRUE(std::is_sorted(places.begin(), places.end())) << run.out;
        if (!json) {
            EXPECT_EQ(run.out.find("  leader, ", places[1] + 1), std::string::npos) << run.out;
            const char* waits =
                c.twofiles ? ", waits for the other takes\n" : ", waits for a later copy\n";
            EXPECT_EQ(run.out.find(waits) != std::string::npos, c.damaged) << run.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Leaders, ScancassLeaderPlace, Rows(kLeaderPlaces));

TEST_F(ScancassCli, CutRecordIsPartialWithTheBytesRead)
{
    Bytes samples = EncassSamples(kSnapshot);
    samples.resize(BodyByteAt(kNameTapeBytes, 120) + 5);
    const std::string capture = In("cut.wav", Capture(samples));
    const std::string out = Out();
    const Finished run = Scancass({"-o", out, capture});
    EXPECT_EQ(run.status, 2) << run.err;
    ASSERT_EQ(FolderNames(out), Strings{"SCAN TEST.partial.vz"});
    const Bytes partial = ReadFile(out + "/SCAN TEST.partial.vz");
    ASSERT_GE(partial.size(), 24u + 100u);
    ASSERT_LE(partial.size(), 24u + 120u);
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), kSnapshot.begin()));
    EXPECT_NE(run.out.find("  cut at "), std::string::npos) << run.out;
}

TEST_F(ScancassCli, TwoDamagedCapturesAreMergedIntoAVerifiedSnapshot)
{
    const Bytes samples = EncassSamples(kSnapshot);
    const std::string a = In("a.wav", Capture(Dropout(samples, kNameTapeBytes, 100)));
    const std::string b = In("b.wav", Capture(Dropout(samples, kNameTapeBytes, 200)));
    const std::string out = Out();
    // Alone, each take fails.
    EXPECT_EQ(Scancass({"--list", a}).status, 2);
    EXPECT_EQ(Scancass({"--list", b}).status, 2);
    const Finished run = Scancass({"-o", out, a, b});
    EXPECT_EQ(run.status, 0) << run.err << run.out;
    EXPECT_EQ(FolderNames(out), Strings{"SCAN TEST.vz"});
    EXPECT_EQ(ReadFile(out + "/SCAN TEST.vz"), kSnapshot);
    // Each take says it waits when it is read; the merged record is settled at the end.
    const std::size_t first = run.out.find(a + "  00:01.0");
    const std::size_t second = run.out.find(b + "  00:01.0");
    const std::size_t merged = run.out.find(", merged from 2 takes (" + a + " 00:01.0");
    EXPECT_LT(first, second) << run.out;
    EXPECT_LT(second, merged) << run.out;
    EXPECT_NE(merged, std::string::npos) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 4) << run.out;
    EXPECT_NE(run.out.find(", waits for the other takes\n" + b), std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1),
              "1 record: 1 verified\n");
}

TEST_F(ScancassCli, ExistingFileIsKeptUnlessForced)
{
    const std::string capture = In("clean.wav", Capture(EncassSamples(kSnapshot)));
    const std::string out = Out();
    WriteFile(out + "/SCAN TEST.vz", {'o', 'l', 'd'});
    const Finished kept = Scancass({"-o", out, capture});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "SCANCASS: " + out + "/SCAN TEST.vz: exists; --force replaces it\n");
    EXPECT_EQ(ReadFile(out + "/SCAN TEST.vz"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(FolderNames(out), Strings{"SCAN TEST.vz"});

    const Finished forced = Scancass({"--force", "-o", out, capture});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(ReadFile(out + "/SCAN TEST.vz"), kSnapshot);
    EXPECT_EQ(FolderNames(out), Strings{"SCAN TEST.vz"});
}

TEST_F(ScancassCli, MissingOutputFolderIsMadeAndHoldsTheSnapshot)
{
    const std::string capture = In("clean.wav", Capture(EncassSamples(kSnapshot)));
    const Finished run = Scancass({"-o", dir.File("new/"), capture});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(dir.File("new/SCAN TEST.vz")), kSnapshot);
}

// A folder that cannot be made is an error before any scanning: no report, nothing made.
struct BadFolder {
    const char* what;
    const char* folder;    // in the test folder
    const char* message;   // after "SCANCASS: DIR/FOLDER: "
};

const BadFolder kBadFolders[] = {
    {"parent missing", "none/out", "cannot create it: no folder $DIR/none to hold it"},
    {"a file in the way", "clean.wav", "not a folder"},
    {"a file as the parent", "clean.wav/out", "Not a directory"},
};

class ScancassBadFolder : public TableTest<BadFolder> {};

TEST_P(ScancassBadFolder, IsAClearErrorBeforeScanning)
{
    const BadFolder& c = GetParam();
    TempDir dir;
    WriteFile(dir.File("clean.wav"), Capture(EncassSamples(kSnapshot)));
    const Finished run = Scancass({"-o", dir.File(c.folder), dir.File("clean.wav")});
    EXPECT_EQ(run.status, 1);
    std::string message = c.message;
    if (message.find("$DIR") != std::string::npos)
        message.replace(message.find("$DIR"), 4, dir.Path());
    EXPECT_EQ(run.err, "SCANCASS: " + dir.File(c.folder) + ": " + message + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(FolderNames(dir.Path()), Strings{"clean.wav"});
}

INSTANTIATE_TEST_SUITE_P(OutputFolders, ScancassBadFolder, Rows(kBadFolders));

TEST_F(ScancassCli, ReadOnlyOutputFolderIsAClearErrorAndHoldsNothing)
{
    const std::string capture = In("clean.wav", Capture(EncassSamples(kSnapshot)));
    const std::string out = Out();
    bool mounted = false;
    if (::geteuid() == 0) {
        mounted = ::mount("none", out.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
        if (!mounted)
            GTEST_SKIP() << "root, and no read-only tmpfs could be mounted";
    } else {
        ::chmod(out.c_str(), 0555);
    }
    const Finished run = Scancass({"-o", out, capture});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("SCANCASS: " + out + ": cannot write there: ", 0), 0u) << run.err;
    EXPECT_TRUE(FolderNames(out).empty());
    if (mounted)
        ::umount(out.c_str());
    ::chmod(out.c_str(), 0755);
}

TEST_F(ScancassCli, WriteFailingPartWayLeavesNothingUnderAnyName)
{
    const std::string capture = In("clean.wav", Capture(EncassSamples(kSnapshot)));
    const std::string out = Out();
    const Finished run = Scancass({"-o", out, capture}, 100);   // the snapshot is 324 bytes
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "SCANCASS: " + out + "/SCAN TEST.vz: not written: File too large\n");
    EXPECT_TRUE(FolderNames(out).empty());
    EXPECT_NE(run.out.find("-> " + out + "/SCAN TEST.vz not written: File too large"),
              std::string::npos)
        << run.out;
}

// ---- inputs that hold no record -------------------------------------------------------------

Bytes Noise(std::size_t frames)
{
    return RandomBytes(frames * 4, 77);   // 16-bit stereo: any bytes are samples
}

struct BadInput {
    const char* what;
    Bytes bytes;
    std::string message;   // after "SCANCASS: FILE: "; empty: any message. $IN is the file,
                           // $DIR its folder, $BYTES the bytes after a 44-byte header
};

// The first bytes of an MP4 audio file (.m4a): a box of type "ftyp".
constexpr char kMp4[] = "\0\0\0\x20" "ftypM4A \0\0\0\0M4A mp42isom\0\0\0\0";

// A WAV file as a recorder stopped before it wrote the length leaves it.
Bytes ZeroSamples(Bytes wav)
{
    std::fill(wav.begin() + 40, wav.begin() + 44, BYTE{0});
    return wav;
}

std::vector<BadInput> BadInputs()
{
    Bytes hugeformat = Wav(44100, 1, 16, Bytes(1000, 0));
    hugeformat[16] = 0xF0;   // format chunk of almost 4 GiB
    hugeformat[17] = hugeformat[18] = hugeformat[19] = 0xFF;
    const Bytes record = Capture(EncassSamples(kSnapshot));
    return {
        {"empty", {}, "empty: 0 bytes"},
        {"not audio", {'h', 'e', 'l', 'l', 'o', '\n'},
         "not an audio file: no format libsndfile reads (WAV, FLAC, AIFF, Ogg...)"},
        {"AAC in an MP4 file", Bytes(kMp4, kMp4 + sizeof kMp4 - 1),
         "AAC is not read: `ffmpeg -i in.m4a out.wav` makes a WAV file of it"},
        {"a snapshot", kSnapshot, "a .vz snapshot, not a capture: ENCASS makes a WAV file of it"},
        {"a header saying 0 samples", ZeroSamples(record),
         "the header says 0 samples but $BYTES bytes follow: recorded by a program that was "
         "stopped? `sox --ignore-length $IN $DIR/in-repaired.wav` repairs it"},
        {"header cut short", Bytes(record.begin(), record.begin() + 30), ""},
        {"header only", Bytes(record.begin(), record.begin() + 44), ""},
        {"cut in the leader", Bytes(record.begin(), record.begin() + 300000), ""},
        {"zero channels", Wav(44100, 0, 16, Bytes(1000, 0)), ""},
        {"a 1 Hz rate", Wav(1, 1, 16, Bytes(2000, 0x10)),
         "sample rate 1 Hz is below the lowest the scanner reads, 8000 Hz"},
        {"huge header", hugeformat, ""},
        {"pure silence", Wav(44100, 2, 16, Bytes(44100 * 4 * 2, 0)), "no signal found"},
        {"pure noise", Wav(44100, 2, 16, Noise(44100 * 2)), ""},
    };
}

class ScancassBadInput : public TableTest<BadInput> {};

TEST_P(ScancassBadInput, EndsWithAClearMessageAndStatusOne)
{
    const BadInput& c = GetParam();
    TempDir dir;
    WriteFile(dir.File("in.wav"), c.bytes);
    const std::string out = dir.File("out");
    ::mkdir(out.c_str(), 0755);
    const Finished run = Scancass({"-o", out, dir.File("in.wav")});
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string prefix = "SCANCASS: " + dir.File("in.wav") + ": ";
    EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    if (!c.message.empty()) {
        std::string message = c.message;
        std::string bytes = std::to_string(c.bytes.size() - 44);
        for (std::size_t at = bytes.size(); at > 3; at -= 3)
            bytes.insert(at - 3, ",");
        using Key = std::pair<std::string, std::string>;
        for (const auto& [key, value] :
             {Key{"$IN", dir.File("in.wav")}, Key{"$DIR", dir.Path()}, Key{"$BYTES", bytes}})
            if (message.find(key) != std::string::npos)
                message.replace(message.find(key), key.size(), value);
        EXPECT_EQ(run.err, prefix + message + "\n");
    }
    // No record line: the report holds only its closing line, after the leader the
    // recording ends in when there is one.
    std::string report = run.out;
    const std::string leader = dir.File("in.wav") + "  00:01.002  leader, the recording ends in it";
    if (report.rfind(leader, 0) == 0) {
        report.erase(0, report.find('\n') + 1);
        EXPECT_EQ(report, "0 records; 1 leader with no record; 1 file with no record\n");
    }
    EXPECT_TRUE(report == "0 records; 1 file not read\n" ||
                report == "0 records; 1 file with no record\n" ||
                report == "0 records; 1 leader with no record; 1 file with no record\n")
        << run.out;
    EXPECT_TRUE(FolderNames(out).empty());
}

INSTANTIATE_TEST_SUITE_P(UnreadableAudio, ScancassBadInput, Rows(BadInputs()));

TEST(ScancassFiles, MissingFileIsReportedAndTheOthersStillScanned)
{
    TempDir dir;
    WriteFile(dir.File("clean.wav"), Capture(EncassSamples(kSnapshot)));
    const Finished run = Scancass({"--list", dir.File("none.wav"), dir.File("clean.wav")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("SCANCASS: " + dir.File("none.wav") + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.out.find("verified"), std::string::npos) << run.out;
}

TEST(ScancassFiles, ControlBytesInAFileNameAreEscapedInMessages)
{
    TempDir dir;
    const Finished run = Scancass({"--list", dir.File("a\x1B]0;b\x07.wav")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("SCANCASS: " + dir.File("a\\x1B]0;b\\x07.wav") + ": ", 0), 0u)
        << run.err;
    EXPECT_EQ(run.err.find('\x1B'), std::string::npos);
}

// ---- a run as it goes ------------------------------------------------------------------------

TEST_F(ScancassCli, MessagesOfAFileComeAmongItsRecordsInTheOrderOfTheFiles)
{
    const std::string a = In("a.wav", Capture(EncassSamples(kSnapshot)));
    const std::string b =
        In("b.wav", Capture(EncassSamples(MakeSnapshot("OTHER", 0xF0, 0x7AE9, kBody))));
    const std::string none = dir.File("none.wav");
    const Finished run = Scancass({"--list", a, none, b}, RLIM_INFINITY, true);
    EXPECT_EQ(run.status, 1);
    const std::size_t first = run.out.find(a + "  00:01.0");
    const std::size_t missing = run.out.find("SCANCASS: " + none + ": ");
    const std::size_t second = run.out.find(b + "  00:01.0");
    const std::size_t summary = run.out.find("2 records: 2 verified; 1 file not read\n");
    EXPECT_LT(first, missing) << run.out;
    EXPECT_LT(missing, second) << run.out;
    EXPECT_LT(second, summary) << run.out;
    EXPECT_NE(summary, std::string::npos) << run.out;
    EXPECT_EQ(run.out.compare(0, first, ""), 0) << run.out;
}

// A blank side beside a side with records is reported, and is no error of the run; a file
// that cannot be read is, and so is a run that found nothing at all.
struct MixedRun {
    const char* what;
    Strings files;   // "good", "blank" or "missing"
    int status;
    const char* summary;
};

const MixedRun kMixedRuns[] = {
    {"a good side and a blank one", {"good", "blank"}, 0,
     "1 record: 1 verified; 1 file with no record"},
    {"a blank side first", {"blank", "good"}, 0, "1 record: 1 verified; 1 file with no record"},
    {"a good side and a missing one", {"good", "missing"}, 1,
     "1 record: 1 verified; 1 file not read"},
    {"two blank sides", {"blank", "blank"}, 1, "0 records; 2 files with no record"},
};

class ScancassMixedRun : public TableTest<MixedRun> {};

TEST_P(ScancassMixedRun, StatusFollowsTheRule)
{
    const MixedRun& c = GetParam();
    TempDir dir;
    WriteFile(dir.File("good"), Capture(EncassSamples(kSnapshot)));
    WriteFile(dir.File("blank"), Wav(44100, 2, 16, Bytes(44100 * 4, 0)));
    Strings args = {"--list"};
    for (const std::string& file : c.files)
        args.push_back(dir.File(file));
    const Finished run = Scancass(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1),
              std::string(c.summary) + "\n")
        << run.out;
    for (const std::string& file : c.files)
        if (file != "good") {
            EXPECT_NE(run.err.find("SCANCASS: " + dir.File(file) + ": "), std::string::npos)
                << run.err;
        }
}

INSTANTIATE_TEST_SUITE_P(MixedRuns, ScancassMixedRun, Rows(kMixedRuns));

// Files read at once on several threads: the report, the messages, the status and the
// snapshots are those of one thread, byte for byte.
TEST(ScancassThreads, SameRunWhateverTheThreads)
{
    TempDir dir;
    const Bytes samples = EncassSamples(kSnapshot);
    WriteFile(dir.File("good"), Capture(samples));
    WriteFile(dir.File("damaged"), Capture(Dropout(samples, kNameTapeBytes, 40)));
    WriteFile(dir.File("blank"), Wav(44100, 2, 16, Bytes(44100 * 4, 0)));
    WriteFile(dir.File("noise"), Wav(44100, 2, 16, Noise(44100)));
    const std::string out = dir.File("out");
    Strings files;
    for (const char* name : {"good", "damaged", "blank", "missing", "noise", "good", "damaged"})
        files.push_back(dir.File(name));
    std::vector<Finished> runs;
    std::vector<std::vector<Bytes>> written;
    for (const char* jobs : {"1", "4"}) {
        std::filesystem::remove_all(out);
        Strings args = {"--json", "-q", "-j", jobs, "-o", out};
        args.insert(args.end(), files.begin(), files.end());
        runs.push_back(Scancass(args));
        std::vector<Bytes> contents;
        for (const std::string& name : FolderNames(out))
            contents.push_back(Concat(Text(name), ReadFile(out + "/" + name)));
        written.push_back(contents);
    }
    EXPECT_EQ(runs[0].status, runs[1].status);
    EXPECT_EQ(runs[0].out, runs[1].out);
    EXPECT_EQ(runs[0].err, runs[1].err);
    EXPECT_EQ(written[0], written[1]);
    // One snapshot for the program, however many readings of it.
    EXPECT_EQ(written[0].size(), 1u);
    EXPECT_NE(runs[0].out.find("\"repaired\""), std::string::npos) << runs[0].out;
}

// What a terminal on standard error receives, with standard output on a pipe (or on the
// same terminal, `both`); input from /dev/null.
TerminalRun ScancassOnTerminal(const Strings& args, bool both)
{
    return RunOnTerminal(SCANCASS_PATH, args, both ? OnPty::kOutput : OnPty::kErrorOnly);
}

// The terminal's text without the progress line: each drawing of it starts with a return
// that ends no line, and runs to the return after the blanks that erase it. `erased` is
// false when a drawing is never erased.
std::string WithoutProgress(const std::string& text, bool& erased)
{
    std::string kept;
    erased = true;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\r' || (i + 1 < text.size() && text[i + 1] == '\n')) {
            kept += text[i++];
            continue;
        }
        std::size_t end = std::string::npos;
        for (std::size_t j = text.find('\r', i + 1);
             j != std::string::npos && end == std::string::npos; j = text.find('\r', j + 1)) {
            const std::size_t k = text.find_first_not_of(' ', j + 1);
            if (k != std::string::npos && k > j + 1 && text[k] == '\r')
                end = k + 1;
        }
        if (end == std::string::npos) {
            erased = false;
            return kept + text.substr(i);
        }
        i = end;
    }
    return kept;
}

std::string AsOnATerminal(const std::string& lines)
{
    std::string text;
    for (const char c : lines)
        text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return text;
}

TEST_F(ScancassCli, ProgressOnATerminalOnlyAndErasedBeforeEveryLine)
{
    const std::string capture = In("clean.wav", Capture(EncassSamples(kSnapshot)));
    const Finished piped = Scancass({"--list", capture});
    EXPECT_EQ(piped.err, "");   // not a terminal: no progress at all

    const TerminalRun apart = ScancassOnTerminal({"--list", capture}, false);
    EXPECT_EQ(apart.status, 0);
    EXPECT_EQ(apart.out, piped.out);
    // Drawn with a carriage return, in one line the width of the terminal at most, and
    // erased at the end: the terminal's last bytes are a return, blanks and a return.
    EXPECT_EQ(apart.terminal.rfind("\r" + capture + "  00:0", 0), 0u) << apart.terminal;
    EXPECT_NE(apart.terminal.find(" of 00:0"), std::string::npos) << apart.terminal;
    EXPECT_NE(apart.terminal.find(" record"), std::string::npos) << apart.terminal;
    EXPECT_EQ(apart.terminal.find('\n'), std::string::npos) << apart.terminal;
    bool erased = false;
    EXPECT_EQ(WithoutProgress(apart.terminal, erased), "") << apart.terminal;
    EXPECT_TRUE(erased) << apart.terminal;

    // On one terminal, every line of the report starts on a line the progress was erased from.
    const TerminalRun both = ScancassOnTerminal({"--list", capture}, true);
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(WithoutProgress(both.terminal, erased), AsOnATerminal(piped.out)) << both.terminal;
    EXPECT_TRUE(erased) << both.terminal;

    const TerminalRun quiet = ScancassOnTerminal({"-q", "--list", capture}, false);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.terminal, "");
    EXPECT_EQ(quiet.out, piped.out);
}

TEST(ScancassFiles, AFolderIsNamedAsOne)
{
    TempDir dir;
    const Finished run = Scancass({"--list", dir.Path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "SCANCASS: " + dir.Path() + ": a folder, not a capture file\n");
}

// File names in messages: as they are in a UTF-8 locale, but for controls and marks that
// turn the text round; every byte outside printable ASCII escaped in any other locale.
struct ShownName {
    const char* what;
    const char* locale;
    const char* name;
    const char* shown;
};

const ShownName kShownNames[] = {
    {"UTF-8 in a UTF-8 locale", "C.UTF-8", "caf\xC3\xA9 \xE2\x99\xAA.wav",
     "caf\xC3\xA9 \xE2\x99\xAA.wav"},
    {"UTF-8 in the C locale", "C", "caf\xC3\xA9.wav", "caf\\xC3\\xA9.wav"},
    {"a stray byte", "C.UTF-8", "caf\xC3.wav", "caf\\xC3.wav"},
    {"an overlong form", "C.UTF-8", "\xC0\xAF.wav", "\\xC0\\xAF.wav"},
    {"an escape sequence", "C.UTF-8", "\x1B]0;x\x07.wav", "\\x1B]0;x\\x07.wav"},
    {"a C1 control", "C.UTF-8", "a\xC2\x9B" "2J.wav", "a\\xC2\\x9B" "2J.wav"},
    {"a right-to-left override", "C.UTF-8", "\xE2\x80\xAEvaw.exe", "\\xE2\\x80\\xAEvaw.exe"},
};

class ScancassShownName : public TableTest<ShownName> {};

TEST_P(ScancassShownName, InMessages)
{
    const ShownName& c = GetParam();
    const char* had = std::setlocale(LC_CTYPE, c.locale);
    if (had == nullptr)
        GTEST_SKIP() << "the locale " << c.locale << " is not installed";
    std::setlocale(LC_CTYPE, "C");
    TempDir dir;
    ::setenv("LC_ALL", c.locale, 1);
    const Finished run = Scancass({"--list", dir.File(c.name)});
    ::unsetenv("LC_ALL");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "SCANCASS: " + dir.File(c.shown) + ": cannot read it: No such file or directory\n");
}

INSTANTIATE_TEST_SUITE_P(Locales, ScancassShownName, Rows(kShownNames));

// ---- the command line ----------------------------------------------------------------------

constexpr const char* kUsageHint = "Usage: SCANCASS [OPTIONS] FILE...\nTry 'SCANCASS --help'.\n";

struct CommandLine {
    const char* what;
    Strings args;
    int status;
    const char* err;
    const char* outstart;
};

const CommandLine kCommandLines[] = {
    {"no file", {}, 1, "SCANCASS: no capture file given\n", ""},
    {"unknown long option", {"--bogus", "x.wav"}, 1,
     "SCANCASS: unrecognized option '--bogus'\n", ""},
    {"unknown short option", {"-x", "x.wav"}, 1, "SCANCASS: invalid option -- 'x'\n", ""},
    {"output without its folder", {"x.wav", "-o"}, 1,
     "SCANCASS: option requires an argument -- 'o'\n", ""},
    {"long output without its folder", {"x.wav", "--output"}, 1,
     "SCANCASS: option '--output' requires an argument\n", ""},
    {"an argument to --json", {"--json=1", "x.wav"}, 1,
     "SCANCASS: option '--json' doesn't allow an argument\n", ""},
    {"jobs without their number", {"x.wav", "-j"}, 1,
     "SCANCASS: option requires an argument -- 'j'\n", ""},
    {"no thread at all", {"-j", "0", "x.wav"}, 1, "SCANCASS: not a number of threads: 0\n", ""},
    {"jobs in words", {"--jobs=many", "x.wav"}, 1, "SCANCASS: not a number of threads: many\n", ""},
    {"help", {"--help"}, 0, "", "Usage: SCANCASS [OPTIONS] FILE...\nRecovers every program"},
    {"short help", {"-h", "x.wav"}, 0, "", "Usage: SCANCASS [OPTIONS] FILE...\n"},
    {"version", {"--version"}, 0, "", "SCANCASS (vzcassette) " SCANCASS_VERSION "\n"},
};

class ScancassCommandLine : public TableTest<CommandLine> {};

TEST_P(ScancassCommandLine, FollowsTheUsualConventions)
{
    const CommandLine& c = GetParam();
    const Finished run = Scancass(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, *c.err != 0 ? std::string(c.err) + kUsageHint : "");
    EXPECT_EQ(run.out.rfind(c.outstart, 0), 0u) << run.out;
    if (std::string(c.what) == "version") {
        EXPECT_EQ(run.out, c.outstart);
    }
}

INSTANTIATE_TEST_SUITE_P(Options, ScancassCommandLine, Rows(kCommandLines));

TEST(ScancassFiles, DoubleDashEndsTheOptions)
{
    TempDir dir;
    WriteFile(dir.File("-o"), Capture(EncassSamples(kSnapshot)));
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    const Finished run = Scancass({"--list", "--", "-o"});
    std::filesystem::current_path(here);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("-o  00:01.0", 0), 0u) << run.out;
}

}  // namespace

namespace {

// Several takes and copies of one program: one snapshot for it, the status of its best
// reading, and a program not trusted never hidden by one that is.
struct TakesCase {
    const char* what;
    Strings files;           // of: clean, damaged (two body bytes lost), elsewhere (two others),
                             // other (another program), side (damaged then other on one
                             // capture), copies, mixed, twocopies (more on one capture)
    int status;
    Strings written;
    const char* said;        // in the report
};

const TakesCase kTakesCases[] = {
    {"two clean takes", {"clean", "clean"}, 0, {"SCAN TEST.vz"}, "identical to the reading in"},
    {"a damaged take, then a clean one", {"damaged", "clean"}, 0, {"SCAN TEST.vz"},
     "1 attempt, also unverified in "},
    {"a clean take, then a damaged one", {"clean", "damaged"}, 0, {"SCAN TEST.vz"},
     "verified as the reading in"},
    {"a damaged program, then a clean other one", {"damaged", "other"}, 2,
     {"OTHER.vz", "SCAN TEST.unverified.vz"}, "checksum mismatch"},
    {"a side: a damaged program, then a clean one", {"side"}, 2,
     {"OTHER.vz", "SCAN TEST.unverified.vz"}, "checksum mismatch"},
    // The damaged copy waits for the end of the side; the clean one settles the program.
    {"a side: a damaged copy, then a clean one", {"copies"}, 0, {"SCAN TEST.vz"},
     "1 attempt, also unverified in "},
    {"a side: a damaged program, then two copies of another", {"mixed"}, 2,
     {"OTHER.vz", "SCAN TEST.unverified.vz"}, "checksum mismatch"},
    {"a side: two copies damaged in different places", {"twocopies"}, 0, {"SCAN TEST.vz"},
     "verified  -> "},
    {"two takes damaged in different places", {"damaged", "elsewhere"}, 0, {"SCAN TEST.vz"},
     ", merged from 2 takes ("},
};

class ScancassTakes : public TableTest<TakesCase> {};

TEST_P(ScancassTakes, OneSnapshotPerProgram)
{
    const TakesCase& c = GetParam();
    TempDir dir;
    const Bytes samples = EncassSamples(kSnapshot);
    WriteFile(dir.File("clean"), Capture(samples));
    const Bytes damaged = Dropout(Dropout(samples, kNameTapeBytes, 40), kNameTapeBytes, 200);
    WriteFile(dir.File("damaged"), Capture(damaged));
    const Bytes other = EncassSamples(MakeSnapshot("OTHER", 0xF0, 0x7AE9, RandomBytes(50, 3)));
    WriteFile(dir.File("other"), Capture(other));
    // Mono: each record is settled as soon as it is read, in the order of the side.
    ::Capture mono;
    mono.channels = 1;
    WriteFile(dir.File("side"), CaptureBytes(Concat(damaged, other), mono));
    WriteFile(dir.File("copies"), CaptureBytes(Concat(damaged, samples), mono));
    const Bytes elsewhere = Dropout(Dropout(samples, kNameTapeBytes, 120), kNameTapeBytes, 260);
    WriteFile(dir.File("elsewhere"), Capture(elsewhere));
    WriteFile(dir.File("twocopies"), CaptureBytes(Concat(damaged, elsewhere), mono));
    const Bytes otherdamaged = Dropout(Dropout(other, 6, 10), 6, 30);
    WriteFile(dir.File("mixed"), CaptureBytes(Concat(Concat(damaged, otherdamaged), other), mono));
    const std::string out = dir.File("out");
    ::mkdir(out.c_str(), 0755);
    Strings args = {"-o", out};
    for (const std::string& file : c.files)
        args.push_back(dir.File(file));
    const Finished run = Scancass(args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(FolderNames(out), c.written) << run.out;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    if (c.status == 0) {
        EXPECT_EQ(ReadFile(out + "/" + c.written.front()), kSnapshot);
    }
}

INSTANTIATE_TEST_SUITE_P(Takes, ScancassTakes, Rows(kTakesCases));

TEST(ScancassTakes, ASecondTakeIntoTheSameFolderFindsItAlreadyThere)
{
    TempDir dir;
    WriteFile(dir.File("take1.wav"), Capture(EncassSamples(kSnapshot)));
    WriteFile(dir.File("take2.wav"), Capture(EncassSamples(kSnapshot)));
    const std::string out = dir.File("out");
    ::mkdir(out.c_str(), 0755);
    ASSERT_EQ(Scancass({"-o", out, dir.File("take1.wav")}).status, 0);
    const Finished second = Scancass({"-o", out, dir.File("take2.wav")});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_NE(second.out.find("SCAN TEST.vz already there"), std::string::npos) << second.out;
    EXPECT_EQ(FolderNames(out), Strings{"SCAN TEST.vz"});
    // Other bytes under the name are still an error.
    WriteFile(out + "/SCAN TEST.vz", Bytes(24, 0));
    EXPECT_EQ(Scancass({"-o", out, dir.File("take2.wav")}).status, 1);
}

}  // namespace

namespace {

TEST(ScancassTakes, AFailedFlushToDiskIsNoSnapshot)
{
    if (!VZ_SHIM_USABLE)
        GTEST_SKIP() << "the sanitizer runtime to preload before the shim was not found";
    TempDir dir;
    WriteFile(dir.File("in.wav"), Capture(EncassSamples(kSnapshot)));
    const std::string out = dir.File("out");
    ::mkdir(out.c_str(), 0755);
    const auto failing = [] {
        std::string preload = VZ_PRELOAD_FIRST;
        preload += (preload.empty() ? "" : ":") + std::string(VZ_FAULT_SHIM);
        ::setenv("LD_PRELOAD", preload.c_str(), 1);
        ::setenv("VZ_FAIL_FSYNC", "1", 1);
    };
    const Finished run = RunTool(SCANCASS_PATH, {"-o", out, dir.File("in.wav")}, failing,
                                 Errors::kApart);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.err, "SCANCASS: " + out + "/SCAN TEST.vz: not written: Input/output error\n");
    EXPECT_TRUE(FolderNames(out).empty());
}

}  // namespace

namespace {

// ENCASS's samples of two programs, one on each channel, the right one `rightdb` below the
// left, as a 44.1 kHz 16-bit file.
Bytes TwoChannels(const Bytes& left, const Bytes& right, double rightdb = 0)
{
    const double scale = std::pow(10.0, rightdb / 20);
    const std::size_t frames = 2 * std::max(left.size(), right.size()) + 44100;
    Bytes data;
    data.reserve(frames * 4);
    const auto sample = [](const Bytes& samples, std::size_t frame, double gain) {
        const std::size_t at = frame / 2;
        const double value = at < samples.size() ? (samples[at] - 128) * 180 * gain : 0;
        return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value)));
    };
    for (std::size_t frame = 0; frame < frames; ++frame)
        for (const auto& [channel, gain] : {std::pair{&left, 1.0}, std::pair{&right, scale}}) {
            const std::uint16_t value = sample(*channel, frame, gain);
            data.push_back(static_cast<BYTE>(value & 0xFF));
            data.push_back(static_cast<BYTE>(value >> 8));
        }
    return Wav(44100, 2, 16, data);
}

TEST(ScancassChannels, DifferentProgramsOnTheTwoChannelsAreBothFound)
{
    TempDir dir;
    const Bytes other = MakeSnapshot("OTHER", 0xF0, 0x7AE9, RandomBytes(120, 4));
    WriteFile(dir.File("in.wav"), TwoChannels(EncassSamples(kSnapshot), EncassSamples(other)));
    const std::string out = dir.File("out");
    ::mkdir(out.c_str(), 0755);
    const Finished run = Scancass({"-o", out, dir.File("in.wav")});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(FolderNames(out), (Strings{"OTHER.vz", "SCAN TEST.vz"})) << run.out;
    EXPECT_EQ(ReadFile(out + "/SCAN TEST.vz"), kSnapshot);
    EXPECT_EQ(ReadFile(out + "/OTHER.vz"), other);
}

}  // namespace

namespace {

const Bytes kOther = MakeSnapshot("OTHER", 0xF0, 0x7AE9, RandomBytes(120, 4));
constexpr double kBurstAt = 6.0;   // seconds: inside kSnapshot's body

// The mix reads the louder program cleanly; the quieter one on the right channel is found
// by the channel passes all the same.
TEST(ScancassChannels, AProgramOnOneChannelBesideOneTheMixReads)
{
    TempDir dir;
    WriteFile(dir.File("in.wav"),
              TwoChannels(EncassSamples(kSnapshot), EncassSamples(kOther), -20));
    const std::string out = dir.File("out");
    const Finished run = Scancass({"-o", out, dir.File("in.wav")});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(FolderNames(out), (Strings{"OTHER.vz", "SCAN TEST.vz"})) << run.out;
    EXPECT_EQ(ReadFile(out + "/OTHER.vz"), kOther);
    EXPECT_EQ(ReadFile(out + "/SCAN TEST.vz"), kSnapshot);
}

struct ChannelCase {
    const char* what;
    const char* input;     // "programs": one on each channel; "antiphase"; "mono"; "burst":
                           // a burst of noise on the left channel, in the body
    Strings args;
    int status;
    Strings files;         // the snapshots written
    const char* channel;   // the report's word for the signal read
};

const ChannelCase kChannelCases[] = {
    {"left: the left channel's program alone", "programs", {"--channel", "left"}, 0,
     {"SCAN TEST.vz"}, "  left  "},
    {"right: the right channel's program alone", "programs", {"--channel=right"}, 0,
     {"OTHER.vz"}, "  right  "},
    {"mix: channels in antiphase give nothing", "antiphase", {"--channel", "mix"}, 1, {}, ""},
    {"left of channels in antiphase", "antiphase", {"--channel", "left"}, 0, {"SCAN TEST.vz"},
     "  left  "},
    {"right on a mono file reads its one channel", "mono", {"--channel", "right"}, 0,
     {"SCAN TEST.vz"}, "  mono  "},
    {"left with a burst on it: its retries too read the left alone", "burst",
     {"--channel", "left"}, 2, {"SCAN TEST.unverified.vz"}, "  left  "},
    {"right beside a burst on the left", "burst", {"--channel", "right"}, 0, {"SCAN TEST.vz"},
     "  right  "},
};

class ScancassChannel : public TableTest<ChannelCase> {};

TEST_P(ScancassChannel, ReadsThatSignalAlone)
{
    const ChannelCase& c = GetParam();
    TempDir dir;
    const std::string input = c.input;
    const Bytes samples = EncassSamples(kSnapshot);
    Bytes inverted = samples;
    for (BYTE& sample : inverted)
        sample = static_cast<BYTE>(256 - sample);
    ::Capture mono;
    mono.channels = 1;
    ::Capture burst;
    burst.noisyleft = kBurstAt;
    WriteFile(dir.File("in.wav"),
              input == "programs"    ? TwoChannels(samples, EncassSamples(kOther), 0)
              : input == "antiphase" ? TwoChannels(samples, inverted, 0)
              : input == "burst"     ? CaptureBytes(samples, burst)
                                     : CaptureBytes(samples, mono));
    const std::string out = dir.File("out");
    Strings args = c.args;
    args.insert(args.end(), {"-o", out, dir.File("in.wav")});
    const Finished run = Scancass(args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(FolderNames(out), c.files) << run.out;
    if (!c.files.empty()) {
        EXPECT_NE(run.out.find(c.channel), std::string::npos) << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Signal, ScancassChannel, Rows(kChannelCases));

TEST(ScancassChannels, AnUnknownChannelIsAUsageError)
{
    const Finished run = Scancass({"--channel", "both", "in.wav"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "SCANCASS: not a channel (mix, left or right): both\n"
                       "Usage: SCANCASS [OPTIONS] FILE...\nTry 'SCANCASS --help'.\n");
}


}  // namespace
