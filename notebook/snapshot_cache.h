// The copies a notebook is frozen from: each note's members as last copied, so freezing it again copies only the
// notes that changed since.
#pragma once

#include "notebook/document.h"
#include "notebook/frozen_notebook.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace tessary {

// The copies of the last snapshot, by note. A note is copied again only when its members differ from its copy,
// so a snapshot costs one comparison per note plus a copy of what changed.
class SnapshotCache
{
public:
    // Copies the members of at most `limit` notes that have no copy yet, going on where the last call stopped,
    // so the first snapshot finds most of the notebook copied already; true once every note was seen.
    bool warm(const NotebookDocument &doc, std::size_t limit);
    FrozenNotebook freeze(const NotebookDocument &doc);
    // Hands every copy over (to be released elsewhere) and starts empty.
    std::unordered_map<const NoteNode *, std::shared_ptr<const Json>> take();

private:
    struct Copy
    {
        std::shared_ptr<const Json> members;
        std::uint64_t pass = 0; // the freeze that last saw the note
    };
    std::unordered_map<const NoteNode *, Copy> _copies;
    std::size_t _warm_next = 0;
    std::uint64_t _pass = 0;
};

} // namespace tessary
