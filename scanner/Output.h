// SPDX-License-Identifier: MIT
// Snapshots of the records SCANCASS found: file names that are safe on every file system,
// made from untrusted tape names, and a write that never leaves half a file under a final
// name and never replaces a file unless asked to.
#pragma once

#include "Cassette.h"
#include "Record.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The tape name as a file name without its extension: printable ASCII only, the bytes
// / \ : * ? " < > | and every other byte as '_', nothing that hides the file or reads as an
// option or a reserved device; an empty name becomes "record-N" with N = `number`.
std::string SafeBaseName(const BYTE* name, int length, int number);

// ".vz", ".repaired.vz", ".unconfirmed.vz", ".unverified.vz" or ".partial.vz".
const char* OutcomeSuffix(Outcome outcome);

// The base names given out in one run, so two records that share a name (or differ only in
// letter case, which some file systems ignore) get "NAME", "NAME-2", "NAME-3"... Each name
// costs the same however many share it: the next suffix to try is kept per name.
struct NameBook {
    std::unordered_set<std::string> taken;           // folded to upper case
    std::unordered_map<std::string, int> nextsuffix;  // by folded base name
};
std::string UniqueBaseName(NameBook& book, const std::string& base);

// The snapshot as DECASS writes it: signature 0x20 0x20 0 0, the name's bytes then zeros,
// type, start address, then the body bytes read.
std::vector<BYTE> SnapshotBytes(const FoundRecord& record);

// What a write gives instead of an error when the file in the way holds exactly the bytes
// to be written: the snapshot is there, nothing is lost or replaced.
constexpr const char* kAlreadyThere = "already there";

// The output folder can take files: it exists and is a folder, or it did not exist and was
// made (inside a folder that does). Empty when so, else why not.
std::string CheckFolder(const std::string& folder);

// Snapshots written together: each goes to a temporary file in the folder at once, and a
// commit makes them all durable with one sync of the file system, moves each into place and
// syncs the folder once. A final name never holds a file that is not whole on the disk.
constexpr std::size_t kBatchSnapshots = 256;   // files held open until the commit

struct SnapshotBatch {
    std::string folder;
    bool force = false;        // replace existing files
    struct Pending {
        std::string temporary;
        std::string filename;
        int fd = -1;
        int slot = -1;         // in the registry of temporaries removed on a signal
    };
    std::vector<Pending> pending;
};

void StartBatch(SnapshotBatch& batch, const std::string& folder, bool force);
// Writes `bytes` to a temporary file for folder/filename. Empty on success, else the reason
// (nothing is left behind then, and nothing is added to the batch).
std::string StageSnapshot(SnapshotBatch& batch, const std::string& filename,
                          const std::vector<BYTE>& bytes);
// Syncs the staged files, moves each into place (without `force`, never over an existing
// file) and syncs the folder. One entry per staged file, in order: empty when it is in
// place, else why not (its temporary file is gone then). The batch is empty afterwards.
std::vector<std::string> CommitSnapshots(SnapshotBatch& batch);

// Snapshots written on threads of their own, so that the caller never waits on the disk
// unless it asks to: each staged as it comes, in order, and committed when a batch is full or
// when the caller asks. One thread stages, one syncs and one moves into place, each taking
// all that the one before has ready: one sync of the file system covers the files staged
// meanwhile and the names linked since the sync before, however slow the disk. Each
// snapshot has a number, from 0 in the order given, and a result as CommitSnapshots gives
// it once it is in place or has failed.
constexpr std::size_t kOpenSnapshots = 4 * kBatchSnapshots;   // files held open at most
constexpr std::size_t kQueuedBytes = 1 << 20;   // bytes of jobs waiting beyond a batch of them

struct SnapshotWriter {
    struct Batch {
        SnapshotBatch files;
        std::vector<std::size_t> numbers;   // the snapshots' numbers, in the batch's order
        bool flushed = false;               // its sync succeeded
    };
    struct Placed {
        std::vector<std::size_t> numbers;
        std::vector<std::string> problems;  // each file's result but for the folder's sync
    };
    std::string folder;
    std::thread stager;
    std::thread syncer;
    std::thread placer;
    std::mutex lock;
    std::condition_variable tostage;      // each thread waits on its own
    std::condition_variable tosync;
    std::condition_variable toplace;
    std::condition_variable answered;     // the caller: for results, and room for a job
    struct Job {
        std::string filename;
        std::vector<BYTE> bytes;
    };
    std::deque<Job> jobs;                 // given, not yet staged
    std::size_t queued = 0;               // the jobs' bytes
    Batch staged;                         // staged, waiting for a sync
    std::deque<Batch> synced;             // synced, waiting to be moved into place
    bool placing = false;                 // the placer is moving a batch into place
    std::deque<Placed> placed;            // in place, waiting for the folder's sync
    std::size_t open = 0;                 // staged and not yet moved into place or failed
    std::size_t openlimit = kOpenSnapshots;   // as many as the process may open
    bool stagerdone = false;              // nothing more will be staged
    bool syncerdone = false;              // nothing more will be synced
    std::size_t given = 0;
    std::size_t commitbelow = 0;          // the caller wants these in place now
    std::vector<std::string> results;     // by number
    std::vector<char> done;               // by number: the result is final
    bool stopping = false;
};

void StartWriter(SnapshotWriter& writer, const std::string& folder, bool force);
// Hands a snapshot over; its number.
std::size_t GiveSnapshot(SnapshotWriter& writer, const std::string& filename,
                         std::vector<BYTE> bytes);
// Asks for every snapshot given so far to be put in place without waiting for a full batch.
void CommitGiven(SnapshotWriter& writer);
// True once snapshot `number` is in place or has failed, with its result; with `wait`, waits
// for that.
bool SnapshotResult(SnapshotWriter& writer, std::size_t number, bool wait, std::string& result);
// Puts the rest in place and ends the threads.
void StopWriter(SnapshotWriter& writer);

// One snapshot staged and committed alone.
std::string WriteSnapshot(const std::string& folder, const std::string& filename,
                          const std::vector<BYTE>& bytes, bool force);

// folder/filename as shown in messages; "./" is left out.
std::string JoinPath(const std::string& folder, const std::string& filename);
