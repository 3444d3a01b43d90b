// SPDX-License-Identifier: MIT
// One capture file: the stages wired into a pump that fills the edge feed block by block,
// the records read in one pass over the mix, and a record whose checksum fails read again
// from its region with the other settings of one small table.
#include "Scan.h"

#include "Attempts.h"
#include "Audio.h"
#include "Condition.h"
#include "Edges.h"
#include "Matched.h"
#include "Parallel.h"
#include "Records.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Everything one reading of the file may vary.
struct Reading {
    Channel channel;         // Mix stands for the one channel of a mono file
    int polarity;            // -1 from the leader; 2 the opposite of the first reading
    float hysteresis;        // of the amplitude
    double lowpasshz;
    double dchz;             // the corner of the DC and hum tracker
    ClockSettings clock;
    bool matched = false;    // read by correlation (Matched.h), from the first reading's lock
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
    {Channel::Mix, -1, 0.30f, 0, 0, {}, true},
};

constexpr double kDoneMargin = 0.003;   // seconds: an edge is dated up to a cycle back
constexpr double kRetryBefore = 0.3;    // seconds of the file read before a record's leader
constexpr double kRetryLatest = 1.0;    // the leader must lock this soon after that
constexpr double kRetryLeader = 5.0;    // seconds of a longer leader read again: the lock needs
                                        // a fraction of a second of it
constexpr double kRetryPast = 1.0;      // seconds a retry may read past the record's end
constexpr double kRetrySlack = 0.25;    // a slower reading of the record than the first's
constexpr double kSlowestSpeed = -0.5;  // against nominal: the slowest a record's size is read at
constexpr double kRecoverReach = 8.0;   // seconds after a lost leader's end: the rest of a full
                                        // leader and a header, at the slowest speed read
constexpr double kSameRecord = 1.0;     // seconds between two readings of one leader

// Where a reading's leader lies: from where its lock's run of pairs began to where the bytes
// after it begin (a record) or where it was lost (a leader with no record).
struct LeaderSpan {
    double from = 0;
    double to = 0;
};

LeaderSpan SpanOf(const FoundRecord& record)
{
    return LeaderSpan{record.position, std::max(record.position, record.framed)};
}

LeaderSpan SpanOf(const LostLeader& lost)
{
    return LeaderSpan{lost.position, std::max(lost.position, lost.lostat)};
}

// Two readings of one leader: begun close together, or one begun inside the other, as a
// lock that came late on a noisier signal is.
bool OneLeader(const LeaderSpan& a, const LeaderSpan& b)
{
    return std::fabs(a.from - b.from) <= kSameRecord || (a.from <= b.to && b.from <= a.to);
}

// The energies of a stereo file's mix, of its two channels and of the left one, over one
// window of kWindowFrames read whole: a cheap measure, taken as the samples are read, of
// where the channels carry different signals.
constexpr std::int64_t kWindowFrames = 4 * static_cast<std::int64_t>(kBlockFrames);

struct Window {
    double mix = 0;
    double each = 0;      // the mean of the two channels' energies
    double left = 0;
    std::int64_t frames = 0;
};

// The windows from window `first` of the file on: a stretch holds those of its own part alone.
struct Windows {
    std::size_t first = 0;
    std::vector<Window> list;
};

// Window `index` of the file in `windows`, made (empty) where it is not there yet.
Window& WindowAt(Windows& windows, std::size_t index)
{
    if (windows.list.empty())
        windows.first = index;
    if (index < windows.first) {
        windows.list.insert(windows.list.begin(), windows.first - index, Window{});
        windows.first = index;
    }
    if (index - windows.first >= windows.list.size())
        windows.list.resize(index - windows.first + 1);
    return windows.list[index - windows.first];
}

bool WholeWindow(const Window& window) { return window.frames == kWindowFrames; }

constexpr double kDiffer = 0.1;   // the channels' difference against their mix, in energy:
                                  // -10 dB, far above a clean capture's, below that of two
                                  // programs recorded in step (their leaders alike)

bool WindowDiffers(const Window& window)
{
    return WholeWindow(window) && window.each - window.mix > kDiffer * window.mix;
}

// Some window read whole between `from` and `to` (seconds) finds the channels carrying
// different signals; `cancels` when over all of them their mix is much weaker than they are.
bool Differ(const Windows& windows, int rate, double from, double to, bool& cancels)
{
    const double frames = static_cast<double>(kWindowFrames) / rate;
    const auto first = static_cast<std::size_t>(std::max(0.0, std::ceil(from / frames)));
    const auto last = static_cast<std::size_t>(std::max(0.0, std::floor(to / frames)));
    double mix = 0;
    double each = 0;
    bool differ = false;
    const std::size_t end = windows.first + windows.list.size();
    for (std::size_t i = std::max(first, windows.first); i < last && i < end; ++i) {
        const Window& window = windows.list[i - windows.first];
        if (!WholeWindow(window))
            continue;
        mix += window.mix;
        each += window.each;
        differ = differ || WindowDiffers(window);
    }
    cancels = differ && mix < kCancelling * each;
    return differ;
}

void NoteWindow(Windows& windows, std::int64_t at, std::int64_t frames, double mix, double each,
                double left)
{
    Window& window = WindowAt(windows, static_cast<std::size_t>(at / kWindowFrames));
    if (window.frames == 0 && at % kWindowFrames != 0)
        window.frames = -kWindowFrames;   // begun part way: never whole
    window.mix += mix;
    window.each += each;
    window.left += left;
    window.frames += frames;
}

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
    Windows* windows = nullptr;   // the channels' energies, window by window, when wanted
};

// The first reading's settings, on any channel: what reads the whole side, at a quarter of
// the rate. The other rows, tried on a failed record alone, keep half the rate and the
// low-pass's own corner, which read some records that a quarter does not.
bool FirstSettings(const Reading& reading)
{
    const Reading& first = kReadings[0];
    return reading.polarity == first.polarity && reading.hysteresis == first.hysteresis &&
           reading.lowpasshz == first.lowpasshz && reading.dchz == first.dchz &&
           !reading.matched;
}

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
    condition.halve = true;
    condition.quarter = FirstSettings(reading);
    condition.bounded = audio.native;
    StartConditioner(pump.condition, audio.rate, condition, from);
    StartEdges(pump.edges, ConditionedRate(pump.condition, audio.rate), reading.hysteresis);
    pump.in.assign(kBlockFrames, 0);
    pump.out.assign(kBlockFrames, 0);
    pump.amplitude.assign(kBlockFrames, 0);
}

bool PumpBlock(Pump& pump, EdgeFeed& feed)
{
    // Measured, the blocks keep to a grid of kBlockFrames, so that none straddles two windows.
    const std::int64_t block = static_cast<std::int64_t>(kBlockFrames);
    const std::int64_t most = pump.windows != nullptr ? block - pump.next % block : block;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(most, pump.stop - pump.next));
    // The block's energies alone, exact whatever was read before: then added to the file's.
    AudioInput& audio = *pump.audio;
    const double totals[] = {audio.mixenergy, audio.channelenergy, audio.leftenergy};
    audio.mixenergy = audio.channelenergy = audio.leftenergy = 0;
    const std::size_t got =
        want == 0 ? 0 : ReadAudio(audio, pump.next, pump.channel, pump.in.data(), want);
    if (pump.windows != nullptr && got > 0)
        NoteWindow(*pump.windows, pump.next, static_cast<std::int64_t>(got), audio.mixenergy,
                   audio.channelenergy, audio.leftenergy);
    audio.mixenergy += totals[0];
    audio.channelenergy += totals[1];
    audio.leftenergy += totals[2];
    const double rate = pump.audio->rate;
    if (got == 0) {
        feed.ended = true;
        feed.endtime = static_cast<double>(pump.next) / rate;
        feed.done = std::numeric_limits<double>::infinity();
        return false;
    }
    const std::int64_t firstout = pump.condition.next;
    const std::size_t made = ConditionBlock(pump.condition, pump.in.data(), pump.out.data(),
                                            pump.amplitude.data(), got);
    FollowNoiseFloor(pump.edges, NoiseFloor(pump.condition));
    const std::size_t had = feed.edges.size();
    FindEdges(pump.edges, pump.out.data(), pump.amplitude.data(), made, firstout, feed.edges);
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

// Where the record's bytes end by the size its addresses declare, read at `speed` with some
// slack.
double SizeLimit(const FoundRecord& record, double speed)
{
    const std::size_t size = static_cast<std::uint16_t>(record.endaddress - record.startaddress);
    // Type, the longest name, the gap (under a byte), addresses, body, checksum, a bit more.
    const double bits =
        8.0 * static_cast<double>(1 + kNameBytes + 1 + kAddressBytes + size + kChecksumBytes + 1);
    const double period = kNominalBit / std::max(1.0 + kSlowestSpeed, 1.0 + speed);
    return record.framed + bits * period * (1.0 + kRetrySlack);
}

// Where the record ends by its own evidence: the size its addresses declare, read at its
// measured speed with some slack, or where the first reading ended (`end`) if later.
double RecordLimit(const FoundRecord& record, double end)
{
    return std::max(end, SizeLimit(record, record.speed)) + kRetryPast;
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
    bool ahead = false;           // read ahead of its turn, beside the record's first reading
    bool headeronly = false;      // it stopped after the record's header: all it was asked for
};

struct Region {
    std::string path;
    double position = 0;          // the record's leader
    double from = 0;              // seconds, where the rows start reading
    bool late = false;            // from the end of a long leader
    std::int64_t stop = 0;        // frame where the rows stop reading
    MatchedRegion matched;        // for the matched row
};

// The rows start a little before the leader, or near the end of a long one: `leaderend` is
// where it was framed, or lost.
Region RegionFrom(const std::string& path, double position, double leaderend)
{
    Region region;
    region.path = path;
    region.position = position;
    region.from = position > kRetryBefore ? position - kRetryBefore : 0;
    region.late = leaderend - kRetryLeader > region.from;
    if (region.late)
        region.from = leaderend - kRetryLeader;
    return region;
}

// The first row of a record's retry, read on a thread of its own while the record's first
// reading goes on, from as soon as the header shows the record will be read again. It may read
// as far as the size allows at the slowest speed until the first reading ends and gives the
// record's own limit; its reading is then the row's exactly when it has read nothing past that
// limit and no block that its own stop cut short. Its reading as far as the header is kept
// while it reads on: when the first reading leaves only the header in question, that is the
// row's reading, and it stops at once.
struct Ahead {
    std::mutex lock;
    std::int64_t stop = 0;        // frames: the row reads no further
    std::int64_t next = 0;        // frames: where its reading has come to
    bool cancelled = false;       // its reading is of no use: it stops at the next block
    Region region;
    RowReading read;
    bool headed = false;          // `header` holds its reading stopped after the header
    RowReading header;
    std::int64_t headerat = 0;    // frames: where its reading had come to then
    bool asking = false;          // the retry asks only of the header of `question`
    FoundRecord question;
    std::int64_t taken = 0;       // frames: what the retry took of it
    Cores* cores = nullptr;       // the scan's, which count its thread
    std::thread thread;
    Ahead() = default;
    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;
    ~Ahead();
};

void JoinAhead(Ahead& ahead)
{
    ahead.thread.join();
    if (ahead.cores != nullptr)
        CountCores(*ahead.cores, 1);
}

void CancelAhead(Ahead& ahead)
{
    if (!ahead.thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(ahead.lock);
        ahead.cancelled = true;
    }
    JoinAhead(ahead);
}

Ahead::~Ahead() { CancelAhead(*this); }

// True when the row read ahead reads `region` as the retry would: `read` then holds its
// reading, its reading stopped after the header when that answers `asked` (the record whose
// header alone is in question, or none), else its reading on to the region's own stop, or as
// far as its header when `asked` holds of the header it reads then. Either way it has ended.
bool SettleAhead(Ahead& ahead, const Region& region, const FoundRecord* asked)
{
    if (!ahead.thread.joinable())
        return false;
    bool same = ahead.region.from == region.from && ahead.region.late == region.late &&
                ahead.region.position == region.position;
    bool header = false;
    {
        std::lock_guard<std::mutex> hold(ahead.lock);
        header = same && asked != nullptr && ahead.headed &&
                 AheadHolds(ahead.headerat, ahead.stop, region.stop) &&
                 HeaderAnswers(*asked, ahead.header.again);
        same = same && AheadHolds(ahead.next, ahead.stop, region.stop);
        if (same && !header) {
            ahead.stop = region.stop;
            ahead.asking = asked != nullptr;
            if (asked != nullptr)
                ahead.question = *asked;
        } else {
            ahead.cancelled = true;
        }
    }
    JoinAhead(ahead);
    if (header)
        ahead.read = std::move(ahead.header);
    return same || header;
}

// The row's reading once its record search ended (`got`: with a record), the pump stopped at
// its place.
void EndRow(RowReading& result, const Region& region, const Pump& pump, std::int64_t from,
            bool got)
{
    // A reading the limit, not the recording, ended is none.
    result.limited = got && result.again.cutat >= 0 && pump.next >= pump.stop;
    result.got = got && !result.limited;
    if (result.got && region.late)
        result.again.position = region.position;   // the lock came late in the leader
    result.framesread += pump.next - from;
}

// `asked`: the record whose header alone the retry asks of, which the reading stops after
// when its header answers; none for a reading to the end. A row read ahead asks `ahead`.
void ReadRowOn(AudioInput& audio, const Region& region, const Reading& reading, int polarity,
               RowReading& result, Ahead* ahead = nullptr, const FoundRecord* asked = nullptr)
{
    if (reading.matched) {
        MatchedRegion matched = region.matched;
        matched.channel = reading.channel;
        result.got = ReadMatched(audio, matched, result.again, result.framesread);
        result.again.position = region.position;
        return;
    }
    RecordSettings settings;
    settings.clock = reading.clock;
    settings.polarity = polarity;
    Pump pump;
    const std::int64_t from = static_cast<std::int64_t>(region.from * audio.rate);
    StartPump(pump, audio, reading, from, region.stop);
    EdgeFeed feed;
    StartFeed(feed, pump);
    if (ahead != nullptr)
        feed.more = [&pump, ahead](EdgeFeed& self) {
            std::lock_guard<std::mutex> hold(ahead->lock);
            pump.stop = ahead->cancelled ? pump.next : ahead->stop;
            const bool more = PumpBlock(pump, self);
            ahead->next = pump.next;
            return more;
        };
    result.ahead = ahead != nullptr;
    RecordSearch search;
    if (asked != nullptr)
        search.headeronly = [&](const FoundRecord& header) {
            result.headeronly = HeaderAnswers(*asked, header);
            return result.headeronly;
        };
    if (ahead != nullptr)
        search.headeronly = [&](const FoundRecord& header) {
            std::lock_guard<std::mutex> hold(ahead->lock);
            if (ahead->asking) {
                result.headeronly = HeaderAnswers(ahead->question, header);
                return result.headeronly;
            }
            // Not asked yet: kept as the reading would be if it stopped here, and read on.
            RowReading& kept = ahead->header;
            kept = result;
            kept.again = header;
            kept.headeronly = true;
            EndRow(kept, region, pump, from, true);
            kept.mixenergy = audio.mixenergy;
            kept.channelenergy = audio.channelenergy;
            kept.failed = audio.failed;
            kept.error = audio.error;
            ahead->headerat = pump.next;
            ahead->headed = true;
            return false;
        };
    const bool got = ReadRecord(feed, settings, region.from + kRetryBefore + kRetryLatest,
                                result.again, search);
    EndRow(result, region, pump, from, got);
}

// The row read on a reading of its own, or on `shared` (a file that cannot be opened again:
// a pipe), which then takes the energy and any read error at once; `ahead` when read ahead,
// `asked` as in ReadRowOn.
RowReading ReadRow(const Region& region, const Reading& row, bool inverted, AudioInput* shared,
                   Ahead* ahead = nullptr, const FoundRecord* asked = nullptr)
{
    RowReading result;
    result.done = true;
    result.inverted = inverted;
    const int polarity = RetryPolarity(row.polarity, inverted);
    if (shared != nullptr) {
        ReadRowOn(*shared, region, row, polarity, result, nullptr, asked);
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
    ReadRowOn(audio, region, row, polarity, result, ahead, asked);
    result.mixenergy = audio.mixenergy;
    result.channelenergy = audio.channelenergy;
    result.failed = audio.failed;
    result.error = audio.error;
    CloseAudio(audio);
    return result;
}

// What a pass reads, and what its retries read besides.
struct Plan {
    Channel channel = Channel::Mix;   // the pass's signal; the table's rows of the mix read it
    bool channelrows = true;          // a stereo file's retries read each channel too
    // The mix of a stereo file with channel passes to follow: it measures the channels as it
    // reads, and leaves a record where they differ to those passes.
    bool measured = false;
    const std::vector<FoundRecord>* others = nullptr;   // the mix's readings, for a channel pass
    // A record whose header shows it will be read again has its retry's first row read
    // ahead, on a thread beside the pass's; the frames of those the retries take counted.
    bool ahead = false;
    std::atomic<std::int64_t>* framesahead = nullptr;
    Cores* cores = nullptr;           // the scan's threads, when it has several
};

// The rows of the table a retry of `plan` takes, in order, on `audio`.
std::vector<Reading> RowsOf(const Plan& plan, const AudioInput& audio)
{
    std::vector<Reading> rows;
    for (std::size_t row = 1; row < sizeof kReadings / sizeof kReadings[0]; ++row) {
        Reading reading = kReadings[row];
        if (reading.channel != Channel::Mix) {
            if (audio.channels == 1 || !plan.channelrows)
                continue;
        } else {
            reading.channel = plan.channel;
        }
        rows.push_back(reading);
    }
    return rows;
}

// Read whole from clean cycles alone, and its checksum fails: what any setting reads alike.
bool CleanMismatch(const FoundRecord& record)
{
    return ReadWhole(record) && record.sum != record.checksum && HeaderClean(record) &&
           !AnyByteWith(record, ByteTrust::Repaired) && !AnyByteWith(record, ByteTrust::Doubtful);
}

bool SameReading(const FoundRecord& a, const FoundRecord& b)
{
    return a.type == b.type && a.namelength == b.namelength && a.name == b.name &&
           a.startaddress == b.startaddress && a.endaddress == b.endaddress &&
           a.checksum == b.checksum && a.body == b.body;
}

// Two readings that read every bit of the record clean, alike, and with a failing checksum:
// the tape holds those bytes, and another setting would only read them again, or, worse,
// match the sum by luck.
bool NoBetterReading(const std::vector<FoundRecord>& readings,
                     const std::vector<FoundRecord>& others)
{
    for (std::size_t i = 0; i < readings.size(); ++i) {
        if (!CleanMismatch(readings[i]))
            continue;
        for (std::size_t j = i + 1; j < readings.size(); ++j)
            if (CleanMismatch(readings[j]) && SameReading(readings[i], readings[j]))
                return true;
        for (const FoundRecord& other : others)
            if (OneLeader(SpanOf(other), SpanOf(readings[i])) &&
                CleanMismatch(other) && SameReading(readings[i], other))
                return true;
    }
    return false;
}

// Reads the region of a record not trusted again with the other rows of the table; every
// reading is a witness of the header of the best. When no row reads it whole, combines
// what the rows read. The region is the record's own: from the end of a long leader on, up
// to the end its size declares; a reading that runs into that limit is no reading of the
// record. With `threads`, that many rows are read at once, or given the scan's `cores`, as
// many as are idle then, and taken in order as one thread would take them.
// The rows are `rows`; `others` are readings of the record made before, on other signals;
// `ahead`, the first row read ahead, if it was.
// While only the record's header is in question (OnlyHeaderInQuestion, of the record and of
// the best reading), each row reads only as far as the header when that answers it
// (HeaderAnswers); should a reading with a byte the checksum settled become the best, its
// body could contradict theirs, and those rows are read again to the end.
void Retry(AudioInput& audio, FoundRecord& record, double end, unsigned threads,
           const std::vector<Reading>& rows, const std::vector<FoundRecord>& others = {},
           Ahead* ahead = nullptr, Cores* cores = nullptr)
{
    Region region = RegionFrom(record.source, record.position, record.framed);
    region.stop = static_cast<std::int64_t>(std::ceil(RecordLimit(record, end) * audio.rate));
    region.matched = MatchedStart(record, static_cast<double>(region.stop) / audio.rate);
    std::vector<FoundRecord> readings{record};
    std::vector<std::size_t> rowof{0};   // the row each reading came from
    std::size_t best = 0;
    const bool question = OnlyHeaderInQuestion(record);
    // Kept apart from `readings`, which grows while rows read at once still ask of it.
    const FoundRecord first = question ? record : FoundRecord{};
    const auto asked = [&]() -> const FoundRecord* {
        return question && OnlyHeaderInQuestion(readings[best]) ? &first : nullptr;
    };
    std::vector<RowReading> read(rows.size());
    if (ahead != nullptr && SettleAhead(*ahead, region, asked()) && !read.empty())
        read[0] = std::move(ahead->read);
    const bool inverted = record.inverted;
    AudioInput* shared = audio.spool != nullptr ? &audio : nullptr;
    if (shared != nullptr) {
        threads = 1;
        cores = nullptr;
    }
    // The row's reading taken into the file's: its energy, frames and any read error.
    const auto take = [&](const RowReading& row) {
        audio.mixenergy += row.mixenergy;
        audio.channelenergy += row.channelenergy;
        audio.framesread += row.framesread;
        if (row.ahead)
            ahead->taken += row.framesread;
        if (row.failed) {
            audio.failed = true;
            audio.error = row.error;
        }
    };
    for (std::size_t k = 0; k < rows.size() && !NoBetterReading(readings, others); ++k) {
        const Reading& reading = rows[k];
        ++record.attempts;
        if (audio.failed)
            continue;   // nothing more can be read
        if (!read[k].done && (threads > 1 || cores != nullptr)) {
            // The next rows at once, from this one on; the first alone, since it is often the
            // last: two readings alike end the retries.
            const std::size_t rest = rows.size() - k;
            std::size_t count = std::min<std::size_t>(k == 0 ? 1 : threads, rest);
            unsigned taken = 0;
            if (cores != nullptr && k > 0) {
                taken = TakeCores(*cores, static_cast<unsigned>(rest - 1));
                count = 1 + taken;
            }
            const FoundRecord* const header = asked();
            std::vector<std::thread> pool;
            for (std::size_t i = 1; i < count; ++i)
                pool.emplace_back([&, i] {
                    read[k + i] = ReadRow(region, rows[k + i], inverted, nullptr, nullptr, header);
                });
            read[k] = ReadRow(region, rows[k], inverted, nullptr, nullptr, header);
            for (std::thread& thread : pool)
                thread.join();
            if (taken > 0)
                CountCores(*cores, static_cast<int>(taken));
        }
        // Read against another polarity than the record now has, or not read yet, or read as
        // far as the header when more is asked now.
        if (!read[k].done || (reading.polarity == kOpposite && read[k].inverted != record.inverted) ||
            (read[k].headeronly && asked() == nullptr))
            read[k] = ReadRow(region, rows[k], record.inverted, shared, nullptr, asked());
        RowReading& row = read[k];
        take(row);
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
        rowof.push_back(k);
        if (Better(again, readings[best]))
            best = readings.size() - 1;
        if (question && asked() == nullptr) {
            // The rows read as far as the header, read on: what the best reading now asks.
            for (std::size_t i = readings.size(); i-- > 1;) {
                RowReading& was = read[rowof[i]];
                if (!was.headeronly)
                    continue;
                was = ReadRow(region, rows[rowof[i]], was.inverted, shared);
                take(was);
                if (was.got) {
                    was.again.attempts = readings[i].attempts;
                    was.again.channel = readings[i].channel;
                    was.again.source = readings[i].source;
                    readings[i] = was.again;
                } else {
                    readings.erase(readings.begin() + static_cast<std::ptrdiff_t>(i));
                    rowof.erase(rowof.begin() + static_cast<std::ptrdiff_t>(i));
                    if (best > i)
                        --best;
                }
            }
        }
        FoundRecord candidate = readings[best];
        ConfirmByReadings(candidate, readings, best);
        candidate.outcome = DecideOutcome(candidate);
        // A settle another reading contradicts is undone in that reading itself, which then
        // gives way to the best of the others.
        while (readings[best].checksumsettled >= 0 && candidate.checksumsettled < 0) {
            Unsettle(readings[best]);
            readings[best].outcome = DecideOutcome(readings[best]);
            for (std::size_t i = 0; i < readings.size(); ++i)
                if (Better(readings[i], readings[best]))
                    best = i;
            candidate = readings[best];
            ConfirmByReadings(candidate, readings, best);
            candidate.outcome = DecideOutcome(candidate);
        }
        candidate.attempts = record.attempts;
        record = candidate;
        if (Trusted(record.outcome) && !HeaderReadOtherwise(record, readings))
            return;
    }
    if (Trusted(record.outcome))
        return;   // the rows ran out with the header still read otherwise somewhere
    FoundRecord combined;
    if (CombineAttempts(readings, combined)) {
        combined.attempts = record.attempts;
        record = combined;
    }
}

// Starts `row`, the first of a retry, on the region of `record` (its header read) ahead.
void StartAhead(Ahead& ahead, const std::string& path, const FoundRecord& record,
                const Reading& row, double rate)
{
    CancelAhead(ahead);
    ahead.region = RegionFrom(path, record.position, record.framed);
    ahead.region.stop = static_cast<std::int64_t>(
        std::ceil((SizeLimit(record, kSlowestSpeed) + kRetryPast) * rate));
    ahead.stop = ahead.region.stop;
    ahead.next = 0;
    ahead.cancelled = false;
    ahead.read = RowReading{};
    ahead.headed = false;
    ahead.header = RowReading{};
    ahead.headerat = 0;
    ahead.asking = false;
    ahead.taken = 0;
    if (ahead.cores != nullptr)
        CountCores(*ahead.cores, -1);
    const bool inverted = record.inverted;
    ahead.thread = std::thread([&ahead, row, inverted] {
        ahead.read = ReadRow(ahead.region, row, inverted, nullptr, &ahead);
    });
}

// The header alone shows that this reading cannot trust the record: it will be read again.
bool HeaderDistrusted(const FoundRecord& record)
{
    FoundRecord header = record;
    ConfirmByItself(header);
    return record.headerdoubtful || !header.typeconfirmed || !header.nameconfirmed;
}

// Reads the stretch after a leader that led to no record again with the table's `rows` (each
// channel of a stereo file first); true with the best record read there. Like a retry, the
// rows start near the end of a long leader; they read as far as the rest of a leader and a
// header may lie after where it was lost, and a row that finds a record there is read again
// as far as the size its addresses declare. The matched row reads from the best record the
// rows before it found.
bool Recover(AudioInput& audio, const LostLeader& lost, int before, FoundRecord& found,
             const std::vector<Reading>& rows)
{
    Region region = RegionFrom(lost.source, lost.position, lost.lostat);
    const double reach = lost.lostat + kRecoverReach;
    bool any = false;
    int attempts = before;
    for (const Reading& reading : rows) {
        const int polarity = reading.polarity == kOpposite ? -1 : reading.polarity;
        region.stop = static_cast<std::int64_t>(std::ceil(reach * audio.rate));
        if (reading.matched) {
            // It starts from a record's lock: the best one the rows before framed.
            if (!any)
                continue;
            region.stop =
                static_cast<std::int64_t>(std::ceil(RecordLimit(found, reach) * audio.rate));
            region.matched = MatchedStart(found, static_cast<double>(region.stop) / audio.rate);
        }
        RowReading read;
        ReadRowOn(audio, region, reading, polarity, read);
        if (read.limited) {
            region.stop = static_cast<std::int64_t>(
                std::ceil(RecordLimit(read.again, reach) * audio.rate));
            audio.framesread += read.framesread;
            read = RowReading{};
            ReadRowOn(audio, region, reading, polarity, read);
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

constexpr double kLooseFit = 0.3;  // of a bit's tolerance: crossings of a type or name bit
                                   // farther off than this have their waveform weighed too
constexpr double kLeanest = 0.3;   // of the way to the other value's level: a type or name bit
                                   // the matched reading puts farther over is no firm bit

// Weighs the type and name of a trusted record by the matched reading where a bit of them fits
// its crossings loosely. Crossings can read a clean bit where a lossy codec left the waveform
// near half way to the other value, and the checksum covers neither field: one the matched
// reading finds leaning so is not confirmed.
void WeighTrustedHeader(AudioInput& audio, FoundRecord& record)
{
    if (!Trusted(record.outcome) || record.loosest <= kLooseFit)
        return;
    AudioInput own;
    const bool shared = audio.spool != nullptr;
    if (!shared && !OpenAudio(own, record.source)) {
        audio.failed = true;
        audio.error = own.error;
        return;
    }
    std::int64_t frames = 0;
    const HeaderLean lean = WeighHeader(shared ? audio : own, record, frames);
    audio.framesread += frames;
    if (!shared) {
        if (own.failed) {
            audio.failed = true;
            audio.error = own.error;
        }
        CloseAudio(own);
    }
    if (!lean.read)
        return;
    if (lean.type > kLeanest)
        record.typefirm = record.typeconfirmed = false;
    if (lean.name > kLeanest)
        record.namefirm = record.nameconfirmed = false;
    record.outcome = DecideOutcome(record);
}

// Records handed on while the file is still being read, and the places they lie at.
struct Handed {
    const ScanWatch* watch = nullptr;
    std::vector<LeaderSpan> places;
    std::vector<FoundRecord> heads;   // what each is, without its bytes, on a stereo file
    std::size_t count = 0;
    std::vector<LostLeader> lost;     // leaders with no record yet, not handed on yet
    std::vector<LeaderSpan> leaders;  // the places of those handed on
};

// A leader lost ahead of `position`, the place of the record the pass has come to, is lost
// for good unless a record lies at its place: it is handed on then, before that record.
void HandLeadersBefore(Handed& handed, const LeaderSpan& record)
{
    const double position = record.from;
    std::vector<LostLeader> later;
    for (const LostLeader& lost : handed.lost) {
        const auto near = [&lost](const LeaderSpan& place) { return OneLeader(place, SpanOf(lost)); };
        if (near(record) || lost.source.empty() ||
            std::any_of(handed.places.begin(), handed.places.end(), near) ||
            std::any_of(handed.leaders.begin(), handed.leaders.end(), near))
            continue;
        if (lost.position + kSameRecord >= position) {
            later.push_back(lost);
            continue;
        }
        handed.leaders.push_back(SpanOf(lost));
        handed.watch->leader(lost);
    }
    handed.lost.swap(later);
}

// What one reading of a stretch of the file found, in order: records, each with where it
// ended, and leaders that led to no record (with the record read again after one, if any).
struct Found {
    FoundRecord record;
    bool isrecord = false;
    LostLeader lost;
    bool islost = false;
    double position = 0;
    double end = 0;
    bool deferred = false;   // left to the channel passes, where the channels differ
    // Of the leader that a reading begun in the stretch before handed on: its position is
    // where that reading's leader began.
    bool inherited = false;
    bool alone = false;      // and its reading made use of its own lock's period
    // Measured: whether the channels differ, and cancel, over the record from where its
    // leader began, as the stretch's own windows show it.
    bool weighed = false;
    bool differ = false;
    bool cancels = false;
};

struct Piece {
    std::vector<Found> found;
    Windows windows;
    bool signal = false;
    bool sawtape = false;
    double mixenergy = 0;
    double channelenergy = 0;
    std::int64_t framesread = 0;
    bool failed = false;
    std::string error;
    Handover handover;
};

constexpr double kWarmUp = 1.0;        // seconds the stages run before a stretch's start
constexpr double kSameEnd = 0.05;      // seconds between two readings of one record's end
constexpr double kLockSlack = 1.0;     // seconds a leader begun before a stretch's end may take
                                       // to lock; one begun after it is the next stretch's

// A leader that led to no record, with the record read again after it, if any.
Found LostFound(AudioInput& audio, const std::string& path, const LostLeader& lost, int before,
                const std::vector<Reading>& rows)
{
    Found item;
    item.islost = true;
    item.lost = lost;
    item.lost.source = path;
    item.position = item.lost.position;
    item.end = item.lost.lostat;
    if (Recover(audio, item.lost, before, item.record, rows)) {
        item.record.source = path;
        WeighTrustedHeader(audio, item.record);
        item.lost.source.clear();   // accounted for by the record found
        item.isrecord = true;
    }
    return item;
}

// The records on `channel` whose leader begins from `start` on (the edges before it only
// warm the stages up) and before `until`, with the first row's settings: each record that
// fails read again, each leader that led to none read again after it. Each goes to `found`
// as soon as it is decided.
void ScanStretch(AudioInput& audio, const std::string& path, const Plan& plan, int before,
                 double start, double until, unsigned threads, Piece& piece,
                 const std::function<void(Found&)>& found,
                 const std::function<void(double, double)>* progress = nullptr,
                 bool joined = false, double reach = 0)
{
    Reading reading = kReadings[0];
    reading.channel = plan.channel;
    const std::vector<Reading> rows = RowsOf(plan, audio);
    Pump pump;
    const double warm = start > kWarmUp ? start - kWarmUp : 0;
    StartPump(pump, audio, reading, static_cast<std::int64_t>(warm * audio.rate));
    pump.edgesfrom = start;
    pump.progress = progress;
    if (plan.measured)
        pump.windows = &piece.windows;
    EdgeFeed feed;
    StartFeed(feed, pump);
    const RecordSettings settings{reading.polarity, reading.clock};
    // `joined`: the stretch before reads every record begun before this one's start. When
    // that start lies inside a leader, this stretch's first reading is of that leader, and
    // reads no further than its own end: a leader minutes long is not read again by every
    // stretch it spans.
    bool inleader = false;
    if (joined && start > 0) {
        pump.edgesfrom = 0;
        FeedUntil(feed, start);
        LeaderSearch probe;
        StartLeaderSearch(probe, reading.polarity);
        LeaderLock lock;
        for (std::size_t i = feed.first; i < feed.edges.size() && feed.edges[i].time < start; ++i)
            FeedLeader(probe, feed.edges[i], lock);
        inleader = probe.track[0].pairs >= kLockPairs || probe.track[1].pairs >= kLockPairs;
        DropBefore(feed, start);
    }
    FoundRecord record;
    RecordSearch search;
    // With a `reach`, a leader that goes on past the stretch's end is read only `reach`
    // seconds into the next stretch, which reads the rest of it from its own start on; the
    // two readings' states where they meet tell whether the rest is as one pass reads it.
    if (reach > 0) {
        search.handover = &piece.handover;
        if (std::isfinite(until))
            piece.handover.marks.exit = until + reach;
        if (inleader)
            piece.handover.marks.entry = start + reach;
        inleader = false;
    }
    inleader = inleader && std::isfinite(until);
    // A record this stretch reads that its header, or then a doubtful byte of its body, shows
    // will be read again has its retry begun ahead.
    Ahead ahead;
    ahead.cores = plan.cores;
    bool inrecord = false;         // `record`'s header is read, its body fills in
    std::size_t looked = 0;        // of its bytes
    const bool canahead = plan.ahead && !rows.empty() && !rows[0].matched;
    if (canahead)
        search.headed = [&](const FoundRecord& header) {
            inrecord = header.position < until;
            looked = 0;
            if (inrecord && HeaderDistrusted(header))
                StartAhead(ahead, path, header, rows[0], audio.rate);
        };
    if (inleader) {
        // Up to the stretch's end while that leader, or the record it frames, is read; on
        // as usual once it has led to no record.
        pump.stop = static_cast<std::int64_t>(std::ceil((until + kLockSlack) * audio.rate));
        feed.more = [&pump, &search](EdgeFeed& self) {
            if (!search.lost.empty())
                pump.stop = std::numeric_limits<std::int64_t>::max();
            return PumpBlock(pump, self);
        };
    }
    if (canahead)
        feed.more = [&, more = std::move(feed.more)](EdgeFeed& self) {
            for (; inrecord && !ahead.thread.joinable() && looked < record.trust.size(); ++looked)
                if (record.trust[looked] == ByteTrust::Doubtful)
                    StartAhead(ahead, path, record, rows[0], audio.rate);
            return more(self);
        };
    std::size_t lostseen = 0;
    for (;;) {
        const bool more = ReadRecord(feed, settings, until + kLockSlack, record, search);
        inrecord = false;
        if (inleader) {
            if (pump.next >= pump.stop)
                break;   // still in that leader or its record: nothing of its own here
            inleader = false;
            pump.stop = std::numeric_limits<std::int64_t>::max();
        }
        for (; lostseen < search.lost.size(); ++lostseen) {
            if (search.lost[lostseen].position >= until)
                continue;
            Found item = LostFound(audio, path, search.lost[lostseen], before, rows);
            item.inherited = static_cast<int>(lostseen) == piece.handover.entrylost;
            found(item);
        }
        if (!more || record.position >= until)
            break;   // a record of the next stretch: it reads it itself
        Found item;
        item.isrecord = true;
        item.inherited = std::exchange(piece.handover.entryrecord, false);
        item.alone = item.inherited && piece.handover.lockspeed;
        item.record = record;
        FoundRecord& kept = item.record;
        kept.source = path;
        kept.channel = audio.channels == 1 ? Channel::Mono : plan.channel;
        kept.attempts += before;
        // The first edge left, or what the pump has read: at or past the record's end.
        const double end = feed.first < feed.edges.size()
                               ? feed.edges[feed.first].time
                               : static_cast<double>(pump.next) / audio.rate;
        if (kept.outcome == Outcome::Mismatch || kept.outcome == Outcome::Unconfirmed) {
            // Where the channels differ the channel passes read the record, each channel on
            // its own; where they cancel, the mix is not worth reading again.
            bool cancels = false;
            item.weighed = plan.measured;
            item.differ = plan.measured && Differ(piece.windows, audio.rate, kept.position, end, cancels);
            item.cancels = cancels;
            if (item.differ) {
                item.deferred = true;
                Plan mix = plan;
                mix.channelrows = false;
                Retry(audio, kept, end, threads,
                      cancels ? std::vector<Reading>{} : RowsOf(mix, audio), {}, nullptr,
                      plan.cores);
            } else {
                static const std::vector<FoundRecord> none;
                Retry(audio, kept, end, threads, rows,
                      plan.others != nullptr ? *plan.others : none, &ahead, plan.cores);
            }
        }
        CancelAhead(ahead);
        if (plan.framesahead != nullptr)
            *plan.framesahead += std::exchange(ahead.taken, 0);
        WeighTrustedHeader(audio, kept);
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

// A stretch of the file, in seconds.
struct Span {
    double from = 0;
    double to = 0;
};

// One pass over the file as `plan` reads it. Given `handed`, the pass shows its progress, and
// a record no later pass can replace is handed on at once; the others are kept here.
struct Pass {
    AudioInput* audio = nullptr;
    const std::string* path = nullptr;
    Plan plan;
    int before = 0;
    Handed* handed = nullptr;
    std::vector<FoundRecord> records;
    std::vector<LostLeader> lost;
    bool signal = false;
    bool sawtape = false;
    Windows windows;                 // measured: the channels' energies
    std::vector<Span> spans;         // measured: where each record lies
    std::vector<Span> deferred;      // measured: records left to the channel passes
    // Measured: records the channel passes leave as they are, but that lie after one that
    // waits for them, so handed on after it.
    std::vector<FoundRecord> held;
    std::vector<double> ends;        // where each of `records` ended, as read
};

Pass MakePass(AudioInput& audio, const std::string& path, const Plan& plan, int before,
              Handed* handed = nullptr)
{
    Pass pass;
    pass.audio = &audio;
    pass.path = &path;
    pass.plan = plan;
    pass.before = before;
    pass.handed = handed;
    return pass;
}

// The windows of `from` read whole that `into` has not.
void TakeWindows(Windows& into, const Windows& from)
{
    for (std::size_t i = 0; i < from.list.size(); ++i) {
        Window& window = WindowAt(into, from.first + i);
        if (WholeWindow(from.list[i]) && !WholeWindow(window))
            window = from.list[i];
    }
}

void Keep(Pass& pass, Found& found)
{
    // One pass reads the file in order: its leaders with no record can be told in place.
    Handed* handed = pass.handed;
    const bool inplace = handed != nullptr && handed->watch->leader && !pass.plan.measured;
    if (found.islost)
        (inplace ? handed->lost : pass.lost).push_back(found.lost);
    if (!found.isrecord)
        return;
    FoundRecord& record = found.record;
    if (inplace)
        HandLeadersBefore(*handed, SpanOf(record));
    if (pass.plan.measured) {
        pass.spans.push_back(Span{found.position, found.end});
        if (found.deferred)
            pass.deferred.push_back(Span{found.position, found.end});
    }
    // Only a measured pass has later passes, and they never replace a reading verified on
    // the mix; one that only a channel read may lie beside another program on the other.
    if (handed != nullptr && handed->watch->record &&
        (!pass.plan.measured ||
         (record.outcome == Outcome::Verified && record.channel == Channel::Mix))) {
        handed->places.push_back(SpanOf(record));
        if (pass.plan.measured) {
            FoundRecord head = record;
            head.body.clear();
            head.trust.clear();
            head.bytetime.clear();
            head.body.shrink_to_fit();
            head.trust.shrink_to_fit();
            head.bytetime.shrink_to_fit();
            handed->heads.push_back(std::move(head));
        }
        ++handed->count;
        // The report follows the side: nothing is handed on ahead of a record or a leader
        // that the channel passes may still settle.
        if (pass.plan.measured && (!pass.records.empty() || !pass.lost.empty()))
            pass.held.push_back(record);
        else
            handed->watch->record(record);
        return;
    }
    pass.records.push_back(record);
    pass.ends.push_back(found.end);
}

constexpr double kHandOverShare = 0.25;   // of a stretch: how far its readings of a long
                                          // leader go on into the next
constexpr double kHandOverMost = 30;      // seconds
// Seconds of leader that bring two readings begun at different places to the same state, to
// the last bit: the places of a 1's crossings follow by 1/32 a 1, and a leader byte holds one
// 1, so about 1200 bytes, 17 s at the nominal speed, 24 s at the slowest. It is also more
// than a whole leader and the leader a retry reads again, so that neither tells them apart.
constexpr double kHandOverLeast = 25;

// How far a stretch's reading of a long leader reads into the next stretch, which reads the
// rest of the leader: 0, each reading its leaders to their ends, for stretches too short.
double HandOverReach(double stretch)
{
    const double reach = std::min(kHandOverMost, kHandOverShare * stretch);
    return reach >= kHandOverLeast ? reach : 0;
}

// A stretch's reading of a long leader handed on to the next, as the stretches are joined.
struct Pending {
    bool any = false;
    bool usable = false;      // it reads as one pass does from where it stopped
    LeaderState state;
    double leaderstart = 0;
    double calibrated = 0;
    double period = 0;        // of its lock
    bool open = false;        // it took the place of the leader `lost`, still open
    LostLeader lost;
};

// What the stretch just joined hands on: its first reading, gone on with (`goeson`) the one
// handed on before, stopped again; or a reading begun in it, `mine` when its leader began
// there too. `lostfrom`: where the leader taken over began, for the one its first reading lost.
void HandOn(Pending& pending, const Handover& handover, bool goeson, double lostfrom, bool mine)
{
    if (!handover.handed) {
        pending = Pending{};
    } else if (handover.handedentry) {
        if (goeson)
            pending.state = handover.marks.atexit;
        else
            pending = Pending{};   // read already past where it stopped
    } else if (!mine && !handover.held) {
        pending = Pending{};       // the next stretch's from its start
    } else {
        Pending next;
        next.any = true;
        // The leader it took the place of is known only where the first reading went on
        // with the one handed on; one begun after the stretch's end is read alone after it.
        next.usable = mine && (!handover.openisentry || goeson);
        next.state = handover.marks.atexit;
        next.leaderstart = handover.leaderstart;
        next.calibrated = handover.handedcalibrated;
        next.period = handover.handedperiod;
        next.open = handover.held;
        next.lost = handover.open;
        if (handover.openisentry && goeson)
            next.lost.position = lostfrom;
        pending = next;
    }
}

void RunPass(Pass& pass, const std::vector<double>& starts, unsigned threads)
{
    AudioInput& audio = *pass.audio;
    const std::function<void(double, double)>* progress =
        pass.handed != nullptr ? &pass.handed->watch->progress : nullptr;
    const auto keep = [&pass](Found& found) { Keep(pass, found); };
    if (starts.size() == 1) {
        Piece piece;
        ScanStretch(audio, *pass.path, pass.plan, pass.before, 0,
                    std::numeric_limits<double>::infinity(), threads, piece, keep, progress);
        pass.windows = std::move(piece.windows);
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
    const double reach = HandOverReach(starts[1] - starts[0]);
    const auto work = [&](std::size_t i) {
        Piece& piece = pieces[i];
        AudioInput own;
        if (!OpenAudio(own, *pass.path)) {
            piece.failed = true;
            piece.error = own.error;
            return;
        }
        if (pass.plan.cores != nullptr)
            CountCores(*pass.plan.cores, -1);
        ScanStretch(own, *pass.path, pass.plan, pass.before, starts[i], until(i), each, piece,
                    [&piece](Found& found) { piece.found.push_back(std::move(found)); }, nullptr,
                    true, reach);
        if (pass.plan.cores != nullptr)
            CountCores(*pass.plan.cores, 1);
        piece.mixenergy = own.mixenergy;
        piece.channelenergy = own.channelenergy;
        piece.framesread = own.framesread;
        piece.failed = own.failed;
        piece.error = own.error;
        CloseAudio(own);
    };
    double ended = 0;   // where the last record taken ended
    Pending pending;   // the reading of a long leader the stretch joined last handed on
    // This stretch read again from where the last record taken ended, as one pass would go
    // on, to every record begun in it read to its end.
    const auto again = [&](std::size_t i) {
        Piece more;
        ScanStretch(audio, *pass.path, pass.plan, pass.before, ended, until(i), threads, more,
                    [&](Found& found) {
                        Keep(pass, found);
                        ended = std::max(ended, found.end);
                    });
        pass.signal = pass.signal || more.signal;
        pass.sawtape = pass.sawtape || more.sawtape;
        TakeWindows(pass.windows, more.windows);
        pending = Pending{};
    };
    const auto take = [&](Found& found) {
        Keep(pass, found);
        ended = std::max(ended, found.end);
    };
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
        TakeWindows(pass.windows, piece.windows);
        const Handover& handover = piece.handover;
        // The stretch's first reading goes on with the leader handed on when it came to the
        // same state there and its period kept within the bounds of either lock.
        bool goeson = pending.any && pending.usable && handover.marks.entered &&
                      handover.entryended &&
                      SameState(pending.state, handover.marks.atentry) &&
                      WithinBounds(handover.lowest, handover.highest, pending.calibrated) &&
                      WithinBounds(handover.lowest, handover.highest, handover.calibrated);
        for (const Found& found : piece.found) {
            goeson = goeson && !(found.inherited && found.alone);
            // The channels weighed over the whole of a record whose leader began stretches
            // before: its reading here holds when they weigh as over this stretch's part.
            bool cancels = false;
            goeson = goeson && !(found.inherited && found.weighed &&
                                 (Differ(pass.windows, audio.rate, pending.leaderstart, found.end,
                                         cancels) != found.differ ||
                                  cancels != found.cancels));
        }
        // The leader the first reading went on with ended the one it took the place of,
        // or left that one lost before it.
        const bool same = pending.open && TakesPlaceOf(pending.lost, handover.entryleaderend,
                                                       pending.period);
        const auto lostbefore = [&] {
            if (!pending.open || same)
                return;
            Found lost = LostFound(audio, *pass.path, pending.lost, pass.before,
                                   RowsOf(pass.plan, audio));
            take(lost);
        };
        // Where the leader the first reading lost began.
        const double lostfrom = same ? pending.lost.position : pending.leaderstart;
        // A leader handed on that this stretch does not go on with, or one this stretch's
        // first reading goes on with that nothing before handed on, not yet read past: one
        // pass reads it alone.
        if ((pending.any && !goeson) ||
            (!pending.any && handover.handedentry && ended < handover.marks.atexit.start)) {
            again(i);
        } else {
            bool readagain = false;
            for (Found& found : piece.found) {
                if (found.inherited && goeson) {
                    lostbefore();
                    if (found.islost) {
                        found.position = found.lost.position = lostfrom;
                        if (found.isrecord)
                            found.record.position = lostfrom;
                    } else {
                        found.position = found.record.position = pending.leaderstart;
                    }
                }
                if (found.position >= ended) {
                    take(found);
                    continue;
                }
                if (found.end <= ended + kSameEnd)
                    continue;   // the record before, or a part of it, read again
                // A reading begun inside the record before ran on past its end: this stretch
                // is read again from there, as one pass would go on.
                again(i);
                readagain = true;
                break;
            }
            // The first reading lost the leader and the one found again after it goes on.
            if (!readagain && goeson && handover.openisentry)
                lostbefore();
            if (!readagain)
                HandOn(pending, handover, goeson, lostfrom, handover.leaderstart < until(i));
        }
        piece = Piece{};
        const double length = static_cast<double>(audio.frames) / audio.rate;
        if (progress != nullptr && *progress)
            (*progress)(std::min(until(i), length), length);
    };
    InOrder(starts.size(), threads, work, join);
}

constexpr double kCarries = 10;        // a channel's energy over the side's floor where it
                                       // carries a signal of its own: 10 dB
constexpr double kFloorShare = 0.1;    // the quietest share of the windows: the side's floor
constexpr double kRegionMargin = 0.5;  // seconds read before and after a stretch of the channels
                                       // beyond its windows, for a leader begun in the one before
constexpr double kChannelStretch = 0.5;   // of a file's stretch: the two channels' passes run at
                                          // once on half the threads each, in shorter parts

// Where each channel of a stereo file is read alone, from the mix's pass: the records it left
// to them, and the stretches where both channels carry a signal well above the side's floor
// and differ (a program on each, or one on the one channel and noise on the other, or
// channels that cancel), widened to the whole of each record of the mix that lies there.
std::vector<Span> ChannelSpans(const Pass& mix)
{
    const AudioInput& audio = *mix.audio;
    const Windows& windows = mix.windows;
    const auto carry = [](const Window& w) { return std::min(w.left, 2 * w.each - w.left); };
    std::vector<double> carries;
    for (const Window& window : windows.list)
        if (WholeWindow(window))
            carries.push_back(carry(window));
    double floor = 0;
    // A side whose mix cancels throughout may have no quiet stretch to take a floor from.
    if (!carries.empty() && !MixCancels(audio)) {
        const auto at = carries.begin() + static_cast<std::ptrdiff_t>(
                                              kFloorShare * static_cast<double>(carries.size()));
        std::nth_element(carries.begin(), at, carries.end());
        floor = *at;
    }
    const double seconds = static_cast<double>(kWindowFrames) / audio.rate;
    std::vector<Span> spans = mix.deferred;
    for (std::size_t k = 0; k < windows.list.size(); ++k) {
        const Window& w = windows.list[k];
        if (!WindowDiffers(w) || !(carry(w) > kCarries * floor))
            continue;
        const double i = static_cast<double>(windows.first + k);
        Span span{i * seconds, (i + 1) * seconds};
        for (const Span& record : mix.spans)
            if (record.from < span.to && record.to > span.from) {
                span.from = std::min(span.from, record.from);
                span.to = std::max(span.to, record.to);
            }
        spans.push_back(span);
    }
    for (Span& span : spans) {
        span.from = std::max(0.0, span.from - seconds - kRegionMargin);
        span.to += seconds + kRegionMargin;
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.from < b.from; });
    std::vector<Span> joined;
    for (const Span& span : spans) {
        if (!joined.empty() && span.from <= joined.back().to + kWarmUp)
            joined.back().to = std::max(joined.back().to, span.to);
        else
            joined.push_back(span);
    }
    return joined;
}

// A stretch of a channel's pass: a span, or a part of a long one, read from `from` up to the
// leaders before `until`; `first` the span's beginning.
struct SpanPart {
    double from = 0;
    double until = 0;
    bool first = true;
};

// The parts of `spans` read at once: a span longer than two stretches is cut as a file is.
std::vector<SpanPart> PartsOf(const std::vector<Span>& spans, double stretch)
{
    std::vector<SpanPart> parts;
    for (const Span& span : spans) {
        parts.push_back(SpanPart{span.from, span.to, true});
        if (stretch <= 0 || !(span.to - span.from > 2 * stretch))
            continue;
        for (double at = span.from + stretch; at + stretch / 2 < span.to; at += stretch) {
            parts.back().until = at;
            parts.push_back(SpanPart{at, span.to, false});
        }
    }
    return parts;
}

// A channel's pass over `spans` only: the records whose leaders begin there, each read to its
// end, in order. With threads the spans, and the stretches of a long one, are read at once,
// each on a reading of the file of its own, and joined in order as one pass over each span
// would have them: a part that pass would begin later, where a record before it ran on into
// it, is read again from there.
void RunSpans(Pass& pass, const std::vector<Span>& spans, unsigned threads, double stretch)
{
    double ended = 0;   // where the last record taken ended
    const auto take = [&pass, &ended](Found& found) {
        if (found.position < ended)
            return;   // the record before, read again
        Keep(pass, found);
        ended = std::max(ended, found.end);
    };
    // Read on the pass's own reading of the file, from where one pass would be.
    const auto inturn = [&](const SpanPart& part) {
        Piece piece;
        ScanStretch(*pass.audio, *pass.path, pass.plan, pass.before, std::max(part.from, ended),
                    part.until, threads, piece, take);
        pass.signal = pass.signal || piece.signal;
        pass.sawtape = pass.sawtape || piece.sawtape;
    };
    if (threads <= 1 || pass.audio->spool != nullptr) {
        for (const Span& span : spans) {
            if (pass.audio->failed)
                break;
            inturn(SpanPart{span.from, span.to, true});
        }
        return;
    }
    const std::vector<SpanPart> parts = PartsOf(spans, stretch);
    std::vector<Piece> pieces(parts.size());
    const unsigned each = std::max(1u, threads / static_cast<unsigned>(
                                                     std::min<std::size_t>(threads, parts.size())));
    const auto work = [&](std::size_t i) {
        Piece& piece = pieces[i];
        AudioInput own;
        if (!OpenAudio(own, *pass.path)) {
            piece.failed = true;
            piece.error = own.error;
            return;
        }
        ScanStretch(own, *pass.path, pass.plan, pass.before, parts[i].from, parts[i].until, each,
                    piece, [&piece](Found& found) { piece.found.push_back(std::move(found)); },
                    nullptr, !parts[i].first);
        piece.framesread = own.framesread;
        piece.failed = own.failed;
        piece.error = own.error;
        CloseAudio(own);
    };
    const auto join = [&](std::size_t i) {
        const Piece piece = std::move(pieces[i]);
        pieces[i] = Piece{};
        AudioInput& audio = *pass.audio;
        const SpanPart& part = parts[i];
        if (audio.failed)
            return;   // nothing more is read
        if (part.first && ended > part.from) {
            inturn(part);
            return;
        }
        audio.framesread += piece.framesread;
        if (piece.failed) {
            audio.failed = true;
            audio.error = piece.error;
        }
        pass.signal = pass.signal || piece.signal;
        pass.sawtape = pass.sawtape || piece.sawtape;
        for (Found found : piece.found) {
            if (part.first || found.position >= ended) {
                take(found);
                continue;
            }
            if (found.end <= ended + kSameEnd)
                continue;   // the record before, or a part of it, read again
            // A reading begun inside the record before ran on past its end: this part is read
            // again from there, as one pass would go on.
            inturn(SpanPart{ended, part.until, false});
            break;
        }
    };
    InOrder(parts.size(), threads, work, join);
}

// The two channels' passes at once, the left over `leftspans` and the right over `rightspans`,
// each on a reading of the file of its own (one with nothing to read leaves the other every
// thread), with the result one after the other would give: a read error in the first leaves
// nothing for the second to read.
void RunChannels(AudioInput& audio, const std::string& path, Pass& left, Pass& right,
                 const std::vector<Span>& leftspans, const std::vector<Span>& rightspans,
                 unsigned threads, double stretch)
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
    const unsigned half =
        leftspans.empty() ? threads : rightspans.empty() ? 0 : std::max(1u, threads / 2);
    std::thread second([&] {
        if (rightaudio.file != nullptr && !rightspans.empty())
            RunSpans(right, rightspans, std::max(1u, half), stretch);
    });
    if (leftaudio.file != nullptr && !leftspans.empty())
        RunSpans(left, leftspans, std::max(1u, threads - half), stretch);
    second.join();
    for (int i = 0; i < 2; ++i) {
        passes[i]->audio = &audio;
        audio.framesread += inputs[i]->framesread;
        CloseAudio(*inputs[i]);
    }
    if (leftaudio.failed) {
        audio.failed = true;
        audio.error = leftaudio.error;
        right = MakePass(audio, path, right.plan, right.before);
    } else if (rightaudio.failed) {
        audio.failed = true;
        audio.error = rightaudio.error;
    }
}

constexpr double kAlone = 2.0;   // one channel's energy against the other's where it carries a
                                 // signal the other does not: 3 dB

// The energies of the left and the right channel over the windows read whole between `from`
// and `to` (seconds); whether in one of them either carries kAlone × the other's; the mean
// energy of the quietest; and whether in one the channels, not cancelling, carry kCarries ×
// `floor`.
struct SideEnergies {
    double left = 0;
    double right = 0;
    bool alone[2] = {false, false};   // the left, the right
    double quietest = std::numeric_limits<double>::infinity();
    bool loud = false;
};

SideEnergies EnergiesOver(const Windows& windows, int rate, double from, double to,
                          double floor = std::numeric_limits<double>::infinity())
{
    const double seconds = static_cast<double>(kWindowFrames) / rate;
    const auto first = static_cast<std::size_t>(std::max(0.0, std::ceil(from / seconds)));
    const auto last = static_cast<std::size_t>(std::max(0.0, std::floor(to / seconds)));
    SideEnergies energies;
    const std::size_t end = windows.first + windows.list.size();
    for (std::size_t i = std::max(first, windows.first); i < last && i < end; ++i) {
        const Window& window = windows.list[i - windows.first];
        if (!WholeWindow(window))
            continue;
        const double right = 2 * window.each - window.left;
        energies.left += window.left;
        energies.right += right;
        energies.alone[0] = energies.alone[0] || window.left > kAlone * right;
        energies.alone[1] = energies.alone[1] || right > kAlone * window.left;
        energies.quietest = std::min(energies.quietest, window.each);
        energies.loud = energies.loud || (window.mix >= kCancelling * window.each &&
                                          window.each > kCarries * floor);
    }
    return energies;
}

constexpr double kFollows = 2.0;   // a channel's energy against the other's where the two
                                  // cancel: the mix follows the stronger, 3 dB

// Where the channels cancel over a whole span, one carries the other's signal inverted and the
// mix follows the stronger of them: the weaker is read there first (the left when neither is
// clearly so), and the stronger after it only where the weaker's reading leaves it something
// to add. Elsewhere both at once.
struct ChannelPlan {
    std::vector<Span> first[2];    // the left's, the right's
    std::vector<Span> second[2];   // spans where that channel is the stronger
};

ChannelPlan PlanChannels(const Pass& mix, const std::vector<Span>& spans)
{
    ChannelPlan plan;
    for (const Span& span : spans) {
        bool cancels = false;
        if (!Differ(mix.windows, mix.audio->rate, span.from, span.to, cancels) || !cancels) {
            plan.first[0].push_back(span);
            plan.first[1].push_back(span);
            continue;
        }
        const SideEnergies energies =
            EnergiesOver(mix.windows, mix.audio->rate, span.from, span.to);
        const int stronger = energies.left > kFollows * energies.right ? 0 : 1;
        plan.first[1 - stronger].push_back(span);
        plan.second[stronger].push_back(span);
    }
    return plan;
}

// The reading of a record on the channel read first (`weaker`: 0 the left, 1 the right) that
// the other's could only repeat, where the channels cancel over it: verified, or, where the
// other is clearly the stronger and the mix follows it, read whole from clean cycles with the
// same failing checksum as the mix.
bool Settles(const FoundRecord& record, double end, int weaker, const Pass& mix,
             const std::vector<FoundRecord>& mixrecords)
{
    bool cancels = false;
    if (!Differ(mix.windows, mix.audio->rate, record.position, end, cancels) || !cancels)
        return false;
    if (record.outcome == Outcome::Verified)
        return true;
    const SideEnergies energies = EnergiesOver(mix.windows, mix.audio->rate, record.position, end);
    const double own[] = {energies.left, energies.right};
    return own[1 - weaker] > kFollows * own[weaker] && CleanMismatch(record) &&
           std::any_of(mixrecords.begin(), mixrecords.end(), [&record](const FoundRecord& m) {
               return OneLeader(SpanOf(m), SpanOf(record)) && CleanMismatch(m) &&
                      SameReading(m, record);
           });
}

// What of `spans` the stronger channel (`stronger`: 0 the left, 1 the right) still reads after
// the `weaker`'s pass: all but the records that settled, each from where its leader may begin
// to where it ended, and but the stretches between them where the weaker read nothing, the
// stronger carries nothing the weaker does not, and the channels either cancel (the one
// signal on both) or are as quiet as the span's quietest window.
std::vector<Span> Unsettled(const std::vector<Span>& spans, int stronger, const Pass& weaker,
                            const Pass& mix, const std::vector<FoundRecord>& mixrecords)
{
    std::vector<Span> settled;
    for (std::size_t i = 0; i < weaker.records.size(); ++i)
        if (Settles(weaker.records[i], weaker.ends[i], 1 - stronger, mix, mixrecords))
            settled.push_back(Span{weaker.records[i].position - kSameRecord, weaker.ends[i]});
    std::sort(settled.begin(), settled.end(),
              [](const Span& a, const Span& b) { return a.from < b.from; });
    const int rate = mix.audio->rate;
    std::vector<Span> rest;
    for (const Span& span : spans) {
        const double floor = EnergiesOver(mix.windows, rate, span.from, span.to).quietest;
        const auto keep = [&](double from, double to) {
            const auto inside = [from, to](double at) { return at >= from && at < to; };
            const bool read =
                std::any_of(weaker.records.begin(), weaker.records.end(),
                            [&inside](const FoundRecord& r) { return inside(r.position); }) ||
                std::any_of(weaker.lost.begin(), weaker.lost.end(),
                            [&inside](const LostLeader& l) { return inside(l.position); });
            const SideEnergies energies = EnergiesOver(mix.windows, rate, from, to, floor);
            if (read || energies.alone[stronger] || energies.loud)
                rest.push_back(Span{from, to});
        };
        double from = span.from;
        for (const Span& record : settled) {
            if (record.to <= from || record.from >= span.to)
                continue;
            if (record.from > from)
                keep(from, record.from);
            from = std::max(from, record.to);
        }
        if (from < span.to)
            keep(from, span.to);
    }
    return rest;
}

// A channel's pass read over two sets of spans, put back in the order of the side.
void InSideOrder(Pass& pass)
{
    std::vector<std::size_t> order(pass.records.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&pass](std::size_t a, std::size_t b) {
        return pass.records[a].position < pass.records[b].position;
    });
    std::vector<FoundRecord> records;
    std::vector<double> ends;
    for (std::size_t i : order) {
        records.push_back(std::move(pass.records[i]));
        ends.push_back(pass.ends[i]);
    }
    pass.records = std::move(records);
    pass.ends = std::move(ends);
    std::stable_sort(pass.lost.begin(), pass.lost.end(),
                     [](const LostLeader& a, const LostLeader& b) {
                         return a.position < b.position;
                     });
}

// Two readings of one program: the same type, name and addresses.
bool SameProgram(const FoundRecord& a, const FoundRecord& b)
{
    return a.startaddress == b.startaddress && a.endaddress == b.endaddress && a.type == b.type &&
           a.name == b.name;
}

// A reading of the same record from another signal that read the type or the name clean and
// otherwise leaves it unconfirmed in `record`.
void ConfirmAgainst(FoundRecord& record, const FoundRecord& witness)
{
    if (!ReadWhole(record) || !ReadWhole(witness) || !HeaderClean(witness) ||
        witness.startaddress != record.startaddress || witness.endaddress != record.endaddress)
        return;
    if (witness.type != record.type)
        record.typeconfirmed = false;
    if (witness.namelength != record.namelength || witness.name != record.name)
        record.nameconfirmed = false;
    record.outcome = DecideOutcome(record);
}

// Adds the records of another pass: a better reading replaces the one at its place, each the
// other's witness; none replaces one already handed on, but a program trusted beside it that
// differs from it is a record of its own.
void MergePass(std::vector<FoundRecord>& records, const std::vector<FoundRecord>& other,
               const Handed& handed)
{
    for (const FoundRecord& record : other) {
        const auto beside = [&record](const FoundRecord& head) {
            return OneLeader(SpanOf(head), SpanOf(record)) &&
                   (!Trusted(record.outcome) || SameProgram(head, record));
        };
        if (std::any_of(handed.heads.begin(), handed.heads.end(), beside))
            continue;
        auto at = std::find_if(records.begin(), records.end(), [&record](const FoundRecord& r) {
            return OneLeader(SpanOf(r), SpanOf(record));
        });
        if (at != records.end()) {
            // A program the other channel does not carry is a record of its own.
            if (Trusted(record.outcome) && Trusted(at->outcome) && !SameProgram(record, *at)) {
                records.insert(at + 1, record);
            } else {
                // The reading kept counts every setting tried on the record, on any signal.
                const int attempts = std::max(at->attempts, record.attempts);
                if (Better(record, *at)) {
                    const FoundRecord before = *at;
                    *at = record;
                    ConfirmAgainst(*at, before);
                } else {
                    ConfirmAgainst(*at, record);
                }
                at->attempts = attempts;
            }
        } else {
            records.insert(std::find_if(records.begin(), records.end(),
                                        [&record](const FoundRecord& r) {
                                            return r.position > record.position;
                                        }),
                           record);
        }
    }
}

// Hands on what the scan kept to the end, in the order of the side: the records held behind
// one that waited, those the channel passes settled and, when the caller takes them in place,
// the leaders with no record; each list keeps its own order among equal places.
void HandInOrder(const ScanWatch& watch, std::vector<FoundRecord>& held,
                 std::vector<FoundRecord>& records, std::vector<LostLeader>& leaders)
{
    struct Item {
        double position = 0;
        FoundRecord* record = nullptr;   // or null for the leader
        const LostLeader* leader = nullptr;
    };
    const auto earlier = [](const Item& a, const Item& b) { return a.position < b.position; };
    std::vector<Item> kept;
    std::vector<Item> settled;
    for (FoundRecord& record : held)
        kept.push_back(Item{record.position, &record, nullptr});
    for (FoundRecord& record : records)
        settled.push_back(Item{record.position, &record, nullptr});
    std::vector<Item> lost;
    if (watch.leader) {
        for (const LostLeader& leader : leaders)
            lost.push_back(Item{leader.position, nullptr, &leader});
        std::stable_sort(lost.begin(), lost.end(), earlier);
    }
    std::vector<Item> some;
    std::merge(kept.begin(), kept.end(), settled.begin(), settled.end(), std::back_inserter(some),
               earlier);
    std::vector<Item> all;
    std::merge(some.begin(), some.end(), lost.begin(), lost.end(), std::back_inserter(all),
               earlier);
    for (const Item& item : all) {
        if (item.record != nullptr)
            watch.record(*item.record);
        else
            watch.leader(*item.leader);
    }
    if (watch.leader)
        leaders.clear();
}

} // namespace

bool AheadHolds(std::int64_t reached, std::int64_t ownstop, std::int64_t stop)
{
    // Nothing read at or past the limit, and no block cut short by its own stop.
    return reached < stop && (reached < ownstop || ownstop == stop);
}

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
    // Asked for one signal, the scan reads it alone; else the mix, with each channel of a
    // stereo file read where the mix fails or the channels differ, stretch by stretch.
    Plan plan;
    plan.channel = options.channel.value_or(Channel::Mix);
    plan.channelrows = !options.channel.has_value();
    plan.measured = plan.channelrows && audio.channels == 2;
    plan.ahead = options.threads > 1 && audio.spool == nullptr;
    std::atomic<std::int64_t> framesahead{0};
    plan.framesahead = &framesahead;
    Cores cores;
    cores.idle = static_cast<int>(options.threads) - 1;   // this one's
    if (options.threads > 1 && audio.spool == nullptr)
        plan.cores = &cores;
    Pass mix = MakePass(audio, path, plan, 0, &handed);
    RunPass(mix, starts, options.threads);
    result.records = std::move(mix.records);
    std::vector<LostLeader> lostleaders = std::move(mix.lost);
    bool signal = mix.signal;
    bool sawtape = mix.sawtape;
    const std::vector<Span> spans =
        plan.measured && !audio.failed ? ChannelSpans(mix) : std::vector<Span>{};
    if (!spans.empty()) {
        Plan each;
        each.channelrows = false;
        each.others = &result.records;
        each.ahead = plan.ahead;
        each.cores = plan.cores;
        each.channel = Channel::Left;
        Pass left = MakePass(audio, path, each, 1);
        each.channel = Channel::Right;
        Pass right = MakePass(audio, path, each, 2);
        const double stretch = kChannelStretch * options.stretch;
        const ChannelPlan channels = PlanChannels(mix, spans);
        const bool atonce = options.threads > 1 && audio.spool == nullptr;
        const auto run = [&](const std::vector<Span>& leftspans,
                             const std::vector<Span>& rightspans) {
            if (atonce) {
                RunChannels(audio, path, left, right, leftspans, rightspans, options.threads,
                            stretch);
                return;
            }
            RunSpans(left, leftspans, options.threads, stretch);
            RunSpans(right, rightspans, options.threads, stretch);
        };
        run(channels.first[0], channels.first[1]);
        std::vector<FoundRecord> witnesses;
        if ((!channels.second[0].empty() || !channels.second[1].empty()) && !audio.failed) {
            const std::vector<Span> rest[] = {
                Unsettled(channels.second[0], 0, right, mix, result.records),
                Unsettled(channels.second[1], 1, left, mix, result.records)};
            // The other channel's readings are witnesses too: one alike ends a retry.
            witnesses = result.records;
            witnesses.insert(witnesses.end(), left.records.begin(), left.records.end());
            witnesses.insert(witnesses.end(), right.records.begin(), right.records.end());
            left.plan.others = &witnesses;
            right.plan.others = &witnesses;
            run(rest[0], rest[1]);
            InSideOrder(left);
            InSideOrder(right);
        }
        MergePass(result.records, left.records, handed);
        MergePass(result.records, right.records, handed);
        lostleaders.insert(lostleaders.end(), left.lost.begin(), left.lost.end());
        lostleaders.insert(lostleaders.end(), right.lost.begin(), right.lost.end());
        signal = signal || left.signal || right.signal;
        sawtape = sawtape || left.sawtape || right.sawtape;
    }
    // Every leader is accounted for: by a record at its place, or as a leader with none.
    lostleaders.insert(lostleaders.end(), handed.lost.begin(), handed.lost.end());
    for (const LostLeader& lost : lostleaders) {
        const auto near = [&lost](const LeaderSpan& place) { return OneLeader(place, SpanOf(lost)); };
        if (lost.source.empty() || std::any_of(handed.places.begin(), handed.places.end(), near) ||
            std::any_of(handed.leaders.begin(), handed.leaders.end(), near) ||
            std::any_of(result.records.begin(), result.records.end(),
                        [&near](const FoundRecord& r) { return near(SpanOf(r)); }) ||
            std::any_of(result.leaders.begin(), result.leaders.end(),
                        [&near](const LostLeader& l) { return near(SpanOf(l)); }))
            continue;
        result.leaders.push_back(lost);
    }
    const std::size_t found = result.records.size() + handed.count;
    if (watch.record) {
        HandInOrder(watch, mix.held, result.records, result.leaders);
        result.records.clear();
    }
    result.readable = !audio.failed;
    result.secondsread = static_cast<double>(audio.framesread) / audio.rate;
    result.secondsahead = static_cast<double>(framesahead.load()) / audio.rate;
    if (audio.failed)
        result.error = audio.error;
    else if (found == 0)
        result.error = sawtape || signal ? "no record found" : "no signal found";
    CloseAudio(audio);
    return result;
}
