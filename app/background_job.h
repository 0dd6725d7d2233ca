// The window's one way to run a job off its thread: a BackgroundJob starts it on a thread of its own and hands the
// result back through a QFuture (for a QFutureWatcher) or take(). When no thread can
// be made the job runs at once on the caller, so everything still completes, only without the window's thread free.
#pragma once

#include <QFuture>
#include <QPromise>

#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace tessary {

template <typename Result> class BackgroundJob
{
public:
    template <typename Job> explicit BackgroundJob(Job job)
    {
        auto run = std::make_shared<Run<Job>>(std::move(job));
        _future = run->promise.future();
        run->promise.start();
        try {
            _thread = std::jthread([run] { (*run)(); });
        } catch (const std::system_error &) {
            (*run)(); // no thread to be had: the caller does the work
        }
    }
    ~BackgroundJob() = default; // the jthread joins: a job never outlives its owner
    BackgroundJob(const BackgroundJob &) = delete;
    BackgroundJob &operator=(const BackgroundJob &) = delete;

    QFuture<Result> future() const { return _future; }
    bool ready() const { return _future.isFinished(); }
    // Waits for the job; its result, or its exception rethrown. Once only for a result that is moved out.
    Result take()
    {
        _future.waitForFinished(); // rethrows the job's exception
        if constexpr (!std::is_void_v<Result>)
            return _future.takeResult();
    }
    // Waits for the job's thread to end, after its result was handed over.
    void wait()
    {
        if (_thread.joinable())
            _thread.join();
    }

private:
    template <typename Job> struct Run
    {
        explicit Run(Job j) : job(std::move(j)) {}
        void operator()()
        {
            try {
                if constexpr (std::is_void_v<Result>)
                    job();
                else
                    promise.addResult(job());
            } catch (...) {
                promise.setException(std::current_exception());
            }
            promise.finish();
        }
        Job job;
        QPromise<Result> promise;
    };

    QFuture<Result> _future;
    std::jthread _thread;
};

} // namespace tessary
