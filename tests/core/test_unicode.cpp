// Unicode helpers: lower-casing beyond ASCII and trimming of Unicode white space.
#include "notebook/unicode.h"

#include <gtest/gtest.h>

namespace tessary {
namespace {

TEST(Unicode, ToLower)
{
    struct Case
    {
        const char *in;
        const char *out;
    } cases[] = {
        {"ABC xyz", "abc xyz"},     {"ÁÉÎÕÜ Ç", "áéîõü ç"}, {"ΣΟΦΟΣ", "σοφος"}, {"ß", "ß"},
        {"İ", "i\u0307"},           {"ДОМ", "дом"},         {"😀A", "😀a"},     {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(to_lower(c.in), c.out);
    }
}

TEST(Unicode, Strip)
{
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

} // namespace
} // namespace tessary
