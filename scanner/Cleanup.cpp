// SPDX-License-Identifier: MIT
// The registry of temporary files is a fixed table of paths, claimed and released through
// lock-free atomics, so the signal handler reads it without a lock and calls only unlink,
// signal and raise, which are safe there. The paths' pages are touched only when used.
#include "Cleanup.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace {

constexpr int kSlots = kTemporarySlots;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

enum Slot : int { kFree = 0, kFilling = 1, kHeld = 2 };

std::atomic<int> slots[kSlots];
char paths[kSlots][PATH_MAX];

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the table lock-free");

extern "C" void RemoveAndEnd(int signal)
{
    for (int i = 0; i < kSlots; ++i)
        if (slots[i].load() == kHeld)
            ::unlink(paths[i]);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

sigset_t EndingSignals()
{
    sigset_t set;
    ::sigemptyset(&set);
    for (int signal : kEndingSignals)
        ::sigaddset(&set, signal);
    return set;
}

}  // namespace

void InstallCleanup()
{
    struct sigaction action {};
    action.sa_handler = RemoveAndEnd;
    action.sa_mask = EndingSignals();   // one clean-up at a time
    for (int signal : kEndingSignals) {
        struct sigaction old {};
        // A signal ignored when the program started (nohup, a background job) stays so.
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

CleanupGuard::CleanupGuard()
{
    const sigset_t set = EndingSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

CleanupGuard::~CleanupGuard()
{
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

namespace {

sigset_t before;         // the calling thread's mask before LeaveEndingSignals
bool left = false;

}  // namespace

void LeaveEndingSignals()
{
    const sigset_t set = EndingSignals();
    left = ::pthread_sigmask(SIG_BLOCK, &set, &before) == 0;
}

void TakeEndingSignals()
{
    if (left)
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    left = false;
}

int HoldTemporary(const char* path)
{
    if (std::strlen(path) >= PATH_MAX)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (slots[i].compare_exchange_strong(expected, kFilling)) {
            std::strcpy(paths[i], path);
            slots[i].store(kHeld);
            return i;
        }
    }
    return -1;
}

void ReleaseTemporary(int slot)
{
    if (slot >= 0 && slot < kSlots)
        slots[slot].store(kFree);
}
