// SPDX-License-Identifier: MIT
// Work on several threads whose results are taken in a fixed order: the files of a run, the
// pieces of a file. Their records reach the caller in the order of the files and of the
// records in each, as one thread would hand them: what the caller sees never depends on
// which thread finished first.
#pragma once

#include "Scan.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The threads this process may run on: the cores it is allowed, at least 1.
unsigned AvailableCores();
// Before any thread starts: the threads share a few memory pools instead of one each.
void LimitArenas();

// The threads a scan may run, counted as its parts begin and end, so that what one part
// leaves idle another may take (the rows of a retry begun after the other stretches ended).
struct Cores {
    std::mutex lock;
    int idle = 0;   // below 0 when more run than were asked for
};

// Up to `most` idle threads, taken: none when none is idle.
unsigned TakeCores(Cores& cores, unsigned most);
// A thread that runs whatever is idle (`count` -1), or threads given back.
void CountCores(Cores& cores, int count);

// What the caller sees of the scans, always on the calling thread and in file order.
struct ScanEvents {
    std::function<void(std::size_t file, FoundRecord& record)> record;
    // Optional: a leader with no record, among the records as ScanWatch's `leader` has it.
    std::function<void(std::size_t file, const LostLeader& lost)> leader;
    std::function<void(std::size_t file, double seconds, double length)> progress;
    std::function<void(std::size_t file, const ScanResult& result)> done;
};

// Runs work(i) for every i below `count` on up to `threads` threads, and then(i) on the
// calling thread in the order of i, each as soon as work(i) and every earlier then() are done.
void InOrder(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work,
             const std::function<void(std::size_t)>& then);

// Scans every file, up to `threads` at once and never more than `threads` files ahead of
// the one whose records are being handed on, so memory does not grow with the files.
// A file scanned while others are gets a share of the threads for the pieces of its own; a
// file read on one thread is read in one pass, whose result the stretches give as well.
// `base` gives the rest of each scan's options (its threads and stretches are set here).
void ScanFiles(const std::vector<std::string>& files, unsigned threads, const ScanEvents& events,
               const ScanOptions& base = ScanOptions{});
