// SPDX-License-Identifier: MIT
// One capture file: the stages wired into a pump that fills the edge feed block by block,
// the records read in one pass over the mix, and a record whose checksum fails read again
// from its region with the other settings of one small table.
#include "Scan.h"

#include "Audio.h"
#include "Condition.h"
#include "Edges.h"
#include "Records.h"

#include <cmath>
#include <limits>

namespace {

// Everything one reading of the file may vary.
struct Reading {
    Channel channel;         // Mix stands for the one channel of a mono file
    int polarity;            // -1 from the leader; 2 the opposite of the first reading
    float hysteresis;        // of the amplitude
    double lowpasshz;
    ClockSettings clock;
};

constexpr int kOpposite = 2;

// The first row reads the whole file; the others are tried in order on a failed record
// only, and stop at the first that gives a good checksum. Each try is one more chance for
// a wrong reading to match a 16-bit sum by luck, so the table stays short.
constexpr Reading kReadings[] = {
    {Channel::Mix, -1, 0.30f, 5000, {0.08, 0.8}},
    {Channel::Mix, -1, 0.15f, 5000, {0.08, 0.8}},
    {Channel::Mix, -1, 0.50f, 3000, {0.08, 0.8}},
    {Channel::Left, -1, 0.30f, 5000, {0.08, 0.8}},
    {Channel::Right, -1, 0.30f, 5000, {0.08, 0.8}},
    {Channel::Mix, kOpposite, 0.30f, 5000, {0.08, 0.8}},
    {Channel::Mix, -1, 0.30f, 0, {0.02, 0.5}},
};

constexpr double kDoneMargin = 0.003;   // seconds: an edge is dated up to a cycle back
constexpr double kRetryBefore = 0.3;    // seconds of the file read before a record's leader
constexpr double kRetryLatest = 1.0;    // the leader must lock this soon after that

struct Pump {
    AudioInput* audio = nullptr;
    Channel channel = Channel::Mix;
    std::int64_t next = 0;
    Conditioner condition;
    EdgeDetector edges;
    std::vector<float> in, out, amplitude;
};

void StartPump(Pump& pump, AudioInput& audio, const Reading& reading, std::int64_t from)
{
    pump.audio = &audio;
    pump.channel = reading.channel;
    pump.next = from;
    ConditionSettings condition;
    condition.lowpasshz = reading.lowpasshz;
    StartConditioner(pump.condition, audio.rate, condition);
    StartEdges(pump.edges, audio.rate, reading.hysteresis);
    pump.in.assign(kBlockFrames, 0);
    pump.out.assign(kBlockFrames, 0);
    pump.amplitude.assign(kBlockFrames, 0);
}

bool PumpBlock(Pump& pump, EdgeFeed& feed)
{
    const std::size_t got = ReadAudio(*pump.audio, pump.next, pump.channel, pump.in.data(),
                                      kBlockFrames);
    const double rate = pump.audio->rate;
    if (got == 0) {
        feed.ended = true;
        feed.endtime = static_cast<double>(pump.next) / rate;
        feed.done = std::numeric_limits<double>::infinity();
        return false;
    }
    ConditionBlock(pump.condition, pump.in.data(), pump.out.data(), pump.amplitude.data(), got);
    FindEdges(pump.edges, pump.out.data(), pump.amplitude.data(), got, pump.next, feed.edges);
    pump.next += static_cast<std::int64_t>(got);
    feed.done = static_cast<double>(pump.next) / rate - kDoneMargin;
    return true;
}

void StartFeed(EdgeFeed& feed, Pump& pump)
{
    feed = EdgeFeed{};
    feed.more = [&pump](EdgeFeed& self) { return PumpBlock(pump, self); };
}

int Rank(const FoundRecord& record)
{
    switch (record.outcome) {
    case Outcome::Verified: return 3;
    case Outcome::Repaired: return 2;
    case Outcome::Cut: return 1;
    case Outcome::Mismatch: break;
    }
    return 0;
}

std::size_t DoubtfulBytes(const FoundRecord& record)
{
    std::size_t count = record.headerdoubtful ? 1 : 0;
    for (ByteTrust trust : record.trust)
        if (trust == ByteTrust::Doubtful)
            ++count;
    return count;
}

bool Better(const FoundRecord& candidate, const FoundRecord& best)
{
    if (Rank(candidate) != Rank(best))
        return Rank(candidate) > Rank(best);
    return candidate.outcome == Outcome::Mismatch && DoubtfulBytes(candidate) < DoubtfulBytes(best);
}

bool ReadWhole(const FoundRecord& record)
{
    for (ByteTrust trust : record.addresstrust)
        if (trust == ByteTrust::Doubtful)
            return false;
    return record.checksumread && record.structureok && record.cutat < 0 &&
           record.body.size() == static_cast<std::uint16_t>(record.endaddress - record.startaddress);
}

bool HeaderClean(const FoundRecord& record)
{
    if (record.typetrust != ByteTrust::Clean)
        return false;
    for (int i = 0; i <= record.namelength && i < kNameBytes; ++i)
        if (record.nametrust[static_cast<std::size_t>(i)] != ByteTrust::Clean)
            return false;
    return true;
}

// One byte from several readings: the value every reading without a doubtful bit agrees on.
// Readings that disagree, or none without doubt, leave it doubtful.
template <class Value, class Trust>
bool AgreedByte(const std::vector<const FoundRecord*>& group, Value value, Trust trust,
                BYTE& agreed, ByteTrust& agreedtrust)
{
    bool found = false;
    agreedtrust = ByteTrust::Doubtful;
    for (const FoundRecord* reading : group) {
        const ByteTrust t = trust(*reading);
        if (t == ByteTrust::Doubtful)
            continue;
        const BYTE v = value(*reading);
        if (found && v != agreed) {
            agreedtrust = ByteTrust::Doubtful;
            return false;
        }
        found = true;
        agreed = v;
        if (t == ByteTrust::Clean || agreedtrust == ByteTrust::Doubtful)
            agreedtrust = t;
    }
    return found;
}

// Combines the readings of one record made with different settings, byte by byte, as a
// second capture would be: each setting damages other bytes. Only readings that agree on
// the addresses and read the whole record take part; a byte taken from another reading
// than the first counts as repaired, and the checksum decides as always.
bool CombineReadings(const std::vector<FoundRecord>& readings, FoundRecord& combined)
{
    std::vector<const FoundRecord*> group;
    const FoundRecord* header = nullptr;
    for (const FoundRecord& reading : readings) {
        if (!ReadWhole(reading))
            continue;
        if (!group.empty() && (reading.startaddress != group[0]->startaddress ||
                               reading.endaddress != group[0]->endaddress))
            continue;
        group.push_back(&reading);
        if (HeaderClean(reading)) {
            if (header == nullptr)
                header = &reading;
            else if (reading.type != header->type || reading.name != header->name ||
                     reading.namelength != header->namelength)
                return false;   // two clean readings of the name that differ: trust neither
        }
    }
    if (group.size() < 2 || header == nullptr)
        return false;
    FoundRecord result = *group[0];
    result.type = header->type;
    result.name = header->name;
    result.namelength = header->namelength;
    result.typetrust = header->typetrust;
    result.nametrust = header->nametrust;
    result.headerdoubtful = false;
    result.firstdoubtful = -1;
    result.combined = 0;
    result.sum = 0;
    for (std::size_t i = 0; i < kAddressBytes; ++i)
        result.sum = AddToChecksum(result.sum, i < 2 ? (i == 0 ? LowByte(result.startaddress)
                                                               : HighByte(result.startaddress))
                                                     : (i == 2 ? LowByte(result.endaddress)
                                                               : HighByte(result.endaddress)));
    bool doubtful = false;
    for (std::size_t i = 0; i < result.body.size(); ++i) {
        BYTE value = 0;
        ByteTrust trust = ByteTrust::Doubtful;
        AgreedByte(group, [i](const FoundRecord& r) { return r.body[i]; },
                   [i](const FoundRecord& r) { return r.trust[i]; }, value, trust);
        if (trust != ByteTrust::Doubtful && group[0]->trust[i] == ByteTrust::Doubtful) {
            trust = ByteTrust::Repaired;
            ++result.combined;
        }
        doubtful = doubtful || trust == ByteTrust::Doubtful;
        result.body[i] = value;
        result.trust[i] = trust;
        result.sum = AddToChecksum(result.sum, value);
    }
    BYTE checksum[kChecksumBytes] = {};
    for (std::size_t i = 0; i < kChecksumBytes; ++i) {
        AgreedByte(group,
                   [i](const FoundRecord& r) { return i == 0 ? LowByte(r.checksum) : HighByte(r.checksum); },
                   [i](const FoundRecord& r) { return r.checksumtrust[i]; }, checksum[i],
                   result.checksumtrust[i]);
        doubtful = doubtful || result.checksumtrust[i] == ByteTrust::Doubtful;
    }
    result.checksum = MakeWord(checksum[0], checksum[1]);
    if (doubtful || result.combined == 0)
        return false;
    result.outcome = DecideOutcome(result, true);
    if (result.outcome != Outcome::Repaired)
        return false;
    combined = result;
    return true;
}

// Reads the region of a failed record again with the other rows of the table, and when
// no row reads it whole, combines what the rows read.
void Retry(AudioInput& audio, FoundRecord& record)
{
    const int rows = static_cast<int>(sizeof kReadings / sizeof kReadings[0]);
    const double from = record.position > kRetryBefore ? record.position - kRetryBefore : 0;
    std::vector<FoundRecord> readings{record};
    for (int row = 1; row < rows; ++row) {
        Reading reading = kReadings[row];
        if (audio.channels == 1 && reading.channel != Channel::Mix)
            continue;
        RecordSettings settings;
        settings.clock = reading.clock;
        settings.polarity = reading.polarity == kOpposite ? (record.inverted ? 0 : 1)
                                                          : reading.polarity;
        Pump pump;
        StartPump(pump, audio, reading, static_cast<std::int64_t>(from * audio.rate));
        EdgeFeed feed;
        StartFeed(feed, pump);
        ++record.attempts;
        FoundRecord again;
        RecordSearch search;
        if (!ReadRecord(feed, settings, from + kRetryBefore + kRetryLatest, again, search))
            continue;
        if (ReadWhole(record) && ReadWhole(again) && (again.startaddress != record.startaddress ||
                                                      again.endaddress != record.endaddress))
            continue;   // another record, not this one read again
        again.attempts = record.attempts;
        again.channel = audio.channels == 1 ? Channel::Mono : reading.channel;
        again.source = record.source;
        readings.push_back(again);
        if (Better(again, record))
            record = again;
        if (record.outcome == Outcome::Verified || record.outcome == Outcome::Repaired)
            return;
    }
    FoundRecord combined;
    if (CombineReadings(readings, combined)) {
        combined.attempts = record.attempts;
        record = combined;
    }
}

// One pass over the whole file with the first row's settings on `channel`.
std::vector<FoundRecord> ScanPass(AudioInput& audio, const std::string& path, Channel channel,
                                  int before, bool& signal, RecordSearch& search)
{
    Reading reading = kReadings[0];
    reading.channel = channel;
    Pump pump;
    StartPump(pump, audio, reading, 0);
    EdgeFeed feed;
    StartFeed(feed, pump);
    const RecordSettings settings{reading.polarity, reading.clock};
    std::vector<FoundRecord> records;
    FoundRecord record;
    while (ReadRecord(feed, settings, std::numeric_limits<double>::infinity(), record, search)) {
        record.source = path;
        record.channel = audio.channels == 1 ? Channel::Mono : channel;
        record.attempts += before;
        if (record.outcome == Outcome::Mismatch)
            Retry(audio, record);
        records.push_back(record);
    }
    signal = signal || SignalAboveFloor(pump.condition);
    return records;
}

constexpr double kSameRecord = 1.0;   // seconds between two readings of one leader

// Adds the records of another pass: a better reading replaces the one at its place.
void MergePass(std::vector<FoundRecord>& records, const std::vector<FoundRecord>& other)
{
    for (const FoundRecord& record : other) {
        auto at = records.begin();
        while (at != records.end() && at->position < record.position - kSameRecord)
            ++at;
        if (at != records.end() && at->position <= record.position + kSameRecord) {
            if (Better(record, *at))
                *at = record;
        } else {
            records.insert(at, record);
        }
    }
}

} // namespace

ScanResult ScanFile(const std::string& path)
{
    ScanResult result;
    AudioInput audio;
    if (!OpenAudio(audio, path)) {
        result.error = audio.error;
        return result;
    }
    bool signal = false;
    RecordSearch search;
    result.records = ScanPass(audio, path, Channel::Mix, 0, signal, search);
    // Channels that cancel hide whole records from the mix: each one is read alone then.
    if (!audio.failed && audio.channels == 2 && (result.records.empty() || MixCancels(audio))) {
        MergePass(result.records, ScanPass(audio, path, Channel::Left, 1, signal, search));
        MergePass(result.records, ScanPass(audio, path, Channel::Right, 2, signal, search));
    }
    result.readable = !audio.failed;
    if (audio.failed)
        result.error = audio.error;
    else if (result.records.empty())
        result.error = search.sawtape || signal ? "no record found" : "no signal found";
    CloseAudio(audio);
    return result;
}
