// Title paths, tree-state records and sibling orders for the notes tree.
#include "notebook/tree_state.h"

#include "notebook/fernet.h"
#include "notebook/output_limit.h"
#include "notebook/unicode.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <unordered_map>

namespace tessary {

// Turns the notes tree into title paths, carries the expanded and selected notes through JSON with
// them, and separately sorts and restores sibling lists. A state is written either as plain titles
// or as keyed digests; a digest cannot be turned back into a title, so reading one means computing
// the digests of the notes now in the tree and comparing. Sorting and restoring only move the
// owning pointers inside their lists, so the notes themselves stay at the same addresses. That is
// what lets an order recorded by record_order before sort_recursive be put back by restore_order
// afterwards.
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
    // Titles were gathered from the note upwards, so C, B, A is turned round into A, B, C.
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<TitlePath> title_paths(const std::vector<TreeEntry> &order)
{
    std::vector<TitlePath> out;
    out.reserve(order.size());
    // Holds the path of the previous entry, which is cut back to the ancestors of the next one.
    // Titles A, B, C at depths 0, 1, 1 give {A}, {A, B}, then a cut to {A} and {A, C}. This needs
    // every parent to come before its children, as resize would otherwise fill the gap with empty
    // titles.
    TitlePath current;
    // Each note holds the whole path to it: a deeply nested tree needs memory growing with the square of its
    // depth, bounded like any writer's output.
    std::size_t total = 0;
    for (const TreeEntry &e : order) {
        // Counts depth + 1 string objects plus the bytes of the note's own title, so a note at
        // depth 2 adds three string objects. The check stands before the copy, so that the limit
        // stops the work before this path is stored.
        total += (static_cast<std::size_t>(e.depth) + 1) * sizeof(std::string) + e.node->title().size();
        check_output_size(total);
        current.resize(static_cast<std::size_t>(e.depth));
        current.push_back(e.node->title());
        out.push_back(current);
    }
    return out;
}

bool is_proper_prefix(const TitlePath &p, const TitlePath &of)
{
    // The strict size test rules out equal paths and also keeps std::equal from reading past the
    // end of the longer path. An empty path is a proper prefix of every non-empty one.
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
    // Skipping shortens the path instead of leaving a gap: ["A", 3, "B"] reads as {A, B}.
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
    // Copied as it stands; the salt and digests inside are checked only in
    // keyed_tree_state_from_json.
    if (auto keyed = value.find("keyed"); keyed != value.end() && keyed->is_object())
        state.keyed = *keyed;
    auto it = value.find("expanded");
    // Entries that are not arrays are dropped, while an empty array is kept as an empty path.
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
    // A keyed record counts even if its lists are empty, since only its presence is tested here.
    return state.expanded.empty() && state.selected.empty() && !state.keyed;
}

namespace {

constexpr std::size_t TREE_SALT_SIZE = 16;
// Keeps this key apart from the notebook file's own, even under the same password and salt.
constexpr std::string_view TREE_KEY_LABEL = "tessary tree state\n";

using TreeKey = std::array<unsigned char, 32>;

// The PBKDF2 salt is the label followed by the record's raw salt bytes, so the reader must decode
// the Base64 before calling this. Changing the label or the iteration count gives another key, and
// records already stored would no longer match any note.
std::optional<TreeKey> derive_tree_key(const std::string &password, std::string_view salt)
{
    std::string labelled(TREE_KEY_LABEL);
    labelled.append(salt);
    TreeKey key{};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char *>(labelled.data()), static_cast<int>(labelled.size()),
                          PBKDF2_ITERATIONS, EVP_sha256(), static_cast<int>(key.size()), key.data()) != 1)
        return std::nullopt;
    return key;
}

// Lower-case hex HMAC-SHA256 of the path, each title preceded by its length so that no two paths share an input.
std::string path_digest(const TreeKey &key, const TitlePath &path)
{
    std::string input;
    for (const std::string &title : path) {
        // The length goes in as eight bytes, highest first. Without it {"ab", "c"} and {"a", "bc"}
        // would both feed "abc" to the HMAC.
        std::uint64_t n = title.size();
        for (int shift = 56; shift >= 0; shift -= 8)
            input.push_back(static_cast<char>((n >> shift) & 0xFF));
        input.append(title);
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char *>(input.data()), input.size(), mac, &mac_len))
        return {};
    static constexpr char HEX[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(std::size_t{mac_len} * 2);
    for (unsigned int i = 0; i < mac_len; ++i) {
        // High half first, so the byte 0xA7 becomes "a7".
        hex.push_back(HEX[mac[i] >> 4]);
        hex.push_back(HEX[mac[i] & 0xF]);
    }
    return hex;
}

} // namespace

Json keyed_tree_state_to_json(const TreeState &state, const std::string &password)
{
    Json out = Json::object();
    // Both plain members are set before anything can fail, so the early return below still gives a
    // record of the usual shape.
    out["expanded"] = Json::array();
    out["selected"] = Json::array();
    std::string salt(TREE_SALT_SIZE, '\0');
    // The key is derived only when the generator reports success, so no record is written under a
    // salt it did not fill.
    auto key = RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), static_cast<int>(salt.size())) == 1
                   ? derive_tree_key(password, salt)
                   : std::nullopt;
    if (!key)
        return out; // nothing restorable rather than anything in the clear
    Json expanded = Json::array();
    for (const TitlePath &p : state.expanded)
        expanded.push_back(path_digest(*key, p));
    Json keyed = Json::object();
    keyed["salt"] = base64url_encode(salt);
    keyed["expanded"] = std::move(expanded);
    // An empty path would get a digest of its own, so "nothing selected" is stored as an empty
    // string instead.
    keyed["selected"] = state.selected.empty() ? std::string() : path_digest(*key, state.selected);
    out["keyed"] = std::move(keyed);
    // Must follow the last digest. OPENSSL_cleanse is used because a compiler may drop an ordinary
    // memset on memory that is about to go out of use.
    OPENSSL_cleanse(key->data(), key->size());
    return out;
}

TreeState keyed_tree_state_from_json(const Json &keyed, const std::string &password, const NotebookDocument &doc)
{
    TreeState state;
    if (!keyed.is_object() || password.empty())
        return state;
    auto salt_member = keyed.find("salt");
    if (salt_member == keyed.end() || !salt_member->is_string())
        return state;
    auto salt = base64url_decode(salt_member->get_ref<const std::string &>());
    // A salt of the wrong length is refused before the deliberately slow key derivation is run.
    if (!salt || salt->size() != TREE_SALT_SIZE)
        return state;
    auto key = derive_tree_key(password, *salt);
    if (!key)
        return state;
    // Every note's digest, first note in tree order first: equal paths give equal digests.
    std::unordered_map<std::string, TitlePath> known;
    // The range-for keeps the returned vector alive for the whole loop, so each path can be moved
    // out of it. The digest must be taken before that move.
    for (TitlePath &p : title_paths(tree_order(doc))) {
        std::string digest = path_digest(*key, p);
        known.emplace(std::move(digest), std::move(p));
    }
    OPENSSL_cleanse(key->data(), key->size());
    // The returned pointers reach into the map, which must therefore not change from here on.
    auto lookup = [&known](const Json &digest) -> const TitlePath * {
        if (!digest.is_string())
            return nullptr;
        auto it = known.find(digest.get_ref<const std::string &>());
        return it == known.end() ? nullptr : &it->second;
    };
    // Paths come back in the record's order, repeats included; a digest that matches no note is
    // dropped.
    if (auto expanded = keyed.find("expanded"); expanded != keyed.end() && expanded->is_array())
        for (const Json &d : *expanded)
            if (const TitlePath *p = lookup(d))
                state.expanded.push_back(*p);
    if (auto selected = keyed.find("selected"); selected != keyed.end())
        if (const TitlePath *p = lookup(*selected))
            state.selected = *p;
    return state;
}

std::string sort_key(const std::string &title)
{
    return to_lower(title);
}

void sort_recursive(NodeList &list)
{
    // A work list takes the place of recursive calls, so depth cannot exhaust the call stack. The
    // stored pointers to child lists stay valid because sorting moves the pointers to notes, not
    // the notes.
    std::vector<NodeList *> pending{&list};
    while (!pending.empty()) {
        NodeList *l = pending.back();
        pending.pop_back();
        // Each key is computed once per note instead of at every comparison. While the notes sit
        // here the list holds only null pointers, so nothing may read it until they are moved
        // back.
        std::vector<std::pair<std::string, std::unique_ptr<NoteNode>>> keyed;
        keyed.reserve(l->size());
        for (auto &n : *l)
            keyed.emplace_back(sort_key(n->title()), std::move(n));
        // Only the keys are compared; comparing whole pairs would order equal titles by address.
        // "b", "A", "a" becomes "A", "a", "b", the two equal keys keeping their order.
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
    // Maps each note now in the tree to a pointer it can be changed through. Recorded pointers
    // serve only as lookup keys, and the owner that is dereferenced below comes from the live
    // tree.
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
            // Unknown notes share the rank just past the recorded ones. With A, B, C recorded and
            // X, C, A in the list, the ranks are 3, 2, 0 and the result is A, C, X.
            return it == rank.end() ? o.order.size() : it->second;
        };
        std::stable_sort(list.begin(), list.end(), [&](const auto &a, const auto &b) { return key(a) < key(b); });
    }
}

} // namespace tessary
