// Fuzz target: any bytes read as a CherryTree XML notebook either fail with a message or give a notebook whose
// pictures and documents were placed beside it; taking them back leaves the folder as it was.
#include "fuzz_support.h"

#include "interchange/cherrytree_import.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const std::filesystem::path file = fuzz::scratch_dir() / "notebook.ctd";
    fuzz::write_bytes(file, bytes);
    const std::filesystem::path out = fuzz::scratch_dir() / "out";
    std::filesystem::create_directories(out);
    auto imported = import_cherrytree(file, out / "nb.tessary");
    if (!imported) {
        fuzz::check(!imported.error().message.empty(), "a refusal without a message");
    } else {
        fuzz::check(imported->summary.notes == tree_order(imported->doc).size(), "notes counted wrong");
        imported->placed.roll_back();
    }
    std::error_code ec;
    fuzz::check(std::filesystem::is_empty(out, ec), "attachments left behind");
    return 0;
}
