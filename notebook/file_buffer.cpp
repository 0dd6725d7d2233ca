// File buffers: anonymous mappings, grown by remapping, or mapped files guarded against being cut short; given
// back page by page.
#include "notebook/file_buffer.h"

#include "notebook/paths.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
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

// Mapped files another program may cut short while they are read. A page past a file's new end raises SIGBUS
// when it is read instead of reading; in a guarded mapping it is replaced (with every page after it) by zero
// pages and the mapping marked cut, so the reader reads on and its caller reads the file again. A SIGBUS
// anywhere else goes on as it would without the guard.
class MappingGuard
{
public:
    static MappingGuard &instance()
    {
        // Never destroyed: a signal may come while the process ends.
        static MappingGuard *guard = new MappingGuard();
        return *guard;
    }

    // The slot guarding [begin, begin + length), or -1 when every slot is taken or no handler could be set.
    int guard(char *begin, std::size_t length)
    {
        std::call_once(_installed, [this] { install(); });
        if (!_active)
            return -1;
        for (std::size_t i = 0; i < _slots.size(); ++i) {
            Slot &slot = _slots[i];
            int state = FREE;
            if (!slot.state.compare_exchange_strong(state, TAKING, std::memory_order_acquire))
                continue;
            slot.begin = reinterpret_cast<std::uintptr_t>(begin);
            slot.end = slot.begin + length;
            slot.cut.store(false, std::memory_order_relaxed);
            slot.state.store(GUARDED, std::memory_order_release);
            return static_cast<int>(i);
        }
        return -1;
    }

    void unguard(int i) { _slots[static_cast<std::size_t>(i)].state.store(FREE, std::memory_order_release); }
    bool cut(int i) const { return _slots[static_cast<std::size_t>(i)].cut.load(std::memory_order_acquire); }

private:
    enum : int
    {
        FREE,
        TAKING,
        GUARDED
    };
    struct Slot
    {
        std::atomic<int> state{FREE};
        std::uintptr_t begin = 0, end = 0; // set before the state says GUARDED
        std::atomic<bool> cut{false};
    };

    MappingGuard() = default;

    void install()
    {
        _page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action
        {
        };
        action.sa_sigaction = &MappingGuard::on_sigbus;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        _active = ::sigaction(SIGBUS, &action, &_previous) == 0;
    }

    static void on_sigbus(int signal, siginfo_t *info, void *context)
    {
        MappingGuard &g = instance();
        // A fault's address; a SIGBUS sent by a process (si_code <= 0) has none.
        const auto at = info->si_code > 0 ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
        for (Slot &slot : g._slots) {
            if (slot.state.load(std::memory_order_acquire) != GUARDED || at < slot.begin || at >= slot.end)
                continue;
            const std::uintptr_t page = at / g._page * g._page;
            void *zeros = ::mmap(reinterpret_cast<void *>(page), slot.end - page, PROT_READ,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (zeros == MAP_FAILED)
                break;
            slot.cut.store(true, std::memory_order_release);
            return;
        }
        // Not a guarded page: what was there before the guard takes it.
        if ((g._previous.sa_flags & SA_SIGINFO) != 0 && g._previous.sa_sigaction) {
            g._previous.sa_sigaction(signal, info, context);
        } else if (g._previous.sa_handler != SIG_DFL && g._previous.sa_handler != SIG_IGN) {
            g._previous.sa_handler(signal);
        } else {
            // The faulting access runs again and ends the program, as it would have.
            ::signal(SIGBUS, SIG_DFL);
        }
    }

    std::array<Slot, 16> _slots;
    std::once_flag _installed;
    bool _active = false;
    std::uintptr_t _page = 4096;
    struct sigaction _previous
    {
    };
};

} // namespace

FileBuffer::FileBuffer(FileBuffer &&other) noexcept
    : _data(std::exchange(other._data, nullptr)), _size(std::exchange(other._size, 0)),
      _capacity(std::exchange(other._capacity, 0)), _guard(std::exchange(other._guard, -1))
{
}

FileBuffer &FileBuffer::operator=(FileBuffer &&other) noexcept
{
    if (this != &other) {
        unmap();
        _data = std::exchange(other._data, nullptr);
        _size = std::exchange(other._size, 0);
        _capacity = std::exchange(other._capacity, 0);
        _guard = std::exchange(other._guard, -1);
    }
    return *this;
}

FileBuffer::~FileBuffer()
{
    unmap();
}

void FileBuffer::unmap()
{
    // The guard goes first: once unmapped, the place may hold another mapping, whose faults are not ours.
    if (_guard >= 0)
        MappingGuard::instance().unguard(_guard);
    if (_data)
        ::munmap(_data, _capacity);
    _data = nullptr;
    _size = _capacity = 0;
    _guard = -1;
}

bool FileBuffer::map_file(int fd, std::size_t size)
{
    if (_data || size == 0)
        return false;
    const std::size_t capacity = round_up(size, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
    void *p = ::mmap(nullptr, capacity, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED)
        return false;
    const int guard = MappingGuard::instance().guard(static_cast<char *>(p), capacity);
    if (guard < 0) {
        ::munmap(p, capacity);
        return false;
    }
    _data = static_cast<char *>(p);
    _size = size;
    _capacity = capacity;
    _guard = guard;
    return true;
}

bool FileBuffer::cut() const
{
    return _guard >= 0 && MappingGuard::instance().cut(_guard);
}

bool FileBuffer::reserve(std::size_t n)
{
    if (n <= _capacity)
        return true;
    if (_guard >= 0)
        return false;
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

// The digests of the chunks of bytes in memory, taken on as many threads as there are cores (eight at most, a chunk
// each at least) for a big file, whose pages they bring in as they go; a chunk the system gives no thread for is
// taken here.
std::vector<Digest> chunk_digests(std::string_view bytes)
{
    const std::size_t chunks = (bytes.size() + DIGEST_CHUNK - 1) / DIGEST_CHUNK;
    const std::size_t threads =
        std::max<std::size_t>(1, std::min({std::size_t(std::thread::hardware_concurrency()), std::size_t(8), chunks}));
    std::vector<Digest> digests(chunks);
    auto run = [&](std::size_t k) {
        for (std::size_t c = chunks * k / threads; c < chunks * (k + 1) / threads; ++c)
            digests[c] = chunk_digest(bytes.substr(c * DIGEST_CHUNK, DIGEST_CHUNK));
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(threads - 1);
        for (std::size_t k = 1; k < threads; ++k) {
            try {
                helpers.emplace_back(run, k);
            } catch (const std::system_error &) {
                run(k);
            }
        }
        run(0);
    }
    return digests;
}

// Files from this size on are mapped rather than copied: their pages are in the system's cache already.
constexpr std::size_t MAP_FROM = std::size_t(1) << 20;

// Maps the first `size` bytes of fd into out and takes their digest (when asked), then the metadata (into after,
// when given); false, out empty, when the file is not `size` bytes long any more by then, or was cut short
// meanwhile: it is then read by copying.
bool map_whole(int fd, std::size_t size, FileBuffer &out, std::vector<Digest> *digests, struct stat *after)
{
    if (!out.map_file(fd, size))
        return false;
    if (digests)
        *digests = chunk_digests(out.view());
    char past_end = 0;
    struct stat st
    {
    };
    if (!out.cut() && ::pread(fd, &past_end, 1, static_cast<off_t>(size)) == 0 && ::fstat(fd, &st) == 0 &&
        static_cast<std::size_t>(st.st_size) == size) {
        if (after)
            *after = st;
        return true;
    }
    out = FileBuffer();
    return false;
}

} // namespace

bool digest_mapped(int fd, std::size_t size, Digest &digest, struct stat &after)
{
    FileBuffer mapped;
    std::vector<Digest> chunks;
    if (size < MAP_FROM || !map_whole(fd, size, mapped, &chunks, &after))
        return false;
    digest = digest_of_chunks(chunks);
    return true;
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
    std::vector<Digest> chunks;
    if (size >= MAP_FROM && map_whole(fd, size, out, digest ? &chunks : nullptr, after)) {
        ::close(fd);
        if (digest)
            *digest = digest_of_chunks(chunks);
        return {};
    }
    // Else (a small file, one that is not mapped or changed meanwhile) it is read one piece after another.
    std::size_t provided = 0; // pages up to here are in place
    for (;;) {
        if (!out.reserve(want)) {
            err = ENOMEM;
            break;
        }
        if (provided < out.capacity()) {
            provide_pages(out.data() + provided, out.data() + out.capacity());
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
    if (err == 0 && digest)
        *digest = content_digest(out.view());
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
