// SPDX-License-Identifier: MIT
// One slot per file: a worker fills it (records, progress, the result) under one lock, and
// the calling thread empties the slots in order, waiting on the next one when it must.
#include "Parallel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#ifdef __linux__
#include <sched.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

constexpr std::chrono::milliseconds kProgressPoll{100};   // the progress line needs no more
constexpr int kArenas = 2;   // malloc's pools for all the threads: one each would hold megabytes

// A record or a leader with no record, in the order the scan handed them on.
struct Handing {
    FoundRecord record;
    LostLeader lost;
    bool isleader = false;
};

// Gives the memory freed by the file just done back to the system: otherwise the pages each
// file touched stay the process's, and a run of many files grows by the spread of their sizes.
void ReturnFreed()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

struct Slot {
    std::vector<Handing> records;       // handed on by the worker, not yet by the caller
    double seconds = 0;
    double length = 0;
    bool progressed = false;            // new progress since the caller last looked
    bool done = false;
    ScanResult result;
};

struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Slot> slots;
    std::size_t next = 0;               // the next file a worker takes
    std::size_t current = 0;            // the file the caller hands on
    ScanOptions base;                   // what every file's scan is asked besides its threads
    bool leaders = false;               // the caller takes leaders in place
};

void Work(Shared& shared, const std::vector<std::string>& files, unsigned threads,
          unsigned inner)
{
    for (;;) {
        std::size_t file = 0;
        {
            std::unique_lock<std::mutex> hold(shared.lock);
            shared.changed.wait(hold, [&] {
                return shared.next >= files.size() || shared.next < shared.current + threads;
            });
            if (shared.next >= files.size())
                return;
            file = shared.next++;
        }
        Slot& slot = shared.slots[file];
        ScanWatch watch;
        watch.record = [&shared, &slot](FoundRecord& record) {
            // Where each byte lay serves only a record in doubt: a verified one waits for the
            // caller without it (8 bytes a body byte).
            if (record.outcome == Outcome::Verified)
                std::vector<double>().swap(record.bytetime);
            std::lock_guard<std::mutex> hold(shared.lock);
            Handing handing;
            handing.record = std::move(record);
            slot.records.push_back(std::move(handing));
            shared.changed.notify_all();
        };
        if (shared.leaders)
            watch.leader = [&shared, &slot](const LostLeader& lost) {
                std::lock_guard<std::mutex> hold(shared.lock);
                Handing handing;
                handing.lost = lost;
                handing.isleader = true;
                slot.records.push_back(std::move(handing));
                shared.changed.notify_all();
            };
        watch.progress = [&shared, &slot](double seconds, double length) {
            std::lock_guard<std::mutex> hold(shared.lock);
            slot.seconds = seconds;
            slot.length = length;
            slot.progressed = true;
        };
        ScanOptions options = shared.base;
        options.threads = inner;
        options.stretch = inner > 1 ? kStretchSeconds : 0;   // one thread: one pass
        ScanResult result = ScanFile(files[file], watch, options);
        std::lock_guard<std::mutex> hold(shared.lock);
        slot.result = std::move(result);
        slot.done = true;
        shared.changed.notify_all();
    }
}

} // namespace

void InOrder(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work,
             const std::function<void(std::size_t)>& then)
{
    if (threads <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            work(i);
            then(i);
        }
        return;
    }
    std::mutex lock;
    std::condition_variable finished;
    std::vector<char> done(count, 0);
    std::size_t next = 0;
    std::size_t taken = 0;   // then() has run for every i below
    auto worker = [&]() {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock<std::mutex> hold(lock);
                // No further ahead than the threads: what waits for then() stays bounded.
                finished.wait(hold, [&] { return next >= count || next < taken + threads; });
                if (next >= count)
                    return;
                i = next++;
            }
            work(i);
            std::lock_guard<std::mutex> hold(lock);
            done[i] = 1;
            finished.notify_all();
        }
    };
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(threads, count));
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back(worker);
    for (std::size_t i = 0; i < count; ++i) {
        {
            std::unique_lock<std::mutex> hold(lock);
            finished.wait(hold, [&] { return done[i] != 0; });
        }
        then(i);
        std::lock_guard<std::mutex> hold(lock);
        taken = i + 1;
        finished.notify_all();
    }
    for (std::thread& thread : pool)
        thread.join();
}

unsigned TakeCores(Cores& cores, unsigned most)
{
    std::lock_guard<std::mutex> hold(cores.lock);
    const unsigned taken = cores.idle > 0 ? std::min(most, static_cast<unsigned>(cores.idle)) : 0;
    cores.idle -= static_cast<int>(taken);
    return taken;
}

void CountCores(Cores& cores, int count)
{
    std::lock_guard<std::mutex> hold(cores.lock);
    cores.idle += count;
}

void LimitArenas()
{
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, kArenas);
#endif
}

unsigned AvailableCores()
{
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

void ScanFiles(const std::vector<std::string>& files, unsigned threads, const ScanEvents& events,
               const ScanOptions& base)
{
    if (threads <= 1 || files.size() <= 1) {
        ScanOptions options = base;
        options.threads = threads;
        options.stretch = threads > 1 ? kStretchSeconds : 0;   // one thread: one pass
        for (std::size_t i = 0; i < files.size(); ++i) {
            ScanWatch watch;
            watch.record = [&events, i](FoundRecord& record) { events.record(i, record); };
            if (events.leader)
                watch.leader = [&events, i](const LostLeader& lost) { events.leader(i, lost); };
            watch.progress = [&events, i](double seconds, double length) {
                events.progress(i, seconds, length);
            };
            events.done(i, ScanFile(files[i], watch, options));
            ReturnFreed();
        }
        return;
    }
    Shared shared;
    shared.base = base;
    shared.leaders = static_cast<bool>(events.leader);
    shared.slots.resize(files.size());
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(threads, files.size()));
    std::vector<std::thread> pool;
    const unsigned inner = std::max(1u, threads / workers);
    for (unsigned i = 0; i < workers; ++i)
        pool.emplace_back(Work, std::ref(shared), std::cref(files), threads, inner);
    for (std::size_t i = 0; i < files.size(); ++i) {
        Slot& slot = shared.slots[i];
        for (;;) {
            std::vector<Handing> records;
            bool progressed = false;
            bool done = false;
            double seconds = 0;
            double length = 0;
            {
                std::unique_lock<std::mutex> hold(shared.lock);
                shared.changed.wait_for(hold, kProgressPoll,
                                        [&] { return !slot.records.empty() || slot.done; });
                records.swap(slot.records);
                std::swap(progressed, slot.progressed);
                seconds = slot.seconds;
                length = slot.length;
                done = slot.done;
            }
            for (Handing& handing : records) {
                if (handing.isleader)
                    events.leader(i, handing.lost);
                else
                    events.record(i, handing.record);
            }
            if (progressed)
                events.progress(i, seconds, length);
            if (done)
                break;
        }
        events.done(i, slot.result);
        {
            std::lock_guard<std::mutex> hold(shared.lock);
            slot.result = ScanResult{};
        }
        ReturnFreed();
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.current = i + 1;
        shared.changed.notify_all();
    }
    for (std::thread& worker : pool)
        worker.join();
}
