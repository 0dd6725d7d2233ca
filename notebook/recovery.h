// Recovery copies of notebooks with unsaved changes: the copy of the document taken on the GUI thread (by the
// SnapshotCache of snapshot_cache.h), the copy's file name, and the worker that serialises, encrypts and writes
// copies (or removes them) in the order asked.
#pragma once

#include "notebook/document.h"
#include "notebook/error.h"
#include "notebook/frozen_notebook.h"
#include "notebook/snapshot_cache.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tessary {

// A deep copy of doc: every member and every sub-note, parents set. Iterative, so any depth is fine.
NotebookDocument clone_notebook(const NotebookDocument &doc);

// The document again from a frozen notebook (every member and sub-note copied).
NotebookDocument thaw_notebook(const FrozenNotebook &frozen);

// The recovery copy's file name for the notebook at absolute_path: a readable part of the notebook's name (letters,
// digits, "-" and "_" only) and a digest of the whole path, so two notebooks never share a copy. Ends in ".tessary".
std::string recovery_copy_name(const std::filesystem::path &absolute_path);

// Creates folder (and its parents) and leaves it readable by its owner only.
[[nodiscard]] std::expected<void, Error> ensure_private_folder(const std::filesystem::path &folder);

// Writes bytes to path through an owner-only temporary file in the same folder, flushed and renamed over the
// target; the old file stays whole when anything fails.
[[nodiscard]] std::expected<void, Error> write_private_file(const std::filesystem::path &path, std::string_view bytes);

// The notebook as save_tessary would write it (encrypted when password is not empty), written with
// write_private_file into a folder made private first. A notebook too large to write fails as save_tessary does.
[[nodiscard]] std::expected<void, Error> write_recovery_copy(const std::filesystem::path &path,
                                                             const NotebookDocument &doc, const std::string &password);
// The same from a frozen notebook, serialised as it is (no thawed copy).
[[nodiscard]] std::expected<void, Error> write_recovery_copy(const std::filesystem::path &path,
                                                             const FrozenNotebook &frozen, const std::string &password);

// One worker thread that writes and removes recovery copies in the order they were handed in. The copies of the
// notebook are freed on the worker too. The destructor finishes every job.
class RecoveryWriter
{
public:
    // Called on the worker thread after each write with the file and its outcome.
    using Done = std::function<void(const std::filesystem::path &, const std::expected<void, Error> &)>;

    explicit RecoveryWriter(Done done = {});
    ~RecoveryWriter();
    RecoveryWriter(const RecoveryWriter &) = delete;
    RecoveryWriter &operator=(const RecoveryWriter &) = delete;

    // Writes the frozen notebook.
    void write(std::filesystem::path path, FrozenNotebook frozen, std::string password);
    // Removes path (a missing file is no failure).
    void remove(std::filesystem::path path);
    // Frees copies on the worker, in order with the other jobs.
    void release(std::unordered_map<const NoteNode *, std::shared_ptr<const Json>> copies);
    // Whether a job is still queued or running.
    bool busy();
    // Returns once every job handed in so far is done.
    void wait_idle();

private:
    // As for FrozenNotebook: a throw inside a noexcept library move.
    // NOLINTNEXTLINE(bugprone-exception-escape)
    struct Job
    {
        enum class Kind
        {
            Write,
            Remove,
            Release
        } kind = Kind::Release;
        std::filesystem::path path;
        FrozenNotebook frozen;
        std::string password;
    };
    void _run();

    Done _done;
    std::mutex _mutex;
    std::condition_variable _wake, _idle;
    std::deque<Job> _jobs;
    bool _busy = false;
    bool _stop = false;
    std::thread _thread;
};

} // namespace tessary
