// Unicode helpers: lower-casing beyond ASCII and trimming of Unicode white space.
#include "notebook/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessary {
namespace {

// Lower-casing, trimming and the search for emoji are each checked by a table of inputs and
// expected results, with a trace that names the failing row. The first two work on narrow strings,
// the last on UTF-16 text.
TEST(Unicode, ToLower)
{
    struct Case
    {
        const char *in;
        const char *out;
    } cases[] = {
        {"ABC xyz", "abc xyz"}, {"ÁÉÎÕÜ Ç", "áéîõü ç"}, {"ΣΟΦΟΣ", "σοφος"}, {"ß", "ß"},
        {"İ", "i\u0307"},       {"ДОМ", "дом"},         {"😀A", "😀a"},       {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(to_lower(c.in), c.out);
    }
}

TEST(Unicode, Strip)
{
    // Only the ends are trimmed, so the inner space of "a b" stays. The control characters 0x1c
    // and 0x1f count as white space too.
    struct Case
    {
        const char *in;
        const char *out;
    } cases[] = {
        {"  a b  ", "a b"},
        {"\t\n\r\x0b\x0c x \n", "x"},
        {"\u00a0x\u00a0", "x"},
        {"\u2028\u2029x\u3000\u2003", "x"},
        {"\u0085x\x1c\x1f", "x"},
        {"\u200bx\u200b", "\u200bx\u200b"}, // zero-width space is not white space
        {"   ", ""},
        {"ação", "ação"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(strip(c.in), c.out);
    }
}

TEST(Unicode, EmojiRuns)
{
    // Positions count UTF-16 code units, as QString does.
    struct Case
    {
        const char *name;
        std::u16string text;
        // Start and end, the end exclusive. In "a😀b" the emoji fills units 1 and 2, giving {1, 3}.
        // The family is three pairs plus two joiners, 8 units. The second keycap starts after 3 +
        // 5 units and has no VS16, giving {8, 10}.
        std::vector<std::pair<int, int>> runs;
    } cases[] = {
        {"plain text, digits and symbols", u"Roteiro 2027 R$ 1.234,56 #1 *", {}},
        {"one emoji", u"a😀b", {{1, 3}}},
        {"skin tone joins its base", u"x👍🏽y", {{1, 5}}},
        {"family joined by ZWJ is one run", u"👨‍👩‍👧", {{0, 8}}},
        {"heart asks for emoji presentation", u"❤️ ok", {{0, 2}}},
        {"heart without VS16 stays text", u"❤ ok", {}},
        {"text presentation asked", u"😀\uFE0E", {}},
        {"text-default pictographs", u"© ® ✈ ☺ ↔", {}},
        {"keycap", u"1️⃣ and #⃣", {{0, 3}, {8, 10}}},
        {"flag is one pair", u"🇧🇷🇺🇸", {{0, 8}}},
        {"adjacent emoji join", u"🎉🎉 🎉", {{0, 4}, {5, 7}}},
        {"CJK and RTL are not emoji", u"한국어 中文 שלום مرحبا", {}},
        {"ZWJ before text ends the run", u"😀\u200Da", {{0, 2}}},
        {"lone surrogate", std::u16string(1, char16_t(0xD83D)) + u"a", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(emoji_runs(c.text), c.runs);
    }
}

} // namespace
} // namespace tessary
