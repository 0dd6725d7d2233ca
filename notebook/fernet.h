// Password-based envelope: PBKDF2-HMAC-SHA256 key derivation and Fernet tokens (OpenSSL underneath).
#pragma once

#include "notebook/error.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tessary {

inline constexpr int PBKDF2_ITERATIONS = 200000;

// The 32-byte Fernet key in its textual form (URL-safe Base64, 44 characters); empty if OpenSSL fails.
std::string _derive_key(const std::string &password, std::string_view salt);
// The 16-byte salt followed by the Fernet token of plaintext; empty only when the random source or cipher failed.
std::string encrypt_data(std::string_view plaintext, const std::string &password);
// The plaintext; fails (WrongPassword) when the input is too short or the token does not verify.
[[nodiscard]] std::expected<std::string, Error> decrypt_data(std::string_view ciphertext, const std::string &password);

// Fernet primitives over a textual key, exposed for fixed-vector tests.
std::string fernet_encrypt(std::string_view key_b64, std::string_view plaintext, std::uint64_t timestamp,
                           std::string_view iv16);
[[nodiscard]] std::expected<std::string, Error> fernet_decrypt(std::string_view key_b64, std::string_view token);

std::string base64url_encode(std::string_view bytes);
// Skips characters outside the alphabet (as the reference implementations do) and checks the padding.
[[nodiscard]] std::expected<std::string, Error> base64url_decode(std::string_view text);

} // namespace tessary
