// Writer of the legacy notebook format (.qsk): Latin-1, CR LF line ends, comments carrying counters and names.
#pragma once

#include "notebook/document.h"
#include "notebook/error.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tessary {

// The bytes of the legacy file for a notebook (characters Latin-1 cannot hold written as "?").
std::string qsk_bytes(const NotebookDocument &data);

// What the legacy format could not hold of a notebook: the characters written as "?" (in titles, texts and
// attachment names; a malformed byte counts as one) and the notes they were in.
struct QskLoss
{
    std::size_t characters = 0;
    std::size_t notes = 0;
    const NoteNode *first_note = nullptr; // the first such note in tree order, or none
};

// The legacy file of a notebook, laid out and not yet written.
struct QskFile
{
    std::filesystem::path dest;
    std::string bytes;
    QskLoss loss;
};

// The legacy file export_qsk would write, in memory, with what became "?" counted on the way (the notebook's text
// is read once). Fails as export_qsk does before writing: the destination is the notebook itself, or the output
// passes the bound or the memory.
[[nodiscard]] std::expected<QskFile, Error> make_qsk(const NotebookDocument &data,
                                                     const std::filesystem::path &tessary_path,
                                                     const std::optional<std::filesystem::path> &dest_path);
// Writes it to its destination, replacing any file there; returns the path written or the write's error.
[[nodiscard]] std::expected<std::filesystem::path, Error> write_qsk(const QskFile &file);

// Writes the legacy file to dest_path, or beside the notebook with its extension replaced by ".qsk", replacing
// any file there; returns the path written. Fails with the write error, or when the destination is the notebook
// file itself (which the export would destroy).
[[nodiscard]] std::expected<std::filesystem::path, Error>
export_qsk(const NotebookDocument &data, const std::filesystem::path &tessary_path,
           const std::optional<std::filesystem::path> &dest_path = std::nullopt);

// Whether two paths name the same file (the same entry when both exist, else the same absolute path).
bool is_same_file(const std::filesystem::path &a, const std::filesystem::path &b);

} // namespace tessary
