// SPDX-License-Identifier: MIT
// What both programs need from the console and the file system beyond standard C++: clearing
// the screen, ending the run with a message, and telling whether two names are one file.
#pragma once

#include "Cassette.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// True when standard output is a terminal (a console on Windows), not a pipe or a file.
bool OutputIsTerminal();

// Clears the text screen, but only when standard output is a terminal: captured output
// holds nothing but the programs' own texts.
void ClearScreen();

// Prints a tape name to standard output. On a terminal its control bytes would be commands
// to it, so there it is shown escaped (EscapeName); piped or redirected, the bytes go out
// as they are, so captured transcripts keep them.
void PrintName(const BYTE* bytes, std::size_t count);

// Prints `text` to standard output and ends the process with status 1. Ending the process
// flushes and closes the open stdio streams, so what was written so far stays.
[[noreturn]] void Fail(const char* text);

// Tells the file system how many bytes `file` will hold, where it can be told (Linux), so
// that it sets the room aside in one piece instead of growing the file block by block. The
// file's size and bytes stay as they are, so a write that fails leaves only what was
// written; a file system or a device that cannot do it is left alone.
void ReserveFileSpace(std::FILE* file, std::uint64_t bytes);

// True when `path` names the file that `open` reads (the same device and file, so also
// through a link). False when `path` does not exist yet.
bool IsSameFile(std::FILE* open, const char* path);
