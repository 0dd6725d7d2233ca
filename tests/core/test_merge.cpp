// Merging texts line by line and notebooks note by note: what each kind of change on each side comes out as, and
// over many generated notebooks that nothing either side wrote is lost.
#include "notebook/merge.h"

#include "notebook/notebook_file.h"
#include "notebook/recovery.h"
#include "notebook/strings.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace tessary {
namespace {

// ---- texts

TEST(MergeLines, ChangesThatDoNotTouchAreJoinedOthersAreNot)
{
    // An empty merged value means the texts conflict. Changes need an unchanged line between them
    // to count as apart: with b changed on one side and c on the other, nothing separates them and
    // no merge is given. The same change on both sides is taken once.
    struct Case
    {
        const char *name, *base, *ours, *theirs;
        std::optional<std::string> merged;
    } cases[] = {
        {"apart", "a\nb\nc\nd\ne", "A\nb\nc\nd\ne", "a\nb\nc\nd\nE", "A\nb\nc\nd\nE"},
        {"one side only", "a\nb", "a\nb\nc", "a\nb", "a\nb\nc"},
        {"same change on both", "a\nb\nc", "a\nX\nc", "a\nX\nc", "a\nX\nc"},
        {"insertions at both ends", "m1\nm2\nm3", "top\nm1\nm2\nm3", "m1\nm2\nm3\nend", "top\nm1\nm2\nm3\nend"},
        {"deletion and edit apart", "a\nb\nc\nd\ne", "b\nc\nd\ne", "a\nb\nc\nd\nE!", "b\nc\nd\nE!"},
        {"trailing line feed kept", "a\nb\nc\n", "A\nb\nc\n", "a\nb\nC\n", "A\nb\nC\n"},
        {"non-ASCII lines", "ação\nmeio\nfim", "AÇÃO\nmeio\nfim", "ação\nmeio\nfim ✓", "AÇÃO\nmeio\nfim ✓"},
        {"from nothing on one side", "", "", "new\ntext", "new\ntext"},
        {"same line changed differently", "a\nb\nc", "a\nB1\nc", "a\nB2\nc", std::nullopt},
        {"neighbouring lines changed", "a\nb\nc\nd", "a\nB\nc\nd", "a\nb\nC\nd", std::nullopt},
        {"both insert at one place", "a\nb", "a\nx\nb", "a\ny\nb", std::nullopt},
        {"edit against deletion", "a\nb\nc", "a\nc", "a\nB\nc", std::nullopt},
        {"both wrote into an empty text", "", "mine", "yours", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(merge_lines(c.base, c.ours, c.theirs), c.merged);
        // The sides swapped give the same text wherever it merges.
        if (c.merged) {
            // Only merged cases are tried with the sides swapped. A result that depended on which
            // side is ours would give two users different texts from the same changes.
            EXPECT_EQ(merge_lines(c.base, c.theirs, c.ours), c.merged);
        }
    }
}

// Ours changes the lines whose number ends in 3 and theirs those ending in 7. At least three
// untouched lines lie between any two changes, so all 4000 of them must merge.
TEST(MergeLines, LongTextsWithManyChangesKeepEveryLineOfBothSides)
{
    std::string base, ours, theirs;
    for (int i = 0; i < 20000; ++i) {
        const std::string line = "linha " + std::to_string(i);
        base += line + "\n";
        ours += (i % 10 == 3 ? line + " (nossa)" : line) + "\n";
        theirs += (i % 10 == 7 ? line + " (deles)" : line) + "\n";
    }
    const auto merged = merge_lines(base, ours, theirs);
    ASSERT_TRUE(merged);
    // These are the last changes of each side, so finding them shows that the merge went on to the
    // end of the texts.
    EXPECT_NE(merged->find("linha 19993 (nossa)\n"), std::string::npos);
    EXPECT_NE(merged->find("linha 19997 (deles)\n"), std::string::npos);
    // The old form of a changed line must be gone, not kept beside the new one. The space before
    // the 3 keeps "linha 13" from matching.
    EXPECT_EQ(merged->find("linha 3\n"), std::string::npos);
}

// ---- notebooks

Json note(const std::string &title, const std::string &content, Json children = Json::array(),
          std::vector<std::string> images = {})
{
    // Builds a note in the form the notebook file has, as plain JSON, so that a test can add
    // members the program does not know before it is parsed.
    Json n = Json::object();
    n["title"] = title;
    n["content"] = content;
    n["images"] = images;
    n["docs"] = Json::array();
    n["children"] = std::move(children);
    return n;
}

// Goes through the real parser, so the merge gets documents just as they would come from a file.
NotebookDocument notebook(Json notes, std::int64_t last_note = 0)
{
    Json doc = Json::object();
    doc["notes"] = std::move(notes);
    doc["last_note"] = last_note;
    auto parsed = parse_notebook(doc.dump());
    // EXPECT is used because a function that returns a value cannot hold gtest's ASSERT.
    EXPECT_TRUE(parsed);
    return std::move(*parsed);
}

// One line per note: indent, title, "=", the text with "|" for line feeds, and the images in brackets.
std::string outline(const NotebookDocument &doc)
{
    // A note C with text "c" under a top-level note comes out as "  C=c", with two spaces for each
    // level. The brackets appear only when the note lists pictures, so most expected texts need
    // none.
    std::string out;
    for (const TreeEntry &e : tree_order(doc)) {
        std::string content = e.node->content();
        std::replace(content.begin(), content.end(), '\n', '|');
        out += std::string(2 * static_cast<std::size_t>(e.depth), ' ') + e.node->title() + "=" + content;
        const auto images = e.node->names(AttachmentKind::Image);
        if (!images.empty()) {
            out += " [";
            for (std::size_t i = 0; i < images.size(); ++i)
                out += (i ? "," : "") + images[i];
            out += "]";
        }
        out += "\n";
    }
    return out;
}

// A fixed label instead of the current time makes the titles of conflict copies predictable.
const std::string LABEL = "2027-01-04 21:50";
// Builds the expected title through the same translated text as the program, so the tests do not
// depend on its wording or language.
std::string conflicted(const std::string &title)
{
    return t("merge_conflict_title", {{"title", title}, {"when", LABEL}});
}

TEST(MergeNotebooks, EachKindOfChangeComesOutAsDescribed)
{
    // X has four lines so that both sides can change it without touching, and P has a child so
    // that changes below the top level are covered as well.
    const Json base_notes = Json::array(
        {note("X", "x1\nx2\nx3\nx4"), note("Y", "y"), note("P", "p", Json::array({note("C", "c")})), note("Z", "z")});
    // Each case gives both sides in full, and what counts as a change is the difference from the
    // base above. An empty list of conflicts is checked too: the merge must not report one where
    // it could decide.
    struct Case
    {
        const char *name;
        Json ours, theirs;
        // Written in the form outline gives. Where both versions of a note are kept, ours stands
        // first under its own title and theirs follows it.
        std::string expected;
        // Notes are matched by title, so a rename looks like a deletion and an addition. If the
        // other side left the note alone, only the new name remains; if it changed the text, both
        // names stay and the kind is ChangedDeleted, as for a real deletion.
        std::vector<MergeConflictKind> conflicts;
    } cases[] = {
        {"each side changed another note",
         Json::array({note("X", "x1\nx2\nx3\nx4 ours"), note("Y", "y"), note("P", "p", Json::array({note("C", "c")})),
                      note("Z", "z")}),
         Json::array({note("X", "x1\nx2\nx3\nx4"), note("Y", "y theirs"), note("P", "p", Json::array({note("C", "c")})),
                      note("Z", "z")}),
         "X=x1|x2|x3|x4 ours\nY=y theirs\nP=p\n  C=c\nZ=z\n",
         {}},
        {"both changed one note in lines apart",
         Json::array({note("X", "x1 ours\nx2\nx3\nx4"), note("Y", "y"), note("P", "p", Json::array({note("C", "c")})),
                      note("Z", "z")}),
         Json::array({note("X", "x1\nx2\nx3\nx4 theirs"), note("Y", "y"), note("P", "p", Json::array({note("C", "c")})),
                      note("Z", "z")}),
         "X=x1 ours|x2|x3|x4 theirs\nY=y\nP=p\n  C=c\nZ=z\n",
         {}},
        {"both changed one line: both versions, theirs after ours",
         Json::array({note("X", "x1\nx2 ours\nx3\nx4"), note("Y", "y"), note("P", "p", Json::array({note("C", "c")})),
                      note("Z", "z")}),
         Json::array({note("X", "x1\nx2 theirs\nx3\nx4"), note("Y", "y"), note("P", "p", Json::array({note("C", "c")})),
                      note("Z", "z")}),
         "X=x1|x2 ours|x3|x4\n" + conflicted("X") + "=x1|x2 theirs|x3|x4\nY=y\nP=p\n  C=c\nZ=z\n",
         {MergeConflictKind::BothChanged}},
        {"deleted on one side, untouched on the other",
         Json::array({note("X", "x1\nx2\nx3\nx4"), note("P", "p", Json::array({note("C", "c")})), note("Z", "z")}),
         Json::array({note("X", "x1\nx2\nx3\nx4"), note("Y", "y"), note("P", "p", Json::array()), note("Z", "z")}),
         "X=x1|x2|x3|x4\nP=p\nZ=z\n",
         {}},
        {"deleted on one side, changed on the other: kept",
         Json::array({note("X", "x1\nx2\nx3\nx4"), note("P", "p", Json::array({note("C", "c")})), note("Z", "z")}),
         Json::array({note("X", "x1\nx2\nx3\nx4"), note("Y", "y changed"),
                      note("P", "p", Json::array({note("C", "c")})), note("Z", "z")}),
         "X=x1|x2|x3|x4\nY=y changed\nP=p\n  C=c\nZ=z\n",
         {MergeConflictKind::ChangedDeleted}},
        {"added on both sides, in their places",
         Json::array({note("New ours", "o"), note("X", "x1\nx2\nx3\nx4"), note("Y", "y"),
                      note("P", "p", Json::array({note("C", "c"), note("C2", "ours child")})), note("Z", "z")}),
         Json::array({note("X", "x1\nx2\nx3\nx4"), note("Y", "y"), note("New theirs", "t"),
                      note("P", "p", Json::array({note("C", "c")})), note("Z", "z")}),
         "New ours=o\nX=x1|x2|x3|x4\nY=y\nNew theirs=t\nP=p\n  C=c\n  C2=ours child\nZ=z\n",
         {}},
        {"renamed on one side, untouched on the other: renamed",
         Json::array({note("X renamed", "x1\nx2\nx3\nx4"), note("Y", "y"),
                      note("P", "p", Json::array({note("C", "c")})), note("Z", "z")}),
         Json::array({note("X", "x1\nx2\nx3\nx4"), note("Y", "y"), note("P", "p", Json::array({note("C", "c")})),
                      note("Z", "z theirs")}),
         "X renamed=x1|x2|x3|x4\nY=y\nP=p\n  C=c\nZ=z theirs\n",
         {}},
        {"renamed on one side, changed on the other: at both names",
         Json::array({note("X renamed", "x1\nx2\nx3\nx4"), note("Y", "y"),
                      note("P", "p", Json::array({note("C", "c")})), note("Z", "z")}),
         Json::array({note("X", "x1\nx2\nx3\nx4 theirs"), note("Y", "y"), note("P", "p", Json::array({note("C", "c")})),
                      note("Z", "z")}),
         "X renamed=x1|x2|x3|x4\nX=x1|x2|x3|x4 theirs\nY=y\nP=p\n  C=c\nZ=z\n",
         {MergeConflictKind::ChangedDeleted}},
        {"moved under another note on one side: moved",
         Json::array({note("X", "x1\nx2\nx3\nx4"), note("Y", "y"),
                      note("P", "p", Json::array({note("C", "c"), note("Z", "z")}))}),
         Json::array({note("X", "x1\nx2\nx3\nx4"), note("Y", "y theirs"), note("P", "p", Json::array({note("C", "c")})),
                      note("Z", "z")}),
         "X=x1|x2|x3|x4\nY=y theirs\nP=p\n  C=c\n  Z=z\n",
         {}},
        {"reordered on one side only: that order",
         Json::array({note("X", "x1\nx2\nx3\nx4"), note("Y", "y"), note("P", "p", Json::array({note("C", "c")})),
                      note("Z", "z ours")}),
         Json::array({note("Z", "z"), note("Y", "y"), note("X", "x1\nx2\nx3\nx4"),
                      note("P", "p", Json::array({note("C", "c")}))}),
         "Z=z ours\nY=y\nX=x1|x2|x3|x4\nP=p\n  C=c\n",
         {}},
        {"sub-notes of a note changed on both sides merge level by level",
         Json::array({note("X", "x1\nx2\nx3\nx4"), note("Y", "y"),
                      note("P", "p ours", Json::array({note("C", "c ours")})), note("Z", "z")}),
         Json::array({note("X", "x1\nx2\nx3\nx4"), note("Y", "y"),
                      note("P", "p", Json::array({note("C", "c"), note("D", "d theirs")})), note("Z", "z")}),
         "X=x1|x2|x3|x4\nY=y\nP=p ours\n  C=c ours\n  D=d theirs\nZ=z\n",
         {}},
        {"pictures placed on both sides: both listed",
         Json::array({note("X", "x1\n[[IMG:a.png]]\nx2\nx3\nx4", Json::array(), {"a.png"}), note("Y", "y"),
                      note("P", "p", Json::array({note("C", "c")})), note("Z", "z")}),
         Json::array({note("X", "x1\nx2\nx3\nx4\n[[IMG:b.png]]", Json::array(), {"b.png"}), note("Y", "y"),
                      note("P", "p", Json::array({note("C", "c")})), note("Z", "z")}),
         "X=x1|[[IMG:a.png]]|x2|x3|x4|[[IMG:b.png]] [a.png,b.png]\nY=y\nP=p\n  C=c\nZ=z\n",
         {}},
    };
    const NotebookDocument base = notebook(base_notes);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const NotebookDocument ours = notebook(c.ours), theirs = notebook(c.theirs);
        // The base goes in as a pointer because it may be absent, as in the test without a base
        // further down.
        const MergeResult r = merge_notebooks(&base, ours, theirs, LABEL);
        EXPECT_EQ(outline(r.merged), c.expected);
        std::vector<MergeConflictKind> kinds;
        // Kinds are compared in order, so an additional conflict fails the case as much as a
        // missing one.
        for (const MergeConflict &k : r.conflicts)
            kinds.push_back(k.kind);
        EXPECT_EQ(kinds, c.conflicts);
    }
}

// Both sides change the same one-line text of a nested note, which cannot be merged. The copy of
// theirs is then checked for its text, its picture and a member the program does not know.
TEST(MergeNotebooks, ConflictsNameTheNoteByItsPathAndKeepTheirsWhole)
{
    const NotebookDocument base = notebook(Json::array({note("P", "p", Json::array({note("Nota ç", "a")}))}));
    const NotebookDocument ours = notebook(Json::array({note("P", "p", Json::array({note("Nota ç", "ours")}))}));
    Json theirs_notes =
        Json::array({note("P", "p", Json::array({note("Nota ç", "theirs", Json::array(), {"t.png"})}))});
    theirs_notes[0]["children"][0]["cor"] = "azul"; // a member the program does not know
    const NotebookDocument theirs = notebook(theirs_notes);
    const MergeResult r = merge_notebooks(&base, ours, theirs, LABEL);
    ASSERT_EQ(r.conflicts.size(), 1u);
    // The path runs from the top-level note down to the note in conflict, and it holds the
    // original title, not that of the copy.
    EXPECT_EQ(r.conflicts[0].titles, (std::vector<std::string>{"P", "Nota ç"}));
    EXPECT_EQ(conflict_title_path(r.conflicts[0]), "P / Nota ç");
    ASSERT_EQ(r.merged.notes[0]->children.size(), 2u);
    const NoteNode &copy = *r.merged.notes[0]->children[1];
    EXPECT_EQ(copy.title(), conflicted("Nota ç"));
    EXPECT_EQ(copy.content(), "theirs");
    EXPECT_EQ(copy.members.value("cor", ""), "azul");
    EXPECT_EQ(copy.names(AttachmentKind::Image), std::vector<std::string>{"t.png"});
}

TEST(MergeNotebooks, MembersOfTheNotebookAndOfNotesMergeAsTheNotesDo)
{
    // Like the helper for lists of notes, but takes the whole document, so a test can set members
    // of the notebook itself.
    auto with = [](Json doc) {
        auto parsed = parse_notebook(doc.dump());
        EXPECT_TRUE(parsed);
        return std::move(*parsed);
    };
    Json base = {{"notes", Json::array({note("A", "a")})}, {"last_note", 5}, {"tema", "claro"}};
    Json ours = base, theirs = base;
    ours["last_note"] = 7;                      // two notes made here
    theirs["last_note"] = 6;                    // one there
    theirs["tema"] = "escuro";                  // changed there only
    ours["notes"][0]["marcador"] = "vermelho";  // a note's unknown member added here
    theirs["notes"][0]["content"] = "a theirs"; // the same note's text there
    theirs["extra"] = Json::array({1, 2});      // a member only theirs has
    const NotebookDocument b = with(base), o = with(ours), th = with(theirs);
    const MergeResult r = merge_notebooks(&b, o, th, LABEL);
    EXPECT_TRUE(r.conflicts.empty());
    // The counter adds up what each side counted on from the base: 5 plus 2 made here plus 1 made
    // there gives 8. Taking the larger value, 7, would lose one.
    EXPECT_EQ(r.merged.last_note(), 8);
    EXPECT_EQ(r.merged.members.value("tema", ""), "escuro");
    EXPECT_EQ(r.merged.members["extra"], Json::array({1, 2}));
    ASSERT_EQ(r.merged.notes.size(), 1u);
    // One side changed the note's text and the other a member of it. They are merged separately,
    // so the single note holds both changes and there is no conflict.
    EXPECT_EQ(r.merged.notes[0]->content(), "a theirs");
    EXPECT_EQ(r.merged.notes[0]->members.value("marcador", ""), "vermelho");
    // Member order: ours', then what only theirs has.
    EXPECT_EQ(serialize_notebook(r.merged).find("\"extra\"") > serialize_notebook(r.merged).find("\"tema\""), true);

    // Now both sides changed the same member to different values. A member cannot be kept twice as
    // a note can, so ours stays and the conflict is reported.
    Json clash = base;
    clash["tema"] = "azul";
    const NotebookDocument c = with(clash);
    const MergeResult r2 = merge_notebooks(&b, c, th, LABEL);
    ASSERT_EQ(r2.conflicts.size(), 1u);
    EXPECT_EQ(r2.conflicts[0].kind, MergeConflictKind::NotebookMember);
    EXPECT_EQ(r2.merged.members.value("tema", ""), "azul");
}

// With no base, a note found on one side only may be new or may have been deleted on the other. It
// is kept, since nothing can tell the two apart.
TEST(MergeNotebooks, WithoutBaseNothingIsLostAndDifferingNotesAreKeptBoth)
{
    const NotebookDocument ours =
        notebook(Json::array({note("A", "same"), note("B", "ours b"), note("Only ours", "o")}));
    const NotebookDocument theirs =
        notebook(Json::array({note("A", "same"), note("Only theirs", "t"), note("B", "theirs b")}));
    const MergeResult r = merge_notebooks(nullptr, ours, theirs, LABEL);
    // Theirs' own note stands after A, where theirs had it, and the two versions of B follow each
    // other.
    EXPECT_EQ(outline(r.merged), "A=same\nOnly theirs=t\nB=ours b\n" + conflicted("B") + "=theirs b\nOnly ours=o\n");
    ASSERT_EQ(r.conflicts.size(), 1u);
    // Without a base nobody can say who changed the note, so the kind is Differing and not
    // BothChanged.
    EXPECT_EQ(r.conflicts[0].kind, MergeConflictKind::Differing);
}

// A chain of 50001 notes, each the only child of the one before. Walking it by recursion could use
// up the stack, so this guards the merge and also copying, listing and destroying such a tree.
TEST(MergeNotebooks, AnyDepthOfTree)
{
    auto base = std::optional<NotebookDocument>(NotebookDocument::make_new());
    NoteNode *tip = base->append_note(NoteNode::make_new("n"));
    for (int i = 0; i < 50000; ++i)
        tip = tip->append_child(NoteNode::make_new("n"));
    NotebookDocument ours = clone_notebook(*base);
    // The leaf has to be looked up again in the copy, as the pointer kept while building belongs
    // to the base.
    NoteNode *leaf = ours.notes[0].get();
    while (!leaf->children.empty())
        leaf = leaf->children[0].get();
    leaf->set_content("deep ours");
    const MergeResult r = merge_notebooks(&*base, ours, *base, LABEL);
    EXPECT_TRUE(r.conflicts.empty());
    const std::vector<TreeEntry> merged = tree_order(r.merged);
    ASSERT_EQ(merged.size(), tree_order(ours).size());
    EXPECT_EQ(merged.back().node->content(), "deep ours");
    // The top note has depth 0, so the last of the chain has depth 50000.
    EXPECT_EQ(merged.back().depth, 50000);
}

// ---- generated notebooks

class Generator
{
public:
    // All choices come from this one generator, so within one build a seed repeats the same
    // notebooks and edits, and a failing seed can be run again alone.
    explicit Generator(unsigned seed) : _rng(seed) {}

    // Gives one to five top-level notes with random branches below, so it is never empty to begin
    // with.
    NotebookDocument notebook()
    {
        NotebookDocument doc = NotebookDocument::make_new();
        if (_pick(3) == 0)
            doc.members["formato"] = "x"; // a member the program does not know
        const int top = 1 + _pick(5);
        for (int i = 0; i < top; ++i)
            _fill(doc.append_note(_note()), 0);
        doc.set_last_note(_pick(20));
        return doc;
    }

    // A random mix of edits: texts, titles, notes added, deleted and moved, pictures placed, unknown members.
    void edit(NotebookDocument &doc, const std::string &side)
    {
        const int edits = 1 + _pick(6);
        for (int e = 0; e < edits; ++e) {
            // Listed afresh for each edit, because the edit before may have added, moved or
            // destroyed notes and old pointers could dangle.
            std::vector<TreeEntry> all = tree_order(doc);
            // Deletions can empty the notebook, and picking from an empty list would ask for a
            // number from an empty range.
            if (all.empty()) {
                doc.append_note(_note());
                continue;
            }
            NoteNode *n = all[static_cast<std::size_t>(_pick(static_cast<int>(all.size())))].node;
            switch (_pick(7)) {
            case 0: { // a line changed
                std::string c = n->content();
                // Adds a line at the end and leaves the others as they were. The side's letter in
                // it tells later which side wrote it.
                n->set_content(c + "\n" + side + " " + _word());
                break;
            }
            case 1: { // a line inserted at the top
                n->set_content(side + " top " + _word() + "\n" + n->content());
                break;
            }
            case 2:
                // The new title keeps the old one as its beginning, which fits the comparison by
                // beginnings used in the checks.
                n->set_title(n->title() + " " + side + _word());
                break;
            case 3:
                n->append_child(_note(side));
                break;
            case 4:
                // The detached branch is not kept, so the note is destroyed together with
                // everything below it.
                detach(doc, n);
                break;
            case 5: {
                // Moves the whole branch to the end of the top level. A target at the top can
                // never lie inside the moved branch, so no cycle can arise.
                auto moved = detach(doc, n);
                doc.append_note(std::move(moved));
                break;
            }
            case 6:
                n->add_name(AttachmentKind::Image, side + _word() + ".png");
                // The member's name contains the side, so the two sides never set the same member
                // of a note and cannot clash there.
                n->members["marca " + side] = _word();
                n->touch();
                break;
            }
        }
    }

private:
    std::mt19937 _rng;
    // Gives a number from 0 to n - 1, so n has to be at least 1.
    int _pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(_rng); }
    std::string _word()
    {
        // The number of words has to match the 9 used in the pick below. The empty one gives words
        // that are only a number, and the marker puts a picture reference into texts and titles.
        static const char *const WORDS[] = {"ação", "maçã", "plan", "x", "", "[[IMG:a.png]]", "zz", "ü", "dois"};
        return WORDS[_pick(9)] + std::to_string(_pick(1000));
    }
    std::unique_ptr<NoteNode> _note(const std::string &prefix = "")
    {
        // About one title in five is "dup", so notes with the same title occur side by side and
        // the matching by title has to cope with them.
        auto n = NoteNode::make_new(prefix + (_pick(5) == 0 ? std::string("dup") : _word()));
        std::string content;
        // Zero to five lines; with zero the note has an empty text.
        const int lines = _pick(6);
        for (int i = 0; i < lines; ++i)
            content += (i ? "\n" : "") + prefix + _word();
        n->set_content(content);
        return n;
    }
    void _fill(NoteNode *parent, int depth)
    {
        // Stops below the third level under a top-level note, and each note gets at most three
        // children, which keeps the trees small enough for hundreds of rounds.
        if (depth > 2)
            return;
        const int children = _pick(4);
        for (int i = 0; i < children; ++i)
            _fill(parent->append_child(_note()), depth + 1);
    }
};

std::set<std::string> all_lines(const NotebookDocument &doc)
{
    std::set<std::string> lines;
    for_each_note(doc, [&](const NoteNode *n) {
        std::string_view c = n->content();
        std::size_t start = 0;
        // The piece after the last line feed is added too, so "a\n" gives "a" and an empty line,
        // and an empty text gives one empty line.
        for (;;) {
            const std::size_t end = c.find('\n', start);
            lines.emplace(c.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
    });
    return lines;
}

// Looks at pictures only, as the generator never lists documents.
std::set<std::string> all_names(const NotebookDocument &doc)
{
    std::set<std::string> names;
    for_each_note(doc, [&](const NoteNode *n) {
        for (const std::string &name : n->names(AttachmentKind::Image))
            names.insert(name);
    });
    return names;
}

// Compares beginnings and not whole titles, because the copy made for a conflict has a longer
// title that starts with the note's own.
bool some_title_starts_with(const NotebookDocument &doc, const std::string &title)
{
    bool found = false;
    for_each_note(doc, [&](const NoteNode *n) { found = found || n->title().starts_with(title); });
    return found;
}

// For each seed both sides are edited from copies of one base. The merge is then checked for cases
// with a known exact result, for losses with and without the base, and for being readable again.
TEST(MergeNotebooks, GeneratedNotebooksLoseNothingEitherSideWrote)
{
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator gen(seed);
        const NotebookDocument base = gen.notebook();
        NotebookDocument ours = clone_notebook(base), theirs = clone_notebook(base);
        // The letters mark nearly everything a side writes, so the checks can tell new text from
        // text of the base.
        gen.edit(ours, "O");
        gen.edit(theirs, "T");

        // Merging with itself, or with a side that changed nothing, is that notebook.
        const std::string base_text = serialize_notebook(base), ours_text = serialize_notebook(ours);
        // The serialized texts are compared, so order, titles, counters and unknown members have
        // to agree as well as the notes' texts.
        EXPECT_EQ(serialize_notebook(merge_notebooks(&base, base, base, LABEL).merged), base_text);
        EXPECT_EQ(serialize_notebook(merge_notebooks(nullptr, ours, ours, LABEL).merged), ours_text);
        EXPECT_EQ(serialize_notebook(merge_notebooks(&base, ours, base, LABEL).merged), ours_text);
        EXPECT_EQ(serialize_notebook(merge_notebooks(&base, base, ours, LABEL).merged), ours_text);

        // Three-way: whatever either side wrote that the base did not have is in the result.
        const MergeResult r = merge_notebooks(&base, ours, theirs, LABEL);
        const std::set<std::string> base_lines = all_lines(base), merged_lines = all_lines(r.merged);
        const std::set<std::string> base_names = all_names(base), merged_names = all_names(r.merged);
        for (const NotebookDocument *side : {&ours, &theirs}) {
            // Lines the base already had are skipped, since the other side may rightly have
            // deleted or replaced them. Only what is new on a side must always survive.
            for (const std::string &line : all_lines(*side))
                if (!base_lines.contains(line)) {
                    EXPECT_TRUE(merged_lines.contains(line)) << line;
                }
            for (const std::string &name : all_names(*side))
                if (!base_names.contains(name)) {
                    EXPECT_TRUE(merged_names.contains(name)) << name;
                }
            for_each_note(*side, [&](const NoteNode *n) {
                // A title that some title of the base begins with is skipped for the same reason:
                // its note may have been deleted on purpose.
                if (!some_title_starts_with(base, n->title())) {
                    EXPECT_TRUE(some_title_starts_with(r.merged, n->title())) << n->title();
                }
            });
        }
        // Two-way: every note, line and picture of either side.
        const MergeResult two = merge_notebooks(nullptr, ours, theirs, LABEL);
        const std::set<std::string> two_lines = all_lines(two.merged), two_names = all_names(two.merged);
        for (const NotebookDocument *side : {&ours, &theirs}) {
            // There is no exception for the base here. With nothing to show that a line was
            // deleted, every line of both sides has to be present.
            for (const std::string &line : all_lines(*side))
                EXPECT_TRUE(two_lines.contains(line)) << line;
            for (const std::string &name : all_names(*side))
                EXPECT_TRUE(two_names.contains(name)) << name;
            for_each_note(*side, [&](const NoteNode *n) {
                EXPECT_TRUE(some_title_starts_with(two.merged, n->title())) << n->title();
            });
        }
        // What the merge wrote reads back as the same notebook.
        auto again = parse_notebook(serialize_notebook(r.merged));
        // ASSERT ends the whole test here, because the next line reads the parsed notebook.
        ASSERT_TRUE(again);
        EXPECT_EQ(serialize_notebook(*again), serialize_notebook(r.merged));
    }
}

} // namespace
} // namespace tessary
