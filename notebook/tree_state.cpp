// Title paths, tree-state records and sibling orders for the notes tree.
#include "notebook/tree_state.h"

#include "notebook/unicode.h"

#include <algorithm>
#include <unordered_map>

namespace tessary {

TitlePath node_path(const NotebookDocument &doc, const NoteNode *node)
{
    TitlePath path;
    const NoteNode *top = node;
    for (const NoteNode *n = node; n; n = n->parent) {
        path.push_back(n->title());
        top = n;
    }
    // The top ancestor must really stand in the notebook; a detached note only knows its own title.
    if (index_in(doc.notes, top) == doc.notes.size())
        return TitlePath{node->title()};
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<TitlePath> title_paths(const std::vector<TreeEntry> &order)
{
    std::vector<TitlePath> out;
    out.reserve(order.size());
    TitlePath current;
    for (const TreeEntry &e : order) {
        current.resize(static_cast<std::size_t>(e.depth));
        current.push_back(e.node->title());
        out.push_back(current);
    }
    return out;
}

bool is_proper_prefix(const TitlePath &p, const TitlePath &of)
{
    return p.size() < of.size() && std::equal(p.begin(), p.end(), of.begin());
}

namespace {

Json path_to_json(const TitlePath &path)
{
    Json arr = Json::array();
    for (const std::string &s : path)
        arr.push_back(s);
    return arr;
}

TitlePath path_from_json(const Json &value)
{
    TitlePath path;
    if (!value.is_array())
        return path;
    for (const Json &s : value)
        if (s.is_string())
            path.push_back(s.get<std::string>());
    return path;
}

} // namespace

Json tree_state_to_json(const TreeState &state)
{
    Json out = Json::object();
    Json expanded = Json::array();
    for (const TitlePath &p : state.expanded)
        expanded.push_back(path_to_json(p));
    out["expanded"] = std::move(expanded);
    out["selected"] = path_to_json(state.selected);
    return out;
}

TreeState tree_state_from_json(const Json &value)
{
    TreeState state;
    if (!value.is_object())
        return state;
    auto it = value.find("expanded");
    if (it != value.end() && it->is_array())
        for (const Json &p : *it)
            if (p.is_array())
                state.expanded.push_back(path_from_json(p));
    it = value.find("selected");
    if (it != value.end())
        state.selected = path_from_json(*it);
    return state;
}

bool tree_state_is_empty(const TreeState &state)
{
    return state.expanded.empty() && state.selected.empty();
}

std::string sort_key(const std::string &title)
{
    return to_lower(title);
}

void sort_recursive(NodeList &list)
{
    std::vector<NodeList *> pending{&list};
    while (!pending.empty()) {
        NodeList *l = pending.back();
        pending.pop_back();
        std::vector<std::pair<std::string, std::unique_ptr<NoteNode>>> keyed;
        keyed.reserve(l->size());
        for (auto &n : *l)
            keyed.emplace_back(sort_key(n->title()), std::move(n));
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (std::size_t i = 0; i < keyed.size(); ++i)
            (*l)[i] = std::move(keyed[i].second);
        for (auto &n : *l)
            if (!n->children.empty())
                pending.push_back(&n->children);
    }
}

std::vector<SiblingOrder> record_order(const NotebookDocument &doc)
{
    std::vector<SiblingOrder> out;
    auto record = [&out](const NoteNode *owner, const NodeList &list) {
        SiblingOrder o{owner, {}};
        o.order.reserve(list.size());
        for (const auto &n : list)
            o.order.push_back(n.get());
        out.push_back(std::move(o));
    };
    if (!doc.notes.empty())
        record(nullptr, doc.notes);
    for (const TreeEntry &e : tree_order(doc))
        if (!e.node->children.empty())
            record(e.node, e.node->children);
    return out;
}

void restore_order(NotebookDocument &doc, const std::vector<SiblingOrder> &record)
{
    std::unordered_map<const NoteNode *, NoteNode *> present;
    for (const TreeEntry &e : tree_order(doc))
        present.emplace(e.node, e.node);
    for (const SiblingOrder &o : record) {
        auto owner = present.find(o.owner);
        if (o.owner && owner == present.end())
            continue; // that list is gone with its owner
        NodeList &list = o.owner ? owner->second->children : doc.notes;
        std::unordered_map<const NoteNode *, std::size_t> rank;
        for (std::size_t i = 0; i < o.order.size(); ++i)
            rank.emplace(o.order[i], i);
        auto key = [&](const std::unique_ptr<NoteNode> &n) {
            auto it = rank.find(n.get());
            return it == rank.end() ? o.order.size() : it->second;
        };
        std::stable_sort(list.begin(), list.end(), [&](const auto &a, const auto &b) { return key(a) < key(b); });
    }
}

} // namespace tessary
