// SPDX-License-Identifier: MIT
// SCANCASS's progress line on a terminal: the file, the place reached in it and the records
// found so far, redrawn in place on standard error a few times a second at most, and erased
// before any other line is written so that lines never run into it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

struct Progress {
    bool enabled = false;        // standard error is a terminal and -q was not given
    std::size_t width = 80;      // columns of the terminal
    std::size_t drawn = 0;       // characters on the line now; 0 when nothing is shown
    std::chrono::steady_clock::time_point last{};
};

// The line: "side-a.wav  12:34 of 45:00  3 records" (without " of" when the length is not
// known), shortened from the left of the file name to fit within `width` - 1 columns.
std::string ProgressText(const std::string& file, double seconds, double length, int records,
                         std::size_t width);

// Enabled when `wanted` and standard error is a terminal, whose width it takes.
void StartProgress(Progress& progress, bool wanted);
// Redraws the line, unless it was drawn less than a refresh period ago.
void ShowProgress(Progress& progress, const std::string& file, double seconds, double length,
                  int records);
// Clears the line, so the next output starts at the left on an empty line.
void EraseProgress(Progress& progress);
