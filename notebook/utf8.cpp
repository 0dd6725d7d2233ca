// UTF-8 validation: a vectorised yes/no pass over the whole text (AVX2 where the processor has it), and the
// byte-by-byte walk that finds the place of the first fault.
#include "notebook/utf8.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TESSARY_UTF8_AVX2 1
#endif

namespace tessary {

namespace {

// Length of the well-formed sequence at s[i], or 0 when it is ill-formed.
std::size_t sequence_length(const unsigned char *s, std::size_t n, std::size_t i)
{
    std::uint32_t cp;
    return decode_utf8(s, n, i, cp);
}

// The byte-by-byte walk from i on.
std::size_t first_invalid_from(const unsigned char *s, std::size_t n, std::size_t i)
{
    while (i < n) {
        while (i + 8 <= n && !(bytes::load8(s + i) & bytes::HIGHS))
            i += 8;
        if (i >= n)
            break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
            i += 2;
            continue;
        }
        const std::size_t len = sequence_length(s, n, i);
        if (len == 0)
            return i;
        i += len;
    }
    return n;
}

#ifdef TESSARY_UTF8_AVX2

// Keiser and Lemire's lookup algorithm ("Validating UTF-8 in less than one instruction per byte", 2021): each byte
// and its predecessor classify the pair through three 16-entry tables; a pair whose flags survive the AND is an
// error, except where a continuation byte is expected as the 2nd or 3rd byte after a 3- or 4-byte lead.
constexpr std::uint8_t TOO_SHORT = 1 << 0;  // lead byte followed by a non-continuation
constexpr std::uint8_t TOO_LONG = 1 << 1;   // ASCII followed by a continuation
constexpr std::uint8_t OVERLONG_3 = 1 << 2; // E0 80..9F
constexpr std::uint8_t TOO_LARGE = 1 << 3;  // F4 90..BF, F5..FF
constexpr std::uint8_t SURROGATE = 1 << 4;  // ED A0..BF
constexpr std::uint8_t OVERLONG_2 = 1 << 5; // C0, C1
constexpr std::uint8_t TOO_LARGE_1000 = 1 << 6;
constexpr std::uint8_t OVERLONG_4 = 1 << 6; // F0 80..8F
constexpr std::uint8_t TWO_CONTS = 1 << 7;  // two continuations in a row (legal only inside a 3- or 4-byte one)
constexpr std::uint8_t CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

__attribute__((target("avx2"), always_inline)) inline __m256i
table16(std::uint8_t a0, std::uint8_t a1, std::uint8_t a2, std::uint8_t a3, std::uint8_t a4, std::uint8_t a5,
        std::uint8_t a6, std::uint8_t a7, std::uint8_t a8, std::uint8_t a9, std::uint8_t a10, std::uint8_t a11,
        std::uint8_t a12, std::uint8_t a13, std::uint8_t a14, std::uint8_t a15)
{
    return _mm256_setr_epi8(char(a0), char(a1), char(a2), char(a3), char(a4), char(a5), char(a6), char(a7), char(a8),
                            char(a9), char(a10), char(a11), char(a12), char(a13), char(a14), char(a15), char(a0),
                            char(a1), char(a2), char(a3), char(a4), char(a5), char(a6), char(a7), char(a8), char(a9),
                            char(a10), char(a11), char(a12), char(a13), char(a14), char(a15));
}

// The 32 bytes ending N bytes before the end of input, taking the missing first ones from prev.
template <int N> __attribute__((target("avx2"), always_inline)) inline __m256i shifted(__m256i input, __m256i prev)
{
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - N);
}

struct Avx2Tables
{
    __m256i byte_1_high, byte_1_low, byte_2_high, incomplete_limit;
};

struct Avx2State
{
    __m256i error, prev, prev_incomplete;
};

#define TESSARY_AVX2 __attribute__((target("avx2"), always_inline)) inline

TESSARY_AVX2 void check_block(const Avx2Tables &t, Avx2State &st, __m256i input)
{
    if (_mm256_movemask_epi8(input) == 0) { // all ASCII: only a sequence cut at the previous block's end
        st.error = _mm256_or_si256(st.error, st.prev_incomplete);
        return;
    }
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    const __m256i prev1 = shifted<1>(input, st.prev);
    const __m256i hi1 = _mm256_and_si256(_mm256_srli_epi16(prev1, 4), low_nibble);
    const __m256i lo1 = _mm256_and_si256(prev1, low_nibble);
    const __m256i hi2 = _mm256_and_si256(_mm256_srli_epi16(input, 4), low_nibble);
    const __m256i special = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(t.byte_1_high, hi1), _mm256_shuffle_epi8(t.byte_1_low, lo1)),
        _mm256_shuffle_epi8(t.byte_2_high, hi2));
    const __m256i prev2 = shifted<2>(input, st.prev);
    const __m256i prev3 = shifted<3>(input, st.prev);
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(char(0xE0 - 1)));
    const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(char(0xF0 - 1)));
    const __m256i must23 = _mm256_cmpgt_epi8(_mm256_or_si256(third, fourth), _mm256_setzero_si256());
    const __m256i must23_80 = _mm256_and_si256(must23, _mm256_set1_epi8(char(0x80)));
    st.error = _mm256_or_si256(st.error, _mm256_xor_si256(must23_80, special));
    st.prev_incomplete = _mm256_subs_epu8(input, t.incomplete_limit);
    st.prev = input;
}

__attribute__((target("avx2"))) bool valid_utf8_avx2(const unsigned char *s, std::size_t n)
{
    Avx2Tables t;
    t.byte_1_high = table16(TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TWO_CONTS,
                            TWO_CONTS, TWO_CONTS, TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT,
                            TOO_SHORT | OVERLONG_3 | SURROGATE, TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4);
    t.byte_1_low = table16(CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2, CARRY, CARRY,
                           CARRY | TOO_LARGE, CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
                           CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
                           CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
                           CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
                           CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE, CARRY | TOO_LARGE | TOO_LARGE_1000,
                           CARRY | TOO_LARGE | TOO_LARGE_1000);
    t.byte_2_high =
        table16(TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
                TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4,
                TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,
                TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
                TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT);
    // Bytes that would still need continuations if the text ended after them (in the last 3 positions).
    t.incomplete_limit =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, char(0xF0 - 1), char(0xE0 - 1), char(0xC0 - 1));
    Avx2State st{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        check_block(t, st, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i)));
        if ((i & 4095) == 0 && !_mm256_testz_si256(st.error, st.error))
            return false;
    }
    if (i < n) {
        alignas(32) unsigned char tail[32] = {}; // padded with NUL, which is plain ASCII
        std::memcpy(tail, s + i, n - i);
        check_block(t, st, _mm256_load_si256(reinterpret_cast<const __m256i *>(tail)));
    }
    st.error = _mm256_or_si256(st.error, st.prev_incomplete);
    return _mm256_testz_si256(st.error, st.error);
}

#undef TESSARY_AVX2

bool has_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

#endif

} // namespace

std::size_t first_invalid_utf8(std::string_view text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
#ifdef TESSARY_UTF8_AVX2
    // Most texts are well-formed: prove it fast, walk byte by byte only to find a fault's place.
    if (n >= 64 && has_avx2() && valid_utf8_avx2(s, n))
        return n;
#endif
    return first_invalid_from(s, n, 0);
}

std::size_t decode_utf8(const unsigned char *s, std::size_t n, std::size_t i, std::uint32_t &cp)
{
    const unsigned char c = s[i];
    std::size_t len;
    std::uint32_t min;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > n)
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char cc = s[i + k];
        if ((cc & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace tessary
