// SPDX-License-Identifier: MIT
// SCANCASS's report: one line of text per record for people, or one JSON object per line
// for scripts. Tape names are untrusted bytes: neither form lets one reach a terminal raw.
#pragma once

#include "Merge.h"

#include <map>
#include <string>
#include <utility>

// What became of a record's snapshot.
// In place of the snapshot of a record that ends before its addresses.
constexpr const char* kNothingToWrite = "no snapshot: the capture ends before the addresses";

struct Written {
    Written(std::string file = {}, std::string why = {}, std::string remark = {})
        : path(std::move(file)), problem(std::move(why)), note(std::move(remark))
    {
    }
    std::string path;      // the file written or meant to be; empty with --list
    std::string problem;   // why it was not written; empty when it was
    std::string note;      // why it needed no writing: "already there", another reading's file
};

// Seconds as mm:ss.mmm, rounded to the millisecond; minutes grow past 99 if they must.
std::string FormatTime(double seconds);
// Speed against nominal with sign and one decimal: 0.018 is "+1.8%".
std::string FormatSpeed(double speed);
const char* ChannelName(Channel channel);
const char* OutcomeName(Outcome outcome);

// The outcome in words: "verified", "repaired bytes 7AF0 7AF3", "checksum mismatch, first
// doubtful byte 7B00 at 00:12.345", "cut at 00:45.120 after 1234 of 8192 bytes"...
std::string DescribeOutcome(const Entry& entry);

// The text line, ending in '\n'. The program's other readings known when it is printed
// follow it (", also verified in take2.wav at 00:01.002, identical"); a reading that comes
// after is a line of its own, naming the reading written.
std::string ReportLine(const Entry& entry, const Written& written);

// The text line of a record that waits, ending in '\n': the record line without a
// snapshot, and ", waits for the other takes" (later files to read) or ", waits for a later
// copy" (the rest of this file).
std::string WaitingLine(const Entry& entry, bool laterfiles = true);

// What a run found, for its closing line.
struct Tally {
    std::map<Outcome, int> outcomes;   // records reported, by outcome
    int records = 0;
    int leaders = 0;                   // leaders that led to no record
    int files = 0;
    int emptyfiles = 0;                // read to their end, with no record in them
    int unreadfiles = 0;               // not opened or not read to their end
};
void CountRecord(Tally& tally, const FoundRecord& record);

// A leader that led to no record: "FILE  00:10.279  leader, no record after it (signal lost
// at 00:13.800)", ending in '\n'; and its JSON object.
std::string LeaderLine(const LostLeader& lost);
std::string JsonLeaderLine(const LostLeader& lost);
// "3 records: 2 verified, 1 unverified; 1 leader with no record; 1 file with no record;
// 1 file not read", ending in '\n'; outcomes in their order of trust, none that did not
// occur, and no count that is 0.
std::string SummaryLine(const Tally& tally);

// A JSON string of arbitrary bytes: printable ASCII as is (with \" and \\), every other byte
// as \u00XX, so the text is valid JSON and 7-bit clean whatever the bytes were.
std::string JsonString(const std::string& bytes);
// A JSON string of a file name: well-formed UTF-8 as \uXXXX escapes (pairs beyond U+FFFF),
// other bytes as JsonString gives them.
std::string JsonPath(const std::string& path);
// The JSON Lines report: one object on each line, ending in '\n', each beginning with the
// format's version and the kind of object, so a script can pick out the lines it wants.
constexpr int kJsonVersion = 1;

// A record settled ("kind":"record").
std::string JsonLine(const Entry& entry, const Written& written);
// A record that waits for the end of the run ("kind":"waiting"), nothing written yet.
std::string JsonWaitingLine(const Entry& entry);

// What became of one input file, given once it has been read.
struct FileReport {
    std::string file;
    bool read = false;   // opened as audio and read to its end
    int records = 0;     // records the scan found in it, settled or waiting
    std::string why;     // the message given for it; empty when it held records
};
// "kind":"file", with "result" one of "read", "no record" and "unreadable".
std::string JsonFileLine(const FileReport& report);
// "kind":"summary": the counts of the closing text line, and the exit status.
std::string JsonSummaryLine(const Tally& tally, int status);
