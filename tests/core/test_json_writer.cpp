// The JSON writer: layout, escapes in both modes, number spelling, deep nesting.
#include "notebook/json_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace tessary {
namespace {

TEST(JsonWriter, Layout)
{
    // "b" stands before "a" to show that members keep their order and are not sorted. Empty lists
    // and objects stay on one line, at the top as well as inside others.
    const Json v = Json::parse(R"({"b": 1, "a": [1, [2, {}], null, true, false], "e": [], "o": {}, "s": {"k": "v"}})");
    EXPECT_EQ(write_json(v, false), "{\n"
                                    "  \"b\": 1,\n"
                                    "  \"a\": [\n"
                                    "    1,\n"
                                    "    [\n"
                                    "      2,\n"
                                    "      {}\n"
                                    "    ],\n"
                                    "    null,\n"
                                    "    true,\n"
                                    "    false\n"
                                    "  ],\n"
                                    "  \"e\": [],\n"
                                    "  \"o\": {},\n"
                                    "  \"s\": {\n"
                                    "    \"k\": \"v\"\n"
                                    "  }\n"
                                    "}");
    EXPECT_EQ(write_json(Json::array(), false), "[]");
    EXPECT_EQ(write_json(Json::object(), true), "{}");
    EXPECT_EQ(write_json(Json("x"), false), "\"x\"");
}

TEST(JsonWriter, Strings)
{
    // ASCII mode escapes DEL and everything beyond it, while the other mode writes them as they
    // are. U+1F600 becomes the pair d83d de00: 0xF600 is left after taking off 0x10000, its upper
    // ten bits 0x3D are added to 0xD800 and its lower ten bits 0x200 to 0xDC00. Each ill-formed
    // byte turns into one U+FFFD, so a cut sequence of two bytes gives two and an encoded
    // surrogate three.
    struct Case
    {
        const char *name;
        std::string text;
        const char *raw;   // non-ASCII mode
        const char *ascii; // ASCII mode
    } cases[] = {
        {"plain", "abc / def", R"("abc / def")", R"("abc / def")"},
        {"short escapes", "\"\\\b\f\n\r\t", R"("\"\\\b\f\n\r\t")", R"("\"\\\b\f\n\r\t")"},
        {"other controls", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")", R"("\u0000\u0001\u001f")"},
        {"delete", "\x7f", "\"\x7f\"", R"("\u007f")"},
        {"latin", "é", "\"é\"", R"("\u00e9")"},
        {"line separator", "\u2028", "\"\u2028\"", R"("\u2028")"},
        {"astral", "😀", "\"😀\"", R"("\ud83d\ude00")"},
        {"mixed run", "ação \"x\"", "\"ação \\\"x\\\"\"", R"("a\u00e7\u00e3o \"x\"")"},
        {"invalid byte", "a\xe9z", "\"a\xEF\xBF\xBDz\"", R"("a\ufffdz")"},
        {"truncated sequence", "\xe2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", R"("\ufffd\ufffd")"},
        {"encoded surrogate", "\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", R"("\ufffd\ufffd\ufffd")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json v = Json::object();
        v[c.text] = c.text; // keys go through the same escaper
        EXPECT_EQ(write_json(Json(c.text), false), c.raw);
        EXPECT_EQ(write_json(Json(c.text), true), c.ascii);
        EXPECT_EQ(write_json(v, true), std::string("{\n  ") + c.ascii + ": " + c.ascii + "\n}");
    }
}

// The escape of each byte, one at a time: what the writer must produce wherever the byte falls in a long text.
std::string escaped_bytewise(const std::string &text)
{
    static const char *const HEX = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : text) {
        // Where char is signed, the bytes of an accented letter are negative and would pass the
        // test for less than 0x20 below.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 0xF];
            } else {
                // DEL and the bytes of UTF-8 sequences pass unchanged, so this matches only the
                // writer's non-ASCII mode, and only for well-formed text.
                out += ch;
            }
        }
    }
    return out + "\"";
}

TEST(JsonWriter, EscapesAnywhereInLongTexts)
{
    // Every kind of byte to escape at every place of texts around the writer's 16-byte steps, beside accents.
    const std::string specials[] = {"\"", "\\", "\n", "\t", std::string(1, '\0'), "\x1f", "\x7f", "é"};
    // Lengths up to 40 take the special character across the borders at 16 and 32, and through
    // tails of every length after them.
    for (std::size_t len = 1; len <= 40; ++len)
        for (std::size_t at = 0; at < len; ++at)
            for (const std::string &special : specials) {
                std::string text(len, 'a');
                // One "a" gives way to the special text. "é" is two bytes, so that text grows by
                // one and the sequence can lie across a border.
                text.replace(at, 1, special);
                text += "ç";
                SCOPED_TRACE(::testing::Message() << "length " << len << " at " << at);
                ASSERT_EQ(write_json(Json(text), false), escaped_bytewise(text));
            }
    // A long note: runs of every length, escapes side by side, several thousand bytes (more than one block).
    std::string note;
    // A fixed seed gives the same note on every run, so a failure can be repeated.
    std::uint32_t seed = 7;
    while (note.size() < 20000) {
        // Unsigned arithmetic wraps at 32 bits by rule. From 7 the first step gives 3429651764:
        // shifted by 16 that is 52332, which leaves 14 when divided by 37, so 14 letters come
        // first; shifted by 8 it picks entry 5, the byte 0x1f.
        seed = seed * 1103515245 + 12345;
        // A run may have length 0, which puts two escapes side by side.
        note.append((seed >> 16) % 37, 'x');
        note += specials[(seed >> 8) % std::size(specials)];
        if (seed % 5 == 0)
            note += "\\\"\n";
    }
    EXPECT_EQ(write_json(Json(note), false), escaped_bytewise(note));
    // As a member's value the same text begins after other output, not right at the start.
    Json members = Json::object();
    members["content"] = note;
    EXPECT_EQ(write_json(members, false), "{\n  \"content\": " + escaped_bytewise(note) + "\n}");
}

TEST(JsonWriter, Numbers)
{
    // The doubles mark where the spelling changes: 1e15 is written in full and 1e16 with an
    // exponent, as are 1e-05 and smaller values but not 0.0001. Exponents carry a sign and at
    // least two digits, and a whole double written in full ends in ".0", so it reads back as a
    // double and not as an integer.
    struct Case
    {
        Json value;
        const char *text;
    } cases[] = {
        {Json(0), "0"},
        {Json(-9223372036854775807LL - 1), "-9223372036854775808"},
        {Json(std::uint64_t{18446744073709551615ULL}), "18446744073709551615"},
        {Json(1e-05), "1e-05"},
        {Json(1e16), "1e+16"},
        {Json(1e15), "1000000000000000.0"},
        {Json(2.5e15), "2500000000000000.0"},
        {Json(0.0001), "0.0001"},
        {Json(3.0), "3.0"},
        {Json(-0.0), "-0.0"},
        {Json(0.1), "0.1"},
        {Json(6.74273464153273e+16), "6.74273464153273e+16"},
        {Json(2.2962e-17), "2.2962e-17"},
        {Json(7.6e+22), "7.6e+22"},
        {Json(989997298068817.2), "989997298068817.2"},
        {Json(5e-324), "5e-324"},
        {Json(1.7976931348623157e308), "1.7976931348623157e+308"},
        {Json(123456.789), "123456.789"},
        {Json(-1.25e-06), "-1.25e-06"},
        {Json(1e100), "1e+100"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(write_json(c.value, false), c.text);
    }
    // Numbers as parsed from a file keep their spelling class: "-0" is an integer, "1E2" a float.
    EXPECT_EQ(write_json(Json::parse("[-0, 1E2, 1.50]"), false), "[\n  0,\n  100.0,\n  1.5\n]");
}

TEST(JsonWriter, DeepNesting)
{
    constexpr std::size_t depth = 1000;
    const Json v = Json::parse(std::string(depth, '[') + std::string(depth, ']'));
    // 999 lists open on a line of their own, the innermost takes one line, and 999 close: 1999
    // lines, so 1998 line breaks.
    const std::string out = write_json(v, false);
    // One bracket per line, 2 spaces per level; the innermost list is "[]" at level depth - 1.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), static_cast<std::ptrdiff_t>(2 * depth - 2));
    // The innermost list is indented by 2 * 999 = 1998 spaces. The line breaks in the pattern on
    // both sides make it stand alone on its line.
    EXPECT_NE(out.find("\n" + std::string(2 * (depth - 1), ' ') + "[]\n"), std::string::npos);
    EXPECT_EQ(Json::parse(out), v);
}

} // namespace
} // namespace tessary
