// Search over the notes of a notebook: which notes hold a term, and the rows the results list shows for each.
#pragma once

#include "notebook/document.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessary {

// One result; the rows are views into the text its SearchResults holds, valid as long as any copy of it lives.
struct SearchResult
{
    NoteNode *node;               // the matching note, by identity
    std::string_view title_row;   // "📄 " + the title as stored at search time
    std::string_view snippet_row; // three spaces + the snippet

    std::string_view snippet() const { return snippet_row.substr(3); }
};

// The results of one search in tree order. All rows share one immutable text, so a search matching every note
// of a big notebook makes two allocations rather than two per row; copies share that text.
class SearchResults
{
  public:
    using const_iterator = std::vector<SearchResult>::const_iterator;

    std::size_t size() const { return _items.size(); }
    bool empty() const { return _items.empty(); }
    const SearchResult &operator[](std::size_t k) const { return _items[k]; }
    const_iterator begin() const { return _items.begin(); }
    const_iterator end() const { return _items.end(); }

  private:
    friend class SearchIndex;
    std::shared_ptr<const std::string> _text;
    std::vector<SearchResult> _items;
};

// The term a field text stands for: white space trimmed at both ends, then full Unicode lower-casing.
std::string search_term(std::string_view field_text);

// Positions of a lower-cased text mapped back to the text it came from. Full lower-casing can change lengths
// (U+0130 becomes two code points, U+212A shrinks from three bytes to one), so a hit found in the lower-cased text
// is located in the original through these shifts before a snippet is cut from it.
struct LoweredText
{
    struct Shift
    {
        std::size_t lower_begin; // byte offset in `lower` where a length-changing replacement starts
        std::size_t lower_length;
        std::size_t source_begin; // and where the code point it replaces starts in the original
        std::size_t source_length;
    };
    std::string lower;
    std::vector<Shift> shifts; // in increasing order; empty when every offset is the same in both texts

    // Byte offset in the original for a byte offset in `lower`. Inside a replacement, a start rounds down to the
    // replaced code point's start and an end rounds up to its end.
    std::size_t source_offset(std::size_t lower_offset, bool is_end) const;
};

// Full Unicode lower-casing (as to_lower) of valid UTF-8, with the offset map back to the input.
LoweredText lower_with_offsets(std::string_view utf8);

// The snippet for a hit over bytes [hit_begin, hit_end) of `content` (valid UTF-8): up to 30 characters before
// it and 50 after, "…" where the content goes on, line feeds as spaces.
std::string hit_snippet(std::string_view content, std::size_t hit_begin, std::size_t hit_end);
// The snippet for a note that matches only by its title: the first 80 characters, line feeds as spaces.
std::string title_only_snippet(std::string_view content);

// Lower-cased titles and contents per note, so that searching on every key stroke does not lower-case the whole
// notebook again. Each entry keeps a copy of the texts it was made from and is remade whenever the note's stored
// title or content differs, so results always equal a fresh search of the stored contents, even for a change
// nobody reported; invalidate() and clear() only free memory early.
class SearchIndex
{
  public:
    // Every matching note of doc in tree order, with its rows; empty when the term is empty.
    SearchResults search(const NotebookDocument &doc, std::string_view field_text);

    void invalidate(const NoteNode *node);
    void clear();
    std::size_t size() const { return _entries.size(); }

  private:
    struct Entry
    {
        std::string title;   // as stored when the entry was made
        std::string content; // as stored when the entry was made
        std::string lower_title;
        LoweredText lower_content;
        std::string valid_content; // the content with invalid UTF-8 replaced, only when it had any
        bool content_was_valid = true;
        std::uint64_t seen = 0; // generation of the last search that visited the note
    };
    Entry &_entry_for(const NoteNode *node, std::size_t position);
    static void _refresh(Entry &e, const std::string &title, const std::string &content);

    // Entries by note; the node-based map keeps each Entry at one address, so _order can point into it.
    std::unordered_map<const NoteNode *, Entry> _entries;
    // The notes of the last search in tree order with their entries: while the tree is unchanged, each note is
    // found at its position without hashing.
    std::vector<std::pair<const NoteNode *, Entry *>> _order;
    std::uint64_t _generation = 0;
};

// A search without a lasting cache: what the results list shows for field_text over doc.
SearchResults search_notes(const NotebookDocument &doc, std::string_view field_text);

} // namespace tessary
