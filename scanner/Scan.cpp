// SPDX-License-Identifier: MIT
// One capture file: the stages wired into a pump that fills the edge feed block by block,
// the records read in one pass over the mix, and a record whose checksum fails read again
// from its region with the other settings of one small table.
#include "Scan.h"

#include "Attempts.h"
#include "Audio.h"
#include "Condition.h"
#include "Edges.h"
#include "Records.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Everything one reading of the file may vary.
struct Reading {
    Channel channel;         // Mix stands for the one channel of a mono file
    int polarity;            // -1 from the leader; 2 the opposite of the first reading
    float hysteresis;        // of the amplitude
    double lowpasshz;
    double dchz;             // the corner of the DC and hum tracker
    ClockSettings clock;
};

constexpr int kOpposite = 2;

// The first row reads the whole file; the others are tried in order on a failed record
// only (a stereo file's channels first, then other thresholds and bands, the other
// polarity, a slower clock), and stop at the first that gives a good checksum. Each try is
// one more chance for a wrong reading to match a 16-bit sum by luck, so the table stays
// short.
constexpr Reading kReadings[] = {
    {Channel::Mix, -1, 0.30f, 5000, 150, {0.08, 0.8}},
    {Channel::Left, -1, 0.30f, 5000, 150, {0.08, 0.8}},
    {Channel::Right, -1, 0.30f, 5000, 150, {0.08, 0.8}},
    {Channel::Mix, -1, 0.15f, 5000, 150, {0.08, 0.8}},
    {Channel::Mix, -1, 0.50f, 3000, 150, {0.08, 0.8}},
    {Channel::Mix, -1, 0.30f, 5000, 10, {0.08, 0.8}},
    {Channel::Mix, kOpposite, 0.30f, 5000, 150, {0.08, 0.8}},
    {Channel::Mix, -1, 0.30f, 0, 150, {0.02, 0.5}},
};

constexpr double kDoneMargin = 0.003;   // seconds: an edge is dated up to a cycle back
constexpr double kRetryBefore = 0.3;    // seconds of the file read before a record's leader
constexpr double kRetryLatest = 1.0;    // the leader must lock this soon after that
constexpr double kRetryLeader = 5.0;    // seconds of a longer leader read again: the lock needs
                                        // a fraction of a second of it
constexpr double kRetryPast = 1.0;      // seconds a retry may read past the record's end
constexpr double kRetrySlack = 0.25;    // a slower reading of the record than the first's

struct Pump {
    AudioInput* audio = nullptr;
    Channel channel = Channel::Mix;
    std::int64_t next = 0;
    std::int64_t stop = std::numeric_limits<std::int64_t>::max();   // the reading ends here
    Conditioner condition;
    EdgeDetector edges;
    std::vector<float> in, out, amplitude;
    const std::function<void(double, double)>* progress = nullptr;
};

void StartPump(Pump& pump, AudioInput& audio, const Reading& reading, std::int64_t from,
               std::int64_t stop = std::numeric_limits<std::int64_t>::max())
{
    pump.audio = &audio;
    pump.channel = reading.channel;
    pump.next = from;
    pump.stop = stop;
    ConditionSettings condition;
    condition.lowpasshz = reading.lowpasshz;
    condition.dchz = reading.dchz;
    StartConditioner(pump.condition, audio.rate, condition);
    StartEdges(pump.edges, audio.rate, reading.hysteresis);
    pump.in.assign(kBlockFrames, 0);
    pump.out.assign(kBlockFrames, 0);
    pump.amplitude.assign(kBlockFrames, 0);
}

bool PumpBlock(Pump& pump, EdgeFeed& feed)
{
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(kBlockFrames, pump.stop - pump.next));
    const std::size_t got =
        want == 0 ? 0 : ReadAudio(*pump.audio, pump.next, pump.channel, pump.in.data(), want);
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
    if (pump.progress != nullptr && *pump.progress)
        (*pump.progress)(static_cast<double>(pump.next) / rate,
                         static_cast<double>(pump.audio->frames) / rate);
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
    case Outcome::Verified: return 4;
    case Outcome::Repaired: return 3;
    case Outcome::Unconfirmed: return 2;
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

// Where the record ends by its own evidence: the size its addresses declare, read at its
// measured speed with some slack, or where the first reading ended (`end`) if later.
double RecordLimit(const FoundRecord& record, double end)
{
    const std::size_t size = static_cast<std::uint16_t>(record.endaddress - record.startaddress);
    // Type, the longest name, the gap (under a byte), addresses, body, checksum, a bit more.
    const double bits =
        8.0 * static_cast<double>(1 + kNameBytes + 1 + kAddressBytes + size + kChecksumBytes + 1);
    const double period = kNominalBit / std::max(0.5, 1.0 + record.speed);
    return std::max(end, record.framed + bits * period * (1.0 + kRetrySlack)) + kRetryPast;
}

// The readings of `readings` that read the same record as `reading` whole, itself left out:
// the witnesses of its type and name.
std::vector<const FoundRecord*> WitnessesOf(const std::vector<FoundRecord>& readings,
                                            std::size_t reading)
{
    std::vector<const FoundRecord*> witnesses;
    const FoundRecord& record = readings[reading];
    for (std::size_t i = 0; i < readings.size(); ++i)
        if (i != reading && ReadWhole(readings[i]) && ReadWhole(record) &&
            readings[i].startaddress == record.startaddress &&
            readings[i].endaddress == record.endaddress)
            witnesses.push_back(&readings[i]);
    return witnesses;
}

// Reads the region of a record not trusted again with the other rows of the table; every
// reading is a witness of the header of the best. When no row reads it whole, combines
// what the rows read. The region is the record's own: from the end of a long leader on, up
// to the end its size declares; a reading that runs into that limit is no reading of the
// record.
void Retry(AudioInput& audio, FoundRecord& record, double end)
{
    const int rows = static_cast<int>(sizeof kReadings / sizeof kReadings[0]);
    const double position = record.position;
    double from = position > kRetryBefore ? position - kRetryBefore : 0;
    const bool late = record.framed - kRetryLeader > from;
    if (late)
        from = record.framed - kRetryLeader;
    const auto stop = static_cast<std::int64_t>(std::ceil(RecordLimit(record, end) * audio.rate));
    std::vector<FoundRecord> readings{record};
    std::size_t best = 0;
    for (int row = 1; row < rows; ++row) {
        Reading reading = kReadings[row];
        if (audio.channels == 1 && reading.channel != Channel::Mix)
            continue;
        RecordSettings settings;
        settings.clock = reading.clock;
        settings.polarity = reading.polarity == kOpposite ? (record.inverted ? 0 : 1)
                                                          : reading.polarity;
        Pump pump;
        StartPump(pump, audio, reading, static_cast<std::int64_t>(from * audio.rate), stop);
        EdgeFeed feed;
        StartFeed(feed, pump);
        ++record.attempts;
        FoundRecord again;
        RecordSearch search;
        if (!ReadRecord(feed, settings, from + kRetryBefore + kRetryLatest, again, search))
            continue;
        if (again.cutat >= 0 && pump.next >= pump.stop)
            continue;   // the limit, not the recording, ended it
        if (late)
            again.position = position;   // the lock came late in the leader: it is the same
        if (ReadWhole(record) && ReadWhole(again) && (again.startaddress != record.startaddress ||
                                                      again.endaddress != record.endaddress))
            continue;   // another record, not this one read again
        again.attempts = record.attempts;
        again.channel = audio.channels == 1 ? Channel::Mono : reading.channel;
        again.source = record.source;
        readings.push_back(again);
        if (Better(again, readings[best]))
            best = readings.size() - 1;
        FoundRecord candidate = readings[best];
        ConfirmByWitnesses(candidate, WitnessesOf(readings, best));
        candidate.outcome = DecideOutcome(candidate);
        candidate.attempts = record.attempts;
        record = candidate;
        if (Trusted(record.outcome))
            return;
    }
    FoundRecord combined;
    if (CombineAttempts(readings, combined)) {
        combined.attempts = record.attempts;
        record = combined;
    }
}

// Reads the stretch after a leader that led to no record again with the other rows of the
// table (each channel of a stereo file first); true with the best record read there.
bool Recover(AudioInput& audio, const LostLeader& lost, int before, FoundRecord& found)
{
    const int rows = static_cast<int>(sizeof kReadings / sizeof kReadings[0]);
    const double from = lost.position > kRetryBefore ? lost.position - kRetryBefore : 0;
    bool any = false;
    int attempts = before;
    for (int row = 1; row < rows; ++row) {
        const Reading& reading = kReadings[row];
        if (audio.channels == 1 && reading.channel != Channel::Mix)
            continue;
        RecordSettings settings;
        settings.clock = reading.clock;
        settings.polarity = reading.polarity == kOpposite ? -1 : reading.polarity;
        Pump pump;
        StartPump(pump, audio, reading, static_cast<std::int64_t>(from * audio.rate));
        EdgeFeed feed;
        StartFeed(feed, pump);
        ++attempts;
        FoundRecord again;
        RecordSearch search;
        if (!ReadRecord(feed, settings, from + kRetryBefore + kRetryLatest, again, search))
            continue;
        again.attempts = attempts;
        again.channel = audio.channels == 1 ? Channel::Mono : reading.channel;
        if (!any || Better(again, found)) {
            found = again;
            any = true;
        }
        if (Trusted(found.outcome))
            break;
    }
    found.attempts = attempts;
    return any;
}

// Records handed on while the file is still being read, and the places they lie at.
struct Handed {
    const ScanWatch* watch = nullptr;
    std::vector<double> places;   // seconds
    std::size_t count = 0;
};

// One pass over the whole file with the first row's settings on `channel`. Given `handed`,
// the pass shows its progress, and a record no later pass can replace is handed on at once.
std::vector<FoundRecord> ScanPass(AudioInput& audio, const std::string& path, Channel channel,
                                  int before, bool& signal, RecordSearch& search,
                                  Handed* handed = nullptr)
{
    Reading reading = kReadings[0];
    reading.channel = channel;
    Pump pump;
    StartPump(pump, audio, reading, 0);
    if (handed != nullptr)
        pump.progress = &handed->watch->progress;
    EdgeFeed feed;
    StartFeed(feed, pump);
    const RecordSettings settings{reading.polarity, reading.clock};
    std::vector<FoundRecord> records;
    FoundRecord record;
    std::size_t lostseen = search.lost.size();
    // The records found again after leaders the first reading lost, before `record`.
    const auto recover = [&](std::vector<FoundRecord>& into) {
        for (; lostseen < search.lost.size(); ++lostseen) {
            LostLeader& lost = search.lost[lostseen];
            lost.source = path;
            FoundRecord again;
            if (!Recover(audio, lost, before, again))
                continue;
            again.source = path;
            lost.source.clear();   // accounted for by the record found
            into.push_back(again);
        }
    };
    std::vector<FoundRecord> recovered;
    const auto hand = [&](FoundRecord& found) {
        if (handed != nullptr && handed->watch->record &&
            (audio.channels != 2 || found.outcome == Outcome::Verified)) {
            handed->places.push_back(found.position);
            ++handed->count;
            handed->watch->record(found);
            return;
        }
        records.push_back(found);
    };
    for (;;) {
        const bool more =
            ReadRecord(feed, settings, std::numeric_limits<double>::infinity(), record, search);
        recovered.clear();
        recover(recovered);
        for (FoundRecord& found : recovered)
            hand(found);
        if (!more)
            break;
        record.source = path;
        record.channel = audio.channels == 1 ? Channel::Mono : channel;
        record.attempts += before;
        // The first edge left, or what the pump has read: at or past the record's end.
        const double end = feed.first < feed.edges.size()
                               ? feed.edges[feed.first].time
                               : static_cast<double>(pump.next) / audio.rate;
        if (record.outcome == Outcome::Mismatch || record.outcome == Outcome::Unconfirmed)
            Retry(audio, record, end);
        // Only a stereo file has later passes, and they never replace a verified reading.
        hand(record);
    }
    signal = signal || SignalAboveFloor(pump.condition);
    return records;
}

constexpr double kSameRecord = 1.0;   // seconds between two readings of one leader

// Adds the records of another pass: a better reading replaces the one at its place; none
// replaces one already handed on.
void MergePass(std::vector<FoundRecord>& records, const std::vector<FoundRecord>& other,
               const std::vector<double>& handed)
{
    for (const FoundRecord& record : other) {
        if (std::any_of(handed.begin(), handed.end(), [&record](double place) {
                return std::fabs(place - record.position) <= kSameRecord;
            }))
            continue;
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

ScanResult ScanFile(const std::string& path, const ScanWatch& watch)
{
    ScanResult result;
    AudioInput audio;
    if (!OpenAudio(audio, path)) {
        result.error = audio.error;
        return result;
    }
    bool signal = false;
    RecordSearch search;
    Handed handed;
    handed.watch = &watch;
    result.records = ScanPass(audio, path, Channel::Mix, 0, signal, search, &handed);
    // Channels that cancel hide whole records from the mix: each one is read alone then.
    if (!audio.failed && audio.channels == 2 &&
        ((result.records.empty() && handed.count == 0) || MixCancels(audio))) {
        MergePass(result.records, ScanPass(audio, path, Channel::Left, 1, signal, search),
                  handed.places);
        MergePass(result.records, ScanPass(audio, path, Channel::Right, 2, signal, search),
                  handed.places);
    }
    // Every leader is accounted for: by a record at its place, or as a leader with none.
    for (const LostLeader& lost : search.lost) {
        const auto near = [&lost](double place) { return std::fabs(place - lost.position) <= kSameRecord; };
        if (lost.source.empty() || std::any_of(handed.places.begin(), handed.places.end(), near) ||
            std::any_of(result.records.begin(), result.records.end(),
                        [&near](const FoundRecord& r) { return near(r.position); }) ||
            std::any_of(result.leaders.begin(), result.leaders.end(),
                        [&near](const LostLeader& l) { return near(l.position); }))
            continue;
        result.leaders.push_back(lost);
    }
    const std::size_t found = result.records.size() + handed.count;
    if (watch.record) {
        for (FoundRecord& record : result.records)
            watch.record(record);
        result.records.clear();
    }
    result.readable = !audio.failed;
    if (audio.failed)
        result.error = audio.error;
    else if (found == 0)
        result.error = search.sawtape || signal ? "no record found" : "no signal found";
    CloseAudio(audio);
    return result;
}
