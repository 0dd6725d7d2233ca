// Matching and replacing a term in note texts, outside the content markers.
#include "notebook/find_replace.h"

#include "notebook/markers.h"
#include "notebook/search.h"
#include "notebook/unicode.h"
#include "notebook/utf8.h"

#include <unicode/uchar.h>

#include <optional>
#include <utility>

namespace tessary {

namespace {

bool is_word_char(std::uint32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    const auto cp = static_cast<UChar32>(c);
    return u_isalnum(cp) || (U_GET_GC_MASK(cp) & U_GC_M_MASK) != 0;
}

// The code point starting at byte i, or none (end of text, ill-formed bytes).
std::optional<std::uint32_t> code_point_at(std::string_view s, std::size_t i)
{
    if (i >= s.size())
        return std::nullopt;
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    if (p[i] < 0x80)
        return p[i];
    std::uint32_t cp = 0;
    if (decode_utf8(p, s.size(), i, cp) == 0)
        return std::nullopt;
    return cp;
}

// The code point ending right before byte i, or none.
std::optional<std::uint32_t> code_point_before(std::string_view s, std::size_t i)
{
    if (i == 0 || i > s.size())
        return std::nullopt;
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    if (p[i - 1] < 0x80)
        return p[i - 1];
    std::size_t start = i - 1;
    while (start > 0 && i - start < 4 && (p[start] & 0xC0) == 0x80)
        --start;
    std::uint32_t cp = 0;
    const std::size_t len = decode_utf8(p, s.size(), start, cp);
    if (len == 0 || start + len != i)
        return std::nullopt;
    return cp;
}

bool word_at(std::optional<std::uint32_t> c)
{
    return c && is_word_char(*c);
}

// Whether [begin, end) of text stands as a whole word: where the term begins (ends) with a word character, the
// character before (after) it is none.
bool whole_word_at(std::string_view text, std::size_t begin, std::size_t end)
{
    if (begin >= end)
        return false;
    if (word_at(code_point_at(text, begin)) && word_at(code_point_before(text, begin)))
        return false;
    if (word_at(code_point_before(text, end)) && word_at(code_point_at(text, end)))
        return false;
    return true;
}

std::string ascii_folded(std::string_view s)
{
    std::string out(s);
    for (char &ch : out)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

using MarkerList = std::vector<std::pair<ContentPiece::Kind, std::string_view>>;

MarkerList markers_of(std::string_view content)
{
    MarkerList out;
    for (const ContentPiece &p : split_markers(content))
        if (p.kind != ContentPiece::Kind::Text)
            out.emplace_back(p.kind, p.text);
    return out;
}

// content with the given matches (in order) replaced.
std::string with_replacements(std::string_view content, const std::vector<TextMatch> &matches,
                              std::string_view replacement)
{
    std::string out;
    out.reserve(content.size() + matches.size() * replacement.size());
    std::size_t from = 0;
    for (const TextMatch &m : matches) {
        out.append(content.substr(from, m.begin - from));
        out.append(replacement);
        from = m.end;
    }
    out.append(content.substr(from));
    return out;
}

} // namespace

std::vector<TextMatch> find_in_text(std::string_view text, std::string_view term, const FindOptions &options)
{
    std::vector<TextMatch> out;
    if (term.empty() || text.empty())
        return out;
    auto accept = [&](std::size_t begin, std::size_t end) {
        if (!out.empty() && begin < out.back().end)
            return false; // two hits inside one code point's lower-casing
        if (options.whole_word && !whole_word_at(text, begin, end))
            return false;
        out.push_back({begin, end});
        return true;
    };
    if (options.match_case) {
        for (std::size_t pos = text.find(term); pos != std::string_view::npos; pos = text.find(term, pos)) {
            pos = accept(pos, pos + term.size()) ? pos + term.size() : pos + 1;
        }
        return out;
    }
    // Ignoring case: the hit is found in the lower-cased text and located in the original through the offset map.
    const bool valid = is_valid_utf8(text);
    const LoweredText lowered = valid ? lower_with_offsets(text) : LoweredText{ascii_folded(text), {}};
    const std::string lower_term = valid && is_valid_utf8(term) ? to_lower(term) : ascii_folded(term);
    if (lower_term.empty())
        return out;
    const std::string_view haystack = lowered.lower;
    for (std::size_t pos = haystack.find(lower_term); pos != std::string_view::npos;
         pos = haystack.find(lower_term, pos)) {
        const std::size_t begin = lowered.source_offset(pos, false);
        const std::size_t end = lowered.source_offset(pos + lower_term.size(), true);
        pos = accept(begin, end) ? pos + lower_term.size() : pos + 1;
    }
    return out;
}

std::vector<TextMatch> find_in_content(std::string_view content, std::string_view term, const FindOptions &options)
{
    std::vector<TextMatch> out;
    if (term.empty())
        return out;
    for (const ContentPiece &piece : split_markers(content)) {
        if (piece.kind != ContentPiece::Kind::Text)
            continue;
        for (const TextMatch &m : find_in_text(piece.text, term, options))
            out.push_back({piece.offset + m.begin, piece.offset + m.end});
    }
    return out;
}

ContentReplacement replace_in_content(std::string_view content, std::string_view term, std::string_view replacement,
                                      const FindOptions &options)
{
    const std::vector<TextMatch> matches = find_in_content(content, term, options);
    if (matches.empty())
        return {std::string(content), 0};
    const MarkerList before = markers_of(content);
    std::string all = with_replacements(content, matches, replacement);
    if (markers_of(all) == before)
        return {std::move(all), matches.size()};
    // Rare: some replacement joins with the text around it into a marker (or into a longer one). Matches are
    // taken one by one from the left, each kept only when the markers stay those of the content.
    std::vector<TextMatch> kept;
    for (const TextMatch &m : matches) {
        kept.push_back(m);
        const std::string candidate = with_replacements(content, kept, replacement);
        if (markers_of(candidate) != before)
            kept.pop_back();
    }
    return {with_replacements(content, kept, replacement), kept.size()};
}

std::vector<NoteReplacement> replace_in_notes(const NotebookDocument &doc, std::string_view term,
                                              std::string_view replacement, const FindOptions &options)
{
    std::vector<NoteReplacement> out;
    if (term.empty())
        return out;
    for (const TreeEntry &e : tree_order(doc)) {
        ContentReplacement r = replace_in_content(e.node->content(), term, replacement, options);
        if (r.count > 0)
            out.push_back({e.node, r.count, std::move(r.content)});
    }
    return out;
}

} // namespace tessary
