// The JSON reader against nlohmann's parser, its NUL rule and its error messages.
#include "notebook/json_reader.h"

#include "bench/bench_support.h"
#include "notebook/json_writer.h"
#include "notebook/notebook_file.h"
#include "tests/support/number_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace tessary {
namespace {

// The reader must accept, refuse and build exactly what nlohmann's parser does, with two deliberate differences:
// nlohmann stops at a NUL byte and accepts what precedes it, while our reader refuses a file with data after it;
// an integer beyond 64 bits keeps its text here and becomes a double there.
TEST(JsonReader, AgreesWithNlohmann)
{
    const std::string cases[] = {
        R"({"a": 1, "b": [true, false, null], "c": {}})",
        R"({"a":1,"b":2,"a":3})",
        R"("\u00E9\u00e9 \/ \" \\ \b\f\n\r\t \ud83d\ude00 \u0000")",
        "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \x7f\"",
        "[0, -0, 1E2, 1e-2, -1.5e+3, 0.1, 123456789012345678, 18446744073709551615, 18446744073709551616]",
        "[-9223372036854775808, -9223372036854775809, 1e-400, 5e-324]",
        " \t\r\n{ \"k\" : [ ] , \"l\" : { } } \n",
        "\xEF\xBB\xBF{}",
        "[[[[[[[[[[\"deep\"]]]]]]]]]]",
        "\"\"",
        // refused
        "",
        "   ",
        "{",
        "[1,]",
        "{\"a\":1,}",
        "[01]",
        "[1.]",
        "[.5]",
        "[-]",
        "[1e]",
        "[tru]",
        "[nul]",
        "[NaN]",
        "[1e400]",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\ud800\\u0041\"",
        "\"\\x\"",
        "\"\\u12G4\"",
        "\"tab\tinside\"",
        "\"caf\xe9\"",
        "\"\xc0\xaf\"",
        "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xe2\x82\"",
        "{\"\xff\": 1}",
        "{} []",
        "{1: 2}",
        "{\"a\" 1}",
        "'single'",
        "\"unterminated",
    };
    for (const std::string &text : cases) {
        SCOPED_TRACE(text);
        const Json expected = Json::parse(text, nullptr, false);
        auto got = read_json(text);
        ASSERT_EQ(got.has_value(), !expected.is_discarded()) << (got ? "" : got.error().message);
        if (got) {
            const Json as_nlohmann = testing::number_texts_as_doubles(*got);
            EXPECT_EQ(as_nlohmann, expected);
            EXPECT_EQ(write_json(as_nlohmann, false), write_json(expected, false));
        } else {
            EXPECT_EQ(got.error().message.rfind("invalid JSON at line ", 0), 0u) << got.error().message;
        }
    }
    const std::string big = serialize_notebook(bench::make_big_notebook(60, 200000));
    auto got = read_json(big);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, Json::parse(big));
    EXPECT_EQ(write_json(*got, false), big);
}

// Integers beyond 64 bits come back with their exact text, wherever they stand; those that fit stay numbers.
TEST(JsonReader, BigIntegersKeepTheirText)
{
    const std::string text = "[\n  123456789012345678901234567890,\n  -123456789012345678901234567890,\n"
                             "  18446744073709551616,\n  -9223372036854775809,\n  18446744073709551615,\n"
                             "  -9223372036854775808,\n  1e+30,\n  {\n    \"k\": " +
                             std::string(300, '9') + "\n  }\n]";
    auto got = read_json(text);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_TRUE(is_number_text((*got)[0]));
    EXPECT_TRUE(is_number_text((*got)[3]));
    EXPECT_TRUE((*got)[4].is_number_unsigned());
    EXPECT_TRUE((*got)[5].is_number_integer());
    EXPECT_TRUE((*got)[6].is_number_float());
    EXPECT_EQ(write_json(*got, false), text);
    EXPECT_EQ(write_json(*got, true), text);
    // Too large even for a double: refused, as before.
    EXPECT_FALSE(read_json("[" + std::string(400, '9') + "]"));
}

TEST(JsonReader, RefusesDataAfterANulByte)
{
    using namespace std::string_literals;
    EXPECT_FALSE(read_json("{\"notes\": []}\0junk"s));
    EXPECT_FALSE(read_json("{\"notes\": []}\0"s));
    EXPECT_TRUE(read_json("{\"notes\": \"a\\u0000b\"}"s)); // an escaped NUL inside a text is data
}

TEST(JsonReader, ErrorsNameThePlace)
{
    EXPECT_EQ(read_json("{\n  \"a\": [1,\n   x]}").error().message,
              "invalid JSON at line 3, column 4: expected a value, unexpected character 'x'");
    EXPECT_EQ(read_json("\"caf\xe9\"").error().message,
              "invalid JSON at line 1, column 5: invalid string: ill-formed UTF-8, unexpected byte 0xe9");
    EXPECT_EQ(read_json("[1e400]").error().message,
              "invalid JSON at line 1, column 2: number overflow parsing '1e400'");
}

} // namespace
} // namespace tessary
