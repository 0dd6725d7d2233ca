// The atomic file writer shared by every writer of the program, and the clean-up of its stale temporary files.
#include "notebook/atomic_write.h"

#include "notebook/paths.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::expected<void, Error> write_file_atomically(const std::filesystem::path &path, std::string_view bytes,
                                                 const FileIdentity *expected, FileIdentity *written, FileAccess access)
{
    namespace fs = std::filesystem;
    // Write through a symbolic link to the file it names instead of replacing the link; a link to nothing is
    // refused rather than replaced by a regular file.
    fs::path target = path;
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
        target = resolved;
    }

    mode_t mode;
    bool replacing = false;
    struct stat old
    {
    };
    if (::stat(target.c_str(), &old) == 0) {
        if (S_ISDIR(old.st_mode))
            return std::unexpected(other_error(errno_message(EISDIR, path)));
        if (!S_ISREG(old.st_mode))
            return std::unexpected(other_error("not a regular file: '" + path_to_utf8(path) + "'"));
        // The folder may be writable while the file is not: a file the user may not write is not replaced.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return std::unexpected(other_error(errno_message(errno, path)));
        mode = old.st_mode & 07777;
        replacing = true;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (access == FileAccess::OwnerOnly)
        mode = S_IRUSR | S_IWUSR;

    const fs::path dir = target.parent_path();
    remove_stale_temporaries(dir);
    std::string templ = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    if (dir.empty())
        templ = "." + target.filename().string() + ".tmp-XXXXXX";
    const int fd = ::mkstemp(templ.data());
    if (fd < 0)
        return std::unexpected(other_error(errno_message(errno, path)));
    // Held until the rename: tells the clean-up of another writer that this file is alive.
    (void)::flock(fd, LOCK_EX | LOCK_NB);

    auto fail = [&](int err) -> std::expected<void, Error> {
        ::close(fd);
        ::unlink(templ.c_str());
        return std::unexpected(other_error(errno_message(err, path)));
    };
    const char *p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Owner and group first: changing them clears the set-id bits that the mode then sets again. Only root may
    // give a file away; anyone may keep a group they belong to, so a failure to keep the owner is not fatal.
    if (replacing && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
        return fail(errno);

    if (expected) {
        // The last moment before the rename: someone else's copy is never replaced by ours.
        auto now = current_identity(target);
        if (!now) {
            ::close(fd);
            ::unlink(templ.c_str());
            return std::unexpected(std::move(now.error()));
        }
        if (*now && !(*now)->same_content(*expected)) {
            ::close(fd);
            ::unlink(templ.c_str());
            return std::unexpected(
                Error{ErrorKind::ChangedOnDisk, "the file was changed by another program since it was read, so it was "
                                                "not replaced: '" +
                                                    path_to_utf8(path) + "'"});
        }
    }
    struct stat st
    {
    };
    if (written && ::fstat(fd, &st) != 0)
        return fail(errno);
    if (::rename(templ.c_str(), target.c_str()) != 0)
        return fail(errno);
    // The lock goes with the descriptor, after the rename.
    if (::close(fd) != 0)
        return std::unexpected(other_error(errno_message(errno, path)));
    // Make the rename itself durable.
    const std::string dir_name = dir.empty() ? std::string(".") : dir.string();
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
        written->digest = content_digest(bytes);
    }
    return {};
}

} // namespace tessary
