// SPDX-License-Identifier: MIT
// SCANCASS: recovers every program from captures of a VZ300 tape. Each file is scanned, the
// records of several captures of one tape are combined, each record is written as a .vz
// snapshot and reported on standard output as soon as it is settled. Usage: SCANCASS
// [OPTIONS] FILE... Exit status: 0 all verified or repaired, 2 some not, 1 nothing found
// or an error.
#include "Cleanup.h"
#include "Inspect.h"
#include "Merge.h"
#include "Names.h"
#include "Output.h"
#include "Parallel.h"
#include "Progress.h"
#include "Report.h"
#include "Scan.h"
#include "Shown.h"
#include "Version.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// The console texts. Messages go to standard error as "SCANCASS: WHAT: why".
constexpr const char* kProgram = "SCANCASS";
constexpr const char* kUsage = "Usage: SCANCASS [OPTIONS] FILE...\n";
constexpr const char* kHelp =
    "Recovers every program from captures of a VZ300 tape (WAV, FLAC,\n"
    "AIFF, Ogg...): each record becomes a .vz snapshot and a line of\n"
    "report on standard output as soon as it is read; a last line sums up.\n"
    "A FILE of - is standard input: pipes and live recordings are read\n"
    "as they come.\n"
    "\n"
    "  -o, --output DIR  write the snapshots into DIR (default: .)\n"
    "  -f, --force       replace files that exist\n"
    "  -l, --list        report the records, write nothing\n"
    "      --json        report as JSON Lines, one object per line\n"
    "  -q, --quiet       no progress line on standard error\n"
    "  -j, --jobs N      run N threads at once (default: one a core)\n"
    "      --channel mix|left|right\n"
    "                    read that signal of a stereo capture alone, its\n"
    "                    retries too (default: the mix, and each channel\n"
    "                    where the mix fails or they differ); a mono\n"
    "                    capture's one channel is read whichever is asked\n"
    "      --inspect DIR\n"
    "                    draw the signal around each byte in doubt, for\n"
    "                    every record not verified, into DIR (SVG, WAV)\n"
    "  -h, --help        show this help and exit\n"
    "  -V, --version     show the version and exit\n"
    "\n"
    "Snapshots: NAME.vz verified, NAME.repaired.vz checksum right after\n"
    "repairs, NAME.unconfirmed.vz checksum right but type or name not\n"
    "confirmed, NAME.unverified.vz checksum wrong, NAME.partial.vz cut.\n"
    "Exit status: 0 every record verified or repaired, 2 some record not\n"
    "or a leader with no record, 1 no record in any file, a file not read\n"
    "or a snapshot not written.\n"
    "A file read with no record in it, beside files with records, is\n"
    "reported but is no error.\n";
constexpr const char* kVersionLine = "SCANCASS (vzcassette) ";
constexpr const char* kTryHelp = "Try 'SCANCASS --help'.\n";
constexpr const char* kBadJobs = "not a number of threads: ";
constexpr const char* kBadChannel = "not a channel (mix, left or right): ";
constexpr unsigned long kMostJobs = 1024;
constexpr const char* kNoFiles = "no capture file given";
constexpr const char* kNoSignal = "no signal found";
constexpr const char* kStandardOutput = "standard output";
constexpr const char* kWriteError = "write error";

constexpr double kBatchSeconds = 1.0;   // the longest a written record waits for its line

constexpr int kStatusTrusted = 0;
constexpr int kStatusError = 1;
constexpr int kStatusUntrusted = 2;

enum LongOnly : int { kJsonOption = 256, kInspectOption, kChannelOption };

// The values of --channel, and the signal each reads.
struct ChannelName {
    const char* name;
    Channel channel;
};
constexpr ChannelName kChannelNames[] = {
    {"mix", Channel::Mix}, {"left", Channel::Left}, {"right", Channel::Right}};

struct Options {
    std::string folder = ".";
    std::string inspect;   // the folder for pictures of what failed; empty for none
    bool force = false;
    bool list = false;
    bool json = false;
    bool quiet = false;
    unsigned jobs = 0;            // 0: one a core
    std::optional<Channel> channel;   // none: the mix, and each channel where it fails
    std::vector<std::string> files;
};

// The terminal's progress line, erased before any other line reaches the terminal.
Progress progress;

// A line of the report, out at once: someone may be watching, or a script reading along.
void Print(const std::string& line)
{
    EraseProgress(progress);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

// File names are shown as the report shows them: a glob can bring in any bytes.
void Complain(const std::string& what, const std::string& why)
{
    EraseProgress(progress);
    std::fflush(stdout);
    const std::string shown = ShownPath(what);
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, shown.c_str(), why.c_str());
}

void UsageHint()
{
    std::fputs(kUsage, stderr);
    std::fputs(kTryHelp, stderr);
}

void UsageError(const std::string& why)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
    UsageHint();
}

// Parses the command line; returns -1 to go on, else the exit status to end with at once.
int ParseOptions(int argc, char** argv, Options& options)
{
    static const option kLong[] = {
        {"output", required_argument, nullptr, 'o'}, {"force", no_argument, nullptr, 'f'},
        {"list", no_argument, nullptr, 'l'},         {"json", no_argument, nullptr, kJsonOption},
        {"inspect", required_argument, nullptr, kInspectOption},
        {"quiet", no_argument, nullptr, 'q'},        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},     {"jobs", required_argument, nullptr, 'j'},
        {"channel", required_argument, nullptr, kChannelOption},
        {nullptr, 0, nullptr, 0},
    };
    // getopt words its errors as every GNU tool does, after the program's name: argv[0]
    // may be a path.
    std::vector<char*> args(argv, argv + argc);
    args[0] = const_cast<char*>(kProgram);
    opterr = 1;
    for (;;) {
        const int c = getopt_long(argc, args.data(), "o:j:flqhV", kLong, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case 'o': options.folder = optarg; break;
        case 'f': options.force = true; break;
        case 'l': options.list = true; break;
        case kJsonOption: options.json = true; break;
        case kInspectOption: options.inspect = optarg; break;
        case kChannelOption: {
            const auto named = std::find_if(
                std::begin(kChannelNames), std::end(kChannelNames),
                [](const ChannelName& entry) { return std::strcmp(entry.name, optarg) == 0; });
            if (named == std::end(kChannelNames)) {
                UsageError(kBadChannel + std::string(optarg));
                return kStatusError;
            }
            options.channel = named->channel;
            break;
        }
        case 'q': options.quiet = true; break;
        case 'j': {
            char* end = nullptr;
            errno = 0;
            const unsigned long jobs = std::strtoul(optarg, &end, 10);
            if (errno != 0 || end == optarg || *end != '\0' || jobs < 1 || jobs > kMostJobs ||
                optarg[0] == '-' || optarg[0] == '+') {
                UsageError(kBadJobs + std::string(optarg));
                return kStatusError;
            }
            options.jobs = static_cast<unsigned>(jobs);
            break;
        }
        case 'h':
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return kStatusTrusted;
        case 'V':
            std::printf("%s%s\n", kVersionLine, kVersion);
            return kStatusTrusted;
        default:
            UsageHint();
            return kStatusError;
        }
    }
    for (int i = optind; i < argc; ++i)
        options.files.emplace_back(args[static_cast<std::size_t>(i)]);
    if (options.files.empty()) {
        UsageError(kNoFiles);
        return kStatusError;
    }
    return -1;
}

struct Settled {
    std::vector<FoundRecord> readings;
    std::vector<std::string> paths;
};

std::uint32_t AddressesOf(const FoundRecord& record)
{
    return static_cast<std::uint32_t>(record.startaddress) << 16 | record.endaddress;
}

// Everything a run carries from one record to the next: what is needed to name and write the
// next snapshot, the records that wait for later takes, and the counts for the status.
struct Run {
    const Options* options = nullptr;
    NameBook book;
    int number = 0;                     // records given a snapshot name so far
    std::vector<FoundRecord> waiting;   // not settled until every file is read
    // Trusted records given a snapshot, one per program, with their snapshots' paths, by
    // their addresses: only a reading of the same addresses can be of the same program.
    std::unordered_map<std::uint32_t, Settled> settled;
    std::vector<FoundRecord> doubtful;  // settled untrusted: the status waits for a better one
    Tally tally;
    int found = 0;                      // records read so far, settled or waiting
    bool failed = false;                // a file not read or a snapshot not written
    bool untrusted = false;
    std::vector<std::string> unreread;   // inputs --inspect could not read again
    // Snapshots written but not yet in place, and the lines that wait for them, in order.
    SnapshotBatch batch;
    std::vector<std::pair<Entry, Written>> unprinted;
    std::chrono::steady_clock::time_point oldest;
};

// What the run keeps of a settled reading, to match the later ones against: its bytes and
// header, and the bytes' trust when `trust`; not where each byte lay, so that a run of many
// files holds a few bytes for each record.
FoundRecord Kept(const FoundRecord& record, bool trust)
{
    FoundRecord kept = record;
    std::vector<double>().swap(kept.bytetime);
    if (!trust)
        std::vector<ByteTrust>().swap(kept.trust);
    return kept;
}

// Puts the batch's snapshots in place and prints their lines, so that a line is out only
// once its snapshot is whole on the disk.
void Flush(Run& run)
{
    const std::vector<std::string> problems = CommitSnapshots(run.batch);
    std::size_t staged = 0;
    for (auto& [entry, written] : run.unprinted) {
        if (!written.path.empty() && written.problem.empty() && written.note.empty())
            written.problem = problems[staged++];
        if (written.problem == kAlreadyThere) {
            written.note = kAlreadyThere;
            written.problem.clear();
        }
        if (!written.problem.empty()) {
            Complain(written.path, written.problem);
            run.failed = true;
        }
        Print(run.options->json ? JsonLine(entry, written) : ReportLine(entry, written));
    }
    run.unprinted.clear();
}

// Writes a record's snapshot and prints its line as soon as the snapshot is in place (a
// batch of them is synced at once), so a run stopped part way keeps every record it had
// reported.
void Settle(Run& run, const Entry& entry)
{
    const FoundRecord& record = entry.record;
    const Options& options = *run.options;
    CountRecord(run.tally, record);
    Written written;
    // One snapshot per program: another reading of one already written is only reported,
    // and the status follows the best reading.
    Settled& settled = run.settled[AddressesOf(record)];
    const int same = SettledReadingOf(record, settled.readings);
    if (same >= 0) {
        const FoundRecord& best = settled.readings[static_cast<std::size_t>(same)];
        written.path = settled.paths[static_cast<std::size_t>(same)];
        written.note = std::string(Trusted(record.outcome) ? "identical to" : "verified as") +
                       " the reading in " + best.source + " at " + FormatTime(best.position);
        if (run.unprinted.empty())
            run.oldest = std::chrono::steady_clock::now();
        run.unprinted.emplace_back(entry, written);
        return;
    }
    if (!Trusted(record.outcome))
        run.doubtful.push_back(Kept(record, true));
    const std::string base = UniqueBaseName(
        run.book, SafeBaseName(record.name.data(), record.namelength, ++run.number));
    if (!options.list) {
        const std::string filename = base + OutcomeSuffix(record.outcome);
        written.path = JoinPath(options.folder, filename);
        written.problem = StageSnapshot(run.batch, filename, SnapshotBytes(record));
    }
    if (Trusted(record.outcome)) {
        settled.readings.push_back(Kept(record, false));
        settled.paths.push_back(written.path);
    }
    if (!options.inspect.empty()) {
        std::string what;
        std::string why;
        InspectRecord(record, options.inspect, base, what, why);
        if (!why.empty()) {
            // Once for each input that cannot be read again, not for each of its records.
            const bool again = why == kNotRereadable;
            const bool told = again && std::find(run.unreread.begin(), run.unreread.end(),
                                                 what) != run.unreread.end();
            if (!told)
                Complain(what, why);
            if (again && !told)
                run.unreread.push_back(what);
            run.failed = true;
        }
    }
    if (run.unprinted.empty())
        run.oldest = std::chrono::steady_clock::now();
    run.unprinted.emplace_back(entry, written);
    if (run.batch.pending.empty() || run.batch.pending.size() >= kBatchSnapshots)
        Flush(run);
}

// A record staged a while ago is put in place without waiting for more.
void FlushIfOld(Run& run)
{
    const std::chrono::duration<double> age = std::chrono::steady_clock::now() - run.oldest;
    if (!run.unprinted.empty() && age.count() >= kBatchSeconds)
        Flush(run);
}

Entry Alone(const FoundRecord& record)
{
    Entry entry;
    entry.record = record;
    entry.sources = {record.source};
    entry.positions = {record.position};
    return entry;
}

// A record as the scan hands it on: settled now, or kept until every file is read.
void Found(Run& run, FoundRecord& record, bool laterfiles)
{
    ++run.found;
    if (SettledAtOnce(record, run.waiting, laterfiles)) {
        Settle(run, Alone(record));
        return;
    }
    Flush(run);
    Print(run.options->json ? JsonWaitingLine(Alone(record)) : WaitingLine(Alone(record)));
    run.waiting.push_back(std::move(record));
}

}  // namespace

int main(int argc, char** argv)
{
    InstallCleanup();
    ChooseShownNames();
    Options options;
    const int ended = ParseOptions(argc, argv, options);
    if (ended >= 0)
        return std::fflush(stdout) == 0 ? ended : kStatusError;

    for (const std::string& folder :
         {options.list ? std::string() : options.folder, options.inspect}) {
        const std::string problem = folder.empty() ? std::string() : CheckFolder(folder);
        if (!problem.empty()) {
            Complain(folder, problem);
            return kStatusError;
        }
    }

    StartProgress(progress, !options.quiet);
    Run run;
    run.options = &options;
    StartBatch(run.batch, options.folder, options.force);
    // The files may be scanned at once, but each file's records, progress and result come
    // here in the order of the files, as from one thread.
    int before = 0;
    ScanEvents events;
    events.record = [&](std::size_t i, FoundRecord& record) {
        Found(run, record, i + 1 < options.files.size());
    };
    events.progress = [&](std::size_t i, double seconds, double length) {
        FlushIfOld(run);
        ShowProgress(progress, options.files[i], seconds, length, run.found);
    };
    events.done = [&](std::size_t i, const ScanResult& result) {
        const std::string& file = options.files[i];
        Flush(run);
        // A leader with no record after it is a program the run could not bring back.
        for (const LostLeader& lost : result.leaders) {
            Print(options.json ? JsonLeaderLine(lost) : LeaderLine(lost));
            run.untrusted = true;
            ++run.tally.leaders;
        }
        FileReport report;
        report.file = file;
        report.read = result.readable;
        report.records = run.found - before;
        before = run.found;
        // A blank side beside sides that held records is reported, but no error of the run.
        if (!result.readable || report.records == 0) {
            report.why = !result.error.empty() ? result.error : kNoSignal;
            Complain(file, report.why);
        }
        ++run.tally.files;
        if (!result.readable) {
            ++run.tally.unreadfiles;
            run.failed = true;
        } else if (report.records == 0) {
            ++run.tally.emptyfiles;
        }
        if (options.json)
            Print(JsonFileLine(report));
    };
    LimitArenas();
    ScanOptions scan;
    scan.channel = options.channel;
    ScanFiles(options.files, options.jobs > 0 ? options.jobs : AvailableCores(), events, scan);
    for (const Entry& entry : MergeCaptures(run.waiting))
        Settle(run, entry);
    Flush(run);
    run.waiting.clear();
    // The status follows the best reading of each program: a copy not trusted counts only
    // when no trusted reading of its program agrees with its clean bytes.
    for (const FoundRecord& record : run.doubtful)
        run.untrusted =
            run.untrusted || SettledReadingOf(record, run.settled[AddressesOf(record)].readings) < 0;
    const int status = run.failed || run.tally.records == 0 ? kStatusError
                       : run.untrusted                      ? kStatusUntrusted
                                                            : kStatusTrusted;
    Print(options.json ? JsonSummaryLine(run.tally, status) : SummaryLine(run.tally));
    EraseProgress(progress);

    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Complain(kStandardOutput, kWriteError);
        return kStatusError;
    }
    return status;
}
