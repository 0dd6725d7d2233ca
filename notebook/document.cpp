// Note node and notebook document records.
#include "notebook/document.h"

#include <algorithm>
#include <atomic>
#include <cassert>

namespace tessary {

namespace {

const std::string &text_member(const Json &members, const char *name)
{
    // Static, so that the returned reference stays valid when the member is absent or is not text.
    static const std::string empty;
    auto it = members.find(name);
    if (it == members.end() || !it->is_string())
        return empty;
    return it->get_ref<const std::string &>();
}

void adopt(NoteNode *parent, NoteNode &child)
{
    child.parent = parent;
}

} // namespace

std::uint64_t next_text_version()
{
    // Atomic: nodes may be made off the GUI thread (a copy being written in the background).
    static std::atomic<std::uint64_t> last{0};
    // Relaxed order is enough because only the uniqueness of the number matters. The first one
    // handed out is 1.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The version is not taken from other: the member's default initializer draws a fresh number for
// this node.
NoteNode::NoteNode(NoteNode &&other) noexcept
    : members(std::move(other.members)), children(std::move(other.children)), parent(other.parent)
{
    other.touch();
}

NoteNode &NoteNode::operator=(NoteNode &&other) noexcept
{
    members = std::move(other.members);
    children = std::move(other.children);
    parent = other.parent;
    touch();
    other.touch();
    return *this;
}

const char *list_member(AttachmentKind kind)
{
    return kind == AttachmentKind::Image ? "images" : "docs";
}

NoteNode::~NoteNode()
{
    if (children.empty())
        return;
    // The default destruction would recurse once per level. Here every descendant is moved into
    // one flat list first, so each node dies with no children of its own.
    NodeList pending = std::move(children);
    while (!pending.empty()) {
        std::unique_ptr<NoteNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto &child : node->children)
            pending.push_back(std::move(child));
        node->children.clear(); // node now dies without recursing
    }
}

std::unique_ptr<NoteNode> NoteNode::make_new(const std::string &title)
{
    auto node = std::make_unique<NoteNode>();
    // The JSON type keeps insertion order, so the order of these assignments is the order of the
    // members.
    node->members["title"] = title;
    node->members["content"] = "";
    node->members["images"] = Json::array();
    node->members["docs"] = Json::array();
    node->members["children"] = Json::array();
    return node;
}

const std::string &NoteNode::title() const
{
    return text_member(members, "title");
}

const std::string &NoteNode::content() const
{
    return text_member(members, "content");
}

void NoteNode::set_title(const std::string &title)
{
    members["title"] = title;
    touch();
}

void NoteNode::set_content(const std::string &content)
{
    members["content"] = content;
    touch();
}

std::vector<std::string> NoteNode::names(AttachmentKind kind) const
{
    std::vector<std::string> out;
    auto it = members.find(list_member(kind));
    if (it == members.end() || !it->is_array())
        return out;
    for (const Json &v : *it)
        if (v.is_string())
            out.push_back(v.get<std::string>());
    return out;
}

bool NoteNode::lists(AttachmentKind kind, const std::string &name) const
{
    auto it = members.find(list_member(kind));
    if (it == members.end() || !it->is_array())
        return false;
    // The type test must come first, because get_ref throws on an element that is not text.
    return std::any_of(it->begin(), it->end(),
                       [&](const Json &v) { return v.is_string() && v.get_ref<const std::string &>() == name; });
}

void NoteNode::add_name(AttachmentKind kind, const std::string &name)
{
    // Indexing creates an absent member as null, which the next test then turns into a list. A
    // value of another type is replaced as well.
    Json &list = members[list_member(kind)];
    if (!list.is_array())
        list = Json::array();
    if (!lists(kind, name))
        list.push_back(name);
    touch();
}

bool NoteNode::remove_name(AttachmentKind kind, const std::string &name)
{
    auto it = members.find(list_member(kind));
    if (it == members.end() || !it->is_array())
        return false;
    // Rebuilds the list from what stays, in order: removing "a" from ["a", 5, "b", "a"] leaves [5,
    // "b"]. Elements that are not text are kept.
    Json kept = Json::array();
    bool removed = false;
    for (Json &v : *it) {
        if (v.is_string() && v.get_ref<const std::string &>() == name)
            removed = true;
        else
            kept.push_back(std::move(v));
    }
    *it = std::move(kept);
    // The version moves on even when no element matched.
    touch();
    return removed;
}

void NoteNode::set_names(AttachmentKind kind, const std::vector<std::string> &names)
{
    Json list = Json::array();
    for (const std::string &n : names)
        list.push_back(n);
    // Assigning to an existing member keeps its position among the others; a new one goes to the
    // end.
    members[list_member(kind)] = std::move(list);
    touch();
}

void NoteNode::ensure_children_member()
{
    // A `children` value of another type is overwritten here, which happens once the note is given
    // its first sub-note.
    auto it = members.find("children");
    if (it == members.end() || !it->is_array())
        members["children"] = Json::array();
}

NoteNode *NoteNode::append_child(std::unique_ptr<NoteNode> child)
{
    return insert_child(children.size(), std::move(child));
}

NoteNode *NoteNode::insert_child(std::size_t index, std::unique_ptr<NoteNode> child)
{
    // An index equal to the size appends, which is how append_child uses it.
    assert(index <= children.size());
    ensure_children_member();
    adopt(this, *child);
    // Taken before the move empties child. It stays valid when the vector grows, since only the
    // owning pointers are relocated, not the nodes.
    NoteNode *raw = child.get();
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
    return raw;
}

NotebookDocument NotebookDocument::make_new()
{
    NotebookDocument doc;
    doc.members["notes"] = Json::array();
    doc.members["last_note"] = 0;
    return doc;
}

std::int64_t NotebookDocument::last_note() const
{
    auto it = members.find("last_note");
    if (it == members.end())
        return 0;
    // A fractional value is cut toward zero, so 3.7 reads as 3. An integer kept as exact text is a
    // binary value, matches neither test and reads as 0.
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    if (it->is_number_float())
        return static_cast<std::int64_t>(it->get<double>());
    return 0;
}

void NotebookDocument::set_last_note(std::int64_t value)
{
    members["last_note"] = value;
}

void NotebookDocument::ensure_notes_member()
{
    auto it = members.find("notes");
    if (it == members.end() || !it->is_array())
        members["notes"] = Json::array();
}

NoteNode *NotebookDocument::append_note(std::unique_ptr<NoteNode> note)
{
    return insert_note(notes.size(), std::move(note));
}

NoteNode *NotebookDocument::insert_note(std::size_t index, std::unique_ptr<NoteNode> note)
{
    assert(index <= notes.size());
    ensure_notes_member();
    // A null parent is what marks a top-level note, and owning_list relies on it to choose the
    // document's list.
    adopt(nullptr, *note);
    NoteNode *raw = note.get();
    notes.insert(notes.begin() + static_cast<std::ptrdiff_t>(index), std::move(note));
    return raw;
}

NodeList &owning_list(NotebookDocument &doc, NoteNode *node)
{
    return node->parent ? node->parent->children : doc.notes;
}

std::size_t index_in(const NodeList &list, const NoteNode *node)
{
    // Compares addresses, not contents, so two notes with equal texts are told apart.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == node)
            return i;
    return list.size();
}

std::unique_ptr<NoteNode> detach(NotebookDocument &doc, NoteNode *node)
{
    // The node must belong to doc: a top-level node is looked up in doc's own notes.
    NodeList &list = owning_list(doc, node);
    std::size_t i = index_in(list, node);
    assert(i < list.size());
    // Ownership is taken out before the erase, which would otherwise destroy the node with all its
    // sub-notes.
    std::unique_ptr<NoteNode> owned = std::move(list[i]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    owned->parent = nullptr;
    return owned;
}

std::vector<TreeEntry> tree_order(const NotebookDocument &doc)
{
    std::vector<TreeEntry> out;
    struct Frame
    {
        const NodeList *list;
        std::size_t next;
    };
    // Each frame is a list with the position of its next note, and the stack is the path from the
    // top level to the current list. For A with child B, followed by C, the result is A at 0, B at
    // 1, C at 0.
    std::vector<Frame> stack{{&doc.notes, 0}};
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (f.next == f.list->size()) {
            stack.pop_back();
            continue;
        }
        // The position advances before the children are pushed, so the walk resumes at the next
        // sibling. The push may reallocate the stack and invalidate f, so f must not be used after
        // it.
        NoteNode *node = (*f.list)[f.next++].get();
        out.push_back({node, static_cast<int>(stack.size()) - 1});
        if (!node->children.empty())
            stack.push_back({&node->children, 0});
    }
    return out;
}

} // namespace tessary
