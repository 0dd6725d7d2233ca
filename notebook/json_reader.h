// JSON text in: a fast, iterative parser with nlohmann's value semantics.
#pragma once

#include "notebook/document.h"
#include "notebook/error.h"

#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>

namespace tessary {

// Parses one JSON value (surrounding white space and a leading UTF-8 byte order mark allowed). Strings must be
// well-formed UTF-8; duplicate member names keep the first position with the last value; integers that fit in 64
// bits are numbers (non-negative ones unsigned), larger ones keep their text (number_text), other numbers are
// doubles. No nesting limit and no recursion. Unlike nlohmann's
// parser, a NUL byte does not end the text: data after the value, a NUL included, is refused. On failure the
// message names the line and column and is itself valid UTF-8.
[[nodiscard]] std::expected<Json, Error> read_json(std::string_view text);
// A big text is read by several threads, each from its own part on. The same, calling release(from, to) every
// few hundred kilobytes with a stretch [from, to) of whose bytes the reader looks at none again, so that the caller may
// give that memory back (messages still name the right line and column). Called from several threads at once;
// a stretch may hold bytes handed back before.
[[nodiscard]] std::expected<Json, Error> read_json(std::string_view text,
                                                   const std::function<void(std::size_t, std::size_t)> &release);

// The threads read_json reads a text of this size on: a part of a few megabytes for each, as many as there are
// cores, eight at most.
std::size_t reading_threads(std::size_t size);

// How a read shares its work out; the defaults suit a notebook, tests and measurements choose their own.
struct ReadSplit
{
    std::size_t threads = 0; // 0: by the text's size and the machine's cores; 1: one
    // Bytes read between two calls of release: eight threads reading hold 3 MB of the text beyond what they read.
    std::size_t release_step = std::size_t(384) << 10;
};
[[nodiscard]] std::expected<Json, Error>
read_json(std::string_view text, const std::function<void(std::size_t, std::size_t)> &release, const ReadSplit &split);

} // namespace tessary
