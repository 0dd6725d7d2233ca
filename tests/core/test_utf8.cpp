// UTF-8 validation: the vectorised pass and the byte-by-byte walk must agree on every sequence, wherever it sits
// in a text (across the 32-byte blocks, at the very end).
#include "notebook/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tessary {
namespace {

// Validity is checked in two ways: known sequences are moved through filler text so that they meet
// every alignment, and random texts are compared with a simple decoder written out in the second
// test. A separate check covers the position reported for the first fault.
TEST(Utf8, SequencesAtEveryPlace)
{
    // The refused rows include well-shaped bytes with a forbidden value: c0 af would decode to
    // U+002F, which fits in one byte, ed a0 80 to U+D800, and f4 90 80 80 to U+110000.
    struct Case
    {
        const char *name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"ascii", "a", true},
        {"two bytes", "\xc3\xa9", true},
        {"three bytes", "\xe2\x82\xac", true},
        {"four bytes", "\xf0\x9f\x98\x80", true},
        {"highest code point", "\xf4\x8f\xbf\xbf", true},
        {"U+FFFF", "\xef\xbf\xbf", true},
        {"last before surrogates", "\xed\x9f\xbf", true},
        {"first after surrogates", "\xee\x80\x80", true},
        {"lone continuation", "\x80", false},
        {"latin-1 byte", "\xe9z", false},
        {"overlong 2", "\xc0\xaf", false},
        {"overlong 2 C1", "\xc1\xbf", false},
        {"overlong 3", "\xe0\x80\xaf", false},
        {"overlong 4", "\xf0\x80\x80\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
        {"F5 lead", "\xf5\x80\x80\x80", false},
        {"FF byte", "\xff", false},
        {"truncated 3", "\xe2\x82", false},
        {"truncated 4", "\xf0\x9f\x98", false},
        {"lead then ascii", "\xc3z", false},
        {"too many continuations", "\xc3\xa9\xa9", false},
        {"four conts after 3-byte lead", "\xe2\x82\xac\x80", false},
    };
    const std::string filler(100, 'x');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Offsets 0 to 70 cross the block borders at 32 and 64. At 31, a four-byte sequence has
        // one byte before the border and three after it.
        for (std::size_t at = 0; at <= 70; ++at) {
            std::string text = filler.substr(0, at) + c.bytes + filler.substr(0, 70 - at);
            ASSERT_EQ(is_valid_utf8(text), c.valid) << "at " << at;
            // Here nothing follows the sequence, so a truncated one must be refused without a
            // later byte to reveal it. The valid pair before the filler also slides over a border.
            std::string at_end = filler.substr(0, at) + "\xc3\xa9" + filler.substr(0, 64) + c.bytes;
            ASSERT_EQ(is_valid_utf8(at_end), c.valid) << "at the end after " << at;
        }
    }
    // The first fault's place, however far in the text.
    const std::string long_text = std::string(1000, 'a') + "\xc3\xa9" + std::string(5000, 'b') + "\xe9" + "cc";
    // 1000 letters, 2 bytes for the valid pair and 5000 letters put the fault at 6002. The "cc" is
    // a separate literal because c is a hex digit and would be read as part of the escape.
    EXPECT_EQ(first_invalid_utf8(long_text), 6002u);
}

// Random mixes of well-formed sequences and stray bytes, against a plain decoder.
TEST(Utf8, RandomTextsAgreeWithAPlainDecoder)
{
    auto plain_valid = [](const std::string &s) {
        std::size_t i = 0;
        while (i < s.size()) {
            const auto c = static_cast<unsigned char>(s[i]);
            // The lead byte alone decides the length. Continuation bytes, C0, C1 and everything
            // from F5 up get 0.
            std::size_t len = c < 0x80                 ? 1
                              : c >= 0xC2 && c <= 0xDF ? 2
                              : c >= 0xE0 && c <= 0xEF ? 3
                              : c >= 0xF0 && c <= 0xF4 ? 4
                                                       : 0;
            // A length of 0 has to leave here, or the position would never advance. The second
            // test keeps the reads below inside the text.
            if (len == 0 || i + len > s.size())
                return false;
            // The mask keeps the payload of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
            // four. For c3 a9 that is 3, then (3 << 6) | 0x29 = 0xE9.
            std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k) {
                const auto cc = static_cast<unsigned char>(s[i + k]);
                if ((cc & 0xC0) != 0x80)
                    return false;
                cp = (cp << 6) | (cc & 0x3F);
            }
            // Smallest code point allowed for each length, indexed by length. e0 80 af decodes to
            // 0x2F, below 0x800, and is refused as overlong.
            const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                return false;
            i += len;
        }
        return true;
    };
    // The first six pieces are valid alone and the draw below relies on that order. The others can
    // still combine into valid text, as e0 a0 followed by 80 does, so the decoder has to judge
    // each result.
    const char *pieces[] = {"a",    "b c",  "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xed\x9f\xbf",
                            "\x80", "\xc0", "\xed\xa0", "\xf4\x90",     "\xe0\xa0",         "\xff",
                            "\xf0"};
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(0, 200);
    // One draw in fifty may take any piece; the rest are reduced to the first six. A higher rate
    // would leave few long texts valid.
    std::bernoulli_distribution stray(0.02);
    int invalid = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        const int n = length(rng);
        for (int k = 0; k < n; ++k)
            s += stray(rng) ? pieces[pick(rng)] : pieces[pick(rng) % 6];
        const bool expected = plain_valid(s);
        invalid += !expected;
        ASSERT_EQ(is_valid_utf8(s), expected) << testing::PrintToString(s);
    }
    EXPECT_GT(invalid, 300); // both answers well represented
}

} // namespace
} // namespace tessary
