// Matching, snippets and the lower-case cache of the note search.
#include "notebook/search.h"

#include "notebook/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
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
    {"accents count as one character", "t", repeat("é", 40) + "Ação", "AÇÃO", true,
     "…" + repeat("é", 30) + "Ação"},
    {"emoji count as one character", "t", repeat("😀", 31) + "needle" + repeat("🎉", 51), "needle", true,
     "…" + repeat("😀", 30) + "needle" + repeat("🎉", 50) + "…"},
    {"emoji term", "t", "ab😀cd", "😀", true, "ab😀cd"},
    {"title only with emoji: 80 code points", "needle", repeat("😀", 90), "needle", true, repeat("😀", 80)},
    // İ lower-cases to two code points: the snippet is still cut at the original's characters.
    {"dotted capital I before the hit", "t", repeat("İ", 40) + "needle", "needle", true,
     "…" + repeat("İ", 30) + "needle"},
    {"dotted capital I in the hit", "t", "zz İstanbul" + Y50 + "y", "İSTANBUL", true,
     "zz İstanbul" + Y50 + "…"},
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

TEST(Search, LowerWithOffsetsAgreesWithToLower)
{
    const std::string samples[] = {"", "Plain ASCII", "ÀÉÎÕÜ ß ẞ", "İstanbul İİ", "ΟΔΟΣ Σ ΣΑ", "\u212A\u212B Ω",
                                   "😀 Ǆ ǅ ǆ", "ﬃ ﬁ Ꭰ"};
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
