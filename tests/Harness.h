// SPDX-License-Identifier: MIT
// Shared test helpers: running the built programs, temporary files, snapshots, and a
// builder for synthetic recordings made of ideal cycles.
#pragma once

#include "Cassette.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

using Bytes = std::vector<BYTE>;

// The console texts the tests expect, as ENCASS and DECASS print them: every run begins
// with its program's head (title and usage), and DECASS's phases follow in this order.
inline const std::string kEncassHead =
    "\t\tENCASS - VZ to WAV file converter\n\nUsage: ENCASS vzfile.vz wavfile.wav\n\n";
inline const std::string kDecassHead =
    "\t\tDECASS - WAV file to .VZ converter\n\nUsage: DECASS wavfile.wav vzfile.vz\n\n";
inline const std::string kWavOpened = "Opening WAV file......OK!\n";
inline const std::string kBadFormat = "error - WAV file must be 22050hz 8 bit mono\n";
inline const std::string kSignalFound = "Searching for signal..OK!\n";
inline const std::string kSynched = "Synching to leader....OK!\n";
inline const std::string kPreambleFound = "Finding preamble......OK!\n";
inline const std::string kHeaderRead = "Reading tape header...\n\n";
inline const std::string kFatal = "\nFATAL ERROR - unexpected end of WAV file\n";
inline const std::string kCompleted = "\n*** Operation completed ***\n";

struct RunResult {
    std::string out;   // everything the program printed to standard output
    int status = -1;   // exit status, or -1 when it did not exit normally
    long peakkb = 0;   // the program's peak resident memory in KiB
    std::string err;   // standard error, when it is captured apart
};

// Where a run's standard error goes: where the test's own goes, into a pipe of its own
// (RunResult::err), or into standard output's pipe, in the order a terminal would show both.
enum class Errors { kShown, kApart, kWithOutput };

// Runs `program` with `args`, standard input from /dev/null, and captures standard output
// (and standard error, as `errors` says) through pipes, which a file size limit does not
// touch. `inchild`, when given, runs in the child just before the program starts (limits,
// signal dispositions, environment), with its outputs already on the pipes.
RunResult RunTool(const std::string& program, const std::vector<std::string>& args,
                  const std::function<void()>& inchild = {}, Errors errors = Errors::kShown);
// What a terminal received from a run, what went to the pipe, and the exit status.
struct TerminalRun {
    std::string terminal;   // everything written to the pty, as the terminal got it
    std::string out;        // standard output, when it goes to a pipe instead
    int status = -1;        // exit status, or -1 when it did not exit normally
};

// Which of the program's standard streams are on the pty (standard error always is):
// input and output, as from a shell; output alone, input from /dev/null (`DECASS ...
// </dev/null` typed at a terminal); neither, output on a pipe (`SCANCASS ... | less`).
enum class OnPty { kInputAndOutput, kOutput, kErrorOnly };

// Runs `program` with `args` on a fresh pty, in a session of its own.
TerminalRun RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                          OnPty on = OnPty::kInputAndOutput);
// In a child process: replaces it with `program` and `args`, or ends it with status 127.
[[noreturn]] void ExecTool(const std::string& program, const std::vector<std::string>& args);
std::string EncassPath();
std::string DecassPath();

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// Every name in a folder but . and .., sorted: leftovers such as temporary files show up.
std::vector<std::string> FolderNames(const std::string& folder);
Bytes Concat(const Bytes& a, const Bytes& b);

// A snapshot: magic 0x20 0x20 0 0, the name field (up to 17 bytes, zero-filled), type,
// start address, body.
Bytes MakeSnapshot(const std::string& name, BYTE type, std::uint16_t start, const Bytes& body);
// ENCASS's 8-bit samples (22050 Hz) of a snapshot: the WAV file it writes in `dir`, past its
// header. Without a folder, in one of its own.
Bytes EncassSamples(const TempDir& dir, const Bytes& snapshot);
Bytes EncassSamples(const Bytes& snapshot);
// Deterministic pseudo-random bytes.
Bytes RandomBytes(std::size_t count, std::uint32_t seed);

// A 44-byte PCM WAV header written by the test itself, so the decoder's tests do not lean on
// the encoder's header code.
Bytes TestWavHeader(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                    std::uint32_t datasize);

// Ideal signals: high samples are 200, low samples 60, unless said otherwise.
struct Signal {
    Bytes samples;

    Signal& Run(std::size_t count, BYTE value);
    Signal& High(std::size_t count) { return Run(count, 200); }
    Signal& Low(std::size_t count) { return Run(count, 60); }
    Signal& Cycle(std::size_t high, std::size_t low) { return High(high).Low(low); }
    Signal& Bit(int bit);
    Signal& Byte(BYTE value);
    Signal& Tape(const Bytes& values);
    Signal& Silence(std::size_t count) { return Run(count, kSilence); }

    // The samples behind a 72-byte block that passes the header test.
    Bytes Wav() const;
};

// The record DECASS expects, from the leader on, with ideal cycles. `checksum` defaults to
// the true one; `end` to start + body size.
struct TapeRecord {
    int leader = 255;
    BYTE type = 0xF0;
    Bytes name = {'H', 'I', 0};
    std::uint16_t start = 0x7AE9;
    int end = -1;
    Bytes body = {1, 2, 3};
    int checksum = -1;
};
std::uint16_t EndOf(const TapeRecord& record);
std::uint16_t ChecksumOf(const TapeRecord& record);
// Leader to checksum, with an 80-sample gap after the name; no silence around it.
Signal RecordSignal(const TapeRecord& record);

// A row of a TEST_P table: the case, shown by its label `what` alone, so the test listing
// reads as words, fits a line and is the same from build to build. Tables are written as
// plain cases and become rows through `Rows` or `testing::Values`.
template <class Case>
struct Row : Case {
    Row(const Case& row) : Case(row) {}
    friend void PrintTo(const Row& row, std::ostream* os) { *os << row.what; }
};

template <class Case>
using TableTest = testing::TestWithParam<Row<Case>>;

// The rows of a table held in an array or a vector.
template <class Cases>
auto Rows(const Cases& cases)
{
    using Case = std::decay_t<decltype(*std::begin(cases))>;
    return testing::ValuesIn(std::vector<Row<Case>>(std::begin(cases), std::end(cases)));
}
