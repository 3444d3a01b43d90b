// SPDX-License-Identifier: MIT
// A test-only probe: scans capture files and prints one line per record, with the body's
// bytes hashed, so scripts and the corpus runs can compare readings without SCANCASS.
#include "Scan.h"

#include <cstdio>
#include <string>

// Hands each command-line path to ScanFile in turn, prints the error text when a file is
// unreadable or gives no record, then reduces each record to a hash, two trust counts and fixed
// words for its line; the exit status sums up the run, and is 0 when no path is given.
int main(int argc, char** argv)
{
    // Holds the last problem met, not the worst: 1 from a later file replaces an earlier 2, and
    // the reverse.
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const ScanResult result = ScanFile(argv[i]);
        if (!result.readable || result.records.empty()) {
            std::printf("%s: %s\n", argv[i], result.error.c_str());
            status = 1;
        }
        for (const FoundRecord& record : result.records) {
            // Indexed by the enum's numeric value, so the words must stay in the order of the
            // enumerators.
            static const char* const kOutcomes[] = {"verified", "repaired", "mismatch", "cut"};
            static const char* const kChannels[] = {"mono", "mix", "left", "right"};
            // 32-bit FNV-1a, relying on unsigned wraparound; an empty body prints the starting
            // value, 811C9DC5.
            std::uint32_t hash = 2166136261u;
            std::size_t doubtful = 0, repaired = 0;
            for (std::size_t k = 0; k < record.body.size(); ++k) {
                hash = (hash ^ record.body[k]) * 16777619u;
                // Each comparison adds 0 or 1; trust needs an entry for every body byte.
                doubtful += record.trust[k] == ByteTrust::Doubtful;
                repaired += record.trust[k] == ByteTrust::Repaired;
            }
            std::string name;
            for (int k = 0; k < record.namelength; ++k) {
                // Two digits and the terminating zero; a name of bytes 41 0D prints as 410D, so
                // control bytes cannot break the line.
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02X", record.name[static_cast<std::size_t>(k)]);
                name += hex;
            }
            // Speed is a fraction: 0.012 prints as +1.20%.
            std::printf("%s: %.3f type %02X name %s. %04X-%04X body %zu hash %08X sum %04X "
                        "check %04X speed %+.2f%% %s %s attempts %d %s doubtful %zu repaired %zu "
                        "first %.3f cut %.3f hdr %d\n",
                        argv[i], record.position, record.type, name.c_str(), record.startaddress,
                        record.endaddress, record.body.size(), hash, record.sum, record.checksum,
                        100 * record.speed, record.inverted ? "inverted" : "normal",
                        kChannels[static_cast<int>(record.channel)], record.attempts,
                        kOutcomes[static_cast<int>(record.outcome)], doubtful, repaired,
                        record.firstdoubtful, record.cutat, record.headerdoubtful ? 1 : 0);
            if (record.outcome != Outcome::Verified && record.outcome != Outcome::Repaired)
                status = 2;
        }
    }
    return status;
}
