// SPDX-License-Identifier: MIT
// Several captures of one tape: a record found in more than one file and verified in none is
// combined byte by byte, each byte taken from a take that read it cleanly, and judged again
// by its checksum. Takes whose clean bytes disagree are never combined.
#pragma once

#include "Record.h"

#include <string>
#include <vector>

// One record of the report: as one file gave it, or combined from several takes.
struct Entry {
    FoundRecord record;               // record.takes > 1 when combined
    std::vector<std::string> sources; // the takes' files, in order (one when not combined)
    std::vector<double> positions;    // the takes' positions in their files
    int disagreements = 0;            // clean bytes on which the takes differ: not combined
    int firstdisagreement = -1;       // body index of the first of them
};

struct Combination {
    bool combined = false;            // false when clean bytes of the takes disagree
    FoundRecord record;               // the combined record, with outcome and takes set
    int disagreements = 0;
    int firstdisagreement = -1;       // body index
};

// Same type, name and addresses: by what the header says, the same record.
bool SameRecord(const FoundRecord& a, const FoundRecord& b);

// Combines takes of one record (at least one; all SameRecord) byte by byte by CombineByte:
// the best trust wins (clean, then repaired, then doubtful), takes of equal trust that differ
// leave the byte doubtful, and clean bytes that differ stop the combination.
Combination CombineTakes(const std::vector<const FoundRecord*>& takes);

// Every record of the run, in the order of the files and of the records in each; a record
// found in two or more files and verified or repaired in none becomes one combined entry
// at the place of its first take.
std::vector<Entry> MergeCaptures(const std::vector<FoundRecord>& records);

// Whether a record can be written and reported as soon as it is read, rather than wait for
// the end of the run: a record verified or repaired is never combined; another waits while a
// later file may hold a take of it, or while a take of it read earlier waits.
bool SettledAtOnce(const FoundRecord& record, const std::vector<FoundRecord>& waiting,
                   bool laterfiles);

// Whether two readings are of one program: the same addresses, hence size, and the same
// type and name, unless either reading leaves the one in question unconfirmed.
bool SameProgram(const FoundRecord& a, const FoundRecord& b);

// One snapshot per program: of the trusted readings already written (`settled`), the one
// that stands for `record`, or -1. A trusted record is stood for by a reading with exactly
// its snapshot; one not trusted by a reading of its program that every clean byte of it
// agrees with (clean bytes that differ make another version, kept apart).
int SettledReadingOf(const FoundRecord& record, const std::vector<FoundRecord>& settled);
