// UTF-8 well-formedness and the word-at-a-time byte tests shared by the JSON reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessary {

// Position of the first byte of an ill-formed UTF-8 sequence (overlong, surrogate, beyond U+10FFFF, truncated,
// stray continuation byte), or text.size() when all of text is well-formed.
std::size_t first_invalid_utf8(std::string_view text);

// Length (2-4) of the well-formed multi-byte sequence at s[i] with its code point in cp; 0 when ill-formed.
std::size_t decode_utf8(const unsigned char *s, std::size_t n, std::size_t i, std::uint32_t &cp);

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

// Position of the first byte at or after i that a JSON string cannot hold as it is (quote, backslash, control
// character), or n when there is none.
inline std::size_t find_escape(const unsigned char *s, std::size_t i, std::size_t n)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control_max = _mm_set1_epi8(0x1F);
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        // max(v, 0x1F) == 0x1F exactly for the bytes up to 0x1F (unsigned).
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmpeq_epi8(_mm_max_epu8(v, control_max), control_max));
        if (const int mask = _mm_movemask_epi8(hit))
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += 16;
    }
#endif
    while (i + 8 <= n && !needs_escape(load8(s + i)))
        i += 8;
    while (i < n && s[i] >= 0x20 && s[i] != '"' && s[i] != '\\')
        ++i;
    return i;
}

} // namespace bytes

} // namespace tessary
