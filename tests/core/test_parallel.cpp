// run_parallel: every job once, an exception after the others ended, and all of it when no thread can be made.
#include "notebook/parallel.h"
#include "tests/support/thread_starts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using tessary::run_parallel;

TEST(RunParallel, RunsEveryJobOnceWhateverThreadsCanBeMade)
{
    enum class Threads
    {
        All,
        SomeRefused, // the first two starts fail, later ones succeed
        None
    };
    for (const Threads threads : {Threads::All, Threads::SomeRefused, Threads::None})
        for (const std::size_t count : {0, 1, 2, 7, 1000}) {
            SCOPED_TRACE(::testing::Message() << "count " << count << ", threads " << static_cast<int>(threads));
            std::optional<tessary::testing::NoNewThreads> none;
            std::optional<tessary::testing::NextThreadStartsFail> some;
            if (threads == Threads::None)
                none.emplace();
            if (threads == Threads::SomeRefused)
                some.emplace(2);
            std::vector<std::atomic<int>> runs(count);
            run_parallel(count, [&](std::size_t i) { ++runs[i]; });
            for (std::size_t i = 0; i < count; ++i)
                EXPECT_EQ(runs[i].load(), 1) << "job " << i;
        }
}

TEST(RunParallel, NoThreadMeansTheCallerRunsEveryJob)
{
    const tessary::testing::NoNewThreads refused;
    const int refused_before = tessary::testing::refused_thread_starts;
    const auto caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    run_parallel(64, [&](std::size_t) { elsewhere += std::this_thread::get_id() != caller; });
    EXPECT_EQ(elsewhere.load(), 0);
    if (tessary::parallel_threads(64) > 1) {
        EXPECT_GT(tessary::testing::refused_thread_starts.load(), refused_before);
    }
}

TEST(RunParallel, AnExceptionReachesTheCallerAfterTheRunningJobsEnded)
{
    std::atomic<int> running{0}, ended{0};
    try {
        run_parallel(200, [&](std::size_t i) {
            ++running;
            if (i == 3)
                throw std::runtime_error("job 3 failed");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --running;
            ++ended;
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "job 3 failed");
    }
    EXPECT_EQ(running.load(), 1); // only the job that threw is left counted: every other one had ended
    EXPECT_LT(ended.load(), 199); // and the jobs not started by then never were
}

} // namespace
