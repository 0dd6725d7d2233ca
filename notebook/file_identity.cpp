// File identities: one read that yields the bytes and the identity of exactly those bytes.
#include "notebook/file_identity.h"

#include "notebook/parallel.h"
#include "notebook/paths.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// The bytes are read in pieces of this size, through a buffer that stays in the processor's cache: no page faults,
// however large the file.
constexpr std::size_t PIECE = std::size_t(256) * 1024;

// The digest of the chunk of the open file that starts at `from` and holds n bytes, read piece by piece; false
// when the file ends first or cannot be read.
bool digest_chunk(int fd, std::size_t from, std::size_t n, Digest &digest)
{
    const auto piece = std::make_unique_for_overwrite<char[]>(PIECE);
    DigestStream stream;
    for (std::size_t at = from, end = from + n; at < end;) {
        const ssize_t got = ::pread(fd, piece.get(), std::min(PIECE, end - at), static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        stream.update(piece.get(), static_cast<std::size_t>(got));
        at += static_cast<std::size_t>(got);
    }
    digest = stream.chunks().front(); // the one chunk's own digest
    return true;
}

// The digest of a big open file of `size` bytes, its chunks read and digested on several threads at once; false
// when it was not `size` bytes long (it changed meanwhile) or could not be read: it is then read one piece after
// another.
bool digest_in_chunks(int fd, std::size_t size, Digest &digest)
{
    const std::size_t chunks = (size + DIGEST_CHUNK - 1) / DIGEST_CHUNK;
    if (chunks < 2)
        return false;
    std::vector<Digest> digests(chunks);
    std::vector<char> whole(chunks, 0);
    run_parallel(chunks, [&](std::size_t c) {
        const std::size_t from = c * DIGEST_CHUNK;
        whole[c] = digest_chunk(fd, from, std::min(DIGEST_CHUNK, size - from), digests[c]) ? 1 : 0;
    });
    char past_end = 0;
    if (!std::all_of(whole.begin(), whole.end(), [](char w) { return w != 0; }) ||
        ::pread(fd, &past_end, 1, static_cast<off_t>(size)) != 0)
        return false;
    digest = digest_of_chunks(digests);
    return true;
}

} // namespace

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
    if (Digest digest{}; digest_in_chunks(fd, size, digest)) {
        // As for a whole read: the metadata after the read belongs to the bytes read.
        if (::fstat(fd, &st) != 0)
            return failed(errno);
        ::close(fd);
        FileIdentity id = metadata_of(st);
        id.size = size;
        id.digest = digest;
        return std::optional<FileIdentity>(id);
    }
    // Else (a small file, or one that changed meanwhile) one piece after another, to its end.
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
