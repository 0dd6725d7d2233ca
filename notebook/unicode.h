// Unicode text helpers for the core (ICU underneath): code points, full lower-casing, white space.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary {

// Full Unicode lower-casing, locale-independent (ß stays, İ becomes i̇, final sigma handled).
std::string to_lower(std::string_view utf8);

// Code points of a UTF-8 text; invalid sequences become U+FFFD.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);

// White space in the broad sense used for trimming: space separators plus the line, paragraph and segment
// separator classes (tab, line feed, U+001C..U+001F, U+0085, U+00A0, U+2028 ...).
bool is_space(char32_t c);
// The text without white space at either end.
std::string strip(std::string_view utf8);

// Number of code points in a UTF-8 text.
std::size_t code_point_count(std::string_view utf8);

// The emoji in a UTF-16 text as [start, end) ranges of code units, left to right, adjacent ones joined. An emoji
// is a character shown as emoji by default (Emoji_Presentation), or a pictograph, digit, '#' or '*' asking for
// emoji presentation (U+FE0F, a skin-tone modifier, the keycap mark), with what makes one picture of it: skin
// tones, U+FE0F, the keycap mark, tag characters, a second regional indicator and U+200D joins to further
// pictographs. Characters of text presentation by default (©, ✈ without U+FE0F) and U+FE0E requests stay text.
std::vector<std::pair<int, int>> emoji_runs(std::u16string_view text);

} // namespace tessary
