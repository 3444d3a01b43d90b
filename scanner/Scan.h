// SPDX-License-Identifier: MIT
// The whole signal side of SCANCASS for one capture file: open it, run the stages, retry a
// record whose checksum fails with other settings, and hand back every record found.
#pragma once

#include "Record.h"

#include <string>
#include <vector>

struct ScanResult {
    bool readable = false;       // the file opened as audio and was read to its end
    std::string error;           // why not, or "no signal found": a line for standard error
    std::vector<FoundRecord> records;   // in the order they lie on the recording
};

ScanResult ScanFile(const std::string& path);
