// SPDX-License-Identifier: MIT
// One capture file: the stages wired into a pump that fills the edge feed block by block,
// the records read in one pass over the mix, and a record whose checksum fails read again
// from its region with the other settings of one small table.
#include "Scan.h"

#include "Attempts.h"
#include "Audio.h"
#include "Condition.h"
#include "Edges.h"
#include "Parallel.h"
#include "Records.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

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

constexpr int kOpposite = kOppositePolarity;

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
constexpr double kRecoverReach = 8.0;   // seconds after a lost leader's end: the rest of a full
                                        // leader and a header, at the slowest speed read

struct Pump {
    AudioInput* audio = nullptr;
    Channel channel = Channel::Mix;
    std::int64_t next = 0;
    std::int64_t stop = std::numeric_limits<std::int64_t>::max();   // the reading ends here
    double edgesfrom = 0;    // seconds: edges before it only warm the stages up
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
    FollowNoiseFloor(pump.edges, NoiseFloor(pump.condition));
    const std::size_t had = feed.edges.size();
    FindEdges(pump.edges, pump.out.data(), pump.amplitude.data(), got, pump.next, feed.edges);
    if (pump.edgesfrom > 0) {
        auto first = feed.edges.begin() + static_cast<std::ptrdiff_t>(had);
        auto keep = first;
        while (keep != feed.edges.end() && keep->time < pump.edgesfrom)
            ++keep;
        feed.edges.erase(first, keep);
    }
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

// One row's reading of a record's region, made on a reading of the file of its own so that
// the rows can be read at once; what it adds to the channels' energy and any read error are
// taken into the file's reading when the row's turn comes.
struct RowReading {
    bool done = false;
    bool got = false;             // it read a record there
    bool limited = false;         // the region's end cut the reading short
    FoundRecord again;
    bool inverted = false;        // the polarity the opposite row was read against
    double mixenergy = 0;
    double channelenergy = 0;
    std::int64_t framesread = 0;
    bool failed = false;
    std::string error;
};

struct Region {
    std::string path;
    double position = 0;          // the record's leader
    double from = 0;              // seconds, where the rows start reading
    bool late = false;            // from the end of a long leader
    std::int64_t stop = 0;        // frame where the rows stop reading
};

void ReadRowOn(AudioInput& audio, const Region& region, int row, int polarity, RowReading& result)
{
    const Reading& reading = kReadings[row];
    RecordSettings settings;
    settings.clock = reading.clock;
    settings.polarity = polarity;
    Pump pump;
    const std::int64_t from = static_cast<std::int64_t>(region.from * audio.rate);
    StartPump(pump, audio, reading, from, region.stop);
    EdgeFeed feed;
    StartFeed(feed, pump);
    RecordSearch search;
    result.got = ReadRecord(feed, settings, region.from + kRetryBefore + kRetryLatest,
                            result.again, search);
    // A reading the limit, not the recording, ended is none.
    result.limited = result.got && result.again.cutat >= 0 && pump.next >= pump.stop;
    result.got = result.got && !result.limited;
    if (result.got && region.late)
        result.again.position = region.position;   // the lock came late in the leader
    result.framesread += pump.next - from;
}

// The row read on a reading of its own, or on `shared` (a file that cannot be opened again:
// a pipe), which then takes the energy and any read error at once.
RowReading ReadRow(const Region& region, int row, bool inverted, AudioInput* shared)
{
    RowReading result;
    result.done = true;
    result.inverted = inverted;
    const int polarity = RetryPolarity(kReadings[row].polarity, inverted);
    if (shared != nullptr) {
        ReadRowOn(*shared, region, row, polarity, result);
        shared->framesread += result.framesread;
        result.framesread = 0;
        return result;
    }
    AudioInput audio;
    if (!OpenAudio(audio, region.path)) {
        result.failed = true;
        result.error = audio.error;
        return result;
    }
    ReadRowOn(audio, region, row, polarity, result);
    result.mixenergy = audio.mixenergy;
    result.channelenergy = audio.channelenergy;
    result.failed = audio.failed;
    result.error = audio.error;
    CloseAudio(audio);
    return result;
}

// Reads the region of a record not trusted again with the other rows of the table; every
// reading is a witness of the header of the best. When no row reads it whole, combines
// what the rows read. The region is the record's own: from the end of a long leader on, up
// to the end its size declares; a reading that runs into that limit is no reading of the
// record. With `threads`, that many rows are read at once, and taken in order as one thread
// would take them.
void Retry(AudioInput& audio, FoundRecord& record, double end, unsigned threads)
{
    Region region;
    region.path = record.source;
    region.position = record.position;
    region.from = region.position > kRetryBefore ? region.position - kRetryBefore : 0;
    region.late = record.framed - kRetryLeader > region.from;
    if (region.late)
        region.from = record.framed - kRetryLeader;
    region.stop = static_cast<std::int64_t>(std::ceil(RecordLimit(record, end) * audio.rate));
    std::vector<int> rows;
    for (int row = 1; row < static_cast<int>(sizeof kReadings / sizeof kReadings[0]); ++row)
        if (audio.channels != 1 || kReadings[row].channel == Channel::Mix)
            rows.push_back(row);
    std::vector<RowReading> read(rows.size());
    const bool inverted = record.inverted;
    AudioInput* shared = audio.spool != nullptr ? &audio : nullptr;
    if (shared != nullptr)
        threads = 1;
    std::vector<FoundRecord> readings{record};
    std::size_t best = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const Reading& reading = kReadings[rows[k]];
        ++record.attempts;
        if (audio.failed)
            continue;   // nothing more can be read
        if (!read[k].done && threads > 1) {
            // The next rows at once, from this one on.
            const std::size_t count = std::min<std::size_t>(threads, rows.size() - k);
            std::vector<std::thread> pool;
            for (std::size_t i = 1; i < count; ++i)
                pool.emplace_back(
                    [&, i] { read[k + i] = ReadRow(region, rows[k + i], inverted, nullptr); });
            read[k] = ReadRow(region, rows[k], inverted, nullptr);
            for (std::thread& thread : pool)
                thread.join();
        }
        // Read against another polarity than the record now has, or not read yet.
        if (!read[k].done || (reading.polarity == kOpposite && read[k].inverted != record.inverted))
            read[k] = ReadRow(region, rows[k], record.inverted, shared);
        RowReading& row = read[k];
        audio.mixenergy += row.mixenergy;
        audio.channelenergy += row.channelenergy;
        audio.framesread += row.framesread;
        if (row.failed) {
            audio.failed = true;
            audio.error = row.error;
        }
        if (!row.got)
            continue;
        FoundRecord& again = row.again;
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
// table (each channel of a stereo file first); true with the best record read there. Like a
// retry, the rows start near the end of a long leader; they read as far as the rest of a
// leader and a header may lie after where it was lost, and a row that finds a record there
// is read again as far as the size its addresses declare.
bool Recover(AudioInput& audio, const LostLeader& lost, int before, FoundRecord& found)
{
    Region region;
    region.path = lost.source;
    region.position = lost.position;
    region.from = lost.position > kRetryBefore ? lost.position - kRetryBefore : 0;
    region.late = lost.lostat - kRetryLeader > region.from;
    if (region.late)
        region.from = lost.lostat - kRetryLeader;
    const double reach = lost.lostat + kRecoverReach;
    const int rows = static_cast<int>(sizeof kReadings / sizeof kReadings[0]);
    bool any = false;
    int attempts = before;
    for (int row = 1; row < rows; ++row) {
        const Reading& reading = kReadings[row];
        if (audio.channels == 1 && reading.channel != Channel::Mix)
            continue;
        const int polarity = reading.polarity == kOpposite ? -1 : reading.polarity;
        region.stop = static_cast<std::int64_t>(std::ceil(reach * audio.rate));
        RowReading read;
        ReadRowOn(audio, region, row, polarity, read);
        if (read.limited) {
            region.stop = static_cast<std::int64_t>(
                std::ceil(RecordLimit(read.again, reach) * audio.rate));
            audio.framesread += read.framesread;
            read = RowReading{};
            ReadRowOn(audio, region, row, polarity, read);
        }
        audio.framesread += read.framesread;
        ++attempts;
        if (!read.got)
            continue;
        FoundRecord& again = read.again;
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

// What one reading of a stretch of the file found, in order: records, each with where it
// ended, and leaders that led to no record (with the record read again after one, if any).
struct Found {
    FoundRecord record;
    bool isrecord = false;
    LostLeader lost;
    bool islost = false;
    double position = 0;
    double end = 0;
};

struct Piece {
    std::vector<Found> found;
    bool signal = false;
    bool sawtape = false;
    double mixenergy = 0;
    double channelenergy = 0;
    std::int64_t framesread = 0;
    bool failed = false;
    std::string error;
};

constexpr double kWarmUp = 1.0;        // seconds the stages run before a stretch's start
constexpr double kSameEnd = 0.05;      // seconds between two readings of one record's end
constexpr double kLockSlack = 1.0;     // seconds a leader begun before a stretch's end may take
                                       // to lock; one begun after it is the next stretch's

// The records on `channel` whose leader begins from `start` on (the edges before it only
// warm the stages up) and before `until`, with the first row's settings: each record that
// fails read again, each leader that led to none read again after it. Each goes to `found`
// as soon as it is decided.
void ScanStretch(AudioInput& audio, const std::string& path, Channel channel, int before,
                 double start, double until, unsigned threads, Piece& piece,
                 const std::function<void(Found&)>& found,
                 const std::function<void(double, double)>* progress = nullptr)
{
    Reading reading = kReadings[0];
    reading.channel = channel;
    Pump pump;
    const double warm = start > kWarmUp ? start - kWarmUp : 0;
    StartPump(pump, audio, reading, static_cast<std::int64_t>(warm * audio.rate));
    pump.edgesfrom = start;
    pump.progress = progress;
    EdgeFeed feed;
    StartFeed(feed, pump);
    const RecordSettings settings{reading.polarity, reading.clock};
    FoundRecord record;
    RecordSearch search;
    std::size_t lostseen = 0;
    for (;;) {
        const bool more = ReadRecord(feed, settings, until + kLockSlack, record, search);
        for (; lostseen < search.lost.size(); ++lostseen) {
            Found item;
            item.islost = true;
            item.lost = search.lost[lostseen];
            item.lost.source = path;
            item.position = item.lost.position;
            item.end = item.lost.lostat;
            if (item.position >= until)
                continue;
            if (Recover(audio, item.lost, before, item.record)) {
                item.record.source = path;
                item.lost.source.clear();   // accounted for by the record found
                item.isrecord = true;
            }
            found(item);
        }
        if (!more || record.position >= until)
            break;   // a record of the next stretch: it reads it itself
        Found item;
        item.isrecord = true;
        item.record = record;
        FoundRecord& kept = item.record;
        kept.source = path;
        kept.channel = audio.channels == 1 ? Channel::Mono : channel;
        kept.attempts += before;
        // The first edge left, or what the pump has read: at or past the record's end.
        const double end = feed.first < feed.edges.size()
                               ? feed.edges[feed.first].time
                               : static_cast<double>(pump.next) / audio.rate;
        if (kept.outcome == Outcome::Mismatch || kept.outcome == Outcome::Unconfirmed)
            Retry(audio, kept, end, threads);
        item.position = kept.position;
        item.end = end;
        found(item);
    }
    piece.signal = piece.signal || SignalAboveFloor(pump.condition);
    piece.sawtape = piece.sawtape || search.sawtape;
    audio.framesread += pump.next - static_cast<std::int64_t>(warm * audio.rate);
}

// Where the stretches of the file begin: just 0 for a file of two stretches or less, or of
// unknown length.
std::vector<double> StretchStarts(const AudioInput& audio, double stretch)
{
    std::vector<double> starts{0};
    const double length = static_cast<double>(audio.frames) / audio.rate;
    if (stretch <= 0 || !(length > 2 * stretch))
        return starts;
    for (double at = stretch; at + stretch / 2 < length; at += stretch)
        starts.push_back(at);
    return starts;
}

// One pass over the whole file on `channel`. Given `handed`, the pass shows its progress, and
// a record no later pass can replace is handed on at once; the others are kept here.
struct Pass {
    AudioInput* audio = nullptr;
    const std::string* path = nullptr;
    Channel channel = Channel::Mix;
    int before = 0;
    Handed* handed = nullptr;
    std::vector<FoundRecord> records;
    std::vector<LostLeader> lost;
    bool signal = false;
    bool sawtape = false;
};

Pass MakePass(AudioInput& audio, const std::string& path, Channel channel, int before,
              Handed* handed = nullptr)
{
    Pass pass;
    pass.audio = &audio;
    pass.path = &path;
    pass.channel = channel;
    pass.before = before;
    pass.handed = handed;
    return pass;
}

void Keep(Pass& pass, Found& found)
{
    if (found.islost)
        pass.lost.push_back(found.lost);
    if (!found.isrecord)
        return;
    // Only a stereo file has later passes, and they never replace a reading verified on
    // the mix; one that only a channel read may lie beside another program on the other.
    Handed* handed = pass.handed;
    FoundRecord& record = found.record;
    if (handed != nullptr && handed->watch->record &&
        (pass.audio->channels != 2 ||
         (record.outcome == Outcome::Verified && record.channel == Channel::Mix))) {
        handed->places.push_back(record.position);
        ++handed->count;
        handed->watch->record(record);
        return;
    }
    pass.records.push_back(record);
}

void RunPass(Pass& pass, const std::vector<double>& starts, unsigned threads)
{
    AudioInput& audio = *pass.audio;
    const std::function<void(double, double)>* progress =
        pass.handed != nullptr ? &pass.handed->watch->progress : nullptr;
    const auto keep = [&pass](Found& found) { Keep(pass, found); };
    if (starts.size() == 1) {
        Piece piece;
        ScanStretch(audio, *pass.path, pass.channel, pass.before, 0,
                    std::numeric_limits<double>::infinity(), threads, piece, keep, progress);
        pass.signal = pass.signal || piece.signal;
        pass.sawtape = pass.sawtape || piece.sawtape;
        return;
    }
    // Each stretch on its own reading of the file; joined in order, a stretch's findings are
    // taken from where the records before them ended.
    std::vector<Piece> pieces(starts.size());
    // The threads the stretches read at once leave for the retries of each.
    const unsigned each = std::max(1u, threads / static_cast<unsigned>(
                                                     std::min<std::size_t>(threads, starts.size())));
    const auto until = [&starts](std::size_t i) {
        return i + 1 < starts.size() ? starts[i + 1] : std::numeric_limits<double>::infinity();
    };
    const auto work = [&](std::size_t i) {
        Piece& piece = pieces[i];
        AudioInput own;
        if (!OpenAudio(own, *pass.path)) {
            piece.failed = true;
            piece.error = own.error;
            return;
        }
        ScanStretch(own, *pass.path, pass.channel, pass.before, starts[i], until(i), each, piece,
                    [&piece](Found& found) { piece.found.push_back(std::move(found)); });
        piece.mixenergy = own.mixenergy;
        piece.channelenergy = own.channelenergy;
        piece.framesread = own.framesread;
        piece.failed = own.failed;
        piece.error = own.error;
        CloseAudio(own);
    };
    double ended = 0;   // where the last record taken ended
    const auto join = [&](std::size_t i) {
        Piece& piece = pieces[i];
        audio.mixenergy += piece.mixenergy;
        audio.channelenergy += piece.channelenergy;
        audio.framesread += piece.framesread;
        if (piece.failed && !audio.failed) {
            audio.failed = true;
            audio.error = piece.error;
        }
        pass.signal = pass.signal || piece.signal;
        pass.sawtape = pass.sawtape || piece.sawtape;
        for (Found& found : piece.found) {
            if (found.position >= ended) {
                Keep(pass, found);
                ended = std::max(ended, found.end);
                continue;
            }
            if (found.end <= ended + kSameEnd)
                continue;   // the record before, or a part of it, read again
            // A reading begun inside the record before ran on past its end: this stretch is
            // read again from there, as one pass would go on.
            Piece again;
            ScanStretch(audio, *pass.path, pass.channel, pass.before, ended, until(i), threads,
                        again,
                        [&](Found& more) {
                            Keep(pass, more);
                            ended = std::max(ended, more.end);
                        });
            pass.signal = pass.signal || again.signal;
            pass.sawtape = pass.sawtape || again.sawtape;
            break;
        }
        piece = Piece{};
        const double length = static_cast<double>(audio.frames) / audio.rate;
        if (progress != nullptr && *progress)
            (*progress)(std::min(until(i), length), length);
    };
    InOrder(starts.size(), threads, work, join);
}

// The two channels' passes at once, each on a reading of the file of its own, with the
// result one after the other would give: a read error in the first leaves nothing for the
// second to read.
void RunChannels(AudioInput& audio, const std::string& path, Pass& left, Pass& right,
                 const std::vector<double>& starts, unsigned threads)
{
    AudioInput leftaudio;
    AudioInput rightaudio;
    Pass* passes[] = {&left, &right};
    AudioInput* inputs[] = {&leftaudio, &rightaudio};
    for (int i = 0; i < 2; ++i) {
        if (!OpenAudio(*inputs[i], path))
            inputs[i]->failed = true;
        passes[i]->audio = inputs[i];
    }
    const unsigned half = std::max(1u, threads / 2);
    std::thread second([&] {
        if (rightaudio.file != nullptr)
            RunPass(right, starts, half);
    });
    if (leftaudio.file != nullptr)
        RunPass(left, starts, std::max(1u, threads - half));
    second.join();
    for (int i = 0; i < 2; ++i) {
        passes[i]->audio = &audio;
        audio.framesread += inputs[i]->framesread;
        CloseAudio(*inputs[i]);
    }
    if (leftaudio.failed) {
        audio.failed = true;
        audio.error = leftaudio.error;
        right = MakePass(audio, path, Channel::Right, 2);
    } else if (rightaudio.failed) {
        audio.failed = true;
        audio.error = rightaudio.error;
    }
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
            // A program the other channel does not carry is a record of its own.
            if (Trusted(record.outcome) && Trusted(at->outcome) &&
                (record.startaddress != at->startaddress || record.endaddress != at->endaddress ||
                 record.type != at->type || record.name != at->name))
                records.insert(at + 1, record);
            else if (Better(record, *at))
                *at = record;
        } else {
            records.insert(at, record);
        }
    }
}

} // namespace

int RetryPolarity(int rowpolarity, bool inverted)
{
    if (rowpolarity != kOppositePolarity)
        return rowpolarity;
    return inverted ? 0 : 1;
}

ScanResult ScanFile(const std::string& path, const ScanWatch& watch, const ScanOptions& options)
{
    ScanResult result;
    AudioInput audio;
    if (!OpenAudio(audio, path)) {
        result.error = audio.error;
        return result;
    }
    const std::vector<double> starts = StretchStarts(audio, options.stretch);
    Handed handed;
    handed.watch = &watch;
    Pass mix = MakePass(audio, path, Channel::Mix, 0, &handed);
    RunPass(mix, starts, options.threads);
    result.records = std::move(mix.records);
    std::vector<LostLeader> lostleaders = std::move(mix.lost);
    bool signal = mix.signal;
    bool sawtape = mix.sawtape;
    // Channels that cancel hide whole records from the mix, and two programs, one on each
    // channel, mix into none: each channel is read alone where the mix found nothing or
    // failed.
    const bool mixfailed = std::any_of(result.records.begin(), result.records.end(),
                                       [](const FoundRecord& r) {
                                           return !Trusted(r.outcome) || r.channel != Channel::Mix;
                                       });
    if (!audio.failed && audio.channels == 2 &&
        ((result.records.empty() && handed.count == 0) || mixfailed || MixCancels(audio))) {
        Pass left = MakePass(audio, path, Channel::Left, 1);
        Pass right = MakePass(audio, path, Channel::Right, 2);
        if (options.threads > 1 && audio.spool == nullptr)
            RunChannels(audio, path, left, right, starts, options.threads);
        else {
            RunPass(left, starts, options.threads);
            RunPass(right, starts, options.threads);
        }
        MergePass(result.records, left.records, handed.places);
        MergePass(result.records, right.records, handed.places);
        lostleaders.insert(lostleaders.end(), left.lost.begin(), left.lost.end());
        lostleaders.insert(lostleaders.end(), right.lost.begin(), right.lost.end());
        signal = signal || left.signal || right.signal;
        sawtape = sawtape || left.sawtape || right.sawtape;
    }
    // Every leader is accounted for: by a record at its place, or as a leader with none.
    for (const LostLeader& lost : lostleaders) {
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
    result.secondsread = static_cast<double>(audio.framesread) / audio.rate;
    if (audio.failed)
        result.error = audio.error;
    else if (found == 0)
        result.error = sawtape || signal ? "no record found" : "no signal found";
    CloseAudio(audio);
    return result;
}
