// SPDX-License-Identifier: MIT
// Temporary files the program has made and not yet renamed or removed. Ended by SIGINT,
// SIGTERM or SIGHUP, the program removes them first and then ends as the signal ends it (a
// shell shows status 130, 143 or 129); files already in place stay.
#pragma once

#include <signal.h>

// The temporary files held at once, at most: every snapshot of the batches being written.
constexpr int kTemporarySlots = 1024;

// Installs the handlers; once, at the start of the program.
void InstallCleanup();

// Blocks the three signals while a temporary file is made and registered, or renamed and
// released, so that none is left between the two steps. Unblocks them when it goes.
class CleanupGuard {
public:
    CleanupGuard();
    ~CleanupGuard();
    CleanupGuard(const CleanupGuard&) = delete;
    CleanupGuard& operator=(const CleanupGuard&) = delete;

private:
    sigset_t saved_;   // the thread's signal mask before
};

// The calling thread, and the threads it starts from then on, leave the three signals to the
// threads started before (the one that makes the temporary files); TakeEndingSignals takes
// them back, and a signal that came meanwhile ends the program then.
void LeaveEndingSignals();
void TakeEndingSignals();

// Registers `path` for removal on a signal: a slot to release, or -1 when every slot is
// taken (the file is then removed only by the program's own clean-up).
int HoldTemporary(const char* path);
void ReleaseTemporary(int slot);
