// Writer of the legacy notebook format (.qsk): Latin-1, CR LF line ends, comments carrying counters and names.
#pragma once

#include "notebook/document.h"
#include "notebook/error.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tessary {

// The bytes of the legacy file for a notebook (characters Latin-1 cannot hold written as "?").
std::string qsk_bytes(const NotebookDocument &data);

// Writes the legacy file to dest_path, or beside the notebook with its extension replaced by ".qsk", replacing
// any file there; returns the path written. Fails with the write error, or when the destination is the notebook
// file itself (which the export would destroy).
[[nodiscard]] std::expected<std::filesystem::path, Error>
export_qsk(const NotebookDocument &data, const std::filesystem::path &tessary_path,
           const std::optional<std::filesystem::path> &dest_path = std::nullopt);

// Whether two paths name the same file (the same entry when both exist, else the same absolute path).
bool is_same_file(const std::filesystem::path &a, const std::filesystem::path &b);

} // namespace tessary
