// File identities: one read that yields the bytes and the identity of exactly those bytes.
#include "notebook/file_identity.h"

#include "notebook/paths.h"

#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

namespace {

FileIdentity metadata_of(const struct stat &st)
{
    FileIdentity id;
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    return id;
}

} // namespace

std::expected<void, Error> read_file_identified(const std::filesystem::path &path, std::string &out,
                                                FileIdentity &identity)
{
    struct stat st
    {
    };
    auto read = read_file_bytes(path, &st);
    if (!read)
        return std::unexpected(std::move(read.error()));
    out = std::move(*read);
    // The metadata taken after the read belongs to the bytes read, unless a writer changed the file in place
    // meanwhile; then a later check sees other bytes or another time, and the file counts as changed, as it is.
    identity = metadata_of(st);
    identity.size = out.size();
    identity.digest = content_digest(out);
    return {};
}

std::expected<void, Error> read_file_identified(const std::filesystem::path &path, FileBuffer &out,
                                                FileIdentity &identity)
{
    struct stat st
    {
    };
    Digest digest{};
    if (auto r = read_file_bytes(path, out, &st, &digest); !r)
        return r;
    identity = metadata_of(st);
    identity.size = out.size();
    identity.digest = digest;
    return {};
}

std::expected<std::optional<FileIdentity>, Error> current_identity(const std::filesystem::path &path)
{
    struct stat st
    {
    };
    auto opened = open_regular_file(path, st);
    if (!opened) {
        if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
            return std::optional<FileIdentity>();
        return std::unexpected(std::move(opened.error()));
    }
    const int fd = *opened;
    auto failed = [&](int err) {
        ::close(fd);
        return std::unexpected(file_errno_error(err, path));
    };
    const std::size_t size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    if (Digest digest{}; digest_mapped(fd, size, digest, st)) {
        ::close(fd);
        FileIdentity id = metadata_of(st);
        id.size = size;
        id.digest = digest;
        return std::optional<FileIdentity>(id);
    }
    // Else piece by piece: a buffer that stays in the processor's cache costs no page faults, however large the
    // file.
    constexpr std::size_t PIECE = std::size_t(256) * 1024;
    const auto piece = std::make_unique_for_overwrite<char[]>(PIECE);
    DigestStream stream;
    std::uint64_t read = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, piece.get(), PIECE, static_cast<off_t>(read));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failed(errno);
        }
        if (got == 0)
            break;
        stream.update(piece.get(), static_cast<std::size_t>(got));
        read += static_cast<std::uint64_t>(got);
    }
    // As for a whole read: the metadata after the read belongs to the bytes read.
    if (::fstat(fd, &st) != 0)
        return failed(errno);
    ::close(fd);
    FileIdentity id = metadata_of(st);
    id.size = read;
    id.digest = stream.result();
    return std::optional<FileIdentity>(id);
}

std::optional<FileIdentity> current_metadata(const std::filesystem::path &path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return metadata_of(st);
}

} // namespace tessary
