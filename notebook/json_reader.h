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
// The same, calling release(n) every few megabytes with a position n before which the reader looks at no byte
// again, so that the caller may give that memory back (messages still name the right line and column).
[[nodiscard]] std::expected<Json, Error> read_json(std::string_view text,
                                                   const std::function<void(std::size_t)> &release);

} // namespace tessary
