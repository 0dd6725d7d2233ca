// In-memory notebook: note nodes and the notebook document, carrying every member a file holds, in its order.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

using Json = nlohmann::ordered_json;

// An integer beyond 64 bits keeps its exact text, held as a binary value of this subtype (a double would change
// it: 123456789012345678901234567890 would come back as 1.2345678901234568e+29). Readers of the named members
// see no number there and take their absent value; the writer puts the text back as it was read.
inline constexpr std::uint64_t NUMBER_TEXT_SUBTYPE = 0x4E54;
inline bool is_number_text(const Json &v)
{
    return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == NUMBER_TEXT_SUBTYPE;
}
inline Json number_text(std::string_view text)
{
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), NUMBER_TEXT_SUBTYPE);
}
// The text of a value for which is_number_text holds.
inline std::string_view number_text_of(const Json &v)
{
    const auto &bytes = v.get_binary();
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

enum class AttachmentKind
{
    Image, // listed in `images`, marker [[IMG:name]], folder images/
    Doc    // listed in `docs`, marker [[DOC:name]], folder docs/
};

struct NoteNode;
using NodeList = std::vector<std::unique_ptr<NoteNode>>;

// A number no version of any note's texts has had before in this process: caches keyed on it (with the node)
// never take one text for another, not even for a new note made at a deleted one's address.
std::uint64_t next_text_version();

// One note. `members` is the JSON object as read (or as created), in member order. When `children` is a list in
// the file, the sub-notes live in `children` and members["children"] is kept as an empty placeholder list so that
// the member keeps its position; a `children` of another type stays in `members` untouched and `children` is
// empty. Members of unexpected type read as their empty values and are written back unchanged.
struct NoteNode
{
    Json members = Json::object();
    NodeList children;
    NoteNode *parent = nullptr; // nullptr for a top-level note

    NoteNode() = default;
    // Both nodes count as changed: the moved-from one lost its texts, the other holds them at a new address.
    NoteNode(NoteNode &&other) noexcept;
    NoteNode &operator=(NoteNode &&other) noexcept;
    // Releases the sub-notes iteratively, so a very deep tree read from a file cannot exhaust the stack.
    ~NoteNode();

    // A new note with the members title, content, images, docs, children in that order.
    static std::unique_ptr<NoteNode> make_new(const std::string &title = "");

    const std::string &title() const;
    const std::string &content() const;
    void set_title(const std::string &title);
    void set_content(const std::string &content);
    bool has_title_member() const { return members.contains("title"); }

    // Changes with every change of the title, the content or the attachment lists made through the operations
    // here; code that writes those members of `members` directly calls touch() after it.
    std::uint64_t text_version() const { return _text_version; }
    void touch() { _text_version = next_text_version(); }

    // The names of the list (non-text elements are skipped); empty when absent or not a list.
    std::vector<std::string> names(AttachmentKind kind) const;
    bool lists(AttachmentKind kind, const std::string &name) const;
    // Appends name unless listed; creates the list member (at the end) when absent or not a list.
    void add_name(AttachmentKind kind, const std::string &name);
    // Removes every element equal to name; returns whether one was removed. An absent list stays absent.
    bool remove_name(AttachmentKind kind, const std::string &name);
    // Replaces the list with names (creating it when absent).
    void set_names(AttachmentKind kind, const std::vector<std::string> &names);

    // Child list operations keep parent pointers right and create the `children` member on first use.
    NoteNode *append_child(std::unique_ptr<NoteNode> child);
    NoteNode *insert_child(std::size_t index, std::unique_ptr<NoteNode> child);
    void ensure_children_member();

private:
    std::uint64_t _text_version = next_text_version();
};

struct NotebookDocument
{
    Json members = Json::object(); // "notes" holds an empty placeholder list when the notes live in `notes`
    NodeList notes;

    // A new notebook: members notes, last_note (empty list, 0).
    static NotebookDocument make_new();

    std::int64_t last_note() const;
    void set_last_note(std::int64_t value);

    NoteNode *append_note(std::unique_ptr<NoteNode> note);
    NoteNode *insert_note(std::size_t index, std::unique_ptr<NoteNode> note);
    void ensure_notes_member();
};

// The list a node sits in (its parent's children, or the document's notes).
NodeList &owning_list(NotebookDocument &doc, NoteNode *node);
// Position of node in its owning list; the list's size when it is not there.
std::size_t index_in(const NodeList &list, const NoteNode *node);
// Removes node from its owning list and hands it over (parent cleared).
std::unique_ptr<NoteNode> detach(NotebookDocument &doc, NoteNode *node);

struct TreeEntry
{
    NoteNode *node;
    int depth; // 0 for top-level notes
};
// Every note in tree order (depth-first pre-order); iterative, so depth is not limited by the stack.
std::vector<TreeEntry> tree_order(const NotebookDocument &doc);
// Calls f(node) for every note in tree order.
template <typename F> void for_each_note(const NotebookDocument &doc, F &&f)
{
    for (const TreeEntry &e : tree_order(doc))
        f(e.node);
}

// Text shown for an untitled note.
inline constexpr const char *UNTITLED = "(sem título)";

const char *list_member(AttachmentKind kind); // "images" or "docs"

} // namespace tessary
