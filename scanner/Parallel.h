// SPDX-License-Identifier: MIT
// The files of a run scanned on several threads at once, their records handed to the caller
// in the order of the files and of the records in each, as one thread would hand them: what
// the caller sees never depends on which thread finished first.
#pragma once

#include "Scan.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The threads this process may run on: the cores it is allowed, at least 1.
unsigned AvailableCores();

// What the caller sees of the scans, always on the calling thread and in file order.
struct ScanEvents {
    std::function<void(std::size_t file, FoundRecord& record)> record;
    std::function<void(std::size_t file, double seconds, double length)> progress;
    std::function<void(std::size_t file, const ScanResult& result)> done;
};

// Scans every file, up to `threads` at once and never more than `threads` files ahead of
// the one whose records are being handed on, so memory does not grow with the files.
void ScanFiles(const std::vector<std::string>& files, unsigned threads, const ScanEvents& events);
