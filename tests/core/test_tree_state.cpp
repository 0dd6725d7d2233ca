// Title paths, tree-state records, A-Z sorting and the return to the recorded order.
#include "notebook/tree_state.h"

#include "notebook/json_writer.h"
#include "notebook/notebook_file.h"

#include <gtest/gtest.h>

using namespace tessary;

namespace {

// Each test builds a small notebook through this helper, runs the path, record or sorting
// functions on it and compares titles or title paths. A null parent appends the note at the top
// level; otherwise it becomes the parent's last child, so the order of calls is the starting order
// of the tree. The raw pointer returned lets a test keep naming a note after lists were sorted or
// a subtree was detached, as long as whoever owns that note is still alive.
NoteNode *add(NotebookDocument &doc, NoteNode *parent, const std::string &title)
{
    auto n = NoteNode::make_new(title);
    return parent ? parent->append_child(std::move(n)) : doc.append_note(std::move(n));
}

// Reduces a list to its own titles in order, without children, so an order can be compared with a
// plain list of strings.
std::vector<std::string> titles(const NodeList &list)
{
    std::vector<std::string> out;
    for (const auto &n : list)
        out.push_back(n->title());
    return out;
}

} // namespace

TEST(TitlePath, FromTopDownAndForDetachedNotes)
{
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *projects = add(doc, nullptr, "Projects");
    NoteNode *year = add(doc, projects, "2024");
    NoteNode *ideas = add(doc, year, "Ideas");
    NoteNode *untitled = add(doc, year, "");
    // The path ends with the note's own title. An untitled note still adds an element, so its path
    // has three parts and not two.
    EXPECT_EQ(node_path(doc, ideas), (TitlePath{"Projects", "2024", "Ideas"}));
    EXPECT_EQ(node_path(doc, untitled), (TitlePath{"Projects", "2024", ""}));

    // The result has to be kept: it owns the detached subtree, and the checks below still read
    // "2024" and "Ideas" through it.
    auto removed = detach(doc, year);
    EXPECT_EQ(node_path(doc, removed.get()), (TitlePath{"2024"}));
    EXPECT_EQ(node_path(doc, ideas), (TitlePath{"Ideas"})); // its subtree left the notebook with it
}

TEST(TitlePath, ParallelToTreeOrder)
{
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *a = add(doc, nullptr, "A");
    // The inner call runs first and returns B, which becomes the parent of C. Tree order is then
    // A, B, C, D, putting A/B/C at index 2 and D at index 3.
    add(doc, add(doc, a, "B"), "C");
    add(doc, nullptr, "D");
    auto order = tree_order(doc);
    auto paths = title_paths(order);
    // Stops the test on a wrong count, because the next checks index up to 3.
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[2], (TitlePath{"A", "B", "C"}));
    EXPECT_EQ(paths[3], (TitlePath{"D"}));
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(paths[i], node_path(doc, order[i].node));
}

TEST(TitlePath, ProperPrefix)
{
    // A proper prefix is strictly shorter and equal element by element as far as it goes: {"a"}
    // fits {"a", "b"}, while {"a", "b"} against itself does not.
    struct Case
    {
        const char *name;
        TitlePath p, of;
        bool expected;
    } cases[] = {
        {"shorter and equal", {"a"}, {"a", "b"}, true}, {"empty path", {}, {"a"}, true},
        {"equal", {"a", "b"}, {"a", "b"}, false},       {"differs", {"x"}, {"a", "b"}, false},
        {"longer", {"a", "b", "c"}, {"a", "b"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_proper_prefix(c.p, c.of), c.expected);
    }
}

TEST(TreeStateJson, RoundTripAndLenientReading)
{
    // The path {"A"} appears twice on purpose: duplicates must survive the round trip in number
    // and order.
    TreeState s{{{"A"}, {"A", "B"}, {"A"}}, {"A", "B", "ç"}, {}};
    TreeState back = tree_state_from_json(tree_state_to_json(s));
    EXPECT_EQ(back.expanded, s.expanded);
    EXPECT_EQ(back.selected, s.selected);

    // Malformed input gives a partial or empty state instead of a failure. In the last row the
    // number is dropped from ["a", 1], leaving one path, the bare 5 is no path at all, and the
    // null vanishes from the selection, leaving {"a", "b"}.
    struct Case
    {
        const char *name;
        const char *json;
        std::size_t expanded;
        TitlePath selected;
    } cases[] = {
        {"not an object", "[1,2]", 0, {}},
        {"absent members", "{}", 0, {}},
        {"wrong types", R"({"expanded": "x", "selected": 3})", 0, {}},
        {"non-text titles skipped", R"({"expanded": [["a", 1], 5], "selected": ["a", null, "b"]})", 1, {"a", "b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TreeState r = tree_state_from_json(Json::parse(c.json));
        EXPECT_EQ(r.expanded.size(), c.expanded);
        EXPECT_EQ(r.selected, c.selected);
    }
    EXPECT_TRUE(tree_state_is_empty(tree_state_from_json(Json::parse("{}"))));
}

TEST(Sorting, ByCodePointOfLowerCaseAndStable)
{
    // "b" and "B" share the key "b", so they stay in input order. "Á" becomes U+00E1, which is
    // above "z" at U+007A, and therefore sorts after every ASCII letter.
    struct Case
    {
        const char *name;
        std::vector<std::string> in, out;
    } cases[] = {
        {"accents after ASCII, equal keys keep order", {"b", "Á", "a", "B"}, {"a", "b", "B", "Á"}},
        {"case folded", {"Banana", "apple"}, {"apple", "Banana"}},
        {"accent after Z", {"Ábaco", "Zeta"}, {"Zeta", "Ábaco"}},
        {"empty first", {"x", ""}, {"", "x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NotebookDocument doc = NotebookDocument::make_new();
        for (const auto &s : c.in)
            add(doc, nullptr, s);
        sort_recursive(doc.notes);
        EXPECT_EQ(titles(doc.notes), c.out);
    }
}

TEST(Sorting, SubListsToAnyDepth)
{
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *p = add(doc, nullptr, "p");
    NoteNode *deep = p;
    // The pointer moves down one level each time, so "z" and "a" end up beneath 2000 nested notes,
    // where a sort limited to some depth would leave them unsorted.
    for (int i = 0; i < 2000; ++i)
        deep = add(doc, deep, "level");
    add(doc, deep, "z");
    add(doc, deep, "a");
    add(doc, p, "y");
    add(doc, p, "b");
    sort_recursive(doc.notes);
    EXPECT_EQ(titles(deep->children), (std::vector<std::string>{"a", "z"}));
    EXPECT_EQ(titles(p->children), (std::vector<std::string>{"b", "level", "y"}));
    // Sorting moves the owning entries of a list, and the links back to the parent must still hold
    // afterwards.
    EXPECT_EQ(p->children[0]->parent, p);
}

TEST(OriginalOrder, RestoresRecordedListsKeepingNewNotes)
{
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *c = add(doc, nullptr, "c");
    add(doc, nullptr, "a");
    NoteNode *b = add(doc, nullptr, "b");
    add(doc, c, "2");
    add(doc, c, "1");
    // Has to be taken before the sort, while the top level is c, a, b and the children of c are 2,
    // 1.
    auto record = record_order(doc);
    sort_recursive(doc.notes);
    // Without a real change of order here, the restored order below would prove nothing.
    ASSERT_EQ(titles(doc.notes), (std::vector<std::string>{"a", "b", "c"}));

    // The renamed note must still return to third place, so the record cannot depend on titles.
    b->set_title("renamed");
    add(doc, nullptr, "new");                      // added while sorted
    auto gone = detach(doc, c->children[0].get()); // "1" removed
    restore_order(doc, record);
    EXPECT_EQ(titles(doc.notes), (std::vector<std::string>{"c", "a", "renamed", "new"}));
    EXPECT_EQ(titles(c->children), (std::vector<std::string>{"2"}));
}

TEST(OriginalOrder, ListWhoseOwnerIsGoneIsSkipped)
{
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *p = add(doc, nullptr, "p");
    add(doc, p, "b");
    add(doc, p, "a");
    auto record = record_order(doc);
    // Keeps the removed note alive, so its children can be inspected after the restore.
    auto owner = detach(doc, p);
    add(doc, nullptr, "q");
    restore_order(doc, record); // must neither crash nor touch the detached subtree
    EXPECT_EQ(titles(owner->children), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(titles(doc.notes), (std::vector<std::string>{"q"}));
}

// The keyed record of an encrypted notebook names no title, yet restores the same state under its password.
TEST(KeyedTreeState, NoTitleInTheClearAndTheSameStateBack)
{
    auto doc = tessary::parse_notebook(
        R"({"notes": [{"title": "Segredo Alfa", "children": [{"title": "Conta bancária"}]}, {"title": "Beta"}]})");
    ASSERT_TRUE(doc);
    const tessary::TreeState state{{{"Segredo Alfa"}, {"Beta"}, {"Beta"}}, {"Segredo Alfa", "Conta bancária"}, {}};
    const tessary::Json record = tessary::keyed_tree_state_to_json(state, "senha 🔑");
    const std::string text = tessary::write_json(record, true);
    // "banc" stops before the accented letter, so it would be found whether that letter was
    // written raw or escaped.
    for (const char *title : {"Segredo", "Alfa", "Conta", "Beta", "banc"})
        EXPECT_EQ(text.find(title), std::string::npos) << title << " in " << text;
    EXPECT_NE(text, tessary::write_json(tessary::keyed_tree_state_to_json(state, "senha 🔑"), true)); // fresh salt

    // Reading needs no password: the record is only carried along in the keyed member, and it
    // already counts as a non-empty state.
    const tessary::TreeState read = tessary::tree_state_from_json(record);
    ASSERT_TRUE(read.keyed);
    EXPECT_FALSE(tessary::tree_state_is_empty(read));
    // A null notebook means an unchanged copy of the one above. A wrong or empty password yields
    // an empty state, not an error. In the last row "Beta" and the selected child have new titles,
    // so only the path {"Segredo Alfa"} is found again.
    struct Case
    {
        const char *password;
        const char *notebook;
        tessary::TreeState expected;
    } cases[] = {
        {"senha 🔑", nullptr, {state.expanded, state.selected, {}}},
        {"outra", nullptr, {}},
        {"", nullptr, {}},
        // Renamed since: only what still matches comes back.
        {"senha 🔑",
         R"({"notes": [{"title": "Segredo Alfa", "children": [{"title": "Outra"}]}, {"title": "Gama"}]})",
         {{{"Segredo Alfa"}}, {}, {}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.password);
        // Going through text gives new nodes, so the match has to come from the titles and not
        // from node addresses.
        auto other = c.notebook ? tessary::parse_notebook(c.notebook)
                                : tessary::parse_notebook(tessary::serialize_notebook(*doc));
        ASSERT_TRUE(other);
        const tessary::TreeState back = tessary::keyed_tree_state_from_json(*read.keyed, c.password, *other);
        EXPECT_EQ(back.expanded, c.expected.expanded);
        EXPECT_EQ(back.selected, c.expected.selected);
    }
    // A plain record stays as it always was.
    EXPECT_EQ(tessary::write_json(tessary::tree_state_to_json(state), false),
              R"({
  "expanded": [
    [
      "Segredo Alfa"
    ],
    [
      "Beta"
    ],
    [
      "Beta"
    ]
  ],
  "selected": [
    "Segredo Alfa",
    "Conta bancária"
  ]
})");
}
