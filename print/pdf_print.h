// Printing notes to a PDF beside the notebook: the elements per scope, our own A4 page layout, the file name.
// Needs a QGuiApplication (fonts); touches no window state and never writes the notebook.
#pragma once

#include "notebook/document.h"
#include "notebook/error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

namespace print_scope {
inline constexpr std::string_view CURRENT = "current";
inline constexpr std::string_view TREE = "tree";
inline constexpr std::string_view HEADINGS = "headings";
inline constexpr std::string_view ALL = "all";
} // namespace print_scope

enum class PrintScope
{
    Current,  // the given note at depth 0, without its children
    Tree,     // every note with its text
    Headings, // every note's title only
    All       // the same output as Tree
};

// The scope for one of the values above; none for anything else.
std::optional<PrintScope> parse_print_scope(std::string_view value);

// required name: _safe. Escapes paragraph text for the writer's markup: "&", then "<" and ">".
std::string safe(std::string_view text);

struct PrintElement
{
    enum class Kind
    {
        Title, // NoteTitle paragraph
        Body,  // NoteBody paragraph
        Space  // vertical space of `space_cm`
    } kind;
    std::string markup; // escaped paragraph text (empty for a space)
    double space_cm = 0.0;
};

// The flow of paragraphs and spaces a scope prints; `current` is used (and needed) only by PrintScope::Current,
// where nullptr gives no elements.
std::vector<PrintElement> collect_print_elements(const NotebookDocument &doc, PrintScope scope,
                                                 const NoteNode *current);

// `<stem>_print_<unix seconds>.pdf` in the notebook's folder.
std::filesystem::path print_output_path(const std::filesystem::path &notebook_path, std::int64_t unix_seconds);

// Lays the elements out on A4 pages with 2 cm margins and writes the PDF at path, replacing a file of that name;
// the file is written whole or not at all. Fails with the writer's or the file system's message.
[[nodiscard]] std::expected<void, Error> write_print_pdf(const std::vector<PrintElement> &elements,
                                                         const std::filesystem::path &path,
                                                         const std::string &document_title = "");

// Prints the scope to print_output_path(notebook_path, now) and returns that path. Fails with print_no_note when
// the scope is Current and there is no current note, print_no_file when there is no notebook path, or the
// writer's message.
[[nodiscard]] std::expected<std::filesystem::path, Error> print_pdf(const NotebookDocument &doc, PrintScope scope,
                                                                    const NoteNode *current,
                                                                    const std::filesystem::path &notebook_path);

} // namespace tessary
