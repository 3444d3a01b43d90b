// SPDX-License-Identifier: MIT
// Names from untrusted files on a terminal: both programs on a real pty must send it nothing
// but the screen clear, printable text and line ends, while a pipe and the files they write
// keep the name's bytes as they are. EscapeName itself on fixed bytes.
#include "Harness.h"
#include "Names.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(Names, EscapeName)
{
    struct {
        Bytes name;
        const char* shown;
    } cases[] = {
        {{}, ""},
        {{'H', 'E', 'L', 'L', 'O'}, "HELLO"},
        {{0x20, 0x7E, '\\', '"'}, " ~\\\""},   // the ends of the printable range stay
        {{0x1F, 0x7F, 0x80, 0xFF}, "\\x1F\\x7F\\x80\\xFF"},
        {{0x00, 0x09, 0x0A, 0x0D}, "\\x00\\x09\\x0A\\x0D"},   // even TAB and line ends
        {{0x1B, '[', '2', 'J'}, "\\x1B[2J"},
        {{'A', 0x9B, 0xAB, 0xCD, 0xEF}, "A\\x9B\\xAB\\xCD\\xEF"},   // upper-case digits
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeName(c.name.data(), c.name.size()), c.shown) << c.shown;
}

// Runs `program` with standard input on a fresh pty and standard output into a pipe
// (`DECASS ... | less` typed at a terminal).
RunResult RunWithTerminalInput(const std::string& program, const std::vector<std::string>& args)
{
    int master = -1;
    int slave = -1;
    RunResult failed;
    failed.out = "openpty failed";
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return failed;
    const RunResult run = RunTool(program, args, [slave] { dup2(slave, 0); });
    close(slave);
    close(master);
    return run;
}

const std::string kClear = "\x1b[2J\x1b[H";

// ESC ] 0 ; ... BEL retitles a window, CR rewrites the line, DEL, and 0x9B is a one-byte
// CSI: with "2J" after it, it clears the screen on terminals that honour 8-bit controls.
const Bytes kHostileName = {'A', 0x1B, ']', '0', ';', 'X', 0x07, 0x0D, 0x7F, 0x9B, '2', 'J', 0};
const char* const kHostileShown = "A\\x1B]0;X\\x07\\x0D\\x7F\\x9B2J";

std::string Raw(const Bytes& name) { return std::string(name.begin(), name.end() - 1); }

// What the terminal got, checked byte by byte, with the line ends as the program wrote them.
// The pty turns each LF into CR LF; any other CR, or a control byte, fails.
std::string AsWritten(const std::string& shown)
{
    EXPECT_EQ(shown.compare(0, kClear.size(), kClear), 0) << "no screen clear first";
    std::string text;
    for (std::size_t i = shown.rfind(kClear, 0) == 0 ? kClear.size() : 0; i < shown.size(); ++i) {
        const auto c = static_cast<unsigned char>(shown[i]);
        if (c == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n')
            continue;
        EXPECT_TRUE((c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n')
            << "byte 0x" << std::hex << static_cast<int>(c) << " reached the terminal at " << i;
        text += shown[i];
    }
    return text;
}

std::string EncassTranscript(const std::string& name)
{
    return kEncassHead + "Opening VZ file......OK!\n\nFile name     : " + name +
           "\nFile type     : F0\nStart Address : 7AE9\nEnd Address   : 7AEC\n"
           "Size in bytes : 3\n\nConverting to WAV audio file...OK!\n\n"
           "*** Operation completed ***\n";
}

std::string DecassTranscript(const std::string& name)
{
    return kDecassHead +
           "Opening WAV file......OK!\nSearching for signal..OK!\nSynching to leader....OK!\n"
           "Finding preamble......OK!\nReading tape header...\n\nFile type         : F0\n"
           "Filename          : " + name +
           "\nStart Address     : 7AE9\nEnd Address       : 7AEC\nSize in bytes     : 3\n\n"
           "Creating VZ file......OK!\nComparing checksum....OK!\n\n*** Operation completed ***\n";
}

Bytes HostileRecording()
{
    TapeRecord record;
    record.name = kHostileName;
    Signal signal;
    signal.Silence(300);
    signal.samples = Concat(signal.samples, RecordSignal(record).samples);
    return signal.Silence(2000).Wav();
}

TEST(Terminal, EncassShowsTheNameEscapedAndWritesItRaw)
{
    TempDir dir;
    const Bytes snapshot = MakeSnapshot(Raw(kHostileName), 0xF0, 0x7AE9, {1, 2, 3});
    WriteFile(dir.File("in.vz"), snapshot);

    const TerminalRun tty = RunOnTerminal(EncassPath(), {dir.File("in.vz"), dir.File("tty.wav")});
    EXPECT_EQ(tty.status, 0);
    EXPECT_EQ(AsWritten(tty.terminal), EncassTranscript(kHostileShown));

    const RunResult pipe = RunTool(EncassPath(), {dir.File("in.vz"), dir.File("pipe.wav")});
    EXPECT_EQ(pipe.status, 0);
    EXPECT_EQ(pipe.out, EncassTranscript(Raw(kHostileName)));

    // The recording carries the name's own bytes, whatever the console was: decoded through
    // a pipe, it shows and stores them unchanged.
    EXPECT_TRUE(ReadFile(dir.File("tty.wav")) == ReadFile(dir.File("pipe.wav")));
    const RunResult back = RunTool(DecassPath(), {dir.File("tty.wav"), dir.File("back.vz")});
    EXPECT_NE(back.out.find("Filename          : " + Raw(kHostileName) + "\n"), std::string::npos)
        << back.out;
    EXPECT_TRUE(ReadFile(dir.File("back.vz")) == snapshot);
}

TEST(Terminal, DecassShowsTheNameEscapedAndStoresItRaw)
{
    TempDir dir;
    WriteFile(dir.File("in.wav"), HostileRecording());
    const Bytes snapshot = MakeSnapshot(Raw(kHostileName), 0xF0, 0x7AE9, {1, 2, 3});

    const TerminalRun tty = RunOnTerminal(DecassPath(), {dir.File("in.wav"), dir.File("tty.vz")});
    EXPECT_EQ(tty.status, 0);
    EXPECT_EQ(AsWritten(tty.terminal), DecassTranscript(kHostileShown));
    EXPECT_TRUE(ReadFile(dir.File("tty.vz")) == snapshot);

    const RunResult pipe = RunTool(DecassPath(), {dir.File("in.wav"), dir.File("pipe.vz")});
    EXPECT_EQ(pipe.status, 0);
    EXPECT_EQ(pipe.out, DecassTranscript(Raw(kHostileName)));
    EXPECT_TRUE(ReadFile(dir.File("pipe.vz")) == snapshot);
}

// Whether to clear the screen and escape names is asked of standard output, where the text
// goes: a terminal with input from elsewhere gets both, a pipe fed from a terminal neither.
TEST(Terminal, StandardOutputDecidesNotStandardInput)
{
    TempDir dir;
    const Bytes snapshot = MakeSnapshot(Raw(kHostileName), 0xF0, 0x7AE9, {1, 2, 3});
    WriteFile(dir.File("in.vz"), snapshot);
    WriteFile(dir.File("in.wav"), HostileRecording());

    const TerminalRun encass =
        RunOnTerminal(EncassPath(), {dir.File("in.vz"), dir.File("tty.wav")}, OnPty::kOutput);
    EXPECT_EQ(encass.status, 0);
    EXPECT_EQ(AsWritten(encass.terminal), EncassTranscript(kHostileShown));
    const TerminalRun decass =
        RunOnTerminal(DecassPath(), {dir.File("in.wav"), dir.File("tty.vz")}, OnPty::kOutput);
    EXPECT_EQ(decass.status, 0);
    EXPECT_EQ(AsWritten(decass.terminal), DecassTranscript(kHostileShown));

    const RunResult encassPipe =
        RunWithTerminalInput(EncassPath(), {dir.File("in.vz"), dir.File("pipe.wav")});
    EXPECT_EQ(encassPipe.status, 0);
    EXPECT_EQ(encassPipe.out, EncassTranscript(Raw(kHostileName)));
    const RunResult decassPipe =
        RunWithTerminalInput(DecassPath(), {dir.File("in.wav"), dir.File("pipe.vz")});
    EXPECT_EQ(decassPipe.status, 0);
    EXPECT_EQ(decassPipe.out, DecassTranscript(Raw(kHostileName)));
    EXPECT_TRUE(ReadFile(dir.File("tty.vz")) == snapshot);
    EXPECT_TRUE(ReadFile(dir.File("pipe.vz")) == snapshot);
}

// The clear comes once, first, on a terminal only: also a run that fails at its arguments.
TEST(Terminal, ScreenIsClearedOnceAtTheStart)
{
    for (const std::string& program : {EncassPath(), DecassPath()}) {
        const TerminalRun tty = RunOnTerminal(program, {});
        EXPECT_EQ(tty.status, 1) << program;
        const std::string head = program == EncassPath() ? kEncassHead : kDecassHead;
        EXPECT_EQ(AsWritten(tty.terminal), head + "error -- must specify input & output file\n");
        EXPECT_EQ(tty.terminal.find(kClear, 1), std::string::npos) << program;
        EXPECT_EQ(RunTool(program, {}).out.find('\x1b'), std::string::npos) << program;
    }
}

}  // namespace
