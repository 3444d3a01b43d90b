// SPDX-License-Identifier: MIT
// Test helpers: process running, files, snapshots and synthetic signals.
#include "Harness.h"
#include "Files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs programs in child processes, collecting their exit status and output through pipes or a
// pseudo-terminal, and builds the input they are fed: snapshots, WAV headers and synthetic tape
// signals. Both launchers fork, wire up the child's descriptors and end in ExecTool, while the
// parent drains the output with ReadBoth before it waits. The Signal methods append to one sample
// vector and return the object, so calls chain from cycles through bits and bytes to a whole
// record, which Wav then puts behind a header.
void ExecTool(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if execv failed. _exit skips the exit handlers and stdio buffers that the
    // forked child inherited from the test process.
    _exit(127);
}

namespace {

// Reads `first` and `second` (-1 for none) as they fill, so that neither blocks the program
// on the other, until both are closed, then closes them. A pty's reads fail with EIO once
// the program is gone: that too ends its stream.
void ReadBoth(int first, std::string& firsttext, int second, std::string& secondtext)
{
    // poll ignores entries with a negative descriptor, so a missing second stream needs no special
    // case.
    pollfd fds[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
    std::string* texts[2] = {&firsttext, &secondtext};
    int streams = second >= 0 ? 2 : 1;
    while (streams > 0 && poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            // Tests for any event, not just POLLIN: a hangup may come alone, and the read below
            // must still see it to end the stream.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char chunk[4096];
            const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                texts[i]->append(chunk, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --streams;
            }
        }
    }
}

}  // namespace

// A child killed by a signal leaves result.status at its initial value, since only a normal exit
// sets it.
RunResult RunTool(const std::string& program, const std::vector<std::string>& args,
                  const std::function<void()>& inchild, Errors errors)
{
    int out[2];
    int err[2] = {-1, -1};
    // The second pipe exists only for kApart; otherwise err stays at -1, which the closing code
    // and ReadBoth skip.
    if (pipe(out) != 0 || (errors == Errors::kApart && pipe(err) != 0))
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out[1], 1);
        // kShown leaves the inherited stderr alone, kApart gives it its own pipe, and any other
        // mode merges it into the stdout pipe.
        if (errors != Errors::kShown)
            dup2(errors == Errors::kApart ? err[1] : out[1], 2);
        // The originals are redundant after dup2. The guard spares descriptors 0 to 2, now in use,
        // and skips the -1 entries.
        for (const int fd : {out[0], out[1], err[0], err[1]})
            if (fd > 2)
                close(fd);
        // Runs after the redirection and just before exec, so process settings changed here affect
        // the child and not the test.
        if (inchild)
            inchild();
        ExecTool(program, args);
    }
    // The parent must drop its write ends before reading: a pipe reports end of file only when no
    // writer is left, so ReadBoth would otherwise hang.
    close(out[1]);
    if (err[1] >= 0)
        close(err[1]);
    RunResult result;
    ReadBoth(out[0], result.out, err[0], result.err);
    int status = 0;
    struct rusage usage {};
    // Waiting comes after draining, because a child blocked on a full pipe would not exit. wait4
    // also yields this child's own resource usage, where ru_maxrss is in kilobytes on Linux.
    wait4(pid, &status, 0, &usage);
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    result.peakkb = usage.ru_maxrss;
    return result;
}

std::string EncassPath() { return ENCASS_PATH; }
std::string DecassPath() { return DECASS_PATH; }

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/vztest.XXXXXX";
    // mkdtemp replaces the X's in place, hence the writable string.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // One test covers both steps, since a failed open also leaves the stream in a failed state.
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// A folder that cannot be opened gives an empty list. Sorting makes the result independent of
// readdir's order.
std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

Bytes Concat(const Bytes& a, const Bytes& b)
{
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

// Lays out a 24-byte header, 4 + 17 + 1 + 2, before the body. A short name is padded with zeros
// and a longer one is cut at 17 bytes; start goes low byte first, so 0x7AE9 becomes E9 7A.
Bytes MakeSnapshot(const std::string& name, BYTE type, std::uint16_t start, const Bytes& body)
{
    Bytes snapshot = {0x20, 0x20, 0x00, 0x00};
    for (std::size_t i = 0; i < 17; ++i)
        snapshot.push_back(i < name.size() ? static_cast<BYTE>(name[i]) : 0);
    snapshot.push_back(type);
    snapshot.push_back(static_cast<BYTE>(start & 0xFF));
    snapshot.push_back(static_cast<BYTE>(start >> 8));
    snapshot.insert(snapshot.end(), body.begin(), body.end());
    return snapshot;
}

Bytes EncassSamples(const TempDir& dir, const Bytes& snapshot)
{
    const std::string vz = dir.File("in.vz");
    const std::string wav = dir.File("encass.wav");
    WriteFile(vz, snapshot);
    const RunResult run = RunTool(EncassPath(), {vz, wav});
    // A failed expectation does not stop the function; if no output file was written, ReadFile
    // throws.
    EXPECT_EQ(run.status, 0) << run.out;
    const Bytes file = ReadFile(wav);
    if (file.size() < kWavHeaderBytes)
        return {};
    return Bytes(file.begin() + kWavHeaderBytes, file.end());
}

Bytes EncassSamples(const Bytes& snapshot)
{
    TempDir dir;
    return EncassSamples(dir, snapshot);
}

Bytes RandomBytes(std::size_t count, std::uint32_t seed)
{
    Bytes bytes(count);
    // The same seed repeats the same bytes. Adding 1 keeps seed 0 from starting at state 0, which
    // the xor-shifts could not leave.
    std::uint32_t state = seed * 2654435761u + 1;
    for (BYTE& value : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        value = static_cast<BYTE>(state >> 24);
    }
    return bytes;
}

Bytes TestWavHeader(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                    std::uint32_t datasize)
{
    Bytes header(44);
    std::size_t at = 0;
    auto text = [&](const char* tag) {
        for (int i = 0; i < 4; ++i)
            header[at++] = static_cast<BYTE>(tag[i]);
    };
    auto le = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            header[at++] = static_cast<BYTE>(value >> (8 * i));
    };
    // Bytes per sample frame: 16-bit stereo gives 2 * 16 / 8 = 4.
    const std::uint32_t blockalign = channels * bits / 8u;
    text("RIFF");
    // The RIFF size leaves out its own first 8 bytes, so the 44-byte header counts as 36.
    le(36 + datasize, 4);
    text("WAVE");
    text("fmt ");
    le(16, 4);
    le(1, 2);
    le(channels, 2);
    le(rate, 4);
    le(rate * blockalign, 4);
    le(blockalign, 2);
    le(bits, 2);
    text("data");
    le(datasize, 4);
    return header;
}

Signal& Signal::Run(std::size_t count, BYTE value)
{
    samples.insert(samples.end(), count, value);
    return *this;
}

// The cycle lengths add up to 38 for either value, 13 + 13 + 12 for a one and 12 + 26 for a zero,
// so the bits differ in pattern and not in total.
Signal& Signal::Bit(int bit)
{
    return bit != 0 ? Cycle(6, 7).Cycle(6, 7).Cycle(6, 6) : Cycle(6, 6).Cycle(13, 13);
}

// Sends the highest bit first: 0x80 is a one followed by seven zeros.
Signal& Signal::Byte(BYTE value)
{
    for (int shift = 7; shift >= 0; --shift)
        Bit((value >> shift) & 1);
    return *this;
}

Signal& Signal::Tape(const Bytes& values)
{
    for (BYTE value : values)
        Byte(value);
    return *this;
}

// The declared data size must count the 28 lead-in samples too; with the 44 header bytes they make
// up the 72.
Bytes Signal::Wav() const
{
    // 28 silent samples fill the 72-byte block; the decoder's samples start after it.
    Bytes wav = TestWavHeader(22050, 1, 8, static_cast<std::uint32_t>(28 + samples.size()));
    wav.insert(wav.end(), 28, kSilence);
    wav.insert(wav.end(), samples.begin(), samples.end());
    return wav;
}

// A negative end means it is derived, as the address just past the body, wrapping at 16 bits:
// start 0xFFF0 with 32 bytes gives 0x0010. A set value may disagree with the body.
std::uint16_t EndOf(const TapeRecord& record)
{
    if (record.end >= 0)
        return static_cast<std::uint16_t>(record.end);
    return static_cast<std::uint16_t>(record.start + record.body.size());
}

std::uint16_t ChecksumOf(const TapeRecord& record)
{
    if (record.checksum >= 0)
        return static_cast<std::uint16_t>(record.checksum);
    // Adds the start and end bytes and the body, but not type or name, and keeps the low 16 bits.
    // Start 0x7AE9 with body 1, 2 ends at 0x7AEB: 233 + 122 + 235 + 122 + 3 = 715.
    const std::uint16_t end = EndOf(record);
    unsigned sum = (record.start & 0xFF) + (record.start >> 8) + (end & 0xFF) + (end >> 8);
    for (BYTE value : record.body)
        sum += value;
    return static_cast<std::uint16_t>(sum);
}

Signal RecordSignal(const TapeRecord& record)
{
    Signal signal;
    for (int i = 0; i < record.leader; ++i)
        signal.Byte(0x80);
    // The name is sent as given, so any terminator has to be part of record.name.
    signal.Tape({0xFE, 0xFE, 0xFE, 0xFE, 0xFE, record.type}).Tape(record.name).Low(80);
    const std::uint16_t end = EndOf(record);
    const std::uint16_t sum = ChecksumOf(record);
    signal.Tape({static_cast<BYTE>(record.start & 0xFF), static_cast<BYTE>(record.start >> 8),
                 static_cast<BYTE>(end & 0xFF), static_cast<BYTE>(end >> 8)});
    signal.Tape(record.body);
    signal.Tape({static_cast<BYTE>(sum & 0xFF), static_cast<BYTE>(sum >> 8)});
    return signal;
}

// Setup failures are reported as text in run.terminal instead of being thrown. Stderr goes to the
// terminal in every mode; the mode decides about stdin and stdout.
TerminalRun RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                          OnPty on)
{
    TerminalRun run;
    int master = -1;
    int slave = -1;
    int out[2] = {-1, -1};
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        run.terminal = "openpty failed";
        return run;
    }
    if (on == OnPty::kErrorOnly && pipe(out) != 0) {
        close(master);
        close(slave);
        run.terminal = "pipe failed";
        return run;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // A new session detaches the child from the test's controlling terminal.
        setsid();
        dup2(on == OnPty::kInputAndOutput ? slave : open("/dev/null", O_RDONLY), 0);
        dup2(on == OnPty::kErrorOnly ? out[1] : slave, 1);
        dup2(slave, 2);
        close(master);
        close(slave);
        if (out[0] >= 0) {
            close(out[0]);
            close(out[1]);
        }
        ExecTool(program, args);
    }
    // While the parent held the slave open, reads from the master would not fail after the child's
    // exit, and ReadBoth would not finish.
    close(slave);
    if (out[1] >= 0)
        close(out[1]);
    ReadBoth(master, run.terminal, out[0], run.out);
    int status = 0;
    // The pid check matters after a failed fork, as waitpid(-1) would wait for any child.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}
