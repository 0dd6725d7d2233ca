// The one way the core runs work on several threads.
#pragma once

#include <cstddef>
#include <functional>

namespace tessary {

// How many threads run_parallel uses for count jobs: one per job, at most one per core, the caller one of them.
[[nodiscard]] std::size_t parallel_threads(std::size_t count);

// Runs job(0) .. job(count - 1), each once, on up to parallel_threads(count) threads, the caller among them; returns
// when every job has ended. Jobs are handed out in index order as threads come free, at worst all to the caller one
// after the other: a job may wait only for work another job has already begun, never for a job still to start. A thread
// that cannot be made leaves its share to the threads that run (at worst the caller alone). The first exception a job
// throws reaches the caller once the running jobs have ended; jobs not started by then are not started.
void run_parallel(std::size_t count, const std::function<void(std::size_t)> &job);

} // namespace tessary
