// Fuzz target: the token layer under a fixed key. The first byte picks what the rest is:
//   0: a token as found in a file;
//   1: version-less token fields (timestamp, IV, cipher text) that the target signs, so the checks behind the
//      HMAC (block size, padding) and the plain notebook reader behind them are reached;
//   2: a plaintext sealed and opened again, which must give it back;
//   3: Base64 text, which decodes (or not) consistently with its re-encoding.
#include "fuzz_support.h"

#include "notebook/fernet.h"
#include "notebook/notebook_file.h"

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <string_view>

using namespace tessary;

namespace {

std::string sign(std::string_view fields)
{
    const auto key = base64url_decode(fuzz::fixed_key());
    fuzz::check(key && key->size() == 32, "the fixed key");
    std::string token(1, static_cast<char>(0x80));
    token.append(fields);
    unsigned char mac[32];
    std::size_t mac_len = 0;
    fuzz::check(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key->data(), 16,
                          reinterpret_cast<const unsigned char *>(token.data()), token.size(), mac, sizeof mac,
                          &mac_len) != nullptr,
                "HMAC");
    token.append(reinterpret_cast<const char *>(mac), sizeof mac);
    return base64url_encode(token);
}

void read_plain(const std::string &plain)
{
    auto doc = parse_notebook(plain);
    if (doc) {
        const std::string written = serialize_notebook(*doc);
        auto again = parse_notebook(written);
        fuzz::check(again && serialize_notebook(*again) == written, "a decrypted notebook does not write back");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: {
        if (auto plain = fernet_decrypt(fuzz::fixed_key(), rest))
            read_plain(*plain);
        else
            fuzz::check(plain.error().kind == ErrorKind::WrongPassword, "a bad token reported as another failure");
        break;
    }
    case 1: {
        auto plain = fernet_decrypt(fuzz::fixed_key(), sign(rest));
        const std::size_t cipher = rest.size() < 24 ? 0 : rest.size() - 24;
        if (cipher == 0 || cipher % 16 != 0)
            fuzz::check(!plain, "a token of the wrong size accepted");
        if (plain) {
            fuzz::check(plain->size() < cipher && plain->size() + 16 >= cipher, "plaintext size against blocks");
            read_plain(*plain);
        }
        break;
    }
    case 2: {
        const std::string iv(16, '\x5a');
        const std::string token = fernet_encrypt(fuzz::fixed_key(), rest, 1700000000, iv);
        fuzz::check(!token.empty(), "sealing failed");
        auto plain = fernet_decrypt(fuzz::fixed_key(), token);
        fuzz::check(plain && *plain == rest, "a sealed plaintext does not open to itself");
        break;
    }
    default: {
        auto decoded = base64url_decode(rest);
        if (decoded) {
            auto again = base64url_decode(base64url_encode(*decoded));
            fuzz::check(again && *again == *decoded, "Base64 re-encoding");
        }
        break;
    }
    }
    return 0;
}
