// A whole file's bytes copied into memory of our own, one version of the file, which a reader going through them
// once can hand back as it goes.
#pragma once

#include "notebook/content_digest.h"
#include "notebook/error.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>

namespace tessary {

// Anonymous pages mapped for the bytes alone (no zero-filling beyond what the system does); pages given back early.
class FileBuffer
{
public:
    FileBuffer() = default;
    FileBuffer(const FileBuffer &) = delete;
    FileBuffer &operator=(const FileBuffer &) = delete;
    FileBuffer(FileBuffer &&other) noexcept;
    FileBuffer &operator=(FileBuffer &&other) noexcept;
    ~FileBuffer();

    std::string_view view() const { return {_data, _size}; }
    std::size_t size() const { return _size; }

    // Room for n bytes in all, the bytes held kept; false when out of memory.
    bool reserve(std::size_t n);
    char *data() { return _data; }
    std::size_t capacity() const { return _capacity; }
    void set_size(std::size_t n) { _size = n; }

    // Gives the whole pages holding only bytes of [from, to) back to the system, so the memory of a file read
    // once shrinks while its reader goes through it. Nobody may read those bytes afterwards (they read as zeros).
    // Several threads may give back stretches at once, the same bytes more than once.
    void release(std::size_t from, std::size_t to) const;

private:
    void unmap();

    char *_data = nullptr;
    std::size_t _size = 0;
    std::size_t _capacity = 0;
};

// How often a file that changes while it is read is read before the read gives up.
inline constexpr int READ_ATTEMPTS = 5;

// Reads a whole regular file into out by copying, as read_file_bytes does (same refusals and messages), one
// version of it: when its size, times or inode moved while it was read, or its bytes were written moments before,
// the file opened is read again (READ_ATTEMPTS times in all), then refused as a file that kept changing. A file
// larger than the output bound is refused before it is read. `after` (when given) receives the metadata of the
// bytes read, `digest` (when given) their content digest.
[[nodiscard]] std::expected<void, Error> read_file_bytes(const std::filesystem::path &path, FileBuffer &out,
                                                         struct stat *after, Digest *digest = nullptr);

// The message refusing path as a file that kept changing while it was read.
Error kept_changing_error(const std::filesystem::path &path);

} // namespace tessary
