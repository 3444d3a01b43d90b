// SPDX-License-Identifier: MIT
// SCANCASS's output stage: file names made safe from tape names, the snapshot's bytes, and a
// write that never replaces a file unasked and never leaves a partial file under its name.
#include "Output.h"

#include "Harness.h"
#include "ScancassFixtures.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- safe names ----------------------------------------------------------------------------

struct NameCase {
    const char* what;
    std::string tape;   // name bytes as on tape, without the terminator
    const char* safe;
};

const NameCase kNameCases[] = {
    {"plain", "HELLO", "HELLO"},
    {"inner space kept", "MY GAME", "MY GAME"},
    {"every unsafe punctuation", "A/B\\C:D*E?F\"G<H>I|J", "A_B_C_D_E_F_G_H_I_J"},
    {"control and high bytes", std::string("\x1B]0;X\x07\x7F\x9B\xFF", 9), "_]0;X____"},
    {"dot", ".", "_"},
    {"dot dot", "..", "__"},
    {"leading dot hides", ".PROFILE", "_PROFILE"},
    {"leading dash reads as option", "-RF", "_RF"},
    {"leading space", " X", "_X"},
    {"trailing dots and spaces", "END. .", "END___"},
    {"reserved device", "CON", "_CON"},
    {"reserved, any case", "nul", "_nul"},
    {"reserved before an extension", "AUX.BAS", "_AUX.BAS"},
    {"reserved with spaces before the dot", "PRN  .X", "_PRN  .X"},
    {"reserved numbered port", "COM1", "_COM1"},
    {"reserved printer", "lpt9", "_lpt9"},
    {"not reserved: longer", "CONSOLE", "CONSOLE"},
    {"not reserved: two digits", "COM10", "COM10"},
    {"17 characters", "ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMNOPQ"},
};

class SafeNames : public TableTest<NameCase> {};

TEST_P(SafeNames, AreMadeFromTheTapeName)
{
    const NameCase& c = GetParam();
    const auto* bytes = reinterpret_cast<const BYTE*>(c.tape.data());
    EXPECT_EQ(SafeBaseName(bytes, static_cast<int>(c.tape.size()), 4), c.safe);
}

INSTANTIATE_TEST_SUITE_P(TapeNames, SafeNames, Rows(kNameCases));

TEST(SafeNames, EmptyNameIsNumbered)
{
    EXPECT_EQ(SafeBaseName(nullptr, 0, 1), "record-1");
    EXPECT_EQ(SafeBaseName(nullptr, 0, 12), "record-12");
}

TEST(SafeNames, SharedNamesGetANumberIgnoringCase)
{
    NameBook book;
    EXPECT_EQ(UniqueBaseName(book, "HELLO"), "HELLO");
    EXPECT_EQ(UniqueBaseName(book, "HELLO"), "HELLO-2");
    EXPECT_EQ(UniqueBaseName(book, "hello"), "hello-3");   // one file where case is ignored
    EXPECT_EQ(UniqueBaseName(book, "HELLO-2"), "HELLO-2-2");
    EXPECT_EQ(UniqueBaseName(book, "OTHER"), "OTHER");
}

TEST(SafeNames, NumberTakenByAnotherNameIsSkipped)
{
    NameBook book;
    EXPECT_EQ(UniqueBaseName(book, "X-3"), "X-3");
    EXPECT_EQ(UniqueBaseName(book, "X"), "X");
    EXPECT_EQ(UniqueBaseName(book, "x"), "x-2");
    EXPECT_EQ(UniqueBaseName(book, "X"), "X-4");
    EXPECT_EQ(UniqueBaseName(book, "X-4"), "X-4-2");
}

// A side of one program saved over and over: every name different, numbered in order, and
// quick (a search over the names given out would take minutes here).
TEST(SafeNames, TwentyThousandOfOneNameAreNumberedInOrder)
{
    constexpr int kCount = 20000;
    NameBook book;
    std::vector<std::string> names;
    for (int i = 0; i < kCount; ++i)
        names.push_back(UniqueBaseName(book, "X"));
    EXPECT_EQ(names[0], "X");
    EXPECT_EQ(names[1], "X-2");
    EXPECT_EQ(names.back(), "X-" + std::to_string(kCount));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
}

TEST(SafeNames, SuffixFollowsTheOutcome)
{
    EXPECT_STREQ(OutcomeSuffix(Outcome::Verified), ".vz");
    EXPECT_STREQ(OutcomeSuffix(Outcome::Repaired), ".repaired.vz");
    EXPECT_STREQ(OutcomeSuffix(Outcome::Mismatch), ".unverified.vz");
    EXPECT_STREQ(OutcomeSuffix(Outcome::Cut), ".partial.vz");
}

// ---- snapshot bytes ------------------------------------------------------------------------

TEST(Snapshot, HasTheLayoutDecassWrites)
{
    FoundRecord record = CleanRecord("a.wav", "HI", 0x7AE9, {0x01, 0x02, 0x03});
    record.name[5] = 'Z';   // past the name: must not reach the file
    const std::vector<BYTE> expected = {
        0x20, 0x20, 0x00, 0x00,                           // signature
        'H',  'I',  0,    0,    0, 0, 0, 0, 0, 0, 0, 0,   // name, then zeros
        0,    0,    0,    0,    0,                        // (17 bytes in all)
        0xF0,                                             // type
        0xE9, 0x7A,                                       // start address, low byte first
        0x01, 0x02, 0x03,                                 // body
    };
    EXPECT_EQ(SnapshotBytes(record), expected);
}

TEST(Snapshot, SeventeenCharacterNameFillsTheField)
{
    const FoundRecord record = CleanRecord("a.wav", "ABCDEFGHIJKLMNOPQ", 0x8000, {});
    const std::vector<BYTE> bytes = SnapshotBytes(record);
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 21), "ABCDEFGHIJKLMNOPQ");
    EXPECT_EQ(bytes[21], 0xF0);
}

TEST(Snapshot, CutRecordKeepsTheBytesRead)
{
    const FoundRecord record = Cut(CleanRecord("a.wav", "X", 0x8000, Counting(10)), 4, 2.0);
    const std::vector<BYTE> bytes = SnapshotBytes(record);
    ASSERT_EQ(bytes.size(), 24u + 4u);
    EXPECT_EQ(std::vector<BYTE>(bytes.begin() + 24, bytes.end()),
              std::vector<BYTE>(record.body.begin(), record.body.end()));
}

// ---- writing -------------------------------------------------------------------------------

std::vector<BYTE> Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

using Names = std::vector<std::string>;

TEST(Write, PutsExactlyTheBytesUnderTheNameAndNothingElse)
{
    TempDir folder;
    const std::vector<BYTE> bytes = Counting(1000);
    EXPECT_EQ(WriteSnapshot(folder.Path(), "HELLO.vz", bytes, false), "");
    EXPECT_EQ(Slurp(folder.File("HELLO.vz")), bytes);
    EXPECT_EQ(FolderNames(folder.Path()), Names{"HELLO.vz"});
}

TEST(Write, NeverReplacesAFileWithoutForce)
{
    TempDir folder;
    Put(folder.File("HELLO.vz"), "precious");
    EXPECT_EQ(WriteSnapshot(folder.Path(), "HELLO.vz", Counting(30), false),
              "exists; --force replaces it");
    const std::vector<BYTE> kept = Slurp(folder.File("HELLO.vz"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
    EXPECT_EQ(FolderNames(folder.Path()), Names{"HELLO.vz"});
}

TEST(Write, NeverWritesThroughASymbolicLink)
{
    TempDir folder;
    Put(folder.File("target"), "precious");
    ASSERT_EQ(::symlink(folder.File("target").c_str(), folder.File("HELLO.vz").c_str()), 0);
    EXPECT_EQ(WriteSnapshot(folder.Path(), "HELLO.vz", Counting(30), false),
              "exists; --force replaces it");
    const std::vector<BYTE> kept = Slurp(folder.File("target"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
    EXPECT_EQ(FolderNames(folder.Path()), (Names{"HELLO.vz", "target"}));
}

// The temporary names are easy to guess: every one this process may take is a link. A
// replacing write goes through a named temporary file and finds none free; another writes an
// unnamed file where the system has them, and a named one where not.
struct PlantedCase {
    const char* what;
    bool force;
};

const PlantedCase kPlantedCases[] = {{"replacing", true}, {"not replacing", false}};

class PlantedLinks : public TableTest<PlantedCase> {};

TEST_P(PlantedLinks, NeverWritesThroughALinkPlantedAtATemporaryName)
{
    TempDir folder;
    Put(folder.File("target"), "precious");
    for (int serial = 1; serial <= 1000; ++serial) {
        const std::string name = folder.File(".SCANCASS-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(serial) + ".tmp");
        ASSERT_EQ(::symlink(folder.File("target").c_str(), name.c_str()), 0);
    }
    const std::string problem =
        WriteSnapshot(folder.Path(), "HELLO.vz", Counting(30), GetParam().force);
    const std::vector<BYTE> kept = Slurp(folder.File("target"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
    if (GetParam().force || !problem.empty()) {
        EXPECT_NE(problem, "");
        EXPECT_FALSE(FileExists(folder.File("HELLO.vz")));
    } else {
        EXPECT_EQ(Slurp(folder.File("HELLO.vz")), Counting(30));
    }
    EXPECT_EQ(FolderNames(folder.Path()).size(), 1000u + (problem.empty() ? 2 : 1));
}

INSTANTIATE_TEST_SUITE_P(Writes, PlantedLinks, Rows(kPlantedCases));

TEST(Write, ForceReplacesTheFileWhole)
{
    TempDir folder;
    Put(folder.File("HELLO.vz"), std::string(5000, 'x'));
    const std::vector<BYTE> bytes = Counting(30);
    EXPECT_EQ(WriteSnapshot(folder.Path(), "HELLO.vz", bytes, true), "");
    EXPECT_EQ(Slurp(folder.File("HELLO.vz")), bytes);
    EXPECT_EQ(FolderNames(folder.Path()), Names{"HELLO.vz"});
}

TEST(Write, ForceDoesNotReplaceAFolder)
{
    TempDir folder;
    ASSERT_EQ(::mkdir(folder.File("HELLO.vz").c_str(), 0755), 0);
    const std::string problem = WriteSnapshot(folder.Path(), "HELLO.vz", Counting(30), true);
    EXPECT_EQ(problem.rfind("not written: ", 0), 0u) << problem;
    EXPECT_EQ(FolderNames(folder.Path()), Names{"HELLO.vz"});
}

TEST(Write, MissingFolderIsAnErrorAndCreatesNothing)
{
    TempDir folder;
    const std::string missing = folder.File("none");
    EXPECT_EQ(WriteSnapshot(missing, "HELLO.vz", Counting(30), false),
              "not written: No such file or directory");
    EXPECT_TRUE(FolderNames(folder.Path()).empty());
}

TEST(Write, MissingOutputFolderIsMadeOneLevelDeep)
{
    TempDir folder;
    EXPECT_EQ(CheckFolder(folder.File("none/deeper")),
              "cannot create it: no folder " + folder.File("none") + " to hold it");
    EXPECT_TRUE(FolderNames(folder.Path()).empty());
    EXPECT_EQ(CheckFolder(folder.File("made")), "");
    EXPECT_EQ(CheckFolder(folder.File("made")), "");   // and there the second time
    EXPECT_EQ(FolderNames(folder.Path()), Names{"made"});
    EXPECT_EQ(WriteSnapshot(folder.File("made"), "HELLO.vz", Counting(30), false), "");
}

TEST(Write, PlainFileIsNoFolder)
{
    TempDir folder;
    Put(folder.File("plain"), "x");
    EXPECT_EQ(CheckFolder(folder.File("plain")), "not a folder");
    EXPECT_EQ(CheckFolder(folder.Path()), "");
}

// A folder no file can be made in: a read-only tmpfs when root (root ignores the mode
// bits), else a folder without write permission.
TEST(Write, ReadOnlyFolderIsAnErrorAndLeavesNothing)
{
    TempDir folder;
    const std::string readonly = folder.File("ro");
    ASSERT_EQ(::mkdir(readonly.c_str(), 0555), 0);
    bool mounted = false;
    if (::geteuid() == 0) {
        mounted = ::mount("none", readonly.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
        if (!mounted)
            GTEST_SKIP() << "root, and no read-only tmpfs could be mounted";
    }
    EXPECT_EQ(CheckFolder(readonly).rfind("cannot write there: ", 0), 0u) << CheckFolder(readonly);
    const std::string problem = WriteSnapshot(readonly, "HELLO.vz", Counting(30), false);
    EXPECT_EQ(problem.rfind("not written: ", 0), 0u) << problem;
    DIR* dir = ::opendir(readonly.c_str());
    ASSERT_NE(dir, nullptr);
    int entries = 0;
    while (const dirent* e = ::readdir(dir))
        entries += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    ::closedir(dir);
    EXPECT_EQ(entries, 0);
    if (mounted)
        ::umount(readonly.c_str());
}

// A write that fails part way (the file size limit stands for a full disk): nothing may be
// left under the final name, nor the temporary file. Run in a child, since the limit and
// the ignored SIGXFSZ belong to the process.
TEST(Write, FailureHalfWayLeavesNoFileUnderAnyName)
{
    TempDir folder;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string problem = WriteSnapshot(folder.Path(), "HELLO.vz", Counting(5000), false);
        ::_exit(problem == "not written: File too large" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(FolderNames(folder.Path()).empty());
}

// A full disk: a tmpfs of one page, which root can mount. The snapshot is larger than that.
TEST(Write, FullDiskLeavesNoFileUnderAnyName)
{
    TempDir folder;
    const std::string tiny = folder.File("tiny");
    ASSERT_EQ(::mkdir(tiny.c_str(), 0755), 0);
    if (::geteuid() != 0 || ::mount("none", tiny.c_str(), "tmpfs", 0, "size=4k") != 0)
        GTEST_SKIP() << "needs root and a tmpfs mount";
    const std::string problem = WriteSnapshot(tiny, "HELLO.vz", Counting(65535 + 24), false);
    DIR* dir = ::opendir(tiny.c_str());
    int entries = 0;
    while (const dirent* e = dir != nullptr ? ::readdir(dir) : nullptr)
        entries += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    if (dir != nullptr)
        ::closedir(dir);
    ::umount(tiny.c_str());
    EXPECT_EQ(problem, "not written: No space left on device");
    EXPECT_EQ(entries, 0);
}

// A batch: nothing under a final name before the commit, then every file in place but the
// one whose name was taken meanwhile, which is reported and leaves the other file as it was.
TEST(Write, BatchPutsEachFileInPlaceAtTheCommit)
{
    TempDir folder;
    SnapshotBatch batch;
    StartBatch(batch, folder.Path(), false);
    EXPECT_EQ(StageSnapshot(batch, "A.vz", Counting(10)), "");
    EXPECT_EQ(StageSnapshot(batch, "B.vz", Counting(20)), "");
    EXPECT_EQ(StageSnapshot(batch, "C.vz", Counting(30)), "");
    for (const std::string& name : FolderNames(folder.Path()))
        EXPECT_EQ(name.rfind(".SCANCASS-", 0), 0u) << name;
    Put(folder.File("B.vz"), "precious");
    EXPECT_EQ(CommitSnapshots(batch),
              (std::vector<std::string>{"", "exists; --force replaces it", ""}));
    EXPECT_EQ(FolderNames(folder.Path()), (Names{"A.vz", "B.vz", "C.vz"}));
    EXPECT_EQ(Slurp(folder.File("A.vz")), Counting(10));
    EXPECT_EQ(Slurp(folder.File("C.vz")), Counting(30));
    const std::vector<BYTE> kept = Slurp(folder.File("B.vz"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
    EXPECT_TRUE(batch.pending.empty());
    EXPECT_TRUE(CommitSnapshots(batch).empty());
}

// The writer's thread stages each snapshot as it comes and puts none in place before a commit
// is asked for (or a batch is full); each result comes back under the snapshot's number.
TEST(Write, WriterPutsSnapshotsInPlaceWhenAskedEachWithItsResult)
{
    TempDir folder;
    Put(folder.File("B.vz"), "precious");
    SnapshotWriter writer;
    StartWriter(writer, folder.Path(), false);
    const std::size_t a = GiveSnapshot(writer, "A.vz", Counting(10));
    const std::size_t b = GiveSnapshot(writer, "B.vz", Counting(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string result;
    EXPECT_FALSE(SnapshotResult(writer, a, false, result));
    EXPECT_FALSE(FileExists(folder.File("A.vz")));
    const std::size_t c = GiveSnapshot(writer, "C.vz", Counting(30));
    CommitGiven(writer);
    const std::size_t numbers[] = {a, b, c};
    const char* results[] = {"", "exists; --force replaces it", ""};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(SnapshotResult(writer, numbers[i], true, result));
        EXPECT_EQ(result, results[i]) << i;
    }
    StopWriter(writer);
    EXPECT_EQ(FolderNames(folder.Path()), (Names{"A.vz", "B.vz", "C.vz"}));
    EXPECT_EQ(Slurp(folder.File("A.vz")), Counting(10));
    EXPECT_EQ(Slurp(folder.File("C.vz")), Counting(30));
}

// The writer's threads on the folders a run meets: each snapshot's result under its own
// number, every file reported in place whole under its name, none left that is not, and a
// file already there kept as it was. The names are those one tape name given over and over
// gets; more snapshots than the writer holds open at once go through several syncs.
struct WriterCase {
    const char* what;
    const char* tmpfs;       // mount options of a tmpfs for the folder (root only), or none
    int count;               // snapshots given
    std::size_t size;        // bytes in each
    int planted;             // the first names are taken: by other bytes, then by the same
    int placed;              // results that are in place; -1: some, not all
    const char* failure;     // the result of every other one not planted
};

constexpr int kMany = static_cast<int>(kOpenSnapshots) + 32;

const WriterCase kWriterCases[] = {
    {"many of one name", nullptr, kMany, 25, 0, kMany, ""},
    {"existing names", nullptr, 6, 25, 4, 2, ""},
    {"full disk", "size=64k", 40, 4000, 0, -1, "not written: No space left on device"},
    {"unwritable folder", "ro,size=64k", 5, 25, 0, 0, "not written: Read-only file system"},
};

class Writer : public TableTest<WriterCase> {};

TEST_P(Writer, ReportsEachSnapshotAndLeavesOnlyWholeFiles)
{
    const WriterCase& c = GetParam();
    TempDir top;
    std::string folder = top.Path();
    if (c.tmpfs != nullptr) {
        folder = top.File("mounted");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        if (::geteuid() != 0 || ::mount("none", folder.c_str(), "tmpfs", 0, c.tmpfs) != 0)
            GTEST_SKIP() << "needs root and a tmpfs mount";
    }
    NameBook book;
    std::vector<std::string> names;
    std::vector<std::vector<BYTE>> contents;
    for (int i = 0; i < c.count; ++i) {
        names.push_back(UniqueBaseName(book, "X") + ".vz");
        contents.push_back(RandomBytes(c.size, static_cast<std::uint32_t>(i)));
    }
    for (int i = 0; i < c.planted; ++i)
        WriteFile(JoinPath(folder, names[static_cast<std::size_t>(i)]),
                  i % 2 == 0 ? Counting(7) : contents[static_cast<std::size_t>(i)]);
    SnapshotWriter writer;
    StartWriter(writer, folder, false);
    for (int i = 0; i < c.count; ++i)
        EXPECT_EQ(GiveSnapshot(writer, names[static_cast<std::size_t>(i)],
                               contents[static_cast<std::size_t>(i)]),
                  static_cast<std::size_t>(i));
    CommitGiven(writer);
    StopWriter(writer);
    int placed = 0;
    std::vector<std::string> expected;   // the folder's names afterwards
    for (int i = 0; i < c.count; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        std::string result;
        ASSERT_TRUE(SnapshotResult(writer, k, false, result)) << names[k];
        const std::string path = JoinPath(folder, names[k]);
        if (i < c.planted) {
            EXPECT_EQ(result, i % 2 == 0 ? "exists; --force replaces it" : kAlreadyThere);
            EXPECT_EQ(ReadFile(path), i % 2 == 0 ? Counting(7) : contents[k]) << names[k];
            expected.push_back(names[k]);
        } else if (result.empty()) {
            EXPECT_EQ(ReadFile(path), contents[k]) << names[k];
            expected.push_back(names[k]);
            ++placed;
        } else {
            EXPECT_EQ(result, c.failure) << names[k];
        }
    }
    if (c.placed >= 0)
        EXPECT_EQ(placed, c.placed);
    else
        EXPECT_TRUE(placed > 0 && placed < c.count) << placed;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderNames(folder), expected);
    if (c.tmpfs != nullptr)
        ::umount(folder.c_str());
}

INSTANTIATE_TEST_SUITE_P(Folders, Writer, Rows(kWriterCases));

// A process allowed few open files: the writer holds no more open than it may, and every
// snapshot still comes out. Run in a child, since the limit belongs to the process.
TEST(Write, WriterKeepsToTheOpenFileLimit)
{
    constexpr rlim_t kFewFiles = 300;
    TempDir folder;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{kFewFiles, kFewFiles};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        SnapshotWriter writer;
        StartWriter(writer, folder.Path(), false);
        for (int i = 0; i < kMany; ++i)
            GiveSnapshot(writer, "X-" + std::to_string(i) + ".vz", Counting(25));
        CommitGiven(writer);
        StopWriter(writer);
        int placed = 0;
        for (int i = 0; i < kMany; ++i) {
            std::string result;
            placed += SnapshotResult(writer, static_cast<std::size_t>(i), false, result) &&
                      result.empty();
        }
        ::_exit(placed == kMany ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(FolderNames(folder.Path()).size(), static_cast<std::size_t>(kMany));
}

TEST(Write, PathsAreJoinedAsShown)
{
    EXPECT_EQ(JoinPath(".", "A.vz"), "A.vz");
    EXPECT_EQ(JoinPath("", "A.vz"), "A.vz");
    EXPECT_EQ(JoinPath("out", "A.vz"), "out/A.vz");
    EXPECT_EQ(JoinPath("out/", "A.vz"), "out/A.vz");
}

}  // namespace
