// The JSON reader: an iterative parser building nlohmann::ordered_json values.
#include "notebook/json_reader.h"

#include "notebook/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tessary {

namespace {

using bytes::HEX;

// Iterative recursive-descent parser: containers are kept on an explicit stack; strings are copied in runs.
class Reader
{
public:
    Reader(std::string_view text, const std::function<void(std::size_t)> *release)
        : _s(reinterpret_cast<const unsigned char *>(text.data())), _n(text.size()), _release(release)
    {
    }

    std::expected<Json, Error> parse()
    {
        if (_n >= 3 && _s[0] == 0xEF && _s[1] == 0xBB && _s[2] == 0xBF)
            _i = 3;
        // One pass over the whole text instead of one per string: in well-formed UTF-8 every run of a string
        // (which starts and ends at ASCII bytes) is well-formed too. Otherwise each run is checked, so a fault is
        // reported at its place.
        _valid_utf8 = is_valid_utf8({reinterpret_cast<const char *>(_s), _n});
        Json root;
        if (!parse_document(root))
            return std::unexpected(other_error(std::move(_error)));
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
        count_position(std::min(_i, _n));
        _error = "invalid JSON at line " + std::to_string(_line) + ", column " + std::to_string(_column) + ": " + what;
        return false;
    }

    // Moves the line and column count from _counted on to `to`: lines at '\n', columns per character (every byte
    // that is not a UTF-8 continuation byte). Kept as the text is released, whose bytes are gone afterwards.
    void count_position(std::size_t to)
    {
        if (to <= _counted)
            return;
        const auto *from = _s + _counted;
        const auto *end = _s + to;
        const unsigned char *last_line = nullptr;
        for (const auto *p = from;
             (p = static_cast<const unsigned char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))));) {
            ++_line;
            last_line = ++p;
        }
        if (last_line) {
            _column = 1;
            from = last_line;
        }
        _column += characters(from, end);
        _counted = to;
    }

    static std::size_t characters(const unsigned char *p, const unsigned char *end)
    {
        std::size_t n = static_cast<std::size_t>(end - p);
        std::size_t continuation = 0;
        for (; end - p >= 8; p += 8) {
            const std::uint64_t w = bytes::load8(p);
            continuation += static_cast<std::size_t>(__builtin_popcountll(w & ~(w << 1) & bytes::HIGHS));
        }
        for (; p < end; ++p)
            continuation += (*p & 0xC0) == 0x80;
        return n - continuation;
    }

    // Hands the text before _i back to the caller once a few megabytes of it were read.
    void release_consumed()
    {
        constexpr std::size_t STEP = std::size_t(4) << 20;
        if (!_release || _i - _released < STEP)
            return;
        count_position(_i);
        _released = _i;
        (*_release)(_i);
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
                const unsigned char closer = object ? '}' : ']';
                if (_i < _n && _s[_i] == closer) {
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
            release_consumed();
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
                const unsigned char closer = top.object ? '}' : ']';
                if (_i < _n && _s[_i] == closer) {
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
        if (integer) {
            out = number_text({first, static_cast<std::size_t>(last - first)});
            return true;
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
        if (_valid_utf8) {
            out.append(reinterpret_cast<const char *>(_s + run), _i - run);
            return true;
        }
        const std::size_t bad = first_invalid_utf8({reinterpret_cast<const char *>(_s + run), _i - run});
        if (bad != _i - run) {
            _i = run + bad;
            return fail("invalid string: ill-formed UTF-8, " + describe_here());
        }
        out.append(reinterpret_cast<const char *>(_s + run), _i - run);
        return true;
    }

    // Position of the first quote, backslash or control character at or after i; _n when there is none.
    std::size_t next_special(std::size_t i) const { return bytes::find_escape(_s, i, _n); }

    // After the opening quote: the string's text into out, up to and including the closing quote. The text is
    // allocated once at its exact size, never grown step by step: a string without escapes straight from the
    // input, one with escapes decoded into a reused buffer first.
    bool parse_string_body(std::string &out)
    {
        const std::size_t start = _i;
        const std::size_t end = next_special(start);
        if (end < _n && _s[end] == '"') {
            _i = end;
            if (!append_run(out, start))
                return false;
            ++_i;
            return true;
        }
        _scratch.clear();
        if (!decode_string(_scratch, start))
            return false;
        out.assign(_scratch);
        return true;
    }

    bool decode_string(std::string &out, std::size_t start)
    {
        std::size_t run = start;
        _i = start;
        for (;;) {
            _i = next_special(_i);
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
    const std::function<void(std::size_t)> *_release;
    std::size_t _i = 0;
    std::size_t _released = 0; // bytes before it were handed back
    std::size_t _counted = 0;  // line and column are those of this position
    std::size_t _line = 1;
    std::size_t _column = 1;
    std::string _error;
    std::string _scratch; // the decoded text of the string being read
    bool _valid_utf8 = false;
};

} // namespace

std::expected<Json, Error> read_json(std::string_view text)
{
    try {
        return Reader(text, nullptr).parse();
    } catch (const std::exception &e) { // out of memory
        return std::unexpected(other_error(e.what()));
    }
}

std::expected<Json, Error> read_json(std::string_view text, const std::function<void(std::size_t)> &release)
{
    try {
        return Reader(text, &release).parse();
    } catch (const std::exception &e) { // out of memory
        return std::unexpected(other_error(e.what()));
    }
}

} // namespace tessary
