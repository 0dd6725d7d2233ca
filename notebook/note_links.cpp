// Links between notes: finding, resolving and rewriting them, and ranking titles for going to a note.
#include "notebook/note_links.h"

#include "notebook/unicode.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <numeric>

namespace tessary {

namespace {

// The size test keeps the two Unicode separators to wide text. In a byte, 0x2028 and 0x2029 would
// shrink to 0x28 and 0x29, which are "(" and ")", and a parenthesis would end a link.
template <typename Char> bool is_line_break(Char c)
{
    return c == Char('\n') || c == Char('\r') || (sizeof(Char) > 1 && (c == Char(0x2028) || c == Char(0x2029)));
}

template <typename Char> bool is_blank(Char c)
{
    return c == Char(' ') || c == Char('\t') || (sizeof(Char) > 1 && (c == Char(0x00A0) || c == Char(0x3000)));
}

// The length is checked before each character, so a text shorter than four is no marker. Callers
// may pass more than the target: the marker words hold no "]", so a short target such as "IM"
// fails at its closing bracket.
template <typename Char> bool starts_with_marker(std::basic_string_view<Char> s)
{
    auto is = [&](const char *word) {
        for (std::size_t i = 0; i < 4; ++i)
            if (i >= s.size() || s[i] != Char(word[i]))
                return false;
        return true;
    };
    return is("IMG:") || is("DOC:");
}

// In "a [[B]] c" the scan stops at 2, the target runs from 4 to 5, and {2, 7, 4, 5} is stored; the
// search goes on at 7, so links do not overlap.
template <typename Char> std::vector<NoteLink> find_links(std::basic_string_view<Char> text)
{
    std::vector<NoteLink> out;
    const std::size_t n = text.size();
    std::size_t i = 0;
    // Written as a sum because n - 4 would wrap for texts shorter than four; it also keeps text[i
    // + 1] in range.
    while (i + 4 <= n) {
        if (text[i] != Char('[') || text[i + 1] != Char('[')) {
            ++i;
            continue;
        }
        const std::size_t from = i + 2;
        std::size_t j = from;
        bool content = false;
        while (j < n && text[j] != Char('[') && text[j] != Char(']') && !is_line_break(text[j])) {
            content = content || !is_blank(text[j]);
            ++j;
        }
        if (j + 1 < n && text[j] == Char(']') && text[j + 1] == Char(']') && content &&
            !starts_with_marker(text.substr(from))) {
            out.push_back({i, j + 2, from, j});
            i = j + 2;
        } else if (j < n && text[j] == Char('[')) {
            // Going back one from the bracket matters for "[[[x]]": j stops at 2, the search
            // resumes at 1, and the link starting there is found.
            i = j - 1 > i ? j - 1 : i + 1; // "[[a[[b]]": the link may start at the next "[["
        } else {
            ++i;
        }
    }
    return out;
}

// ASCII is settled without calling ICU. An underscore is no word character, so in "a_b" the b
// counts as the start of a word when fuzzy_score asks.
bool is_word_char(char32_t c)
{
    return c < 0x80 ? ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))
                    : u_isalnum(static_cast<UChar32>(c)) != 0;
}

std::string join(const std::vector<std::string> &parts, std::size_t from, std::string_view sep)
{
    std::string out;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (i > from)
            out.append(sep);
        out.append(parts[i]);
    }
    return out;
}

// A title that a link can spell: no brackets, no line break, not a marker, not blank.
bool linkable(std::string_view title)
{
    // Callers pass stripped titles, so the empty test covers blank ones too. A "/" is allowed,
    // because matches also compares a whole target with single titles.
    if (title.empty() || starts_with_marker(title))
        return false;
    return std::none_of(title.begin(), title.end(),
                        [](char c) { return c == '[' || c == ']' || c == '\n' || c == '\r'; });
}

} // namespace

// Positions are bytes here and UTF-16 units in the other overload, so they cannot be exchanged
// once the text holds anything beyond ASCII. Bytes of longer UTF-8 sequences are 0x80 or above and
// cannot pass for brackets.
std::vector<NoteLink> find_note_links(std::string_view text)
{
    return find_links(text);
}

std::vector<NoteLink> find_note_links(std::u16string_view text)
{
    return find_links(text);
}

std::vector<std::string> link_segments(std::string_view target)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    // At the last part slash becomes the size and from ends one past it, which stops the loop. "A
    // / /B" gives "A" and "B"; an empty target gives an empty list.
    while (from <= target.size()) {
        std::size_t slash = target.find('/', from);
        if (slash == std::string_view::npos)
            slash = target.size();
        std::string part = strip(target.substr(from, slash - from));
        if (!part.empty())
            out.push_back(std::move(part));
        from = slash + 1;
    }
    return out;
}

namespace {

// Decomposing first splits an accented letter into its base and marks, so that the marks can be
// dropped: "Ação" becomes "acao". Without a normalizer the text is still case folded, but composed
// letters keep their accents.
std::u32string fold_slowly(std::string_view utf8)
{
    std::u32string out;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    const icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(source, status) : source;
    // The status is read again because normalize itself may have failed since the line above chose
    // it.
    const icu::UnicodeString &s = U_SUCCESS(status) ? decomposed : source;
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        // A character outside the basic plane takes two units. The step comes before the mark test
        // so that the continue below cannot stay on the same character.
        i += U16_LENGTH(c);
        if (u_charType(c) == U_NON_SPACING_MARK)
            continue;
        // This is the one-to-one folding, so "ß" stays one character and does not become "ss".
        out.push_back(static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
    }
    return out;
}

// The folded form of each Latin letter that folds to one character, 0 for the others: titles are mostly such
// letters, and going to a note folds every title of the notebook when it opens.
constexpr char32_t LATIN_END = 0x250;
// The table is filled through fold_slowly, so the quick path cannot disagree with it on a single
// letter. Being a local static, it is built once, on first use, even when several threads arrive
// together.
const std::array<char32_t, LATIN_END> &latin_folds()
{
    static const std::array<char32_t, LATIN_END> table = [] {
        std::array<char32_t, LATIN_END> t{};
        for (char32_t c = 0; c < LATIN_END; ++c) {
            const std::u32string one(1, c);
            const std::u32string folded = fold_slowly(to_utf8(one));
            t[c] = folded.size() == 1 ? folded[0] : 0;
        }
        return t;
    }();
    return table;
}

} // namespace

std::u32string fold_for_matching(std::string_view utf8)
{
    std::u32string out;
    // Each character takes at least one byte, so the byte count is enough room for the quick path.
    out.reserve(utf8.size());
    const auto &table = latin_folds();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
    // The loop below asks nfd about characters outside the table, so without it the whole text
    // goes the slow way.
    if (U_FAILURE(status))
        return fold_slowly(utf8);
    const auto *bytes = reinterpret_cast<const uint8_t *>(utf8.data());
    const auto n = static_cast<int32_t>(utf8.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        // Moves i past the character and makes c negative for malformed bytes, which sends the
        // text to fold_slowly.
        U8_NEXT(bytes, i, n, c);
        // A zero entry means "no single fold", but character 0 itself folds to 0, hence its
        // separate test.
        if (c >= 0 && c < static_cast<UChar32>(LATIN_END) && (c == 0 || table[static_cast<std::size_t>(c)] != 0))
            out.push_back(table[static_cast<std::size_t>(c)]);
        else if (c >= 0 && nfd->isInert(c) && u_charType(c) != U_NON_SPACING_MARK) // punctuation, CJK, emoji...
            out.push_back(static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
        else
            return fold_slowly(utf8); // a mark, a letter that decomposes or folds to two: the whole text by ICU
    }
    return out;
}

// ---- resolving

LinkResolver::LinkResolver(const NotebookDocument &doc)
{
    // Untitled notes get a place in _order but none in _by_title, so no target finds them. Walking
    // in tree order leaves each title's list in that order too. The maps hold plain node pointers,
    // so the notes must outlive the resolver.
    std::size_t i = 0;
    for (const TreeEntry &e : tree_order(doc)) {
        _order.emplace(e.node, i++);
        std::string title = strip(e.node->title());
        if (!title.empty())
            _by_title[std::move(title)].push_back(e.node);
    }
}

// Fills mutable members from a const method without a lock, so one resolver belongs to one thread
// at a time.
void LinkResolver::fold_titles() const
{
    if (_folded_made)
        return;
    _folded_made = true;
    for (const auto &[title, nodes] : _by_title) {
        auto &list = _folded[fold_for_matching(title)];
        list.insert(list.end(), nodes.begin(), nodes.end());
    }
    // Titles such as "Foo" and "foo" share one key, and the unordered map hands them over in no
    // set order, so tree order has to be restored.
    for (auto &[key, nodes] : _folded)
        std::sort(nodes.begin(), nodes.end(), [this](NoteNode *a, NoteNode *b) { return _order.at(a) < _order.at(b); });
}

// Joins two readings of a target: "A/B" may be a note with that very title, or a note B whose
// parent is A. Both are collected, so that a clash between them shows as ambiguous.
std::vector<NoteNode *> LinkResolver::matches(const std::vector<std::string> &segments, std::string_view whole,
                                              bool folded) const
{
    std::vector<NoteNode *> out;
    // The title alone is stripped here, since link_segments has already stripped the segment.
    auto same = [folded](const std::string &title, const std::string &segment) {
        return folded ? fold_for_matching(strip(title)) == fold_for_matching(segment) : strip(title) == segment;
    };
    auto candidates = [&](const std::string &title) -> const std::vector<NoteNode *> * {
        if (folded) {
            fold_titles();
            auto it = _folded.find(fold_for_matching(title));
            return it == _folded.end() ? nullptr : &it->second;
        }
        auto it = _by_title.find(title);
        return it == _by_title.end() ? nullptr : &it->second;
    };
    if (const auto *whole_match = candidates(std::string(whole)))
        out = *whole_match;
    // A single segment equal to the whole target would repeat the lookup above. For "/B" the two
    // differ, so B is still looked up.
    if (!segments.empty() && (segments.size() > 1 || segments.back() != whole))
        if (const auto *last = candidates(segments.back()))
            for (NoteNode *node : *last) {
                const NoteNode *up = node->parent;
                std::size_t k = segments.size() - 1;
                // Climbs from the note, matching segments from last to first; k is how many are
                // left. The path need not start at the top: "B/C" finds C under A / B. Running out
                // of parents with k above 0 rejects the note.
                while (k > 0 && up && same(up->title(), segments[k - 1])) {
                    --k;
                    up = up->parent;
                }
                if (k == 0)
                    out.push_back(node);
            }
    std::sort(out.begin(), out.end(), [this](NoteNode *a, NoteNode *b) { return _order.at(a) < _order.at(b); });
    // unique drops neighbours alone, so it depends on the sort just before.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<NoteNode *> LinkResolver::resolve(std::string_view target) const
{
    const std::vector<std::string> segments = link_segments(target);
    const std::string whole = strip(target);
    // Tests the whole target and not the segments: "/" has no segments, yet it can be the title of
    // a note.
    if (whole.empty())
        return {};
    std::vector<NoteNode *> out = matches(segments, whole, false);
    // Folding is a fallback: with notes "acao" and "Ação", the target "acao" names the first alone
    // and is not ambiguous.
    if (out.empty())
        out = matches(segments, whole, true);
    return out;
}

// Each candidate is tried through resolve, so it follows the same rules as a link being opened.
// With C under both A and B, "C" finds two notes, and "B/C" is returned for the second.
std::string LinkResolver::target_for(const NoteNode *node, std::size_t segments) const
{
    std::vector<std::string> path;
    for (const NoteNode *n = node; n; n = n->parent)
        path.push_back(strip(n->title()));
    std::reverse(path.begin(), path.end());
    if (!linkable(path.back()))
        return {};
    // The path holds at least the note's own title, so the clamp's bounds are in order; 0 becomes
    // 1 and a count beyond the depth becomes the whole path.
    for (std::size_t k = std::clamp<std::size_t>(segments, 1, path.size()); k <= path.size(); ++k) {
        if (k > 1 && !linkable(path[path.size() - k]))
            return {}; // a title above that no link can spell
        std::string target = join(path, path.size() - k, "/");
        const auto found = resolve(target);
        // A single match may be another note: for a note titled "A/B" under P, "P/A/B" also spells
        // B under A under P.
        if (found.size() == 1 && found.front() == node)
            return target;
    }
    // Reached when even the full path is not unique, as with two siblings of one title, so the
    // result may still be ambiguous.
    return join(path, 0, "/");
}

std::vector<LinkSite> links_to(const NotebookDocument &doc, const NoteNode *target)
{
    // A link can name the note only when its last title, or its whole target, is the note's title folded: the
    // others are passed over before any resolving, and a notebook without such links builds no resolver at all.
    const std::u32string title = fold_for_matching(strip(target->title()));
    if (title.empty())
        return {};
    struct Candidate
    {
        NoteNode *note;
        NoteLink link;
        std::size_t segments;
    };
    std::vector<Candidate> candidates;
    for (const TreeEntry &e : tree_order(doc)) {
        const std::string &content = e.node->content();
        if (content.find("[[") == std::string::npos)
            continue;
        for (const NoteLink &link : find_note_links(content)) {
            const std::string_view text =
                std::string_view(content).substr(link.target_start, link.target_end - link.target_start);
            const std::vector<std::string> segments = link_segments(text);
            // A target such as "/" has no segments, and back() below needs one.
            if (segments.empty())
                continue;
            // Comparing folded lets through what either pass of resolve could match; the resolver
            // then decides. The second test is for titles that hold a "/".
            if (fold_for_matching(segments.back()) == title || fold_for_matching(strip(text)) == title)
                candidates.push_back({e.node, link, segments.size()});
        }
    }
    if (candidates.empty())
        return {};
    const LinkResolver resolver(doc);
    std::vector<LinkSite> out;
    for (const Candidate &c : candidates) {
        const std::string &content = c.note->content();
        const auto found = resolver.resolve(
            std::string_view(content).substr(c.link.target_start, c.link.target_end - c.link.target_start));
        // Sites come out grouped by note and left to right within each, an order rewrite_links
        // depends on.
        if (found.size() == 1 && found.front() == target)
            out.push_back({c.note, c.link, c.segments});
    }
    return out;
}

std::vector<ContentChange> rewrite_links(const NotebookDocument &doc, const NoteNode *target,
                                         const std::vector<LinkSite> &sites)
{
    // Built from the tree as it stands after the change, while the sites date from before it. The
    // notes are not altered here; the new texts are handed back.
    const LinkResolver resolver(doc);
    std::vector<ContentChange> out;
    // The inner loop moves i over all sites of one note, and its first site belongs to that note
    // by definition, so each round advances.
    for (std::size_t i = 0; i < sites.size();) {
        NoteNode *note = sites[i].note;
        const std::string &content = note->content();
        ContentChange change{note, content, {}, 0};
        std::size_t copied = 0;
        for (; i < sites.size() && sites[i].note == note; ++i) {
            const NoteLink &link = sites[i].link;
            // The end is checked first so that the comparisons stay within the text. A start
            // before copied would overlap a part already replaced.
            if (link.end > content.size() || link.start < copied || content.compare(link.start, 2, "[[") != 0 ||
                content.compare(link.end - 2, 2, "]]") != 0)
                continue; // the content changed since the sites were found
            const std::string_view text =
                std::string_view(content).substr(link.target_start, link.target_end - link.target_start);
            const auto found = resolver.resolve(text);
            // A link that still names the target alone keeps its spelling.
            if (found.size() == 1 && found.front() == target)
                continue;
            const std::string fresh = resolver.target_for(target, sites[i].segments);
            if (fresh.empty())
                continue;
            // Copies the untouched text up to the target, then the new target. In "see [[Old]]."
            // that is "see [[" and "New", with copied at 9; the tail "]]." follows after the loop.
            change.after.append(content, copied, link.target_start - copied);
            change.after.append(fresh);
            copied = link.target_end;
            ++change.links;
        }
        if (change.links == 0)
            continue;
        change.after.append(content, copied);
        out.push_back(std::move(change));
    }
    return out;
}

// ---- going to a note

TitleRanking::TitleRanking(const NotebookDocument &doc)
{
    const std::vector<TreeEntry> order = tree_order(doc);
    _entries.reserve(order.size());
    _title_keys.reserve(order.size());
    _path_keys.reserve(order.size());
    std::vector<std::size_t> stack; // the entries of the ancestors of the current note
    for (const TreeEntry &e : order) {
        // Cuts the stack back to the ancestors: going from depth 3 to a note at depth 1 leaves one
        // entry. This relies on tree_order giving a parent before its children.
        stack.resize(static_cast<std::size_t>(e.depth));
        const std::string &raw = e.node->title();
        std::string title = raw.empty() ? std::string(UNTITLED) : raw;
        // The key is made from the title as shown, so an untitled note can be found by its
        // placeholder.
        std::u32string key = fold_for_matching(title);
        std::string path = stack.empty() ? title : _entries[stack.back()].path + " / " + title;
        std::u32string path_key = stack.empty() ? key : _path_keys[stack.back()] + U"/" + key;
        // Taken before the push below, the size is the index the new entry will have. The three
        // vectors grow together, so one index serves them all.
        stack.push_back(_entries.size());
        _entries.push_back({e.node, std::move(title), std::move(path)});
        _title_keys.push_back(std::move(key));
        _path_keys.push_back(std::move(path_key));
    }
}

namespace {

// How well the query's characters fall in s, in order; negative when they do not all appear. The tightest
// window ending at the first complete match is scored: consecutive characters and word starts count for it,
// its length against it.
int fuzzy_score(std::u32string_view s, std::u32string_view q)
{
    if (q.empty())
        return 0;
    std::size_t k = 0, end = 0;
    // Takes the earliest place for each character, which fixes where the window ends.
    for (std::size_t i = 0; i < s.size() && k < q.size(); ++i)
        if (s[i] == q[k] && ++k == q.size())
            end = i + 1;
    if (k < q.size())
        return -1;
    std::size_t start = end;
    // Walks back from the end to shorten the window: for "ab" in "aab" the first pass began at 0,
    // this one stops at 1. It cannot pass the beginning, since the first pass found every
    // character.
    for (std::size_t j = q.size(); j > 0;) {
        --start;
        if (s[start] == q[j - 1])
            --j;
    }
    int score = 0;
    std::size_t last = std::numeric_limits<std::size_t>::max();
    k = 0;
    for (std::size_t i = start; i < end && k < q.size(); ++i) {
        if (s[i] != q[k])
            continue;
        score += 10;
        if (i == 0 || !is_word_char(s[i - 1]))
            score += 8;
        // Before the first match last + 1 wraps to 0, so without the first test a match at index 0
        // would count as consecutive.
        if (last != std::numeric_limits<std::size_t>::max() && i == last + 1)
            score += 6;
        last = i;
        ++k;
    }
    // Takes off one point per skipped character and one when the window starts after the
    // beginning. "gn" in "go to note" earns 18 twice, for two word starts, less 5 skipped: 31.
    return score - static_cast<int>(end - start - q.size()) - (start == 0 ? 0 : 1);
}

} // namespace

std::vector<const TitleRanking::Entry *> TitleRanking::rank(std::string_view query, std::size_t limit) const
{
    std::vector<const Entry *> out;
    // whole keeps its inner spaces for comparing with titles; q drops them for the character
    // search.
    const std::u32string whole = fold_for_matching(strip(query));
    std::u32string q;
    for (char32_t c : whole)
        if (!is_space(c))
            q.push_back(c);
    if (q.empty()) {
        // The pointers handed out lead into _entries, so they last no longer than this ranking.
        for (std::size_t i = 0; i < _entries.size() && out.size() < limit; ++i)
            out.push_back(&_entries[i]);
        return out;
    }
    struct Scored
    {
        int tier; // lower is better
        int score;
        std::uint32_t index;
    };
    std::vector<Scored> scored;
    for (std::size_t i = 0; i < _entries.size(); ++i) {
        const std::u32string &title = _title_keys[i];
        // For the query "note", the title "note" is tier 0, "notes" 1, "my note" 2 and "north
        // tree" 3. The score counts just within a tier.
        int tier = 0;
        int score = fuzzy_score(title, q);
        if (score >= 0) {
            if (title == whole)
                tier = 0;
            else if (title.starts_with(whole))
                tier = 1;
            else if (title.find(whole) != std::u32string::npos)
                tier = 2;
            else
                tier = 3;
        } else {
            // The path key holds the ancestors' titles too, so "wn" can find "work/notes". Tier 4
            // keeps such a note below every title match, however high its score.
            score = fuzzy_score(_path_keys[i], q);
            if (score < 0)
                continue;
            tier = 4;
        }
        scored.push_back({tier, score, static_cast<std::uint32_t>(i)});
    }
    auto better = [](const Scored &a, const Scored &b) {
        if (a.tier != b.tier)
            return a.tier < b.tier;
        if (a.score != b.score)
            return a.score > b.score;
        // The index differs for each entry, so no two compare equal; partial_sort is not stable
        // and would otherwise leave ties in any order.
        return a.index < b.index;
    };
    // Keeps the middle iterator in range when fewer notes match than were asked for; beyond n the
    // order is left unsettled.
    const std::size_t n = std::min(limit, scored.size());
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(n), scored.end(), better);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(&_entries[scored[i].index]);
    return out;
}

} // namespace tessary
