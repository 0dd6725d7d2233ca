// File identities: one read that yields the bytes and the identity of exactly those bytes.
#include "notebook/file_identity.h"

#include "notebook/paths.h"

#include <cerrno>
#include <sys/stat.h>

// Header-only use: no run-time library to ship.
#define XXH_INLINE_ALL
#include <xxhash.h>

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

std::array<std::uint64_t, 2> content_digest(std::string_view bytes)
{
    const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
    return {h.low64, h.high64};
}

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

std::expected<std::optional<FileIdentity>, Error> current_identity(const std::filesystem::path &path)
{
    std::string bytes;
    FileIdentity id;
    if (auto r = read_file_identified(path, bytes, id); !r) {
        struct stat st
        {
        };
        if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
            return std::optional<FileIdentity>();
        return std::unexpected(std::move(r.error()));
    }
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
