// SPDX-License-Identifier: MIT
// Why a capture file cannot be read, in words that say what the file is and what to do with
// it: a folder, an empty file, an AAC or WMA file, a snapshot instead of a recording, a WAV
// file whose recorder was stopped before it wrote the length. libsndfile's own words, when
// they help, come after the program's.
#pragma once

#include <cstddef>
#include <string>

// The first bytes of a file, and what is known of its size (-1: unknown, a pipe that has not
// ended).
struct FileHead {
    const unsigned char* bytes = nullptr;
    std::size_t count = 0;
    long long size = -1;
    bool pipe = false;   // read as it came, not from a file
};

constexpr std::size_t kHeadBytes = 4096;   // enough for any WAV header seen in practice

// libsndfile refused the file: `sferror` is its error code, `reason` its words.
std::string RefusedFile(const std::string& path, const FileHead& head, int sferror,
                        const std::string& reason);

// libsndfile opened the file, but its header says it holds no sample. How many bytes follow
// the header decides what to say.
std::string NoSamples(const std::string& path, const FileHead& head);
