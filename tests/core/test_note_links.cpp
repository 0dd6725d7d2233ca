// Links between notes: the link syntax, resolving targets, rewriting links after a rename or a move, and the
// ranking of titles for going to a note.
#include "notebook/note_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessary;

namespace {

// Checks link handling on small notebooks built in memory, where the document owns the nodes and
// the tests hold plain pointers to them. Scanning gives offsets into the text, and a resolver
// turns a target into the notes it names. For a rename or a move the order matters: links_to
// collects the links while the old titles and paths still hold, then the tree is changed, then
// rewrite_links works out the new texts from the collected sites. It returns them as changes and
// leaves the notes' contents alone. The last test ranks titles for a typed query.
NoteNode *add(NotebookDocument &doc, const std::string &title, NoteNode *parent = nullptr,
              const std::string &content = {})
{
    auto node = NoteNode::make_new(title);
    node->set_content(content);
    return parent ? parent->append_child(std::move(node)) : doc.append_note(std::move(node));
}

// Returns the text between the brackets as written, spaces included, and checks the outer offsets
// on the way. For "see [[Ideas]] now" start is 4, the target runs from 6 to 11, and end is 13, one
// past the closing brackets.
std::vector<std::string> targets(std::string_view text)
{
    std::vector<std::string> out;
    for (const NoteLink &l : find_note_links(text)) {
        EXPECT_EQ(text.substr(l.start, 2), "[[");
        EXPECT_EQ(text.substr(l.end - 2, 2), "]]");
        out.emplace_back(text.substr(l.target_start, l.target_end - l.target_start));
    }
    return out;
}

TEST(NoteLinks, FindsLinksButNotMarkers)
{
    struct Case
    {
        const char *name;
        std::string text;
        std::vector<std::string> targets;
    } cases[] = {
        {"plain", "see [[Ideas]] now", {"Ideas"}},
        {"path", "[[Projects/2024/Ideas]]", {"Projects/2024/Ideas"}},
        {"two", "[[A]] and [[B]]", {"A", "B"}},
        {"accents and spaces", "[[ Reunião de março ]]", {" Reunião de março "}},
        {"image marker", "[[IMG:x.png]]", {}},
        {"document marker", "[[DOC:a.pdf]]", {}},
        {"lower-case marker word is a link", "[[img:x]]", {"img:x"}},
        {"marker beside a link", "[[IMG:x.png]][[Next]]", {"Next"}},
        {"empty", "[[]]", {}},
        {"blank", "[[   ]]", {}},
        {"unclosed", "[[Open", {}},
        {"single bracket close", "[[a]b]]", {}},
        {"line break inside", "[[a\nb]]", {}},
        {"extra opening bracket", "[[[Title]]", {"Title"}},
        {"restart after nested opening", "[[a[[b]]", {"b"}},
        {"single brackets", "[x] [y]", {}},
    };
    // The bracket cases show where a link begins: "[[[Title]]" gives "Title" without the extra
    // bracket, and in "[[a[[b]]" the scan starts anew at the second opening, so "b" is found and
    // "a" is dropped.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(targets(c.text), c.targets);
    }
}

TEST(NoteLinks, FindsTheSameLinksInUtf16)
{
    const std::u16string text = u"é [[Ação]] [[IMG:p.png]] [[B/C]]";
    const auto links = find_note_links(std::u16string_view(text));
    // The image marker between the two links is skipped, so links[1] is the path.
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(text.substr(links[0].target_start, links[0].target_end - links[0].target_start), u"Ação");
    // The "é" and the space take one unit each, so the link starts at 2; in UTF-8 it would start
    // at byte 3.
    EXPECT_EQ(links[0].start, 2u); // code units, not bytes
    EXPECT_EQ(text.substr(links[1].target_start, links[1].target_end - links[1].target_start), u"B/C");
}

TEST(NoteLinks, SegmentsAndFolding)
{
    // Spaces around a segment are trimmed, so a path may be typed with room around its separators.
    EXPECT_EQ(link_segments(" A / B/ /C "), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(fold_for_matching("Ação ÉPICA"), fold_for_matching("acao epica"));
    // Folding removes accents and case, not differences in letters: "acao" and "acoes" stay apart.
    EXPECT_NE(fold_for_matching("ação"), fold_for_matching("acoes"));
    struct Case
    {
        const char *text;
        // Holds one element per code point, so letters outside ASCII compare as single units.
        std::u32string folded;
    } cases[] = {
        {"Nota nº 5 — Ação", U"nota nº 5 — acao"}, // Latin letters, punctuation and symbols each on their own
        {"E\u0301TICA", U"etica"},                 // a mark written apart
        {"ΣΟΦΙΑ σοφία", U"σοφια σοφια"},           // another script with accents
        {"日本語 ✈", U"日本語 ✈"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fold_for_matching(c.text), c.folded);
    }
}

// A tree with two notes titled Ideas, under Projects and under Home, so that the bare title is
// ambiguous and a path is needed. Members are initialised in the order declared: doc must come
// first, and a parent before the notes added under it.
struct Fixture
{
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *projects = add(doc, "Projects");
    NoteNode *ideas = add(doc, "Ideas", projects);
    NoteNode *home = add(doc, "Home");
    NoteNode *home_ideas = add(doc, "Ideas", home);
    NoteNode *reuniao = add(doc, "Reunião", home);
    NoteNode *slash = add(doc, "a/b");
};

TEST(NoteLinks, ResolvesToNoneOneOrSeveral)
{
    Fixture f;
    // Made once the tree is complete, from the titles it has at that point.
    const LinkResolver r(f.doc);
    struct Case
    {
        const char *target;
        std::vector<NoteNode *> found;
    } cases[] = {
        {"Projects", {f.projects}},
        {"Ideas", {f.ideas, f.home_ideas}},
        {"Projects/Ideas", {f.ideas}},
        {" Home / Ideas ", {f.home_ideas}},
        {"Nowhere", {}},
        {"Nowhere/Ideas", {}},
        {"reuniao", {f.reuniao}}, // folded when nothing matches as written
        {"home/reunião", {f.reuniao}},
        {"a/b", {f.slash}}, // a title holding the separator
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        // Compares node pointers, so two notes with the same title are told apart; several matches
        // are expected in tree order.
        EXPECT_EQ(r.resolve(c.target), c.found);
    }
    // Ideas needs its parent to be unique, while Projects is named by its title alone. With 2 as
    // the second argument the path is given although the bare "Reunião" would do.
    EXPECT_EQ(r.target_for(f.ideas), "Projects/Ideas");
    EXPECT_EQ(r.target_for(f.projects), "Projects");
    EXPECT_EQ(r.target_for(f.reuniao, 2), "Home/Reunião");
}

TEST(NoteLinks, RenameRewritesOnlyTheLinksNamingThatNote)
{
    Fixture f;
    NoteNode *writer = add(f.doc, "Journal", nullptr,
                           "[[Projects/Ideas]] [[Ideas]] [[Home/Ideas]] [[IMG:p.png]] [[Projects / Ideas]]");
    NoteNode *other = add(f.doc, "Other", nullptr, "x [[projects/ideas]] y");
    // Two of the three are in Journal, the exact path and the one with spaces, and one is in
    // Other, matched by folding. This has to run before the rename, as "Projects/Ideas" no longer
    // resolves to this note afterwards.
    const auto sites = links_to(f.doc, f.ideas);
    ASSERT_EQ(sites.size(), 3u); // "Ideas" alone is ambiguous and names no one note
    f.ideas->set_title("Plans");
    const auto changes = rewrite_links(f.doc, f.ideas, sites);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].note, writer);
    EXPECT_EQ(changes[0].links, 2u);
    // The links keep their path form although "Plans" alone would be unique, and the spaces around
    // the separator are gone. The ambiguous "[[Ideas]]" stays as it was.
    EXPECT_EQ(changes[0].after, "[[Projects/Plans]] [[Ideas]] [[Home/Ideas]] [[IMG:p.png]] [[Projects/Plans]]");
    // The note still holds its old text: applying the change is left to the caller.
    EXPECT_EQ(changes[0].before, writer->content());
    EXPECT_EQ(changes[1].note, other);
    EXPECT_EQ(changes[1].after, "x [[Projects/Plans]] y");
}

TEST(NoteLinks, MoveRewritesPathsThatNoLongerFit)
{
    Fixture f;
    NoteNode *writer = add(f.doc, "Journal", nullptr, "[[Reunião]] [[Home/Reunião]]");
    const auto sites = links_to(f.doc, f.reuniao);
    ASSERT_EQ(sites.size(), 2u);
    // The node is moved, not copied, so f.reuniao still points to it under its new parent.
    f.projects->append_child(detach(f.doc, f.reuniao));
    const auto changes = rewrite_links(f.doc, f.reuniao, sites);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].note, writer);
    EXPECT_EQ(changes[0].links, 1u); // the bare title still names it alone
    EXPECT_EQ(changes[0].after, "[[Reunião]] [[Projects/Reunião]]");
}

TEST(NoteLinks, RenameToATitleNoLinkCanSpellChangesNothing)
{
    Fixture f;
    add(f.doc, "Journal", nullptr, "[[Projects]]");
    const auto sites = links_to(f.doc, f.projects);
    ASSERT_EQ(sites.size(), 1u);
    // An empty title, brackets and a marker word cannot stand between link brackets and be read
    // back as this title, so no change is offered and the old link text stays.
    for (const char *title : {"", "[odd]", "IMG:x"}) {
        SCOPED_TRACE(title);
        f.projects->set_title(title);
        EXPECT_TRUE(rewrite_links(f.doc, f.projects, sites).empty());
    }
    // Nor a move under a note whose title no link can spell, when the path is needed to tell the note apart.
    add(f.doc, "Log", nullptr, "[[Home/Ideas]]");
    const auto to_ideas = links_to(f.doc, f.home_ideas);
    ASSERT_EQ(to_ideas.size(), 1u);
    NoteNode *odd = add(f.doc, "[odd]");
    // The note would now need the path "[odd]/Ideas", because the other Ideas under Projects makes
    // the bare title ambiguous.
    odd->append_child(detach(f.doc, f.home_ideas));
    EXPECT_TRUE(rewrite_links(f.doc, f.home_ideas, to_ideas).empty());
}

TEST(GoToNote, RanksBestFirstIgnoringAccents)
{
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *work = add(doc, "Trabalho");
    add(doc, "Reuniões", work);
    add(doc, "Relatório anual", work);
    add(doc, "Reunião");
    add(doc, "Receitas");
    NoteNode *viagem = add(doc, "Viagem");
    add(doc, "Roteiro", viagem);
    // Has no title; the query "sem título" below finds it by the text shown in its place.
    add(doc, "");
    const TitleRanking ranking(doc);
    // Copies the titles out in ranked order, so the cases can compare plain strings.
    auto titles = [&](std::string_view q, std::size_t limit = 10) {
        std::vector<std::string> out;
        for (const auto *e : ranking.rank(q, limit))
            out.push_back(e->title);
        return out;
    };
    struct Case
    {
        const char *query;
        std::vector<std::string> best; // the first entries, in order
    } cases[] = {
        {"reuniao", {"Reunião"}},               // the whole title, accents ignored
        {"REUNI", {"Reuniões", "Reunião"}},     // both begin with it, case ignored: tree order
        {"reunia", {"Reunião"}},                // a prefix before a scattered match
        {"trabalho", {"Trabalho", "Reuniões"}}, // the title before the paths under it
        {"anual", {"Relatório anual"}},         // inside the title
        {"rel an", {"Relatório anual"}},        // words of the query, spaces ignored
        {"rtr", {"Roteiro"}},                   // scattered letters
        {"viagem rot", {"Roteiro"}},            // through the path only
        {"xyz", {}},
        {"sem título", {"(sem título)"}}, // untitled notes are found by what they show
    };
    // Several queries match more than one note and test the order. For "rtr", both "Roteiro" and
    // "Relatório anual" hold the letters in sequence, and Roteiro must come first.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        auto got = titles(c.query);
        if (c.best.empty()) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        // Weaker matches may follow the expected ones, so the list is cut to the expected length
        // before comparing.
        ASSERT_GE(got.size(), c.best.size());
        got.resize(c.best.size());
        EXPECT_EQ(got, c.best);
    }
    // An empty query ranks nothing: notes come in tree order, cut at the limit of 3.
    EXPECT_EQ(titles("", 3), (std::vector<std::string>{"Trabalho", "Reuniões", "Relatório anual"}));
    // The path shown has spaces around its separator, unlike the "Projects/Ideas" form written
    // into links.
    EXPECT_EQ(ranking.rank("rotei", 10).front()->path, "Viagem / Roteiro");
}

} // namespace
