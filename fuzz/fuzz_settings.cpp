// Fuzz target: the global and folder configuration readers over a file of any bytes (in a private home folder),
// the font records built from what they read, and a write that must read back to the same configuration.
#include "fuzz_support.h"

#include "notebook/json_writer.h"
#include "notebook/settings.h"
#include "tests/support/number_texts.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace tessary;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ::setenv("HOME", fuzz::scratch_dir().c_str(), 1);
    std::filesystem::create_directories(fuzz::scratch_dir() / "notebooks");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    fuzz::check(global_config_path().parent_path() == fuzz::scratch_dir(), "the home folder");
    fuzz::write_bytes(global_config_path(), bytes);
    const std::filesystem::path notebook = fuzz::scratch_dir() / "notebooks" / "a.tessary";
    fuzz::write_bytes(notebook.parent_path() / LOCAL_CONFIG_NAME, bytes);

    const Json global = load_global_config();
    const Json local = load_local_config(notebook);
    fuzz::check(global.is_object(), "the global configuration is not an object");
    fuzz::check(write_json(global, false) == write_json(local, false), "the two readers disagree");
    // Against nlohmann's parser, which alone stops at a NUL byte and accepts what came before it.
    const Json reference = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    const bool nul_cut = bytes.find('\0') != std::string_view::npos && global.empty();
    if (!reference.is_discarded() && reference.is_object() && !nul_cut)
        fuzz::check(write_json(testing::number_texts_as_doubles(global), false) == write_json(reference, false),
                    "the reader changed the object");
    else if (reference.is_discarded() || !reference.is_object())
        fuzz::check(global.empty(), "a refused file gave members");

    for (const Json &fc : {get_editor_font_cfg(global), get_tree_font_cfg(global)})
        (void)font_tuple(fc);
    (void)text_or(global, "language", "pt_BR");
    (void)text_or(global, "last_file");

    // A write of what was read reads back the same; one member changed leaves the others as they were.
    save_global_config(global);
    fuzz::check(write_json(load_global_config(), false) == write_json(global, false), "a written configuration");
    update_global_config("last_file", Json("/tmp/x.tessary"));
    Json expected = global;
    expected["last_file"] = "/tmp/x.tessary";
    fuzz::check(write_json(load_global_config(), false) == write_json(expected, false), "update_global_config");
    return 0;
}
