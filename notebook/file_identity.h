// What a file on disk was when we last read or wrote it (size, modification time, inode and a digest of its
// bytes), so that a later change by another program or machine can be told from our own copy.
#pragma once

#include "notebook/content_digest.h"
#include "notebook/error.h"
#include "notebook/file_buffer.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessary {

struct FileIdentity
{
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0; // modification time, nanoseconds since the epoch
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    Digest digest{}; // content_digest of the bytes; zero when only the metadata was taken

    // The same bytes: size and digest agree (times and inode may differ, as after a touch or a rewrite).
    bool same_content(const FileIdentity &other) const { return size == other.size && digest == other.digest; }
    // The same metadata: nothing can have changed the bytes without changing one of these.
    bool same_metadata(const FileIdentity &other) const
    {
        return size == other.size && mtime_ns == other.mtime_ns && device == other.device && inode == other.inode;
    }
};

// Reads a whole file, one version of it, into a buffer its reader may give back as it goes, and takes the identity
// of exactly those bytes (the metadata of the open file they were read from, not of a later replacement). Fails
// as read_file_bytes does.
[[nodiscard]] std::expected<void, Error> read_file_identified(const std::filesystem::path &path, FileBuffer &out,
                                                              FileIdentity &identity);

// The identity of the file as it is now: nothing when it does not exist. Reads the whole file (in pieces, each
// through a small buffer: nothing of it is kept).
[[nodiscard]] std::expected<std::optional<FileIdentity>, Error> current_identity(const std::filesystem::path &path);

// The metadata alone (no digest), without reading: nothing when missing or not a regular file.
std::optional<FileIdentity> current_metadata(const std::filesystem::path &path);

} // namespace tessary
