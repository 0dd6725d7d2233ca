// Fuzz target: the encrypted notebook path. The input is the plain notebook text; the target seals it with the
// fixed password in a file, and load_tessary with that password must read exactly what the plain reader reads.
// load_tessary takes the whole real path; its key derivation is done once for the fixed pair (the fuzz build's
// cache), so runs go at the speed of the token layer and the reader.
#include "fuzz_support.h"

#include "notebook/fernet.h"
#include "notebook/notebook_file.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view plain(reinterpret_cast<const char *>(data), size);
    const std::string token = fernet_encrypt(fuzz::fixed_key(), plain, 1700000000, std::string(16, '\x21'));
    fuzz::check(!token.empty(), "sealing failed");
    const std::filesystem::path file = fuzz::scratch_dir() / "encrypted.tessary";
    fuzz::write_bytes(file, std::string(MAGIC) + std::string(fuzz::SALT) + token);

    auto doc = load_tessary(file, fuzz::PASSWORD);
    auto reference = parse_notebook(plain);
    fuzz::check(doc.has_value() == reference.has_value(), "encrypted and plain reading disagree");
    if (doc) {
        clean_titles(*reference);
        fuzz::check(serialize_notebook(*doc) == serialize_notebook(*reference), "encrypted reading gives another tree");
    }
    return 0;
}
