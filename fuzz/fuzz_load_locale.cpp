// Fuzz target: a language file of any bytes laid over the built-in tables, and every text of the resulting table
// filled through t with and without arguments.
#include "fuzz_support.h"

#include "notebook/strings.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace tessary;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::filesystem::create_directories(fuzz::scratch_dir() / "locales");
    set_resource_dir_for_testing(fuzz::scratch_dir());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    for (const char *code : {"en_US", "pt_BR"}) {
        fuzz::write_bytes(fuzz::scratch_dir() / "locales" / (std::string(code) + ".lng"), bytes);
        const StringTable table = _load_locale(code);
        const StringTable &builtin = std::string_view(code) == "pt_BR" ? BUILTIN_PT_BR() : BUILTIN_EN_US();
        for (const auto &[key, text] : builtin)
            fuzz::check(table.contains(key), "a built-in key went missing");
    }
    init_locale("en_US");
    const StringTable table = _load_locale("en_US");
    for (const auto &[key, text] : table) {
        fuzz::check(t(key) == text, "t without arguments changed the text");
        (void)t(key, {{"ex", "boom"}, {"path", "/tmp/a"}, {"name", "n"}, {"count", "3"}});
    }
    return 0;
}
