// Import of a folder of Markdown files (a vault of a Markdown editor, or a folder this program exported).
#pragma once

#include "interchange/import_attachments.h"
#include "notebook/document.h"
#include "notebook/error.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace tessary {

// The largest text file read as a note: a bigger one cannot be a note anyone edits, and is refused.
inline constexpr std::uintmax_t MAX_IMPORTED_TEXT_BYTES = std::uintmax_t(256) << 20;

struct MarkdownImportSummary
{
    std::size_t notes = 0;
    std::size_t images = 0;   // pictures placed into images/ (written, or found there already)
    std::size_t docs = 0;     // documents placed into docs/ (written, or found there already)
    std::size_t hidden = 0;   // hidden files and folders passed over
    std::size_t not_text = 0; // files that are no Markdown or text file (nor used by a note), or not UTF-8
    std::size_t outside = 0;  // symbolic links, and links of the text, that lead out of the folder
};

struct MarkdownImport
{
    NotebookDocument doc;
    MarkdownImportSummary summary;
    ImportAttachments placed; // placed.roll_back() takes them away when the notebook cannot be written
};

// Reads the folder: each folder with Markdown files in it (at any depth) becomes a note with its files and
// folders as sub-notes, each .md or .markdown file a note titled by its name (the text as written, line
// ends made line feeds). A folder's own text is <folder>/<folder>.md, or <folder>.md beside it. Order and exact
// titles come from the folder's order file when the export wrote one, else folders first, then files, by name.
// Images and links of the text that lead to files in the folder, and the wiki links and embeds of vault editors
// ([[file.pdf]], ![[picture.png]], found by name anywhere in the folder), become pictures (PNG and JPEG files) and
// documents of the note, placed into the folders beside `notebook` (the file the notebook is to be written to);
// everything else stays text. Fails, with every attachment it placed taken away again, when the folder cannot
// be listed, a text file cannot be read or is larger than MAX_IMPORTED_TEXT_BYTES, or an attachment cannot be
// placed. The caller writes the notebook.
[[nodiscard]] std::expected<MarkdownImport, Error> import_markdown(const std::filesystem::path &folder,
                                                                   const std::filesystem::path &notebook);

// The summary as one line: "12 notes, 3 pictures, 1 document; passed over: 2 hidden, 1 not text, 0 outside".
std::string markdown_summary_line(const MarkdownImportSummary &summary);

} // namespace tessary
