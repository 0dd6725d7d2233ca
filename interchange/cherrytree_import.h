// Import of a CherryTree notebook: the XML file (.ctd) and the SQLite file (.ctb); the encrypted forms are refused.
#pragma once

#include "interchange/import_attachments.h"
#include "notebook/document.h"
#include "notebook/error.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace tessary {

struct CherryTreeSummary
{
    std::size_t notes = 0;
    std::size_t images = 0;  // embedded pictures placed into images/ (written, or found there already)
    std::size_t docs = 0;    // embedded files placed into docs/ (written, or found there already)
    std::size_t tables = 0;  // tables dropped
    std::size_t anchors = 0; // anchors dropped
    std::size_t other = 0;   // pictures in a format the notebook does not store, and other objects dropped
};

struct CherryTreeImport
{
    NotebookDocument doc;
    CherryTreeSummary summary;
    ImportAttachments placed; // placed.roll_back() takes them away when the notebook cannot be written
};

// Reads the node tree: names as titles, the plain text of rich-text nodes (formatting dropped, line breaks kept),
// the text of code nodes and code boxes, embedded PNG and JPEG pictures as pictures and embedded files as
// documents of the note, placed into the folders beside `notebook` (the file the notebook is to be written to).
// Fails, with every attachment it placed taken away again, on a file that cannot be read, is no CherryTree
// notebook, is broken XML or SQL, or is encrypted (.ctz, .ctx).
[[nodiscard]] std::expected<CherryTreeImport, Error> import_cherrytree(const std::filesystem::path &source,
                                                                       const std::filesystem::path &notebook);

// The summary as one line: "5 notes, 1 picture, 0 documents; dropped: 1 table, 0 anchors, 0 other objects".
std::string cherrytree_summary_line(const CherryTreeSummary &summary);

} // namespace tessary
