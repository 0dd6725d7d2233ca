// Fuzz target: decrypt_data with a fixed password over an envelope (salt and token as read from a file), and the
// encrypted notebook file behind the magic line. The first byte picks the salt: one of four fixed salts put before
// the rest, or (high bit set) the rest alone when it is too short to hold a salt. The fuzz build derives each
// (password, salt) key once, so runs go at the speed of the token layer and the reader.
#include "fuzz_support.h"

#include "notebook/fernet.h"
#include "notebook/notebook_file.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const std::string_view salts[] = {fuzz::SALT, "fedcba9876543210",
                                             std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16),
                                             "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7\xf6\xf5\xf4\xf3\xf2\xf1\xf0"};
    const std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::string bytes;
    if (data[0] & 0x80) {
        if (rest.size() > fuzz::SALT.size())
            return 0; // its own salt would cost a derivation per run
        bytes.assign(rest);
    } else {
        bytes.assign(salts[data[0] % 4]).append(rest);
    }

    auto plain = decrypt_data(bytes, fuzz::PASSWORD);
    if (!plain)
        fuzz::check(plain.error().kind == ErrorKind::WrongPassword, "a bad envelope reported as another failure");

    // The same bytes as an encrypted notebook file.
    const std::filesystem::path file = fuzz::scratch_dir() / "encrypted.tessary";
    fuzz::write_bytes(file, std::string(MAGIC) + bytes);
    auto doc = load_tessary(file, fuzz::PASSWORD);
    if (!plain)
        fuzz::check(!doc && doc.error().kind == ErrorKind::WrongPassword, "an envelope that does not open was read");
    else
        fuzz::check(doc.has_value() == parse_notebook(*plain).has_value(), "the file and its envelope disagree");
    return 0;
}
