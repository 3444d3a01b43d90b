// SPDX-License-Identifier: MIT
// The capture file as a stream of one-channel float frames: libsndfile opens any format it
// knows, reads in fixed blocks, and seeks back to a region when a record is read again.
// Memory holds one block, whatever the length of the file.
#pragma once

#include "Channel.h"

#include <cstdint>
#include <string>
#include <vector>

struct sf_private_tag;
struct Spool;

// Hz: a telephone-grade recorder's rate, where a short cycle spans 4.4 samples; simulated
// captures at it recover as at 44.1 kHz.
constexpr int kLowestRate = 8000;
constexpr std::size_t kBlockFrames = 4096;
constexpr std::size_t kBlockSamples = 16384;   // the most one block holds, all channels
constexpr double kCancelling = 0.3;   // a mix's energy against its channels': they cancel, -5 dB

struct AudioInput {
    sf_private_tag* file = nullptr;
    Spool* spool = nullptr;      // input that cannot be seeked, copied as it arrives
    int rate = 0;
    int channels = 0;
    std::int64_t frames = 0;     // as the header says, 0 from a pipe: not known until its end
    std::int64_t at = 0;         // the frame the next read returns
    std::size_t blockframes = kBlockFrames;   // fewer for files of very many channels
    bool failed = false;         // a read error other than the end of the file
    std::string error;
    std::vector<float> interleaved;
    // Files of 16 bits or fewer are read as they are stored, as 16-bit integers, and scaled
    // here: the same values as libsndfile's floats, without its conversion pass, and never
    // beyond full scale.
    bool native = false;
    std::vector<std::int16_t> shorts;
    // Energy of the mix and of each channel of a stereo file, sampled while mixing: a mix
    // far weaker than its channels means they cancel (antiphase, azimuth error).
    double mixenergy = 0;
    double channelenergy = 0;
    std::int64_t framesread = 0;   // by the scan's readings of the file, each counted
    double leftenergy = 0;       // the left channel's alone: the two channels' apart
};

// Opens `path` ("-" for standard input); false with `audio.error` set when it is no audio
// file libsndfile can read, has no channel, or a rate below kLowestRate. Input that cannot
// be seeked (a pipe, a device) is spooled.
bool OpenAudio(AudioInput& audio, const std::string& path);
void CloseAudio(AudioInput& audio);

// Reads up to `count` frames from frame `from` on (seeking when needed) as one signal:
// the mix of all channels, or one of them. Returns the frames read; 0 at the end.
// The channels of a stereo file cancel in the mix, by what has been read so far.
bool MixCancels(const AudioInput& audio);

std::size_t ReadAudio(AudioInput& audio, std::int64_t from, Channel channel, float* out,
                      std::size_t count);
