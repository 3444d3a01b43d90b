// SPDX-License-Identifier: MIT
// Safe file names and the snapshot write: a temporary file beside the final one, every
// write, the flush to disk and the close checked, then a rename that cannot replace a file
// another process made meanwhile.
#include "Output.h"

#include "Cleanup.h"
#include "Files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

static_assert(kOpenSnapshots <= static_cast<std::size_t>(kTemporarySlots),
              "every temporary file not yet in place is removed on a signal");

namespace {

// Files the rest of a run may hold open beside the writer's: inputs, spools, the report.
constexpr rlim_t kSpareFiles = 256;

// Reasons a write or the folder fails, shown after "SCANCASS: PATH: ".
constexpr const char* kExists = "exists; --force replaces it";
constexpr std::size_t kCompareBlock = 65536;
constexpr const char* kNotWritten = "not written: ";
constexpr const char* kNoTemporaryName = "no free temporary name";
constexpr const char* kNoParent = "cannot create it: no folder ";
constexpr const char* kNoParentEnd = " to hold it";
constexpr const char* kCannotCreate = "cannot create it: ";
constexpr const char* kNotAFolder = "not a folder";
constexpr const char* kCannotWrite = "cannot write there: ";
constexpr const char* kFolderNotSynced = "written, but the folder not synced: ";

constexpr char kReplacement = '_';
constexpr char kUnsafeAnywhere[] = "/\\:*?\"<>|";

// Windows opens a device for these, whatever follows the first dot.
constexpr std::array<const char*, 26> kReservedStems = {
    "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$", "COM0", "COM1", "COM2",
    "COM3", "COM4", "COM5", "COM6", "COM7",   "COM8",    "COM9", "LPT0", "LPT1",
    "LPT2", "LPT3", "LPT4", "LPT5", "LPT6",   "LPT7",    "LPT8", "LPT9",
};

bool IsSafeByte(BYTE b)
{
    return b >= 0x20 && b <= 0x7E && std::strchr(kUnsafeAnywhere, b) == nullptr;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool IsReservedStem(const std::string& name)
{
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    stem = Upper(stem);
    return std::any_of(kReservedStems.begin(), kReservedStems.end(),
                       [&stem](const char* reserved) { return stem == reserved; });
}

std::string SystemReason(int error) { return std::strerror(error); }

// Writes all of `bytes`, resuming after short writes and interruptions.
bool WriteAll(int fd, const std::vector<BYTE>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (wrote == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Moves `from` to `to` only when `to` does not exist, atomically: renameat2 where the file
// system supports it, else a hard link (which fails on an existing name) and an unlink.
int MoveNoReplace(const std::string& from, const std::string& to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
#endif
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

std::string SafeBaseName(const BYTE* name, int length, int number)
{
    if (length <= 0)
        return "record-" + std::to_string(number);
    std::string safe;
    for (int i = 0; i < length; ++i)
        safe += IsSafeByte(name[i]) ? static_cast<char>(name[i]) : kReplacement;
    // A leading dot hides the file (and makes "." and ".."), a leading '-' reads as an
    // option, a leading space is easily lost.
    if (safe.front() == '.' || safe.front() == '-' || safe.front() == ' ')
        safe.front() = kReplacement;
    // Windows drops trailing dots and spaces, so two names could meet on one file.
    for (auto c = safe.rbegin(); c != safe.rend() && (*c == '.' || *c == ' '); ++c)
        *c = kReplacement;
    if (IsReservedStem(safe))
        safe.insert(safe.begin(), kReplacement);
    return safe;
}

const char* OutcomeSuffix(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Verified: return ".vz";
    case Outcome::Repaired: return ".repaired.vz";
    case Outcome::Unconfirmed: return ".unconfirmed.vz";
    case Outcome::Mismatch: return ".unverified.vz";
    case Outcome::Cut: return ".partial.vz";
    }
    return ".unverified.vz";
}

std::string UniqueBaseName(NameBook& book, const std::string& base)
{
    const std::string folded = Upper(base);
    if (book.taken.insert(folded).second)
        return base;
    // The suffixes below `next` are all taken already, whoever took them.
    int& next = book.nextsuffix.emplace(folded, 2).first->second;
    for (;;) {
        const std::string suffix = "-" + std::to_string(next++);
        if (book.taken.insert(folded + suffix).second)
            return base + suffix;
    }
}

std::vector<BYTE> SnapshotBytes(const FoundRecord& record)
{
    VZHDR header{};
    header.vzf_magic = kVzMagic;
    std::copy(record.name.begin(), record.name.begin() + NameLength(record), header.vzf_filename);
    header.vzf_type = record.type;
    header.vzf_startaddr_l = LowByte(record.startaddress);
    header.vzf_startaddr_h = HighByte(record.startaddress);
    const VzHeaderBytes head = EncodeVzHeader(header);
    std::vector<BYTE> bytes(head.size() + record.body.size());
    std::copy(head.begin(), head.end(), bytes.begin());
    std::copy(record.body.begin(), record.body.end(), bytes.begin() + kVzHeaderBytes);
    return bytes;
}

namespace {

// The folder that holds `folder`, as the user would type it.
std::string ParentOf(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : folder.substr(0, slash);
}

}  // namespace

std::string CheckFolder(const std::string& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return SystemReason(errno);
        // One level only: a mistyped path far from any folder is an error, not a tree.
        if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
            if (errno == ENOENT)
                return kNoParent + ParentOf(folder) + kNoParentEnd;
            return kCannotCreate + SystemReason(errno);
        }
        if (::stat(folder.c_str(), &info) != 0)
            return SystemReason(errno);
    }
    if (!S_ISDIR(info.st_mode))
        return kNotAFolder;
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return kCannotWrite + SystemReason(errno);
    return "";
}

std::string JoinPath(const std::string& folder, const std::string& filename)
{
    if (folder.empty() || folder == ".")
        return filename;
    if (folder.back() == '/')
        return folder + filename;
    return folder + "/" + filename;
}

void StartBatch(SnapshotBatch& batch, const std::string& folder, bool force)
{
    batch.folder = folder;
    batch.force = force;
    batch.pending.clear();
}

std::string StageSnapshot(SnapshotBatch& batch, const std::string& filename,
                          const std::vector<BYTE>& bytes)
{
    static unsigned serial = 0;
    std::string temporary;
    int fd = -1;
    int slot = -1;
#ifdef O_TMPFILE
    // A file with no name until the commit links it into place: nothing to remove after a
    // failure or a signal, and one name fewer to make and remove in the folder. The commit
    // names it through /proc; without either, a named temporary file as below.
    static const bool unnamed = ::access("/proc/self/fd", X_OK) == 0;
    if (unnamed && !batch.force) {
        const std::string folder = batch.folder.empty() ? "." : batch.folder;
        fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    }
#endif
    // O_EXCL: a name someone else holds is never opened, a symbolic link never followed.
    // Signals wait while the file is made and registered for removal, so that a run stopped
    // then leaves none behind.
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        temporary = JoinPath(batch.folder, ".SCANCASS-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(++serial) + ".tmp");
        CleanupGuard guard;
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return kNotWritten + SystemReason(errno);
        if (fd >= 0)
            slot = HoldTemporary(temporary.c_str());
    }
    if (fd < 0)
        return std::string(kNotWritten) + kNoTemporaryName;
    if (!WriteAll(fd, bytes)) {
        const int error = errno;
        ::close(fd);
        CleanupGuard guard;
        if (!temporary.empty())
            ::unlink(temporary.c_str());
        ReleaseTemporary(slot);
        return kNotWritten + SystemReason(error);
    }
    batch.pending.push_back(SnapshotBatch::Pending{temporary, filename, fd, slot});
    return "";
}

namespace {

// True when the two files hold the same bytes.
bool SameContents(const std::string& a, const std::string& b)
{
    std::FILE* fa = std::fopen(a.c_str(), "rb");
    std::FILE* fb = fa != nullptr ? std::fopen(b.c_str(), "rb") : nullptr;
    bool same = fa != nullptr && fb != nullptr;
    std::vector<char> ba(kCompareBlock), bb(kCompareBlock);
    while (same) {
        const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        same = na == nb && std::equal(ba.begin(), ba.begin() + static_cast<std::ptrdiff_t>(na),
                                      bb.begin());
        if (na < ba.size())
            break;
    }
    same = same && std::ferror(fa) == 0 && std::ferror(fb) == 0;
    if (fa != nullptr)
        std::fclose(fa);
    if (fb != nullptr)
        std::fclose(fb);
    return same;
}

}  // namespace

namespace {

// An unnamed file linked at its name, which a link never replaces; `error` the sync's. Its
// result as CommitSnapshots gives it.
std::string PlaceUnnamed(const SnapshotBatch& batch, const SnapshotBatch::Pending& file,
                         int error)
{
    const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
    const std::string target = JoinPath(batch.folder, file.filename);
    bool there = false;
    bool linked = false;
    if (error == 0) {
        linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
        error = linked ? 0 : errno;
        // A file with exactly these bytes is the snapshot already: a second take, a rerun.
        there = error == EEXIST && SameContents(self, target);
    }
    if (::close(file.fd) != 0 && error == 0) {
        error = errno;
        if (linked)
            ::unlink(target.c_str());
    }
    if (error == 0)
        return "";
    return there ? kAlreadyThere : error == EEXIST ? kExists : kNotWritten + SystemReason(error);
}

// One sync of the whole file system; true when it succeeded.
bool SyncSnapshots(const SnapshotBatch& batch)
{
#ifdef __linux__
    // One flush of the whole file system, which (since Linux 5.8) fails when a write to any
    // file on it failed; only then is each file synced on its own, to tell which.
    return !batch.pending.empty() && ::syncfs(batch.pending.front().fd) == 0;
#else
    (void)batch;
    return false;
#endif
}

// Each file synced on its own unless `flushed`, then moved into place; one entry per file as
// CommitSnapshots gives it, but for the folder's sync.
std::vector<std::string> MoveSnapshots(SnapshotBatch& batch, bool flushed)
{
    std::vector<std::string> problems(batch.pending.size());
    for (std::size_t i = 0; i < batch.pending.size(); ++i) {
        const SnapshotBatch::Pending& file = batch.pending[i];
        int error = flushed || ::fsync(file.fd) == 0 ? 0 : errno;
        if (file.temporary.empty()) {
            problems[i] = PlaceUnnamed(batch, file, error);
            continue;
        }
        if (::close(file.fd) != 0 && error == 0)
            error = errno;
        CleanupGuard guard;
        if (error != 0) {
            ::unlink(file.temporary.c_str());
            ReleaseTemporary(file.slot);
            problems[i] = kNotWritten + SystemReason(error);
            continue;
        }
        const std::string target = JoinPath(batch.folder, file.filename);
        error = batch.force ? (std::rename(file.temporary.c_str(), target.c_str()) == 0 ? 0 : errno)
                            : MoveNoReplace(file.temporary, target);
        // A file with exactly these bytes is the snapshot already: a second take, a rerun.
        const bool there = error == EEXIST && SameContents(file.temporary, target);
        if (error != 0)
            ::unlink(file.temporary.c_str());
        ReleaseTemporary(file.slot);
        if (error != 0)
            problems[i] = there ? kAlreadyThere
                                : error == EEXIST ? kExists : kNotWritten + SystemReason(error);
    }
    batch.pending.clear();
    return problems;
}

// Empty when the folder's names are on the disk, else why not.
std::string SyncFolder(const std::string& folder)
{
    const std::string path = folder.empty() ? "." : folder;
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = dir < 0 ? errno : (::fsync(dir) == 0 ? 0 : errno);
    if (dir >= 0)
        ::close(dir);
    if (error == EINVAL)
        error = 0;   // a file system that cannot sync a folder keeps no names to lose
    return error == 0 ? "" : kFolderNotSynced + SystemReason(error);
}

// The folder's sync's problem, for each file moved into place.
void FolderSynced(std::vector<std::string>& problems, const std::string& problem)
{
    for (std::string& each : problems)
        if (each.empty())
            each = problem;
}

bool AnyMoved(const std::vector<std::string>& problems)
{
    return std::find(problems.begin(), problems.end(), std::string()) != problems.end();
}

}  // namespace

std::vector<std::string> CommitSnapshots(SnapshotBatch& batch)
{
    const std::string folder = batch.folder;
    std::vector<std::string> problems = MoveSnapshots(batch, SyncSnapshots(batch));
    // The new names themselves are on the disk only once the folder is.
    if (AnyMoved(problems))
        FolderSynced(problems, SyncFolder(folder));
    return problems;
}

std::string WriteSnapshot(const std::string& folder, const std::string& filename,
                          const std::vector<BYTE>& bytes, bool force)
{
    SnapshotBatch batch;
    StartBatch(batch, folder, force);
    const std::string problem = StageSnapshot(batch, filename, bytes);
    if (!problem.empty())
        return problem;
    return CommitSnapshots(batch).front();
}

namespace {

// Room for one more job: no more waiting than a batch, or than kOpenSnapshots while they are
// small, so that the bytes held stay bounded.
bool HasRoom(const SnapshotWriter& writer)
{
    return writer.jobs.size() < kBatchSnapshots ||
           (writer.jobs.size() < kOpenSnapshots && writer.queued < kQueuedBytes);
}

// The staged files are to be synced now: a batch's worth, asked for, the last, or beside
// names waiting for the folder's sync.
bool SyncReady(const SnapshotWriter& writer)
{
    const std::vector<std::size_t>& numbers = writer.staged.numbers;
    return !numbers.empty() && (numbers.size() >= kBatchSnapshots ||
                                writer.commitbelow > numbers.front() || writer.stagerdone ||
                                !writer.placed.empty());
}

void RunStager(SnapshotWriter& writer)
{
    SnapshotBatch one;
    {
        std::lock_guard<std::mutex> hold(writer.lock);
        StartBatch(one, writer.staged.files.folder, writer.staged.files.force);
    }
    std::unique_lock<std::mutex> hold(writer.lock);
    for (;;) {
        // No more files open than the limit, however far behind the disk is.
        writer.tostage.wait(hold, [&writer] {
            return writer.jobs.empty() ? writer.stopping : writer.open < writer.openlimit;
        });
        if (writer.jobs.empty()) {
            writer.stagerdone = true;
            writer.tosync.notify_one();
            return;
        }
        if (!HasRoom(writer))
            writer.answered.notify_all();   // room for the caller's next
        const SnapshotWriter::Job job = std::move(writer.jobs.front());
        writer.jobs.pop_front();
        writer.queued -= job.bytes.size();
        const std::size_t number = writer.given - writer.jobs.size() - 1;
        ++writer.open;
        hold.unlock();
        const std::string problem = StageSnapshot(one, job.filename, job.bytes);
        hold.lock();
        if (problem.empty()) {
            writer.staged.files.pending.push_back(one.pending.front());
            writer.staged.numbers.push_back(number);
            one.pending.clear();
            if (SyncReady(writer))
                writer.tosync.notify_one();
        } else {
            writer.results[number] = problem;
            writer.done[number] = 1;
            --writer.open;
            writer.answered.notify_all();
        }
    }
}

// Files staged are synced here; so are the names the placer has linked since the last sync,
// by the same sync of the file system when there are files to sync too.
void RunSyncer(SnapshotWriter& writer)
{
    std::unique_lock<std::mutex> hold(writer.lock);
    for (;;) {
        const auto ready = [&writer] { return SyncReady(writer); };
        const auto finished = [&writer] {
            return writer.stagerdone && writer.staged.numbers.empty() && writer.synced.empty() &&
                   !writer.placing && writer.placed.empty();
        };
        writer.tosync.wait(hold, [&] { return ready() || !writer.placed.empty() || finished(); });
        if (!ready() && writer.placed.empty()) {
            writer.syncerdone = true;
            writer.toplace.notify_one();
            return;
        }
        SnapshotWriter::Batch batch;
        if (ready()) {
            batch = std::move(writer.staged);
            writer.staged = SnapshotWriter::Batch{};
            StartBatch(writer.staged.files, batch.files.folder, batch.files.force);
        }
        std::deque<SnapshotWriter::Placed> placed = std::move(writer.placed);
        writer.placed.clear();
        hold.unlock();
        if (!batch.numbers.empty())
            batch.flushed = SyncSnapshots(batch.files);
        const std::string folder = writer.folder;
        const std::string problem =
            placed.empty() || batch.flushed ? std::string() : SyncFolder(folder);
        hold.lock();
        if (!batch.numbers.empty()) {
            writer.synced.push_back(std::move(batch));
            writer.toplace.notify_one();
        }
        for (SnapshotWriter::Placed& group : placed) {
            FolderSynced(group.problems, problem);
            for (std::size_t i = 0; i < group.problems.size(); ++i) {
                writer.results[group.numbers[i]] = std::move(group.problems[i]);
                writer.done[group.numbers[i]] = 1;
            }
        }
        if (!placed.empty())
            writer.answered.notify_all();
    }
}

// Moves the synced files into place; their names wait for the syncer's next sync.
void RunPlacer(SnapshotWriter& writer)
{
    std::unique_lock<std::mutex> hold(writer.lock);
    for (;;) {
        writer.toplace.wait(hold, [&writer] { return !writer.synced.empty() || writer.syncerdone; });
        if (writer.synced.empty())
            return;
        SnapshotWriter::Batch batch = std::move(writer.synced.front());
        writer.synced.pop_front();
        writer.placing = true;
        hold.unlock();
        SnapshotWriter::Placed group{std::move(batch.numbers), MoveSnapshots(batch.files, batch.flushed)};
        hold.lock();
        writer.placing = false;
        // Its files are closed and its temporary names gone: room for as many more.
        writer.open -= group.problems.size();
        writer.tostage.notify_one();
        if (!AnyMoved(group.problems)) {
            for (std::size_t i = 0; i < group.problems.size(); ++i) {
                writer.results[group.numbers[i]] = std::move(group.problems[i]);
                writer.done[group.numbers[i]] = 1;
            }
            writer.answered.notify_all();
        } else {
            writer.placed.push_back(std::move(group));
        }
        writer.tosync.notify_one();   // the names to sync, or no batch being placed any more
    }
}

}  // namespace

namespace {

// As many of kOpenSnapshots as the process may open beside kSpareFiles, raising its soft limit
// when the hard one allows; never fewer than a batch, which a sync waits for.
std::size_t OpenLimit()
{
    constexpr rlim_t wanted = kOpenSnapshots + kSpareFiles;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return kBatchSnapshots;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return kOpenSnapshots;
    const rlim_t room = limit.rlim_cur > kSpareFiles ? limit.rlim_cur - kSpareFiles : 0;
    return std::max(kBatchSnapshots, static_cast<std::size_t>(room));
}

}  // namespace

void StartWriter(SnapshotWriter& writer, const std::string& folder, bool force)
{
    writer.folder = folder;
    writer.openlimit = OpenLimit();
    StartBatch(writer.staged.files, folder, force);
    writer.stager = std::thread(RunStager, std::ref(writer));
    // The stager alone makes temporary files, so it alone takes the signals that remove them:
    // the other two start with those signals blocked.
    CleanupGuard guard;
    writer.syncer = std::thread(RunSyncer, std::ref(writer));
    writer.placer = std::thread(RunPlacer, std::ref(writer));
}

std::size_t GiveSnapshot(SnapshotWriter& writer, const std::string& filename,
                         std::vector<BYTE> bytes)
{
    std::unique_lock<std::mutex> hold(writer.lock);
    writer.answered.wait(hold, [&writer] { return HasRoom(writer); });
    writer.queued += bytes.size();
    writer.jobs.push_back(SnapshotWriter::Job{filename, std::move(bytes)});
    writer.results.emplace_back();
    writer.done.push_back(0);
    writer.tostage.notify_one();
    return writer.given++;
}

void CommitGiven(SnapshotWriter& writer)
{
    std::lock_guard<std::mutex> hold(writer.lock);
    writer.commitbelow = writer.given;
    writer.tosync.notify_one();
}

bool SnapshotResult(SnapshotWriter& writer, std::size_t number, bool wait, std::string& result)
{
    std::unique_lock<std::mutex> hold(writer.lock);
    if (wait) {
        writer.commitbelow = std::max(writer.commitbelow, number + 1);
        writer.tosync.notify_one();
        writer.answered.wait(hold, [&] { return writer.done[number] != 0; });
    }
    if (writer.done[number] == 0)
        return false;
    result = writer.results[number];
    return true;
}

void StopWriter(SnapshotWriter& writer)
{
    if (!writer.stager.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(writer.lock);
        writer.stopping = true;
        writer.tostage.notify_one();
    }
    writer.stager.join();
    writer.syncer.join();
    writer.placer.join();
}
