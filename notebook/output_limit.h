// The bound on what any writer builds: every writer (notebook, legacy file, HTML page, PDF, settings) lays its
// output out in memory first, and stops with its own error before that output passes the bound, so neither a
// runaway document (a deeply nested one grows with the square of its depth) nor a full disk can end a program.
#pragma once

#include "notebook/error.h"
#include "notebook/paths.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <expected>
#include <filesystem>
#include <new>
#include <string>

namespace tessary {

// Thrown inside a writer when its output would pass the bound; writers turn it into their Error.
struct OutputTooLarge : std::exception
{
    const char *what() const noexcept override { return "output too large"; }
};

inline constexpr std::size_t DEFAULT_OUTPUT_LIMIT = std::size_t(1) << 30; // 1 GiB

namespace detail {
std::atomic<std::size_t> &output_limit_value();
}

// The bound in bytes: 1 GiB, or the value of TESSARY_OUTPUT_LIMIT (bytes) when that is set and smaller, so tests
// can reach it without writing a gigabyte.
inline std::size_t output_limit()
{
    return detail::output_limit_value().load(std::memory_order_relaxed);
}
void set_output_limit(std::size_t bytes);

// Throws OutputTooLarge when size passes the bound.
inline void check_output_size(std::size_t size)
{
    if (size > output_limit())
        throw OutputTooLarge{};
}

// The error for a writer of path that stopped at the bound, or that ran out of memory.
Error output_too_large_error(const std::filesystem::path &path);
Error out_of_memory_error(const std::filesystem::path &path);
// The error for a file larger than the bound, refused before it is read: no writer of ours made it.
Error input_too_large_error(const std::filesystem::path &path);

// Runs a writer's work, turning the bound, a failed allocation or any other exception into its Error, so none of
// them can end the program.
template <typename Result, typename Work> Result guard_output(const std::filesystem::path &path, Work &&work)
{
    try {
        return work();
    } catch (const OutputTooLarge &) {
        return Result(std::unexpect, output_too_large_error(path));
    } catch (const std::bad_alloc &) {
        return Result(std::unexpect, out_of_memory_error(path));
    } catch (const std::exception &e) {
        return Result(std::unexpect, other_error(std::string(e.what()) + ": '" + path_to_utf8(path) + "'"));
    }
}

} // namespace tessary
