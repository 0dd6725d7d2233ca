// Matching, snippets and the lower-case cache of the note search.
#include "notebook/search.h"

#include "notebook/parallel.h"
#include "notebook/unicode.h"
#include "tests/support/thread_starts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace tessary;

namespace {

std::string repeat(std::string_view unit, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out.append(unit);
    return out;
}

NoteNode *add_note(NotebookDocument &doc, const std::string &title, const std::string &content,
                   NoteNode *parent = nullptr)
{
    auto node = NoteNode::make_new(title);
    node->set_content(content);
    return parent ? parent->append_child(std::move(node)) : doc.append_note(std::move(node));
}

struct SnippetCase
{
    const char *name;
    std::string title;
    std::string content;
    std::string field;
    bool matches;
    std::string snippet;
};

const std::string X30 = repeat("x", 30);
const std::string Y50 = repeat("y", 50);

const SnippetCase snippet_cases[] = {
    {"hit at 100 of 1000", "t", repeat("x", 100) + "needle" + repeat("y", 894), "needle", true,
     "…" + X30 + "needle" + Y50 + "…"},
    {"hit at 30: no leading mark", "t", X30 + "needle" + "yy", "needle", true, X30 + "needleyy"},
    {"hit at 31: leading mark", "t", "z" + X30 + "needle", "needle", true, "…" + X30 + "needle"},
    {"50 after: no trailing mark", "t", "needle" + Y50, "needle", true, "needle" + Y50},
    {"51 after: trailing mark", "t", "needle" + Y50 + "z", "needle", true, "needle" + Y50 + "…"},
    {"first hit decides", "t", "needle" + repeat("y", 60) + "needle", "needle", true, "needle" + Y50 + "…"},
    {"title only: first 80 characters", "Needle here", repeat("0123456789", 10), "needle", true,
     repeat("0123456789", 8)},
    {"title only, short content", "needle", "short\ntext", "needle", true, "short text"},
    {"title only, empty content", "needle", "", "needle", true, ""},
    {"line feeds become spaces", "t", "a\nb needle\nc\n", "needle", true, "a b needle c "},
    {"carriage return stays", "t", "a\r\nneedle", "needle", true, "a\r needle"},
    {"img finds image markers", "t", "see [[IMG:p.png]] here", "img", true, "see [[IMG:p.png]] here"},
    {"doc finds document markers", "t", "[[DOC:r.pdf]]", "DOC", true, "[[DOC:r.pdf]]"},
    {"field trimmed", "t", "a needle b", "  \tneedle \n", true, "a needle b"},
    {"inner spaces kept", "t", "a needle b", "needle  b", false, ""},
    {"only spaces: nothing", "t", "   lots of spaces   ", "   ", false, ""},
    {"empty field: nothing", "t", "anything", "", false, ""},
    {"upper term finds lower text", "t", "abc", "ABC", true, "abc"},
    {"lower term finds mixed text", "t", "xaBcx", "abc", true, "xaBcx"},
    {"no match", "title", "content", "zzz", false, ""},
    {"accents count as one character", "t", repeat("é", 40) + "Ação", "AÇÃO", true, "…" + repeat("é", 30) + "Ação"},
    {"emoji count as one character", "t", repeat("😀", 31) + "needle" + repeat("🎉", 51), "needle", true,
     "…" + repeat("😀", 30) + "needle" + repeat("🎉", 50) + "…"},
    {"emoji term", "t", "ab😀cd", "😀", true, "ab😀cd"},
    {"title only with emoji: 80 code points", "needle", repeat("😀", 90), "needle", true, repeat("😀", 80)},
    // İ lower-cases to two code points: the snippet is still cut at the original's characters.
    {"dotted capital I before the hit", "t", repeat("İ", 40) + "needle", "needle", true,
     "…" + repeat("İ", 30) + "needle"},
    {"dotted capital I in the hit", "t", "zz İstanbul" + Y50 + "y", "İSTANBUL", true, "zz İstanbul" + Y50 + "…"},
    // U+212A KELVIN SIGN lower-cases to a one-byte "k".
    {"Kelvin sign shrinks in bytes", "t", repeat("\u212A", 40) + "needle", "needle", true,
     "…" + repeat("\u212A", 30) + "needle"},
    {"Kelvin sign matched as k", "t", "5 \u212Am", "km", true, "5 \u212Am"},
    {"final sigma", "t", "Η ΟΔΟΣ ΜΑΣ", "οδος", true, "Η ΟΔΟΣ ΜΑΣ"},
    {"capital sharp s", "t", "STRASSE und Straße", "straße", true, "STRASSE und Straße"},
};

} // namespace

TEST(Search, SnippetRules)
{
    for (const SnippetCase &c : snippet_cases) {
        SCOPED_TRACE(c.name);
        NotebookDocument doc = NotebookDocument::make_new();
        NoteNode *node = add_note(doc, c.title, c.content);
        const SearchResults results = search_notes(doc, c.field);
        if (!c.matches) {
            EXPECT_TRUE(results.empty());
            continue;
        }
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].node, node);
        EXPECT_EQ(results[0].title_row, "📄 " + c.title);
        EXPECT_EQ(results[0].snippet_row, "   " + c.snippet);
        EXPECT_EQ(results[0].snippet(), c.snippet);
    }
}

TEST(Search, TreeOrderAndRows)
{
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *a = add_note(doc, "Alpha", "has the word");
    NoteNode *a1 = add_note(doc, "  spaced <title>  ", "word again", a);
    add_note(doc, "Beta", "nothing", a1);
    NoteNode *a2 = add_note(doc, "", "", a);
    a2->set_title("");
    NoteNode *b = add_note(doc, "Word", "title match");
    auto untitled = std::make_unique<NoteNode>();
    untitled->members = Json::object({{"content", "word without a title member"}});
    NoteNode *u = doc.append_note(std::move(untitled));

    const SearchResults results = search_notes(doc, "WORD");
    ASSERT_EQ(results.size(), 4u);
    // Rows live as long as any copy of the results, whatever happens to the notebook and other searches.
    SearchResults copy = results;
    SearchResults moved = search_notes(doc, "word");
    b->set_title("Renamed");
    detach(doc, a);
    moved = copy;
    copy = SearchResults();
    EXPECT_EQ(moved[2].title_row, "📄 Word");
    EXPECT_EQ(results[0].node, a);
    EXPECT_EQ(results[1].node, a1);
    EXPECT_EQ(results[1].title_row, "📄   spaced <title>  ");
    EXPECT_EQ(results[2].node, b);
    EXPECT_EQ(results[2].snippet_row, "   title match");
    EXPECT_EQ(results[3].node, u);
    EXPECT_EQ(results[3].title_row, "📄 ");
}

// One index searching again and again reuses the memory of rows no results share any more: results still held
// keep their rows through any number of later searches (on a notebook big enough to be searched by several
// threads), and every search's rows are those of a fresh search.
TEST(Search, HeldResultsKeepTheirRowsThroughLaterSearches)
{
    NotebookDocument doc = NotebookDocument::make_new();
    for (int k = 0; k < 6000; ++k)
        add_note(doc, "Nota " + std::to_string(k), (k % 2 ? "par\nímpar " : "só par ") + std::to_string(k * 7));
    const auto rows_of = [](const SearchResults &results) {
        std::vector<std::string> rows;
        for (const SearchResult &r : results) {
            rows.emplace_back(r.title_row);
            rows.emplace_back(r.snippet_row);
        }
        return rows;
    };
    SearchIndex index;
    const SearchResults held = index.search(doc, "par");
    const std::vector<std::string> held_rows = rows_of(held);
    ASSERT_EQ(held.size(), 6000u);
    SearchResults kept;
    for (const char *term : {"ímpar", "1", "par", "nota 59", "zzz", "9", "par", "só"}) {
        SCOPED_TRACE(term);
        const SearchResults found = index.search(doc, term);
        EXPECT_EQ(rows_of(found), rows_of(search_notes(doc, term)));
        if (std::string_view(term) == "1")
            kept = found;
    }
    EXPECT_EQ(rows_of(held), held_rows);
    EXPECT_EQ(rows_of(kept), rows_of(search_notes(doc, "1")));

    // Another notebook after clear(): its rows go into the memory kept, the held ones stay as they were.
    NotebookDocument other = NotebookDocument::make_new();
    for (int k = 0; k < 5000; ++k)
        add_note(other, "Outra " + std::to_string(k), "par " + std::to_string(k));
    index.clear();
    for (const char *term : {"par", "outra 4", "par"}) {
        SCOPED_TRACE(term);
        EXPECT_EQ(rows_of(index.search(other, term)), rows_of(search_notes(other, term)));
    }
    EXPECT_EQ(rows_of(held), held_rows);
}

TEST(Search, LowerWithOffsetsAgreesWithToLower)
{
    const std::string samples[] = {"",          "Plain ASCII",    "ÀÉÎÕÜ ß ẞ", "İstanbul İİ",
                                   "ΟΔΟΣ Σ ΣΑ", "\u212A\u212B Ω", "😀 Ǆ ǅ ǆ",   "ﬃ ﬁ Ꭰ"};
    for (const std::string &s : samples) {
        SCOPED_TRACE(s);
        const LoweredText lt = lower_with_offsets(s);
        EXPECT_EQ(lt.lower, to_lower(s));
        EXPECT_EQ(lt.source_offset(lt.lower.size(), true), s.size());
        EXPECT_EQ(lt.source_offset(0, false), 0u);
    }
}

// Over texts whose lower-casing keeps one code point per code point, the snippet must be exactly the one cut by
// position in the code-point sequences of the original and its lower-cased form.
TEST(Search, MatchesCodePointReferenceOnRandomTexts)
{
    const std::u32string alphabet = U"aAbBäÄσΣΩ\u212A😀\n é";
    std::mt19937 rng(12345);
    auto random_text = [&](std::size_t n) {
        std::u32string s;
        for (std::size_t i = 0; i < n; ++i)
            s.push_back(alphabet[rng() % alphabet.size()]);
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        const std::u32string content = random_text(rng() % 200);
        std::u32string term = random_text(1 + rng() % 3);
        const std::string term8 = to_utf8(term);
        SCOPED_TRACE(to_utf8(content) + " / " + term8);
        NotebookDocument doc = NotebookDocument::make_new();
        add_note(doc, "", to_utf8(content));
        if (strip(term8).empty())
            continue;
        const std::u32string c = to_u32(to_lower(to_utf8(content)));
        const std::u32string t = to_u32(to_lower(strip(term8)));
        ASSERT_EQ(c.size(), content.size());
        const std::size_t i = c.find(t);
        const SearchResults results = search_notes(doc, term8);
        if (i == std::u32string::npos) {
            EXPECT_TRUE(results.empty());
            continue;
        }
        const std::size_t start = i > 30 ? i - 30 : 0;
        const std::size_t end = std::min(c.size(), i + t.size() + 50);
        std::u32string expected = content.substr(start, end - start);
        std::replace(expected.begin(), expected.end(), U'\n', U' ');
        const std::string snippet = (start > 0 ? "…" : "") + to_utf8(expected) + (end < c.size() ? "…" : "");
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].snippet(), snippet);
    }
}

TEST(Search, IndexFollowsStoredTextsWithoutBeingTold)
{
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *a = add_note(doc, "First", "apple pie");
    NoteNode *b = add_note(doc, "Second", "banana split");
    SearchIndex index;
    EXPECT_EQ(index.search(doc, "apple").size(), 1u);
    EXPECT_EQ(index.size(), 2u);

    // Edited, renamed and added notes, none of them reported to the index.
    b->set_content("apple crumble");
    a->set_title("Apple title");
    a->set_content("no fruit");
    NoteNode *c = add_note(doc, "Third", "APPLE", a);
    const auto cached = index.search(doc, "apple");
    const auto fresh = search_notes(doc, "apple");
    ASSERT_EQ(cached.size(), 3u);
    ASSERT_EQ(fresh.size(), cached.size());
    for (std::size_t k = 0; k < fresh.size(); ++k) {
        EXPECT_EQ(cached[k].node, fresh[k].node);
        EXPECT_EQ(cached[k].title_row, fresh[k].title_row);
        EXPECT_EQ(cached[k].snippet_row, fresh[k].snippet_row);
    }
    EXPECT_EQ(cached[0].node, a);
    EXPECT_EQ(cached[0].snippet_row, "   no fruit");
    EXPECT_EQ(cached[1].node, c);
    EXPECT_EQ(cached[2].node, b);

    // Deleted notes leave the cache at the next search.
    detach(doc, b);
    EXPECT_EQ(index.search(doc, "apple").size(), 2u);
    EXPECT_EQ(index.size(), 2u);

    index.invalidate(a);
    EXPECT_EQ(index.size(), 1u);
    EXPECT_EQ(index.search(doc, "  ").size(), 0u);
    index.clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.search(doc, "fruit").size(), 1u);
}

TEST(Search, InvalidUtf8ContentIsSearchedAsReplacementCharacters)
{
    NotebookDocument doc = NotebookDocument::make_new();
    add_note(doc, "t", std::string("ab\xff") + "NEEDLE");
    const auto results = search_notes(doc, "needle");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].snippet(), "ab\uFFFDNEEDLE");
}

namespace {

// What the results list must show for a note: the first hit found in the whole lower-cased content, mapped back
// to the original, or the title-only snippet. Built from lower_with_offsets, the plain definition.
std::optional<std::string> reference_snippet(const std::string &title, const std::string &content,
                                             const std::string &field)
{
    const std::string term = search_term(field);
    const std::string valid = to_utf8(to_u32(content));
    const LoweredText lower = lower_with_offsets(valid);
    const std::size_t at = lower.lower.find(term);
    if (at != std::string::npos)
        return hit_snippet(valid, lower.source_offset(at, false), lower.source_offset(at + term.size(), true));
    if (to_lower(to_utf8(to_u32(title))).find(term) != std::string::npos)
        return title_only_snippet(valid);
    return std::nullopt;
}

} // namespace

// Content matched in place (A-Z folded) and through the few code points whose lower-casing is something else
// must agree with the plain definition everywhere: hits touching, inside and between such code points, hits
// that only the lower-cased text holds (İ gives "i̇", K gives "k", Σ depends on its neighbours) and invalid bytes.
TEST(Search, IndexAgreesWithTheWholeLowerCasedText)
{
    const std::vector<std::string> pieces = {"a", "b",  "i",        "k", "s",    "A",      "K", "I", "S",
                                             " ", "\n", "é",        "É", "İ",    "\u212A", "Σ", "σ", "ς",
                                             "ß", "ẞ",  "\xCC\x87", "😀", "\xff", "ΑΣ",     "Ǆ", "ﬁ"};
    const std::vector<std::string> terms = {"a", "ai", "i̇", "i̇s", "\xCC\x87", "k", "ka",           "σ",  "ς", "ας", "ß",
                                            "é", "és", "😀", "s ", "ǆ",        "ﬁ", "\xEF\xBF\xBD", "abk"};
    std::mt19937 rng(777);
    NotebookDocument doc = NotebookDocument::make_new();
    std::vector<NoteNode *> nodes;
    for (int k = 0; k < 400; ++k) {
        std::string content;
        const std::size_t len = rng() % (k < 200 ? 12 : 200);
        for (std::size_t i = 0; i < len; ++i)
            content += pieces[rng() % pieces.size()];
        std::string title = k % 5 == 0 ? pieces[rng() % pieces.size()] + "I" : "t";
        nodes.push_back(add_note(doc, title, content));
    }
    SearchIndex index;
    for (const std::string &term : terms) {
        SCOPED_TRACE(term);
        const SearchResults found = index.search(doc, term);
        std::size_t k = 0;
        for (NoteNode *node : nodes) {
            const auto expected = reference_snippet(node->title(), node->content(), term);
            if (!expected)
                continue;
            ASSERT_LT(k, found.size()) << node->content();
            EXPECT_EQ(found[k].node, node) << node->content();
            EXPECT_EQ(found[k].snippet(), *expected) << node->content();
            ++k;
        }
        EXPECT_EQ(k, found.size());
    }
}

// Typing on extends the term: only the previous hits are searched again, yet notes changed or added in between
// (even at a deleted note's address) are found as a fresh search finds them.
TEST(Search, ExtendedTermSearchesPreviousHitsAndChangedNotes)
{
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *a = add_note(doc, "a", "the quick fox");
    NoteNode *b = add_note(doc, "b", "a slow turtle");
    NoteNode *c = add_note(doc, "c", "quiet");
    SearchIndex index;
    EXPECT_EQ(index.search(doc, "qu").size(), 2u);

    b->set_content("quick turtle"); // did not hold "qu" before
    c->set_title("Quick title");    // renamed
    EXPECT_EQ(index.search(doc, "qui").size(), 3u);
    const SearchResults quick = index.search(doc, "quick");
    ASSERT_EQ(quick.size(), 3u);
    EXPECT_EQ(quick[1].node, b);
    EXPECT_EQ(quick[2].snippet(), "quiet");

    // A member written without set_content is still seen, by its new identity.
    b->members["content"] = "no match";
    detach(doc, a);
    add_note(doc, "d", "QUICKLY"); // may take the deleted note's address
    const SearchResults again = index.search(doc, "quickl");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].snippet(), "QUICKLY");
    EXPECT_EQ(index.search(doc, "quick").size(), 2u); // shorter: everything searched again
}

// The open note searched as the editor shows it: its shown text replaces the stored content for that note only,
// and a new shown text (or a renamed note) is searched again.
TEST(Search, ShownNoteIsSearchedInsteadOfItsStoredContent)
{
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *open = add_note(doc, "Open", "stored words");
    add_note(doc, "Other", "stored too");
    SearchIndex index;
    ShownNote shown{open, "typed words", next_text_version()};
    SearchResults found = index.search(doc, "stored", shown);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].title_row, "📄 Other");
    found = index.search(doc, "typed", shown);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].node, open);
    EXPECT_EQ(found[0].snippet(), "typed words");
    EXPECT_EQ(open->content(), "stored words");

    const std::string longer = "typed words and more";
    shown = {open, longer, next_text_version()};
    EXPECT_EQ(index.search(doc, "typed words a", shown).size(), 1u);
    shown = {open, "gone", next_text_version()};
    EXPECT_EQ(index.search(doc, "typed words an", shown).size(), 0u);
    open->set_title("typed words and title");
    EXPECT_EQ(index.search(doc, "typed words and", shown)[0].snippet(), "gone");
    EXPECT_EQ(index.search(doc, "stored").size(), 2u); // nothing shown: both as stored
}

// Entries made in idle time give the same results as those made by a search, and keep the cache small.
TEST(Search, PreparedEntriesAgreeWithAFreshSearch)
{
    NotebookDocument doc = NotebookDocument::make_new();
    for (int k = 0; k < 300; ++k)
        add_note(doc, "Nota " + std::to_string(k),
                 k % 3 ? "Plain ASCII text " + std::to_string(k) : "Ação É Ç İ " + std::to_string(k));
    SearchIndex index;
    int calls = 0;
    while (!index.prepare(doc, std::chrono::steady_clock::duration::zero()))
        ++calls;
    EXPECT_GT(calls, 1); // a zero budget still makes progress, one small batch per call
    EXPECT_EQ(index.size(), 300u);
    for (const char *term : {"1", "é ç i̇", "nota 29", "ascii"}) {
        SCOPED_TRACE(term);
        const SearchResults cached = index.search(doc, term);
        const SearchResults fresh = search_notes(doc, term);
        ASSERT_EQ(cached.size(), fresh.size());
        for (std::size_t k = 0; k < fresh.size(); ++k)
            EXPECT_EQ(cached[k].snippet_row, fresh[k].snippet_row);
    }
}

// Idle-time filling goes on where it stopped, in slices; a tree changed between two slices (the note it would
// visit next deleted, notes added and moved at every level) is neither read where it was freed nor the end of
// the filling.
TEST(Search, PreparationSurvivesTreeChangesBetweenSlices)
{
    NotebookDocument doc = NotebookDocument::make_new();
    for (int a = 0; a < 6; ++a) {
        NoteNode *top = add_note(doc, "Top " + std::to_string(a), "alpha");
        for (int b = 0; b < 5; ++b) {
            NoteNode *mid = add_note(doc, "Mid " + std::to_string(b), "beta", top);
            for (int c = 0; c < 4; ++c)
                add_note(doc, "Leaf " + std::to_string(c), "gamma", mid);
        }
    }
    SearchIndex index;
    std::size_t step = 0;
    int calls = 0;
    while (!index.prepare(doc, std::chrono::steady_clock::duration::zero())) {
        ASSERT_LT(++calls, 10000) << "the filling never ends";
        // In turn: a note goes with its sub-notes, a sub-note is added, the first top-level note moves to the end.
        const std::vector<TreeEntry> order = tree_order(doc);
        if (order.size() < 3)
            continue;
        NoteNode *at = order[(step * 7) % order.size()].node;
        switch (step++ % 3) {
        case 0:
            (void)detach(doc, at);
            break;
        case 1:
            add_note(doc, "New", "delta", at);
            break;
        default:
            doc.append_note(detach(doc, doc.notes.front().get()));
            break;
        }
    }
    for (const char *term : {"alpha", "gamma", "delta", "new"}) {
        SCOPED_TRACE(term);
        const SearchResults cached = index.search(doc, term);
        const SearchResults fresh = search_notes(doc, term);
        ASSERT_EQ(cached.size(), fresh.size());
        for (std::size_t k = 0; k < fresh.size(); ++k)
            EXPECT_EQ(cached[k].node, fresh[k].node);
    }
    EXPECT_EQ(index.size(), tree_order(doc).size());
}

// With no thread to be had, the walk of the tree and every run of notes are done on the caller: key stroke after
// key stroke (afresh, narrowing, shorter again), with the open note shown, on a notebook big enough for both to be
// shared among threads, the results are those of a search on several threads.
TEST(Search, GivesTheSameResultsWhenNoThreadCanBeMade)
{
    const std::string contents[] = {"plain ascii words ", "Ação É Ç İstanbul ", std::string("bad \xff bytes "),
                                    "line\nfeeds\nΟΔΟΣ ΣΑΣ "};
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *top = nullptr;
    for (int k = 0; k < 20000; ++k) {
        NoteNode *note =
            add_note(doc, "Nota " + std::to_string(k), contents[k % 4] + std::to_string(k), k % 10 ? top : nullptr);
        if (k % 10 == 0)
            top = note;
    }
    const ShownNote shown{tree_order(doc)[12345].node, "typed İstanbul words", next_text_version()};
    using Row = std::tuple<const NoteNode *, std::string, std::string>;
    const auto rows_of = [](const SearchResults &results) {
        std::vector<Row> rows;
        for (const SearchResult &r : results)
            rows.emplace_back(r.node, r.title_row, r.snippet_row);
        return rows;
    };
    SearchIndex threaded, alone;
    const int refused_before = tessary::testing::refused_thread_starts;
    for (const char *term : {"i", "is", "ist", "istanbul", "nota 4", "nota 42", "zzz", "a", "ação", "\xEF\xBF\xBD",
                             "οδος", "typed", "1"}) {
        SCOPED_TRACE(term);
        const std::vector<Row> expected = rows_of(threaded.search(doc, term, shown));
        std::vector<Row> found;
        {
            const tessary::testing::NoNewThreads no_threads;
            found = rows_of(alone.search(doc, term, shown));
        }
        EXPECT_EQ(found, expected);
        EXPECT_EQ(expected, rows_of(SearchIndex().search(doc, term, shown))); // as a first search, one walk
    }
    if (parallel_threads(2) > 1) {
        EXPECT_GT(tessary::testing::refused_thread_starts, refused_before); // the searches did ask for threads
    }
}
