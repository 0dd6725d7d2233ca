// The one writer of the plain file's layout. It walks a notebook laid out in tree order, made from the document
// itself or from its frozen copy, so both give the same bytes by construction.
#pragma once

#include "notebook/document.h"
#include "notebook/error.h"
#include "notebook/file_identity.h"
#include "notebook/frozen_notebook.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tessary {

// A notebook as the writer walks it: the notebook's own members, and every note's members with its depth, in tree
// order (a note's sub-notes are the notes after it that lie deeper). It points into what it was made from.
struct NotebookTree
{
    struct Note
    {
        const Json *members;
        int depth;
    };
    const Json *members = nullptr;
    std::vector<Note> notes;
};
NotebookTree tree_of(const NotebookDocument &doc);
NotebookTree tree_of(const FrozenNotebook &frozen);

// The plain file's bytes. A record's list member (`notes` or `children`) is written from its sub-notes, after any
// elements the member itself holds; a record without that member, or one that is not an object or is empty,
// leaves its sub-notes out. Throws OutputTooLarge past the bound.
std::string write_notebook(const NotebookTree &tree);

// Writes the plain file as write_file_atomically does, handed to the disk in pieces while it is made, so the
// written form is never whole in memory. Fails (OutputTooLarge and the rest) as guard_output turns them.
// runs_apart: a big notebook has runs of its notes written by other jobs meanwhile.
[[nodiscard]] std::expected<void, Error> save_notebook_tree(const std::filesystem::path &filepath,
                                                            const NotebookTree &tree, bool runs_apart,
                                                            const FileIdentity *expected, FileIdentity *written);
// Writes the notebook as save_tessary does: a plain one streamed as above, an encrypted one sealed whole.
[[nodiscard]] std::expected<void, Error> save_notebook(const std::filesystem::path &filepath, const NotebookTree &tree,
                                                       bool runs_apart, const std::string &password,
                                                       const FileIdentity *expected, FileIdentity *written);

} // namespace tessary
