// The plain file's bytes from a frozen notebook, by the writer of the document's own, so a save can serialise on a
// worker thread what the window froze.
#include "notebook/frozen_notebook.h"

#include "notebook/notebook_file.h"
#include "notebook/notebook_writer.h"
#include "notebook/output_limit.h"

namespace tessary {

std::string serialize_notebook(const FrozenNotebook &frozen)
{
    return write_notebook(tree_of(frozen));
}

std::expected<std::string, Error> notebook_bytes(const std::filesystem::path &filepath, const FrozenNotebook &frozen)
{
    return guard_output<std::expected<std::string, Error>>(
        filepath, [&]() -> std::expected<std::string, Error> { return serialize_notebook(frozen); });
}

std::expected<void, Error> save_tessary(const std::filesystem::path &filepath, const FrozenNotebook &frozen,
                                        const std::string &password, const FileIdentity *expected,
                                        FileIdentity *written)
{
    // Saved off the window's thread, where runs of notes written by other jobs buy no figure: after such a save,
    // freezing a 100,000-note notebook again blocked the window a tenth longer (121 ms instead of 109 ms).
    return save_notebook(filepath, tree_of(frozen), false, password, expected, written);
}

} // namespace tessary
