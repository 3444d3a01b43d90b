// SPDX-License-Identifier: MIT
// Pictures of where a record is in doubt, to look at what failed: around each doubtful or
// repaired byte, the signal re-read from the capture by the scan's own stages (samples,
// conditioned signal, edges) and the bytes and bits read there, drawn as SVG; and the same
// stretch as a short WAV to open in an audio editor.
#pragma once

#include "Channel.h"
#include "Edges.h"
#include "Record.h"

#include <cstddef>
#include <string>
#include <vector>

constexpr std::size_t kMostPlaces = 8;   // pictures of one record, the first places in doubt
constexpr const char* kNotRereadable =
    "--inspect reads the capture again, which a pipe cannot give: save it to a file first";

// One place to look at: a body byte, the header, or where the recording ends.
struct InspectPlace {
    double time = 0;                // seconds, where the byte begins
    std::string label;              // "7B0E", "header" or "cut": the end of the file names
    std::size_t index = 0;          // the body byte, when `body`
    bool body = false;
    int bytes = 1;                  // tape bytes the place spans
};

// The places of a record not verified, in order: every body byte not read clean (bytes in
// one stretch share a picture), else the first doubtful place, else a header not
// confirmed (type and name), else the cut; none for a verified record.
std::vector<InspectPlace> InspectPlaces(const FoundRecord& record);

// A stretch of the capture as the scan sees it.
struct Stretch {
    int rate = 0;
    double start = 0;                  // seconds
    std::vector<float> samples;        // the record's channel (or the mix), as read
    std::vector<float> conditioned;    // after the conditioning stage
    std::vector<Edge> edges;           // found in it by the edge stage
};

// Reads `from` to `to` seconds of `path`'s `channel` through the stages, started a little
// earlier so that their filters have settled. False with `error` set when it cannot be read.
bool ReadStretch(const std::string& path, Channel channel, double from, double to,
                 Stretch& stretch, std::string& error);

// The picture: 1000 by 400 pixels, the samples and conditioned signal, the edges, each byte
// of the record in the stretch with its value, trust and bits, and the place marked.
constexpr int kPictureWidth = 1000;
constexpr int kPictureHeight = 400;
std::string StretchSvg(const Stretch& stretch, const FoundRecord& record,
                       const InspectPlace& place);

// The stretch's samples as a 16-bit mono WAV. Empty when written, else why not.
std::string WriteStretchWav(const std::string& path, const Stretch& stretch);

// Writes BASE-LABEL.svg and BASE-LABEL.wav into `folder` for each place of `record`
// (replacing files of those names). Returns the files written; when one fails, `why` says
// why and `what` names the file (or the capture, when it cannot be read again).
std::vector<std::string> InspectRecord(const FoundRecord& record, const std::string& folder,
                                       const std::string& base, std::string& what,
                                       std::string& why);
