// File buffers: anonymous mappings, grown by remapping, given back page by page.
#include "notebook/file_buffer.h"

#include "notebook/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tessary {

namespace {

std::size_t round_up(std::size_t n, std::size_t to)
{
    return (n + to - 1) / to * to;
}

} // namespace

FileBuffer::FileBuffer(FileBuffer &&other) noexcept
    : _data(std::exchange(other._data, nullptr)), _size(std::exchange(other._size, 0)),
      _capacity(std::exchange(other._capacity, 0))
{
}

FileBuffer &FileBuffer::operator=(FileBuffer &&other) noexcept
{
    if (this != &other) {
        unmap();
        _data = std::exchange(other._data, nullptr);
        _size = std::exchange(other._size, 0);
        _capacity = std::exchange(other._capacity, 0);
    }
    return *this;
}

FileBuffer::~FileBuffer()
{
    unmap();
}

void FileBuffer::unmap()
{
    if (_data)
        ::munmap(_data, _capacity);
    _data = nullptr;
    _size = _capacity = 0;
}

bool FileBuffer::reserve(std::size_t n)
{
    if (n <= _capacity)
        return true;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (!_data) {
        const std::size_t capacity = round_up(n, page);
        void *p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return false;
        _data = static_cast<char *>(p);
        _capacity = capacity;
        return true;
    }
    // The file grew while it was read: the mapping grows, moved if need be (its advice goes with it).
    const std::size_t capacity = round_up(n + n / 2, page);
#ifdef __linux__
    void *p = ::mremap(_data, _capacity, capacity, MREMAP_MAYMOVE);
    if (p == MAP_FAILED)
        return false;
#else
    void *p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    std::memcpy(p, _data, _capacity); // all of it: a reader fills the buffer before it sets the size
    ::munmap(_data, _capacity);
#endif
    _data = static_cast<char *>(p);
    _capacity = capacity;
    return true;
}

void FileBuffer::release(std::size_t from, std::size_t to) const
{
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t start = round_up(from, page);
    const std::size_t end = std::min(to, _capacity) / page * page;
    if (!_data || end <= start)
        return;
    // The pages become fresh zero pages on a later touch; the mapping itself stays until the buffer goes.
    (void)::madvise(_data + start, end - start, MADV_DONTNEED);
}

namespace {

// Provides the pages of [from, to) by touching them. A page the system provides while it copies a file's bytes
// into it is taken under the lock of the whole address space, once per page, which holds up every other thread
// mapping memory (the window's thread loading its libraries); touched from here, each is taken under its own
// region's lock.
void provide_pages(char *from, const char *to)
{
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    while (from < to) {
        *static_cast<volatile char *>(from) = 0;
        const std::size_t in_page = reinterpret_cast<std::uintptr_t>(from) % page;
        from += std::min(page - in_page, static_cast<std::size_t>(to - from));
    }
}

// Reads n bytes at the file's offset `at` into `into`; false at an error or when the file ends first.
bool read_exactly(int fd, char *into, std::size_t n, std::size_t at)
{
    provide_pages(into, into + n);
    while (n > 0) {
        const ssize_t got = ::pread(fd, into, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        at += static_cast<std::size_t>(got);
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Reads [from, to) piece by piece, each piece digested while it is still in the processor's cache; into `into`
// (standing for offset 0) when given, else all through one piece of memory.
bool read_digested(int fd, char *into, std::size_t from, std::size_t to, DigestStream &stream)
{
    constexpr std::size_t PIECE = std::size_t(256) << 10;
    std::unique_ptr<char[]> own;
    if (!into)
        own = std::make_unique_for_overwrite<char[]>(PIECE);
    for (std::size_t at = from; at < to; at += PIECE) {
        const std::size_t n = std::min(to - at, PIECE);
        char *piece = into ? into + at : own.get();
        if (!read_exactly(fd, piece, n, at))
            return false;
        stream.update(piece, n);
    }
    return true;
}

} // namespace

bool read_in_stretches(int fd, std::size_t size, char *into, std::vector<Digest> *digests)
{
    // The system copies the bytes and provides the pages on every core; more threads only where they pay for
    // themselves.
    const std::size_t MOST = size >= (std::size_t(64) << 20) ? 8 : 4;
    const std::size_t threads =
        std::min({std::size_t(std::max(1u, std::thread::hardware_concurrency())), MOST, size / DIGEST_CHUNK});
    if (threads < 2)
        return false;
    const std::size_t chunks = (size + DIGEST_CHUNK - 1) / DIGEST_CHUNK;
    if (digests)
        digests->assign(chunks, Digest{});
    std::vector<int> whole(threads, 0);
    auto read = [&](std::size_t k) {
        const std::size_t first = chunks * k / threads;
        const std::size_t last = chunks * (k + 1) / threads;
        const std::size_t from = first * DIGEST_CHUNK;
        const std::size_t to = std::min(size, last * DIGEST_CHUNK);
        if (!digests && into) {
            whole[k] = read_exactly(fd, into + from, to - from, from) ? 1 : 0;
            return;
        }
        DigestStream stream;
        if (!read_digested(fd, into, from, to, stream))
            return;
        if (digests) {
            const std::vector<Digest> own = stream.chunks();
            std::copy(own.begin(), own.end(), digests->begin() + static_cast<std::ptrdiff_t>(first));
        }
        whole[k] = 1;
    };
    {
        std::vector<std::jthread> readers;
        readers.reserve(threads - 1);
        for (std::size_t k = 1; k < threads; ++k) {
            try {
                readers.emplace_back(read, k);
            } catch (const std::system_error &) {
                read(k);
            }
        }
        read(0);
    }
    return std::all_of(whole.begin(), whole.end(), [](int w) { return w != 0; });
}

std::expected<void, Error> read_file_bytes(const std::filesystem::path &path, FileBuffer &out, struct stat *after,
                                           Digest *digest)
{
    struct stat st
    {
    };
    auto opened = open_regular_file(path, st);
    if (!opened)
        return std::unexpected(std::move(opened.error()));
    const int fd = *opened;
    out = FileBuffer();
    std::size_t have = 0;
    const std::size_t size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    // One byte more than the size, so that the end of the file is seen without growing the buffer.
    std::size_t want = size + 1;
    int err = 0;
    // A file that changed meanwhile (or a failed stretch) is read again from its start, one piece after another.
    std::vector<Digest> chunks;
    const bool in_stretches = out.reserve(want) && read_in_stretches(fd, size, out.data(), digest ? &chunks : nullptr);
    if (in_stretches)
        have = size;
    std::size_t provided = have; // pages up to here are in place
    for (;;) {
        if (!out.reserve(want)) {
            err = ENOMEM;
            break;
        }
        if (provided < out.capacity()) {
            provide_pages(out.data() + std::max(have, provided), out.data() + out.capacity());
            provided = out.capacity();
        }
        const ssize_t got = ::pread(fd, out.data() + have, out.capacity() - have, static_cast<off_t>(have));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
        // The file is longer than it said (it grew, or its size is not known): read on.
        if (have == out.capacity())
            want = have + 65536;
    }
    out.set_size(have);
    // Digested as it was read, unless the file turned out longer (or was read one piece after another).
    if (err == 0 && digest)
        *digest = in_stretches && have == size ? digest_of_chunks(chunks) : content_digest(out.view());
    if (err == 0 && after && ::fstat(fd, after) != 0)
        err = errno;
    ::close(fd);
    if (err != 0) {
        out = FileBuffer();
        return std::unexpected(file_errno_error(err, path));
    }
    return {};
}

} // namespace tessary
