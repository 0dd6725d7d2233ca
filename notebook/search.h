// Search over the notes of a notebook: which notes hold a term, and the rows the results list shows for each.
#pragma once

#include "notebook/document.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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

// The results of one search in tree order. The rows are views into a few immutable texts (one per run of notes
// searched), so a search matching every note of a big notebook makes a few allocations rather than two per row;
// copies share those texts.
class SearchResults
{
public:
    using const_iterator = std::vector<SearchResult>::const_iterator;

    std::size_t size() const { return _rows ? _rows->items.size() : 0; }
    bool empty() const { return size() == 0; }
    const SearchResult &operator[](std::size_t k) const { return _rows->items[k]; }
    const_iterator begin() const { return items().begin(); }
    const_iterator end() const { return items().end(); }

private:
    friend class SearchIndex;
    struct Rows
    {
        std::vector<std::string> texts;
        std::vector<SearchResult> items;
    };
    const std::vector<SearchResult> &items() const;
    // Shared by the copies; the index that made them reuses their memory only once no copy is left.
    std::shared_ptr<Rows> _rows;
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

// The open note as the editor shows it, searched in place of its stored content.
struct ShownNote
{
    const NoteNode *node = nullptr; // none: every note is searched as stored
    std::string_view content;       // the content a flush of the editor would store now
    std::uint64_t version = 0;      // a new next_text_version() whenever content changes
};

// What the search keeps per note so that a key stroke neither lower-cases the notebook again nor copies it:
// the lower-cased title, and only the places where lower-casing the content changes more than an ASCII letter
// (most notes have none; their content is matched in place, folding A-Z on the fly). An entry is remade when
// its note's text_version() or the identity or size of its stored texts changes, so results always equal a
// fresh search of the stored contents. When a term extends the previous one, only the notes that matched it,
// and notes whose text_version() changed since, are searched again (a note that did not match is not looked at
// again until its version changes, so code writing its members directly must call touch()).
class SearchIndex
{
public:
    // Every matching note of doc in tree order, with its rows; empty when the term is empty. shown.node, when
    // set, is searched with shown.content instead of its stored content.
    SearchResults search(const NotebookDocument &doc, std::string_view field_text, const ShownNote &shown = {});

    // Makes missing or outdated entries for about `budget` of time, continuing in tree order where the last call
    // stopped (from the top if the tree changed there); true once every note of doc has been visited since the
    // last clear().
    bool prepare(const NotebookDocument &doc, std::chrono::steady_clock::duration budget);

    // Room for the entries of `notes` notes, so that filling the cache never stops for one long rehash.
    void reserve(std::size_t notes) { _entries.reserve(notes); }

    void invalidate(const NoteNode *node);
    void clear();
    std::size_t size() const { return _entries.size(); }
    std::size_t memory_bytes() const; // an estimate of what the entries hold

private:
    // A code point whose lower-casing is not its ASCII fold, with what it lower-cases to.
    struct Replacement
    {
        std::size_t source_begin;
        std::uint32_t lower_offset; // into Extra::replaced
        std::uint16_t source_length;
        std::uint16_t lower_length;
    };
    // Held only by notes with invalid UTF-8 or with such replacements.
    struct Extra
    {
        std::string repaired; // the content with invalid UTF-8 replaced, only when it had any
        std::vector<Replacement> replacements;
        std::string replaced;
    };
    struct Entry
    {
        std::uint64_t version = 0;      // of the content the entry was made from; 0 = not made
        std::uint64_t node_version = 0; // of the note's own texts then
        const std::string *title_object = nullptr;
        std::size_t title_size = 0;
        const char *content_data = nullptr;
        std::size_t content_size = 0;
        std::string lower_title;
        std::unique_ptr<Extra> extra;
        std::uint64_t seen = 0; // generation of the last search that tested the note
        bool matched = false;   // whether it matched that search's term
    };
    struct Texts
    {
        const std::string &title;
        std::string_view content;
        std::uint64_t version;      // of content: the note's own, or the shown text's
        std::uint64_t node_version; // of the note (its title)
    };
    struct Hit
    {
        std::size_t begin, end; // bytes of the searched content
    };
    // What one search tests its notes against.
    struct Pass
    {
        std::string_view term;
        bool narrow;              // the term extends the previous one: notes that failed that one fail this one
        std::uint64_t previous;   // the generation of the previous search
        std::uint64_t generation; // of this one
    };
    // A note of the search in tree order, with its entry once found.
    struct Slot
    {
        NoteNode *node;
        Entry *entry;
    };
    static bool _is_current(const Entry &e, const Texts &texts);
    static void _refresh(Entry &e, const Texts &texts);
    static std::string_view _source(const Entry &e, std::string_view content);
    static std::optional<Hit> _first_hit(const Entry &e, std::string_view source, std::string_view term);

    // The stages of search(), in order.
    void _walk_tree(const NotebookDocument &doc); // every note into _notes, in tree order
    static void _walk_subtrees(std::span<const std::unique_ptr<NoteNode>> tops, std::vector<Slot> &out);
    void _find_entries(const NoteNode *shown_node); // each note's entry (made when missing); the new _order
    std::shared_ptr<SearchResults::Rows> _rows_to_write(std::size_t runs); // and _places, emptied, one per run
    void _search_run(const Pass &pass, const ShownNote &shown, std::size_t run, std::string &text); // on any thread
    static void _prefetch_ahead(std::span<const Slot> run, std::size_t k); // the memory of run[k + a few]
    void _forget_gone_notes(std::uint64_t generation);                     // entries the search did not meet
    SearchResults _gather_results(std::shared_ptr<SearchResults::Rows> rows);

    // Entries by note; the node-based map keeps each Entry at one address, so _order can point into it.
    std::unordered_map<const NoteNode *, Entry> _entries;
    // The notes of the last search in tree order with their entries: while the tree is unchanged, each note is
    // found at its position without hashing.
    std::vector<std::pair<const NoteNode *, Entry *>> _order;
    Entry _shown;                  // the open note as shown
    std::string _last_term;        // the term of the last search (generation _generation)
    std::size_t _last_matches = 0; // and how many notes matched it
    std::uint64_t _generation = 0;
    // Where prepare() goes on: the positions and notes on the way from the top-level list to the next note.
    struct PrepareStep
    {
        std::size_t index;
        const NoteNode *node;
    };
    std::vector<PrepareStep> _prepare_path;
    bool _prepare_done = false;     // every note visited since the last clear()
    bool _prepare_in_order = false; // prepare() adds to _order the notes it meets
    std::vector<Slot> _notes;       // the notes of the last search (memory kept between keys)
    std::vector<std::vector<Slot>> _walk_parts;
    // Where the rows of each run of notes begin in its text; kept between keys with their memory.
    struct RowPlace
    {
        NoteNode *node;
        std::size_t title_begin, snippet_begin, snippet_end;
    };
    std::vector<std::vector<RowPlace>> _places;
    // The rows of the last two searches: once no results share them, the next search writes into their memory
    // instead of asking for (and touching) fresh megabytes on a big notebook.
    std::shared_ptr<SearchResults::Rows> _recent_rows[2];
};

// A search without a lasting cache: what the results list shows for field_text over doc.
SearchResults search_notes(const NotebookDocument &doc, std::string_view field_text);

} // namespace tessary
