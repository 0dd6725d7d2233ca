// The snapshot cache: a notebook frozen from copies of its notes, only the changed ones copied again.
#include "notebook/snapshot_cache.h"

#include "notebook/parallel.h"

#include <algorithm>
#include <vector>

namespace tessary {

bool SnapshotCache::warm(const NotebookDocument &doc, std::size_t limit)
{
    const std::vector<TreeEntry> order = tree_order(doc);
    std::size_t copied = 0;
    while (_warm_next < order.size() && copied < limit) {
        const NoteNode *node = order[_warm_next++].node;
        auto [it, added] = _copies.try_emplace(node);
        if (added) {
            it->second.members = std::make_shared<const Json>(node->members);
            it->second.pass = _pass;
            ++copied;
        }
    }
    return _warm_next >= order.size();
}

FrozenNotebook SnapshotCache::freeze(const NotebookDocument &doc)
{
    FrozenNotebook frozen;
    frozen.members = doc.members;
    const std::vector<TreeEntry> order = tree_order(doc);
    frozen.notes.resize(order.size());
    std::vector<char> fresh(order.size(), 0); // copied anew: not copied before, or changed since
    const std::uint64_t pass = ++_pass;

    // Comparing every note with its copy reads the whole notebook twice; it is shared out over a few threads
    // while the caller waits. The map is only read here (and each entry's pass written by the one thread that
    // holds its note), so nothing is inserted or moved meanwhile.
    auto compare = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const NoteNode *node = order[i].node;
            frozen.notes[i].depth = order[i].depth;
            auto it = _copies.find(node);
            if (it != _copies.end() && *it->second.members == node->members) {
                frozen.notes[i].members = it->second.members;
                it->second.pass = pass;
            } else {
                frozen.notes[i].members = std::make_shared<const Json>(node->members);
                fresh[i] = 1;
            }
        }
    };
    const std::size_t parts = order.size() < 2000 ? 1 : 4;
    const std::size_t step = (order.size() + parts - 1) / parts;
    run_parallel(parts, [&](std::size_t p) {
        compare(std::min(order.size(), p * step), std::min(order.size(), (p + 1) * step));
    });

    _copies.reserve(order.size()); // a first snapshot inserts every note: no rehashing on the way
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (!fresh[i])
            continue;
        Copy &copy = _copies[order[i].node];
        if (copy.members)
            frozen.released.emplace(order[i].node, std::move(copy.members)); // freed with the job
        copy.members = frozen.notes[i].members;
        copy.pass = pass;
    }
    // Notes that are gone (or were copied ahead and removed since); every note of the notebook has its own entry
    // now, so there are none when the entries are just as many.
    for (auto it = _copies.begin(); _copies.size() > order.size() && it != _copies.end();) {
        if (it->second.pass != pass) {
            frozen.released.emplace(it->first, std::move(it->second.members));
            it = _copies.erase(it);
        } else {
            ++it;
        }
    }
    _warm_next = order.size();
    return frozen;
}

std::unordered_map<const NoteNode *, std::shared_ptr<const Json>> SnapshotCache::take()
{
    _warm_next = 0;
    std::unordered_map<const NoteNode *, std::shared_ptr<const Json>> out;
    out.reserve(_copies.size());
    for (auto &[node, copy] : _copies)
        out.emplace(node, std::move(copy.members));
    _copies.clear();
    return out;
}

} // namespace tessary
