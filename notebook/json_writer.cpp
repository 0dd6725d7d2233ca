// JSON writer over nlohmann::ordered_json with the files' own layout and number spelling.
#include "notebook/json_writer.h"

#include "notebook/output_limit.h"

#include "notebook/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessary {

namespace {

using bytes::has_zero;
using bytes::HEX;
using bytes::HIGHS;
using bytes::load8;
using bytes::ONES;

// 1 for bytes that cannot be copied as they are: control characters, quote, backslash, and every byte >= 0x80
// (checked for UTF-8 validity, and escaped in ASCII mode). U+007F is handled apart since it depends on the mode.
constexpr std::array<std::uint8_t, 256> make_special_table()
{
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[static_cast<std::size_t>(c)] = 1;
    t['"'] = 1;
    t['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c)
        t[static_cast<std::size_t>(c)] = 1;
    return t;
}
constexpr std::array<std::uint8_t, 256> SPECIAL = make_special_table();

// Whether any of the 8 bytes is >= 0x80, < 0x20, '"', '\\' (or 0x7F in ASCII mode).
constexpr bool needs_attention(std::uint64_t w, bool ascii)
{
    if (w & HIGHS)
        return true;
    std::uint64_t hit = ((w - ONES * 0x20) & ~w & HIGHS) | has_zero(w ^ (ONES * '"')) | has_zero(w ^ (ONES * '\\'));
    if (ascii)
        hit |= has_zero(w ^ (ONES * 0x7F));
    return hit != 0;
}

void append_u_escape(std::string &out, std::uint32_t unit)
{
    char buf[6] = {'\\', 'u', HEX[(unit >> 12) & 0xF], HEX[(unit >> 8) & 0xF], HEX[(unit >> 4) & 0xF], HEX[unit & 0xF]};
    out.append(buf, 6);
}

char short_escape(unsigned char c)
{
    switch (c) {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case '\n':
        return 'n';
    case '\t':
        return 't';
    case '\r':
        return 'r';
    case '\b':
        return 'b';
    case '\f':
        return 'f';
    default:
        return 0;
    }
}

#if defined(__SSE2__)
// The escape of one byte a JSON string cannot hold as it is, written at d; returns the end of what was written.
char *put_escape(char *d, unsigned char c)
{
    d[0] = '\\';
    if (const char e = short_escape(c)) {
        d[1] = e;
        return d + 2;
    }
    d[1] = 'u';
    d[2] = '0';
    d[3] = '0';
    d[4] = HEX[(c >> 4) & 0xF];
    d[5] = HEX[c & 0xF];
    return d + 6;
}

// Well-formed UTF-8 written raw: only quote, backslash and control characters need work. Note text has such a
// byte every few dozen bytes, so the text is copied 16 bytes at a time straight into the output, each copy cut
// short at the first byte that needs an escape. The output grows one block at a time by room for the worst case
// (6 bytes per byte, and one copy's overrun), so the room asked for beyond the output stays small.
void append_escaped_raw(std::string &out, std::string_view text)
{
    constexpr std::size_t BLOCK = 1024;
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control_max = _mm_set1_epi8(0x1F);
    std::size_t i = 0;
    while (i < n) {
        const std::size_t end = i + std::min(n - i, BLOCK);
        const std::size_t at = out.size();
        out.resize_and_overwrite(at + 6 * (end - i) + 16, [&](char *base, std::size_t) {
            char *d = base + at;
            while (i + 16 <= end) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(d), v);
                // max(v, 0x1F) == 0x1F exactly for the bytes up to 0x1F (unsigned).
                const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                                 _mm_cmpeq_epi8(_mm_max_epu8(v, control_max), control_max));
                const int mask = _mm_movemask_epi8(hit);
                if (mask == 0) {
                    i += 16;
                    d += 16;
                    continue;
                }
                const auto k = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
                d = put_escape(d + k, s[i + k]);
                i += k + 1;
            }
            for (; i < end; ++i) {
                const unsigned char c = s[i];
                if (c < 0x20 || c == '"' || c == '\\')
                    d = put_escape(d, c);
                else
                    *d++ = static_cast<char>(c);
            }
            return static_cast<std::size_t>(d - base);
        });
    }
}
#else
// Well-formed UTF-8 written raw: only quote, backslash and control characters need work.
void append_escaped_raw(std::string &out, std::string_view text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < n) {
        i = bytes::find_escape(s, i, n);
        if (i >= n)
            break;
        const unsigned char c = s[i];
        out.append(text.data() + run, i - run);
        if (const char e = short_escape(c)) {
            const char esc[2] = {'\\', e};
            out.append(esc, 2);
        } else {
            append_u_escape(out, c);
        }
        run = ++i;
    }
    out.append(text.data() + run, n - run);
}
#endif

void append_escaped(std::string &out, std::string_view text, bool ascii)
{
    if (!ascii && is_valid_utf8(text)) {
        append_escaped_raw(out, text);
        return;
    }
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t run = 0; // start of the pending run copied as is
    std::size_t i = 0;
    auto flush = [&] {
        if (i > run)
            out.append(text.data() + run, i - run);
    };
    while (i < n) {
        // Eight plain ASCII bytes at a time (the usual case: runs of note text).
        while (i + 8 <= n && !needs_attention(load8(s + i), ascii))
            i += 8;
        if (i >= n)
            break;
        const unsigned char c = s[i];
        if (!SPECIAL[c]) {
            if (c == 0x7F && ascii) {
                flush();
                out.append("\\u007f");
                run = ++i;
                continue;
            }
            ++i;
            continue;
        }
        if (c < 0x80) {
            flush();
            switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            default:
                append_u_escape(out, c);
            }
            run = ++i;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t len = decode_utf8(s, n, i, cp);
        if (len == 0) {
            // Never write ill-formed UTF-8: one replacement character per bad byte.
            flush();
            if (ascii)
                out.append("\\ufffd");
            else
                out.append("\xEF\xBF\xBD");
            run = ++i;
            continue;
        }
        if (ascii) {
            flush();
            if (cp >= 0x10000) {
                const std::uint32_t v = cp - 0x10000;
                append_u_escape(out, 0xD800 + (v >> 10));
                append_u_escape(out, 0xDC00 + (v & 0x3FF));
            } else {
                append_u_escape(out, cp);
            }
            i += len;
            run = i;
        } else {
            i += len;
        }
    }
    flush();
}

template <typename T> void append_integer(std::string &out, T value)
{
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

} // namespace

void append_double(std::string &out, double value)
{
    if (std::isnan(value)) {
        out.append("NaN");
        return;
    }
    if (std::isinf(value)) {
        out.append(value < 0 ? "-Infinity" : "Infinity");
        return;
    }
    // Shortest round-trip digits come from to_chars in scientific form ("d.ddde+XX"), then are laid out again.
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = false;
    if (!sci.empty() && sci.front() == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.')
            digits.push_back(c);
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    if (!exp_text.empty() && exp_text.front() == '+')
        exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    if (negative)
        out.push_back('-');
    if (exponent < -4 || exponent >= 16) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        const int mag = std::abs(exponent);
        if (mag < 10)
            out.push_back('0');
        append_integer(out, mag);
        return;
    }
    if (exponent < 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out.append(digits);
        return;
    }
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
        out.append(digits);
        out.append(int_len - digits.size(), '0');
        out.append(".0");
    } else {
        out.append(digits, 0, int_len);
        out.push_back('.');
        out.append(digits, int_len);
    }
}

void JsonWriter::newline(std::size_t depth)
{
    // The indent grows with the depth: checked before it is written, so deep nesting stops at the bound.
    check_output_size(_before + _out.size() + 2 * depth + 1);
    _out.push_back('\n');
    _out.append(2 * depth, ' ');
}

void JsonWriter::string(std::string_view text)
{
    check_output_size(_before + _out.size() + text.size());
    _out.push_back('"');
    if (_trust_utf8 && !_ascii)
        append_escaped_raw(_out, text);
    else
        append_escaped(_out, text, _ascii);
    _out.push_back('"');
    check_output_size(_before + _out.size());
}

void JsonWriter::scalar(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::string:
        string(value.get_ref<const std::string &>());
        break;
    case Json::value_t::boolean:
        _out.append(value.get<bool>() ? "true" : "false");
        break;
    case Json::value_t::number_integer:
        append_integer(_out, value.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        append_integer(_out, value.get<std::uint64_t>());
        break;
    case Json::value_t::number_float:
        append_double(_out, value.get<double>());
        break;
    case Json::value_t::object:
        _out.append("{}");
        break;
    case Json::value_t::array:
        _out.append("[]");
        break;
    case Json::value_t::binary:
        if (is_number_text(value)) {
            _out.append(number_text_of(value));
            break;
        }
        [[fallthrough]];
    default: // null, and the discarded state no file produces
        _out.append("null");
    }
}

void JsonWriter::value(const Json &root, std::size_t depth)
{
    struct Frame
    {
        const Json *container;
        std::size_t next;
    };
    std::vector<Frame> stack;
    // Writes v; a non-empty container is opened and pushed, its elements follow in the loop.
    auto begin_value = [&](const Json &v) {
        if (v.is_object() && !v.empty()) {
            _out.push_back('{');
            stack.push_back({&v, 0});
        } else if (v.is_array() && !v.empty()) {
            _out.push_back('[');
            stack.push_back({&v, 0});
        } else {
            scalar(v);
        }
    };
    begin_value(root);
    while (!stack.empty()) {
        Frame &f = stack.back();
        const std::size_t level = depth + stack.size();
        if (f.container->is_object()) {
            const auto &obj = f.container->get_ref<const Json::object_t &>();
            if (f.next < obj.size()) {
                const auto &member = *(obj.begin() + static_cast<std::ptrdiff_t>(f.next));
                if (f.next++ > 0)
                    _out.push_back(',');
                newline(level);
                string(member.first);
                _out.append(": ");
                begin_value(member.second); // may grow the stack: f is not used after this
                continue;
            }
            stack.pop_back();
            newline(level - 1);
            _out.push_back('}');
        } else {
            const auto &arr = f.container->get_ref<const Json::array_t &>();
            if (f.next < arr.size()) {
                const Json &element = arr[f.next];
                if (f.next++ > 0)
                    _out.push_back(',');
                newline(level);
                begin_value(element);
                continue;
            }
            stack.pop_back();
            newline(level - 1);
            _out.push_back(']');
        }
    }
}

std::string write_json(const Json &value, bool ensure_ascii)
{
    std::string out;
    JsonWriter(out, ensure_ascii, !ensure_ascii).value(value, 0);
    if (!ensure_ascii && !is_valid_utf8(out)) {
        out.clear();
        JsonWriter(out, false).value(value, 0);
    }
    return out;
}

} // namespace tessary
