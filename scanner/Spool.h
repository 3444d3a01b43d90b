// SPDX-License-Identifier: MIT
// Input that cannot be seeked (standard input, a pipe, a device) is copied as it arrives into
// a temporary file and read back from there, so a record can be read again as from a file. A
// read past what has arrived waits for more, so the scan keeps pace with a live recording.
#pragma once

#include <cstddef>
#include <string>

struct Spool;
struct sf_private_tag;
struct SF_INFO;

// Starts copying `fd` (which the spool then owns) into a new temporary file under TMPDIR
// (else /tmp), made with O_EXCL and unlinked at once: nothing is left behind however the
// program ends. Returns nullptr, with `error` set, when no temporary file can be made.
Spool* StartSpool(int fd, std::string& error);

// Opens the spool's audio through libsndfile; nullptr when libsndfile refuses it.
sf_private_tag* OpenSpooled(Spool& spool, SF_INFO& info);

// Why reading the input failed (a read error of the pipe, or the temporary file's disk
// full), or empty when it did not.
std::string SpoolError(Spool& spool);

// Copies up to `count` of the first bytes that have arrived into `bytes`; returns how many.
std::size_t PeekSpool(Spool& spool, unsigned char* bytes, std::size_t count);

// The bytes that arrived before the end, once it came; -1 before that.
long long SpoolLength(Spool& spool);

// Stops the copying (at once, not waiting for the writer), and frees the spool.
void StopSpool(Spool* spool);
