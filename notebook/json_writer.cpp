// JSON writer over nlohmann::ordered_json with the files' own layout and number spelling.
#include "notebook/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tessary {

namespace {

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

constexpr char HEX[] = "0123456789abcdef";

constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

std::uint64_t load8(const unsigned char *p)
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

// Whether any of the 8 bytes is < 0x20, '"' or '\\' (bytes >= 0x80 pass).
constexpr bool needs_escape(std::uint64_t w)
{
    return (((w - ONES * 0x20) & ~w & HIGHS) | has_zero(w ^ (ONES * '"')) | has_zero(w ^ (ONES * '\\'))) != 0;
}

void append_u_escape(std::string &out, std::uint32_t unit)
{
    char buf[6] = {'\\', 'u', HEX[(unit >> 12) & 0xF], HEX[(unit >> 8) & 0xF], HEX[(unit >> 4) & 0xF],
                   HEX[unit & 0xF]};
    out.append(buf, 6);
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is ill-formed (overlong, surrogate,
// beyond U+10FFFF, truncated).
std::size_t decode_utf8(const unsigned char *s, std::size_t n, std::size_t i, std::uint32_t &cp)
{
    const unsigned char c = s[i];
    std::size_t len;
    std::uint32_t min;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > n)
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char cc = s[i + k];
        if ((cc & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Position of the first byte of an ill-formed UTF-8 sequence, or n when all of s is well-formed.
std::size_t find_invalid_utf8(const unsigned char *s, std::size_t n)
{
    std::size_t i = 0;
    while (i < n) {
        while (i + 8 <= n && !(load8(s + i) & HIGHS))
            i += 8;
        if (i >= n)
            break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
            i += 2;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t len = decode_utf8(s, n, i, cp);
        if (len == 0)
            return i;
        i += len;
    }
    return n;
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

// Well-formed UTF-8 written raw: only quote, backslash and control characters need work.
void append_escaped_raw(std::string &out, std::string_view text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < n) {
        while (i + 8 <= n && !needs_escape(load8(s + i)))
            i += 8;
        if (i >= n)
            break;
        const unsigned char c = s[i];
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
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

void append_escaped(std::string &out, std::string_view text, bool ascii)
{
    if (!ascii && find_invalid_utf8(reinterpret_cast<const unsigned char *>(text.data()), text.size()) == text.size()) {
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
    _out.push_back('\n');
    _out.append(2 * depth, ' ');
}

void JsonWriter::string(std::string_view text)
{
    _out.push_back('"');
    append_escaped(_out, text, _ascii);
    _out.push_back('"');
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
    default: // null, and the binary and discarded states no file produces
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

namespace {

// Iterative recursive-descent parser: containers are kept on an explicit stack; strings are copied in runs.
class Reader
{
public:
    explicit Reader(std::string_view text)
        : _s(reinterpret_cast<const unsigned char *>(text.data())), _n(text.size())
    {
    }

    std::expected<Json, std::string> parse()
    {
        if (_n >= 3 && _s[0] == 0xEF && _s[1] == 0xBB && _s[2] == 0xBF)
            _i = 3;
        Json root;
        if (!parse_document(root))
            return std::unexpected(std::move(_error));
        return root;
    }

private:
    struct Frame
    {
        Json *container;
        bool object;
    };

    bool fail(std::string what)
    {
        if (!_error.empty())
            return false;
        std::size_t line = 1;
        std::size_t column = 1;
        for (std::size_t k = 0; k < _i && k < _n; ++k) {
            if (_s[k] == '\n') {
                ++line;
                column = 1;
            } else if ((_s[k] & 0xC0) != 0x80) {
                ++column;
            }
        }
        _error = "invalid JSON at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                 what;
        return false;
    }

    std::string describe_here()
    {
        if (_i >= _n)
            return "unexpected end of input";
        const unsigned char c = _s[_i];
        if (c >= 0x20 && c < 0x7F)
            return std::string("unexpected character '") + static_cast<char>(c) + "'";
        return "unexpected byte 0x" + std::string{HEX[c >> 4], HEX[c & 0xF]};
    }

    void skip_ws()
    {
        while (_i < _n && (_s[_i] == ' ' || _s[_i] == '\n' || _s[_i] == '\r' || _s[_i] == '\t'))
            ++_i;
    }

    bool expect(char c, const char *what)
    {
        skip_ws();
        if (_i < _n && _s[_i] == static_cast<unsigned char>(c)) {
            ++_i;
            return true;
        }
        return fail(std::string("expected ") + what + ", " + describe_here());
    }

    bool parse_document(Json &root)
    {
        std::vector<Frame> stack;
        Json *slot = &root;
        for (;;) {
            // A value goes into *slot.
            skip_ws();
            if (_i >= _n)
                return fail("expected a value, unexpected end of input");
            const unsigned char c = _s[_i];
            bool opened = false;
            if (c == '{' || c == '[') {
                ++_i;
                const bool object = c == '{';
                *slot = object ? Json::object() : Json::array();
                skip_ws();
                if (_i < _n && _s[_i] == (object ? '}' : ']')) {
                    ++_i;
                } else {
                    stack.push_back({slot, object});
                    opened = true;
                }
            } else if (!parse_scalar(*slot)) {
                return false;
            }
            if (opened) {
                if (!open_element(stack.back(), slot))
                    return false;
                continue;
            }
            // The value is complete: move on to the next element, closing containers as they end.
            for (;;) {
                if (stack.empty()) {
                    skip_ws();
                    if (_i != _n)
                        return fail("unexpected data after the value, " + describe_here());
                    return true;
                }
                Frame &top = stack.back();
                skip_ws();
                if (_i < _n && _s[_i] == ',') {
                    ++_i;
                    if (!open_element(top, slot))
                        return false;
                    break;
                }
                if (_i < _n && _s[_i] == (top.object ? '}' : ']')) {
                    ++_i;
                    stack.pop_back();
                    continue;
                }
                return fail(std::string(top.object ? "expected ',' or '}', " : "expected ',' or ']', ") +
                            describe_here());
            }
        }
    }

    // Starts the next element of the container: slot points where its value goes.
    bool open_element(Frame &frame, Json *&slot)
    {
        if (!frame.object) {
            auto &arr = frame.container->get_ref<Json::array_t &>();
            arr.emplace_back();
            slot = &arr.back();
            return true;
        }
        skip_ws();
        if (_i >= _n || _s[_i] != '"')
            return fail("expected a member name, " + describe_here());
        ++_i;
        std::string key;
        if (!parse_string_body(key) || !expect(':', "':'"))
            return false;
        // The members are pairs with a const name, which a growing vector copies instead of moving: every
        // finished member, however deep, would be copied (recursively) each time the object grows. Grow it here
        // by moving the values.
        auto &members = frame.container->get_ref<Json::object_t &>();
        if (members.size() == members.capacity() && members.find(key) == members.end()) {
            Json::object_t grown;
            grown.reserve(members.capacity() < 4 ? 4 : 2 * members.capacity());
            for (auto &member : members)
                grown.emplace_back(member.first, std::move(member.second));
            members = std::move(grown);
        }
        // Like nlohmann: a repeated name keeps its first position and takes the last value.
        slot = &(*frame.container)[key];
        return true;
    }

    bool parse_scalar(Json &out)
    {
        const unsigned char c = _s[_i];
        if (c == '"') {
            ++_i;
            std::string text;
            if (!parse_string_body(text))
                return false;
            out = std::move(text);
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9'))
            return parse_number(out);
        auto literal = [&](std::string_view word, Json value) {
            if (std::string_view(reinterpret_cast<const char *>(_s + _i), std::min(word.size(), _n - _i)) != word)
                return fail("invalid literal, " + describe_here());
            _i += word.size();
            out = std::move(value);
            return true;
        };
        if (c == 't')
            return literal("true", Json(true));
        if (c == 'f')
            return literal("false", Json(false));
        if (c == 'n')
            return literal("null", Json(nullptr));
        return fail("expected a value, " + describe_here());
    }

    bool parse_number(Json &out)
    {
        const std::size_t start = _i;
        bool integer = true;
        if (_s[_i] == '-')
            ++_i;
        auto digits = [&] {
            const std::size_t from = _i;
            while (_i < _n && _s[_i] >= '0' && _s[_i] <= '9')
                ++_i;
            return _i - from;
        };
        if (_i < _n && _s[_i] == '0') {
            ++_i;
        } else if (digits() == 0) {
            return fail("invalid number, " + describe_here());
        }
        if (_i < _n && _s[_i] == '.') {
            ++_i;
            integer = false;
            if (digits() == 0)
                return fail("invalid number: expected a digit after '.', " + describe_here());
        }
        if (_i < _n && (_s[_i] == 'e' || _s[_i] == 'E')) {
            ++_i;
            integer = false;
            if (_i < _n && (_s[_i] == '+' || _s[_i] == '-'))
                ++_i;
            if (digits() == 0)
                return fail("invalid number: expected an exponent digit, " + describe_here());
        }
        const char *first = reinterpret_cast<const char *>(_s + start);
        const char *last = reinterpret_cast<const char *>(_s + _i);
        if (integer) {
            if (*first == '-') {
                std::int64_t v = 0;
                if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
                    out = v;
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
                    out = v;
                    return true;
                }
            }
        }
        double d = 0;
        auto r = std::from_chars(first, last, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as the nearest tiny value or zero; overflow is refused (no infinity in JSON).
            d = std::strtod(std::string(first, last).c_str(), nullptr);
        } else if (r.ec != std::errc() || r.ptr != last) {
            return fail("invalid number");
        }
        if (!std::isfinite(d)) {
            _i = start;
            return fail("number overflow parsing '" + std::string(first, last) + "'");
        }
        out = d;
        return true;
    }

    bool parse_hex4(std::uint32_t &unit)
    {
        if (_n - _i < 4)
            return fail("invalid \\u escape, unexpected end of input");
        unit = 0;
        for (int k = 0; k < 4; ++k) {
            const unsigned char h = _s[_i++];
            unit <<= 4;
            if (h >= '0' && h <= '9')
                unit |= h - '0';
            else if (h >= 'a' && h <= 'f')
                unit |= h - 'a' + 10;
            else if (h >= 'A' && h <= 'F')
                unit |= h - 'A' + 10;
            else {
                --_i;
                return fail("invalid \\u escape, " + describe_here());
            }
        }
        return true;
    }

    static void append_utf8(std::string &out, std::uint32_t cp)
    {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Appends the raw run [run, _i) after checking that it is well-formed UTF-8.
    bool append_run(std::string &out, std::size_t run)
    {
        const std::size_t bad = find_invalid_utf8(_s + run, _i - run);
        if (bad != _i - run) {
            _i = run + bad;
            return fail("invalid string: ill-formed UTF-8, " + describe_here());
        }
        out.append(reinterpret_cast<const char *>(_s + run), _i - run);
        return true;
    }

    // After the opening quote: the string's text into out, up to and including the closing quote.
    bool parse_string_body(std::string &out)
    {
        std::size_t run = _i;
        for (;;) {
            while (_i + 8 <= _n && !needs_escape(load8(_s + _i)))
                _i += 8;
            if (_i >= _n) {
                if (!append_run(out, run))
                    return false;
                return fail("unterminated string");
            }
            const unsigned char c = _s[_i];
            if (c == '"') {
                if (!append_run(out, run))
                    return false;
                ++_i;
                return true;
            }
            if (c == '\\') {
                if (!append_run(out, run))
                    return false;
                if (++_i >= _n)
                    return fail("unterminated string");
                const unsigned char e = _s[_i++];
                switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    std::uint32_t unit = 0;
                    if (!parse_hex4(unit))
                        return false;
                    if (unit >= 0xDC00 && unit <= 0xDFFF)
                        return fail("invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        std::uint32_t low = 0;
                        if (_n - _i < 2 || _s[_i] != '\\' || _s[_i + 1] != 'u')
                            return fail("invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
                        _i += 2;
                        if (!parse_hex4(low))
                            return false;
                        if (low < 0xDC00 || low > 0xDFFF)
                            return fail("invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, unit);
                    break;
                }
                default:
                    --_i;
                    return fail("invalid string: forbidden escape, " + describe_here());
                }
                run = _i;
                continue;
            }
            if (c < 0x20)
                return fail("invalid string: control character must be escaped, " + describe_here());
            ++_i;
        }
    }

    const unsigned char *_s;
    std::size_t _n;
    std::size_t _i = 0;
    std::string _error;
};

} // namespace

std::expected<Json, std::string> read_json(std::string_view text)
{
    try {
        return Reader(text).parse();
    } catch (const std::exception &e) { // out of memory
        return std::unexpected(std::string(e.what()));
    }
}

std::string write_json(const Json &value, bool ensure_ascii)
{
    std::string out;
    JsonWriter writer(out, ensure_ascii);
    writer.value(value, 0);
    return out;
}

} // namespace tessary
