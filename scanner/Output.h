// SPDX-License-Identifier: MIT
// Snapshots of the records SCANCASS found: file names that are safe on every file system,
// made from untrusted tape names, and a write that never leaves half a file under a final
// name and never replaces a file unless asked to.
#pragma once

#include "Cassette.h"
#include "Record.h"

#include <string>
#include <vector>

// The tape name as a file name without its extension: printable ASCII only, the bytes
// / \ : * ? " < > | and every other byte as '_', nothing that hides the file or reads as an
// option or a reserved device; an empty name becomes "record-N" with N = `number`.
std::string SafeBaseName(const BYTE* name, int length, int number);

// ".vz", ".repaired.vz", ".unverified.vz" or ".partial.vz".
const char* OutcomeSuffix(Outcome outcome);

// The base names given out in one run, so two records that share a name (or differ only in
// letter case, which some file systems ignore) get "NAME", "NAME-2", "NAME-3"...
struct NameBook {
    std::vector<std::string> taken;   // folded to upper case
};
std::string UniqueBaseName(NameBook& book, const std::string& base);

// The snapshot as DECASS writes it: signature 0x20 0x20 0 0, the name's bytes then zeros,
// type, start address, then the body bytes read.
std::vector<BYTE> SnapshotBytes(const FoundRecord& record);

// The output folder can take files: it exists and is a folder, or it did not exist and was
// made (inside a folder that does). Empty when so, else why not.
std::string CheckFolder(const std::string& folder);

// Writes `bytes` as folder/filename through a temporary file in the same folder, then moves
// it into place: without `force`, never over an existing file. Returns an empty string on
// success, else the reason (the temporary file is gone then).
std::string WriteSnapshot(const std::string& folder, const std::string& filename,
                          const std::vector<BYTE>& bytes, bool force);

// folder/filename as shown in messages; "./" is left out.
std::string JoinPath(const std::string& folder, const std::string& filename);
