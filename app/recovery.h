// The window's crash-recovery session: the writer thread, the copy this window owns, the lock on an unsaved
// notebook's copy.
#pragma once

#include "notebook/recovery.h"

#include <QLockFile>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>

namespace tessary {

struct RecoverySession
{
    explicit RecoverySession(RecoveryWriter::Done done) : writer(std::move(done)) {}

    // The recovery folder: "recovery" in Qt's per-user application data location.
    static std::filesystem::path folder();

    RecoveryWriter writer;
    SnapshotCache cache; // the notes as last copied, so a snapshot copies only what changed
    // The copy this window last wrote or adopted for the notebook it shows; removed when that work is saved or
    // given up.
    std::optional<std::filesystem::path> owned;
    // A notebook without a path is kept as "untitled-<id>.tessary", its lock held while this window runs, so another
    // running editor never offers it as left over.
    QString untitled_id;
    std::unique_ptr<QLockFile> untitled_lock;
    bool seen_modified = false; // _modified at the last look, to notice edits that bypass the editor
};

} // namespace tessary
