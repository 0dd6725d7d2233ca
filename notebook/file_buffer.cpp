// File buffers: anonymous mappings, grown by remapping, given back page by page; and the read that fills one with
// a single version of a file.
#include "notebook/file_buffer.h"

#include "notebook/output_limit.h"
#include "notebook/parallel.h"
#include "notebook/paths.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <sys/mman.h>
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

std::size_t page_size()
{
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Buffers from this size on ask for large pages.
constexpr std::size_t HUGE_FROM = std::size_t(4) << 20;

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
    const std::size_t page = page_size();
    if (!_data) {
        const std::size_t capacity = round_up(n, page);
        void *p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return false;
#ifdef MADV_HUGEPAGE
        // Large pages where the system has them: most of a copy's time is spent providing its pages, and a 23 MB
        // notebook is copied in and digested in 2.7 ms instead of 5.9 (medians of 30 reads on six threads).
        if (capacity >= HUGE_FROM)
            (void)::madvise(p, capacity, MADV_HUGEPAGE);
#endif
        _data = static_cast<char *>(p);
        _capacity = capacity;
        return true;
    }
    // The file grew while it was read: the mapping grows, moved if need be.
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
    const std::size_t page = page_size();
    const std::size_t start = round_up(from, page);
    const std::size_t end = std::min(to, _capacity) / page * page;
    if (!_data || end <= start)
        return;
    // The pages become fresh zero pages on a later touch; the mapping itself stays until the buffer goes.
    (void)::madvise(_data + start, end - start, MADV_DONTNEED);
}

Error kept_changing_error(const std::filesystem::path &path)
{
    return other_error("the file kept changing while it was read: '" + path_to_utf8(path) + "'");
}

namespace {

// Provides the pages of [from, to) by touching them. A page the system provides while it copies a file's bytes
// into it is taken under the lock of the whole address space, once per page, which holds up every other thread
// mapping memory (the window's thread loading its libraries); touched from here, each is taken under its own
// region's lock.
void provide_pages(char *from, const char *to)
{
    const std::size_t page = page_size();
    while (from < to) {
        *static_cast<volatile char *>(from) = 0;
        const std::size_t in_page = reinterpret_cast<std::uintptr_t>(from) % page;
        from += std::min(page - in_page, static_cast<std::size_t>(to - from));
    }
}

// Reads n bytes at the file's offset `at` into `into`: 0, an errno, or -1 when the file ended first.
int read_exactly(int fd, char *into, std::size_t n, std::size_t at)
{
    provide_pages(into, into + n);
    while (n > 0) {
        const ssize_t got = ::pread(fd, into, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return -1;
        into += got;
        at += static_cast<std::size_t>(got);
        n -= static_cast<std::size_t>(got);
    }
    return 0;
}

// Files of this size or more are read in digest chunks on several threads, each chunk digested while it is still
// in the processor's cache: a 22 MB notebook's read and digest take a fifth of the time one thread takes.
constexpr std::size_t CHUNKED_FROM = 2 * DIGEST_CHUNK;

// Reads the `size` bytes the open file had when the read started into out: 0, an errno, or -1 when the file ended
// first (it changed meanwhile). The digests of its chunks go into `digests` when given.
int read_chunks(int fd, std::size_t size, FileBuffer &out, std::vector<Digest> *digests)
{
    if (!out.reserve(size))
        return ENOMEM;
    const std::size_t chunks = (size + DIGEST_CHUNK - 1) / DIGEST_CHUNK;
    std::vector<int> results(chunks, 0);
    if (digests)
        digests->assign(chunks, Digest{});
    run_parallel(chunks, [&](std::size_t c) {
        const std::size_t from = c * DIGEST_CHUNK;
        const std::size_t n = std::min(DIGEST_CHUNK, size - from);
        results[c] = read_exactly(fd, out.data() + from, n, from);
        if (results[c] == 0 && digests)
            (*digests)[c] = chunk_digest({out.data() + from, n});
    });
    out.set_size(size);
    for (const int r : results)
        if (r != 0)
            return r;
    return 0;
}

// Reads the open file to its end into out, one piece after another, the buffer growing when the file is longer
// than `size` (it grew, or its size is not known, as for the files of /proc): 0 or an errno; EFBIG when it grows
// past the output bound.
int read_to_end(int fd, std::size_t size, FileBuffer &out)
{
    std::size_t have = 0;
    // One byte more than the size, so that the end of the file is seen without growing the buffer.
    std::size_t want = size + 1;
    std::size_t provided = 0; // pages up to here are in place
    for (;;) {
        if (have > output_limit())
            return EFBIG;
        if (!out.reserve(want))
            return ENOMEM;
        if (provided < out.capacity()) {
            provide_pages(out.data() + provided, out.data() + out.capacity());
            provided = out.capacity();
        }
        const ssize_t got = ::pread(fd, out.data() + have, out.capacity() - have, static_cast<off_t>(have));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
        if (have == out.capacity())
            want = have + 65536;
    }
    out.set_size(have);
    return 0;
}

bool same_time(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Nothing can have changed the file's bytes between two looks that agree in all of these.
bool same_version(const struct stat &a, const struct stat &b)
{
    return a.st_size == b.st_size && a.st_ino == b.st_ino && a.st_dev == b.st_dev && same_time(a.st_mtim, b.st_mtim) &&
           same_time(a.st_ctim, b.st_ctim);
}

timespec coarse_now()
{
    timespec now{};
#ifdef CLOCK_REALTIME_COARSE
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
#else
    ::clock_gettime(CLOCK_REALTIME, &now);
#endif
    return now;
}

std::int64_t ns_of(const timespec &t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A file whose bytes were written less than this before its read started is read again once this much time has
// passed since: its times cannot tell a writer that is still at work on it but paused (or that changed it again
// within the tick of the system's clock that stamped the last change) from one that is done.
constexpr std::int64_t SETTLE_NS = 20'000'000;
// A clock that disagrees with the file's (a network drive's) by more than this is no guide to its changes.
constexpr std::int64_t CLOCK_SLACK_NS = 100'000'000;

// Whether the bytes read may be a writer's work in progress although the file's times did not move: written
// shortly before the read started.
bool written_just_before(const struct stat &st, const timespec &started)
{
    const std::int64_t since = ns_of(started) - ns_of(st.st_mtim);
    return since < SETTLE_NS && since >= -CLOCK_SLACK_NS;
}

// Waits until the file's bytes were written SETTLE_NS ago by the clock that stamps them (which moves in ticks).
void wait_until_settled(const struct stat &st)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::nanoseconds(SETTLE_NS + CLOCK_SLACK_NS);
    for (;;) {
        const std::int64_t left = ns_of(st.st_mtim) + SETTLE_NS - ns_of(coarse_now());
        if (left <= 0 || std::chrono::steady_clock::now() >= give_up)
            return;
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<std::int64_t>(left, 1'000'000)));
    }
}

} // namespace

std::expected<void, Error> read_file_bytes(const std::filesystem::path &path, FileBuffer &out, struct stat *after,
                                           Digest *digest)
{
    // Out of memory for the copy (or a thread's share of it): the read's failure, as every other.
    return guard_output<std::expected<void, Error>>(path, [&]() -> std::expected<void, Error> {
        // Taken before each look at the file that a read starts from.
        timespec started = coarse_now();
        struct stat st
        {
        };
        auto opened = open_regular_file(path, st);
        if (!opened)
            return std::unexpected(std::move(opened.error()));
        const int fd = *opened;
        const struct Closer
        {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        // Every read is of the file opened: one replaced by another meanwhile is read as it was, whole.
        for (int attempt = 1;; ++attempt) {
            if (attempt > 1)
                started = coarse_now();
            if (attempt > 1 && ::fstat(fd, &st) != 0) {
                const int err = errno;
                return std::unexpected(file_errno_error(err, path));
            }
            const std::size_t size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
            if (size > output_limit()) {
                return std::unexpected(input_too_large_error(path));
            }
            out = FileBuffer();
            std::vector<Digest> chunks;
            int err = size >= CHUNKED_FROM ? read_chunks(fd, size, out, digest ? &chunks : nullptr)
                                           : read_to_end(fd, size, out);
            struct stat now
            {
            };
            if (err == 0 && ::fstat(fd, &now) != 0)
                err = errno;
            if (err == EFBIG || err > 0) {
                out = FileBuffer();
                return std::unexpected(err == EFBIG ? input_too_large_error(path) : file_errno_error(err, path));
            }
            const bool moved = err < 0 || !same_version(st, now) ||
                               (now.st_size > 0 && out.size() != static_cast<std::size_t>(now.st_size));
            if (!moved && !written_just_before(now, started)) {
                if (digest)
                    *digest = size >= CHUNKED_FROM ? digest_of_chunks(chunks) : content_digest(out.view());
                if (after)
                    *after = now;
                return {};
            }
            out = FileBuffer();
            if (attempt == READ_ATTEMPTS) {
                return std::unexpected(kept_changing_error(path));
            }
            if (moved) {
                // Another program is writing it: some time for it to finish, longer each time.
                std::this_thread::sleep_for(std::chrono::milliseconds(10 << (attempt - 1)));
            } else {
                wait_until_settled(now);
            }
        }
    });
}
} // namespace tessary
