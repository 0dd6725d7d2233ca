// Title paths, tree-state records and the A-Z order of sibling lists: the tree panel's pure work.
#pragma once

#include "notebook/document.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessary {

// The titles from a top-level note down to a note, titles as stored (an untitled note gives "").
using TitlePath = std::vector<std::string>;

// What the folder configuration keeps under `tree_state`.
struct TreeState
{
    std::vector<TitlePath> expanded; // in tree order; equal paths repeat
    TitlePath selected;              // empty when nothing is selected
    // The keyed form read from the file (an encrypted notebook's), still to be matched against its notes with
    // keyed_tree_state_from_json once the notebook is open.
    std::optional<Json> keyed;
};

// The note's title path; a note that is not in the notebook (a detached one) gets {its own title}.
TitlePath node_path(const NotebookDocument &doc, const NoteNode *node);
// Title paths of every note, parallel to tree_order(doc); built in one pass.
// Throws OutputTooLarge when the paths of a deeply nested tree would pass the output bound.
std::vector<TitlePath> title_paths(const std::vector<TreeEntry> &order);

// True when p is shorter than of and equal to its first entries.
bool is_proper_prefix(const TitlePath &p, const TitlePath &of);

// The record as JSON {"expanded": [[...], ...], "selected": [...]}, and back. Reading is lenient: members that
// are absent or of another type read as empty, and non-text titles inside a path are skipped.
Json tree_state_to_json(const TreeState &state);
TreeState tree_state_from_json(const Json &value);
// Whether a stored tree_state member holds anything to restore.
bool tree_state_is_empty(const TreeState &state);

// The record of an encrypted notebook, which names no title: "expanded" and "selected" stay empty and "keyed"
// holds {"salt": 16 random bytes in URL-safe Base64, "expanded": [digest, ...], "selected": digest or ""}, each
// digest the hex HMAC-SHA256 of a title path under a key derived from the password with PBKDF2-HMAC-SHA256
// (200,000 rounds, like the notebook file itself; the salt is the record's own and fresh at every write).
Json keyed_tree_state_to_json(const TreeState &state, const std::string &password);
// The title paths of the notebook's notes whose digests the keyed record holds; an empty state for a record that
// is not keyed, another password, or notes since renamed.
TreeState keyed_tree_state_from_json(const Json &keyed, const std::string &password, const NotebookDocument &doc);

// A-Z key: the title fully lower-cased; comparing keys as UTF-8 bytes compares them by code point.
std::string sort_key(const std::string &title);
// Stable sort of the list by sort_key, then of every sub-list, recursively (iterative, any depth).
void sort_recursive(NodeList &list);

// The order of one sibling list, by identity; owner nullptr is the notebook's top-level list.
struct SiblingOrder
{
    const NoteNode *owner;
    std::vector<const NoteNode *> order;
};
// Every non-empty sibling list of the notebook, top-level first.
std::vector<SiblingOrder> record_order(const NotebookDocument &doc);
// Puts each recorded list that still exists in the notebook back into its recorded order. Notes the record does
// not know (added or moved in since) follow the recorded ones, keeping their relative order; nothing is lost.
// Only pointers are compared: a record naming notes that are gone is harmless.
void restore_order(NotebookDocument &doc, const std::vector<SiblingOrder> &record);

} // namespace tessary
