// Term matching and snippets for the search panel and `tessary search`, with the per-note lower-case cache.
#include "notebook/search.h"

#include "notebook/parallel.h"
#include "notebook/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <span>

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
// The notes are searched in runs, one job each, of about this many notes to test in full: enough jobs to share a
// big notebook among the cores (walking the notes' scattered memory, not comparing bytes, is most of a key stroke
// there), each short enough that a thread the system holds back delays the search by one run only.
constexpr std::size_t NOTES_PER_RUN = 1024;
// A search narrowing the previous one tests in full only the notes that held that one and passes the others by;
// those cost so little that runs of fewer of them would take less than starting their threads (bench_search, rare
// term typed on).
constexpr std::size_t NOTES_PASSED_BY_PER_RUN = 2048;
// How many notes ahead the walk of the tree asks for a node's memory.
constexpr std::size_t WALK_AHEAD = 8;
// A walk of the tree is shared among jobs of about this many notes (as many as the last search met), each walking
// a run of top-level notes with their sub-notes: on a big notebook the walk mostly waits for the scattered nodes.
constexpr std::size_t NOTES_PER_WALK = 8192;

void prefetch(const void *at)
{
#if defined(__GNUC__)
    __builtin_prefetch(at);
#else
    (void)at;
#endif
}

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

// The continuation bytes (10xxxxxx) among eight bytes, as their top bits.
std::uint64_t continuation_bits(std::uint64_t w)
{
    return w & ~(w << 1) & 0x8080808080808080ull;
}

// How many of the eight bytes at `at` start a code point.
unsigned code_point_starts(const char *at)
{
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    // The top bits gathered into the last byte by one multiplication (a popcount instruction is not in the
    // baseline instruction set).
    return 8u - static_cast<unsigned>(((continuation_bits(w) >> 7) * 0x0101010101010101ull) >> 56);
}

// Byte offset after up to `count` code points from `from` (or before them, going back). Snippets are cut with
// these on every hit, so runs of bytes are counted eight at a time.
std::size_t advance_code_points(std::string_view text, std::size_t from, std::size_t count)
{
    const std::size_t n = text.size();
    if (count == 0 || from >= n)
        return from;
    // The count-th start of a code point after `from`, or the end.
    std::size_t pos = from + 1;
    std::size_t left = count;
    while (pos + 8 <= n) {
        const unsigned starts = code_point_starts(text.data() + pos);
        if (starts >= left)
            break;
        left -= starts;
        pos += 8;
    }
    for (; pos < n; ++pos)
        if (!is_continuation(text[pos]) && --left == 0)
            return pos;
    return n;
}

std::size_t retreat_code_points(std::string_view text, std::size_t from, std::size_t count)
{
    if (count == 0)
        return from;
    // The count-th start of a code point before `from`, position 0 counting as one, or 0. Whole words are
    // counted only while they lie after position 0.
    std::size_t pos = from;
    std::size_t left = count;
    while (pos >= 9) {
        const unsigned starts = code_point_starts(text.data() + pos - 8);
        if (starts >= left)
            break;
        left -= starts;
        pos -= 8;
    }
    while (pos > 0) {
        --pos;
        if ((pos == 0 || !is_continuation(text[pos])) && --left == 0)
            return pos;
    }
    return 0;
}

// Writes `part` at `to` with every line feed as a space; returns the end of what it wrote.
char *copy_with_spaces_for_line_feeds(char *to, std::string_view part)
{
    const char *from = part.data();
    const std::size_t n = part.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i space = _mm_set1_epi8(' ');
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
        const __m128i is_line_feed = _mm_cmpeq_epi8(bytes, line_feed);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i),
                         _mm_or_si128(_mm_andnot_si128(is_line_feed, bytes), _mm_and_si128(is_line_feed, space)));
    }
#endif
    for (; i < n; ++i)
        to[i] = from[i] == '\n' ? ' ' : from[i];
    return to + n;
}

// Room for `more` bytes after the end of out, growing it geometrically as append would.
void reserve_more(std::string &out, std::size_t more)
{
    if (out.capacity() - out.size() < more)
        out.reserve(std::max(out.size() + more, 2 * out.capacity()));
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

// Appends what the pieces make, each written once into room made for all of them together (a search matching
// every note of a big notebook writes megabytes of rows piece by piece).
struct RowPiece
{
    std::string_view text;
    bool line_feeds_as_spaces = false;
};

void append_pieces(std::string &out, std::initializer_list<RowPiece> pieces)
{
    std::size_t more = 0;
    for (const RowPiece &p : pieces)
        more += p.text.size();
    reserve_more(out, more);
    const std::size_t first = out.size();
    out.resize_and_overwrite(first + more, [&](char *data, std::size_t size) {
        char *to = data + first;
        for (const RowPiece &p : pieces) {
            if (p.line_feeds_as_spaces)
                to = copy_with_spaces_for_line_feeds(to, p.text);
            else
                to = std::copy(p.text.begin(), p.text.end(), to);
        }
        return size;
    });
}

// The snippet's pieces for a hit: up to 30 characters before it and 50 after, "…" where the content goes on.
struct HitCut
{
    std::string_view before, text, after;
};

HitCut cut_for_hit(std::string_view content, std::size_t hit_begin, std::size_t hit_end)
{
    const std::size_t start = retreat_code_points(content, hit_begin, CHARS_BEFORE);
    const std::size_t end = advance_code_points(content, hit_end, CHARS_AFTER);
    return {start > 0 ? ELLIPSIS : std::string_view(), content.substr(start, end - start),
            end < content.size() ? ELLIPSIS : std::string_view()};
}

std::string_view title_only_cut(std::string_view content)
{
    return content.substr(0, advance_code_points(content, 0, TITLE_ONLY_CHARS));
}

void append_title_row(std::string &out, std::string_view title)
{
    append_pieces(out, {{TITLE_PREFIX}, {title}});
}

void append_hit_snippet_row(std::string &out, std::string_view content, std::size_t hit_begin, std::size_t hit_end)
{
    const HitCut cut = cut_for_hit(content, hit_begin, hit_end);
    append_pieces(out, {{SNIPPET_PREFIX}, {cut.before}, {cut.text, true}, {cut.after}});
}

void append_title_only_snippet_row(std::string &out, std::string_view content)
{
    append_pieces(out, {{SNIPPET_PREFIX}, {title_only_cut(content), true}});
}

} // namespace

std::string hit_snippet(std::string_view content, std::size_t hit_begin, std::size_t hit_end)
{
    const HitCut cut = cut_for_hit(content, hit_begin, hit_end);
    std::string out;
    append_pieces(out, {{cut.before}, {cut.text, true}, {cut.after}});
    return out;
}

std::string title_only_snippet(std::string_view content)
{
    std::string out;
    append_pieces(out, {{title_only_cut(content), true}});
    return out;
}

const std::vector<SearchResult> &SearchResults::items() const
{
    static const std::vector<SearchResult> none;
    return _rows ? _rows->items : none;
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
        const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + n - 1)), fold_last);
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
    return e.version == texts.version && e.node_version == texts.node_version && e.title_object == &texts.title &&
           e.title_size == texts.title.size() && e.content_data == texts.content.data() &&
           e.content_size == texts.content.size();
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
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(source.data(), static_cast<int32_t>(source.size())), sink, &edits,
                              status);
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
            const std::string low =
                to_lower(source.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin)));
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
std::optional<SearchIndex::Hit> SearchIndex::_first_hit(const Entry &e, std::string_view source, std::string_view term)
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

// A search goes through its stages in turn: the notes in tree order, each note's entry, the notes tested in runs
// on several threads (each entry brought up to date as its note is tested), then the rows gathered.
SearchResults SearchIndex::search(const NotebookDocument &doc, std::string_view field_text, const ShownNote &shown)
{
    const std::string term = search_term(field_text);
    if (term.empty())
        return {};
    // A note that did not hold the previous term cannot hold one that contains it.
    const bool narrow = !_last_term.empty() && term.find(_last_term) != std::string::npos;
    const Pass pass{term, narrow, _generation, ++_generation};
    _walk_tree(doc);
    _find_entries(shown.node);
    const std::size_t tested = narrow ? std::min(_last_matches, _notes.size()) : _notes.size();
    std::shared_ptr<SearchResults::Rows> rows =
        _rows_to_write(std::max({tested / NOTES_PER_RUN, _notes.size() / NOTES_PASSED_BY_PER_RUN, std::size_t{1}}));
    _last_term.clear(); // until the runs have ended, no later search narrows from what they marked
    run_parallel(rows->texts.size(), [&](std::size_t run) { _search_run(pass, shown, run, rows->texts[run]); });
    _last_term = term;
    _forget_gone_notes(pass.generation);
    return _gather_results(std::move(rows));
}

// The notes of `tops` and their sub-notes in tree order, appended to `out`.
void SearchIndex::_walk_subtrees(std::span<const std::unique_ptr<NoteNode>> tops, std::vector<Slot> &out)
{
    std::vector<std::pair<std::span<const std::unique_ptr<NoteNode>>, std::size_t>> stack{{tops, 0}};
    while (!stack.empty()) {
        auto &[list, next] = stack.back();
        if (next == list.size()) {
            stack.pop_back();
            continue;
        }
        // The nodes lie scattered, so the next siblings (and a new list's first notes) are asked for ahead of
        // their visit: this takes a third off the walk of 10,000 notes (bench_search, rare term typed on).
        if (next + WALK_AHEAD < list.size())
            prefetch(list[next + WALK_AHEAD].get());
        NoteNode *node = list[next++].get();
        out.push_back({node, nullptr});
        if (!node->children.empty()) {
            for (std::size_t c = 0; c < std::min(WALK_AHEAD, node->children.size()); ++c)
                prefetch(node->children[c].get());
            stack.emplace_back(node->children, 0);
        }
    }
}

// The top-level notes with their sub-notes are shared among jobs, the first walking into _notes and the others
// into parts appended after it: this halves bench_search's rare term typed on at 100,000 notes (5.4 ms to 2.6 ms).
void SearchIndex::_walk_tree(const NotebookDocument &doc)
{
    const std::span<const std::unique_ptr<NoteNode>> tops(doc.notes);
    const std::size_t expected = _order.size(); // the notes of the last search, or those prepared so far
    const std::size_t jobs =
        std::clamp<std::size_t>(expected / NOTES_PER_WALK, 1, std::max<std::size_t>(tops.size(), 1));
    _notes.clear();
    _walk_parts.resize(jobs - 1);
    for (auto &part : _walk_parts)
        part.clear();
    run_parallel(jobs, [&](std::size_t j) {
        std::vector<Slot> &out = j == 0 ? _notes : _walk_parts[j - 1];
        out.reserve(expected / jobs + 16);
        _walk_subtrees(tops.subspan(tops.size() * j / jobs, tops.size() * (j + 1) / jobs - tops.size() * j / jobs),
                       out);
    });
    for (const auto &part : _walk_parts)
        _notes.insert(_notes.end(), part.begin(), part.end());
}

// The map is only ever changed here, on the caller's thread. While the tree is unchanged each note is found where
// the last search (or the idle-time filling) met it, without hashing; a note added or gone there costs one lookup.
void SearchIndex::_find_entries(const NoteNode *shown)
{
    std::vector<std::pair<const NoteNode *, Entry *>> visited;
    visited.reserve(_notes.size());
    std::size_t expected_at = 0; // in _order
    for (Slot &slot : _notes) {
        if (slot.node == shown) {
            slot.entry = &_shown;
            continue;
        }
        if (expected_at < _order.size() && _order[expected_at].first == slot.node) {
            slot.entry = _order[expected_at++].second;
        } else if (expected_at + 1 < _order.size() && _order[expected_at + 1].first == slot.node) {
            slot.entry = _order[expected_at + 1].second;
            expected_at += 2;
        } else {
            slot.entry = &_entries[slot.node];
        }
        visited.emplace_back(slot.node, slot.entry);
    }
    _order = std::move(visited);
    _prepare_in_order = false;
}

// The rows of a search no results share any more are written over; a first search, or one while both are still
// shared, makes new ones. The texts are made at their final number before any run writes, so that no text moves
// once rows point into it.
std::shared_ptr<SearchResults::Rows> SearchIndex::_rows_to_write(std::size_t runs)
{
    std::shared_ptr<SearchResults::Rows> rows;
    for (auto &recent : _recent_rows)
        if (!rows && recent && recent.use_count() == 1)
            rows = std::move(recent);
    if (!rows)
        rows = std::make_shared<SearchResults::Rows>();
    rows->items.clear();
    rows->texts.resize(runs);
    for (std::string &text : rows->texts)
        text.clear();
    _places.resize(runs);
    for (auto &places : _places)
        places.clear();
    return rows;
}

// On a big notebook the notes, their member lists and strings lie scattered over hundreds of megabytes and testing
// them mostly waits for memory, so each link from a note to its texts (node and entry, member list, its items, the
// strings, their bytes) is asked for a few notes ahead, one link per stage; reaching into the member list's layout
// this way takes a third off bench_search's one-letter and afresh figures at 10,000 notes.
void SearchIndex::_prefetch_ahead(std::span<const Slot> run, std::size_t k)
{
    constexpr std::size_t NODE = 30, MEMBERS = 24, ITEMS = 18, STRINGS = 12, BYTES = 6;
    const auto members = [&](std::size_t ahead) -> const Json::object_t * {
        if (k + ahead >= run.size() || !run[k + ahead].node->members.is_object())
            return nullptr;
        return &run[k + ahead].node->members.get_ref<const Json::object_t &>();
    };
    // Title and content stand first among the members of notes this program writes.
    const auto first_strings = [](const Json::object_t &items, auto &&f) {
        for (auto it = items.begin(); it != items.end() && it - items.begin() < 2; ++it)
            if (it->second.is_string())
                f(it->second.get_ref<const std::string &>());
    };
    if (k + NODE < run.size()) {
        prefetch(run[k + NODE].node);
        prefetch(reinterpret_cast<const char *>(run[k + NODE].node) + sizeof(NoteNode) - 1);
        prefetch(run[k + NODE].entry);
    }
    if (const Json::object_t *items = members(MEMBERS))
        prefetch(items);
    if (const Json::object_t *items = members(ITEMS); items && !items->empty())
        prefetch(items->data());
    if (const Json::object_t *items = members(STRINGS))
        first_strings(*items, [](const std::string &text) { prefetch(&text); });
    if (const Json::object_t *items = members(BYTES))
        first_strings(*items, [](const std::string &text) {
            prefetch(text.data());
            if (text.size() > 48)
                prefetch(text.data() + 64);
        });
}

// Run `run` of the notes, touching only their entries; the rows go into `text`, their places into _places[run].
void SearchIndex::_search_run(const Pass &pass, const ShownNote &shown, std::size_t run, std::string &text)
{
    const std::size_t runs = _places.size();
    const std::size_t begin = _notes.size() * run / runs;
    const std::span<const Slot> notes =
        std::span<const Slot>(_notes).subspan(begin, _notes.size() * (run + 1) / runs - begin);
    std::vector<RowPlace> &places = _places[run];
    for (std::size_t k = 0; k < notes.size(); ++k) {
        _prefetch_ahead(notes, k);
        NoteNode *node = notes[k].node;
        Entry &e = *notes[k].entry;
        const bool is_shown = &e == &_shown;
        const bool failed_before = pass.narrow && e.seen == pass.previous && !e.matched;
        // A note unchanged since it failed the previous term fails this one: its texts are not even looked at.
        if (failed_before && !is_shown && e.version == node->text_version() && e.node_version == node->text_version()) {
            e.seen = pass.generation;
            continue;
        }
        const Texts texts{node->title(), is_shown ? shown.content : std::string_view(node->content()),
                          is_shown ? shown.version : node->text_version(), node->text_version()};
        const bool current = _is_current(e, texts);
        if (failed_before && current) {
            e.seen = pass.generation;
            continue;
        }
        if (!current)
            _refresh(e, texts);
        e.seen = pass.generation;

        const std::string_view source = _source(e, texts.content);
        const std::optional<Hit> hit = _first_hit(e, source, pass.term);
        e.matched = hit || find_bytes(e.lower_title, pass.term);
        if (!e.matched)
            continue;
        const std::size_t title_begin = text.size();
        append_title_row(text, texts.title);
        const std::size_t snippet_begin = text.size();
        if (hit)
            append_hit_snippet_row(text, source, hit->begin, hit->end);
        else
            append_title_only_snippet_row(text, source);
        places.push_back({node, title_begin, snippet_begin, text.size()});
    }
}

// Entries of notes no longer in the notebook are dropped so the cache never outgrows it.
void SearchIndex::_forget_gone_notes(std::uint64_t generation)
{
    if (_entries.size() > _order.size())
        std::erase_if(_entries, [generation](const auto &kv) { return kv.second.seen != generation; });
}

SearchResults SearchIndex::_gather_results(std::shared_ptr<SearchResults::Rows> rows)
{
    std::size_t count = 0;
    for (const auto &places : _places)
        count += places.size();
    rows->items.reserve(count);
    _last_matches = count;
    for (std::size_t run = 0; run < _places.size(); ++run) {
        const std::string_view all(rows->texts[run]);
        for (const RowPlace &p : _places[run])
            rows->items.push_back({p.node, all.substr(p.title_begin, p.snippet_begin - p.title_begin),
                                   all.substr(p.snippet_begin, p.snippet_end - p.snippet_begin)});
    }
    SearchResults results;
    results._rows = rows;
    if (_recent_rows[0])
        _recent_rows[1] = std::move(_recent_rows[0]);
    _recent_rows[0] = std::move(rows);
    return results;
}

bool SearchIndex::prepare(const NotebookDocument &doc, std::chrono::steady_clock::duration budget)
{
    if (_prepare_done)
        return true;
    const auto stop = std::chrono::steady_clock::now() + budget;
    std::vector<PrepareStep> &path = _prepare_path;
    std::vector<const NodeList *> lists; // lists[k] holds path[k]
    lists.reserve(path.size() + 1);
    // The next note after the sub-notes of path.back(); false when there is none.
    const auto past_sub_notes = [&] {
        while (!path.empty()) {
            PrepareStep &step = path.back();
            const NodeList &list = *lists.back();
            if (step.index + 1 < list.size()) {
                ++step.index;
                step.node = list[step.index].get();
                return true;
            }
            path.pop_back();
            lists.pop_back();
        }
        return false;
    };
    if (path.empty()) {
        if (doc.notes.empty()) {
            _prepare_done = true;
            return true;
        }
        path.push_back({0, doc.notes.front().get()});
        lists.push_back(&doc.notes);
        // Until a search or a change of the tree, the notes are met in tree order: the first search finds each
        // note's entry at its position, as later ones do.
        _prepare_in_order = _order.empty();
    } else {
        // Find the note where the last slice stopped by its path from the top. Each step is checked against
        // the tree as it is now before the note on it is used: a note moved within its list is found there, and
        // where one is gone the walk goes on with what took its place. No slice walks the whole tree.
        for (std::size_t k = 0; k < path.size(); ++k) {
            const NodeList &list = k == 0 ? doc.notes : path[k - 1].node->children;
            lists.push_back(&list);
            PrepareStep &step = path[k];
            if (step.index < list.size() && list[step.index].get() == step.node)
                continue;
            const auto moved = std::find_if(
                list.begin(), list.end(), [&step](const std::unique_ptr<NoteNode> &n) { return n.get() == step.node; });
            if (moved != list.end()) {
                _prepare_in_order = false;
                step.index = static_cast<std::size_t>(moved - list.begin());
                continue;
            }
            _prepare_in_order = false;
            path.resize(k + 1);
            if (step.index < list.size()) {
                step.node = list[step.index].get();
                break;
            }
            path.pop_back();
            lists.pop_back();
            if (!past_sub_notes()) {
                _prepare_done = true;
                return true;
            }
            break;
        }
    }
    for (std::size_t visited = 1;; ++visited) {
        const NoteNode *node = path.back().node;
        const Texts texts{node->title(), node->content(), node->text_version(), node->text_version()};
        Entry &e = _entries[node];
        if (!_is_current(e, texts))
            _refresh(e, texts);
        if (_prepare_in_order)
            _order.emplace_back(node, &e);
        // On to the next note in tree order.
        if (!node->children.empty()) {
            path.push_back({0, node->children.front().get()});
            lists.push_back(&node->children);
        } else if (!past_sub_notes()) {
            _prepare_done = true;
            return true;
        }
        if (visited % 16 == 0 && std::chrono::steady_clock::now() >= stop)
            return false;
    }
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
    std::size_t walk_bytes = _notes.capacity() * sizeof(Slot);
    for (const auto &part : _walk_parts)
        walk_bytes += part.capacity() * sizeof(Slot);
    // A map node holds the key, the entry and a link; the buckets are one pointer each.
    std::size_t bytes = _entries.bucket_count() * sizeof(void *) + _order.capacity() * sizeof(_order[0]) + walk_bytes;
    for (const auto &[node, e] : _entries)
        bytes += 2 * sizeof(void *) + entry_bytes(e);
    // Rows kept for reuse that no results share any more.
    for (const auto &recent : _recent_rows)
        if (recent && recent.use_count() == 1) {
            bytes += recent->items.capacity() * sizeof(SearchResult);
            for (const std::string &text : recent->texts)
                bytes += text.capacity();
        }
    for (const auto &places : _places)
        bytes += places.capacity() * sizeof(RowPlace);
    return bytes + entry_bytes(_shown) + _last_term.capacity() + _prepare_path.capacity() * sizeof(PrepareStep);
}

void SearchIndex::invalidate(const NoteNode *node)
{
    std::erase_if(_order, [node](const auto &slot) { return slot.first == node; });
    _entries.erase(node);
    _prepare_in_order = false;
}

void SearchIndex::clear()
{
    _order.clear();
    _entries.clear();
    _shown = Entry();
    _last_term.clear();
    // The rows' memory stays (their notes are never looked at again): the first key stroke in the next notebook
    // writes its rows into it as later ones do.
    for (auto &recent : _recent_rows)
        if (recent && recent.use_count() == 1)
            recent->items.clear();
    _prepare_path.clear();
    _prepare_done = false;
    _prepare_in_order = false;
}

SearchResults search_notes(const NotebookDocument &doc, std::string_view field_text)
{
    SearchIndex index;
    return index.search(doc, field_text);
}

} // namespace tessary
