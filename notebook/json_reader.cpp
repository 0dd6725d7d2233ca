// The JSON reader: an iterative parser building nlohmann::ordered_json values.
#include "notebook/json_reader.h"

#include "notebook/parallel.h"
#include "notebook/utf8.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace tessary {

namespace {

using bytes::HEX;

using Release = std::function<void(std::size_t, std::size_t)>;

constexpr std::size_t NONE = static_cast<std::size_t>(-1);

// Where a stretch of text ends, from its start: the line feeds in it and the characters after the last one.
struct Place
{
    std::size_t lines = 0;
    std::size_t column = 0;

    Place then(const Place &next) const
    {
        return next.lines ? Place{lines + next.lines, next.column} : Place{lines, column + next.column};
    }
};

// A part of a big text read by a job of its own: the elements of one array, one after the other, from `start` on,
// a '{' just after a line feed and white space. A line feed never stands inside a string, so that '{' opens an
// object wherever the text is well-formed up to it, and the values read from there are those the reader that
// arrives there would build itself: that reader takes them instead (the values and their places, or the fault
// found in the element after them).
struct Part
{
    std::size_t check_from = 0; // the bytes of [check_from, next part's check_from) are this part's UTF-8 check
    bool well_formed = false;
    std::size_t start = NONE;
    std::vector<Json> values;
    std::size_t first_end = 0; // after values[0]
    std::size_t end = 0;       // after values.back()
    Place first_place;         // of [start, first_end)
    Place place;               // of [start, end)
    bool failed = false;       // the element after the values is at fault
    std::string error;         // what is wrong there
    Place error_place;         // of [start, the fault)
};

// The parts of one parse and what they share. A parse runs in three steps, none of whose jobs waits for another:
// every part's UTF-8 check and start (one job each); then the whole text's reader up to the first part it reaches,
// beside every other part's values (one job each); then that reader goes on to the end, taking the parts' values
// as it reaches them.
struct Parts
{
    explicit Parts(std::size_t count) : parts(count) {}

    std::vector<Part> parts;            // [0] is the whole text's, from its start
    std::atomic<bool> cancelled{false}; // the whole text's reader failed: the parts stop at their next value
};

// The UTF-8 check of one part's bytes.
bool part_well_formed(const unsigned char *s, std::size_t n, const Parts &shared, std::size_t index)
{
    const std::size_t from = shared.parts[index].check_from;
    const std::size_t to = index + 1 < shared.parts.size() ? shared.parts[index + 1].check_from : n;
    return is_valid_utf8({reinterpret_cast<const char *>(s + from), to - from});
}

// Iterative recursive-descent parser: containers are kept on an explicit stack; strings are copied in runs.
class Reader
{
public:
    Reader(std::string_view text, const Release *release, std::size_t release_step)
        : _s(reinterpret_cast<const unsigned char *>(text.data())), _n(text.size()), _release(release),
          _release_step(release_step)
    {
    }

    std::expected<Json, Error> parse()
    {
        skip_bom();
        // One pass over the whole text instead of one per string: in well-formed UTF-8 every run of a string
        // (which starts and ends at ASCII bytes) is well-formed too. Otherwise each run is checked, so a fault is
        // reported at its place.
        _valid_utf8 = is_valid_utf8({reinterpret_cast<const char *>(_s), _n});
        Json root;
        if (!parse_document(root))
            return std::unexpected(error());
        return root;
    }

    // The first step's job for one part: its share of the UTF-8 check and (but for the first) its start.
    void place_part(Parts &shared, std::size_t index) const
    {
        Part &part = shared.parts[index];
        part.well_formed = part_well_formed(_s, _n, shared, index);
        if (index > 0)
            part.start = find_start(shared, index);
    }

    // The second step's job for a part: its values.
    void read_part(Parts &shared, std::size_t index)
    {
        Part &part = shared.parts[index];
        join(shared, index);
        _cancelled = &shared.cancelled;
        if (part.start != NONE)
            read_values(part);
    }

    // The second step's job for the whole text: read up to the first part it reaches, whose values are not there
    // yet (or to the end, or to a fault, which stops the parts too).
    void read_first_share(Parts &shared, Json &root)
    {
        skip_bom();
        join(shared, 0);
        _cursor = {{}, &root};
        _stop_at_parts = true;
        const bool whole = parse_from(_cursor);
        _stop_at_parts = false;
        if (_stopped)
            return;
        _done = whole;
        if (!whole)
            shared.cancelled.store(true, std::memory_order_relaxed);
    }

    // The third step: the rest of the text, with every part's values.
    std::expected<Json, Error> read_rest(Json &root)
    {
        if (_stopped) {
            _stopped = false;
            _done = parse_from(_cursor);
        }
        if (!_done)
            return std::unexpected(error());
        return std::move(root);
    }

private:
    struct Frame
    {
        Json *container;
        bool object;
    };

    // Where a value goes next: the containers open around it and its place.
    struct Cursor
    {
        std::vector<Frame> stack;
        Json *slot = nullptr;
    };

    void skip_bom()
    {
        if (_n >= 3 && _s[0] == 0xEF && _s[1] == 0xBB && _s[2] == 0xBF)
            _i = 3;
    }

    Error error() const
    {
        return other_error("invalid JSON at line " + std::to_string(_error_place.lines + 1) + ", column " +
                           std::to_string(_error_place.column + 1) + ": " + _error);
    }

    // Where a part reads from: the least indented line opening an object near its share of the text (an element
    // of the outermost array there), or none.
    std::size_t find_start(const Parts &shared, std::size_t index) const
    {
        const std::size_t share = _n / shared.parts.size();
        const std::size_t from = index * share;
        const std::size_t to = std::min(_n, from + std::min<std::size_t>(share / 2, std::size_t(1) << 20));
        std::size_t best = NONE;
        std::size_t best_indent = NONE;
        for (std::size_t i = from; i < to;) {
            const void *found = std::memchr(_s + i, '\n', to - i);
            if (!found)
                break;
            std::size_t p = static_cast<std::size_t>(static_cast<const unsigned char *>(found) - _s) + 1;
            const std::size_t line = p;
            while (p < _n && (_s[p] == ' ' || _s[p] == '\t' || _s[p] == '\r'))
                ++p;
            if (p < _n && _s[p] == '{' && p - line < best_indent) {
                best = p;
                best_indent = p - line;
            }
            i = line;
        }
        return best;
    }

    // After every part has been checked and placed: what the parts tell this reader.
    void join(Parts &shared, std::size_t index)
    {
        _valid_utf8 =
            std::all_of(shared.parts.begin(), shared.parts.end(), [](const Part &p) { return p.well_formed; });
        _parts = &shared.parts;
        _next_part = index + 1;
        next_adoption();
    }

    // The values of a part: elements of one array from its start on, up to the next part's start. An element that
    // holds the next part's start is left to the whole text's reader, which takes that part's values there; so a
    // part hands back only the bytes of its elements before the one it reads (never those another part reads).
    void read_values(Part &part)
    {
        const std::size_t stop = _adopt_at;
        _i = part.start;
        _counted = part.start;
        _whole_text = false;
        _release_floor = NONE; // until the second value: a reader taking only the first reads on after it
        for (;;) {
            Json value;
            if (!parse_document(value)) {
                if (_left_to_whole)
                    return;
                part.failed = true;
                part.error = std::move(_error);
                part.error_place = _error_place;
                return;
            }
            part.values.push_back(std::move(value));
            count_position(_i);
            if (part.values.size() == 1) {
                part.first_end = _i;
                part.first_place = _place;
            }
            part.end = _i;
            part.place = _place;
            skip_ws();
            if (_i >= _n || _s[_i] != ',')
                return;
            ++_i;
            skip_ws();
            if (_i >= _n || _s[_i] != '{' || _i >= stop)
                return;
            if (part.values.size() == 1)
                _release_floor = _i + 1;
            else
                release_consumed();
        }
    }

    // The next part another thread reads whose start this reader has not passed.
    void next_adoption()
    {
        while (_parts && _next_part < _parts->size() && (*_parts)[_next_part].start < _i)
            ++_next_part;
        _adopt_at = NONE;
        for (std::size_t k = _next_part; _parts && k < _parts->size(); ++k)
            if ((*_parts)[k].start != NONE) {
                _adopt_at = (*_parts)[k].start;
                break;
            }
    }

    // At a value's start where a part begins: its values go into slot (and, in an array, the elements after it),
    // as if read here. False for a fault, with its message and place.
    bool adopt(const std::vector<Frame> &stack, Json *slot, bool &adopted)
    {
        if (!_whole_text) {
            // A part's element holding the next part's start.
            if (_i != _adopt_at)
                return true;
            _left_to_whole = true;
            return false;
        }
        next_adoption();
        if (_i != _adopt_at)
            return true;
        if (_stop_at_parts) {
            _stopped = true; // the part's values come in the third step
            return false;
        }
        while ((*_parts)[_next_part].start != _i)
            ++_next_part;
        Part &part = (*_parts)[_next_part++];
        if (part.values.empty() && !part.failed) {
            next_adoption();
            return true; // its first element holds the next part's start: read here
        }
        count_position(_i);
        const Place here = _place;
        if (part.values.empty()) {
            _error = std::move(part.error);
            _error_place = here.then(part.error_place);
            return false;
        }
        *slot = std::move(part.values.front());
        if (!stack.empty() && !stack.back().object) {
            auto &elements = stack.back().container->get_ref<Json::array_t &>();
            for (std::size_t v = 1; v < part.values.size(); ++v)
                elements.push_back(std::move(part.values[v]));
            _i = _counted = part.end;
            _place = here.then(part.place);
            if (part.failed) {
                _error = std::move(part.error);
                _error_place = here.then(part.error_place);
                return false;
            }
        } else {
            // A member's value or the whole text: what follows the first value is read here.
            _i = _counted = part.first_end;
            _place = here.then(part.first_place);
        }
        adopted = true;
        next_adoption();
        return true;
    }

    bool fail(std::string what)
    {
        if (!_error.empty())
            return false;
        count_position(std::min(_i, _n));
        _error = std::move(what);
        _error_place = _place;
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
            ++_place.lines;
            last_line = ++p;
        }
        if (last_line) {
            _place.column = 0;
            from = last_line;
        }
        _place.column += characters(from, end);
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

    // Hands the text read since the last time back to the caller once a step of it was read.
    void release_consumed()
    {
        if (!_release || _release_floor == NONE)
            return;
        const std::size_t from = std::max(_released, _release_floor);
        if (_i < from || _i - from < _release_step)
            return;
        count_position(_i);
        _released = _i;
        (*_release)(from, _i);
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
        Cursor cursor{{}, &root};
        return parse_from(cursor);
    }

    // Reads on from the cursor; the whole text's reader that stops at a part comes back to it there.
    bool parse_from(Cursor &cursor)
    {
        std::vector<Frame> &stack = cursor.stack;
        Json *&slot = cursor.slot;
        for (;;) {
            // A value goes into *slot.
            skip_ws();
            if (_i >= _n)
                return fail("expected a value, unexpected end of input");
            bool adopted = false;
            if (_i >= _adopt_at && !adopt(stack, slot, adopted))
                return false;
            bool opened = false;
            if (adopted) {
                // read by another thread
            } else if (const unsigned char c = _s[_i]; c == '{' || c == '[') {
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
            if (_cancelled && _cancelled->load(std::memory_order_relaxed))
                return fail("cancelled");
            if (_whole_text)
                release_consumed(); // a part hands back between its elements only
            for (;;) {
                if (stack.empty()) {
                    if (!_whole_text)
                        return true;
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
    const Release *_release;
    std::size_t _release_step;
    std::size_t _i = 0;
    std::size_t _released = 0;      // bytes from the floor up to it were handed back
    std::size_t _release_floor = 0; // bytes before it are never handed back by this reader
    std::size_t _counted = 0;       // _place is that of this position
    Place _place;                   // from where this reader started
    std::string _error;             // what is wrong, once something is
    Place _error_place;
    std::string _scratch; // the decoded text of the string being read
    bool _valid_utf8 = false;
    bool _whole_text = true; // false: one value, and what follows it is somebody else's
    std::vector<Part> *_parts = nullptr;
    std::size_t _next_part = 0;
    std::size_t _adopt_at = NONE; // the next part's start
    const std::atomic<bool> *_cancelled = nullptr;
    Cursor _cursor;              // of the whole text's reader between the second and third steps
    bool _stop_at_parts = false; // the second step: stop at a part's start instead of taking its values
    bool _stopped = false;       // stopped there
    bool _done = false;          // read to the end without a fault
    bool _left_to_whole = false; // a part's element left to the whole text's reader
};

std::expected<Json, Error> read(std::string_view text, const Release *release, const ReadSplit &split)
{
    const std::size_t threads = split.threads ? split.threads : reading_threads(text.size());
    if (threads < 2 || text.size() < threads)
        return Reader(text, release, split.release_step).parse();
    Parts shared(threads);
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t k = 1; k < threads; ++k) {
        // Checks split where a character starts: the text is well-formed exactly when every part is.
        std::size_t from = k * (text.size() / threads);
        while (from < text.size() && (s[from] & 0xC0) == 0x80)
            ++from;
        shared.parts[k].check_from = std::max(from, shared.parts[k - 1].check_from);
    }
    const Reader placer(text, nullptr, split.release_step);
    run_parallel(threads, [&](std::size_t k) { placer.place_part(shared, k); });
    Reader whole(text, release, split.release_step);
    Json root;
    run_parallel(threads, [&](std::size_t k) {
        if (k == 0)
            whole.read_first_share(shared, root);
        else
            Reader(text, release, split.release_step).read_part(shared, k);
    });
    return whole.read_rest(root);
}

} // namespace

std::size_t reading_threads(std::size_t size)
{
    constexpr std::size_t PART = std::size_t(2) << 20;
    constexpr std::size_t MOST = 8;
    return size < PART ? 0 : std::min(parallel_threads(size / PART), MOST);
}

std::expected<Json, Error> read_json(std::string_view text)
{
    return read_json(text, nullptr, ReadSplit{});
}

std::expected<Json, Error> read_json(std::string_view text,
                                     const std::function<void(std::size_t, std::size_t)> &release)
{
    return read_json(text, release, ReadSplit{});
}

std::expected<Json, Error>
read_json(std::string_view text, const std::function<void(std::size_t, std::size_t)> &release, const ReadSplit &split)
{
    try {
        return read(text, release ? &release : nullptr, split);
    } catch (const std::exception &e) { // out of memory
        return std::unexpected(other_error(e.what()));
    }
}

} // namespace tessary
