// Find and replace in note texts: matches of a term that never reach into a content marker, and the notes of a
// notebook with their texts after a replacement.
#pragma once

#include "notebook/document.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

struct FindOptions
{
    bool match_case = false; // off: both sides full-Unicode lower-cased, as the notebook search does
    bool whole_word = false; // no letter, digit, mark or '_' right before or after a match (where the term has one)
};

// A match over bytes [begin, end) of the searched text.
struct TextMatch
{
    std::size_t begin;
    std::size_t end;
    bool operator==(const TextMatch &) const = default;
};

// Matches of term in one plain run of text (no markers in it), left to right, none overlapping; none for an
// empty term. Text that is not valid UTF-8 is matched with only A-Z folded when case is ignored.
std::vector<TextMatch> find_in_text(std::string_view text, std::string_view term, const FindOptions &options);

// Matches in a note's stored content: each run between markers is searched on its own, so a match never starts,
// ends or lies inside a marker, nor spans one.
std::vector<TextMatch> find_in_content(std::string_view content, std::string_view term, const FindOptions &options);

struct ContentReplacement
{
    std::string content; // the content after the replacement (the same text when count is 0)
    std::size_t count = 0;
};

// Every match of find_in_content replaced by replacement. A match whose replacement would make a new marker out of
// the text around it, or change one, is left as it is (the markers of the result are always those of content).
ContentReplacement replace_in_content(std::string_view content, std::string_view term, std::string_view replacement,
                                      const FindOptions &options);

// One note that holds matches, with its content after the replacement.
struct NoteReplacement
{
    NoteNode *node;
    std::size_t count;
    std::string content;
};

// The notes of doc holding matches, in tree order, with their new contents; nothing is changed.
std::vector<NoteReplacement> replace_in_notes(const NotebookDocument &doc, std::string_view term,
                                              std::string_view replacement, const FindOptions &options);

} // namespace tessary
