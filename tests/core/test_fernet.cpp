// Fernet tokens and key derivation against fixed vectors made by an independent implementation
// (tools/make_fernet_vectors.py), in both directions.
#include "notebook/fernet.h"
#include "notebook/notebook_file.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tessary {
namespace {

// The length is given because the first byte is NUL: built from the bare literal, the string would
// stop there and be empty.
const std::string
    SALT(reinterpret_cast<const char *>("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"), 16);
const std::string IV("\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f", 16);
// This is 0x6553F100. A token starts with byte 0x80, then this as eight big-endian bytes, then the
// IV, which is why the expected tokens below share the prefix "gAAAAABlU_EA".
constexpr std::uint64_t TIMESTAMP = 1700000000;
// The same key that the password "secret" gives with SALT in the first test, written out so that
// the token tests don't depend on the derivation for it.
const std::string SECRET_KEY = "f2P-XZ6K6U-_BaB5zhltlWqtwBIkV2SGsfDKN5UqBH5=";
const std::string EMPTY_NOTEBOOK = "{\n  \"notes\": [],\n  \"last_note\": 0\n}";

TEST(Fernet, DerivedKeysMatchReference)
{
    struct Case
    {
        const char *password;
        const char *key;
    } cases[] = {
        {"secret", "f2P-XZ6K6U-_BaB5zhltlWqtwBIkV2SGsfDKN5UqBH5="},
        {"sẽnha 😀 ção", "Xp7yeZmblYxlubi3Yhxj36uWLArbn6pfpqle8SrgIaw="},
        {"", "LlBUaQ6OPhGlt-zQfpLjTrEHlcIrptSdCNNOrgTI5EI="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(_derive_key(c.password, SALT), c.key);
    }
}

TEST(Fernet, TokensMatchReferenceBothWays)
{
    struct Case
    {
        const char *name;
        // A std::string, not a char pointer, so that SALT keeps its leading NUL as plaintext. Its
        // 16 bytes fill one block exactly, so the padding adds a whole second one: 1 + 8 + 16 + 32
        // + 32 = 89 bytes, 120 characters.
        std::string plaintext;
        const char *token;
    } cases[] = {
        {"empty", "",
         "gAAAAABlU_EAEBESExQVFhcYGRobHB0eH8v9yVZIP2xazH507p_1gxBRZdfqwUyeCo2Slso7YJ9Xhsl_oyWLhn0Z_tGrd2e8hw=="},
        {"one byte", "x",
         "gAAAAABlU_EAEBESExQVFhcYGRobHB0eHwo55K7Tpmmx8sZOdir8nKpmTpAq4huvvtNOeOO5GyS4xTj-loSE-In-Fi1ZPeQSuQ=="},
        {"one block", SALT,
         "gAAAAABlU_EAEBESExQVFhcYGRobHB0eHxUd_xt0DCADEOZcmGmrZPdl-"
         "gb9L6M7N66NvTO4wWATtJhkBh6x0Z123MgUKm6Ko7pEHmF7Ky3mZQT"
         "elGGdRoY="},
        {"empty notebook", EMPTY_NOTEBOOK,
         "gAAAAABlU_EAEBESExQVFhcYGRobHB0eH0gAhb_a_8_"
         "c2HSkCXbE26EO5lLO2AnJ1t1cDc1MSl9smRv584lmDhTDgMBG9AwafXH1z5nu78olS38z"
         "6dAWLCvC9koO-nKMmZ0qN153bAED"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fixing the time and the IV makes the output repeatable, so it can be compared whole.
        EXPECT_EQ(fernet_encrypt(SECRET_KEY, c.plaintext, TIMESTAMP, IV), c.token);
        auto plain = fernet_decrypt(SECRET_KEY, c.token);
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(*plain, c.plaintext);
    }
}

TEST(Fernet, DamagedTokensFailAsWrongPassword)
{
    const std::string good = fernet_encrypt(SECRET_KEY, EMPTY_NOTEBOOK, TIMESTAMP, IV);
    std::string flipped = good;
    // Character 40 falls in byte 30, past the 25 bytes of version, time and IV, so the ciphertext
    // changes. Choosing between 'A' and 'B' guarantees a different character that is still in the
    // alphabet.
    flipped[40] = flipped[40] == 'A' ? 'B' : 'A';
    std::string bad_version = base64url_decode(good).value();
    bad_version[0] = '\x81';
    // The good token is 105 bytes in 140 characters, with no '='. Cutting 8 characters leaves
    // whole groups of four that still decode, to 99 bytes; cutting one leaves an incomplete group.
    // 72 bytes is one short of the smallest token: 25 of header, 16 of ciphertext and 32 of HMAC.
    struct Case
    {
        const char *name;
        std::string key;
        std::string token;
    } cases[] = {
        {"wrong key", _derive_key("other", SALT), good},
        {"flipped character", SECRET_KEY, flipped},
        {"truncated", SECRET_KEY, good.substr(0, good.size() - 8)},
        {"padding stripped", SECRET_KEY, good.substr(0, good.size() - 1)},
        {"bad version", SECRET_KEY, base64url_encode(bad_version)},
        {"too short", SECRET_KEY, base64url_encode(std::string(72, 'x'))},
        {"empty", SECRET_KEY, ""},
        {"not base64", SECRET_KEY, "!!!!"},
        {"bad key", "short", good},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto plain = fernet_decrypt(c.key, c.token);
        ASSERT_FALSE(plain.has_value());
        // Damage and a bad key report the same kind as a wrong password, so a caller can't tell
        // them apart by it.
        EXPECT_EQ(plain.error().kind, ErrorKind::WrongPassword);
    }
}

TEST(Fernet, DecoderSkipsCharactersOutsideAlphabetAndChecksPadding)
{
    struct Case
    {
        const char *text;
        bool ok;
        // Compared as a C string, so an expected value can't contain a NUL.
        const char *bytes;
    } cases[] = {
        {"aGk=", true, "hi"},
        {"aGk=\n", true, "hi"},
        {"aG k=", true, "hi"},
        {"aGk", false, ""},
        {"aGk==", true, "hi"},
        {"a", false, ""},
        {"", true, ""},
        {"aGVsbG_7_w==", true, "hello\xfb\xff"},
        {"aGVsbG/7/w==", true, "hello\xfb\xff"},
        {"aGk=trailing", true, "hi"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = base64url_decode(c.text);
        // Fatal on a mismatch, so the value below is read only when decoding succeeded.
        ASSERT_EQ(decoded.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*decoded, c.bytes);
        }
    }
    const std::string token = fernet_encrypt(SECRET_KEY, "x", TIMESTAMP, IV);
    EXPECT_TRUE(fernet_decrypt(SECRET_KEY, token + "\n").has_value());
}

TEST(Fernet, EnvelopeRoundTripsAndSizes)
{
    const std::string sealed = encrypt_data(EMPTY_NOTEBOOK, "secret");
    // 16 bytes of salt, then the token: 35 bytes of text pad to 48, and 25 + 48 + 32 = 105 bytes
    // make 140 characters.
    EXPECT_EQ(sealed.size(), 16u + 140u);
    EXPECT_NE(sealed, encrypt_data(EMPTY_NOTEBOOK, "secret")); // fresh salt, IV and time
    EXPECT_EQ(decrypt_data(sealed, "secret").value(), EMPTY_NOTEBOOK);
    EXPECT_EQ(decrypt_data(sealed, "Secret").error().kind, ErrorKind::WrongPassword);
    // The salt alone, with an empty token after it; the next line lacks even the salt.
    EXPECT_EQ(decrypt_data(sealed.substr(0, 16), "secret").error().kind, ErrorKind::WrongPassword);
    EXPECT_EQ(decrypt_data("", "secret").error().kind, ErrorKind::WrongPassword);
}

TEST(Fernet, ReferenceFileDecrypts)
{
    std::ifstream in(std::string(TESSARY_TEST_DATA) + "/reference_encrypted.tessary", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Must hold before the prefix is cut off: substr throws when its start lies past the end, as
    // it could with a file that failed to open and read as empty.
    ASSERT_TRUE(file.starts_with(MAGIC));
    auto plain = decrypt_data(std::string_view(file).substr(MAGIC.size()), "sẽnha 😀 ção");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, "{\n  \"notes\": [\n    {\n      \"title\": \"Olá\"\n    }\n  ],\n  \"last_note\": 1\n}");
}

} // namespace
} // namespace tessary
