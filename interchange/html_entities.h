// HTML5 character reference tables for the legacy-format tokenizer (generated data in html_entities.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessary::html {

// The UTF-8 text of a named reference; `name` is written as in the source, with its ";" when it has one
// ("amp;", or the legacy "amp"). None when the name is not an HTML5 reference.
std::optional<std::string_view> named_reference(std::string_view name);

// Numeric references that HTML5 maps to another character (0x80 -> U+20AC, 0 -> U+FFFD, ...); none otherwise.
std::optional<char32_t> replaced_charref(std::uint32_t number);

// Numeric references that decode to nothing (controls, noncharacters).
bool is_dropped_codepoint(std::uint32_t number);

} // namespace tessary::html
