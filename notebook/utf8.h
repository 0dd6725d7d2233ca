// UTF-8 well-formedness and the word-at-a-time byte tests shared by the JSON reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tessary {

// Position of the first byte of an ill-formed UTF-8 sequence (overlong, surrogate, beyond U+10FFFF, truncated,
// stray continuation byte), or text.size() when all of text is well-formed.
std::size_t first_invalid_utf8(std::string_view text);

inline bool is_valid_utf8(std::string_view text)
{
    return first_invalid_utf8(text) == text.size();
}

namespace bytes {

inline constexpr std::uint64_t ONES = 0x0101010101010101ULL;
inline constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
inline constexpr char HEX[] = "0123456789abcdef";

inline std::uint64_t load8(const unsigned char *p)
{
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Whether any byte of w is zero (exact as a yes/no answer).
constexpr std::uint64_t has_zero(std::uint64_t w)
{
    return (w - ONES) & ~w & HIGHS;
}

// Whether any of the 8 bytes is < 0x20, '"' or '\\' (bytes >= 0x80 pass).
constexpr bool needs_escape(std::uint64_t w)
{
    return (((w - ONES * 0x20) & ~w & HIGHS) | has_zero(w ^ (ONES * '"')) | has_zero(w ^ (ONES * '\\'))) != 0;
}

} // namespace bytes

} // namespace tessary
