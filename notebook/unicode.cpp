// Unicode helpers over ICU.
#include "notebook/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace tessary {

// Converts text between encodings, lower-cases and trims it, counts code points and finds emoji,
// with ICU supplying the decoding macros and character properties. Nothing is kept between calls,
// and malformed text raises no error: the conversions put U+FFFD in its place, while trimming
// leaves it untouched. Most functions take UTF-8, but emoji_runs reads UTF-16 through Reader, so
// its positions are UTF-16 units and must not be used as byte offsets.
std::u32string to_u32(std::string_view utf8)
{
    std::u32string out;
    out.reserve(utf8.size());
    const auto *s = reinterpret_cast<const uint8_t *>(utf8.data());
    int32_t i = 0;
    const auto n = static_cast<int32_t>(utf8.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

std::string to_utf8(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        // Surrogates and values above 0x10FFFF have no UTF-8 form, and U8_APPEND_UNSAFE does not
        // check its input, so they are replaced first.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        uint8_t buf[4];
        int32_t len = 0;
        U8_APPEND_UNSAFE(buf, len, c);
        out.append(reinterpret_cast<const char *>(buf), static_cast<std::size_t>(len));
    }
    return out;
}

std::string to_lower(std::string_view utf8)
{
    // Text with no byte of 0x80 or above skips ICU: only A to Z change and the length stays the
    // same.
    bool ascii = true;
    for (unsigned char ch : utf8)
        if (ch >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::string out(utf8);
        for (char &ch : out)
            if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<char>(ch - 'A' + 'a');
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t len16 = 0;
    // Each ICU step runs twice, first without a buffer to learn the length, then to fill one. The
    // measuring call leaves an overflow error in status, and ICU functions do nothing when handed
    // a failed status, so it is reset before every call.
    u_strFromUTF8WithSub(nullptr, 0, &len16, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    status = U_ZERO_ERROR;
    std::vector<UChar> src(static_cast<std::size_t>(len16) + 1);
    u_strFromUTF8WithSub(src.data(), len16 + 1, &len16, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr,
                         &status);
    status = U_ZERO_ERROR;
    // Measured afresh because lower-casing can lengthen the text: İ is one UTF-16 unit and becomes
    // two.
    int32_t lower_len = u_strToLower(nullptr, 0, src.data(), len16, "", &status);
    status = U_ZERO_ERROR;
    std::vector<UChar> lower(static_cast<std::size_t>(lower_len) + 1);
    u_strToLower(lower.data(), lower_len + 1, src.data(), len16, "", &status);
    status = U_ZERO_ERROR;
    int32_t len8 = 0;
    u_strToUTF8(nullptr, 0, &len8, lower.data(), lower_len, &status);
    status = U_ZERO_ERROR;
    std::string out(static_cast<std::size_t>(len8), '\0');
    // The extra unit of capacity is the string's own terminator, where ICU writes its closing NUL.
    u_strToUTF8(out.data(), len8 + 1, &len8, lower.data(), lower_len, &status);
    return out;
}

bool is_space(char32_t c)
{
    if (c < 0x80)
        return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    const auto uc = static_cast<UChar32>(c);
    if (u_charType(uc) == U_SPACE_SEPARATOR)
        return true;
    // Catches separators outside the space category, such as U+0085, which is a control character,
    // and U+2028.
    const UCharDirection dir = u_charDirection(uc);
    return dir == U_WHITE_SPACE_NEUTRAL || dir == U_BLOCK_SEPARATOR || dir == U_SEGMENT_SEPARATOR;
}

std::string strip(std::string_view utf8)
{
    const auto *s = reinterpret_cast<const uint8_t *>(utf8.data());
    const auto n = static_cast<int32_t>(utf8.size());
    int32_t begin = 0;
    while (begin < n) {
        int32_t i = begin;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        // A malformed sequence reads as negative and ends the trimming, so broken bytes are kept.
        if (c < 0 || !is_space(static_cast<char32_t>(c)))
            break;
        begin = i;
    }
    int32_t end = n;
    while (end > begin) {
        // U8_PREV moves only this copy back; end follows once the character proves to be white
        // space. For text that is all white space begin has already reached n, and this loop does
        // not run.
        int32_t i = end;
        UChar32 c;
        U8_PREV(s, 0, i, c);
        if (c < 0 || !is_space(static_cast<char32_t>(c)))
            break;
        end = i;
    }
    return std::string(utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::size_t code_point_count(std::string_view utf8)
{
    std::size_t count = 0;
    // Counts the bytes that are not continuation bytes (10xxxxxx): é is C3 A9 and counts once.
    for (unsigned char ch : utf8)
        if ((ch & 0xC0) != 0x80)
            ++count;
    return count;
}

namespace {

constexpr char32_t ZWJ = 0x200D;
constexpr char32_t VS15 = 0xFE0E; // text presentation
constexpr char32_t VS16 = 0xFE0F; // emoji presentation
constexpr char32_t KEYCAP = 0x20E3;

bool is_regional_indicator(char32_t c)
{
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

bool is_tag(char32_t c)
{
    return c >= 0xE0020 && c <= 0xE007F;
}

bool has(char32_t c, UProperty p)
{
    return u_hasBinaryProperty(static_cast<UChar32>(c), p) != 0;
}

// Reads UTF-16 code points with their positions; a lone surrogate reads as itself.
struct Reader
{
    std::u16string_view text;

    // The caller must keep i inside the text. The pair D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600 and sets next to i + 2.
    char32_t at(int i, int *next) const
    {
        const auto n = static_cast<int>(text.size());
        char32_t c = text[static_cast<std::size_t>(i)];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
            char32_t low = text[static_cast<std::size_t>(i) + 1];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                *next = i + 2;
                return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            }
        }
        *next = i + 1;
        return c;
    }
    // Gives 0 past the end, which matches none of the marks tested below, so looking ahead needs
    // no bounds check.
    char32_t peek(int i) const
    {
        int next = 0;
        return i < static_cast<int>(text.size()) ? at(i, &next) : 0;
    }
};

} // namespace

std::vector<std::pair<int, int>> emoji_runs(std::u16string_view text)
{
    std::vector<std::pair<int, int>> runs;
    const Reader r{text};
    const auto n = static_cast<int>(text.size());
    int i = 0;
    while (i < n) {
        int next = 0;
        const char32_t c = r.at(i, &next);
        // Nothing below U+00A9 (©) is an emoji on its own; digits, '#' and '*' only as keycaps.
        const bool keycap_base = (c >= '0' && c <= '9') || c == '#' || c == '*';
        if (c < 0xA9 && !keycap_base) {
            i = next;
            continue;
        }
        const char32_t after = r.peek(next);
        bool start = false;
        // Digits, '#' and '*' carry ICU's emoji property too, so they are settled before the
        // property tests. U+FE0F alone is not enough here; U+20E3 must follow it.
        if (keycap_base)
            start = after == KEYCAP || (after == VS16 && r.peek(next + 1) == KEYCAP);
        else if (after == VS15)
            start = false;
        else if (has(c, UCHAR_EMOJI_PRESENTATION))
            start = true;
        else if (has(c, UCHAR_EXTENDED_PICTOGRAPHIC) || has(c, UCHAR_EMOJI))
            start = after == VS16 || has(after, UCHAR_EMOJI_MODIFIER);
        if (!start) {
            i = next;
            continue;
        }
        const int run_start = i;
        int end = next;
        // Takes one partner at most, so four indicators in a row are read as two flags.
        if (is_regional_indicator(c) && is_regional_indicator(r.peek(end)))
            r.at(end, &end);
        while (end < n) {
            int after_next = 0;
            const char32_t d = r.at(end, &after_next);
            if (d == VS16 || d == KEYCAP || is_tag(d) || has(d, UCHAR_EMOJI_MODIFIER)) {
                // A joiner counts only with a pictograph after it; otherwise the run ends before
                // the joiner.
                end = after_next;
            } else if (d == ZWJ && after_next < n && has(r.peek(after_next), UCHAR_EXTENDED_PICTOGRAPHIC)) {
                r.at(after_next, &end);
            } else {
                break;
            }
        }
        // Touching runs become one: {0, 2} followed by {2, 4} is stored as {0, 4}.
        if (!runs.empty() && runs.back().second == run_start)
            runs.back().second = end;
        else
            runs.emplace_back(run_start, end);
        i = end;
    }
    return runs;
}

} // namespace tessary
