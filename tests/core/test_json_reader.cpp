// The JSON reader against nlohmann's parser, its NUL rule and its error messages.
#include "notebook/json_reader.h"

#include "bench/bench_support.h"
#include "notebook/json_writer.h"
#include "notebook/notebook_file.h"
#include "tests/support/number_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

// A text read in parts on several threads gives what one reader gives, whatever its shape and wherever a fault
// is: the same values, or the same message with the same line and column. Every stretch handed back is
// overwritten at once, so a reader that looked at one again would go wrong.
TEST(JsonReader, PartsOnSeveralThreadsAgreeWithOneReader)
{
    NotebookDocument under_one = NotebookDocument::make_new();
    NoteNode *top = under_one.append_note(NoteNode::make_new("tudo"));
    for (int i = 0; i < 100; ++i)
        top->append_child(NoteNode::make_new("nota " + std::to_string(i)))->set_content(std::string(200, 'x') + "ç");
    std::string members = "{";
    for (int i = 0; i < 300; ++i)
        members += (i ? ",\n  \"k" : "\n  \"k") + std::to_string(i) + "\":\n  {\"v\": [1, \"ação\", {\"w\": null}]}";
    members += "\n}";
    const std::string nested = serialize_notebook(bench::make_big_notebook(200, 30000));
    // At fault: a member's value followed by more elements, from the middle on (where a part starts), so that the
    // reader there reads a long run of elements which the member may not have.
    std::string stray = "{\"pad\": [";
    for (int i = 0; i < 300; ++i)
        stray += "\n    {\"v\": [1, \"ação\"]},";
    stray += "\n    {}\n  ],\n  \"k\":";
    for (int i = 0; i < 300; ++i)
        stray += "\n  {\"v\": [2, \"ação\"]},";
    stray += "\n  {}\n}";
    const std::vector<std::pair<const char *, std::string>> texts = {
        {"notes three deep", nested},
        {"one note holding all", serialize_notebook(under_one)},
        {"objects as members' values", members},
        {"one line", Json::parse(nested).dump()},
        {"a member's value and more", stray},
    };
    struct Mutation
    {
        const char *what;
        std::string (*apply)(std::string, std::size_t);
    };
    const Mutation mutations[] = {
        {"none", [](std::string t, std::size_t) { return t; }},
        {"';'", [](std::string t, std::size_t at) { return t.replace(at, 1, ";"); }},
        {"'{'", [](std::string t, std::size_t at) { return t.replace(at, 1, "{"); }},
        {"0xff", [](std::string t, std::size_t at) { return t.replace(at, 1, "\xff"); }},
        {"cut", [](std::string t, std::size_t at) { return t.substr(0, at); }},
    };
    for (const auto &[shape, text] : texts) {
        // Faults spread over the text, and around the first lines opening an object after each quarter and half,
        // the least indented first (where parts start).
        std::vector<std::size_t> places;
        for (std::size_t k = 1; k < 12; ++k)
            places.push_back(text.size() * k / 12);
        for (std::size_t k = 1; k < 4; ++k) {
            std::vector<std::pair<std::size_t, std::size_t>> openers; // indentation, place
            for (std::size_t at = text.find('\n', text.size() * k / 4); at != std::string::npos && openers.size() < 40;
                 at = text.find('\n', at + 1)) {
                const std::size_t open = text.find_first_not_of(' ', at + 1);
                if (open != std::string::npos && text[open] == '{')
                    openers.emplace_back(open - at, open);
            }
            std::stable_sort(openers.begin(), openers.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            for (std::size_t o = 0; o < std::min<std::size_t>(openers.size(), 3); ++o) {
                const std::size_t open = openers[o].second;
                const std::size_t before = text.find_last_not_of(" \n", open - 1);
                places.insert(places.end(), {open, open + 1, open - 1, before});
            }
        }
        for (const Mutation &m : mutations) {
            const bool unchanged = &m == &mutations[0];
            for (std::size_t at : places) {
                const std::string input = m.apply(text, at);
                const auto one = read_json(input, nullptr, ReadSplit{1, 512});
                for (const std::size_t threads : {1, 2, 4}) {
                    SCOPED_TRACE(std::string(shape) + ", " + m.what + " at " + std::to_string(at) + ", " +
                                 std::to_string(threads) + " threads");
                    std::string bytes = input;
                    std::mutex guard;
                    auto overwrite = [&](std::size_t from, std::size_t to) {
                        const std::lock_guard lock(guard);
                        ASSERT_LE(from, to);
                        ASSERT_LE(to, bytes.size());
                        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(to), '#');
                    };
                    const auto parts = read_json(bytes, overwrite, ReadSplit{threads, 512});
                    ASSERT_EQ(parts.has_value(), one.has_value())
                        << (one ? parts.error().message : one.error().message);
                    if (one)
                        EXPECT_TRUE(*parts == *one);
                    else
                        EXPECT_EQ(parts.error().message, one.error().message);
                }
                if (unchanged)
                    break; // once is enough
            }
        }
    }
}

} // namespace
} // namespace tessary
