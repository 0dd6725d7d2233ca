// The atomic file writer shared by every writer of the program, and the clean-up of its stale temporary files.
#include "notebook/atomic_write.h"

#include "notebook/content_digest.h"
#include "notebook/paths.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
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

namespace {

// only_for: when not empty, the prefix ("." and a file's name) every name must start with.
void remove_stale(const std::filesystem::path &folder, std::chrono::seconds min_age, std::string_view only_for)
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
        if (!only_for.empty() &&
            !(name.starts_with(only_for) && name.size() == only_for.size() + TEMP_MARK.size() + TEMP_RANDOM))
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

} // namespace

void remove_stale_temporaries(const std::filesystem::path &folder, std::chrono::seconds min_age)
{
    remove_stale(folder, min_age, {});
}

void remove_stale_temporaries_of(const std::filesystem::path &file, std::chrono::seconds min_age)
{
    if (file.filename().empty())
        return;
    remove_stale(file.parent_path(), min_age, "." + file.filename().string());
}

namespace {

// Where a write goes and what it keeps of the file it replaces.
struct Target
{
    std::filesystem::path file; // a symbolic link resolved
    std::filesystem::path dir;
    bool set_mode = false; // else a new file's mode: 0666 less the process's mask, as the system applies it
    mode_t mode = 0;
    bool replacing = false;
    struct stat old
    {
    };
};

// Creates the file `name` names once its trailing XXXXXX are replaced by letters and digits no file there has, as
// mkstemp does, but with the given mode (less the process's mask); errno tells a failure.
int create_unique(std::string &name, mode_t mode)
{
    static constexpr std::string_view LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<std::uint64_t> made{0};
    const std::size_t at = name.size() - TEMP_RANDOM;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::uint64_t v = (static_cast<std::uint64_t>(::getpid()) << 40) ^
                          static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                          (made.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
        for (std::size_t i = 0; i < TEMP_RANDOM; ++i, v /= LETTERS.size())
            name[at + i] = LETTERS[v % LETTERS.size()];
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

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
        t.set_mode = true;
        t.replacing = true;
    }
    if (access == FileAccess::OwnerOnly) {
        t.mode = S_IRUSR | S_IWUSR;
        t.set_mode = true;
    }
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
        // Created as any new file is (0666 less the process's mask, or the folder's default access list), or for
        // its owner alone while a mode is still to be given: mkstemp's 0600 would have to be widened by a mask
        // nobody can read without setting it.
        _fd = create_unique(_name, t.set_mode ? S_IRUSR | S_IWUSR : 0666);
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
        if ((t.set_mode && ::fchmod(_fd, t.mode) != 0) || ::fsync(_fd) != 0)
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

// The pieces of a streamed write, written as they come, the disk told to start on each (only a start: the flush
// before the rename still waits for all of it), and their digest taken on the way.
class PieceWriter
{
public:
    // digested: whether digest() is wanted.
    PieceWriter(int fd, const PieceCheck *check, bool digested) : _fd(fd), _check(check), _digested(digested) {}

    bool write(std::string_view piece)
    {
        if (_error != 0 || _refused)
            return false;
        if (_check && !(*_check)(piece)) {
            _refused = true;
            return false;
        }
        if (_digested)
            _digest.update(piece);
        _error = write_all(_fd, piece);
        if (_error != 0)
            return false;
#ifdef __linux__
        // Started as it comes, the flush before the rename is short: 10,000 notes (22 MB) saved in 15.5 ms
        // instead of 20 ms.
        (void)::sync_file_range(_fd, static_cast<off_t>(_offset), static_cast<off_t>(piece.size()),
                                SYNC_FILE_RANGE_WRITE);
#endif
        _offset += piece.size();
        return true;
    }

    // Whether the check refused a piece.
    bool refused() const
    {
        return _refused;
    }
    // The errno of the first failed write, or 0.
    int error() const
    {
        return _error;
    }

    // Drops what was written, for a write that starts again from nothing, its pieces no longer checked.
    int restart()
    {
        _check = nullptr;
        _refused = false;
        if (_error == 0 && (::ftruncate(_fd, 0) != 0 || ::lseek(_fd, 0, SEEK_SET) != 0))
            _error = errno;
        _digest = DigestStream();
        _offset = 0;
        return _error;
    }

    Digest digest() const
    {
        return _digest.result();
    }

private:
    int _fd;
    const PieceCheck *_check;
    bool _digested;
    bool _refused = false;
    int _error = 0;
    std::size_t _offset = 0;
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
    const PieceWrite write = [&](std::string_view piece) { return writer.write(piece); };
    // A maker that throws leaves no file behind: the temporary goes before it passes on.
    bool whole = make(write);
    if (const int err = writer.error())
        return temp.fail(err);
    if (!whole || writer.refused()) {
        if (const int err = writer.restart())
            return temp.fail(err);
        whole = make(write);
        if (const int err = writer.error())
            return temp.fail(err);
    }
    if (!whole)
        return std::unexpected(other_error("the file could not be made: '" + path_to_utf8(path) + "'"));
    return temp.finish(*target, expected, written, writer.digest());
}

} // namespace tessary
