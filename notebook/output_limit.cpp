// The writers' output bound and its errors.
#include "notebook/output_limit.h"

#include "notebook/paths.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tessary {

namespace {

std::size_t initial_limit()
{
    const char *text = std::getenv("TESSARY_OUTPUT_LIMIT");
    if (!text)
        return DEFAULT_OUTPUT_LIMIT;
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
    // Only ever lowered: a larger value would let a writer exhaust the memory it is meant to protect.
    if (ec != std::errc() || *end != '\0' || value > DEFAULT_OUTPUT_LIMIT)
        return DEFAULT_OUTPUT_LIMIT;
    return value;
}

} // namespace

namespace detail {
std::atomic<std::size_t> &output_limit_value()
{
    static std::atomic<std::size_t> limit{initial_limit()};
    return limit;
}
} // namespace detail

void set_output_limit(std::size_t bytes)
{
    detail::output_limit_value().store(bytes, std::memory_order_relaxed);
}

namespace {

// "<what> <the bound>, more than any file of this program may hold: '<path>'"
Error past_the_bound(std::string_view what, const std::filesystem::path &path)
{
    const std::size_t limit = output_limit();
    constexpr std::size_t MIB = std::size_t{1024} * 1024;
    const std::string bound = limit >= MIB ? std::to_string(limit / MIB) + " MiB" : std::to_string(limit) + " bytes";
    return other_error(std::string(what) + " " + bound + ", more than any file of this program may hold: '" +
                       path_to_utf8(path) + "'");
}

} // namespace

Error output_too_large_error(const std::filesystem::path &path)
{
    return past_the_bound("the output would pass", path);
}

Error input_too_large_error(const std::filesystem::path &path)
{
    return past_the_bound("the file passes", path);
}

Error out_of_memory_error(const std::filesystem::path &path)
{
    return other_error("[Errno 12] " + std::string(std::strerror(ENOMEM)) + ": '" + path_to_utf8(path) + "'");
}

} // namespace tessary
