// run_parallel: jobs handed out from one counter to the caller and up to one helper thread per further core.
#include "notebook/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tessary {

std::size_t parallel_threads(std::size_t count)
{
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, std::max<std::size_t>(count, 1));
}

void run_parallel(std::size_t count, const std::function<void(std::size_t)> &job)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first_error;
    std::mutex error_mutex;
    const auto work = [&] {
        for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < count;) {
            try {
                job(i);
            } catch (...) {
                const std::lock_guard lock(error_mutex);
                if (!first_error)
                    first_error = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        const std::size_t wanted = parallel_threads(count) - 1;
        helpers.reserve(wanted);
        try {
            for (std::size_t h = 0; h < wanted; ++h)
                helpers.emplace_back(work);
        } catch (...) {
            // No more threads to be had (EAGAIN, a limit on processes, no memory for one): those started and the
            // caller share the rest.
        }
        work();
    } // the helpers are joined here
    if (first_error)
        std::rethrow_exception(first_error);
}

} // namespace tessary
