// SPDX-License-Identifier: MIT
// SCANCASS's report: records in, exact text lines and JSON objects out. The lines are
// written out here as a user sees them, not built from the formatting code.
#include "Progress.h"
#include "Report.h"

#include "Harness.h"
#include "ScancassFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct TimeCase {
    double seconds;
    const char* shown;
};

// Times round to the nearest millisecond, so 2.5124 gives 512 and 2.5126 gives 513. The rounding
// comes before the split into minutes: 59.9996 must carry into 01:00.000 and not show 60 in the
// seconds. Minutes never roll over into hours, so 6000.001 seconds widens the field to three
// digits, and a negative time is shown as zero.
const TimeCase kTimes[] = {
    {0.0, "00:00.000"},        {2.5124, "00:02.512"}, {2.5126, "00:02.513"},
    {59.9996, "01:00.000"},    {61.05, "01:01.050"},  {3600.0, "60:00.000"},
    {6000.001, "100:00.001"},  {-1.0, "00:00.000"},
};

TEST(ReportFormat, TimesAreMinutesSecondsMilliseconds)
{
    for (const TimeCase& c : kTimes)
        EXPECT_EQ(FormatTime(c.seconds), c.shown) << c.seconds;
}

struct SpeedCase {
    double speed;
    const char* shown;
};

// The speed is a fraction and the text a percentage, so 0.018 shows as +1.8%. The sign must follow
// the rounding: -0.0004 is -0.04%, which rounds to zero and has to read +0.0%, never -0.0%.
const SpeedCase kSpeeds[] = {
    {0.018, "+1.8%"},  {-0.05, "-5.0%"},  {0.0, "+0.0%"}, {-0.0004, "+0.0%"},
    {0.0449, "+4.5%"}, {-0.0249, "-2.5%"}, {0.1234, "+12.3%"},
};

TEST(ReportFormat, SpeedIsSignedPercentWithOneDecimal)
{
    for (const SpeedCase& c : kSpeeds)
        EXPECT_EQ(FormatSpeed(c.speed), c.shown) << c.speed;
}

// Wraps one record as an entry read from a single place. The source and position are copied out of
// the record here, so a builder that sets record.position must do so before the call; a later
// change to entry.record would leave entry.positions behind.
Entry Single(const FoundRecord& record)
{
    Entry entry;
    entry.record = record;
    entry.sources = {record.source};
    entry.positions = {record.position};
    return entry;
}

// The verified record that many expected strings below are written for. Its 37 bytes start at 7AE9
// and the shown end is exclusive, 7AE9 + 25 hex = 7B0E. Changing a value here means changing the
// text lines, the JSON lines and the checksum worked out by hand further down.
FoundRecord Hello()
{
    FoundRecord record = CleanRecord("side-a.wav", "HELLO", 0x7AE9, Counting(37));
    record.position = 2.5124;
    record.speed = 0.018;
    record.channel = Channel::Mix;
    return record;
}

Entry RepairedEntry()
{
    FoundRecord record = CleanRecord("side-a.wav", "R", 0x8000, Counting(12));
    // The byte is put back with its own value, so only its trust changes and the contents stay as
    // they were. Offsets 3 and 10 from the start 8000 are the addresses 8003 and 800A in the
    // expected line.
    record = Damaged(record, 3, record.body[3], ByteTrust::Repaired);
    record = Damaged(record, 10, record.body[10], ByteTrust::Repaired);
    record.position = 65;
    record.speed = -0.0249;
    record.inverted = true;
    record.channel = Channel::Left;
    record.attempts = 3;
    return Single(record);
}

// Ten repaired bytes, two more than the line spells out: addresses 9000 to 9007 are listed and the
// rest become "and 2 more".
Entry ManyRepairedEntry()
{
    FoundRecord record = CleanRecord("t.wav", "M", 0x9000, Counting(20));
    for (std::size_t i = 0; i < 10; ++i)
        record = Damaged(record, i, record.body[i], ByteTrust::Repaired);
    return Single(record);
}

// The name holds an escape byte, which must reach the report as the text \x1B and not as a control
// code. Body byte 5 is overwritten with zero where Counting gives 38, so the sum really fails, and
// the byte is reported as 8005 with its time, 12.3456 rounded to 00:12.346.
Entry MismatchEntry()
{
    FoundRecord record = CleanRecord("x.wav", "A\x1B[2J", 0x8000, Counting(16));
    record = Damaged(record, 5, 0x00, ByteTrust::Doubtful);
    record.position = 10;
    record.channel = Channel::Right;
    record.firstdoubtful = 12.3456;
    record.attempts = 2;
    return Single(record);
}

Entry HeaderEntry()
{
    FoundRecord record = CleanRecord("x.wav", "Q", 0x8000, Counting(4));
    record.headerdoubtful = true;
    // The body and checksum are untouched here, so the outcome is set by hand. With headerdoubtful
    // set, the line must blame the type, name or address and not speak of a checksum mismatch.
    record.outcome = Outcome::Mismatch;
    return Single(record);
}

// The last byte keeps its right value but is marked doubtful, so the checksum still matches. The
// record must nevertheless be reported as unverified, naming 8007. No time for the doubtful byte
// is set, so the line has no "at" part.
Entry DoubtfulMatchEntry()
{
    const FoundRecord record = CleanRecord("x.wav", "D", 0x8000, Counting(8));
    return Single(Damaged(record, 7, record.body[7], ByteTrust::Doubtful));
}

// Reading stops after 40 of 100 bytes, at 75.5 seconds. The address range still covers the whole
// record as its header gives it, 8000 to 8064.
Entry CutEntry()
{
    return Single(Cut(CleanRecord("x.wav", "B", 0x8000, Counting(100)), 40, 75.5));
}

// All three body bytes were read and only the checksum is lacking, so the line says "before the
// checksum" where a shorter read would give a count of bytes. It also covers an empty name, which
// is shown as an empty pair of quotes.
Entry CutBeforeChecksumEntry()
{
    return Single(Cut(CleanRecord("x.wav", "", 0x8000, Counting(3)), 3, 4.25));
}

Entry MergedEntry()
{
    Entry entry = Single(CleanRecord("a.wav", "TWICE", 0x8000, Counting(8)));
    entry.record.takes = 2;
    // The sources and positions are parallel lists: the line pairs a.wav with 1.0 and b.wav with
    // 1.25. The take count lives in the record and must agree with their length.
    entry.record.attempts = 2;
    entry.sources = {"a.wav", "b.wav"};
    entry.positions = {1.0, 1.25};
    return entry;
}

Entry DisagreeingEntry()
{
    Entry entry = Single(Damaged(CleanRecord("a.wav", "TWICE", 0x8000, Counting(8)), 0, 9,
                                 ByteTrust::Doubtful));
    // The takes were not merged, so record.takes is left alone and the entry keeps its one source.
    // The first disagreement is an offset into the body: 2 from the start 8000 is shown as 8002.
    entry.disagreements = 1;
    entry.firstdisagreement = 2;
    return entry;
}

Entry UnconfirmedEntry()
{
    FoundRecord record = CleanRecord("x.wav", "NAME", 0x8000, Counting(4));
    // Index 2 of the address bytes belongs to the end address, which is what the expected line
    // names as repaired. The outcome is set by hand below, after the trust and the name flag it
    // has to agree with.
    record.addresstrust[2] = ByteTrust::Repaired;
    record.nameconfirmed = false;
    record.outcome = Outcome::Unconfirmed;
    return Single(record);
}

Entry RepairedChecksumEntry()
{
    FoundRecord record = CleanRecord("x.wav", "S", 0x8000, Counting(4));
    // Only a checksum byte is repaired, with no body byte touched, so the line must say "repaired
    // checksum" and list no addresses.
    record.checksumtrust[1] = ByteTrust::Repaired;
    record.outcome = Outcome::Repaired;
    return Single(record);
}

// Cut by the end of the recording before the addresses were read whole.
Entry CutInHeaderEntry(HeaderRead read)
{
    FoundRecord record = Cut(CleanRecord("x.wav", "HE", 0, {}), 0, 4.5);
    record.headerread = read;
    // When not even the type was read there can be no name either, so the name that CleanRecord
    // put in is cut to length zero. The line then shows dashes for the type and an empty name,
    // while the later stages keep F0 and "HE".
    if (read == HeaderRead::Nothing)
        record.namelength = 0;
    return Single(record);
}

// A byte rebuilt by the bit clock before a doubtful one, in a record whose checksum fails:
// nothing confirms the rebuilt byte, so it is the first in doubt.
Entry RebuiltBeforeDoubtfulEntry()
{
    FoundRecord record = CleanRecord("x.wav", "E", 0x8000, Counting(16));
    record = Damaged(record, 3, record.body[3], ByteTrust::Repaired);
    // Counting gives 66 for byte 9, so writing zero makes the checksum fail. The line must still
    // name 8003, the earlier rebuilt byte, and not 8009.
    record = Damaged(record, 9, 0x00, ByteTrust::Doubtful);
    return Single(record);
}

Entry SettledByChecksumEntry()
{
    Entry entry = RepairedEntry();
    // An offset into the body, like the repaired ones: 10 is address 800A. That byte stays in the
    // list of repaired bytes and is named a second time as settled by the checksum.
    entry.record.checksumsettled = 10;
    return entry;
}

// Combined from two takes and still unverified: the first doubtful byte as the take that
// read it gives it.
Entry CombinedMismatchEntry()
{
    Entry entry = DisagreeingEntry();
    // The disagreement has to be cleared first, since an entry that has one is reported as "not
    // merged"; with two takes and none in dispute the line ends in "merged from 2 takes".
    entry.disagreements = 0;
    entry.record.takes = 2;
    entry.record.firstdoubtful = 7.25;
    entry.record.doubtfulsource = "b.wav";
    entry.sources = {"a.wav", "b.wav"};
    entry.positions = {1.0, 1.25};
    return entry;
}

Entry WithOthersEntry()
{
    Entry entry = Single(Hello());
    // One reading of each kind: a verified one with the same bytes, which the line calls
    // identical, and an unverified one with different bytes, for which it adds nothing after the
    // time.
    entry.others = {{"take2.wav", 1.002, Outcome::Verified, true},
                    {"take3.wav", 3.5, Outcome::Mismatch, false}};
    return entry;
}

struct LineCase {
    const char* label;
    Entry entry;
    Written written;
    const char* line;
};

// Each row gives an entry, what became of its snapshot, and the whole line with its newline. With
// an empty path the "->" part is left out; with an error text, that text follows the path. End
// addresses are exclusive throughout, so 100 bytes from 8000 end at 8064.
std::vector<LineCase> LineCases()
{
    return {
        {"verified", Single(Hello()), {"out/HELLO.vz", ""},
         "side-a.wav  00:02.512  F0  \"HELLO\"  7AE9-7B0E  37 bytes  +1.8%  normal  mix  "
         "verified  -> out/HELLO.vz  1 attempt\n"},
        {"repaired", RepairedEntry(), {"R.repaired.vz", ""},
         "side-a.wav  01:05.000  F0  \"R\"  8000-800C  12 bytes  -2.5%  inverted  left  "
         "repaired bytes 8003 800A  -> R.repaired.vz  3 attempts\n"},
        {"many repaired", ManyRepairedEntry(), {"", ""},
         "t.wav  00:01.000  F0  \"M\"  9000-9014  20 bytes  +0.0%  normal  mono  repaired bytes "
         "9000 9001 9002 9003 9004 9005 9006 9007 and 2 more  1 attempt\n"},
        {"mismatch, name escaped, listed only", MismatchEntry(), {"", ""},
         "x.wav  00:10.000  F0  \"A\\x1B[2J\"  8000-8010  16 bytes  +0.0%  normal  right  "
         "checksum mismatch, first doubtful byte 8005 at 00:12.346  2 attempts\n"},
        {"doubtful header", HeaderEntry(), {"Q.unverified.vz", ""},
         "x.wav  00:01.000  F0  \"Q\"  8000-8004  4 bytes  +0.0%  normal  mono  "
         "doubtful type, name or address  -> Q.unverified.vz  1 attempt\n"},
        {"checksum matches a doubtful byte", DoubtfulMatchEntry(), {"", ""},
         "x.wav  00:01.000  F0  \"D\"  8000-8008  8 bytes  +0.0%  normal  mono  "
         "unverified, first doubtful byte 8007  1 attempt\n"},
        {"cut, not written", CutEntry(), {"B.partial.vz", "exists; --force replaces it"},
         "x.wav  00:01.000  F0  \"B\"  8000-8064  100 bytes  +0.0%  normal  mono  "
         "cut at 01:15.500 after 40 of 100 bytes  -> B.partial.vz exists; --force replaces it"
         "  1 attempt\n"},
        {"cut before the checksum, empty name", CutBeforeChecksumEntry(),
         {"record-1.partial.vz", ""},
         "x.wav  00:01.000  F0  \"\"  8000-8003  3 bytes  +0.0%  normal  mono  "
         "cut at 00:04.250 before the checksum  -> record-1.partial.vz  1 attempt\n"},
        {"name unconfirmed, an address repaired", UnconfirmedEntry(), {"NAME.unconfirmed.vz", ""},
         "x.wav  00:01.000  F0  \"NAME\"  8000-8004  4 bytes  +0.0%  normal  mono  "
         "body verified, repaired end address, name unconfirmed  -> NAME.unconfirmed.vz"
         "  1 attempt\n"},
        {"checksum repaired", RepairedChecksumEntry(), {"", ""},
         "x.wav  00:01.000  F0  \"S\"  8000-8004  4 bytes  +0.0%  normal  mono  "
         "repaired checksum  1 attempt\n"},
        {"merged", MergedEntry(), {"TWICE.vz", ""},
         "a.wav  00:01.000  F0  \"TWICE\"  8000-8008  8 bytes  +0.0%  normal  mono  verified  "
         "-> TWICE.vz  2 attempts, merged from 2 takes (a.wav 00:01.000, b.wav 00:01.250)\n"},
        {"cut in the type", CutInHeaderEntry(HeaderRead::Nothing), {"", ""},
         "x.wav  00:01.000  --  \"\"  ----  unknown size  +0.0%  normal  mono  "
         "cut in the header at 00:04.500  1 attempt\n"},
        {"cut in the name", CutInHeaderEntry(HeaderRead::Type), {"", ""},
         "x.wav  00:01.000  F0  \"HE\"  ----  unknown size  +0.0%  normal  mono  "
         "cut in the name at 00:04.500  1 attempt\n"},
        {"cut in the addresses", CutInHeaderEntry(HeaderRead::Name), {"", ""},
         "x.wav  00:01.000  F0  \"HE\"  ----  unknown size  +0.0%  normal  mono  "
         "cut in the header at 00:04.500  1 attempt\n"},
        {"a rebuilt byte first in doubt", RebuiltBeforeDoubtfulEntry(), {"", ""},
         "x.wav  00:01.000  F0  \"E\"  8000-8010  16 bytes  +0.0%  normal  mono  "
         "checksum mismatch, first doubtful byte 8003  1 attempt\n"},
        {"a byte settled by the checksum", SettledByChecksumEntry(), {"", ""},
         "side-a.wav  01:05.000  F0  \"R\"  8000-800C  12 bytes  -2.5%  inverted  left  "
         "repaired bytes 8003 800A, 800A settled by the checksum  3 attempts\n"},
        {"combined, still unverified", CombinedMismatchEntry(), {"", ""},
         "a.wav  00:01.000  F0  \"TWICE\"  8000-8008  8 bytes  +0.0%  normal  mono  "
         "checksum mismatch, first doubtful byte 8000 at 00:07.250 in b.wav  1 attempt, "
         "merged from 2 takes (a.wav 00:01.000, b.wav 00:01.250)\n"},
        {"the program's other readings", WithOthersEntry(), {"out/HELLO.vz", ""},
         "side-a.wav  00:02.512  F0  \"HELLO\"  7AE9-7B0E  37 bytes  +1.8%  normal  mix  "
         "verified  -> out/HELLO.vz  1 attempt, also verified in take2.wav at 00:01.002, "
         "identical, also unverified in take3.wav at 00:03.500\n"},
        {"takes disagree", DisagreeingEntry(), {"TWICE.unverified.vz", ""},
         "a.wav  00:01.000  F0  \"TWICE\"  8000-8008  8 bytes  +0.0%  normal  mono  "
         "checksum mismatch, first doubtful byte 8000  -> TWICE.unverified.vz  1 attempt, "
         "not merged: the takes differ in 1 clean byte from 8002\n"},
    };
}

TEST(ReportFormat, TextLines)
{
    for (const LineCase& c : LineCases())
        EXPECT_EQ(ReportLine(c.entry, c.written), c.line) << c.label;
}

TEST(ReportFormat, JsonObjectsListTheOtherReadingsOfAProgram)
{
    // The search text runs from the list of other readings into the next key, so it fixes the
    // order of the keys as well as their values. An entry that is not itself another reading must
    // give null for "readingof".
    const std::string best = JsonLine(WithOthersEntry(), {"out/HELLO.vz", ""});
    EXPECT_NE(best.find(",\"others\":[{\"file\":\"take2.wav\",\"position\":1.002,"
                        "\"outcome\":\"verified\",\"identical\":true},{\"file\":\"take3.wav\","
                        "\"position\":3.500,\"outcome\":\"unverified\",\"identical\":false}],"
                        "\"readingof\":null,"),
              std::string::npos)
        << best;
    // A reading that comes after its program's line names the reading written.
    Entry later = Single(Hello());
    later.another = true;
    later.of = {"take1.wav", 1.5, Outcome::Verified, true};
    // The third member of the written part becomes the "note" in the JSON. Here the entry has no
    // other readings of its own, so "others" is an empty list while "readingof" carries the four
    // values set above.
    const std::string line =
        JsonLine(later, {"out/HELLO.vz", "", "identical to the reading in take1.wav at 00:01.500"});
    EXPECT_NE(line.find(",\"others\":[],\"readingof\":{\"file\":\"take1.wav\",\"position\":"
                        "1.500,\"outcome\":\"verified\",\"identical\":true},\"note\":\"identical "
                        "to the reading in take1.wav at 00:01.500\",\"written\":\"out/HELLO.vz\""),
              std::string::npos)
        << line;
}

TEST(ReportFormat, SourceFileNamesAreEscapedToo)
{
    FoundRecord record = Hello();
    record.source = "\x1B]0;x\x07.wav";
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the line begins with the escaped name. The rest of the line is covered by the table of text
    // lines.
    EXPECT_EQ(ReportLine(Single(record), {}).rfind("\\x1B]0;x\\x07.wav  00:02.512  ", 0), 0u);
}

struct JsonCase {
    // A std::string and not a char pointer, because one row holds a zero byte: it is built with an
    // explicit length of 5, without which the text would end before its first byte.
    std::string bytes;
    const char* json;
};

const JsonCase kJsonStrings[] = {
    {"HELLO", "\"HELLO\""},
    {"A\"B\\C", "\"A\\\"B\\\\C\""},
    {"\x1B[2J", "\"\\u001B[2J\""},
    {std::string("\x00\x7F\x80\xFF\n", 5), "\"\\u0000\\u007F\\u0080\\u00FF\\u000A\""},
    {"", "\"\""},
};

TEST(ReportFormat, JsonStringsEscapeEveryByteOutsidePrintableAscii)
{
    for (const JsonCase& c : kJsonStrings)
        EXPECT_EQ(JsonString(c.bytes), c.json);
}

const JsonCase kJsonPaths[] = {
    {"side-a.wav", "\"side-a.wav\""},
    {"caf\xC3\xA9.wav", "\"caf\\u00E9.wav\""},                    // é, two bytes
    {"\xE2\x82\xAC", "\"\\u20AC\""},                               // €, three
    {"\xF0\x9F\x8E\xB5", "\"\\uD83C\\uDFB5\""},                    // U+1F3B5, a pair
    {"\xE9t\xE9", "\"\\u00E9t\\u00E9\""},                          // Latin-1 bytes
    {"\xC0\xAF", "\"\\u00C0\\u00AF\""},                            // overlong '/'
    {"\xED\xA0\x80", "\"\\u00ED\\u00A0\\u0080\""},                  // a surrogate
    {"\xE2\x82", "\"\\u00E2\\u0082\""},                            // cut short
    {"a\"\x1B", "\"a\\\"\\u001B\""},
};

TEST(ReportFormat, JsonPathsKeepUtf8AndEscapeOtherBytes)
{
    for (const JsonCase& c : kJsonPaths)
        EXPECT_EQ(JsonPath(c.bytes), c.json) << c.json;
}

// The whole object is compared, so the order of the keys, the number of decimals and the closing
// newline are all fixed here. Numbers are decimal in JSON where the text line has hex: F0 is 240,
// 7AE9 is 31465 and the exclusive end is 31465 + 37 = 31502.
TEST(ReportFormat, JsonObjectOfAVerifiedRecord)
{
    // Checksum: 0xE9 + 0x7A + 0x0E + 0x7B, plus 3, 10, 17 ... 255 = 492 + 4773.
    EXPECT_EQ(JsonLine(Single(Hello()), {"out/HELLO.vz", ""}),
              "{\"version\":1,\"kind\":\"record\",\"file\":\"side-a.wav\",\"position\":2.512,"
              "\"type\":240,\"name\":\"HELLO\","
              "\"start\":31465,\"end\":31502,\"size\":37,\"read\":37,\"speed\":0.0180,"
              "\"polarity\":\"normal\",\"channel\":\"mix\",\"outcome\":\"verified\","
              "\"detail\":\"verified\",\"headerdoubtful\":false,\"checksum\":5265,\"sum\":5265,"
              "\"repaired\":[],\"doubtful\":[],\"firstdoubtful\":null,\"cutat\":null,"
              "\"attempts\":1,\"takes\":1,\"sources\":[{\"file\":\"side-a.wav\","
              "\"position\":2.512}],\"disagreements\":0,\"others\":[],\"readingof\":null,"
              "\"note\":null,\"written\":\"out/HELLO.vz\","
              "\"error\":null}\n");
}

TEST(ReportFormat, JsonObjectsOfFilesWaitingRecordsAndTheSummary)
{
    // The result is chosen from the read flag and the record count: read with 3 records is "read",
    // read with none is "no record", and not read is "unreadable". An empty reason must come out
    // as null, not as an empty string.
    EXPECT_EQ(JsonFileLine({"side-a.wav", true, 3, ""}),
              "{\"version\":1,\"kind\":\"file\",\"file\":\"side-a.wav\",\"result\":\"read\","
              "\"records\":3,\"why\":null}\n");
    EXPECT_EQ(JsonFileLine({"b.wav", true, 0, "no signal found"}),
              "{\"version\":1,\"kind\":\"file\",\"file\":\"b.wav\",\"result\":\"no record\","
              "\"records\":0,\"why\":\"no signal found\"}\n");
    EXPECT_EQ(JsonFileLine({"x\x1B.m4a", false, 0, "not an audio file"}),
              "{\"version\":1,\"kind\":\"file\",\"file\":\"x\\u001B.m4a\","
              "\"result\":\"unreadable\",\"records\":0,\"why\":\"not an audio file\"}\n");
    const std::string waiting = JsonWaitingLine(MismatchEntry());
    // A waiting line has the fields of a record line under another kind. Only its two ends are
    // checked, and with no snapshot written yet both "written" and "error" must be null.
    EXPECT_EQ(waiting.rfind("{\"version\":1,\"kind\":\"waiting\",\"file\":", 0), 0u) << waiting;
    EXPECT_NE(waiting.find("\"written\":null,\"error\":null}\n"), std::string::npos) << waiting;

    Tally tally;
    // The mismatch is counted first, yet the summary must list verified before unverified and
    // leave out the outcomes that never occurred. The file counts are set by hand below, as only
    // records pass through CountRecord; the status is the number handed to JsonSummaryLine.
    for (const Outcome outcome : {Outcome::Mismatch, Outcome::Verified, Outcome::Verified}) {
        FoundRecord record = Hello();
        record.outcome = outcome;
        CountRecord(tally, record);
    }
    tally.files = 2;
    tally.emptyfiles = 1;
    EXPECT_EQ(JsonSummaryLine(tally, 2),
              "{\"version\":1,\"kind\":\"summary\",\"records\":3,"
              "\"outcomes\":{\"verified\":2,\"unverified\":1},\"leaders\":0,\"files\":2,"
              "\"emptyfiles\":1,\"unreadfiles\":0,\"status\":2}\n");
}

TEST(ReportFormat, JsonObjectOfACutRecordNotWritten)
{
    const Entry entry = MismatchEntry();
    // A path is given together with an error, and the JSON must then give null for "written": a
    // program reading it may take a path there to mean that the snapshot exists.
    const std::string line = JsonLine(entry, {"A_[2J.unverified.vz", "not written: Disk full"});
    EXPECT_NE(line.find("\"name\":\"A\\u001B[2J\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"outcome\":\"unverified\",\"detail\":\"checksum mismatch, first "
                        "doubtful byte 8005 at 00:12.346\""),
              std::string::npos)
        << line;
    // 32773 is 8005 in hex, the address of the doubtful body byte 5, given as a number and not as
    // an offset.
    EXPECT_NE(line.find("\"doubtful\":[32773],\"firstdoubtful\":12.346,\"cutat\":null"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("\"written\":null,\"error\":\"not written: Disk full\"}"),
              std::string::npos)
        << line;
    // In a cut record the full size and the bytes read differ, 100 against 40, and the checksum
    // that was never reached is null and not zero.
    const std::string cut = JsonLine(CutEntry(), {});
    EXPECT_NE(cut.find("\"size\":100,\"read\":40,"), std::string::npos) << cut;
    EXPECT_NE(cut.find("\"checksum\":null,"), std::string::npos) << cut;
    EXPECT_NE(cut.find("\"cutat\":75.500,"), std::string::npos) << cut;
    // Exactly one newline, the closing one, keeps the output at one object to a line.
    EXPECT_EQ(std::count(cut.begin(), cut.end(), '\n'), 1);
}


// ---- the closing line and the progress line -----------------------------------------------

struct SummaryCase {
    const char* what;
    std::vector<Outcome> outcomes;
    int emptyfiles;
    int unreadfiles;
    const char* line;
    // Last and with a default, so the rows that lose no leader can leave it out.
    int leaders = 0;
};

// Outcomes are listed by trust and not by arrival, and those with a count of zero are dropped,
// together with the colon when there are no records at all. The leaders, blank files and unread
// files follow in that order, each part only when its count is not zero and with its own singular
// and plural.
const SummaryCase kSummaries[] = {
    {"nothing", {}, 0, 0, "0 records\n"},
    {"one verified", {Outcome::Verified}, 0, 0, "1 record: 1 verified\n"},
    {"outcomes in the order of trust",
     {Outcome::Cut, Outcome::Verified, Outcome::Mismatch, Outcome::Verified, Outcome::Repaired}, 0,
     0, "5 records: 2 verified, 1 repaired, 1 unverified, 1 cut\n"},
    {"a blank side", {Outcome::Verified, Outcome::Mismatch}, 1, 0,
     "2 records: 1 verified, 1 unverified; 1 file with no record\n"},
    {"files not read", {}, 2, 3, "0 records; 2 files with no record; 3 files not read\n"},
    {"a leader lost", {Outcome::Verified}, 0, 0,
     "1 record: 1 verified; 1 leader with no record\n", 1},
    {"leaders lost and a blank side", {}, 1, 0,
     "0 records; 2 leaders with no record; 1 file with no record\n", 2},
};

class ReportSummary : public TableTest<SummaryCase> {};

TEST_P(ReportSummary, CountsWhatTheRunFound)
{
    const SummaryCase& c = GetParam();
    Tally tally;
    for (const Outcome outcome : c.outcomes) {
        FoundRecord record = Hello();
        // The outcome must be set before the record is counted, since the tally is what the
        // closing line is built from and the record itself is dropped after each turn.
        record.outcome = outcome;
        CountRecord(tally, record);
    }
    tally.emptyfiles = c.emptyfiles;
    tally.unreadfiles = c.unreadfiles;
    tally.leaders = c.leaders;
    EXPECT_EQ(SummaryLine(tally), c.line);
}

INSTANTIATE_TEST_SUITE_P(ClosingLines, ReportSummary, Rows(kSummaries));

TEST(ReportFormat, WaitingLineIsTheRecordLineWithoutASnapshot)
{
    std::string line = ReportLine(MismatchEntry(), {});
    // The newline is taken off so that the waiting text can be added before it; the expected line
    // is thus the record line, the added words, and one newline at the end.
    line.pop_back();
    EXPECT_EQ(WaitingLine(MismatchEntry()), line + ", waits for the other takes\n");
}

struct ProgressCase {
    const char* what;
    const char* file;
    double seconds;
    double length;
    int records;
    // The columns of the terminal. The text must stay below this number, not just reach it.
    std::size_t width;
    const char* line;
};

// Times here are cut to whole seconds, not rounded: 754.9 shows as 12:34. A length of zero, one
// shorter than the place reached, or an absurd one is left out. Only the name gives way when space
// is short: at width 40 the rest takes 27 characters, leaving 12 for three dots and the last nine
// of the name; at width 30 no name fits and only the rest is shown.
const ProgressCase kProgress[] = {
    {"length known", "side-a.wav", 754.9, 2700, 3, 80, "side-a.wav  12:34 of 45:00  3 records"},
    {"length unknown", "-", 61, 0, 1, 80, "-  01:01  1 record"},
    {"a length past the place read", "-", 61, 60, 1, 80, "-  01:01  1 record"},
    {"a made-up length", "-", 61, 1e12, 1, 80, "-  01:01  1 record"},
    {"a long name shortened from the left", "/home/archive/tapes/1984/side-a.wav", 5, 60, 0, 40,
     "...ide-a.wav  00:05 of 01:00  0 records"},
    {"no room for the name", "side-a.wav", 5, 60, 0, 30, "  00:05 of 01:00  0 records"},
    {"control bytes escaped", "a\x1B[2J.wav", 5, 0, 0, 80, "a\\x1B[2J.wav  00:05  0 records"},
};

class ReportProgress : public TableTest<ProgressCase> {};

TEST_P(ReportProgress, FitsTheTerminal)
{
    const ProgressCase& c = GetParam();
    const std::string line = ProgressText(c.file, c.seconds, c.length, c.records, c.width);
    EXPECT_EQ(line, c.line);
    // Strictly less, so that the last column stays free: a full row could make the terminal wrap,
    // and a line that has wrapped cannot be overwritten in place by a carriage return.
    EXPECT_LT(line.size(), c.width);
}

INSTANTIATE_TEST_SUITE_P(ProgressLines, ReportProgress, Rows(kProgress));

}  // namespace
