// SPDX-License-Identifier: MIT
// Both programs against the file system: outputs that open but refuse every write, outputs
// that cannot be created even by root, a second name for the input, and inputs of several
// gigabytes, which must end in bounded time with memory that does not grow; write limits,
// read and close failures made in the program's process, and one inode number on two
// devices. The full device, a missing folder, a directory as input and the same file by
// name are in EncassTest.cpp (Refuse, WriteFailureIsReported) and DecassTest.cpp
// (DecodeFiles.Refusals).
#include "Harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <csignal>
#include <functional>
#include <optional>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ENCASS on MakeSnapshot("X", 0, 0x7AE9, {1}), up to the creation of the WAV file.
const std::string kEncoding =
    "Opening VZ file......OK!\n\nFile name     : X\nFile type     : 00\n"
    "Start Address : 7AE9\nEnd Address   : 7AEA\nSize in bytes : 1\n\n"
    "Converting to WAV audio file...";
// DECASS on the default TapeRecord (type F0, name HI, 7AE9, body 1 2 3), up to the body.
const std::string kDecoding =
    "Opening WAV file......OK!\nSearching for signal..OK!\nSynching to leader....OK!\n"
    "Finding preamble......OK!\nReading tape header...\n\nFile type         : F0\n"
    "Filename          : HI\nStart Address     : 7AE9\nEnd Address       : 7AEC\n"
    "Size in bytes     : 3\n\nCreating VZ file......";

// More than 4 GiB of samples: past every 32-bit count and offset.
constexpr std::uintmax_t kHugeBytes = (std::uintmax_t{9} << 29) + 72;

Bytes SmallSnapshot() { return MakeSnapshot("X", 0, 0x7AE9, {1}); }
Bytes SmallRecording()
{
    Signal signal;
    signal.Silence(300);
    signal.samples = Concat(signal.samples, RecordSignal(TapeRecord{}).samples);
    return signal.Silence(2000).Wav();
}

// The 72-byte block, then `bytes` in all; what is not written reads as 0, a low sample,
// and takes no disk space.
void WriteSparseWav(const std::string& path, const Bytes& start, std::uintmax_t bytes)
{
    WriteFile(path, Concat(Signal{}.Wav(), start));
    std::filesystem::resize_file(path, bytes);
}

struct IoCase {
    const char* what;
    bool encass;                                   // else DECASS
    std::function<void(const TempDir&)> setup;     // writes in.vz or in.wav
    std::vector<std::string> args;                 // $IN and $DIR are replaced
    std::string after;                             // the transcript after banner and usage
    int status;
    bool huge;                                     // time and memory are measured
};

class IoFault : public TableTest<IoCase> {};

const std::vector<std::string> kToProc = {"$IN", "/proc/version"};

std::vector<std::string> Expand(const std::vector<std::string>& args, const TempDir& dir,
                                const std::string& in)
{
    std::vector<std::string> out;
    for (std::string arg : args) {
        if (arg.rfind("$IN", 0) == 0)
            arg = dir.File(in) + arg.substr(3);
        else if (arg.rfind("$DIR", 0) == 0)
            arg = dir.Path() + arg.substr(4);
        out.push_back(arg);
    }
    return out;
}

TEST_P(IoFault, TranscriptAndStatus)
{
    const IoCase& c = GetParam();
    if (c.args == kToProc && geteuid() != 0)
        GTEST_SKIP() << "only root can open /proc/version for writing";
    TempDir dir;
    c.setup(dir);
    const std::string in = c.encass ? "in.vz" : "in.wav";
    const Bytes before = c.huge ? Bytes{} : ReadFile(dir.File(in));

    const auto started = std::chrono::steady_clock::now();
    const RunResult run =
        RunTool(c.encass ? EncassPath() : DecassPath(), Expand(c.args, dir, in));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, (c.encass ? kEncassHead : kDecassHead) + c.after) << c.what;
    if (!c.huge) {
        EXPECT_TRUE(ReadFile(dir.File(in)) == before) << "the input changed: " << c.what;
        return;
    }
    // The same program on a small input of the same kind sets the memory baseline: reading
    // gigabytes must not add to it. Both figures include the pages the child had from this
    // process before its exec, so they are upper bounds, but alike in both runs.
    TempDir small;
    WriteFile(small.File("in"), c.encass ? MakeSnapshot("L", 0, 0x8000, Bytes(32768, 0))
                                    : Concat(Signal{}.Wav(), Bytes(1000, 0)));
    const RunResult base = RunTool(c.encass ? EncassPath() : DecassPath(),
                                   {small.File("in"), small.File("out")});
    std::printf("[ figures  ] %s: %.1f s, peak %ld KiB (small input: %ld KiB)\n", c.what,
                seconds, run.peakkb, base.peakkb);
    EXPECT_LE(run.peakkb, base.peakkb + 1024) << c.what;
    EXPECT_LT(seconds, 120.0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    FileSystemLimits, IoFault,
    testing::Values(
        // /proc/version opens for writing, also for root, and refuses every write.
        IoCase{"ENCASS output refuses writes",
               true, [](const TempDir& d) { WriteFile(d.File("in.vz"), SmallSnapshot()); },
               kToProc, kEncoding + "error writing WAV file\n", 1, false},
        IoCase{"DECASS output refuses writes",
               false, [](const TempDir& d) { WriteFile(d.File("in.wav"), SmallRecording()); },
               kToProc, kDecoding + "error -- couldn't write output file\n", 1, false},
        // No file can be made in /proc, nor below a plain file, whoever asks.
        IoCase{"ENCASS output in proc",
               true, [](const TempDir& d) { WriteFile(d.File("in.vz"), SmallSnapshot()); },
               {"$IN", "/proc/vz-none.wav"}, kEncoding + "error creating WAV file\n", 1, false},
        IoCase{"DECASS output in proc",
               false, [](const TempDir& d) { WriteFile(d.File("in.wav"), SmallRecording()); },
               {"$IN", "/proc/vz-none.vz"},
               kWavOpened + "error -- couldn't create output file\n", 1, false},
        IoCase{"ENCASS output below a file",
               true, [](const TempDir& d) { WriteFile(d.File("in.vz"), SmallSnapshot()); },
               {"$IN", "$IN/out.wav"}, kEncoding + "error creating WAV file\n", 1, false},
        IoCase{"DECASS output below a file",
               false, [](const TempDir& d) { WriteFile(d.File("in.wav"), SmallRecording()); },
               {"$IN", "$IN/out.vz"}, kWavOpened + "error -- couldn't create output file\n",
               1, false},
        IoCase{"ENCASS output is a hard link to the input",
               true,
               [](const TempDir& d) {
                   WriteFile(d.File("in.vz"), SmallSnapshot());
                   ASSERT_EQ(link(d.File("in.vz").c_str(), d.File("out.wav").c_str()), 0);
               },
               {"$IN", "$DIR/out.wav"},
               kEncoding + "error -- input and output are the same file\n", 1, false},
        IoCase{"DECASS output is a hard link to the input",
               false,
               [](const TempDir& d) {
                   WriteFile(d.File("in.wav"), SmallRecording());
                   ASSERT_EQ(link(d.File("in.wav").c_str(), d.File("out.vz").c_str()), 0);
               },
               {"$IN", "$DIR/out.vz"},
               kWavOpened + "error -- input and output are the same file\n", 1, false},
        // Huge inputs, sparse: the holes read as zeros.
        IoCase{"ENCASS snapshot of 4 GiB",
               true,
               [](const TempDir& d) {
                   WriteFile(d.File("in.vz"), MakeSnapshot("BIG", 0, 0x8000, {}));
                   std::filesystem::resize_file(d.File("in.vz"), kHugeBytes);
               },
               {"$IN", "$DIR/out.wav"},
               "Opening VZ file......OK!\n\nerror -- program too long (max 32767 bytes)\n", 1,
               true},
        IoCase{"DECASS recording of 4 GiB of silence",
               false, [](const TempDir& d) { WriteSparseWav(d.File("in.wav"), {}, kHugeBytes); },
               {"$IN", "$DIR/out.vz"},
               kWavOpened + "Searching for signal..error -- no signal found\n", 1, true},
        // One cycle whose low half is longer than 2^32 samples.
        IoCase{"DECASS recording of one loud cycle and 4 GiB of silence",
               false,
               [](const TempDir& d) {
                   WriteSparseWav(d.File("in.wav"), Bytes(12, 200), kHugeBytes);
               },
               {"$IN", "$DIR/out.vz"},
               kWavOpened + "Searching for signal..OK!\nSynching to leader...." + kFatal, 1,
               true},
        // Bursts of noise spread over the silence: cycles of every length, and pauses of
        // half a gigabyte between them.
        IoCase{"DECASS recording of 4 GiB with bursts of noise",
               false,
               [](const TempDir& d) {
                   WriteSparseWav(d.File("in.wav"), {}, kHugeBytes);
                   std::FILE* file = std::fopen(d.File("in.wav").c_str(), "r+b");
                   ASSERT_NE(file, nullptr);
                   for (std::uint32_t burst = 0; burst < 8; ++burst) {
                       const Bytes noise = RandomBytes(64 * 1024, burst + 1);
                       std::fseek(file, static_cast<long>((burst * 2 + 1) << 28), SEEK_SET);
                       std::fwrite(noise.data(), 1, noise.size(), file);
                   }
                   ASSERT_EQ(std::fclose(file), 0);
               },
               {"$IN", "$DIR/out.vz"},
               kWavOpened + "Searching for signal..OK!\nSynching to leader...." + kFatal, 1,
               true}));

// Faults the file system does not offer on cue, made in the program's own process: a write
// limit (RLIMIT_FSIZE, with SIGXFSZ ignored so the write fails instead of killing it), or a
// preloaded shim that fails reads or writes after so many bytes, or the close of an output
// file.
struct InjectedCase {
    const char* what;
    bool encass;                             // else DECASS
    std::function<Bytes()> input;
    std::string fault;                       // "fsize=N", "read=N", "write=N" or "close"
    std::string after;                       // the transcript after banner and usage
    int status;
    std::optional<Bytes> output;             // the output file as left; none: not created
};

class Injected : public TableTest<InjectedCase> {};

Bytes SmallWav()
{
    TempDir dir;
    WriteFile(dir.File("in.vz"), SmallSnapshot());
    EXPECT_EQ(RunTool(EncassPath(), {dir.File("in.vz"), dir.File("out.wav")}).status, 0);
    return ReadFile(dir.File("out.wav"));
}

// The default TapeRecord's snapshot, as DECASS writes it.
Bytes SmallRecordingSnapshot() { return MakeSnapshot("HI", 0xF0, 0x7AE9, {1, 2, 3}); }

std::function<void()> FaultInChild(const std::string& fault)
{
    return [fault] {
        const std::size_t equals = fault.find('=');
        const std::string kind = fault.substr(0, equals);
        if (kind == "fsize") {
            const auto bytes = static_cast<rlim_t>(std::stoull(fault.substr(equals + 1)));
            const struct rlimit limit = {bytes, bytes};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);
            return;
        }
        // A shared sanitizer runtime must come first in the preload list.
        std::string preload = VZ_PRELOAD_FIRST;
        preload += (preload.empty() ? "" : ":") + std::string(VZ_FAULT_SHIM);
        setenv("LD_PRELOAD", preload.c_str(), 1);
        if (kind == "read")
            setenv("VZ_FAIL_READ_AFTER", fault.substr(equals + 1).c_str(), 1);
        else if (kind == "write")
            setenv("VZ_FAIL_WRITE_AFTER", fault.substr(equals + 1).c_str(), 1);
        else
            setenv("VZ_FAIL_CLOSE", "1", 1);
    };
}

TEST_P(Injected, TranscriptStatusAndOutput)
{
    const InjectedCase& c = GetParam();
    if (c.fault.rfind("fsize", 0) != 0 && !VZ_SHIM_USABLE)
        GTEST_SKIP() << "the sanitizer runtime to preload before the shim was not found";
    TempDir dir;
    const std::string in = dir.File(c.encass ? "in.vz" : "in.wav");
    const std::string out = dir.File(c.encass ? "out.wav" : "out.vz");
    WriteFile(in, c.input());
    const RunResult run =
        RunTool(c.encass ? EncassPath() : DecassPath(), {in, out}, FaultInChild(c.fault));
    EXPECT_EQ(run.out, (c.encass ? kEncassHead : kDecassHead) + c.after) << c.what;
    EXPECT_EQ(run.status, c.status) << c.what;
    if (c.output) {
        ASSERT_TRUE(FileExists(out)) << c.what;
        EXPECT_TRUE(ReadFile(out) == *c.output) << c.what;
    } else {
        EXPECT_FALSE(FileExists(out)) << c.what;
    }
}

Bytes Prefix(const Bytes& bytes, std::size_t count)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// SmallSnapshot's WAV is 126304 bytes: one full block of the writer, and the rest at the end.
constexpr std::size_t kSmallWavBytes = 126304;

// A record whose WAV (430000 bytes) takes two of the writer's 256 KiB blocks.
Bytes TwoBlockSnapshot() { return MakeSnapshot("X", 0, 0x7AE9, Bytes(1000, 1)); }
Bytes TwoBlockWav()
{
    TempDir dir;
    WriteFile(dir.File("in.vz"), TwoBlockSnapshot());
    EXPECT_EQ(RunTool(EncassPath(), {dir.File("in.vz"), dir.File("out.wav")}).status, 0);
    return ReadFile(dir.File("out.wav"));
}

INSTANTIATE_TEST_SUITE_P(
    InjectedFaults, Injected,
    testing::Values(
        InjectedCase{"ENCASS output limited to its size", true, SmallSnapshot,
                     "fsize=" + std::to_string(kSmallWavBytes),
                     kEncoding + "OK!\n\n*** Operation completed ***\n", 0, SmallWav()},
        // Only the last write fails: the first block went out whole.
        InjectedCase{"ENCASS output 5 bytes short of its size", true, SmallSnapshot,
                     "fsize=" + std::to_string(kSmallWavBytes - 5),
                     kEncoding + "error writing WAV file\n", 1,
                     Prefix(SmallWav(), kSmallWavBytes - 5)},
        InjectedCase{"DECASS snapshot 2 bytes short of its size", false, SmallRecording,
                     "fsize=25", kDecoding + "error -- couldn't write output file\n", 1,
                     Prefix(SmallRecordingSnapshot(), 25)},
        // The room set aside for the WAV is not part of the file: after the device stops
        // taking data part way into the second block, the file holds what was written and
        // no more, not a full length of zeros.
        InjectedCase{"ENCASS write error in the second block", true, TwoBlockSnapshot,
                     "write=300000",
                     "Opening VZ file......OK!\n\nFile name     : X\nFile type     : 00\n"
                     "Start Address : 7AE9\nEnd Address   : 7ED1\nSize in bytes : 1000\n\n"
                     "Converting to WAV audio file...error writing WAV file\n",
                     1, Prefix(TwoBlockWav(), 300000)},
        // The header and 100 body bytes come, then the snapshot fails.
        InjectedCase{"ENCASS read error in the body", true,
                     [] { return MakeSnapshot("X", 0, 0x7AE9, Bytes(1000, 1)); }, "read=124",
                     "Opening VZ file......OK!\n\nerror reading VZ file\n", 1, std::nullopt},
        // 100000 samples of silence come, then the recording fails.
        InjectedCase{"DECASS read error in the signal search", false,
                     [] {
                         Signal signal;
                         signal.Silence(200000);
                         signal.samples = Concat(signal.samples, RecordSignal(TapeRecord{}).samples);
                         return signal.Silence(2000).Wav();
                     },
                     "read=100072",
                     kWavOpened + "Searching for signal.." + kFatal, 1, Bytes{}},
        InjectedCase{"ENCASS close of the WAV file fails", true, SmallSnapshot, "close",
                     kEncoding + "error writing WAV file\n", 1, SmallWav()},
        InjectedCase{"DECASS close of the snapshot fails", false, SmallRecording, "close",
                     kDecoding + "OK!\nComparing checksum....OK!\n" +
                         "error -- couldn't write output file\n",
                     1, SmallRecordingSnapshot()}));

// A tmpfs on a folder of its own while the object lives. Fresh file systems number their
// files alike, so the first file made on each has the same inode number.
class Tmpfs {
public:
    explicit Tmpfs(const std::string& path) : path_(path)
    {
        mounted_ = mkdir(path.c_str(), 0700) == 0 &&
                   mount("vztest", path.c_str(), "tmpfs", 0, "size=8m") == 0;
    }
    ~Tmpfs()
    {
        if (mounted_)
            umount2(path_.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool Mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

// The same inode number on another device is another file: the output is written.
TEST(SameFile, SameInodeOnAnotherDeviceIsNotRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    for (const bool encass : {true, false}) {
        TempDir dir;
        Tmpfs first(dir.File("a"));
        Tmpfs second(dir.File("b"));
        if (!first.Mounted() || !second.Mounted())
            GTEST_SKIP() << "tmpfs could not be mounted here";
        const std::string in = dir.File(encass ? "a/in.vz" : "a/in.wav");
        const std::string out = dir.File(encass ? "b/out.wav" : "b/out.vz");
        WriteFile(in, encass ? SmallSnapshot() : SmallRecording());
        WriteFile(out, {0});
        struct stat a {};
        struct stat b {};
        ASSERT_EQ(stat(in.c_str(), &a), 0);
        ASSERT_EQ(stat(out.c_str(), &b), 0);
        ASSERT_NE(a.st_dev, b.st_dev);
        if (a.st_ino != b.st_ino)
            GTEST_SKIP() << "the two tmpfs gave their first files different inode numbers";

        const RunResult run = RunTool(encass ? EncassPath() : DecassPath(), {in, out});
        EXPECT_EQ(run.status, 0) << run.out;
        if (encass) {
            EXPECT_EQ(run.out, kEncassHead + kEncoding + "OK!\n\n*** Operation completed ***\n");
            EXPECT_EQ(ReadFile(out).size(), kSmallWavBytes);
        } else {
            EXPECT_EQ(run.out, kDecassHead + kDecoding +
                                   "OK!\nComparing checksum....OK!\n\n*** Operation completed ***\n");
            EXPECT_TRUE(ReadFile(out) == SmallRecordingSnapshot());
        }
    }
}

}  // namespace
