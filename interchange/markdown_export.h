// Export of a notebook as a folder of Markdown files: a file per note, a folder per note with sub-notes, the
// pictures and documents copied into attachments/.
#pragma once

#include "notebook/document.h"
#include "notebook/error.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessary {

// The layout, shared with the import:
// - a note without sub-notes is <name>.md; a note with sub-notes is the folder <name>/ holding its own text in
//   <name>/<name>.md beside its sub-notes (the "folder note" that vault editors show as the folder's page);
// - <name> is the title made safe as a file name on Windows, macOS and Linux, with " (2)", " (3)" ... for names
//   already taken in the same folder (letter case ignored);
// - every folder holds MARKDOWN_ORDER_FILE, a hidden JSON list of its entries in the notebook's order with their
//   exact titles, which the import reads to give back order and titles that a file name cannot hold;
// - pictures and documents are copied to attachments/images/ and attachments/docs/ at the top, and their markers
//   become ![](path) and [name](path) with the path relative to the note's file, percent-encoded.
inline constexpr std::string_view MARKDOWN_ORDER_FILE = ".tessary-order.json";
inline constexpr std::string_view MARKDOWN_ATTACHMENTS = "attachments";

// A title as a file name (without extension) that every common file system takes: no separators, no characters
// Windows refuses, no control characters, no leading dot, no trailing dot or space, no device names (CON, NUL,
// COM1 ...), at most 200 bytes of UTF-8; "(sem título)" when nothing is left.
std::string markdown_file_stem(std::string_view title);

// A path for a Markdown link destination: every byte outside letters, digits, "-._~/" percent-encoded.
std::string markdown_link_path(std::string_view path);

struct MarkdownExportSummary
{
    std::size_t notes = 0;
    std::size_t images = 0;  // picture files copied
    std::size_t docs = 0;    // document files copied
    std::size_t missing = 0; // markers whose file is missing or not listed, left in the text as they are
};

// Writes the notebook as a Markdown folder at out_dir, which must not exist or be an empty folder. The folder is
// made aside (a hidden temporary beside out_dir) and renamed into place once whole: a failure leaves nothing
// behind. Attachments are read from the folders beside tessary_path (none when it is empty). Fails with the
// failing step's message.
[[nodiscard]] std::expected<MarkdownExportSummary, Error> export_markdown(const NotebookDocument &data,
                                                                          const std::filesystem::path &tessary_path,
                                                                          const std::filesystem::path &out_dir);

} // namespace tessary
