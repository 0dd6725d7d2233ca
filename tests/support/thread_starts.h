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
inline std::atomic<int> refused_thread_starts{0};

// Thread starts fail with EAGAIN while one of these lives.
class NoNewThreads
{
public:
    NoNewThreads() { refuse_thread_starts = true; }
    ~NoNewThreads() { refuse_thread_starts = false; }
    NoNewThreads(const NoNewThreads &) = delete;
    NoNewThreads &operator=(const NoNewThreads &) = delete;
};

} // namespace tessary::testing

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (tessary::testing::refuse_thread_starts) {
        ++tessary::testing::refused_thread_starts;
        return EAGAIN;
    }
    return real(thread, attr, start, arg);
}
