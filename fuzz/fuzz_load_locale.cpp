// Fuzz target: a language file of any bytes laid over the built-in tables, and every text the file brought filled
// through t with and without arguments. The built-in texts do not depend on the input: they are filled once at
// start, so a run spends its time on what the file holds.
#include "fuzz_support.h"

#include "notebook/strings.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

using namespace tessary;

namespace {

void fill(const std::string &key, const std::string &text)
{
    fuzz::check(t(key) == text, "t without arguments changed the text");
    (void)t(key, {{"ex", "boom"}, {"path", "/tmp/a"}, {"name", "n"}, {"count", "3"}});
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::filesystem::path locales = fuzz::scratch_dir() / "locales";
    std::filesystem::create_directories(locales);
    set_resource_dir_for_testing(fuzz::scratch_dir());
    // One file serves both languages.
    fuzz::write_bytes(locales / "en_US.lng", "{}");
    std::filesystem::create_symlink("en_US.lng", locales / "pt_BR.lng");
    for (const char *code : {"en_US", "pt_BR"}) {
        init_locale(code);
        for (const auto &[key, text] : std::string_view(code) == "pt_BR" ? BUILTIN_PT_BR() : BUILTIN_EN_US())
            fill(key, text);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    fuzz::write_bytes(fuzz::scratch_dir() / "locales" / "en_US.lng", bytes);
    // Each input is laid over one of the two built-in tables (the same file under both names).
    const std::string code = size % 2 ? "pt_BR" : "en_US";
    const StringTable &builtin = code == "pt_BR" ? BUILTIN_PT_BR() : BUILTIN_EN_US();
    const StringTable table = _load_locale(code);
    // Both sorted by key: one walk instead of a lookup per key.
    fuzz::check(std::includes(table.begin(), table.end(), builtin.begin(), builtin.end(),
                              [](const auto &a, const auto &b) { return a.first < b.first; }),
                "a built-in key went missing");

    init_locale(code);
    // Walked beside the built-in table: only keys the file added or changed are filled again.
    auto same = builtin.begin();
    for (const auto &[key, text] : table) {
        while (same != builtin.end() && same->first < key)
            ++same;
        if (same == builtin.end() || same->first != key || same->second != text)
            fill(key, text);
    }
    return 0;
}
