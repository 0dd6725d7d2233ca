// The in-memory notebook: new records, attachment lists, child lists and parents, tree order, deep trees.
#include "notebook/document.h"

#include <gtest/gtest.h>

namespace tessary {
namespace {

// Lists the member names in iteration order, so comparing the result checks the order as well as
// the set; "notes" before "last_note" shows that Json does not sort its keys.
std::vector<std::string> keys(const Json &obj)
{
    std::vector<std::string> out;
    for (auto &[k, v] : obj.items())
        out.push_back(k);
    return out;
}

TEST(Document, NewRecordsHaveTheirMembersInOrder)
{
    const NotebookDocument doc = NotebookDocument::make_new();
    EXPECT_EQ(keys(doc.members), (std::vector<std::string>{"notes", "last_note"}));
    EXPECT_EQ(doc.last_note(), 0);
    const auto node = NoteNode::make_new("T");
    EXPECT_EQ(keys(node->members), (std::vector<std::string>{"title", "content", "images", "docs", "children"}));
    EXPECT_EQ(node->title(), "T");
    EXPECT_EQ(node->content(), "");
}

TEST(Document, AttachmentLists)
{
    NoteNode node;
    // The number 1 is no file name: names() leaves it out, yet it stays in the list through the
    // add and the remove below. The repeated "a.png" is reported twice.
    node.members = Json::parse(R"({"title": "x", "images": [1, "a.png", "b.png", "a.png"]})");
    EXPECT_EQ(node.names(AttachmentKind::Image), (std::vector<std::string>{"a.png", "b.png", "a.png"}));
    EXPECT_TRUE(node.lists(AttachmentKind::Image, "b.png"));
    EXPECT_FALSE(node.lists(AttachmentKind::Doc, "b.png"));
    node.add_name(AttachmentKind::Image, "b.png"); // already listed
    EXPECT_EQ(node.members["images"].size(), 4u);
    // One call removes both entries of "a.png", so four elements become two.
    EXPECT_TRUE(node.remove_name(AttachmentKind::Image, "a.png"));
    EXPECT_EQ(node.members["images"], Json::parse(R"([1, "b.png"])"));
    EXPECT_FALSE(node.remove_name(AttachmentKind::Doc, "r.pdf"));
    EXPECT_FALSE(node.members.contains("docs")); // an absent list stays absent
    node.add_name(AttachmentKind::Doc, "r.pdf");
    EXPECT_EQ(keys(node.members), (std::vector<std::string>{"title", "images", "docs"}));
    // A member of the wrong type is replaced by a fresh list when a name is added.
    node.members["docs"] = "not a list";
    node.add_name(AttachmentKind::Doc, "s.pdf");
    EXPECT_EQ(node.members["docs"], Json::parse(R"(["s.pdf"])"));
}

TEST(Document, ChildListsKeepParentsAndTreeOrder)
{
    NotebookDocument doc;
    // The fraction is dropped, 2.7 giving 2, and `notes` is an object here instead of a list.
    doc.members = Json::parse(R"({"last_note": 2.7, "notes": {"odd": true}})");
    EXPECT_EQ(doc.last_note(), 2);
    NoteNode *a = doc.append_note(NoteNode::make_new("a"));
    EXPECT_EQ(doc.members["notes"], Json::array()); // a non-list `notes` gives way to the placeholder
    NoteNode *c = doc.append_note(NoteNode::make_new("c"));
    NoteNode *a1 = a->append_child(NoteNode::make_new("a1"));
    // Inserted at index 0 after a1 was appended, so a0 comes first among the children of a.
    NoteNode *a0 = a->insert_child(0, NoteNode::make_new("a0"));
    a1->append_child(NoteNode::make_new("a1x"));
    EXPECT_EQ(a0->parent, a);
    EXPECT_EQ(c->parent, nullptr);

    // Each entry is written as depth, title and a space, so one string shows both nesting and
    // order: a parent comes before its children, and a1x at depth 2 comes before the next
    // top-level note c.
    std::string order;
    for (const TreeEntry &e : tree_order(doc))
        order += std::to_string(e.depth) + e.node->title() + " ";
    EXPECT_EQ(order, "0a 1a0 1a1 2a1x 0c ");

    // Addresses are compared, because the caller needs the real list and not a copy of it.
    EXPECT_EQ(&owning_list(doc, a1), &a->children);
    EXPECT_EQ(index_in(a->children, a1), 1u);
    auto moved = detach(doc, a1);
    EXPECT_EQ(moved->parent, nullptr);
    // The size of the list is the answer for a node that is not in it.
    EXPECT_EQ(index_in(a->children, a1), a->children.size());
    NoteNode *back = c->append_child(std::move(moved));
    // Moving a note hands over ownership without reallocating it, so raw pointers to it and to its
    // children's parent stay valid.
    EXPECT_EQ(back, a1);
    EXPECT_EQ(a1->parent, c);
    EXPECT_EQ(a1->children.at(0)->parent, a1);
}

TEST(Document, VeryDeepTreeIsReleasedWithoutRecursion)
{
    auto root = NoteNode::make_new("root");
    NoteNode *tip = root.get();
    // Each new node hangs under the one before, giving a single chain 200000 levels deep.
    for (int i = 0; i < 200000; ++i)
        tip = tip->append_child(NoteNode::make_new());
    root.reset(); // would overflow the stack if released recursively
    SUCCEED();
}

} // namespace
} // namespace tessary
