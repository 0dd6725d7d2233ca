// Attachment folders images/ and docs/ beside the notebook: name resolution, digests, the placing rule.
#pragma once

#include "notebook/document.h"
#include "notebook/error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessary {

// The folder beside the notebook, created (one level) when missing.
[[nodiscard]] std::expected<std::filesystem::path, Error> images_dir(const std::filesystem::path &notebook);
[[nodiscard]] std::expected<std::filesystem::path, Error> docs_dir(const std::filesystem::path &notebook);
// The folder's path without creating it.
std::filesystem::path attachment_folder(const std::filesystem::path &notebook, AttachmentKind kind);

// 32 lower-case hex digits, read in 65536-byte chunks.
[[nodiscard]] std::expected<std::string, Error> file_md5(const std::filesystem::path &path);
// Name of the first regular file in folder (listing order) with source's digest; none when the folder is missing.
[[nodiscard]] std::expected<std::optional<std::string>, Error>
find_existing_by_md5(const std::filesystem::path &source, const std::filesystem::path &folder);

// Whether a name may denote a file of its folder (not empty, ".", "..", no separator, no drive letter).
bool is_safe_attachment_name(const std::string &name);
// Name resolution: the file a name denotes, or none for a name that cannot be resolved. Existence is not checked.
std::optional<std::filesystem::path> resolve_attachment(const std::filesystem::path &notebook, AttachmentKind kind,
                                                        const std::string &name);

enum class PlaceOutcome
{
    Existing, // same name, same content: nothing written
    Reused,   // same content under another name: nothing written
    Written   // a new file under the first free name
};
struct Placed
{
    std::string name;
    PlaceOutcome outcome;
};
// Step 4's writer: writes the new stored file at target, a fresh hidden name in the folder ending in the stored
// name's extension; once written it takes the stored name only if nothing bears that name by then (never
// replacing an entry), and a failed write leaves nothing behind.
using StoreWriter = std::function<std::expected<void, Error>(const std::filesystem::path &target)>;

// Candidate name for a source file name: images get ".jpg" (for .jpg/.jpeg) or ".png", documents keep theirs.
std::string candidate_name(AttachmentKind kind, const std::string &source_file_name);
// The placing rule for a source file.
[[nodiscard]] std::expected<Placed, Error> place_attachment(const std::filesystem::path &notebook, AttachmentKind kind,
                                                            const std::filesystem::path &source,
                                                            const StoreWriter &writer);
// The clipboard variant: candidate clipboard_<unix_time>.png, no step 2, step 3 over the picture already written
// as PNG at png_file, step 4 copies png_file to the first free name.
[[nodiscard]] std::expected<Placed, Error> place_clipboard_image(const std::filesystem::path &notebook,
                                                                 const std::filesystem::path &png_file,
                                                                 std::int64_t unix_time);

// The in-use check: whether a note other than open_note lists name in the kind's list.
bool is_used_elsewhere(const NotebookDocument &data, const NoteNode *open_note, const std::string &name,
                       AttachmentKind kind);

// The password remembered for an encrypted notebook, found without asking anyone; an error when none is
// remembered or the store cannot be read.
using RememberedPasswordFn = std::function<std::expected<std::string, Error>(const std::filesystem::path &notebook)>;
// Whether a notebook of the folder holding notebook, other than notebook itself, lists name in the kind's list.
// Only notebooks that open without a question count: plain ones, and encrypted ones whose password the lookup
// gives. Notebooks that cannot be read count as not listing it.
bool listed_by_other_notebook(const std::filesystem::path &notebook, AttachmentKind kind, const std::string &name,
                              const RememberedPasswordFn &remembered_password);

enum class FileFate
{
    InUse, // another note (used_in_notebook) or another notebook of the folder lists it: kept
    Deleted,
    Missing // nothing to delete
};
// Deletes the attachment's file unless something still lists it. A failed removal is an error naming the file.
[[nodiscard]] std::expected<FileFate, Error> delete_unless_used(const std::filesystem::path &notebook,
                                                                AttachmentKind kind, const std::string &name,
                                                                bool used_in_notebook,
                                                                const RememberedPasswordFn &remembered_password);

// Byte copy carrying modification/access times and permission bits.
[[nodiscard]] std::expected<void, Error> copy_file_with_times(const std::filesystem::path &from,
                                                              const std::filesystem::path &to);

} // namespace tessary
