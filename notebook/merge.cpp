// Three-way and two-way merging of notebooks: texts line by line, trees note by note.
#include "notebook/merge.h"

#include "notebook/strings.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

namespace tessary {

namespace {

using Lines = std::vector<std::string_view>;

// Text with n line feeds gives n + 1 lines, so joining them with '\n' restores it exactly: "a\n"
// becomes "a" and "", and empty text becomes one empty line. The views point into text, which must
// outlive them.
Lines split_lines(std::string_view text)
{
    Lines lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Differences past this many edits are not looked into: the rest of the texts counts as changed, which at worst
// keeps both versions of a note (the trace of a diff grows with the square of its edits).
constexpr int MAX_EDITS = 4000;

// For each line of a, the line of b it stays as (or -1), increasing: a shortest edit script (Myers) between the
// common first and last lines.
std::vector<int> match_lines(const Lines &a, const Lines &b)
{
    std::vector<int> match(a.size(), -1);
    // Lines shared at the start and end are matched directly, leaving only the middles to the
    // search. For a = a,b,c and b = a,c, pre and post are both 1, the middle of b is empty, and
    // the result is 0, -1, 1.
    std::size_t pre = 0;
    while (pre < a.size() && pre < b.size() && a[pre] == b[pre]) {
        match[pre] = static_cast<int>(pre);
        ++pre;
    }
    std::size_t post = 0;
    // Subtracting pre keeps the tail from claiming lines the head has already matched, as when a
    // is "x" and b is "x","x".
    while (post < a.size() - pre && post < b.size() - pre && a[a.size() - 1 - post] == b[b.size() - 1 - post]) {
        match[a.size() - 1 - post] = static_cast<int>(b.size() - 1 - post);
        ++post;
    }
    // The middles as numbers, so a comparison costs nothing.
    std::unordered_map<std::string_view, int> ids;
    // Both calls share ids, so a line gets the same number in a and in b; with separate maps the
    // numbers could not be compared.
    auto number = [&](const Lines &lines, std::size_t from, std::size_t to) {
        std::vector<int> out;
        out.reserve(to - from);
        for (std::size_t i = from; i < to; ++i)
            out.push_back(ids.emplace(lines[i], static_cast<int>(ids.size())).first->second);
        return out;
    };
    const std::vector<int> x = number(a, pre, a.size() - post);
    const std::vector<int> y = number(b, pre, b.size() - post);
    const int n = static_cast<int>(x.size()), m = static_cast<int>(y.size());
    // With one middle empty, the rest is purely added or purely removed lines, which stay at -1.
    if (n == 0 || m == 0)
        return match;
    const int limit = std::min(n + m, MAX_EDITS);
    // Diagonals k = px - py run from -limit to limit and each step also looks at k - 1 and k + 1,
    // so the indices run from 0 to 2 * limit + 2. The zero at v[off + 1] makes step 0 start at px
    // = 0.
    const int off = limit + 1;
    std::vector<int> v(static_cast<std::size_t>(2 * limit + 3), 0);
    std::vector<std::vector<int>> trace; // trace[d]: v[-d..d] after step d
    int found = -1;
    for (int d = 0; d <= limit && found < 0; ++d) {
        for (int k = -d; k <= d; k += 2) {
            int px;
            // Each step extends the neighbouring path that got further: coming from k + 1 takes a
            // line of b as added and leaves px, coming from k - 1 takes a line of a as removed and
            // advances px. The edges -d and d have only one neighbour to come from.
            if (k == -d || (k != d && v[off + k - 1] < v[off + k + 1]))
                px = v[off + k + 1];
            else
                px = v[off + k - 1] + 1;
            int py = px - k;
            while (px < n && py < m && x[px] == y[py]) {
                ++px;
                ++py;
            }
            v[off + k] = px;
            if (px >= n && py >= m) {
                found = d;
                break;
            }
        }
        // Runs for the step that reached the end too, because the break leaves only the inner
        // loop. Step d stores 2d + 1 numbers, so 4000 steps after step 0 add up to 4001 * 4001,
        // about 16 million.
        trace.emplace_back(v.begin() + off - d, v.begin() + off + d + 1);
    }
    // The limit was reached: only the common first and last lines count as matched.
    if (found < 0)
        return match;
    int px = n, py = m;
    // Walks back from the end of both middles, repeating the choice each step made from the values
    // of the step before it. That choice must stay the same as in the forward loop, or the walk
    // leaves the path that was found.
    for (int d = found; d > 0; --d) {
        const std::vector<int> &prev = trace[d - 1];
        // prev starts at diagonal -(d - 1), hence the shift by d - 1.
        auto at = [&](int k) { return prev[static_cast<std::size_t>(k + d - 1)]; };
        const int k = px - py;
        const int prev_k = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
        const int prev_x = at(prev_k);
        const int prev_y = prev_x - prev_k;
        // The equal lines that followed this step's single edit; the walk stops where the edit
        // itself happened, and that line stays unmatched.
        while (px > prev_x && py > prev_y) {
            --px;
            --py;
            match[pre + px] = static_cast<int>(pre) + py;
        }
        px = prev_x;
        py = prev_y;
    }
    while (px > 0 && py > 0) {
        --px;
        --py;
        match[pre + px] = static_cast<int>(pre) + py;
    }
    return match;
}

Lines::const_iterator line_at(const Lines &lines, std::size_t i)
{
    return lines.begin() + static_cast<std::ptrdiff_t>(i);
}

bool same_lines(const Lines &a, std::size_t a0, std::size_t a1, const Lines &b, std::size_t b0, std::size_t b1)
{
    // The lengths are compared first because this form of std::equal reads as many lines from b as
    // a's range has, which could run past the end of b.
    return a1 - a0 == b1 - b0 && std::equal(line_at(a, a0), line_at(a, a1), line_at(b, b0));
}

// ---- trees

struct Key
{
    std::string title;
    // Tells same-titled siblings apart by position: "A", "B", "A" get the counts 0, 0, 1. Notes
    // are paired across the notebooks by key alone, so a renamed note counts as one deleted and
    // one new.
    int count; // same-titled siblings before it
    auto operator<=>(const Key &) const = default;
};

std::vector<Key> keys_of(const NodeList &list)
{
    std::vector<Key> keys;
    keys.reserve(list.size());
    std::map<std::string, int> seen;
    for (const auto &node : list) {
        const std::string &title = node->title();
        keys.push_back({title, seen[title]++});
    }
    return keys;
}

// A digest of every note's whole subtree (members and sub-notes), so that equal subtrees are found without
// comparing the trees below every level again.
class SubtreeDigests
{
public:
    // Goes through tree_order backwards and needs it to list parents before their children: at()
    // throws when a child has no digest yet. Nodes are remembered by address, so the document must
    // not change or go away while the digests are in use.
    explicit SubtreeDigests(const NotebookDocument &doc)
    {
        const std::vector<TreeEntry> order = tree_order(doc);
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            const NoteNode *node = it->node;
            // Dumped with replace because the default error handler throws on invalid UTF-8.
            std::uint64_t h =
                std::hash<std::string>{}(node->members.dump(-1, ' ', false, Json::error_handler_t::replace));
            for (const auto &child : node->children)
                h = (h ^ _digest.at(child.get())) * 0x100000001b3ULL + 0x9e3779b97f4a7c15ULL;
            // The multiplication after each child makes the digest depend on the order of the
            // sub-notes, so reordering them counts as a change.
            _digest[node] = h;
        }
    }
    std::uint64_t of(const NoteNode *node) const { return _digest.at(node); }

private:
    std::unordered_map<const NoteNode *, std::uint64_t> _digest;
};

// Compares members and sub-notes pair by pair, in order, with a list of its own instead of
// recursion, so deep trees do not exhaust the stack. The check of the child counts also keeps the
// index valid for y.
bool same_subtree(const NoteNode *a, const NoteNode *b)
{
    std::vector<std::pair<const NoteNode *, const NoteNode *>> todo{{a, b}};
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        if (x->members != y->members || x->children.size() != y->children.size())
            return false;
        for (std::size_t i = 0; i < x->children.size(); ++i)
            todo.emplace_back(x->children[i].get(), y->children[i].get());
    }
    return true;
}

std::unique_ptr<NoteNode> clone_subtree(const NoteNode &from)
{
    auto root = std::make_unique<NoteNode>();
    root->members = from.members;
    std::vector<std::pair<const NoteNode *, NoteNode *>> todo{{&from, root.get()}};
    while (!todo.empty()) {
        auto [src, dst] = todo.back();
        todo.pop_back();
        dst->children.reserve(src->children.size());
        for (const auto &child : src->children) {
            auto copy = std::make_unique<NoteNode>();
            copy->members = child->members;
            copy->parent = dst;
            todo.emplace_back(child.get(), copy.get());
            dst->children.push_back(std::move(copy));
        }
    }
    return root;
}

// nullptr means the key is absent, which same_value keeps apart from a member that is present with
// the value null.
const Json *member(const Json &obj, const std::string &key)
{
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

bool same_value(const Json *a, const Json *b)
{
    return (!a && !b) || (a && b && *a == *b);
}

// ours' list with theirs' elements it lacks after it.
Json unite(const Json *ours, const Json *theirs)
{
    // The base is not consulted, so an element one side removed stays as long as the other still
    // has it: "a","b" with "b","c" gives "a","b","c".
    Json out = ours ? *ours : Json::array();
    if (theirs)
        for (const Json &e : *theirs)
            if (std::find(out.begin(), out.end(), e) == out.end())
                out.push_back(e);
    return out;
}

// The keys of ours in its order, then those only theirs has, in theirs' order.
std::vector<std::string> member_keys(const Json &ours, const Json &theirs)
{
    // A key only the base has is not listed: both sides dropped it, so it stays dropped.
    std::vector<std::string> keys;
    for (auto it = ours.begin(); it != ours.end(); ++it)
        keys.push_back(it.key());
    for (auto it = theirs.begin(); it != theirs.end(); ++it)
        if (!ours.contains(it.key()))
            keys.push_back(it.key());
    return keys;
}

// An absent side passes as well, since the key may come from one side only; a value that is not an
// array sends the member through the ordinary comparison.
bool is_list_member(const std::string &key, const Json *a, const Json *b)
{
    return (key == "images" || key == "docs") && (!a || a->is_array()) && (!b || b->is_array());
}

// Merges one level of siblings at a time. _order decides the sequence, _merge_note settles each
// note, and notes changed on both sides push their sub-notes as a new Level. It refers to the
// input documents without copying them, so they must outlive it, and run moves the result out, so
// it serves for one run.
class Merger
{
public:
    Merger(const NotebookDocument *base, const NotebookDocument &ours, const NotebookDocument &theirs,
           std::string label)
        : _base(base), _ours(ours), _theirs(theirs), _label(std::move(label)), _do(ours), _dt(theirs)
    {
        if (base)
            _db.emplace(*base);
    }

    MergeResult run()
    {
        // Comes first because it replaces the merged members as a whole and would discard anything
        // written to them earlier.
        _merge_document_members();
        _result.merged.ensure_notes_member();
        _todo.push_back({nullptr, _base ? &_base->notes : nullptr, &_ours.notes, &_theirs.notes});
        while (!_todo.empty()) {
            // Taken by value because _merge_level pushes to _todo, which can move its elements.
            Level level = _todo.back();
            _todo.pop_back();
            _merge_level(level);
        }
        return std::move(_result);
    }

private:
    struct Level
    {
        NoteNode *parent; // nullptr: the notebook's top level
        // Lists inside the input documents. base is nullptr when there is no base notebook or when
        // the base lacks this note; the other two are always set.
        const NodeList *base, *ours, *theirs;
    };

    const NotebookDocument *_base;
    const NotebookDocument &_ours, &_theirs;
    std::string _label;
    SubtreeDigests _do, _dt;
    std::optional<SubtreeDigests> _db;
    MergeResult _result;
    std::vector<Level> _todo;

    // Different digests settle it cheaply; equal ones are confirmed by a full comparison, since
    // different subtrees can share a digest. Each node must come with the digests of its own
    // document, or at() throws.
    bool _equal(const NoteNode *a, const SubtreeDigests &da, const NoteNode *b, const SubtreeDigests &db) const
    {
        return da.of(a) == db.of(b) && same_subtree(a, b);
    }

    // Appends at the end, so the order of the calls is the order of the merged siblings.
    NoteNode *_place(NoteNode *parent, std::unique_ptr<NoteNode> node)
    {
        return parent ? parent->append_child(std::move(node)) : _result.merged.append_note(std::move(node));
    }

    // The title path is read by climbing the parents, so the note must already be placed in the
    // merged tree. The climb runs upwards, hence the reverse.
    void _conflict(MergeConflictKind kind, const NoteNode *placed)
    {
        std::vector<std::string> titles;
        for (const NoteNode *n = placed; n; n = n->parent)
            titles.push_back(n->title());
        std::reverse(titles.begin(), titles.end());
        _result.conflicts.push_back({kind, std::move(titles)});
    }

    // theirs' own members (no sub-notes) as a sibling whose title names the other side.
    std::unique_ptr<NoteNode> _conflict_sibling(const NoteNode &theirs)
    {
        // The sub-notes are left out because _merge_note merges them under the note this one
        // stands beside.
        auto node = std::make_unique<NoteNode>();
        node->members = theirs.members;
        node->set_title(t("merge_conflict_title", {{"title", theirs.title()}, {"when", _label}}));
        return node;
    }

    void _merge_document_members()
    {
        const Json *base = _base ? &_base->members : nullptr;
        const Json &ours = _ours.members, &theirs = _theirs.members;
        Json out = Json::object();
        for (const std::string &key : member_keys(ours, theirs)) {
            const Json *o = member(ours, key), *th = member(theirs, key);
            const Json *b = base ? member(*base, key) : nullptr;
            if (key == "notes" && (!o || o->is_array()) && (!th || th->is_array())) {
                out[key] = Json::array(); // the notes' place; they are merged below
                continue;
            }
            if (key == "last_note" && o && th && o->is_number_integer() && th->is_number_integer()) {
                // A count of notes made, which never goes down: what both sides made since base.
                const std::int64_t vo = o->get<std::int64_t>(), vt = th->get<std::int64_t>();
                // With base 5, ours 7 and theirs 8, ours made 2 and theirs 3, so the result is 5 +
                // 2 + 3 = 10. Without a usable base it is the larger of the two.
                std::int64_t v = std::max(vo, vt);
                if (b && b->is_number_integer()) {
                    const std::int64_t vb = b->get<std::int64_t>();
                    // The last test keeps vo + (vt - vb) within 64 bits, and the ones before it
                    // keep the subtractions from overflowing. When one fails, the larger count
                    // stands.
                    if (vb >= 0 && vo >= vb && vt >= vb && vt - vb <= std::numeric_limits<std::int64_t>::max() - vo)
                        v = std::max(v, vo + (vt - vb));
                }
                out[key] = v;
                continue;
            }
            // Theirs is the same or untouched, so ours stands, including its removal of the
            // member. The test for base matters in a two-way merge: an absent b would otherwise
            // equal an absent th, and a member only ours has would pass without being reported.
            if (same_value(o, th) || (base && same_value(b, th))) {
                if (o)
                    out[key] = *o;
            } else if (base && same_value(b, o)) {
                if (th)
                    out[key] = *th;
            } else {
                // Ours wins a real clash. If ours has no such member, theirs must have it, as the
                // key came from one of the two.
                if (o)
                    out[key] = *o;
                else
                    out[key] = *th;
                _result.conflicts.push_back({MergeConflictKind::NotebookMember, {key}});
            }
        }
        _result.merged.members = std::move(out);
    }

    // The merged order of one level's keys: ours' order (theirs' when only theirs reordered), with the keys
    // only the other side has after the key they follow there.
    std::vector<Key> _order(const std::vector<Key> &kb, const std::vector<Key> &ko, const std::vector<Key> &kt,
                            bool has_base)
    {
        // Theirs leads only when ours has exactly the base's sequence of keys. If both sides
        // changed it, ours leads.
        const bool theirs_first = has_base && ko == kb && kt != kb;
        const std::vector<Key> &primary = theirs_first ? kt : ko;
        const std::vector<Key> &secondary = theirs_first ? ko : kt;
        // The result holds every key of either side, even of notes deleted on the other;
        // _merge_note decides which of them are dropped. Ours "A","B" with theirs "X","A","Y","B"
        // gives X, A, Y, B.
        std::vector<Key> order = primary;
        std::map<Key, std::size_t> placed;
        for (std::size_t i = 0; i < order.size(); ++i)
            placed[order[i]] = i;
        // inserts[i] go just before order[i]. A key only the other side has follows the shared key it follows
        // there; those before every shared key go just before the first; with no shared key at all, at the end.
        std::vector<std::vector<Key>> inserts(order.size() + 1);
        std::vector<Key> lead;
        std::optional<std::size_t> after;
        for (const Key &k : secondary) {
            auto it = placed.find(k);
            if (it != placed.end()) {
                // Only the first shared key receives the lead. Assigning cannot lose anything,
                // because the inserts are filled only once after is set.
                if (!after)
                    inserts[it->second] = std::exchange(lead, {});
                after = it->second + 1;
            } else if (!after)
                lead.push_back(k);
            else
                inserts[*after].push_back(k);
        }
        if (!after)
            inserts[order.size()] = std::move(lead);
        std::vector<Key> merged;
        // Goes one past the last key, for what follows it or found no shared key.
        for (std::size_t i = 0; i <= order.size(); ++i) {
            merged.insert(merged.end(), inserts[i].begin(), inserts[i].end());
            if (i < order.size())
                merged.push_back(order[i]);
        }
        return merged;
    }

    // Keys are unique within one list, since the count tells equal titles apart, so the maps hold
    // every note of the level. A level the base lacks uses the empty list, and its notes then
    // count as new on both sides.
    void _merge_level(const Level &level)
    {
        static const NodeList none;
        const NodeList &lb = level.base ? *level.base : none;
        const NodeList &lo = *level.ours, &lt = *level.theirs;
        const std::vector<Key> kb = keys_of(lb), ko = keys_of(lo), kt = keys_of(lt);
        auto index = [](const std::vector<Key> &keys, const NodeList &list) {
            std::map<Key, const NoteNode *> m;
            for (std::size_t i = 0; i < keys.size(); ++i)
                m[keys[i]] = list[i].get();
            return m;
        };
        const auto mb = index(kb, lb), mo = index(ko, lo), mt = index(kt, lt);
        auto find = [](const std::map<Key, const NoteNode *> &m, const Key &k) -> const NoteNode * {
            auto it = m.find(k);
            return it == m.end() ? nullptr : it->second;
        };
        const bool has_base = _base != nullptr;
        for (const Key &key : _order(kb, ko, kt, has_base))
            _merge_note(level.parent, has_base ? find(mb, key) : nullptr, find(mo, key), find(mt, key));
    }

    // b, o and th are the same note in the base, ours and theirs, nullptr where it is absent.
    // Whole subtrees are compared first; only when both sides changed does it look at the members
    // and leave the sub-notes to a later level.
    void _merge_note(NoteNode *parent, const NoteNode *b, const NoteNode *o, const NoteNode *th)
    {
        if (o && !th) {
            if (b && _equal(b, *_db, o, _do)) {
                ++_result.from_theirs; // deleted there, untouched here
                return;
            }
            // Either new here or changed here and deleted there. A changed note outlives the
            // deletion with its whole subtree, and the conflict reports it.
            NoteNode *placed = _place(parent, clone_subtree(*o));
            if (b)
                _conflict(MergeConflictKind::ChangedDeleted, placed);
            return;
        }
        if (!o && th) {
            if (b && _equal(b, *_db, th, _dt))
                return; // deleted here, untouched there
            NoteNode *placed = _place(parent, clone_subtree(*th));
            // Counted for a new note and also for one that was deleted here but changed there.
            ++_result.from_theirs;
            if (b)
                _conflict(MergeConflictKind::ChangedDeleted, placed);
            return;
        }
        if (!o)
            return;
        if (_equal(o, _do, th, _dt) || (b && _equal(b, *_db, th, _dt))) {
            _place(parent, clone_subtree(*o));
            return;
        }
        if (b && _equal(b, *_db, o, _do)) {
            _place(parent, clone_subtree(*th));
            ++_result.from_theirs;
            return;
        }
        // Both sides differ: the note's own members here, its sub-notes level by level.
        auto node = std::make_unique<NoteNode>();
        bool clash = false;
        // The subtrees differ, but the members alone may not: a change only in the sub-notes ends
        // here or in the next case, without a clash.
        if (o->members == th->members || (b && b->members == th->members))
            node->members = o->members;
        else if (b && b->members == o->members) {
            node->members = th->members;
            ++_result.from_theirs;
        } else if (!b)
            clash = true;
        else
            clash = !_merge_members(b->members, o->members, th->members, node->members);
        // Needed because _merge_members may have filled the members partly before it gave up.
        if (clash)
            node->members = o->members;
        // Placed before the sibling, so theirs' version comes right after the note it clashes
        // with.
        NoteNode *placed = _place(parent, std::move(node));
        if (clash) {
            _place(parent, _conflict_sibling(*th));
            _conflict(b ? MergeConflictKind::BothChanged : MergeConflictKind::Differing, placed);
        }
        // Pushed after the siblings of this level are placed (the stack takes levels in any order).
        _todo.push_back({placed, b ? &b->children : nullptr, &o->children, &th->children});
    }

    // A note's members changed on both sides, member by member; false when one changed on both sides in ways
    // that do not merge.
    bool _merge_members(const Json &base, const Json &ours, const Json &theirs, Json &out)
    {
        out = Json::object();
        // Counted only at the end, because a later member can still fail and turn the whole note
        // into a clash.
        bool merged_text = false;
        for (const std::string &key : member_keys(ours, theirs)) {
            const Json *o = member(ours, key), *th = member(theirs, key), *b = member(base, key);
            if (key == "children" && o && th && o->is_array() && th->is_array()) {
                out[key] = Json::array(); // the sub-notes' place
                continue;
            }
            // Checked before the comparisons with the base, so these lists are always united and
            // never make a note clash.
            if (is_list_member(key, o, th)) {
                out[key] = unite(o, th);
                continue;
            }
            // Also covers a member ours removed and theirs left alone: o is absent and nothing is
            // written.
            if (same_value(o, th) || same_value(b, th)) {
                if (o)
                    out[key] = *o;
                continue;
            }
            if (same_value(b, o)) {
                if (th)
                    out[key] = *th;
                continue;
            }
            // The one member merged inside its value. Without a base text, both versions are
            // compared with empty text.
            if (key == "content" && o && th && o->is_string() && th->is_string() && (!b || b->is_string())) {
                auto text = merge_lines(b ? b->get_ref<const std::string &>() : std::string_view{},
                                        o->get_ref<const std::string &>(), th->get_ref<const std::string &>());
                if (!text)
                    return false;
                out[key] = std::move(*text);
                merged_text = true;
                continue;
            }
            return false;
        }
        if (merged_text)
            ++_result.text_merges;
        return true;
    }
};

} // namespace

// Walks the three texts together, alternating between runs of lines both sides kept and stretches
// where one of them differs. std::nullopt means both changed the same stretch in different ways.
// Base a,b,c with ours a,B,c and theirs a,b,c,d gives a,B,c,d.
std::optional<std::string> merge_lines(std::string_view base, std::string_view ours, std::string_view theirs)
{
    if (ours == theirs || base == theirs)
        return std::string(ours);
    if (base == ours)
        return std::string(theirs);
    const Lines lb = split_lines(base), lo = split_lines(ours), lt = split_lines(theirs);
    const std::vector<int> mo = match_lines(lb, lo), mt = match_lines(lb, lt);
    std::vector<std::string_view> out;
    std::size_t ib = 0, io = 0, it = 0;
    const std::size_t nb = lb.size(), no = lo.size(), nt = lt.size();
    for (;;) {
        std::size_t j = 0;
        // A base line is taken as unchanged only if it is next in line on both sides; one with
        // something new before it ends the run.
        while (ib + j < nb && mo[ib + j] == static_cast<int>(io + j) && mt[ib + j] == static_cast<int>(it + j))
            ++j;
        if (j > 0) {
            out.insert(out.end(), line_at(lb, ib), line_at(lb, ib + j));
            ib += j;
            io += j;
            it += j;
            continue;
        }
        if (ib == nb && io == no && it == nt)
            break;
        // The stretch ends at the next base line both sides kept, or at the end of all three.
        // Changes to neighbouring lines share a stretch and so clash: base a,b with ours A,b and
        // theirs a,B cannot be merged.
        std::size_t k = ib;
        while (k < nb && (mo[k] < 0 || mt[k] < 0))
            ++k;
        const std::size_t eo = k < nb ? static_cast<std::size_t>(mo[k]) : no;
        const std::size_t et = k < nb ? static_cast<std::size_t>(mt[k]) : nt;
        // Theirs is taken when ours left the stretch alone or both made the same change, so a
        // shared change appears once.
        if (same_lines(lo, io, eo, lb, ib, k) || same_lines(lo, io, eo, lt, it, et))
            out.insert(out.end(), line_at(lt, it), line_at(lt, et));
        else if (same_lines(lt, it, et, lb, ib, k))
            out.insert(out.end(), line_at(lo, io), line_at(lo, eo));
        else
            return std::nullopt;
        // Always moves on: a stretch empty on all three sides would have ended the loop or been
        // taken by the run above.
        ib = k;
        io = eo;
        it = et;
    }
    std::string text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i)
            text += '\n';
        text += out[i];
    }
    return text;
}

// base may be nullptr for a two-way merge, where differing notes are kept side by side and
// reported. The three documents are only read.
MergeResult merge_notebooks(const NotebookDocument *base, const NotebookDocument &ours, const NotebookDocument &theirs,
                            const std::string &theirs_label)
{
    return Merger(base, ours, theirs, theirs_label).run();
}

// Joins the titles from the top level down, as in "Work / Plan". A NotebookMember conflict holds
// the member's key instead of titles, so that key is the result.
std::string conflict_title_path(const MergeConflict &conflict)
{
    std::string out;
    for (const std::string &title : conflict.titles) {
        if (!out.empty())
            out += " / ";
        out += title.empty() ? std::string(UNTITLED) : title;
    }
    return out;
}

} // namespace tessary
