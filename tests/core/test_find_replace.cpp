// Finding and replacing a term in note texts: case, whole words, markers left whole, the notes of a notebook.
#include "notebook/find_replace.h"

#include "tests/support/thread_starts.h"

#include <gtest/gtest.h>

#include <string>

using namespace tessary;

namespace {

// One row of the table: content, term, replacement and options go in, and the rewritten text and
// its count must come out. Rows are filled by position, so a new member has to go in at the same
// place in each row.
struct ReplaceCase
{
    const char *name;
    std::string content;
    std::string term;
    FindOptions options;
    std::string replacement;
    std::string expected;
    // Replacements made, not matches found: a match left alone to keep the markers intact is not
    // counted.
    std::size_t count;
};

// Flags go by position, case first and whole word second. With both left at their defaults, the
// rows expect letter case to be ignored and hits inside longer words to count.
constexpr FindOptions ANY_CASE{};
constexpr FindOptions MATCH_CASE{true, false};
constexpr FindOptions WHOLE_WORD{false, true};

// Some rows traced: in "aab ab" the hit at offset 1 has a letter before it and is rejected, so the
// search must go on to offset 4. In "aaaaa" the hits are at 0 and 2, and the fifth letter stays.
// In "[x[IMG:b.png]] x" dropping the first x would join the brackets into a marker, so just the x
// at 15 goes.
const ReplaceCase replace_cases[] = {
    {"case ignored", "Foo foo FOO", "foo", ANY_CASE, "x", "x x x", 3},
    {"case matched", "Foo foo FOO", "foo", MATCH_CASE, "x", "Foo x FOO", 1},
    {"upper-case term, case ignored", "abc aBc", "ABC", ANY_CASE, "-", "- -", 2},
    {"accented letters ignore case", "ÁGUA água Água agua", "água", ANY_CASE, "X", "X X X agua", 3},
    {"whole word", "cat catalog bobcat cat_x cat. (cat)", "cat", WHOLE_WORD, "X", "X catalog bobcat cat_x X. (X)", 3},
    {"whole word with accented neighbours", "café cafés écafé", "café", WHOLE_WORD, "X", "X cafés écafé", 1},
    {"whole word: a rejected hit does not hide the next", "aab ab", "ab", WHOLE_WORD, "X", "aab X", 1},
    {"whole word: term ending in punctuation", "a.b x.b .bc", ".b", WHOLE_WORD, "X", "aX xX .bc", 2},
    {"marker name is not matched", "see [[IMG:cat.png]] cat", "cat", ANY_CASE, "X", "see [[IMG:cat.png]] X", 1},
    {"marker kind is not matched", "[[IMG:a.png]][[DOC:b.pdf]]", "img", ANY_CASE, "X", "[[IMG:a.png]][[DOC:b.pdf]]", 0},
    {"no match across a marker", "ab[[DOC:x.pdf]]cd", "bc", ANY_CASE, "X", "ab[[DOC:x.pdf]]cd", 0},
    {"a whole marker as the term", "[[IMG:a.png]]", "[[IMG:a.png]]", ANY_CASE, "X", "[[IMG:a.png]]", 0},
    {"marker as whole-word boundary", "x[[IMG:a.png]]cat[[DOC:b.pdf]]", "cat", WHOLE_WORD, "dog",
     "x[[IMG:a.png]]dog[[DOC:b.pdf]]", 1},
    {"text that is no marker is text", "[[IMG:]] and [[img:x]]", "img", ANY_CASE, "X", "[[X:]] and [[X:x]]", 2},
    {"removal that would make a marker is left", "[x[IMG:b.png]] x", "x", ANY_CASE, "", "[x[IMG:b.png]] ", 1},
    {"replacement closing a marker is left", "[[IMG:a x", "x", ANY_CASE, "]]", "[[IMG:a x", 0},
    {"replacement holding a marker is left", "x y x", "x", ANY_CASE, "[[IMG:z.png]]", "x y x", 0},
    {"hits do not overlap", "aaaaa", "aa", ANY_CASE, "b", "bba", 2},
    {"length-changing lower-casing", "\u212A-k-K", "k", ANY_CASE, "X", "X-X-X", 3},
    {"ill-formed bytes: A-Z folded only", "ab\xff AB", "ab", ANY_CASE, "X", "X\xff X", 2},
    {"empty term", "abc", "", ANY_CASE, "X", "abc", 0},
    {"replacement holding the term", "a a", "a", ANY_CASE, "aa", "aa aa", 2},
    {"line breaks are text", "one\ntwo\r\nthree", "\n", ANY_CASE, " ", "one two\r three", 2},
};

} // namespace

TEST(FindReplace, ReplaceInContent)
{
    for (const ReplaceCase &c : replace_cases) {
        // Rows share the same assertions, so without this trace a failure would not tell which row
        // it came from.
        SCOPED_TRACE(c.name);
        const ContentReplacement r = replace_in_content(c.content, c.term, c.replacement, c.options);
        EXPECT_EQ(r.content, c.expected);
        EXPECT_EQ(r.count, c.count);
        // What is found is what is replaced, except matches left to keep the markers.
        EXPECT_GE(find_in_content(c.content, c.term, c.options).size(), c.count);
    }
}

// Hits are placed in the original text, whatever lower-casing did to the lengths before them.
TEST(FindReplace, MatchesAreOriginalOffsets)
{
    const std::string text = "\u212A\u0130x \u0130X"; // Kelvin sign (3 bytes, lowers to 1), dotted capital I
    const auto hits = find_in_text(text, "x", ANY_CASE);
    // Fatal on a wrong count, since the lines below index both hits.
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(text.substr(hits[0].begin, hits[0].end - hits[0].begin), "x");
    EXPECT_EQ(text.substr(hits[1].begin, hits[1].end - hits[1].begin), "X");
    // A term matching part of a length-changing lower-casing takes the whole character.
    const auto dotted = find_in_text(text, "i", ANY_CASE);
    ASSERT_EQ(dotted.size(), 2u);
    // The range must be 3 to 5, both bytes of the character; a range cut inside it would split the
    // UTF-8 sequence.
    EXPECT_EQ(text.substr(dotted[0].begin, dotted[0].end - dotted[0].begin), "\u0130");

    const std::string content = "[[IMG:x.png]]x";
    // The marker takes bytes 0 to 12, so the x inside its name is skipped and the one after it is
    // at 13; end is one past the last byte.
    EXPECT_EQ(find_in_content(content, "x", ANY_CASE), (std::vector<TextMatch>{{13, 14}}));
}

TEST(FindReplace, NotesInTreeOrderUntouched)
{
    // The document owns its notes; the raw pointers kept here serve to check that results point at
    // those very notes, parents before their sub-notes.
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *a = doc.append_note(NoteNode::make_new("cat"));
    a->set_content("a cat");
    NoteNode *a1 = a->append_child(NoteNode::make_new("A1"));
    a1->set_content("no match [[IMG:cat.png]]");
    NoteNode *a2 = a->append_child(NoteNode::make_new("A2"));
    a2->set_content("Cat and cat");
    NoteNode *b = doc.append_note(NoteNode::make_new("B"));
    b->set_content("CAT");

    const auto found = replace_in_notes(doc, "cat", "dog", ANY_CASE);
    // Three entries for four notes: A1 has the term just inside a marker name, so it gets no entry
    // at all rather than one with a zero count.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].node, a);
    EXPECT_EQ(found[0].count, 1u);
    EXPECT_EQ(found[0].content, "a dog");
    EXPECT_EQ(found[1].node, a2);
    EXPECT_EQ(found[1].count, 2u);
    EXPECT_EQ(found[1].content, "dog and dog");
    EXPECT_EQ(found[2].node, b);
    // Titles are not searched, and nothing is changed until the caller applies it.
    EXPECT_EQ(a->title(), "cat");
    EXPECT_EQ(a->content(), "a cat");
    EXPECT_EQ(a1->content(), "no match [[IMG:cat.png]]");
    EXPECT_TRUE(replace_in_notes(doc, "", "dog", ANY_CASE).empty());
    // With case matched, B's text is the one place where "CAT" stands in capitals.
    EXPECT_TRUE(replace_in_notes(doc, "CAT", "dog", MATCH_CASE).size() == 1);
}
