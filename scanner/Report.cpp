// SPDX-License-Identifier: MIT
// Formatting of the report lines, text and JSON. Fields are separated by two spaces in the
// text form and keep their order in both, so scripts and eyes find them in the same place.
#include "Report.h"

#include "Names.h"
#include "Shown.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Builds finished lines from results that are already decided: it prints nothing and leaves the
// records as they are. ReportLine and JsonRecord each walk one entry field by field, and both take
// the wording of the outcome from DescribeOutcome, so the text line and the JSON "detail" agree.
// Names and paths in the text form go through EscapeName, while the JSON form escapes the raw
// bytes itself. Negative times and indexes stand for "not known" and are tested before use. The
// only state changed is the caller's Tally, which CountRecord must have filled before a summary
// line is made.
constexpr std::size_t kBytesListed = 8;   // repaired bytes named in the text line

// The mask keeps the result at four digits whatever is passed in, which JSON escapes and address
// columns rely on: 10000 hex gives "0000".
std::string Hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFFU);
    return text;
}

std::string Hex2(unsigned value)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFU);
    return text;
}

std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The sum is cut to 16 bits, so a body that runs past FFFF goes on at 0000: start FFFE with index
// 3 gives 0001.
unsigned AddressOf(const FoundRecord& record, std::size_t index)
{
    return static_cast<std::uint16_t>(record.startaddress + index);
}

// Gives indexes into the body in rising order, not addresses; callers turn them into addresses
// with AddressOf.
std::vector<std::size_t> BytesWith(const FoundRecord& record, ByteTrust trust)
{
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < record.trust.size(); ++i)
        if (record.trust[i] == trust)
            found.push_back(i);
    return found;
}

std::string Name(const FoundRecord& record)
{
    return EscapeName(record.name.data(), static_cast<std::size_t>(NameLength(record)));
}

// Adds a plain "s" for every count but 1, zero included ("0 records"), so the word passed must
// form its plural that way and must come last in the phrase, as in "clean byte".
std::string Plural(long count, const char* word)
{
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// File names come from the command line, often from a shell's glob over untrusted names.
std::string Shown(const std::string& text)
{
    return EscapeName(reinterpret_cast<const BYTE*>(text.data()), text.size());
}

// The first byte in doubt, rebuilt bytes the checksum did not confirm included, with where
// it lies: in the record's file, or the take it was read in when combined from several.
std::string FirstDoubtful(const FoundRecord& record)
{
    const int first = FirstDoubtfulByte(record);
    std::string text;
    if (first >= 0)
        text = "first doubtful byte " + Hex4(AddressOf(record, static_cast<std::size_t>(first)));
    // Address and time are known independently. With both the text reads "first doubtful byte 7B00
    // at 00:12.345", with the time alone "first doubtful byte at 00:12.345", and with neither it
    // stays empty, which DescribeOutcome takes as nothing to add.
    if (record.firstdoubtful >= 0) {
        text += (text.empty() ? "first doubtful byte at " : " at ") +
                FormatTime(record.firstdoubtful);
        if (!record.doubtfulsource.empty() && record.takes > 1)
            text += " in " + Shown(record.doubtfulsource);
    }
    return text;
}

// A negative value means not known and becomes the bare JSON null; 0 is a real time and stays a
// number.
std::string JsonNumberOrNull(double value, int decimals)
{
    return value < 0 ? "null" : Fixed(value, decimals);
}

// Addresses are decimal because JSON has no hexadecimal numbers. The list starts as "[" alone, so
// a length above 1 means an element is already there and a comma is due.
std::string JsonAddresses(const FoundRecord& record, ByteTrust trust)
{
    std::string list = "[";
    for (const std::size_t i : BytesWith(record, trust))
        list += (list.size() > 1 ? "," : "") + std::to_string(AddressOf(record, i));
    return list + "]";
}

// Lists what was repaired: body bytes by address, then the start address, end address and checksum
// by name, then the byte the checksum settled. With ten repaired body bytes, eight are named and
// "and 2 more" follows.
std::string RepairedBytes(const FoundRecord& record)
{
    const std::vector<std::size_t> repaired = BytesWith(record, ByteTrust::Repaired);
    std::string text = repaired.empty() ? "repaired" : "repaired bytes";
    for (std::size_t i = 0; i < repaired.size() && i < kBytesListed; ++i)
        text += " " + Hex4(AddressOf(record, repaired[i]));
    if (repaired.size() > kBytesListed)
        text += " and " + std::to_string(repaired.size() - kBytesListed) + " more";
    // Bytes outside the body are named by what they hold.
    const auto& a = record.addresstrust;
    // The four trust values belong to the address bytes in pairs, 0 and 1 for the start and 2 and
    // 3 for the end; one repaired byte is enough to name its address.
    const bool start = a[0] == ByteTrust::Repaired || a[1] == ByteTrust::Repaired;
    const bool end = a[2] == ByteTrust::Repaired || a[3] == ByteTrust::Repaired;
    const bool sum = record.checksumtrust[0] == ByteTrust::Repaired ||
                     record.checksumtrust[1] == ByteTrust::Repaired;
    // Tells whether the next item directly follows the word "repaired". With no body bytes listed
    // it is joined by a space ("repaired start address, checksum"); after a list of addresses it
    // needs a comma.
    bool first = repaired.empty();
    // An address settled by the checksum was chosen by it too.
    const int settled = record.addresssettled;
    const bool startsettled = settled >= 0 && settled < 2;
    const bool endsettled = settled >= 2;
    for (const auto& [named, what] :
         {std::pair<bool, const char*>{start, startsettled ? "start address settled by the checksum"
                                                           : "start address"},
          {end, endsettled ? "end address settled by the checksum" : "end address"},
          {sum, "checksum"}}) {
        if (!named)
            continue;
        text += std::string(first ? " " : ", ") + what;
        first = false;
    }
    // A byte settled as the one value the checksum accepts: the checksum was used to
    // choose it, not only to check it.
    if (record.checksumsettled >= 0) {
        // The index counts on past the body: in a body of 8192 bytes, 0 to 8191 are body bytes
        // with an address, and 8192 or more means a byte of the checksum itself.
        const std::size_t at = static_cast<std::size_t>(record.checksumsettled);
        text += at < record.body.size() ? ", " + Hex4(AddressOf(record, at)) +
                                              " settled by the checksum"
                                        : std::string(", checksum byte settled by the sum");
    }
    return text;
}

}  // namespace

// Rounds to whole milliseconds before splitting, so a carry reaches the minutes: 59.9996 s becomes
// 60000 ms and prints 01:00.000, not 00:60.000. Zero and negative times print as 00:00.000.
std::string FormatTime(double seconds)
{
    const long long ms = seconds > 0 ? std::llround(seconds * 1000.0) : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60,
                  ms % 1000);
    return text;
}

std::string FormatSpeed(double speed)
{
    // Rounding to a tenth of a percent first lets the zero test below catch small negatives:
    // -0.0004 rounds to -0.0, which compares equal to 0 and is replaced by a positive zero, giving
    // "+0.0%".
    double percent = std::round(speed * 1000.0) / 10.0;
    if (percent == 0)
        percent = 0;   // no "-0.0%"
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f%%", percent);
    return text;
}

// These words appear in the text line and as the JSON "channel" value, so changing one changes
// what scripts read.
const char* ChannelName(Channel channel)
{
    switch (channel) {
    case Channel::Mono: return "mono";
    case Channel::Mix: return "mix";
    case Channel::Left: return "left";
    case Channel::Right: return "right";
    }
    return "mono";
}

// Mismatch is shown as "unverified", not by its own name. The words also serve as JSON values and
// as the keys of the summary's outcomes, so they must stay distinct from one another.
const char* OutcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Verified: return "verified";
    case Outcome::Repaired: return "repaired";
    case Outcome::Unconfirmed: return "unconfirmed";
    case Outcome::Mismatch: return "unverified";
    case Outcome::Cut: return "cut";
    }
    return "unverified";
}

// Puts the outcome into words for both report forms. It reads only the record inside the entry;
// merging, other readings and disagreements are added by the callers.
std::string DescribeOutcome(const Entry& entry)
{
    const FoundRecord& record = entry.record;
    switch (record.outcome) {
    case Outcome::Verified:
        return "verified";
    case Outcome::Repaired:
        return RepairedBytes(record);
    case Outcome::Unconfirmed:
        // The checksum vouches for the body alone.
        return std::string(AnyByteWith(record, ByteTrust::Repaired)
                               ? "body verified, " + RepairedBytes(record)
                               : "body verified") +
               ", " + DistrustReason(record);
    // Gathers the reasons that apply and joins them with commas. A doubtful header and a wrong
    // checksum can both be named.
    case Outcome::Mismatch: {
        std::vector<std::string> parts;
        if (record.headerdoubtful)
            parts.push_back("doubtful type, name or address");
        // A checksum that was never read counts as a mismatch. When the sum does match, a doubtful
        // header is reason enough by itself, and "unverified" is added only if there is no such
        // reason.
        if (!record.checksumread || record.sum != record.checksum)
            parts.push_back("checksum mismatch");
        else if (!record.headerdoubtful)
            parts.push_back("unverified");   // the sum matches a guess at a doubtful byte
        const std::string doubtful = FirstDoubtful(record);
        if (!doubtful.empty())
            parts.push_back(doubtful);
        std::string text;
        for (const std::string& part : parts)
            text += (text.empty() ? "" : ", ") + part;
        return text.empty() ? "not verified" : text;
    }
    // How much of the header was read decides the wording: all of it, up to the type, or nothing.
    case Outcome::Cut: {
        // Cut inside the header, the record has no size to speak of.
        std::string text = record.headerread == HeaderRead::Whole  ? "cut"
                           : record.headerread == HeaderRead::Type ? "cut in the name"
                                                                   : "cut in the header";
        if (record.cutat >= 0)
            text += " at " + FormatTime(record.cutat);
        // The declared size comes from the addresses, so the byte counts below make sense only for
        // a whole header.
        if (record.headerread != HeaderRead::Whole)
            return text;
        // A body shorter than declared was cut inside it ("after 1234 of 8192 bytes"); a full body
        // means the recording ended at the checksum.
        if (record.body.size() < DeclaredSize(record))
            return text + " after " + std::to_string(record.body.size()) + " of " +
                   std::to_string(DeclaredSize(record)) + " bytes";
        return text + " before the checksum";
    }
    }
    return "unverified";
}

// Puts the fields in a fixed order, then appends the parts that apply: snapshot path with its
// problem or note, attempts, merged copies, other readings and disagreement. Unknown fields keep a
// placeholder so that the later columns do not shift.
std::string ReportLine(const Entry& entry, const Written& written)
{
    const FoundRecord& record = entry.record;
    // Fields the recording ended before are shown as unknown, never as 00 or 0000.
    const bool typeread = record.headerread != HeaderRead::Nothing;
    const bool addressesread = record.headerread == HeaderRead::Whole;
    std::string line = Shown(record.source) + "  " + FormatTime(record.position) + "  " +
                       (typeread ? Hex2(record.type) : "--") + "  \"" + Name(record) + "\"  " +
                       (addressesread ? Hex4(record.startaddress) + "-" +
                                            Hex4(record.endaddress) + "  " +
                                            Plural(static_cast<long>(DeclaredSize(record)), "byte")
                                      : std::string("----  unknown size")) +
                       "  " +
                       FormatSpeed(record.speed) + "  " +
                       (record.inverted ? "inverted" : "normal") + "  " +
                       ChannelName(record.channel) + "  " + DescribeOutcome(entry);
    // With a path, a problem or note follows it after one space. A note without a path, as for a
    // record with no snapshot to write, becomes a field of its own after two spaces.
    if (!written.path.empty()) {
        line += "  -> " + Shown(written.path);
        if (!written.problem.empty())
            line += " " + written.problem;
        if (!written.note.empty())
            line += " " + written.note;
    } else if (!written.note.empty()) {
        line += "  " + written.note;
    }
    line += "  " + Plural(record.attempts, "attempt");
    // A merge within one file lists only times, "merged from 2 copies (00:10.000, 01:20.000)"; one
    // across files puts the file name before each time.
    if (record.takes > 1) {
        // Copies on one capture are told apart by their times alone.
        const bool onefile =
            std::all_of(entry.sources.begin(), entry.sources.end(),
                        [&record](const std::string& source) { return source == record.source; });
        line += ", merged from " + std::to_string(record.takes) +
                (onefile ? " copies (" : " takes (");
        // The positions may be fewer than the sources; a source without one is shown at 00:00.000
        // rather than read past the end.
        for (std::size_t i = 0; i < entry.sources.size(); ++i)
            line += (i > 0 ? ", " : "") + (onefile ? "" : Shown(entry.sources[i]) + " ") +
                    FormatTime(i < entry.positions.size() ? entry.positions[i] : 0);
        line += ")";
    }
    for (const OtherReading& other : entry.others)
        line += std::string(", also ") + OutcomeName(other.outcome) + " in " +
                Shown(other.source) + " at " + FormatTime(other.position) +
                (other.identical ? ", identical" : "");
    // The first disagreement is an index into this record's body, shown as an address, and is used
    // only when the count says there is one.
    if (entry.disagreements > 0)
        line += ", not merged: the takes differ in " +
                Plural(entry.disagreements, "clean byte") + " from " +
                Hex4(AddressOf(record, static_cast<std::size_t>(entry.firstdisagreement)));
    return line + "\n";
}

std::string WaitingLine(const Entry& entry, bool laterfiles)
{
    std::string line = ReportLine(entry, Written{});
    // Removes the newline that ReportLine ends with, so that the reason for waiting lands on the
    // same line. If ReportLine stopped ending in a newline, this would eat a character of the
    // report.
    line.pop_back();
    return line + (laterfiles ? ", waits for the other takes\n" : ", waits for a later copy\n");
}

namespace {

// Shared by the text and JSON leader lines, so both give the same reason.
const char* LeaderFate(const LostLeader& lost)
{
    return lost.cut ? "the recording ends in it" : "no record after it";
}

}  // namespace

std::string LeaderLine(const LostLeader& lost)
{
    return Shown(lost.source) + "  " + FormatTime(lost.position) + "  leader, " +
           LeaderFate(lost) + " (signal lost at " + FormatTime(lost.lostat) + ")\n";
}

// Raises both counts together, so the outcomes add up to the records. The map entry starts at 0
// when an outcome is first met, which is why the summaries list only outcomes that occurred.
void CountRecord(Tally& tally, const FoundRecord& record)
{
    ++tally.records;
    ++tally.outcomes[record.outcome];
}

std::string SummaryLine(const Tally& tally)
{
    std::string line = Plural(tally.records, "record");
    std::string outcomes;
    // The map runs in the order of the Outcome values, so that order decides the order in the
    // closing line.
    for (const auto& [outcome, count] : tally.outcomes)
        outcomes += (outcomes.empty() ? "" : ", ") + std::to_string(count) + " " +
                    OutcomeName(outcome);
    if (!outcomes.empty())
        line += ": " + outcomes;
    if (tally.leaders > 0)
        line += "; " + Plural(tally.leaders, "leader") + " with no record";
    if (tally.emptyfiles > 0)
        line += "; " + std::to_string(tally.emptyfiles) + " file" +
                (tally.emptyfiles == 1 ? "" : "s") + " with no record";
    if (tally.unreadfiles > 0)
        line += "; " + std::to_string(tally.unreadfiles) + " file" +
                (tally.unreadfiles == 1 ? "" : "s") + " not read";
    return line + "\n";
}

namespace {

void AppendJsonByte(std::string& text, BYTE b)
{
    if (b == '"' || b == '\\') {
        text += '\\';
        text += static_cast<char>(b);
    } else if (b >= 0x20 && b <= 0x7E) {
        text += static_cast<char>(b);
    } else {
        text += "\\u00" + Hex2(b);
    }
}

// Writes one UTF-16 unit, six characters plus the terminator, which fits the buffer because the
// mask holds the value to four digits.
void AppendJsonUnit(std::string& text, unsigned unit)
{
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04X", unit & 0xFFFFU);
    text += escape;
}

}  // namespace

std::string JsonString(const std::string& bytes)
{
    std::string text = "\"";
    // The cast matters where char is signed: byte E9 would otherwise arrive as a negative number.
    for (const char c : bytes)
        AppendJsonByte(text, static_cast<BYTE>(c));
    return text + "\"";
}

std::string JsonPath(const std::string& path)
{
    std::string text = "\"";
    for (std::size_t i = 0; i < path.size();) {
        unsigned point = 0;
        const std::size_t length = Utf8At(path, i, point);
        // A length of 0 means no well-formed character starts here. That single byte is escaped
        // alone and the walk moves on by one, so a damaged name still ends the loop and keeps the
        // characters around the damage.
        if (length == 0) {
            AppendJsonByte(text, static_cast<BYTE>(path[i]));
            ++i;
            continue;
        }
        // JSON escapes hold 16 bits, so a higher code point is split into a surrogate pair. For
        // 1F600 the rest after subtracting 10000 is F600; its upper ten bits, 3D, give D83D and
        // its lower ten, 200, give DE00.
        if (point >= 0x10000) {
            AppendJsonUnit(text, 0xD800 + ((point - 0x10000) >> 10));
            AppendJsonUnit(text, 0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            AppendJsonUnit(text, point);
        }
        i += length;
    }
    return text + "\"";
}

namespace {

// Leaves the object open: callers add fields that each begin with a comma, then close the brace
// and the line. The kind is inserted unescaped, so it must be a plain word.
std::string JsonHead(const char* kind)
{
    return "{\"version\":" + std::to_string(kJsonVersion) + ",\"kind\":\"" + kind + "\"";
}

// Builds the object for settled and waiting records alike; only the kind and the snapshot result
// differ. Every key is present in every line, with null for what is unknown, so scripts need not
// test for missing keys.
std::string JsonRecord(const char* kind, const Entry& entry, const Written& written)
{
    const FoundRecord& record = entry.record;
    // Takes the raw bytes of the name, not the form escaped for the terminal, so that JsonString
    // escapes them just once.
    const std::string name(record.name.begin(), record.name.begin() + NameLength(record));
    std::string sources = "[";
    for (std::size_t i = 0; i < entry.sources.size(); ++i)
        sources += std::string(i > 0 ? "," : "") + "{\"file\":" + JsonPath(entry.sources[i]) +
                   ",\"position\":" +
                   Fixed(i < entry.positions.size() ? entry.positions[i] : 0, 3) + "}";
    sources += "]";
    // One shape for a reading, used for the elements of "others" and for "readingof".
    const auto reading = [](const OtherReading& other) {
        return "{\"file\":" + JsonPath(other.source) + ",\"position\":" +
               Fixed(other.position, 3) + ",\"outcome\":\"" + OutcomeName(other.outcome) +
               "\",\"identical\":" + (other.identical ? "true" : "false") + "}";
    };
    std::string others = "[";
    for (const OtherReading& other : entry.others)
        others += (others.size() > 1 ? "," : "") + reading(other);
    others += "]";
    // A path alone only says where the snapshot was meant to go; with a problem, "written" is null
    // and "error" holds the reason. A note such as "already there" does not stop the path from
    // being given.
    const bool written_ok = !written.path.empty() && written.problem.empty();

    std::string line = JsonHead(kind) + ",\"file\":" + JsonPath(record.source);
    line += ",\"position\":" + Fixed(record.position, 3);
    const bool typeread = record.headerread != HeaderRead::Nothing;
    const bool addressesread = record.headerread == HeaderRead::Whole;
    line += ",\"type\":" + (typeread ? std::to_string(record.type) : "null");
    line += ",\"name\":" + JsonString(name);
    line += ",\"start\":" + (addressesread ? std::to_string(record.startaddress) : "null");
    line += ",\"end\":" + (addressesread ? std::to_string(record.endaddress) : "null");
    line += ",\"size\":" + (addressesread ? std::to_string(DeclaredSize(record)) : "null");
    // The bytes actually read, beside the declared "size": a cut record may show 1234 here against
    // 8192 there.
    line += ",\"read\":" + std::to_string(record.body.size());
    line += ",\"speed\":" + Fixed(record.speed, 4);
    line += std::string(",\"polarity\":") + (record.inverted ? "\"inverted\"" : "\"normal\"");
    line += std::string(",\"channel\":\"") + ChannelName(record.channel) + "\"";
    line += std::string(",\"outcome\":\"") + OutcomeName(record.outcome) + "\"";
    line += ",\"detail\":" + JsonString(DescribeOutcome(entry));
    line += std::string(",\"headerdoubtful\":") + (record.headerdoubtful ? "true" : "false");
    line += ",\"checksum\":" + (record.checksumread ? std::to_string(record.checksum) : "null");
    // The computed sum is given even when "checksum" is null because the recorded one was not
    // read.
    line += ",\"sum\":" + std::to_string(record.sum);
    line += ",\"repaired\":" + JsonAddresses(record, ByteTrust::Repaired);
    line += ",\"doubtful\":" + JsonAddresses(record, ByteTrust::Doubtful);
    line += ",\"firstdoubtful\":" + JsonNumberOrNull(record.firstdoubtful, 3);
    line += ",\"cutat\":" + JsonNumberOrNull(record.cutat, 3);
    line += ",\"attempts\":" + std::to_string(record.attempts);
    line += ",\"takes\":" + std::to_string(record.takes);
    line += ",\"sources\":" + sources;
    line += ",\"disagreements\":" + std::to_string(entry.disagreements);
    line += ",\"others\":" + others;
    line += ",\"readingof\":" + (entry.another ? reading(entry.of) : "null");
    line += ",\"note\":" + (written.note.empty() ? "null" : JsonString(written.note));
    line += ",\"written\":" + (written_ok ? JsonPath(written.path) : "null");
    line += ",\"error\":" + (written.problem.empty() ? "null" : JsonString(written.problem));
    return line + "}\n";
}

}  // namespace

std::string JsonLine(const Entry& entry, const Written& written)
{
    return JsonRecord("record", entry, written);
}

// The empty Written makes "note", "written" and "error" null, since a waiting record has no
// snapshot yet.
std::string JsonWaitingLine(const Entry& entry) { return JsonRecord("waiting", entry, {}); }

std::string JsonLeaderLine(const LostLeader& lost)
{
    return JsonHead("leader") + ",\"file\":" + JsonPath(lost.source) +
           ",\"position\":" + Fixed(lost.position, 3) + ",\"lostat\":" + Fixed(lost.lostat, 3) +
           ",\"detail\":" + JsonString(LeaderFate(lost)) + "}\n";
}

std::string JsonFileLine(const FileReport& report)
{
    // Unreadable is tested first, so a file that failed part way is "unreadable" even if its
    // "records" count is above 0.
    const char* result = !report.read ? "unreadable" : report.records == 0 ? "no record" : "read";
    return JsonHead("file") + ",\"file\":" + JsonPath(report.file) + ",\"result\":\"" + result +
           "\",\"records\":" + std::to_string(report.records) +
           ",\"why\":" + (report.why.empty() ? "null" : JsonString(report.why)) + "}\n";
}

// Outcome names become keys of a nested object, and one that did not occur has no key, so a script
// must take a missing key as 0. The status is the caller's and is passed through unchanged.
std::string JsonSummaryLine(const Tally& tally, int status)
{
    std::string outcomes = "{";
    for (const auto& [outcome, count] : tally.outcomes)
        outcomes += std::string(outcomes.size() > 1 ? "," : "") + "\"" + OutcomeName(outcome) +
                    "\":" + std::to_string(count);
    outcomes += "}";
    return JsonHead("summary") + ",\"records\":" + std::to_string(tally.records) +
           ",\"outcomes\":" + outcomes + ",\"leaders\":" + std::to_string(tally.leaders) +
           ",\"files\":" + std::to_string(tally.files) +
           ",\"emptyfiles\":" + std::to_string(tally.emptyfiles) +
           ",\"unreadfiles\":" + std::to_string(tally.unreadfiles) +
           ",\"status\":" + std::to_string(status) + "}\n";
}
