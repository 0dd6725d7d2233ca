// JSON text out, in the layout of the notebook and settings files: 2-space indent, one member or element per line,
// "[]"/"{}" for empties, ": " and ",", no final line feed, numbers spelled as the files on users' disks hold them.
#pragma once

#include "notebook/document.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tessary {

// The whole text of value. ensure_ascii writes everything outside ASCII (and U+007F) as lower-case \uXXXX
// escapes, surrogate pairs above U+FFFF; otherwise non-ASCII is written raw. Invalid UTF-8 becomes U+FFFD.
std::string write_json(const Json &value, bool ensure_ascii);

// Building blocks for writers that interleave their own data (the notebook's node lists) with JSON values.
class JsonWriter
{
public:
    // trust_utf8: strings are written without their UTF-8 check (raw mode only). The caller checks the whole
    // output once instead, and writes it again without trust when it is not well-formed, so that an ill-formed
    // string still becomes U+FFFD; one pass over the output is much cheaper than one per string.
    JsonWriter(std::string &out, bool ensure_ascii, bool trust_utf8 = false)
        : _out(out), _ascii(ensure_ascii), _trust_utf8(trust_utf8)
    {
    }

    // Writes value whose opening line sits at depth (nested lines are indented one level deeper each).
    // Iterative, so deeply nested values do not exhaust the stack.
    void value(const Json &value, std::size_t depth);
    // A quoted, escaped string.
    void string(std::string_view text);
    // A number, boolean or null.
    void scalar(const Json &value);
    // Line feed and 2 spaces per depth level.
    void newline(std::size_t depth);
    void raw(std::string_view text) { _out.append(text); }
    void raw(char c) { _out.push_back(c); }
    // The output so far was handed on (n bytes) and emptied: the bound still counts it.
    void handed_on(std::size_t n) { _before += n; }

private:
    std::string &_out;
    std::size_t _before = 0;
    bool _ascii;
    bool _trust_utf8;
};

// Shortest round-trip spelling of a double: exponent form ("1e-05", "1.5e+16") when the decimal exponent is below
// -4 or at least 16, otherwise fixed with at least one fraction digit ("3.0"); "Infinity", "-Infinity", "NaN".
void append_double(std::string &out, double value);

} // namespace tessary
