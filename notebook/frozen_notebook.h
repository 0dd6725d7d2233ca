// A notebook frozen for writing on another thread, and the plain file's bytes written straight from it.
#pragma once

#include "notebook/document.h"
#include "notebook/error.h"
#include "notebook/file_identity.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessary {

// A notebook frozen for writing: the document's own members, and every note's members with its depth in tree
// order. Notes unchanged since the previous snapshot share their members with it instead of being copied again.
// Its implicit moves call only noexcept moves: clang-tidy 14 reports a throw it finds inside nlohmann's noexcept move
// constructor, where it would end the program rather than escape.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct FrozenNotebook
{
    struct Note
    {
        int depth;
        std::shared_ptr<const Json> members;
    };
    Json members;
    std::vector<Note> notes;
    // The previous snapshot's copies; released with the job, off the GUI thread.
    std::unordered_map<const NoteNode *, std::shared_ptr<const Json>> released;
};

// The bytes serialize_notebook writes for the document that was frozen, without thawing it first. The notes'
// depths are read as tree order: each note's sub-notes are the notes after it that lie deeper.
std::string serialize_notebook(const FrozenNotebook &frozen);
// The same, failing as notebook_bytes does for a notebook too large to write.
[[nodiscard]] std::expected<std::string, Error> notebook_bytes(const std::filesystem::path &filepath,
                                                               const FrozenNotebook &frozen);
// Writes the frozen notebook as save_tessary writes the document (encrypted when password is not empty, a plain
// one handed to the disk while it is made), refusing (ErrorKind::ChangedOnDisk) to replace a file whose bytes are
// no longer those of `expected` (when given); `written` (when given) receives the identity of the file written.
[[nodiscard]] std::expected<void, Error> save_tessary(const std::filesystem::path &filepath,
                                                      const FrozenNotebook &frozen, const std::string &password,
                                                      const FileIdentity *expected, FileIdentity *written);

} // namespace tessary
