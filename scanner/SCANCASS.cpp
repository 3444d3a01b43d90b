// SPDX-License-Identifier: MIT
// SCANCASS: recovers every program from captures of a VZ300 tape. Each file is scanned, the
// records of several captures of one tape are combined, each record is written as a .vz
// snapshot and reported on standard output. Usage: SCANCASS [OPTIONS] FILE...
// Exit status: 0 all verified or repaired, 2 some not, 1 nothing found or an error.
#include "Merge.h"
#include "Names.h"
#include "Output.h"
#include "Report.h"
#include "Scan.h"
#include "Version.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The console texts. Messages go to standard error as "SCANCASS: WHAT: why".
constexpr const char* kProgram = "SCANCASS";
constexpr const char* kUsage = "Usage: SCANCASS [OPTIONS] FILE...\n";
constexpr const char* kHelp =
    "Recovers every program from captures of a VZ300 tape (WAV, FLAC,\n"
    "AIFF, Ogg...): each record found becomes a .vz snapshot and gets a\n"
    "line of report on standard output.\n"
    "\n"
    "  -o, --output DIR  write the snapshots into DIR (default: .)\n"
    "  -f, --force       replace files that exist\n"
    "  -l, --list        report the records, write nothing\n"
    "      --json        report as JSON, one object per line\n"
    "  -h, --help        show this help and exit\n"
    "  -V, --version     show the version and exit\n"
    "\n"
    "Snapshots: NAME.vz verified, NAME.repaired.vz checksum right after\n"
    "repairs, NAME.unverified.vz checksum wrong, NAME.partial.vz cut.\n"
    "Exit status: 0 every record verified or repaired, 2 some record not,\n"
    "1 no record found, a file not read or a snapshot not written.\n";
constexpr const char* kVersionLine = "SCANCASS (vzcassette) ";
constexpr const char* kTryHelp = "Try 'SCANCASS --help'.\n";
constexpr const char* kUnknownOption = "unknown option ";
constexpr const char* kMissingArgument = "missing folder after ";
constexpr const char* kNoFiles = "no capture file given";
constexpr const char* kNoSignal = "no signal found";
constexpr const char* kStandardOutput = "standard output";
constexpr const char* kWriteError = "write error";

constexpr int kStatusTrusted = 0;
constexpr int kStatusError = 1;
constexpr int kStatusUntrusted = 2;

enum LongOnly : int { kJsonOption = 256 };

struct Options {
    std::string folder = ".";
    bool force = false;
    bool list = false;
    bool json = false;
    std::vector<std::string> files;
};

// File names are shown as the report shows them: a glob can bring in any bytes.
void Complain(const std::string& what, const std::string& why)
{
    const std::string shown =
        EscapeName(reinterpret_cast<const BYTE*>(what.data()), what.size());
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, shown.c_str(), why.c_str());
}

void UsageError(const std::string& why)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
    std::fputs(kUsage, stderr);
    std::fputs(kTryHelp, stderr);
}

// Parses the command line; returns -1 to go on, else the exit status to end with at once.
int ParseOptions(int argc, char** argv, Options& options)
{
    static const option kLong[] = {
        {"output", required_argument, nullptr, 'o'}, {"force", no_argument, nullptr, 'f'},
        {"list", no_argument, nullptr, 'l'},         {"json", no_argument, nullptr, kJsonOption},
        {"help", no_argument, nullptr, 'h'},         {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;   // the messages are ours, in the same form as every other
    for (;;) {
        const int c = getopt_long(argc, argv, ":o:flhV", kLong, nullptr);
        if (c == -1)
            break;
        // The option as the user typed it, for messages.
        const std::string typed =
            optopt != 0 && (c == '?' || c == ':') ? std::string("-") + static_cast<char>(optopt)
                                                  : std::string(argv[optind - 1]);
        switch (c) {
        case 'o': options.folder = optarg; break;
        case 'f': options.force = true; break;
        case 'l': options.list = true; break;
        case kJsonOption: options.json = true; break;
        case 'h':
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return kStatusTrusted;
        case 'V':
            std::printf("%s%s\n", kVersionLine, kVersion);
            return kStatusTrusted;
        case ':':
            UsageError(kMissingArgument + typed);
            return kStatusError;
        default:
            UsageError(kUnknownOption + typed);
            return kStatusError;
        }
    }
    for (int i = optind; i < argc; ++i)
        options.files.emplace_back(argv[i]);
    if (options.files.empty()) {
        UsageError(kNoFiles);
        return kStatusError;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    const int ended = ParseOptions(argc, argv, options);
    if (ended >= 0)
        return std::fflush(stdout) == 0 ? ended : kStatusError;

    bool failed = false;
    if (!options.list) {
        const std::string problem = CheckFolder(options.folder);
        if (!problem.empty()) {
            Complain(options.folder, problem);
            return kStatusError;
        }
    }

    std::vector<FoundRecord> records;
    for (const std::string& file : options.files) {
        ScanResult result = ScanFile(file);
        if (!result.readable || result.records.empty()) {
            Complain(file, !result.error.empty() ? result.error : kNoSignal);
            failed = true;
        }
        for (FoundRecord& record : result.records)
            records.push_back(std::move(record));
    }

    const std::vector<Entry> entries = MergeCaptures(records);
    NameBook book;
    bool untrusted = false;
    int number = 0;
    for (const Entry& entry : entries) {
        const FoundRecord& record = entry.record;
        untrusted = untrusted || !Trusted(record.outcome);
        Written written;
        if (!options.list) {
            const std::string base = UniqueBaseName(
                book, SafeBaseName(record.name.data(), record.namelength, ++number));
            const std::string filename = base + OutcomeSuffix(record.outcome);
            written.path = JoinPath(options.folder, filename);
            written.problem =
                WriteSnapshot(options.folder, filename, SnapshotBytes(record), options.force);
            if (!written.problem.empty()) {
                Complain(written.path, written.problem);
                failed = true;
            }
        }
        const std::string line = options.json ? JsonLine(entry, written) : ReportLine(entry, written);
        std::fputs(line.c_str(), stdout);
    }

    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Complain(kStandardOutput, kWriteError);
        return kStatusError;
    }
    if (failed || entries.empty())
        return kStatusError;
    return untrusted ? kStatusUntrusted : kStatusTrusted;
}
