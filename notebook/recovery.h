// Recovery copies of notebooks with unsaved changes: the copy of the document taken on the GUI thread (by the
// SnapshotCache of snapshot_cache.h), the copy's file name, and the private writes of copies (the window runs them
// off its thread).
#pragma once

#include "notebook/document.h"
#include "notebook/error.h"
#include "notebook/frozen_notebook.h"
#include "notebook/snapshot_cache.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessary {

// A deep copy of doc: every member and every sub-note, parents set. Iterative, so any depth is fine.
NotebookDocument clone_notebook(const NotebookDocument &doc);

// The document again from a frozen notebook (every member and sub-note copied).
NotebookDocument thaw_notebook(const FrozenNotebook &frozen);

// The recovery copy's file name for the notebook at absolute_path: a readable part of the notebook's name (letters,
// digits, "-" and "_" only) and a digest of the whole path, so two notebooks never share a copy. Ends in ".tessary".
std::string recovery_copy_name(const std::filesystem::path &absolute_path);

// The part every copy of the notebook at absolute_path starts with: recovery_copy_name without ".tessary".
std::string recovery_copy_key(const std::filesystem::path &absolute_path);

// The copy one editor keeps of the notebook at absolute_path: the key, ".", the editor's own id (letters, digits and
// "-") and ".tessary", so two editors of one notebook never share a copy.
std::string recovery_copy_name(const std::filesystem::path &absolute_path, std::string_view editor_id);

// A copy the user was offered and declined, kept under this name: the key (or "untitled"), ".kept-", the stamp
// (letters, digits and "-") and ".tessary". Beside it a note of the same name ending in ".path" holds the
// notebook's path.
std::string kept_copy_name(std::string_view key, std::string_view stamp);
std::filesystem::path kept_copy_note(const std::filesystem::path &kept_copy);

// What a file name of the recovery folder is to the notebook whose key is given.
struct CopyName
{
    enum class Kind
    {
        Shared, // the copy's name before each editor had its own: recovery_copy_name(path)
        Editor, // one editor's copy; editor_id names it
        Kept,   // declined and kept
    };
    Kind kind;
    std::string editor_id;
};
// None for a name that is no copy of that notebook (another notebook's, a copy set aside as unreadable, a lock).
std::optional<CopyName> parse_copy_name(std::string_view file_name, std::string_view key);

// Creates folder (and its parents) and leaves it readable by its owner only.
[[nodiscard]] std::expected<void, Error> ensure_private_folder(const std::filesystem::path &folder);

// Writes bytes to path through an owner-only temporary file in the same folder, flushed and renamed over the
// target; the old file stays whole when anything fails.
[[nodiscard]] std::expected<void, Error> write_private_file(const std::filesystem::path &path, std::string_view bytes);

// The notebook as save_tessary would write it (encrypted when password is not empty), written with
// write_private_file into a folder made private first. A notebook too large to write fails as save_tessary does.
[[nodiscard]] std::expected<void, Error> write_recovery_copy(const std::filesystem::path &path,
                                                             const NotebookDocument &doc, const std::string &password);
// The same from a frozen notebook, serialised as it is (no thawed copy).
[[nodiscard]] std::expected<void, Error> write_recovery_copy(const std::filesystem::path &path,
                                                             const FrozenNotebook &frozen, const std::string &password);

} // namespace tessary
