// Path conversions and whole-file reading.
#include "notebook/paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

std::filesystem::path path_from_utf8(std::string_view utf8)
{
    std::u8string u8(utf8.begin(), utf8.end());
    return std::filesystem::path(u8);
}

std::string path_to_utf8(const std::filesystem::path &path)
{
    std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

std::string ascii_lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string extension_lower(const std::filesystem::path &path)
{
    return ascii_lower(path_to_utf8(path.extension()));
}

namespace {

Error errno_error(int err, const std::filesystem::path &path)
{
    return other_error("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path_to_utf8(path) + "'");
}

// Reads from fd to the end into out, after what it holds; false with errno set on a read error.
bool read_to_end(int fd, std::string &out, std::size_t expected)
{
    std::size_t have = out.size();
    std::size_t want = expected > have ? expected : have + 65536;
    for (;;) {
        bool failed = false;
        // Grown without zero-filling: the bytes are written by read() at once.
        out.resize_and_overwrite(want, [&](char *p, std::size_t n) {
            while (have < n) {
                const ssize_t got = ::read(fd, p + have, n - have);
                if (got < 0) {
                    if (errno == EINTR)
                        continue;
                    failed = true;
                    break;
                }
                if (got == 0)
                    break;
                have += static_cast<std::size_t>(got);
            }
            return have;
        });
        if (failed)
            return false;
        if (have < want)
            return true; // end of file
        // The file is longer than it said (it grew, or its size is not known): read on.
        want = have + (have < 65536 ? 65536 : have / 2);
    }
}

// The refusal for a file of the given type, or "" for a regular file.
std::string type_refusal(mode_t mode, const std::filesystem::path &path)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return errno_error(EISDIR, path).message;
    return "not a regular file: '" + path_to_utf8(path) + "'";
}

} // namespace

std::string not_regular_file(const std::filesystem::path &path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return type_refusal(st.st_mode, path);
}

std::expected<std::string, Error> read_file_bytes(const std::filesystem::path &path)
{
    return read_file_bytes(path, nullptr);
}

std::expected<int, Error> open_regular_file(const std::filesystem::path &path, struct stat &st)
{
    // Non-blocking open: a named pipe without a writer must not hold the open; it is refused just below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(errno_error(errno, path));
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(errno_error(err, path));
    }
    if (std::string refusal = type_refusal(st.st_mode, path); !refusal.empty()) {
        ::close(fd);
        return std::unexpected(other_error(std::move(refusal)));
    }
    return fd;
}

Error file_errno_error(int err, const std::filesystem::path &path)
{
    return errno_error(err, path);
}

std::expected<std::string, Error> read_file_bytes(const std::filesystem::path &path, struct stat *after)
{
    struct stat st
    {
    };
    auto opened = open_regular_file(path, st);
    if (!opened)
        return std::unexpected(std::move(opened.error()));
    const int fd = *opened;
    std::size_t size = 0;
    if (st.st_size > 0)
        size = static_cast<std::size_t>(st.st_size);
    std::string out;
    try {
        // One byte more than the size, so that the end of the file is seen without a second allocation.
        bool ok = read_to_end(fd, out, size + 1);
        if (ok && after && ::fstat(fd, after) != 0)
            ok = false;
        const int err = errno;
        ::close(fd);
        if (!ok)
            return std::unexpected(errno_error(err, path));
    } catch (const std::bad_alloc &) {
        ::close(fd);
        return std::unexpected(errno_error(ENOMEM, path));
    }
    return out;
}

} // namespace tessary
