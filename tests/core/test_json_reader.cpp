// The JSON reader against nlohmann's parser, its NUL rule and its error messages.
#include "notebook/json_reader.h"

#include "bench/bench_support.h"
#include "notebook/json_writer.h"
#include "notebook/notebook_file.h"

#include <gtest/gtest.h>

#include <string>

namespace tessary {
namespace {

// The reader must accept, refuse and build exactly what nlohmann's parser does, with one deliberate difference:
// nlohmann stops at a NUL byte and accepts what precedes it, while our reader refuses a file with data after it.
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
            EXPECT_EQ(*got, expected);
            EXPECT_EQ(write_json(*got, false), write_json(expected, false));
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
