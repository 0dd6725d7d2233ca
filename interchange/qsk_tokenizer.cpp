// The legacy-format tokenizer. It reproduces, step by step, the lenient HTML scanner the older program's files
// were read with, so that every existing file tokenizes as it always did; the regular expressions of that scanner
// are written out by hand below, their backtracking included. Two departures: <script> and <style> do not switch
// to raw text (a note holding "<script>" would otherwise swallow the rest of the file), and marked sections with
// an unknown keyword ("<![foo[") are skipped instead of failing the whole read.
#include "interchange/qsk_tokenizer.h"

#include "interchange/html_entities.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace tessary {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The scanner's white space over Latin-1: \t \n \v \f \r, U+001C..U+001F, space, U+0085, U+00A0.
constexpr bool is_ws(unsigned char c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0;
}

constexpr bool is_ascii_letter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

constexpr bool is_hex_digit(unsigned char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Latin-1 lower-casing: ASCII capitals and U+00C0..U+00DE except the multiplication sign.
constexpr unsigned char latin1_lower(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<unsigned char>(c + 0x20);
    return c;
}

void append_latin1(std::string &out, std::string_view latin1)
{
    std::size_t i = 0;
    const std::size_t n = latin1.size();
    while (i < n) {
        std::size_t run = i;
        while (run < n && static_cast<unsigned char>(latin1[run]) < 0x80)
            ++run;
        out.append(latin1.data() + i, run - i);
        i = run;
        while (i < n && static_cast<unsigned char>(latin1[i]) >= 0x80) {
            const auto c = static_cast<unsigned char>(latin1[i]);
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            ++i;
        }
    }
}

void append_code_point(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void append_numeric(std::string &out, std::uint32_t number)
{
    if (auto replaced = html::replaced_charref(number)) {
        append_code_point(out, *replaced);
        return;
    }
    if ((number >= 0xD800 && number <= 0xDFFF) || number > 0x10FFFF) {
        append_code_point(out, 0xFFFD);
        return;
    }
    if (html::is_dropped_codepoint(number))
        return;
    append_code_point(out, number);
}

// Value of a run of digits, held at 0x110000 once it is past the last code point.
std::uint32_t saturating_number(std::string_view digits, unsigned base)
{
    std::uint32_t value = 0;
    for (char ch : digits) {
        const auto c = static_cast<unsigned char>(ch);
        const unsigned d = is_digit(c) ? c - '0' : (latin1_lower(c) - 'a' + 10);
        value = value * base + d;
        if (value > 0x10FFFF)
            return 0x110000;
    }
    return value;
}

// One reference starting at s[i] == '&'; returns the index after what it consumed (i + 1 when nothing matches,
// the '&' then being copied as text).
std::size_t decode_reference(std::string_view s, std::size_t i, std::string &out)
{
    const std::size_t n = s.size();
    std::size_t p = i + 1;
    if (p < n && s[p] == '#') {
        std::size_t q = p + 1;
        unsigned base = 10;
        if (q < n && (s[q] == 'x' || s[q] == 'X') && q + 1 < n && is_hex_digit(static_cast<unsigned char>(s[q + 1])))
            base = 16, ++q;
        else if (!(q < n && is_digit(static_cast<unsigned char>(s[q])))) {
            out.push_back('&');
            return i + 1;
        }
        const std::size_t digits_begin = q;
        while (q < n && (base == 16 ? is_hex_digit(static_cast<unsigned char>(s[q]))
                                    : is_digit(static_cast<unsigned char>(s[q]))))
            ++q;
        append_numeric(out, saturating_number(s.substr(digits_begin, q - digits_begin), base));
        if (q < n && s[q] == ';')
            ++q;
        return q;
    }
    // Up to 32 characters other than \t \n \f space < & # ;, then an optional ";".
    std::size_t q = p;
    while (q < n && q - p < 32) {
        const char c = s[q];
        if (c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' || c == ';')
            break;
        ++q;
    }
    if (q == p) {
        out.push_back('&');
        return i + 1;
    }
    if (q < n && s[q] == ';')
        ++q;
    const std::string_view name = s.substr(p, q - p);
    if (auto value = html::named_reference(name)) {
        out.append(*value);
        return q;
    }
    // The longest known prefix of at least two characters (only the legacy names without ";" can match here).
    for (std::size_t x = name.size() - 1; x > 1; --x) {
        if (auto value = html::named_reference(name.substr(0, x))) {
            out.append(*value);
            append_latin1(out, name.substr(x));
            return q;
        }
    }
    out.push_back('&');
    append_latin1(out, name);
    return q;
}

class Tokenizer
{
public:
    Tokenizer(std::string_view raw, HtmlTokenSink &sink) : _raw(raw), _n(raw.size()), _sink(sink) {}

    void run();

private:
    std::string_view _raw;
    std::size_t _n;
    HtmlTokenSink &_sink;
    std::string _buf;

    unsigned char at(std::size_t i) const { return i < _n ? static_cast<unsigned char>(_raw[i]) : 0; }
    bool starts_with(std::size_t i, std::string_view what) const { return _raw.substr(i).starts_with(what); }
    std::size_t skip_ws(std::size_t p) const
    {
        while (p < _n && is_ws(at(p)))
            ++p;
        return p;
    }
    // (?:\s|/(?!>))*
    std::size_t skip_ws_or_lone_slash(std::size_t p) const
    {
        while (p < _n && (is_ws(at(p)) || (at(p) == '/' && !(p + 1 < _n && at(p + 1) == '>'))))
            ++p;
        return p;
    }
    // [^\t\n\r\f />\x00]*
    std::size_t skip_tag_name_rest(std::size_t p) const
    {
        while (p < _n) {
            const unsigned char c = at(p);
            if (c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == ' ' || c == '/' || c == '>' || c == 0)
                break;
            ++p;
        }
        return p;
    }

    std::size_t attribute_end(std::size_t p) const;
    std::size_t value_end(std::size_t p) const;
    std::size_t value_alternative_end(std::size_t p) const;
    std::size_t whole_start_tag_end(std::size_t i) const;
    std::size_t search_comment_close(std::size_t from, std::size_t &match_start) const;
    std::size_t search_marked_section_close(std::size_t from, bool ms_office) const;

    long parse_starttag(std::size_t i);
    long parse_endtag(std::size_t i);
    long parse_comment(std::size_t i);
    long parse_pi(std::size_t i);
    long parse_html_declaration(std::size_t i);
    long parse_bogus_comment(std::size_t i);
    long parse_marked_section(std::size_t i);

    void text(std::string_view latin1)
    {
        _buf.clear();
        unescape_latin1(latin1, _buf);
        _sink.handle_data(_buf);
    }
    void raw_text(std::string_view latin1)
    {
        _buf.clear();
        append_latin1(_buf, latin1);
        _sink.handle_data(_buf);
    }
    void comment(std::string_view latin1)
    {
        _buf.clear();
        append_latin1(_buf, latin1);
        _sink.handle_comment(_buf);
    }
    const std::string &lower_name(std::string_view latin1)
    {
        _buf.clear();
        for (char c : latin1) {
            const unsigned char l = latin1_lower(static_cast<unsigned char>(c));
            if (l < 0x80) {
                _buf.push_back(static_cast<char>(l));
            } else {
                _buf.push_back(static_cast<char>(0xC0 | (l >> 6)));
                _buf.push_back(static_cast<char>(0x80 | (l & 0x3F)));
            }
        }
        return _buf;
    }
};

// One of 'x...', "x...", or an unquoted run [^>\s]*; npos when an opening quote has no closing one.
std::size_t Tokenizer::value_alternative_end(std::size_t p) const
{
    const unsigned char c = at(p);
    if (p < _n && (c == '\'' || c == '"')) {
        const std::size_t close = _raw.find(static_cast<char>(c), p + 1);
        return close == npos ? npos : close + 1;
    }
    while (p < _n && at(p) != '>' && !is_ws(at(p)))
        ++p;
    return p;
}

// \s*=+\s*(value): the first way through in the order a backtracking matcher tries them; npos when none.
std::size_t Tokenizer::value_end(std::size_t p) const
{
    const std::size_t eq_begin = skip_ws(p);
    if (at(eq_begin) != '=' || eq_begin >= _n)
        return npos;
    std::size_t eq_end = eq_begin;
    while (eq_end < _n && at(eq_end) == '=')
        ++eq_end;
    for (std::size_t e = eq_end; e > eq_begin; --e) {
        const std::size_t ws_end = skip_ws(e);
        // Fewer spaces after "=" only help when they leave a space to start an empty unquoted value.
        if (std::size_t v = value_alternative_end(ws_end); v != npos)
            return v;
        if (ws_end > e)
            return ws_end - 1;
    }
    return npos;
}

// One attribute from p: lookbehind on ' " white space or /, a name, an optional value, then (?:\s|/(?!>))*.
std::size_t Tokenizer::attribute_end(std::size_t p) const
{
    if (p == 0 || p >= _n)
        return npos;
    const unsigned char before = at(p - 1);
    if (!(before == '\'' || before == '"' || before == '/' || is_ws(before)))
        return npos;
    const unsigned char first = at(p);
    if (is_ws(first) || first == '/' || first == '>')
        return npos;
    ++p;
    while (p < _n && !is_ws(at(p)) && at(p) != '/' && at(p) != '=' && at(p) != '>')
        ++p;
    if (std::size_t v = value_end(p); v != npos)
        p = v;
    return skip_ws_or_lone_slash(p);
}

// Where a start tag beginning at i ends (just after its ">"), or npos when it is not finished.
std::size_t Tokenizer::whole_start_tag_end(std::size_t i) const
{
    std::size_t j = skip_tag_name_rest(i + 2);
    while (j < _n && (is_ws(at(j)) || at(j) == '/'))
        ++j;
    for (std::size_t a; (a = attribute_end(j)) != npos;)
        j = a;
    j = skip_ws(j);
    if (j >= _n)
        return npos;
    const unsigned char next = at(j);
    if (next == '>')
        return j + 1;
    if (next == '/')
        return starts_with(j, "/>") ? j + 2 : npos;
    if (is_ascii_letter(next) || next == '=' || next == '/')
        return npos;
    return j; // malformed: the tag's text up to here is reported as text
}

long Tokenizer::parse_starttag(std::size_t i)
{
    const std::size_t endpos = whole_start_tag_end(i);
    if (endpos == npos)
        return -1;
    const std::size_t name_end = skip_tag_name_rest(i + 2);
    std::size_t k = skip_ws_or_lone_slash(name_end);
    while (k < endpos) {
        const std::size_t a = attribute_end(k);
        if (a == npos)
            break;
        k = a;
    }
    std::string_view end = k < endpos ? _raw.substr(k, endpos - k) : std::string_view{};
    while (!end.empty() && is_ws(static_cast<unsigned char>(end.front())))
        end.remove_prefix(1);
    while (!end.empty() && is_ws(static_cast<unsigned char>(end.back())))
        end.remove_suffix(1);
    if (end != ">" && end != "/>") {
        raw_text(_raw.substr(i, endpos - i));
        return static_cast<long>(endpos);
    }
    const std::string name = lower_name(_raw.substr(i + 1, name_end - i - 1));
    _sink.handle_starttag(name);
    if (end == "/>")
        _sink.handle_endtag(name);
    return static_cast<long>(endpos);
}

long Tokenizer::parse_endtag(std::size_t i)
{
    const std::size_t gt = _raw.find('>', i + 1);
    if (gt == npos)
        return -1;
    // </ \s* name \s* >, the name [a-zA-Z][-.a-zA-Z0-9:_]*
    std::size_t p = skip_ws(i + 2);
    if (is_ascii_letter(at(p)) && p < _n) {
        const std::size_t name_begin = p;
        while (p < _n && (is_ascii_letter(at(p)) || is_digit(at(p)) || at(p) == '-' || at(p) == '.' || at(p) == ':' ||
                          at(p) == '_'))
            ++p;
        const std::size_t name_end = p;
        p = skip_ws(p);
        if (p < _n && at(p) == '>') {
            _sink.handle_endtag(lower_name(_raw.substr(name_begin, name_end - name_begin)));
            return static_cast<long>(p + 1);
        }
    }
    if (!(i + 2 < _n && is_ascii_letter(at(i + 2)))) {
        if (starts_with(i, "</>"))
            return static_cast<long>(i + 3);
        return parse_bogus_comment(i);
    }
    const std::size_t name_end = skip_tag_name_rest(i + 3);
    const std::size_t close = _raw.find('>', skip_ws_or_lone_slash(name_end));
    _sink.handle_endtag(lower_name(_raw.substr(i + 2, name_end - i - 2)));
    return static_cast<long>(close + 1);
}

// The leftmost "--" \s* ">" at or after from; npos when there is none.
std::size_t Tokenizer::search_comment_close(std::size_t from, std::size_t &match_start) const
{
    for (std::size_t q = _raw.find("--", from); q != npos; q = _raw.find("--", q + 1)) {
        const std::size_t p = skip_ws(q + 2);
        if (p < _n && at(p) == '>') {
            match_start = q;
            return p + 1;
        }
    }
    return npos;
}

long Tokenizer::parse_comment(std::size_t i)
{
    std::size_t start = 0;
    const std::size_t end = search_comment_close(i + 4, start);
    if (end == npos)
        return -1;
    comment(_raw.substr(i + 4, start - i - 4));
    return static_cast<long>(end);
}

long Tokenizer::parse_pi(std::size_t i)
{
    const std::size_t gt = _raw.find('>', i + 2);
    return gt == npos ? -1 : static_cast<long>(gt + 1);
}

long Tokenizer::parse_bogus_comment(std::size_t i)
{
    const std::size_t gt = _raw.find('>', i + 2);
    if (gt == npos)
        return -1;
    comment(_raw.substr(i + 2, gt - i - 2));
    return static_cast<long>(gt + 1);
}

// "]" \s* "]" \s* ">" (standard sections) or "]" \s* ">" (the if/else/endif kind); npos when absent.
std::size_t Tokenizer::search_marked_section_close(std::size_t from, bool ms_office) const
{
    for (std::size_t q = _raw.find(']', from); q != npos; q = _raw.find(']', q + 1)) {
        std::size_t p = skip_ws(q + 1);
        if (!ms_office) {
            if (!(p < _n && at(p) == ']'))
                continue;
            p = skip_ws(p + 1);
        }
        if (p < _n && at(p) == '>')
            return p + 1;
    }
    return npos;
}

long Tokenizer::parse_marked_section(std::size_t i)
{
    const std::size_t name_begin = i + 3;
    if (name_begin >= _n)
        return -1;
    bool known = false;
    bool ms_office = false;
    if (is_ascii_letter(at(name_begin))) {
        std::size_t p = name_begin + 1;
        while (p < _n && (is_ascii_letter(at(p)) || is_digit(at(p)) || at(p) == '-' || at(p) == '_' || at(p) == '.'))
            ++p;
        std::string name;
        for (char c : _raw.substr(name_begin, p - name_begin))
            name.push_back(static_cast<char>(latin1_lower(static_cast<unsigned char>(c))));
        if (skip_ws(p) >= _n)
            return -1; // the name runs to the end of the input: unfinished
        if (name == "temp" || name == "cdata" || name == "ignore" || name == "include" || name == "rcdata")
            known = true;
        else if (name == "if" || name == "else" || name == "endif")
            known = ms_office = true;
    }
    if (!known) {
        // Skipped up to the next ">" rather than failing the read.
        const std::size_t gt = _raw.find('>', name_begin);
        return gt == npos ? -1 : static_cast<long>(gt + 1);
    }
    const std::size_t end = search_marked_section_close(name_begin, ms_office);
    return end == npos ? -1 : static_cast<long>(end);
}

long Tokenizer::parse_html_declaration(std::size_t i)
{
    if (starts_with(i, "<!["))
        return parse_marked_section(i);
    if (i + 9 <= _n) {
        static constexpr std::string_view doctype = "<!doctype";
        bool is_doctype = true;
        for (std::size_t k = 0; k < doctype.size() && is_doctype; ++k)
            is_doctype = latin1_lower(at(i + k)) == static_cast<unsigned char>(doctype[k]);
        if (is_doctype) {
            const std::size_t gt = _raw.find('>', i + 9);
            return gt == npos ? -1 : static_cast<long>(gt + 1);
        }
    }
    return parse_bogus_comment(i);
}

void Tokenizer::run()
{
    std::size_t i = 0;
    while (i < _n) {
        std::size_t j = _raw.find('<', i);
        if (j == npos) {
            // Text that may end in a reference cut in half is held back; with no more input it is never reported.
            const std::size_t from = std::max(i, _n >= 34 ? _n - 34 : 0);
            const std::size_t tail_amp = _raw.substr(from).rfind('&');
            if (tail_amp != npos) {
                const std::size_t amp = from + tail_amp;
                bool terminated = false;
                for (std::size_t p = amp; p < _n && !terminated; ++p)
                    terminated = is_ws(at(p)) || at(p) == ';';
                if (!terminated)
                    break;
            }
            j = _n;
        }
        if (i < j)
            text(_raw.substr(i, j - i));
        i = j;
        if (i == _n)
            break;
        long k;
        if (i + 1 < _n && is_ascii_letter(at(i + 1)))
            k = parse_starttag(i);
        else if (starts_with(i, "</"))
            k = parse_endtag(i);
        else if (starts_with(i, "<!--"))
            k = parse_comment(i);
        else if (starts_with(i, "<?"))
            k = parse_pi(i);
        else if (starts_with(i, "<!"))
            k = parse_html_declaration(i);
        else if (i + 1 < _n) {
            _sink.handle_data("<");
            k = static_cast<long>(i + 1);
        } else
            break;
        if (k < 0)
            break; // unfinished construct: the rest of the input is not reported
        i = static_cast<std::size_t>(k);
    }
}

} // namespace

void unescape_latin1(std::string_view latin1, std::string &utf8_out)
{
    std::size_t i = 0;
    const std::size_t n = latin1.size();
    while (i < n) {
        const void *hit = std::memchr(latin1.data() + i, '&', n - i);
        const std::size_t amp = hit ? static_cast<std::size_t>(static_cast<const char *>(hit) - latin1.data()) : n;
        append_latin1(utf8_out, latin1.substr(i, amp - i));
        if (amp == n)
            break;
        i = decode_reference(latin1, amp, utf8_out);
    }
}

void tokenize_html(std::string_view latin1, HtmlTokenSink &sink)
{
    Tokenizer(latin1, sink).run();
}

} // namespace tessary
