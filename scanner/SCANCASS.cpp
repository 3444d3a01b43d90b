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
#include <deque>
#include <iterator>
#include <optional>
#include <string>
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

// A record's line, out once its snapshot is in place.
struct Line {
    Entry entry;
    Written written;
    std::ptrdiff_t snapshot = -1;   // the snapshot's number with the writer; -1 for none
    std::chrono::steady_clock::time_point since;
};

// Everything a run carries from one record to the next: what is needed to name and write the
// next snapshot, every program read so far, and the counts for the status.
struct Run {
    const Options* options = nullptr;
    NameBook book;
    int number = 0;                     // records given a snapshot name so far
    Side side;                          // every program, settled or waiting
    int rank = 0;                       // records of the current file so far
    Tally tally;
    int found = 0;                      // records read so far, settled or waiting
    bool failed = false;                // a file not read or a snapshot not written
    bool untrusted = false;
    std::vector<std::string> unreread;   // inputs --inspect could not read again
    // Snapshots handed to the writer, and the lines that wait for them, in order.
    SnapshotWriter writer;
    std::deque<Line> unprinted;
};

// What the run keeps of a settled program's reading, to match the later ones against: its
// bytes, their trust and its header; not where each byte lay, so that a run of many files
// holds a few bytes for each record.
FoundRecord Kept(const FoundRecord& record)
{
    FoundRecord kept = record;
    std::vector<double>().swap(kept.bytetime);
    return kept;
}

// A record's header and outcome alone, for what is known of it without its bytes.
void DropBytes(FoundRecord& record)
{
    std::vector<BYTE>().swap(record.body);
    std::vector<ByteTrust>().swap(record.trust);
    std::vector<double>().swap(record.bytetime);
}

// Prints the lines whose snapshots are in place, in order, up to the first that waits; with
// `wait`, all of them, so that a line is out only once its snapshot is whole on the disk.
void PrintLines(Run& run, bool wait)
{
    if (wait)
        CommitGiven(run.writer);
    while (!run.unprinted.empty()) {
        Line& line = run.unprinted.front();
        Written& written = line.written;
        if (line.snapshot >= 0 &&
            !SnapshotResult(run.writer, static_cast<std::size_t>(line.snapshot), wait,
                            written.problem))
            return;
        if (written.problem == kAlreadyThere) {
            written.note = kAlreadyThere;
            written.problem.clear();
        }
        if (!written.problem.empty()) {
            Complain(written.path, written.problem);
            run.failed = true;
        }
        Print(run.options->json ? JsonLine(line.entry, written) : ReportLine(line.entry, written));
        run.unprinted.pop_front();
    }
}

void Flush(Run& run) { PrintLines(run, true); }

// A line to print once its snapshot, if it has one, is in place.
void Unprinted(Run& run, const Entry& entry, const Written& written, std::ptrdiff_t snapshot = -1)
{
    run.unprinted.push_back(Line{entry, written, snapshot, std::chrono::steady_clock::now()});
    // A line tells where no byte lay: a batch of them waiting for their snapshots stays small.
    std::vector<double>().swap(run.unprinted.back().entry.record.bytetime);
    PrintLines(run, false);
}

// Hands a program's snapshot to the writer and prints its line as soon as the snapshot is in
// place (a batch of them is synced at once), so a run stopped part way keeps every record it
// had reported. The status follows the program's best reading, or its readings combined.
void Settle(Run& run, int index)
{
    Program& program = run.side.programs[static_cast<std::size_t>(index)];
    const Entry entry = EntryOf(program);
    program.settled = true;
    const FoundRecord& record = entry.record;
    const Options& options = *run.options;
    CountRecord(run.tally, record);
    run.untrusted = run.untrusted || !Trusted(record.outcome);
    Written written;
    const std::string base = UniqueBaseName(
        run.book, SafeBaseName(record.name.data(), record.namelength, ++run.number));
    std::ptrdiff_t snapshot = -1;
    // Cut before its addresses, a record holds nothing to load: a snapshot of it would need
    // addresses made up.
    const bool nothing = record.outcome == Outcome::Cut && record.headerread != HeaderRead::Whole;
    if (!options.list && nothing)
        written.note = kNothingToWrite;
    else if (!options.list) {
        const std::string filename = base + OutcomeSuffix(record.outcome);
        written.path = JoinPath(options.folder, filename);
        snapshot =
            static_cast<std::ptrdiff_t>(GiveSnapshot(run.writer, filename, SnapshotBytes(record)));
    }
    program.path = written.path;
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
    // Later readings are matched against what was written, and only reported; its bytes are
    // kept once, in the one reading left.
    program.readings = {Kept(record)};
    program.ranks.resize(1);
    program.entry = entry;
    DropBytes(program.entry.record);
    program.entry.others.clear();
    Unprinted(run, entry, written, snapshot);
}

// A record handed over a while ago is put in place without waiting for a full batch.
void FlushIfOld(Run& run)
{
    if (run.unprinted.empty())
        return;
    const std::chrono::duration<double> age =
        std::chrono::steady_clock::now() - run.unprinted.front().since;
    if (age.count() >= kBatchSeconds)
        CommitGiven(run.writer);
    PrintLines(run, false);
}

Entry Alone(const FoundRecord& record)
{
    Entry entry;
    entry.record = record;
    entry.sources = {record.source};
    entry.positions = {record.position};
    return entry;
}

// A record as the scan hands it on. A reading of a program already written is reported as
// such; a trusted one is written at once; any other waits while a later copy or take could
// still complete it.
void Found(Run& run, FoundRecord& record, bool laterfiles)
{
    ++run.found;
    const int rank = run.rank++;
    int other = -1;
    const int joined = ProgramOf(run.side, record, rank, &other);
    if (joined >= 0 && run.side.programs[static_cast<std::size_t>(joined)].settled) {
        const Program& program = run.side.programs[static_cast<std::size_t>(joined)];
        const FoundRecord& best = program.readings.front();
        const OtherReading seen = OtherOf(record, best);
        // Only a trusted reading settles a program before the last file is read.
        const std::string place = best.source + " at " + FormatTime(best.position);
        const Written written(program.path, {},
                              (seen.identical ? "identical to the reading in "
                                              : "verified as the reading in ") + place);
        Entry entry = Alone(record);
        entry.another = true;
        entry.of = OtherOf(best, record);
        entry.of.identical = seen.identical;
        Unprinted(run, entry, written);
        return;
    }
    // Where the recording ends inside the record, nothing later in its file can join it.
    const bool now = Trusted(record.outcome) || (!laterfiles && record.cutat >= 0);
    const Entry waiting = now ? Entry{} : Alone(record);
    const int index = AddReading(run.side, joined, std::move(record), rank);
    if (other >= 0)
        NoteDisagreement(run.side, other, index);
    if (now) {
        Settle(run, index);
        return;
    }
    Flush(run);
    Print(run.options->json ? JsonWaitingLine(waiting) : WaitingLine(waiting, laterfiles));
}

// Every program still waiting is settled, and the leaders that led to no record are
// reported among them in the order of their places on the side.
void SettleWaiting(Run& run, const std::string& file, const std::vector<LostLeader>& leaders)
{
    struct Item {
        bool here = false;      // of the file just read: in place order with its leaders
        double position = 0;
        int program = -1;       // or -1 for the leader
        const LostLeader* leader = nullptr;
    };
    std::vector<Item> items;
    for (std::size_t p = 0; p < run.side.programs.size(); ++p) {
        const Program& program = run.side.programs[p];
        if (program.settled)
            continue;
        const FoundRecord& first = program.readings.front();
        items.push_back(Item{first.source == file, first.position, static_cast<int>(p), nullptr});
    }
    for (const LostLeader& lost : leaders)
        items.push_back(Item{true, lost.position, -1, &lost});
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.here != b.here)
            return !a.here;
        return a.here && a.position < b.position;
    });
    for (const Item& item : items) {
        if (item.program >= 0) {
            Settle(run, item.program);
            continue;
        }
        Flush(run);
        Print(run.options->json ? JsonLeaderLine(*item.leader) : LeaderLine(*item.leader));
        run.untrusted = true;
        ++run.tally.leaders;
    }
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
    if (!options.list) {
        StartWriter(run.writer, options.folder, options.force);
        // The writer alone takes the signals that end the run, so that it removes its
        // temporary files: every other thread leaves them to it.
        LeaveEndingSignals();
    }
    // The files may be scanned at once, but each file's records, progress and result come
    // here in the order of the files, as from one thread.
    int before = 0;
    ScanEvents events;
    events.record = [&](std::size_t i, FoundRecord& record) {
        Found(run, record, i + 1 < options.files.size());
    };
    // A leader with no record comes in its place among the records.
    events.leader = [&](std::size_t, const LostLeader& lost) {
        Flush(run);
        Print(options.json ? JsonLeaderLine(lost) : LeaderLine(lost));
        run.untrusted = true;
        ++run.tally.leaders;
    };
    events.progress = [&](std::size_t i, double seconds, double length) {
        FlushIfOld(run);
        ShowProgress(progress, options.files[i], seconds, length, run.found);
    };
    events.done = [&](std::size_t i, const ScanResult& result) {
        const std::string& file = options.files[i];
        Flush(run);
        run.rank = 0;
        // A leader with no record after it is a program the run could not bring back. After
        // the last file no reading can join a waiting program any more.
        const bool last = i + 1 == options.files.size();
        if (last)
            SettleWaiting(run, file, result.leaders);
        else
            for (const LostLeader& lost : result.leaders) {
                Print(options.json ? JsonLeaderLine(lost) : LeaderLine(lost));
                run.untrusted = true;
                ++run.tally.leaders;
            }
        Flush(run);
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
    SettleWaiting(run, {}, {});
    Flush(run);
    StopWriter(run.writer);
    TakeEndingSignals();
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
