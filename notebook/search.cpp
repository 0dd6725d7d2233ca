// Term matching and snippets for the search panel and `tessary search`, with the per-note lower-case cache.
#include "notebook/search.h"

#include "notebook/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

namespace tessary {

namespace {

constexpr std::size_t CHARS_BEFORE = 30;
constexpr std::size_t CHARS_AFTER = 50;
constexpr std::size_t TITLE_ONLY_CHARS = 80;
constexpr std::string_view ELLIPSIS = "…";
constexpr std::string_view TITLE_PREFIX = "📄 ";
constexpr std::string_view SNIPPET_PREFIX = "   ";

bool is_ascii(std::string_view text)
{
    for (unsigned char ch : text)
        if (ch >= 0x80)
            return false;
    return true;
}

bool is_valid_utf8(std::string_view text)
{
    const auto *s = reinterpret_cast<const uint8_t *>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < n) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0)
            return false;
    }
    return true;
}

bool is_continuation(char ch)
{
    return (static_cast<unsigned char>(ch) & 0xC0) == 0x80;
}

// Byte offset after up to `count` code points from `from` (or before them, going back).
std::size_t advance_code_points(std::string_view text, std::size_t from, std::size_t count)
{
    std::size_t pos = from;
    for (std::size_t k = 0; k < count && pos < text.size(); ++k) {
        ++pos;
        while (pos < text.size() && is_continuation(text[pos]))
            ++pos;
    }
    return pos;
}

std::size_t retreat_code_points(std::string_view text, std::size_t from, std::size_t count)
{
    std::size_t pos = from;
    for (std::size_t k = 0; k < count && pos > 0; ++k) {
        --pos;
        while (pos > 0 && is_continuation(text[pos]))
            --pos;
    }
    return pos;
}

void append_with_spaces_for_line_feeds(std::string &out, std::string_view part)
{
    const std::size_t first = out.size();
    out.append(part);
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(), '\n', ' ');
}

const char *find_bytes(std::string_view haystack, std::string_view needle)
{
#if defined(__GLIBC__)
    // glibc's two-way memmem scans the 20 MB of a big notebook several times faster than a first-byte loop.
    return static_cast<const char *>(memmem(haystack.data(), haystack.size(), needle.data(), needle.size()));
#else
    const std::size_t pos = haystack.find(needle);
    return pos == std::string_view::npos ? nullptr : haystack.data() + pos;
#endif
}

std::string lower_title(std::string_view title)
{
    return is_valid_utf8(title) ? lower_with_offsets(title).lower : to_lower(title);
}

const std::string &empty_text()
{
    static const std::string empty;
    return empty;
}

struct NoteTexts
{
    const std::string &title;
    const std::string &content;
};

// Both texts in one pass over the node's members (a member that is absent or not text reads as empty), since
// looking each up by name scans the members twice per note and key stroke.
NoteTexts note_texts(const NoteNode &node)
{
    const std::string *title = &empty_text();
    const std::string *content = &empty_text();
    if (node.members.is_object()) {
        bool have_title = false, have_content = false;
        for (const auto &[key, value] : node.members.items()) {
            if (!have_title && key == "title") {
                have_title = true;
                if (value.is_string())
                    title = &value.get_ref<const std::string &>();
            } else if (!have_content && key == "content") {
                have_content = true;
                if (value.is_string())
                    content = &value.get_ref<const std::string &>();
            }
            if (have_title && have_content)
                break;
        }
    }
    return {*title, *content};
}

} // namespace

std::string search_term(std::string_view field_text)
{
    return to_lower(strip(field_text));
}

std::size_t LoweredText::source_offset(std::size_t lower_offset, bool is_end) const
{
    // The last shift starting at or before the offset decides; before the first one both texts agree.
    auto it = std::upper_bound(shifts.begin(), shifts.end(), lower_offset,
                               [](std::size_t off, const Shift &s) { return off < s.lower_begin; });
    if (it == shifts.begin())
        return lower_offset;
    const Shift &s = *std::prev(it);
    const std::size_t lower_end = s.lower_begin + s.lower_length;
    if (lower_offset >= lower_end)
        return s.source_begin + s.source_length + (lower_offset - lower_end);
    if (lower_offset == s.lower_begin || !is_end)
        return s.source_begin;
    return s.source_begin + s.source_length;
}

LoweredText lower_with_offsets(std::string_view utf8)
{
    LoweredText out;
    if (is_ascii(utf8)) {
        out.lower.assign(utf8);
        for (char &ch : out.lower)
            if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<char>(ch - 'A' + 'a');
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Edits edits;
    icu::StringByteSink<std::string> sink(&out.lower, static_cast<int32_t>(utf8.size()));
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())), sink, &edits,
                              status);
    if (U_FAILURE(status)) {
        // Out of memory in ICU: keep matching right; snippet positions stay the original's.
        out.lower = to_lower(utf8);
        out.shifts.clear();
        return out;
    }
    icu::Edits::Iterator it = edits.getFineChangesIterator();
    while (it.next(status)) {
        if (it.oldLength() != it.newLength())
            out.shifts.push_back({static_cast<std::size_t>(it.destinationIndex()),
                                  static_cast<std::size_t>(it.newLength()), static_cast<std::size_t>(it.sourceIndex()),
                                  static_cast<std::size_t>(it.oldLength())});
    }
    return out;
}

namespace {

void append_hit_snippet(std::string &out, std::string_view content, std::size_t hit_begin, std::size_t hit_end)
{
    const std::size_t start = retreat_code_points(content, hit_begin, CHARS_BEFORE);
    const std::size_t end = advance_code_points(content, hit_end, CHARS_AFTER);
    if (start > 0)
        out.append(ELLIPSIS);
    append_with_spaces_for_line_feeds(out, content.substr(start, end - start));
    if (end < content.size())
        out.append(ELLIPSIS);
}

void append_title_only_snippet(std::string &out, std::string_view content)
{
    append_with_spaces_for_line_feeds(out, content.substr(0, advance_code_points(content, 0, TITLE_ONLY_CHARS)));
}

} // namespace

std::string hit_snippet(std::string_view content, std::size_t hit_begin, std::size_t hit_end)
{
    std::string out;
    append_hit_snippet(out, content, hit_begin, hit_end);
    return out;
}

std::string title_only_snippet(std::string_view content)
{
    std::string out;
    append_title_only_snippet(out, content);
    return out;
}

void SearchIndex::_refresh(Entry &e, const std::string &title, const std::string &content)
{
    // A full comparison with the texts the entry was made from costs one memcmp per note and catches every
    // change, whether or not the editor reported it.
    if (e.seen == 0 || e.title != title) {
        e.title = title;
        e.lower_title = lower_title(title);
    }
    if (e.seen == 0 || e.content != content) {
        e.content = content;
        e.content_was_valid = is_valid_utf8(content);
        e.valid_content = e.content_was_valid ? std::string() : to_utf8(to_u32(content));
        e.lower_content = lower_with_offsets(e.content_was_valid ? e.content : e.valid_content);
    }
}

SearchIndex::Entry &SearchIndex::_entry_for(const NoteNode *node, std::size_t position)
{
    if (position < _order.size() && _order[position].first == node)
        return *_order[position].second;
    return _entries[node];
}

SearchResults SearchIndex::search(const NotebookDocument &doc, std::string_view field_text)
{
    SearchResults results;
    const std::string term = search_term(field_text);
    if (term.empty())
        return results;
    ++_generation;
    const std::vector<TreeEntry> order = tree_order(doc);
    std::vector<std::pair<const NoteNode *, Entry *>> visited;
    visited.reserve(order.size());
    // Rows go into one text; their places are kept as offsets until it stops growing.
    struct Place
    {
        NoteNode *node;
        std::size_t title_begin, snippet_begin, snippet_end;
    };
    std::vector<Place> places;
    auto text = std::make_shared<std::string>();
    for (std::size_t position = 0; position < order.size(); ++position) {
        const TreeEntry &te = order[position];
        const NoteTexts texts = note_texts(*te.node);
        Entry &e = _entry_for(te.node, position);
        _refresh(e, texts.title, texts.content);
        e.seen = _generation;
        visited.emplace_back(te.node, &e);

        const std::string_view source = e.content_was_valid ? e.content : e.valid_content;
        const char *hit = find_bytes(e.lower_content.lower, term);
        if (!hit && !find_bytes(e.lower_title, term))
            continue;
        const std::size_t title_begin = text->size();
        text->append(TITLE_PREFIX).append(e.title);
        const std::size_t snippet_begin = text->size();
        text->append(SNIPPET_PREFIX);
        if (hit) {
            const auto lower_begin = static_cast<std::size_t>(hit - e.lower_content.lower.data());
            append_hit_snippet(*text, source, e.lower_content.source_offset(lower_begin, false),
                               e.lower_content.source_offset(lower_begin + term.size(), true));
        } else {
            append_title_only_snippet(*text, source);
        }
        places.push_back({te.node, title_begin, snippet_begin, text->size()});
    }
    _order = std::move(visited);
    // Entries of notes no longer in the notebook are dropped so the cache never outgrows it.
    if (_entries.size() > order.size())
        std::erase_if(_entries, [this](const auto &kv) { return kv.second.seen != _generation; });

    const std::string_view all(*text);
    results._items.reserve(places.size());
    for (const Place &p : places)
        results._items.push_back({p.node, all.substr(p.title_begin, p.snippet_begin - p.title_begin),
                                  all.substr(p.snippet_begin, p.snippet_end - p.snippet_begin)});
    results._text = std::move(text);
    return results;
}

void SearchIndex::invalidate(const NoteNode *node)
{
    std::erase_if(_order, [node](const auto &slot) { return slot.first == node; });
    _entries.erase(node);
}

void SearchIndex::clear()
{
    _order.clear();
    _entries.clear();
}

SearchResults search_notes(const NotebookDocument &doc, std::string_view field_text)
{
    SearchIndex index;
    return index.search(doc, field_text);
}

} // namespace tessary
