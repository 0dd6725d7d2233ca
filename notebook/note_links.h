// Links between notes written in the text as [[Title]] or [[Parent/Child]]: finding them, resolving them to notes,
// rewriting them when the note they name is renamed or moved, and the ranking of titles for going to a note.
#pragma once

#include "notebook/document.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessary {

// One link in a text, in the text's own code units: [start, end) covers "[[" to "]]", the target lies inside.
struct NoteLink
{
    std::size_t start = 0, end = 0;
    std::size_t target_start = 0, target_end = 0;
};

// Every link of a text, left to right. A link is "[[", a target of characters none of which is '[', ']' or a line
// break and which holds something besides white space, then "]]"; a target beginning with "IMG:" or "DOC:" is
// an attachment marker, never a link.
std::vector<NoteLink> find_note_links(std::string_view text);
std::vector<NoteLink> find_note_links(std::u16string_view text);

// The titles a target names, top first: split at '/', each part without white space at its ends, empty parts
// left out.
std::vector<std::string> link_segments(std::string_view target);

// Text folded for matching: case folded, accents and other combining marks dropped ("Ação" and "acao" match).
std::u32string fold_for_matching(std::string_view utf8);

// Resolves link targets against one state of a notebook (rebuild it after the tree or a title changed).
class LinkResolver
{
public:
    explicit LinkResolver(const NotebookDocument &doc);

    // The notes a target names, in tree order: those whose title equals the whole target, and those whose last
    // titles of their title path equal the target's segments. Titles are compared as written; when no note
    // matches so, they are compared folded. Empty when none matches; more than one when it is ambiguous.
    std::vector<NoteNode *> resolve(std::string_view target) const;

    // The shortest target naming only this note, starting from `segments` titles of its path (at least one),
    // growing as needed; the whole path when no shorter one is unique; empty when a title it needs cannot be
    // spelt in a link (untitled, or holding a bracket or a line break).
    std::string target_for(const NoteNode *node, std::size_t segments = 1) const;

private:
    std::vector<NoteNode *> matches(const std::vector<std::string> &segments, std::string_view whole,
                                    bool folded) const;
    void fold_titles() const; // the folded map, made when a target first needs it
    std::unordered_map<std::string, std::vector<NoteNode *>> _by_title;          // stripped title -> notes, tree order
    mutable std::unordered_map<std::u32string, std::vector<NoteNode *>> _folded; // folded title -> notes
    mutable bool _folded_made = false;
    std::unordered_map<const NoteNode *, std::size_t> _order;
};

// A link that names one note: where it stands and how many titles it spelt.
struct LinkSite
{
    NoteNode *note = nullptr; // the note whose content holds it
    NoteLink link;            // in bytes of that content
    std::size_t segments = 1;
};

// The links in every note's content that name `target` and only it.
std::vector<LinkSite> links_to(const NotebookDocument &doc, const NoteNode *target);

// A note's content before and after its links were rewritten.
struct ContentChange
{
    NoteNode *note = nullptr;
    std::string before, after;
    std::size_t links = 0; // how many links of it changed
};

// After `target` was renamed or moved: the contents whose sites (found by links_to before the change, the
// contents unchanged since) no longer name it alone, with each such link rewritten to the shortest target that
// does (keeping as many titles as the link had when that is enough). Nothing for an untitled target.
std::vector<ContentChange> rewrite_links(const NotebookDocument &doc, const NoteNode *target,
                                         const std::vector<LinkSite> &sites);

// The titles of a notebook ranked for "go to note" as the user types.
class TitleRanking
{
public:
    explicit TitleRanking(const NotebookDocument &doc);

    struct Entry
    {
        NoteNode *node;
        std::string title; // as shown ("(sem título)" for an untitled note)
        std::string path;  // the title path joined by " / "
    };
    // The best `limit` notes for the query, best first. Every character of the query (folded, white space left
    // out) must appear in order in the note's title or its path. A whole title equal to the query comes first,
    // then a title beginning with it, then the query inside the title, then the rest, each by how tightly and at
    // which word starts its characters fall, the title before the path; ties keep tree order. An empty query
    // gives the notes in tree order.
    std::vector<const Entry *> rank(std::string_view query, std::size_t limit) const;
    std::size_t size() const { return _entries.size(); }

private:
    std::vector<Entry> _entries;
    std::vector<std::u32string> _title_keys, _path_keys; // folded
};

} // namespace tessary
