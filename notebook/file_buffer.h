// A whole file's bytes in memory, which a reader going through them once can hand back as it goes.
#pragma once

#include "notebook/content_digest.h"
#include "notebook/error.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace tessary {

// Anonymous pages mapped for the bytes alone (no zero-filling beyond what the system does), or a big file's own
// pages mapped where they are in the system's cache of it; pages given back early.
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

    // Room for n bytes in all, the bytes held kept; false when out of memory (or when the buffer maps a file).
    bool reserve(std::size_t n);
    char *data() { return _data; }
    std::size_t capacity() const { return _capacity; }
    void set_size(std::size_t n) { _size = n; }

    // Gives the whole pages holding only bytes of [from, to) back to the system, so the memory of a file read
    // once shrinks while its reader goes through it. Nobody may read those bytes afterwards (they read as zeros,
    // or as the file holds them then). Several threads may give back stretches at once, the same bytes more than
    // once.
    void release(std::size_t from, std::size_t to) const;

    // Holds the first `size` bytes of the open file fd by mapping them; false when the system maps no such file
    // (or the buffer already holds bytes).
    bool map_file(int fd, std::size_t size);
    // Whether the mapped file was cut short by another program (or failed to be read) after it was mapped: the
    // bytes past its new end read as zeros instead of ending the program, and the file must be read again.
    bool cut() const;

private:
    void unmap();

    char *_data = nullptr;
    std::size_t _size = 0;
    std::size_t _capacity = 0;
    int _guard = -1; // the mapped file's place among the guarded mappings; -1 for anonymous pages
};

// Reads a whole regular file into out, as read_file_bytes does (same refusals and messages); `after` (when given)
// receives the metadata of the open file once it was read, `digest` (when given) the content digest of the bytes.
// A big file is mapped: whoever uses the bytes asks out.cut() afterwards, and reads the file again when it was
// cut meanwhile.
[[nodiscard]] std::expected<void, Error> read_file_bytes(const std::filesystem::path &path, FileBuffer &out,
                                                         struct stat *after, Digest *digest = nullptr);

// The content digest of an open big file of `size` bytes, read where the system caches it, and its metadata once
// digested. False when it is not big enough to be mapped, or could not be, or was not `size` bytes long by then
// (it was cut short, say): it is to be read some other way.
bool digest_mapped(int fd, std::size_t size, Digest &digest, struct stat &after);

} // namespace tessary
