// HTML5 export: the whole notebook as one page beside the notebook file, images linked from images/.
#pragma once

#include "notebook/document.h"
#include "notebook/error.h"

#include <expected>
#include <filesystem>
#include <string>

namespace tessary {

// The section of one note and its sub-notes at the given depth, lines joined with line feeds. Images are looked
// up in the images/ folder beside `tessary_path`; names that do not resolve or whose files are missing get no
// figure.
std::string node_to_html(const NoteNode &node, const std::filesystem::path &tessary_path, int depth = 0);

// The whole page, lines joined with line feeds, no line end after the last one.
std::string html5_page(const NotebookDocument &data, const std::filesystem::path &tessary_path);

// Writes the page to `tessary_path` with its extension replaced by ".html" (platform line ends, UTF-8) and
// returns that path. Fails with the write error, or when that path is the notebook file itself.
[[nodiscard]] std::expected<std::filesystem::path, Error> export_html5(const NotebookDocument &data,
                                                                       const std::filesystem::path &tessary_path);

} // namespace tessary
