// Thread creation that fails on demand, as it does when a process or user has reached its limit: this header
// defines pthread_create for the test program that includes it (in one source file only), forwarding to the real
// one unless refused. std::thread, std::jthread and Qt's threads all start through it, root or not.
#pragma once

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

namespace tessary::testing {

inline std::atomic<bool> refuse_thread_starts{false};
inline std::atomic<int> refuse_next_thread_starts{0}; // how many of the next starts fail
inline std::atomic<int> refused_thread_starts{0};

// Whether this start is refused: all of them, or one of the next ones counted.
inline bool refuses_thread_start()
{
    if (refuse_thread_starts)
        return true;
    for (int left = refuse_next_thread_starts; left > 0;)
        if (refuse_next_thread_starts.compare_exchange_weak(left, left - 1))
            return true;
    return false;
}

// Thread starts fail with EAGAIN while one of these lives.
class NoNewThreads
{
public:
    NoNewThreads() { refuse_thread_starts = true; }
    ~NoNewThreads() { refuse_thread_starts = false; }
    NoNewThreads(const NoNewThreads &) = delete;
    NoNewThreads &operator=(const NoNewThreads &) = delete;
};

// Only the next count thread starts fail while one of these lives; those after them start.
class NextThreadStartsFail
{
public:
    explicit NextThreadStartsFail(int count) { refuse_next_thread_starts = count; }
    ~NextThreadStartsFail() { refuse_next_thread_starts = 0; }
    NextThreadStartsFail(const NextThreadStartsFail &) = delete;
    NextThreadStartsFail &operator=(const NextThreadStartsFail &) = delete;
};

} // namespace tessary::testing

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (tessary::testing::refuses_thread_start()) {
        ++tessary::testing::refused_thread_starts;
        return EAGAIN;
    }
    return real(thread, attr, start, arg);
}
