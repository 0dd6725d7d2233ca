// Fernet tokens and the password-derived key, on OpenSSL's EVP interfaces.
#include "notebook/fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

namespace tessary {

namespace {

// Turns a password and a plaintext into one self-contained blob and back. Encrypting draws a fresh
// salt and IV, stretches the password into a textual key, builds and signs a binary token, and
// spells it in Base64 behind the raw salt. Decrypting cuts the salt off, derives the same key from
// it and checks the signature before it deciphers anything. The decoded key has two halves, the
// first for signing and the second for the cipher. Encryption failures come back as empty strings,
// decryption failures as WrongPassword.
constexpr std::size_t SALT_SIZE = 16;
constexpr std::size_t IV_SIZE = 16;
constexpr std::size_t HMAC_SIZE = 32;
// 25 bytes in all, so the ciphertext of a token starts at offset 25.
constexpr std::size_t HEADER_SIZE = 1 + 8 + IV_SIZE; // version, timestamp, IV
constexpr unsigned char VERSION = 0x80;

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Values of the Base64 characters; both the URL-safe and the standard spelling of 62 and 63 are taken, as the
// reference decoder does after mapping "-_" to "+/". 0xFF marks everything else, which is skipped.
constexpr std::array<std::uint8_t, 256> make_decode_table()
{
    // Zero is the value of 'A', so the table has to be filled with 0xFF before the real values go
    // in.
    std::array<std::uint8_t, 256> t{};
    for (auto &v : t)
        v = 0xFF;
    // Stops at 64 to leave out the terminating NUL of ALPHABET.
    for (std::uint8_t i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(ALPHABET[i])] = i;
    t['+'] = 62;
    t['/'] = 63;
    return t;
}
constexpr std::array<std::uint8_t, 256> DECODE = make_decode_table();

// The one error for everything that fails while decrypting: a damaged token and a wrong password
// look the same to the caller.
Error wrong_password()
{
    return Error{ErrorKind::WrongPassword, "WRONG_PASSWORD"};
}

// Lets the context be freed on each early return of aes_128_cbc.
struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char *bytes(std::string_view s)
{
    return reinterpret_cast<const unsigned char *>(s.data());
}

// The result counts only if exactly HMAC_SIZE bytes were written; out must have room for that
// many.
bool hmac_sha256(std::string_view key, std::string_view data, unsigned char out[HMAC_SIZE])
{
    std::size_t out_len = 0;
    return EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(), bytes(data), data.size(), out,
                     HMAC_SIZE, &out_len) != nullptr &&
           out_len == HMAC_SIZE;
}

// AES-128-CBC with PKCS#7 padding; false on any failure (bad padding included when decrypting).
bool aes_128_cbc(bool encrypt, std::string_view key16, std::string_view iv16, std::string_view in, std::string &out)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return false;
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, bytes(key16), bytes(iv16), encrypt ? 1 : 0) != 1)
        return false;
    // Padding adds 1 to 16 bytes, so this is room enough in both directions; the surplus is cut
    // off at the end.
    out.resize(in.size() + 16);
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    int len1 = 0;
    int len2 = 0;
    // EVP takes int lengths: feed large inputs in chunks.
    std::size_t done = 0;
    std::size_t written = 0;
    // 2^30 fits an int with room to spare for a held-back block.
    constexpr std::size_t CHUNK = std::size_t{1} << 30;
    while (done < in.size()) {
        const std::size_t part = std::min(CHUNK, in.size() - done);
        if (EVP_CipherUpdate(ctx.get(), dst + written, &len1, bytes(in) + done, static_cast<int>(part)) != 1)
            return false;
        done += part;
        written += static_cast<std::size_t>(len1);
    }
    // Encrypting, this writes the last padded block, a whole one even for empty input. Decrypting,
    // it checks the padding and gives out the block held back until now: 16 bytes of ciphertext
    // for a 5-byte text yield nothing in the loop and 5 bytes here.
    if (EVP_CipherFinal_ex(ctx.get(), dst + written, &len2) != 1)
        return false;
    written += static_cast<std::size_t>(len2);
    out.resize(written);
    return true;
}

// Most significant byte first, the order the token format prescribes for its timestamp.
void put_be64(std::string &out, std::uint64_t v)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

bool random_bytes(std::string &out, std::size_t n)
{
    out.resize(n);
    return RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(n)) == 1;
}

} // namespace

std::string base64url_encode(std::string_view in)
{
    std::string out;
    // Each started group of three bytes takes four characters: 32 bytes give 34 / 3 * 4 = 44.
    out.resize((in.size() + 2) / 3 * 4);
    const unsigned char *s = bytes(in);
    char *d = out.data();
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{s[i]} << 16) | (std::uint32_t{s[i + 1]} << 8) | s[i + 2];
        *d++ = ALPHABET[(v >> 18) & 63];
        *d++ = ALPHABET[(v >> 12) & 63];
        *d++ = ALPHABET[(v >> 6) & 63];
        *d++ = ALPHABET[v & 63];
    }
    const std::size_t rest = in.size() - i;
    // One leftover byte gives two characters and "==", two give three and "=". The missing low
    // bits are zero: "M" becomes "TQ==".
    if (rest > 0) {
        std::uint32_t v = std::uint32_t{s[i]} << 16;
        if (rest == 2)
            v |= std::uint32_t{s[i + 1]} << 8;
        *d++ = ALPHABET[(v >> 18) & 63];
        *d++ = ALPHABET[(v >> 12) & 63];
        *d++ = rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
        *d++ = '=';
    }
    return out;
}

std::expected<std::string, Error> base64url_decode(std::string_view text)
{
    // Same acceptance as the reference decoder: characters outside the alphabet are skipped; a pad sequence
    // completing a quad ends the input; otherwise the data characters must fill whole quads.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    // The buffer holds three bytes per whole quad plus three for a partial one, so writes through
    // d need no bounds check.
    auto *d = reinterpret_cast<unsigned char *>(out.data());
    const unsigned char *s = bytes(text);
    const std::size_t n = text.size();
    std::uint32_t acc = 0;
    int quad_pos = 0;
    int pads = 0;
    bool padded = false; // a pad sequence completed the last quad: the rest of the input is ignored
    std::size_t i = 0;
    while (i < n && !padded) {
        if (quad_pos == 0 && i + 4 <= n) {
            // Fast path: four alphabet characters make three bytes.
            const std::uint32_t a = DECODE[s[i]], b = DECODE[s[i + 1]], c = DECODE[s[i + 2]], e = DECODE[s[i + 3]];
            // Valid values fit in six bits; a single 0xFF, which '=' has too, pushes the OR past
            // 63 and sends the group to the slow path.
            if ((a | b | c | e) < 64) {
                const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | e;
                d[0] = static_cast<unsigned char>(v >> 16);
                d[1] = static_cast<unsigned char>(v >> 8);
                d[2] = static_cast<unsigned char>(v);
                d += 3;
                i += 4;
                pads = 0;
                continue;
            }
        }
        const unsigned char ch = s[i++];
        if (ch == '=') {
            // A pad counts only after two or more data characters, and earlier ones are skipped.
            // After "TQ" the first '=' makes 2 + 1 = 3, the second 4, which ends the input.
            if (quad_pos >= 2 && quad_pos + ++pads >= 4)
                padded = true;
            continue;
        }
        const std::uint8_t v = DECODE[ch];
        if (v == 0xFF)
            continue;
        // Pads must follow one another to complete a quad, so a data character starts the count
        // again.
        pads = 0;
        acc = (acc << 6) | v;
        // Each character after the first completes one byte. For "TQ", acc is 19 * 64 + 16 = 1232,
        // and 1232 >> 4 is 77, 'M'.
        switch (quad_pos) {
        case 0:
            quad_pos = 1;
            break;
        case 1:
            *d++ = static_cast<unsigned char>((acc >> 4) & 0xFF);
            quad_pos = 2;
            break;
        case 2:
            *d++ = static_cast<unsigned char>((acc >> 2) & 0xFF);
            quad_pos = 3;
            break;
        default:
            *d++ = static_cast<unsigned char>(acc & 0xFF);
            quad_pos = 0;
            acc = 0;
        }
    }
    // Input that stops inside a quad is refused, even though its bytes so far are already written.
    if (quad_pos != 0 && !padded)
        return std::unexpected(other_error(quad_pos == 1 ? "Invalid base64-encoded string" : "Incorrect padding"));
    out.resize(static_cast<std::size_t>(d - reinterpret_cast<unsigned char *>(out.data())));
    return out;
}

namespace {

std::string pbkdf2_key(const std::string &password, std::string_view salt)
{
    unsigned char key[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytes(salt),
                          static_cast<int>(salt.size()), PBKDF2_ITERATIONS, EVP_sha256(), sizeof key, key) != 1)
        return {};
    std::string encoded = base64url_encode(std::string_view(reinterpret_cast<const char *>(key), sizeof key));
    // Wipes the raw key from the stack; unlike a plain memset, this call is not optimised away.
    OPENSSL_cleanse(key, sizeof key);
    return encoded;
}

} // namespace

std::string _derive_key(const std::string &password, std::string_view salt)
{
#ifdef TESSARY_FUZZ_DERIVED_KEY_CACHE
    // Only the fuzz targets' own build of the core defines this: their runs decrypt under the same few (password,
    // salt) pairs again and again, and 200,000 rounds each would leave them a run or two per second.
    static std::map<std::pair<std::string, std::string>, std::string> cache;
    std::pair<std::string, std::string> pair{password, std::string(salt)};
    if (auto it = cache.find(pair); it != cache.end())
        return it->second;
    // Bounds the cache by dropping everything at 64 entries.
    if (cache.size() >= 64)
        cache.clear();
    std::string key = pbkdf2_key(password, salt);
    // A failed derivation is not remembered, so the next call tries again.
    if (!key.empty())
        cache.emplace(std::move(pair), key);
    return key;
#else
    return pbkdf2_key(password, salt);
#endif
}

std::string fernet_encrypt(std::string_view key_b64, std::string_view plaintext, std::uint64_t timestamp,
                           std::string_view iv16)
{
    auto key = base64url_decode(key_b64);
    // The IV length is checked here because the cipher reads 16 bytes from the pointer without
    // knowing the length.
    if (!key || key->size() != 32 || iv16.size() != IV_SIZE)
        return {};
    const std::string_view signing_key = std::string_view(*key).substr(0, 16);
    const std::string_view encryption_key = std::string_view(*key).substr(16, 16);

    std::string ciphertext;
    if (!aes_128_cbc(true, encryption_key, iv16, plaintext, ciphertext))
        return {};
    std::string token;
    token.reserve(HEADER_SIZE + ciphertext.size() + HMAC_SIZE);
    token.push_back(static_cast<char>(VERSION));
    put_be64(token, timestamp);
    token.append(iv16);
    token.append(ciphertext);
    unsigned char mac[HMAC_SIZE];
    // The signature covers everything before it, version, timestamp and IV included, so it has to
    // be computed once the ciphertext is appended.
    if (!hmac_sha256(signing_key, token, mac))
        return {};
    token.append(reinterpret_cast<const char *>(mac), HMAC_SIZE);
    // Both key views point into this buffer, so it can be wiped only after the signing. A 5-byte
    // plaintext gives 25 + 16 + 32 = 73 bytes, 100 characters encoded.
    OPENSSL_cleanse(key->data(), key->size());
    return base64url_encode(token);
}

std::expected<std::string, Error> fernet_decrypt(std::string_view key_b64, std::string_view token)
{
    auto key = base64url_decode(key_b64);
    if (!key || key->size() != 32)
        return std::unexpected(wrong_password());
    auto data = base64url_decode(token);
    if (!data)
        return std::unexpected(wrong_password());
    const std::string_view d(*data);
    // Version byte, timestamp (ignored: no maximum age), IV, at least one cipher block, HMAC.
    if (d.size() < HEADER_SIZE + 16 + HMAC_SIZE || (d.size() - HEADER_SIZE - HMAC_SIZE) % 16 != 0 ||
        static_cast<unsigned char>(d[0]) != VERSION)
        return std::unexpected(wrong_password());
    const std::string_view signed_part = d.substr(0, d.size() - HMAC_SIZE);
    unsigned char mac[HMAC_SIZE];
    // The signature is compared in constant time and before decryption, so altered ciphertext
    // never reaches the padding check.
    if (!hmac_sha256(std::string_view(*key).substr(0, 16), signed_part, mac) ||
        CRYPTO_memcmp(mac, d.data() + signed_part.size(), HMAC_SIZE) != 0)
        return std::unexpected(wrong_password());
    std::string plaintext;
    // Offset 9 skips the version byte and the eight of the timestamp.
    if (!aes_128_cbc(false, std::string_view(*key).substr(16, 16), d.substr(9, IV_SIZE),
                     d.substr(HEADER_SIZE, signed_part.size() - HEADER_SIZE), plaintext))
        return std::unexpected(wrong_password());
    OPENSSL_cleanse(key->data(), key->size());
    return plaintext;
}

std::string encrypt_data(std::string_view plaintext, const std::string &password)
{
    // An empty result means the system's random source or the cipher failed; a real result is never empty.
    std::string salt;
    std::string iv;
    // Salt and IV are new for each call, so encrypting the same text twice gives different
    // results.
    if (!random_bytes(salt, SALT_SIZE) || !random_bytes(iv, IV_SIZE))
        return {};
    const std::string key = _derive_key(password, salt);
    if (key.empty())
        return {};
    std::string token = fernet_encrypt(key, plaintext, static_cast<std::uint64_t>(std::time(nullptr)), iv);
    if (token.empty())
        return {};
    // The salt goes in front as raw bytes, not Base64, since decrypt_data needs it before it can
    // derive the key.
    return salt + token;
}

std::expected<std::string, Error> decrypt_data(std::string_view ciphertext, const std::string &password)
{
    // With 16 bytes or fewer there is no token after the salt.
    if (ciphertext.size() <= SALT_SIZE)
        return std::unexpected(wrong_password());
    const std::string key = _derive_key(password, ciphertext.substr(0, SALT_SIZE));
    if (key.empty())
        return std::unexpected(wrong_password());
    return fernet_decrypt(key, ciphertext.substr(SALT_SIZE));
}

} // namespace tessary
