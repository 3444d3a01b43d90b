// SPDX-License-Identifier: MIT
// Readings of one program, from several takes of a side or several copies on one capture:
// matched by type, addresses, size and place in the side's order, written once. When no
// reading verifies alone they are combined byte by byte and judged again by the checksum;
// readings whose clean bytes disagree are different versions, never combined.
#pragma once

#include "Record.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A reading of a program other than the one its snapshot holds, as the report lists it.
struct OtherReading {
    std::string source;
    double position = 0;
    Outcome outcome = Outcome::Cut;
    bool identical = false;           // its snapshot would hold the same bytes
};

// One record of the report: as one file gave it, or combined from several readings.
struct Entry {
    FoundRecord record;               // record.takes > 1 when combined
    std::vector<std::string> sources; // the readings' files, in order (one when not combined)
    std::vector<double> positions;    // the readings' positions in their files
    std::vector<OtherReading> others; // readings of the program read before this one's line
    bool another = false;             // a reading of a program whose line is already out
    OtherReading of;                  // then, the reading that program's snapshot holds
    int disagreements = 0;            // clean bytes that differ from another version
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

// Whether two readings can be of one program: type, name and each address byte equal
// where both read them clean and confirmed, every body byte both read clean equal, and
// when neither name is confirmed, enough clean bytes in common to tell.
bool OneProgram(const FoundRecord& a, const FoundRecord& b);

// Combines readings of one record (at least one; all OneProgram) byte by byte by
// CombineByte: type and address bytes, body and checksum alike; the name is the best
// reading's, the others its witnesses. Clean bytes that differ stop the combination.
Combination CombineTakes(const std::vector<const FoundRecord*>& takes);

// A program of the side and every reading of it so far, in the order they were read.
struct Program {
    std::vector<FoundRecord> readings;
    std::vector<int> ranks;           // each reading's place among the records of its file
    bool settled = false;             // its snapshot written: later readings only reported
    Entry entry;                      // once settled, what was written
    std::string path;                 // its snapshot, once settled
    int disagreements = 0;            // with another version, when one was met
    int firstdisagreement = -1;
};

// Every program of a run, with its programs found by their addresses: a long side of
// many small programs is matched in time that grows with its length, not its square.
struct Side {
    std::vector<Program> programs;
    std::multimap<std::uint32_t, int> byaddress;   // start and end address, to programs
    std::vector<int> loose;           // programs first read with a doubtful address byte
};

// The program a reading joins, or -1 for a new one. Of several that could take it, the
// one whose header it repeats exactly, then the one with a reading at the same place in
// another file's order, then the latest. A program of the same header whose clean bytes
// differ is another version: `other` is set to it then, for the report.
int ProgramOf(const Side& side, const FoundRecord& reading, int rank, int* other = nullptr);
// Adds a reading to a program (a new one when `index` is -1); returns the program's index.
int AddReading(Side& side, int index, FoundRecord reading, int rank);
// Programs `a` and `b` have one header but clean bytes that differ: each notes how many.
void NoteDisagreement(Side& side, int a, int b);

// What a program is written as: its first trusted reading with the others listed, or,
// when none is trusted, every reading combined.
Entry EntryOf(const Program& program);
// `reading` as another reading of `best`.
OtherReading OtherOf(const FoundRecord& reading, const FoundRecord& best);

// Every program of the run, in the order of its first reading: records found in any of
// the files, in order, grouped into programs and each program written as EntryOf.
std::vector<Entry> MergeCaptures(const std::vector<FoundRecord>& records);
