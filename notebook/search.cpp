// Term matching and snippets for the search panel and `tessary search`, with the per-note lower-case cache.
#include "notebook/search.h"

#include "notebook/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessary {

namespace {

constexpr std::size_t CHARS_BEFORE = 30;
constexpr std::size_t CHARS_AFTER = 50;
constexpr std::size_t TITLE_ONLY_CHARS = 80;
constexpr std::string_view ELLIPSIS = "…";
constexpr std::string_view TITLE_PREFIX = "📄 ";
constexpr std::string_view SNIPPET_PREFIX = "   ";
// Below this many notes one thread searches them all; above it the notes are split between a few threads, since
// on a big notebook walking the notes' scattered memory, not comparing bytes, is most of a key stroke.
constexpr std::size_t PARALLEL_FROM_NOTES = 4096;
constexpr std::size_t MAX_SEARCH_THREADS = 8;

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

namespace {

unsigned char ascii_fold(unsigned char ch)
{
    return static_cast<unsigned char>(ch - 'A') < 26u ? static_cast<unsigned char>(ch | 0x20) : ch;
}

bool folded_equal(const char *text, std::string_view term)
{
    for (std::size_t k = 0; k < term.size(); ++k)
        if (ascii_fold(static_cast<unsigned char>(text[k])) != static_cast<unsigned char>(term[k]))
            return false;
    return true;
}

// The first position at or after `from` where `term` (lower-cased) stands in `text` with A-Z folded to a-z.
// Candidates are the places where the term's first and last bytes both fit, sixteen at a time.
std::size_t fold_find(std::string_view text, std::string_view term, std::size_t from)
{
    const std::size_t n = term.size();
    if (n == 0 || text.size() < n || from > text.size() - n)
        return std::string_view::npos;
    const char *p = text.data();
    const std::size_t end = text.size() - n + 1; // candidate starts are below this
    const auto first = static_cast<unsigned char>(term.front());
    const auto last = static_cast<unsigned char>(term.back());
    std::size_t i = from;
#if defined(__SSE2__)
    // OR-ing 0x20 maps A-Z onto a-z; it is applied only when the wanted byte is a lower-case letter, where no
    // other byte maps onto it.
    const auto case_bit = [](unsigned char ch) { return static_cast<char>(ch >= 'a' && ch <= 'z' ? 0x20 : 0); };
    const __m128i want_first = _mm_set1_epi8(static_cast<char>(first));
    const __m128i want_last = _mm_set1_epi8(static_cast<char>(last));
    const __m128i fold_first = _mm_set1_epi8(case_bit(first));
    const __m128i fold_last = _mm_set1_epi8(case_bit(last));
    for (; i + 16 <= end; i += 16) {
        const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), fold_first);
        const __m128i b =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + n - 1)), fold_last);
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, want_first), _mm_cmpeq_epi8(b, want_last))));
        while (mask != 0) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (folded_equal(p + at, term))
                return at;
            mask &= mask - 1;
        }
    }
#endif
    for (; i < end; ++i)
        if (ascii_fold(static_cast<unsigned char>(p[i])) == first && folded_equal(p + i, term))
            return i;
    return std::string_view::npos;
}

bool is_ascii_word(std::uint64_t w)
{
    return (w & 0x8080808080808080ull) == 0;
}

enum class Scan
{
    Folds,        // valid, and lower-casing changes nothing but A-Z
    NeedsMapping, // valid, and some code point lower-cases otherwise
    Invalid
};

// One pass over the content: ASCII runs are skipped eight bytes at a time, other code points are checked.
Scan scan_content(std::string_view text)
{
    const auto *s = reinterpret_cast<const uint8_t *>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    int32_t i = 0;
    Scan result = Scan::Folds;
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            if (is_ascii_word(w)) {
                i += 8;
                continue;
            }
        }
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0)
            return Scan::Invalid;
        if (result == Scan::Folds && (u_tolower(c) != c || u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED)))
            result = Scan::NeedsMapping;
    }
    return result;
}

} // namespace

bool SearchIndex::_is_current(const Entry &e, const Texts &texts)
{
    // The version is what decides; identity and size also catch a member assigned without touch().
    return e.version == texts.version && e.node_version == texts.node_version && e.title_object == &texts.title && e.title_size == texts.title.size() &&
           e.content_data == texts.content.data() && e.content_size == texts.content.size();
}

void SearchIndex::_refresh(Entry &e, const Texts &texts)
{
    e.version = texts.version;
    e.node_version = texts.node_version;
    e.title_object = &texts.title;
    e.title_size = texts.title.size();
    e.content_data = texts.content.data();
    e.content_size = texts.content.size();
    e.lower_title = lower_title(texts.title);
    e.extra.reset();
    e.seen = 0; // what the last search found no longer says anything about this text
    e.matched = false;

    std::string_view source = texts.content;
    Scan scan = scan_content(source);
    if (scan == Scan::Invalid) {
        e.extra = std::make_unique<Extra>();
        e.extra->repaired = to_utf8(to_u32(texts.content));
        source = e.extra->repaired;
        scan = scan_content(source);
    }
    if (scan != Scan::NeedsMapping)
        return;
    // Full lower-casing once, keeping only the code points it changes beyond A-Z.
    if (!e.extra)
        e.extra = std::make_unique<Extra>();
    Extra &x = *e.extra;
    std::string lower;
    UErrorCode status = U_ZERO_ERROR;
    icu::Edits edits;
    icu::StringByteSink<std::string> sink(&lower, static_cast<int32_t>(source.size()));
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(source.data(), static_cast<int32_t>(source.size())), sink,
                              &edits, status);
    if (U_FAILURE(status)) {
        // Out of memory in ICU: lower-case code point by code point, so matching stays right.
        lower.clear();
        edits.reset();
        status = U_ZERO_ERROR;
        const auto *s = reinterpret_cast<const uint8_t *>(source.data());
        const auto n = static_cast<int32_t>(source.size());
        for (int32_t i = 0; i < n;) {
            const int32_t begin = i;
            UChar32 c;
            U8_NEXT(s, i, n, c);
            const std::string low = to_lower(source.substr(static_cast<std::size_t>(begin),
                                                           static_cast<std::size_t>(i - begin)));
            if (low != source.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin)))
                edits.addReplace(i - begin, static_cast<int32_t>(low.size()));
            else
                edits.addUnchanged(i - begin);
            lower += low;
        }
    }
    icu::Edits::Iterator it = edits.getFineChangesIterator();
    while (it.next(status)) {
        if (!it.hasChange())
            continue;
        const auto src = static_cast<std::size_t>(it.sourceIndex());
        const auto src_len = static_cast<std::size_t>(it.oldLength());
        if (src_len == 1 && static_cast<unsigned char>(source[src]) < 0x80)
            continue; // A-Z, folded while matching
        const auto dst = static_cast<std::size_t>(it.destinationIndex());
        const auto dst_len = static_cast<std::size_t>(it.newLength());
        x.replacements.push_back({src, static_cast<std::uint32_t>(x.replaced.size()),
                                  static_cast<std::uint16_t>(src_len), static_cast<std::uint16_t>(dst_len)});
        x.replaced.append(lower, dst, dst_len);
    }
    x.replacements.shrink_to_fit();
    x.replaced.shrink_to_fit();
}

std::string_view SearchIndex::_source(const Entry &e, std::string_view content)
{
    return e.extra && !e.extra->repaired.empty() ? std::string_view(e.extra->repaired) : content;
}

// The first occurrence of term in the lower-cased source, as the bytes of the source it covers. Occurrences that
// touch no replaced code point are found in place by fold_find; the others lie within a few code points of a
// replacement, where a small window of the lower-cased text is built and searched.
std::optional<SearchIndex::Hit> SearchIndex::_first_hit(const Entry &e, std::string_view source,
                                                        std::string_view term)
{
    const std::size_t n = term.size();
    static const std::vector<Replacement> none;
    const std::vector<Replacement> &reps = e.extra ? e.extra->replacements : none;
    const auto overlaps_replacement = [&](std::size_t begin, std::size_t end) {
        auto it = std::upper_bound(reps.begin(), reps.end(), begin,
                                   [](std::size_t pos, const Replacement &r) { return pos < r.source_begin; });
        if (it != reps.begin() && std::prev(it)->source_begin + std::prev(it)->source_length > begin)
            return true;
        return it != reps.end() && it->source_begin < end;
    };

    std::optional<Hit> best;
    for (std::size_t from = 0;;) {
        const std::size_t at = fold_find(source, term, from);
        if (at == std::string_view::npos)
            break;
        if (reps.empty() || !overlaps_replacement(at, at + n)) {
            best = Hit{at, at + n};
            break;
        }
        from = at + 1;
    }
    if (reps.empty())
        return best;

    const std::size_t reach = n > 0 ? n - 1 : 0; // code points a hit can stand on either side of a replacement
    LoweredText window;
    for (std::size_t i = 0; i < reps.size();) {
        const std::size_t w_begin = retreat_code_points(source, reps[i].source_begin, reach);
        if (best && w_begin >= best->begin)
            break; // every hit of this window or a later one starts at or after the best one
        std::size_t w_end = advance_code_points(source, reps[i].source_begin + reps[i].source_length, reach);
        std::size_t j = i + 1;
        while (j < reps.size() && reps[j].source_begin < w_end) {
            w_end = std::max(w_end, advance_code_points(source, reps[j].source_begin + reps[j].source_length, reach));
            ++j;
        }
        // The lower-cased text of [w_begin, w_end): folded bytes, with the replacements standing in it.
        window.lower.clear();
        window.shifts.clear();
        std::size_t pos = w_begin;
        auto k = std::lower_bound(reps.begin(), reps.end(), w_begin,
                                  [](const Replacement &r, std::size_t p) { return r.source_begin < p; });
        for (; k != reps.end() && k->source_begin < w_end; ++k) {
            for (; pos < k->source_begin; ++pos)
                window.lower.push_back(static_cast<char>(ascii_fold(static_cast<unsigned char>(source[pos]))));
            window.shifts.push_back({window.lower.size(), k->lower_length, pos - w_begin, k->source_length});
            window.lower.append(e.extra->replaced, k->lower_offset, k->lower_length);
            pos += k->source_length;
        }
        for (; pos < w_end; ++pos)
            window.lower.push_back(static_cast<char>(ascii_fold(static_cast<unsigned char>(source[pos]))));
        if (const char *hit = find_bytes(window.lower, term)) {
            const auto off = static_cast<std::size_t>(hit - window.lower.data());
            const Hit found{w_begin + window.source_offset(off, false), w_begin + window.source_offset(off + n, true)};
            if (!best || found.begin < best->begin)
                best = found;
            break; // later windows start after this hit
        }
        i = j;
    }
    return best;
}

SearchIndex::Entry &SearchIndex::_entry_for(const NoteNode *node, std::size_t position)
{
    if (position < _order.size() && _order[position].first == node)
        return *_order[position].second;
    return _entries[node];
}

SearchResults SearchIndex::search(const NotebookDocument &doc, std::string_view field_text, const ShownNote &shown)
{
    SearchResults results;
    const std::string term = search_term(field_text);
    if (term.empty())
        return results;
    // A note that did not hold the previous term cannot hold one that contains it.
    const bool narrow = !_last_term.empty() && term.find(_last_term) != std::string::npos;
    const std::uint64_t previous = _generation;
    const std::uint64_t generation = ++_generation;
    const std::vector<TreeEntry> order = tree_order(doc);

    // Each note's entry, looked up (or made) here: the map is only ever changed on this thread.
    std::vector<Entry *> slots(order.size());
    std::vector<std::pair<const NoteNode *, Entry *>> visited;
    visited.reserve(order.size());
    for (std::size_t position = 0; position < order.size(); ++position) {
        const NoteNode *node = order[position].node;
        if (node == shown.node) {
            slots[position] = &_shown;
            continue;
        }
        Entry &e = _entry_for(node, position);
        slots[position] = &e;
        visited.emplace_back(node, &e);
    }

    // Each worker searches one run of notes in tree order, touching only their entries, and writes their rows
    // into a text of its own; the runs are joined in order afterwards.
    struct Place
    {
        NoteNode *node;
        std::size_t title_begin, snippet_begin, snippet_end;
    };
    struct Run
    {
        std::size_t begin, end;
        std::string text;
        std::vector<Place> places;
    };
    const auto search_run = [&](Run &run) {
        for (std::size_t position = run.begin; position < run.end; ++position) {
            NoteNode *node = order[position].node;
            Entry &e = *slots[position];
            const NoteTexts stored = note_texts(*node);
            const bool is_shown = &e == &_shown;
            const Texts texts{stored.title, is_shown ? shown.content : std::string_view(stored.content),
                              is_shown ? shown.version : node->text_version(), node->text_version()};
            const bool current = _is_current(e, texts);
            if (narrow && current && e.seen == previous && !e.matched) {
                e.seen = generation;
                continue;
            }
            if (!current)
                _refresh(e, texts);
            e.seen = generation;

            const std::string_view source = _source(e, texts.content);
            const std::optional<Hit> hit = _first_hit(e, source, term);
            e.matched = hit || find_bytes(e.lower_title, term);
            if (!e.matched)
                continue;
            std::string &text = run.text;
            const std::size_t title_begin = text.size();
            text.append(TITLE_PREFIX).append(stored.title);
            const std::size_t snippet_begin = text.size();
            text.append(SNIPPET_PREFIX);
            if (hit)
                append_hit_snippet(text, source, hit->begin, hit->end);
            else
                append_title_only_snippet(text, source);
            run.places.push_back({node, title_begin, snippet_begin, text.size()});
        }
    };
    const std::size_t workers =
        order.size() < PARALLEL_FROM_NOTES
            ? 1
            : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, MAX_SEARCH_THREADS);
    std::vector<Run> runs(workers);
    for (std::size_t w = 0; w < workers; ++w)
        runs[w] = Run{order.size() * w / workers, order.size() * (w + 1) / workers, {}, {}};
    {
        std::vector<std::jthread> threads;
        threads.reserve(workers - 1);
        for (std::size_t w = 1; w < workers; ++w)
            threads.emplace_back([&search_run, &run = runs[w]] { search_run(run); });
        search_run(runs[0]);
    } // joined here

    _order = std::move(visited);
    _last_term = term;
    // Entries of notes no longer in the notebook are dropped so the cache never outgrows it.
    if (_entries.size() > _order.size())
        std::erase_if(_entries, [generation](const auto &kv) { return kv.second.seen != generation; });

    std::size_t total = 0, count = 0;
    for (const Run &run : runs) {
        total += run.text.size();
        count += run.places.size();
    }
    auto text = std::make_shared<std::string>();
    text->reserve(total);
    for (const Run &run : runs)
        text->append(run.text);
    const std::string_view all(*text);
    results._items.reserve(count);
    std::size_t base = 0;
    for (const Run &run : runs) {
        for (const Place &p : run.places)
            results._items.push_back({p.node, all.substr(base + p.title_begin, p.snippet_begin - p.title_begin),
                                      all.substr(base + p.snippet_begin, p.snippet_end - p.snippet_begin)});
        base += run.text.size();
    }
    results._text = std::move(text);
    return results;
}

bool SearchIndex::prepare(const NotebookDocument &doc, std::chrono::steady_clock::duration budget)
{
    // The walk is not counted: on a very big tree it alone may take longer than a slice.
    const std::vector<TreeEntry> order = tree_order(doc);
    const auto stop = std::chrono::steady_clock::now() + budget;
    while (_prepared < order.size()) {
        for (int k = 0; k < 16 && _prepared < order.size(); ++k, ++_prepared) {
            NoteNode *node = order[_prepared].node;
            const NoteTexts stored = note_texts(*node);
            const Texts texts{stored.title, stored.content, node->text_version(), node->text_version()};
            Entry &e = _entries[node];
            if (!_is_current(e, texts))
                _refresh(e, texts);
        }
        if (std::chrono::steady_clock::now() >= stop)
            break;
    }
    return _prepared >= order.size();
}

std::size_t SearchIndex::memory_bytes() const
{
    auto entry_bytes = [](const Entry &e) {
        std::size_t bytes = sizeof(Entry) + (e.lower_title.capacity() > 15 ? e.lower_title.capacity() + 1 : 0);
        if (e.extra)
            bytes += sizeof(Extra) + e.extra->repaired.capacity() + e.extra->replaced.capacity() +
                     e.extra->replacements.capacity() * sizeof(Replacement);
        return bytes;
    };
    // A map node holds the key, the entry and a link; the buckets are one pointer each.
    std::size_t bytes = _entries.bucket_count() * sizeof(void *) + _order.capacity() * sizeof(_order[0]);
    for (const auto &[node, e] : _entries)
        bytes += 2 * sizeof(void *) + entry_bytes(e);
    return bytes + entry_bytes(_shown) + _last_term.capacity();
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
    _shown = Entry();
    _last_term.clear();
    _prepared = 0;
}

SearchResults search_notes(const NotebookDocument &doc, std::string_view field_text)
{
    SearchIndex index;
    return index.search(doc, field_text);
}

} // namespace tessary
