// The atomic file writer shared by every writer of the program, and the clean-up of its stale temporary files.
#include "notebook/atomic_write.h"

#include "notebook/content_digest.h"
#include "notebook/parallel.h"
#include "notebook/paths.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <cstdlib>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tessary {

namespace {

constexpr std::string_view TEMP_MARK = ".tmp-";
constexpr std::size_t TEMP_RANDOM = 6; // the XXXXXX of mkstemp

std::string errno_message(int err, const std::filesystem::path &path)
{
    return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path_to_utf8(path) + "'";
}

bool is_temp_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

bool is_own_temporary_name(std::string_view name)
{
    // "." + at least one character + ".tmp-" + six letters or digits
    if (name.size() < 1 + 1 + TEMP_MARK.size() + TEMP_RANDOM || name.front() != '.')
        return false;
    const std::string_view random = name.substr(name.size() - TEMP_RANDOM);
    for (char c : random)
        if (!is_temp_letter(c))
            return false;
    return name.substr(name.size() - TEMP_RANDOM - TEMP_MARK.size(), TEMP_MARK.size()) == TEMP_MARK;
}

void remove_stale_temporaries(const std::filesystem::path &folder, std::chrono::seconds min_age)
{
    const std::string dir_name = folder.empty() ? std::string(".") : folder.string();
    DIR *d = ::opendir(dir_name.c_str());
    if (!d)
        return;
    const int dir_fd = ::dirfd(d);
    const std::time_t now = std::time(nullptr);
    while (const dirent *e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (!is_own_temporary_name(name))
            continue;
        struct stat st
        {
        };
        if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        // A writer takes its lock right after creating the file; the age closes that short gap.
        if (now - st.st_mtim.tv_sec < min_age.count())
            continue;
        const int fd = ::openat(dir_fd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held
        {
        };
        // A lock we get means no live writer holds the file; the same inode means the name still names it.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && held.st_ino == st.st_ino &&
            held.st_dev == st.st_dev)
            ::unlinkat(dir_fd, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(d);
}

namespace {

// Where a write goes and what it keeps of the file it replaces.
struct Target
{
    std::filesystem::path file; // a symbolic link resolved
    std::filesystem::path dir;
    mode_t mode = 0;
    bool replacing = false;
    struct stat old
    {
    };
};

std::expected<Target, Error> resolve_target(const std::filesystem::path &path, FileAccess access)
{
    namespace fs = std::filesystem;
    Target t;
    // Write through a symbolic link to the file it names instead of replacing the link; a link to nothing is
    // refused rather than replaced by a regular file.
    t.file = path;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        struct stat st
        {
        };
        if (::stat(path.c_str(), &st) != 0)
            return std::unexpected(other_error("a symbolic link to a missing file: '" + path_to_utf8(path) + "'"));
        fs::path resolved = fs::canonical(path, ec);
        if (ec)
            return std::unexpected(other_error(errno_message(ec.value(), path)));
        t.file = resolved;
    }

    if (::stat(t.file.c_str(), &t.old) == 0) {
        if (S_ISDIR(t.old.st_mode))
            return std::unexpected(other_error(errno_message(EISDIR, path)));
        if (!S_ISREG(t.old.st_mode))
            return std::unexpected(other_error("not a regular file: '" + path_to_utf8(path) + "'"));
        // The folder may be writable while the file is not: a file the user may not write is not replaced.
        if (::faccessat(AT_FDCWD, t.file.c_str(), W_OK, AT_EACCESS) != 0)
            return std::unexpected(other_error(errno_message(errno, path)));
        t.mode = t.old.st_mode & 07777;
        t.replacing = true;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        t.mode = 0666 & ~mask;
    }
    if (access == FileAccess::OwnerOnly)
        t.mode = S_IRUSR | S_IWUSR;
    t.dir = t.file.parent_path();
    return t;
}

// The temporary file beside the target, locked; removed again unless renamed.
class Temporary
{
public:
    Temporary(const Target &t, const std::filesystem::path &path) : _path(path)
    {
        remove_stale_temporaries(t.dir);
        _name = (t.dir / ("." + t.file.filename().string() + ".tmp-XXXXXX")).string();
        if (t.dir.empty())
            _name = "." + t.file.filename().string() + ".tmp-XXXXXX";
        _fd = ::mkstemp(_name.data());
        if (_fd < 0) {
            _error = errno;
            return;
        }
        // Held until the rename: tells the clean-up of another writer that this file is alive.
        (void)::flock(_fd, LOCK_EX | LOCK_NB);
    }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;
    ~Temporary()
    {
        if (_fd >= 0) {
            ::close(_fd);
            ::unlink(_name.c_str());
        }
    }

    int fd() const { return _fd; }
    int error() const { return _error; }
    std::unexpected<Error> fail(int err) const { return std::unexpected(other_error(errno_message(err, _path))); }

    // Flushed, checked against `expected`, renamed over the target; `written` gets the identity of what was
    // written, whose bytes have `digest`.
    std::expected<void, Error> finish(const Target &t, const FileIdentity *expected, FileIdentity *written,
                                      const Digest &digest)
    {
        // Owner and group first: changing them clears the set-id bits that the mode then sets again. Only root
        // may give a file away; anyone may keep a group they belong to, so a failure to keep the owner is not
        // fatal.
        if (t.replacing && (t.old.st_uid != ::geteuid() || t.old.st_gid != ::getegid())) {
            if (::fchown(_fd, t.old.st_uid, t.old.st_gid) != 0)
                (void)::fchown(_fd, static_cast<uid_t>(-1), t.old.st_gid);
        }
        if (::fchmod(_fd, t.mode) != 0 || ::fsync(_fd) != 0)
            return fail(errno);

        if (expected) {
            // The last moment before the rename: someone else's copy is never replaced by ours.
            auto now = current_identity(t.file);
            if (!now)
                return std::unexpected(std::move(now.error()));
            if (*now && !(*now)->same_content(*expected))
                return std::unexpected(Error{ErrorKind::ChangedOnDisk,
                                             "the file was changed by another program since it was read, so it was "
                                             "not replaced: '" +
                                                 path_to_utf8(_path) + "'"});
        }
        struct stat st
        {
        };
        if (written && ::fstat(_fd, &st) != 0)
            return fail(errno);
        if (::rename(_name.c_str(), t.file.c_str()) != 0)
            return fail(errno);
        // The lock goes with the descriptor, after the rename.
        const int fd = std::exchange(_fd, -1);
        if (::close(fd) != 0)
            return fail(errno);
        // Make the rename itself durable.
        const std::string dir_name = t.dir.empty() ? std::string(".") : t.dir.string();
        const int dir_fd = ::open(dir_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd >= 0) {
            ::fsync(dir_fd);
            ::close(dir_fd);
        }
        if (written) {
            written->size = static_cast<std::uint64_t>(st.st_size);
            written->mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
            written->device = static_cast<std::uint64_t>(st.st_dev);
            written->inode = static_cast<std::uint64_t>(st.st_ino);
            written->digest = digest;
        }
        return {};
    }

private:
    std::filesystem::path _path;
    std::string _name;
    int _fd = -1;
    int _error = 0;
};

std::size_t write_jobs()
{
    static const std::size_t jobs = [] {
        const char *v = std::getenv("TESSARY_WRITE_JOBS");
        return v ? std::size_t(std::atoi(v)) : std::size_t(3);
    }();
    return jobs;
}

// Writes all of bytes at the descriptor's position; 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes)
{
    const char *p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

// The writing half of a streamed write: the pieces the maker puts are written in order, the disk told to start on
// what was written as it comes. Its jobs run beside the maker's (see write_file_atomically); whoever writes takes
// the queue's front piece, so the maker writes pieces itself while no writing job runs and alone writes everything.
// Emptied pieces come back for reuse, so a big file costs a few pieces of memory, not its size.
class PieceWriter
{
public:
    // digested: whether digest() is wanted (the digest is taken as the pieces are written).
    PieceWriter(int fd, const PieceCheck *check, bool digested) : _fd(fd), _check(check), _digested(digested) {}
    PieceWriter(const PieceWriter &) = delete;
    PieceWriter &operator=(const PieceWriter &) = delete;

    // A piece to fill: an emptied one when there is one. With the queue full, waits for the writing job, or
    // writes the front piece itself when there is none.
    std::string take()
    {
        std::unique_lock lock(_mutex);
        while (_queue.size() >= MOST_QUEUED) {
            if (_writing_job) {
                _space.wait(lock);
                continue;
            }
            lock.unlock();
            write_front();
            lock.lock();
        }
        if (_spare.empty())
            return {};
        std::string piece = std::move(_spare.back());
        _spare.pop_back();
        return piece;
    }

    void put(std::string &&piece)
    {
        std::lock_guard lock(_mutex);
        _queue.push_back(std::move(piece));
        _ready.notify_one();
    }

    // The maker is done, or gave up: what is queued is all there is.
    void made()
    {
        std::lock_guard lock(_mutex);
        _made = true;
        _ready.notify_one();
    }

    // The writing job: writes pieces as they are put until the maker is done and every piece is written.
    void write_pieces()
    {
        {
            std::lock_guard lock(_mutex);
            _writing_job = true;
        }
        for (;;) {
            {
                std::unique_lock lock(_mutex);
                _ready.wait(lock, [&] { return !_queue.empty() || _made; });
                if (_queue.empty())
                    break;
            }
            write_front();
        }
        std::lock_guard lock(_mutex);
        _writing_job = false;
        _space.notify_all();
        _all_written = true;
        _progress.notify_one();
    }

    // The disk-starting job: starts the disk on what was written, as it comes (only a start: the flush before
    // the rename still waits for all of it), until every piece is written. While it runs, the writers leave that
    // start to it.
    void start_disk()
    {
#ifdef __linux__
        std::unique_lock lock(_mutex);
        _starting_job = true;
        for (;;) {
            _progress.wait(lock, [&] { return _written > _started || _all_written; });
            if (_written == _started)
                break;
            const std::size_t from = std::exchange(_started, _written);
            const std::size_t upto = _started;
            lock.unlock();
            (void)::sync_file_range(_fd, static_cast<off_t>(from), static_cast<off_t>(upto - from),
                                    SYNC_FILE_RANGE_WRITE);
            lock.lock();
        }
        _starting_job = false;
#endif
    }

    // Whether the check refused a piece put so far.
    bool refused() const { return _refused.load(std::memory_order_relaxed); }

    // The errno of the first failed write, or 0; once every job ended.
    int error() const { return _error; }

    // Drops what was written, for a write that starts again from nothing, its pieces no longer checked; once every
    // job ended.
    int restart()
    {
        _check = nullptr;
        _refused = false;
        if (_error == 0 && (::ftruncate(_fd, 0) != 0 || ::lseek(_fd, 0, SEEK_SET) != 0))
            _error = errno;
        _digest = DigestStream();
        _offset = 0;
        _written = 0;
        _started = 0;
        _made = false;
        _all_written = false;
        return _error;
    }

    Digest digest() const { return _digest.result(); }

private:
    static constexpr std::size_t MOST_QUEUED = 4;

    // Writes the queue's front piece, if there is one; one writer at a time, so the pieces stay in order.
    void write_front()
    {
        const std::lock_guard writing(_writing);
        std::string piece;
        {
            std::lock_guard lock(_mutex);
            if (_queue.empty())
                return;
            piece = std::move(_queue.front());
            _queue.pop_front();
        }
        if (_error == 0 && !refused() && _check && !(*_check)(piece))
            _refused = true;
        bool start_here = false;
        if (_error == 0 && !refused()) {
            if (_digested)
                _digest.update(piece);
            _error = write_all(_fd, piece);
            _offset += piece.size();
        }
        piece.clear();
        std::size_t from = 0;
        {
            std::lock_guard lock(_mutex);
            _spare.push_back(std::move(piece));
            _space.notify_all();
            if (_error == 0 && _offset > _written) {
                _written = _offset;
                if (_starting_job) {
                    _progress.notify_one();
                } else {
                    start_here = true;
                    from = std::exchange(_started, _written);
                }
            }
        }
#ifdef __linux__
        if (start_here)
            (void)::sync_file_range(_fd, static_cast<off_t>(from), static_cast<off_t>(_offset - from),
                                    SYNC_FILE_RANGE_WRITE);
#else
        (void)start_here;
        (void)from;
#endif
    }

    int _fd;
    const PieceCheck *_check;
    bool _digested;
    std::atomic<bool> _refused = false;
    std::mutex _writing; // held while a piece is written
    std::mutex _mutex;   // the rest below
    std::condition_variable _ready;    // a piece queued, or the maker done
    std::condition_variable _space;    // a piece written, or the writing job ended
    std::condition_variable _progress; // more bytes written, or all of them
    std::deque<std::string> _queue;
    std::vector<std::string> _spare;
    bool _made = false;
    bool _writing_job = false;  // the writing job runs
    bool _starting_job = false; // the disk-starting job runs
    bool _all_written = false;
    int _error = 0;           // by whoever writes, under _writing
    std::size_t _offset = 0;  // bytes written, under _writing
    std::size_t _written = 0; // bytes written, as the disk-starting side knows them
    std::size_t _started = 0; // bytes the disk was told to start on
    DigestStream _digest;
};

} // namespace

std::expected<void, Error> write_file_atomically(const std::filesystem::path &path, std::string_view bytes,
                                                 const FileIdentity *expected, FileIdentity *written, FileAccess access)
{
    auto target = resolve_target(path, access);
    if (!target)
        return std::unexpected(std::move(target.error()));
    Temporary temp(*target, path);
    if (temp.fd() < 0)
        return temp.fail(temp.error());
    if (const int err = write_all(temp.fd(), bytes))
        return temp.fail(err);
    return temp.finish(*target, expected, written, written ? content_digest(bytes) : Digest{});
}

std::expected<void, Error> write_file_atomically(const std::filesystem::path &path, const PieceMaker &make,
                                                 const PieceCheck &check, const FileIdentity *expected,
                                                 FileIdentity *written, FileAccess access)
{
    auto target = resolve_target(path, access);
    if (!target)
        return std::unexpected(std::move(target.error()));
    Temporary temp(*target, path);
    if (temp.fd() < 0)
        return temp.fail(temp.error());
    PieceWriter writer(temp.fd(), check ? &check : nullptr, written != nullptr);
    const PieceSink sink{[&] { return writer.take(); }, [&](std::string &&piece) { writer.put(std::move(piece)); },
                         [&] { return writer.refused(); }};
    // The maker, the writing of its pieces and the start of the disk on them as three jobs: the writing job lets
    // the maker go on while a piece is copied to the system (JOBS_NOTE_WRITE), and the disk-starting one takes
    // that start off the writing (JOBS_NOTE_START). A maker that throws leaves no file behind: the jobs end and
    // the temporary goes before it passes on.
    const auto one_run = [&] {
        bool whole = false;
        run_parallel(write_jobs(), [&](std::size_t job) {
            if (job == 1)
                return writer.write_pieces();
            if (job == 2)
                return writer.start_disk();
            const struct Made
            {
                PieceWriter &writer;
                ~Made() { writer.made(); }
            } made{writer};
            whole = make(sink);
            if (write_jobs() == 1) { writer.made(); writer.write_pieces(); }
        });
        return whole;
    };
    bool whole = one_run();
    if (const int err = writer.error())
        return temp.fail(err);
    if (!whole || writer.refused()) {
        if (const int err = writer.restart())
            return temp.fail(err);
        whole = one_run();
        if (const int err = writer.error())
            return temp.fail(err);
    }
    if (!whole)
        return std::unexpected(other_error("the file could not be made: '" + path_to_utf8(path) + "'"));
    return temp.finish(*target, expected, written, writer.digest());
}

std::size_t PieceSink::hand_on(std::string &out, std::size_t piece) const
{
    std::string next = take();
    next.clear();
    if (next.capacity() < piece + piece / 4)
        next.reserve(piece + piece / 4);
    out.swap(next);
    const std::size_t handed = next.size();
    put(std::move(next));
    return handed;
}

} // namespace tessary
