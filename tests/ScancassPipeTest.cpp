// SPDX-License-Identifier: MIT
// SCANCASS on input that cannot be seeked: standard input, /dev/stdin and a named pipe, in
// WAV (also with the sizes a streaming header gives), FLAC and Ogg; written all at once or at
// the pace of a recording; stopped by a signal part way. The report and the snapshots must
// be those of the same capture read from a file, and no temporary file may be left.
#include "Capture.h"
#include "Cleanup.h"
#include "Harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

const std::string kExamples = VZ_SOURCE_DIR "/examples/";

// How the bytes reach SCANCASS, and when it is stopped.
struct Feed {
    Bytes bytes;
    std::string fifo;         // a named pipe to write into; standard input when empty
    double seconds = 0;       // spread the writing over this time; 0: as fast as it is read
    int signal = 0;           // sent once the file `when` exists
    std::string when;
};

struct Piped {
    std::string out;
    std::string err;
    int wait = -1;            // the wait status
    double firstline = -1;    // seconds to the first line of standard output
    double inputended = -1;   // seconds to the end of the writing
};

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs SCANCASS with `args` on the feed, with TMPDIR set to `tmpdir`.
Piped RunScancass(const Strings& args, const Feed& feed, const std::string& tmpdir)
{
    std::signal(SIGPIPE, SIG_IGN);   // SCANCASS may end before the writing does
    int in[2];
    int out[2];
    int err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(feed.fifo.empty() ? in[0] : ::open("/dev/null", O_RDONLY), 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            ::close(fd);
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        std::signal(SIGPIPE, SIG_DFL);
        ExecTool(SCANCASS_PATH, args);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    Piped run;
    const Clock::time_point start = Clock::now();
    std::thread writer([&] {
        int fd = in[1];
        if (!feed.fifo.empty()) {
            ::close(in[1]);
            fd = ::open(feed.fifo.c_str(), O_WRONLY);
        }
        constexpr std::size_t kSteps = 200;
        const std::size_t step = std::max<std::size_t>(1, feed.bytes.size() / kSteps);
        bool signalled = false;
        const double total = static_cast<double>(feed.bytes.size());
        for (std::size_t done = 0; done < feed.bytes.size();) {
            const std::size_t count = std::min(step, feed.bytes.size() - done);
            if (::write(fd, feed.bytes.data() + done, count) != static_cast<ssize_t>(count))
                break;
            done += count;
            if (feed.signal != 0 && !signalled && FileExists(feed.when)) {
                ::kill(pid, feed.signal);
                signalled = true;
            }
            const double due = feed.seconds * static_cast<double>(done) / total;
            if (feed.seconds > 0)
                std::this_thread::sleep_until(start + std::chrono::duration<double>(due));
        }
        run.inputended = Since(start);
        ::close(fd);
    });
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0 && ::poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char chunk[4096];
            const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                texts[i]->append(chunk, static_cast<std::size_t>(got));
                if (i == 0 && run.firstline < 0 && run.out.find('\n') != std::string::npos)
                    run.firstline = Since(start);
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    ::waitpid(pid, &run.wait, 0);
    writer.join();
    return run;
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// `sox` turning a file into another format, for the inputs of the table.
Bytes Converted(const TempDir& dir, const std::string& from, const std::string& type)
{
    const std::string to = dir.File("converted." + type);
    const std::string command = "sox -R '" + from + "' -t " + type + " '" + to + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return {};
    return ReadFile(to);
}

void PutLe32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<BYTE>(value >> (8 * i));
}

// ENCASS's record as a stereo capture whose right channel is the left one inverted: the mix
// holds nothing, and each channel is read again from the start on its own.
Bytes AntiphaseCapture()
{
    const Bytes mono = EncassSamples(MakeSnapshot("ANTI", 0xF1, 0x8000, RandomBytes(200, 5)));
    Bytes data;
    for (const BYTE level : mono) {
        const int value = (static_cast<int>(level) - 128) * 150;
        for (int sample : {value, -value}) {
            data.push_back(static_cast<BYTE>(sample & 0xFF));
            data.push_back(static_cast<BYTE>((sample >> 8) & 0xFF));
        }
    }
    return Concat(TestWavHeader(22050, 2, 16, static_cast<std::uint32_t>(data.size())), data);
}

// A stereo capture whose left channel takes a burst of noise in the body: the mix fails its
// checksum, and the record verifies only when read again from the right channel alone.
Bytes BurstCapture()
{
    const Bytes samples =
        EncassSamples(MakeSnapshot("SEVENTEEN LETTERS", 0xF1, 0x7AE9, RandomBytes(400, 11)));
    Capture capture;
    capture.noisyleft = 4.9;
    return CaptureBytes(samples, capture);
}

struct PipeCase {
    const char* what;
    const char* input;   // "side" (examples/side-a.flac), "antiphase" or "burst"
    const char* type;    // as sox names it; "" for the input's own bytes
    const char* path;    // how SCANCASS is given the pipe: "-", "/dev/stdin" or "fifo"
    int sizes;           // 0: as written; 1: data size 0; 2: RIFF and data sizes 0xFFFFFFFF
};

const PipeCase kPipeCases[] = {
    {"WAV on standard input", "side", "wav", "-", 0},
    {"WAV whose header says 0 bytes", "side", "wav", "-", 1},
    {"WAV whose header says 0xFFFFFFFF", "side", "wav", "/dev/stdin", 2},
    {"FLAC through /dev/stdin", "side", "flac", "/dev/stdin", 0},
    {"Ogg through a named pipe", "side", "ogg", "fifo", 0},
    {"stereo in antiphase, each channel read again", "antiphase", "", "-", 0},
    {"verified on a retry from the right channel", "burst", "", "-", 0},
};

class ScancassPipe : public TableTest<PipeCase> {};

TEST_P(ScancassPipe, ReportsAndWritesWhatTheFileGives)
{
    const PipeCase& c = GetParam();
    TempDir dir;
    const std::string tmp = dir.File("tmp");
    ::mkdir(tmp.c_str(), 0755);
    const std::string input = c.input;
    Bytes bytes = input == "side"        ? Converted(dir, kExamples + "side-a.flac", c.type)
                  : input == "antiphase" ? AntiphaseCapture()
                                         : BurstCapture();
    ASSERT_GT(bytes.size(), 1000u) << "sox could not write " << c.type;
    const std::string file = dir.File("capture");
    WriteFile(file, bytes);
    if (c.sizes == 1)
        PutLe32(bytes, 40, 0);
    if (c.sizes == 2) {
        PutLe32(bytes, 4, 0xFFFFFFFF);
        PutLe32(bytes, 40, 0xFFFFFFFF);
    }
    Feed feed;
    feed.bytes = bytes;
    std::string path = c.path;
    if (path == "fifo") {
        path = dir.File("fifo");
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        feed.fifo = path;
    }
    const Piped fromfile = RunScancass({"-o", dir.File("a"), file}, Feed{}, tmp);
    const Piped piped = RunScancass({"-o", dir.File("b"), path}, feed, tmp);
    ASSERT_TRUE(WIFEXITED(piped.wait)) << piped.err;
    EXPECT_EQ(WEXITSTATUS(piped.wait), WEXITSTATUS(fromfile.wait)) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_NE(fromfile.out, "");
    if (input == "burst") {
        EXPECT_NE(fromfile.out.find("  verified  "), std::string::npos) << fromfile.out;
        EXPECT_EQ(fromfile.out.find("  1 attempt"), std::string::npos) << fromfile.out;
    }
    EXPECT_EQ(piped.out, Replace(Replace(fromfile.out, file, path), dir.File("a"), dir.File("b")));
    const Strings names = FolderNames(dir.File("a"));
    EXPECT_EQ(FolderNames(dir.File("b")), names);
    for (const std::string& name : names)
        EXPECT_EQ(ReadFile(dir.File("b/" + name)), ReadFile(dir.File("a/" + name))) << name;
    EXPECT_EQ(FolderNames(tmp), Strings{});
}

INSTANTIATE_TEST_SUITE_P(Inputs, ScancassPipe, Rows(kPipeCases));

// What came through the pipe is named as a file's bytes would be.
struct PipedMessage {
    const char* what;
    Bytes bytes;
    const char* message;   // after "SCANCASS: -: "
};

const PipedMessage kPipedMessages[] = {
    {"nothing", {}, "empty: the input ended before any byte came"},
    {"text", Bytes(5000, 'a'),
     "not an audio file: no format libsndfile reads (WAV, FLAC, AIFF, Ogg...)"},
    {"a header and no samples", TestWavHeader(44100, 1, 16, 0),
     "no sound in it: no sample follows its header"},
};

class ScancassPipedMessage : public TableTest<PipedMessage> {};

TEST_P(ScancassPipedMessage, NamesWhatCame)
{
    const PipedMessage& c = GetParam();
    TempDir dir;
    Feed feed;
    feed.bytes = c.bytes;
    const Piped run = RunScancass({"--list", "-"}, feed, dir.Path());
    ASSERT_TRUE(WIFEXITED(run.wait));
    EXPECT_EQ(WEXITSTATUS(run.wait), 1);
    EXPECT_EQ(run.err, std::string("SCANCASS: -: ") + c.message + "\n");
    EXPECT_EQ(FolderNames(dir.Path()), Strings{});
}

INSTANTIATE_TEST_SUITE_P(Messages, ScancassPipedMessage, Rows(kPipedMessages));

// The side as a recorder streams it, written at four times the pace it plays: a WAV whose
// header says 0 bytes, as one written before the length is known, or FLAC.
constexpr double kPace = 4;

Feed PacedSide(const TempDir& dir, const std::string& type = "wav")
{
    Feed feed;
    const Bytes wav = Converted(dir, kExamples + "side-a.flac", "wav");
    feed.seconds = static_cast<double>(wav.size() - 44) / (2 * 22050) / kPace;
    feed.bytes = type == "wav" ? wav : Converted(dir, kExamples + "side-a.flac", type);
    if (type == "wav")
        PutLe32(feed.bytes, 40, 0);
    return feed;
}

struct LiveCase {
    const char* what;
    const char* type;
};

const LiveCase kLiveCases[] = {{"WAV", "wav"}, {"FLAC", "flac"}};

class ScancassLive : public TableTest<LiveCase> {};

TEST_P(ScancassLive, KeepsPaceWithARecording)
{
    TempDir dir;
    const std::string tmp = dir.File("tmp");
    ::mkdir(tmp.c_str(), 0755);
    const Feed feed = PacedSide(dir, GetParam().type);
    ASSERT_GT(feed.bytes.size(), 44u);
    const Piped run = RunScancass({"-o", dir.File("out"), "-"}, feed, tmp);
    ASSERT_TRUE(WIFEXITED(run.wait)) << run.err;
    EXPECT_EQ(WEXITSTATUS(run.wait), 2) << run.err;
    EXPECT_EQ(FolderNames(dir.File("out")),
              (Strings{"FILL.vz", "HELLO.vz", "STARS.unverified.vz"}));
    EXPECT_GT(run.inputended, 0.8 * feed.seconds);
    // The first program's line comes while the tape still plays: HELLO ends at a third of
    // the side.
    EXPECT_GT(run.firstline, 0);
    EXPECT_LT(run.firstline, run.inputended - 0.3 * feed.seconds)
        << "first line at " << run.firstline << " s, input ended at " << run.inputended << " s";
    EXPECT_EQ(FolderNames(tmp), Strings{});
}

INSTANTIATE_TEST_SUITE_P(Streams, ScancassLive, Rows(kLiveCases));

// Stopped part way through a side, once the first program's snapshot is written, a run
// keeps that snapshot, leaves no temporary file in TMPDIR or the output folder, and ends as
// the signal ends it.
struct StopCase {
    const char* what;
    int signal;
};

const StopCase kStops[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};

class ScancassStopped : public TableTest<StopCase> {};

TEST_P(ScancassStopped, KeepsWhatItWroteAndLeavesNoTemporaryFile)
{
    const StopCase& c = GetParam();
    TempDir dir;
    const std::string tmp = dir.File("tmp");
    ::mkdir(tmp.c_str(), 0755);
    Feed feed = PacedSide(dir);
    feed.signal = c.signal;
    feed.when = dir.File("out/HELLO.vz");
    const Piped run = RunScancass({"-o", dir.File("out"), "-"}, feed, tmp);
    ASSERT_TRUE(WIFSIGNALED(run.wait)) << run.err;
    EXPECT_EQ(WTERMSIG(run.wait), c.signal);
    EXPECT_LT(run.inputended, 0.8 * feed.seconds) << "the writing went on: not stopped early";
    EXPECT_EQ(FolderNames(tmp), Strings{});
    const Strings written = FolderNames(dir.File("out"));
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.front(), "HELLO.vz");
    EXPECT_EQ(ReadFile(dir.File("out/HELLO.vz")), ReadFile(kExamples + "hello.vz"));
    for (const std::string& name : written)
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(Signals, ScancassStopped, Rows(kStops));

// The registry on its own: a file held is removed by the signal, one released is not.
TEST(Cleanup, SignalRemovesHeldTemporariesOnly)
{
    TempDir dir;
    WriteFile(dir.File("held.tmp"), {1});
    WriteFile(dir.File("released.tmp"), {2});
    const pid_t pid = ::fork();
    if (pid == 0) {
        InstallCleanup();
        HoldTemporary(dir.File("held.tmp").c_str());
        ReleaseTemporary(HoldTemporary(dir.File("released.tmp").c_str()));
        ::raise(SIGTERM);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(FolderNames(dir.Path()), Strings{"released.tmp"});
}

}  // namespace
