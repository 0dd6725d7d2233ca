// Fuzz target: decrypt_data with a fixed password over any bytes (salt and token as read from a file), and the
// encrypted notebook file behind the magic line. Each run derives a key (200,000 PBKDF2 rounds), so this target is
// slow by nature; fuzz_fernet_decrypt covers the token layer at full speed.
#include "fuzz_support.h"

#include "notebook/fernet.h"
#include "notebook/notebook_file.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    auto plain = decrypt_data(bytes, fuzz::PASSWORD);
    if (!plain)
        fuzz::check(plain.error().kind == ErrorKind::WrongPassword, "a bad envelope reported as another failure");

    // The same bytes as an encrypted notebook file.
    const std::filesystem::path file = fuzz::scratch_dir() / "encrypted.tessary";
    fuzz::write_bytes(file, std::string(MAGIC) + std::string(bytes));
    auto doc = load_tessary(file, fuzz::PASSWORD);
    if (!plain)
        fuzz::check(!doc && doc.error().kind == ErrorKind::WrongPassword, "an envelope that does not open was read");
    return 0;
}
