// SPDX-License-Identifier: MIT
// The inspection pictures. The stretch is read again from the capture through the same
// stages the scan uses, with the first reading's settings, so the picture shows what the
// scan saw; the bytes and their trust come from the record itself.
#include "Inspect.h"

#include "Audio.h"
#include "Condition.h"
#include "Names.h"
#include "Output.h"
#include "Report.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Turns the places where a record was read with doubt into pairs of files, an SVG picture and a
// WAV. InspectRecord drives the rest: InspectPlaces chooses the places, then for each one
// ReadStretch fills a Stretch, StretchSvg draws it and WriteStretchWav saves its samples. Each
// place opens the capture anew and starts its own filters, so no signal state passes from one
// place to the next. The first failure ends the work, and the pairs finished before it stay on
// disk and in the returned list.
constexpr double kByteSeconds = static_cast<double>(kSamplesPerByte) / kSampleRate;   // nominal
constexpr double kContextBytes = 1.5;   // bytes shown on each side of the place
constexpr double kSettleSeconds = 0.05; // read before the stretch, for the filters to settle
constexpr float kHysteresis = 0.30f;    // the scan's first reading

// The picture's layout, in pixels.
constexpr double kLeft = 10;
constexpr double kPlotWidth = kPictureWidth - 2 * kLeft;
constexpr double kPlotTop = 50;
constexpr double kPlotBottom = 290;
constexpr double kMiddle = (kPlotTop + kPlotBottom) / 2;
// (290 - 50) / 2 - 10 = 110, so a curve around the middle at 170 runs from 60 to 280 and keeps 10
// pixels clear of the plot's edges.
constexpr double kHalfHeight = (kPlotBottom - kPlotTop) / 2 - 10;
constexpr double kBitsLine = 307;
constexpr double kValueLine = 326;
constexpr double kTrustLine = 342;
// Below kPlotBottom, so that a byte's box also encloses its bits, value and trust, written at 307,
// 326 and 342.
constexpr double kBytesBottom = 350;
constexpr double kLegendLine = 372;
constexpr double kSourceLine = 390;
constexpr double kWidestLabel = 60;   // pixels a byte needs for its value and trust

// `digits` is a minimum, padded with zeros; the buffer holds seven characters and snprintf cuts
// off what is longer.
std::string Hex(unsigned value, int digits)
{
    char text[8];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Text for XML: the bytes escaped as the report shows them, then XML's own characters.
std::string Xml(const std::string& bytes)
{
    // EscapeName goes first, so whatever it writes is made fit for XML below as well.
    const std::string shown =
        EscapeName(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
    std::string text;
    for (const char c : shown) {
        switch (c) {
        case '&': text += "&amp;"; break;
        case '<': text += "&lt;"; break;
        case '>': text += "&gt;"; break;
        case '"': text += "&quot;"; break;
        default: text += c;
        }
    }
    return text;
}

// Speed is a fraction above nominal: at 0.25 a byte lasts 1 / 1.25 = 0.8 of its nominal time. It
// must stay above -1, or the division fails or turns negative.
double ByteSeconds(const FoundRecord& record) { return kByteSeconds / (1 + record.speed); }

const char* TrustName(ByteTrust trust)
{
    switch (trust) {
    case ByteTrust::Clean: return "clean";
    case ByteTrust::Repaired: return "repaired";
    case ByteTrust::Doubtful: return "doubtful";
    }
    // Reached only by a value outside the enumerators, which is shown at the lowest trust.
    return "doubtful";
}

const char* TrustFill(ByteTrust trust)
{
    switch (trust) {
    case ByteTrust::Clean: return "#f2f2f2";
    case ByteTrust::Repaired: return "#ffe2b0";
    case ByteTrust::Doubtful: return "#ffc4c4";
    }
    return "#ffc4c4";
}

// The series as a polyline scaled to its own peak: every sample when they fit, else the
// lowest and highest of each column.
std::string Polyline(const std::vector<float>& values, const char* colour)
{
    float peak = 0;
    for (const float v : values)
        peak = std::max(peak, std::fabs(v));
    // A silent or empty series has no peak: dividing by 1 instead gives a flat line at the middle.
    if (peak <= 0)
        peak = 1;
    // SVG's y grows downward, so positive values are subtracted: the peak lands at 60, its
    // negative at 280.
    const auto y = [peak](float v) {
        return kMiddle - static_cast<double>(v / peak) * kHalfHeight;
    };
    const std::size_t n = values.size();
    const std::size_t columns = static_cast<std::size_t>(kPlotWidth);
    std::string points;
    const auto add = [&points](double x, double yy) {
        points += Number(x) + "," + Number(yy) + " ";
    };
    // Up to 1960 values, two for each of the 980 columns, are drawn one by one.
    if (n <= 2 * columns) {
        for (std::size_t i = 0; i < n; ++i)
            add(kLeft + kPlotWidth * static_cast<double>(i) / static_cast<double>(n), y(values[i]));
    } else {
        for (std::size_t c = 0; c < columns; ++c) {
            // Each column's end is the next one's start, and the last ends at n, so no sample is
            // skipped or counted twice. With n = 2940 every column takes three samples.
            const std::size_t from = c * n / columns;
            const std::size_t to = std::max(from + 1, (c + 1) * n / columns);
            const auto [low, high] = std::minmax_element(values.begin() + static_cast<long>(from),
                                                         values.begin() + static_cast<long>(to));
            const double x = kLeft + static_cast<double>(c);
            // Two points at one x draw an upright stroke, so a click one sample long still shows
            // at its full height.
            add(x, y(*high));
            add(x, y(*low));
        }
    }
    return "<polyline fill=\"none\" stroke=\"" + std::string(colour) +
           "\" stroke-width=\"1\" points=\"" + points + "\"/>\n";
}

}  // namespace

// Each fallback below runs only while the list is empty, so header and cut places never mix with
// body bytes. The list can be empty for an unverified record too, when none of the cases applies.
std::vector<InspectPlace> InspectPlaces(const FoundRecord& record)
{
    std::vector<InspectPlace> places;
    if (record.outcome == Outcome::Verified)
        return places;
    const double byte = ByteSeconds(record);
    // Minus infinity, so that the first doubtful byte is never taken as already covered.
    double covered = -std::numeric_limits<double>::infinity();
    const std::size_t timed = std::min(record.body.size(), record.bytetime.size());
    for (std::size_t i = 0; i < timed && places.size() < kMostPlaces; ++i) {
        if (record.trust[i] == ByteTrust::Clean || record.bytetime[i] < covered)
            continue;
        InspectPlace place;
        place.time = record.bytetime[i];
        // The cast wraps an address past FFFF to 0000, as 16-bit addresses do, and keeps the label
        // at four digits.
        place.label = Hex(static_cast<std::uint16_t>(record.startaddress + i), 4);
        place.index = i;
        place.body = true;
        places.push_back(place);
        // Where this picture ends: 2.5 bytes after the byte begins. Doubtful bytes one and two
        // places on are already in it; one three places on gets its own picture.
        covered = place.time + (1 + kContextBytes) * byte;
    }
    if (places.empty() && record.firstdoubtful >= 0) {
        InspectPlace place;
        place.time = record.firstdoubtful;
        place.label = record.headerdoubtful ? "header" : "doubtful";
        places.push_back(place);
    }
    // A header read clean but not confirmed: the type byte and the name after it.
    if (places.empty() && (!record.typeconfirmed || !record.nameconfirmed)) {
        InspectPlace place;
        place.time = record.framed;
        place.label = "header";
        // Makes the stretch long enough for the whole header: with five name bytes read the place
        // spans six, and nine with the context on both sides.
        place.bytes = 1 + NameBytesRead(record);
        places.push_back(place);
    }
    if (places.empty() && record.cutat >= 0) {
        InspectPlace place;
        // One byte back from the cut, so the picture shows the last signal before it, but never
        // before the capture's start.
        place.time = std::max(0.0, record.cutat - byte);
        place.label = "cut";
        places.push_back(place);
    }
    return places;
}

bool ReadStretch(const std::string& path, Channel channel, double from, double to,
                 Stretch& stretch, std::string& error)
{
    AudioInput audio;
    if (!OpenAudio(audio, path)) {
        error = audio.error;
        return false;
    }
    // A one-channel file has nothing to choose from, and a Mono record was read from the mix.
    const Channel read = audio.channels == 1 || channel == Channel::Mono ? Channel::Mix : channel;
    const double rate = audio.rate;
    const std::int64_t begin = std::llround(std::max(0.0, from) * rate);
    const std::int64_t end = std::llround(std::max(0.0, to) * rate);
    // At 44100 Hz this is 2205 frames before `begin`; close to the capture's start there are
    // fewer, or none.
    std::int64_t at = std::llround(std::max(0.0, from - kSettleSeconds) * rate);
    stretch = Stretch{};
    stretch.rate = audio.rate;
    // Taken from the rounded frame, not from `from`, so that it is exactly the time of samples[0],
    // against which edges and bytes are placed.
    stretch.start = static_cast<double>(begin) / rate;
    Conditioner condition;
    StartConditioner(condition, rate, ConditionSettings{});
    EdgeDetector edges;
    StartEdges(edges, rate, kHysteresis);
    std::vector<float> in(kBlockFrames), out(kBlockFrames), amplitude(kBlockFrames);
    std::vector<Edge> found;
    while (at < end) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(end - at, kBlockFrames));
        // Zero frames means the capture's end or a failed read; `failed` tells them apart after
        // the loop.
        const std::size_t got = ReadAudio(audio, at, read, in.data(), want);
        if (got == 0)
            break;
        // The order matters: the noise floor comes from the conditioner's state after this block,
        // and the edge detector needs it along with the conditioned output. Both keep state
        // between blocks, so blocks must follow each other without a gap.
        ConditionBlock(condition, in.data(), out.data(), amplitude.data(), got);
        FollowNoiseFloor(edges, NoiseFloor(condition));
        found.clear();
        FindEdges(edges, out.data(), amplitude.data(), got, at, found);
        // The settling frames pass through the stages but are not kept. Both series grow together,
        // so one index means the same moment in each.
        for (std::size_t i = 0; i < got; ++i) {
            if (at + static_cast<std::int64_t>(i) >= begin) {
                stretch.samples.push_back(in[i]);
                stretch.conditioned.push_back(out[i]);
            }
        }
        for (const Edge& edge : found)
            if (edge.time >= stretch.start)
                stretch.edges.push_back(edge);
        // Moves on by what was read, not what was asked for, so a short read loses no frames.
        at += static_cast<std::int64_t>(got);
    }
    // Copied before closing, so the result does not depend on what CloseAudio does to the fields.
    const bool failed = audio.failed;
    error = audio.error;
    CloseAudio(audio);
    if (!failed && stretch.samples.empty())
        error = "nothing to read there";
    // A stretch cut short by the capture's end still counts as read, which a cut place relies on.
    return !failed && !stretch.samples.empty();
}

// Needs at least one sample, as ReadStretch ensures when it returns true: otherwise the duration
// is 0 and x() divides by it. Later shapes cover earlier ones, so the boxes come first and the
// signal and edges go on top.
std::string StretchSvg(const Stretch& stretch, const FoundRecord& record,
                       const InspectPlace& place)
{
    const double duration =
        static_cast<double>(stretch.samples.size()) / std::max(1, stretch.rate);
    const double end = stretch.start + duration;
    const auto x = [&](double t) {
        // Clamping trims a byte that is partly outside to the plot's side. In a full four-byte
        // stretch the marked byte starts at 10 + 1.5 / 4 * 980 = 377.5 and is 245 pixels wide.
        return kLeft + std::clamp((t - stretch.start) / duration, 0.0, 1.0) * kPlotWidth;
    };
    const std::string name(record.name.begin(), record.name.begin() + NameLength(record));
    std::string title = "\"" + Xml(name) + "\" | ";
    if (place.body)
        title += "byte " + place.label + " = " + Hex(record.body[place.index], 2) + ", " +
                 TrustName(record.trust[place.index]);
    else
        title += place.label;
    title += " | at " + FormatTime(place.time) + " | " + OutcomeName(record.outcome);

    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(kPictureWidth) + "\" height=\"" +
                      std::to_string(kPictureHeight) + "\" viewBox=\"0 0 " +
                      std::to_string(kPictureWidth) + " " + std::to_string(kPictureHeight) +
                      "\" font-family=\"monospace\" font-size=\"12\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"10\" y=\"20\" font-size=\"15\">" + title + "</text>\n";

    // The bytes of the record in the stretch, each from its start to the next one's.
    const double byte = ByteSeconds(record);
    const std::size_t timed = std::min(record.body.size(), record.bytetime.size());
    for (std::size_t i = 0; i < timed; ++i) {
        const double from = record.bytetime[i];
        // The last timed byte has no successor, so its end is reckoned from the record's speed.
        const double to = i + 1 < timed ? record.bytetime[i + 1] : from + byte;
        if (to <= stretch.start || from >= end)
            continue;
        const double x0 = x(from);
        const double x1 = x(to);
        const bool marked = place.body && i == place.index;
        svg += "<rect x=\"" + Number(x0) + "\" y=\"" + Number(kPlotTop) + "\" width=\"" +
               Number(x1 - x0) + "\" height=\"" + Number(kBytesBottom - kPlotTop) +
               "\" fill=\"" + TrustFill(record.trust[i]) + "\" stroke=\"" +
               (marked ? "#c00000\" stroke-width=\"2\"/>\n" : "#b0b0b0\" stroke-width=\"0.5\"/>\n");
        const double cell = (x1 - x0) / 8;
        // The highest bit stands leftmost, in the order the bits come off the tape: 80 shows as a
        // 1 and seven 0s.
        for (int k = 0; k < 8; ++k)
            svg += "<text x=\"" + Number(x0 + cell * (k + 0.5)) + "\" y=\"" + Number(kBitsLine) +
                   "\" text-anchor=\"middle\">" +
                   std::to_string((record.body[i] >> (7 - k)) & 1) + "</text>\n";
        if (x1 - x0 >= kWidestLabel) {
            const std::string middle = Number((x0 + x1) / 2);
            svg += "<text x=\"" + middle + "\" y=\"" + Number(kValueLine) +
                   "\" text-anchor=\"middle\" font-weight=\"bold\">" +
                   Hex(static_cast<std::uint16_t>(record.startaddress + i), 4) + " = " +
                   Hex(record.body[i], 2) + "</text>\n";
            svg += "<text x=\"" + middle + "\" y=\"" + Number(kTrustLine) +
                   "\" text-anchor=\"middle\">" + TrustName(record.trust[i]) + "</text>\n";
        }
    }
    // A body byte is marked by its box's red border; the other places have no such box, so a line
    // stands at their time.
    if (!place.body)
        svg += "<line x1=\"" + Number(x(place.time)) + "\" x2=\"" + Number(x(place.time)) +
               "\" y1=\"" + Number(kPlotTop) + "\" y2=\"" + Number(kBytesBottom) +
               "\" stroke=\"#c00000\" stroke-width=\"2\"/>\n";

    svg += "<line x1=\"" + Number(kLeft) + "\" x2=\"" + Number(kLeft + kPlotWidth) + "\" y1=\"" +
           Number(kMiddle) + "\" y2=\"" + Number(kMiddle) +
           "\" stroke=\"#808080\" stroke-dasharray=\"4 4\"/>\n";
    // Each curve has its own scale, so their heights cannot be compared with each other.
    svg += Polyline(stretch.samples, "#909090");
    svg += Polyline(stretch.conditioned, "#1050c0");
    for (const Edge& edge : stretch.edges) {
        const std::string at = Number(x(edge.time));
        svg += "<line x1=\"" + at + "\" x2=\"" + at + "\" y1=\"" + Number(kPlotTop) +
               "\" y2=\"" + Number(kPlotBottom) + "\" stroke=\"" +
               (edge.rising ? "#d02020" : "#10a040") + "\" stroke-width=\"1\"/>\n";
    }
    svg += "<text x=\"10\" y=\"" + Number(kLegendLine) +
           "\">grey: samples | blue: conditioned | red, green: rising, falling edges | "
           "0 1: the bits read | boxes: the bytes, by trust</text>\n";
    // The source is a path and may hold characters special to XML, hence the escaping.
    svg += "<text x=\"10\" y=\"" + Number(kSourceLine) + "\">" + Xml(record.source) + " | " +
           ChannelName(record.channel) + " | " + std::to_string(stretch.rate) + " Hz | " +
           FormatTime(stretch.start) + " to " + FormatTime(end) + "</text>\n";
    return svg + "</svg>\n";
}

std::string WriteStretchWav(const std::string& path, const Stretch& stretch)
{
    SF_INFO info{};
    info.samplerate = stretch.rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // With no handle to ask, libsndfile gives the error of the failed open for a null one.
    if (file == nullptr)
        return std::string("not written: ") + sf_strerror(nullptr);
    const auto count = static_cast<sf_count_t>(stretch.samples.size());
    const bool whole = sf_writef_float(file, stretch.samples.data(), count) == count;
    // The message must be fetched while the handle is still open.
    const std::string why = whole ? "" : std::string("not written: ") + sf_strerror(file);
    // sf_close stands first so that it runs even after a short write. A failed close counts as a
    // failed file, and what was written is removed rather than left incomplete.
    if (sf_close(file) != 0 || !whole) {
        std::remove(path.c_str());
        return why.empty() ? "not written" : why;
    }
    return "";
}

std::vector<std::string> InspectRecord(const FoundRecord& record, const std::string& folder,
                                       const std::string& base, std::string& what,
                                       std::string& why)
{
    std::vector<std::string> written;
    const std::vector<InspectPlace> places = InspectPlaces(record);
    // A pipe's bytes are gone once read: only a file can give a stretch again.
    struct stat status{};
    // Places are tested first, so a record with nothing to show raises no complaint even when it
    // came from a pipe.
    if (!places.empty() && (record.source == "-" || ::stat(record.source.c_str(), &status) != 0 ||
                            !S_ISREG(status.st_mode))) {
        what = record.source;
        why = kNotRereadable;
        return written;
    }
    const double byte = ByteSeconds(record);
    for (const InspectPlace& place : places) {
        Stretch stretch;
        // A body byte gives four bytes' time: 1.5 before it, itself and 1.5 after.
        if (!ReadStretch(record.source, record.channel, place.time - kContextBytes * byte,
                         place.time + (place.bytes + kContextBytes) * byte, stretch, why)) {
            what = record.source;
            return written;
        }
        const std::string stem = JoinPath(folder, base + "-" + place.label);
        const std::string svg = StretchSvg(stretch, record, place);
        std::FILE* file = std::fopen((stem + ".svg").c_str(), "wb");
        const bool whole = file != nullptr &&
                           std::fwrite(svg.data(), 1, svg.size(), file) == svg.size();
        // The null test comes first, as fclose must not be given null. fclose can fail while
        // writing out buffered data, so the file counts only once it has closed.
        if (file == nullptr || std::fclose(file) != 0 || !whole) {
            std::remove((stem + ".svg").c_str());
            what = stem + ".svg";
            why = "not written";
            return written;
        }
        written.push_back(stem + ".svg");
        // Sets `why` to empty on success. If the WAV fails, the SVG just written stays and is in
        // the list.
        why = WriteStretchWav(stem + ".wav", stretch);
        if (!why.empty()) {
            what = stem + ".wav";
            return written;
        }
        written.push_back(stem + ".wav");
    }
    return written;
}
