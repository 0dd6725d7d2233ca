// NotebookSession: the open notebook's life cycle apart from the window. It holds the document, its path and
// password, the counted modified flag, what the file on disk was when last read or written, the watcher that
// notices someone else's change, the locks, the recovery copies and their timers, the start's read-ahead and the
// running background save. Its own running work is waited for inside every operation that needs it; outcomes are
// reported by signals, and the questions it needs answered go to the window through the hooks it is given (it never
// shows a dialog itself).
#pragma once

#include "app/background_save.h"
#include "app/start_load.h"
#include "notebook/document.h"
#include "notebook/error.h"
#include "notebook/file_identity.h"
#include "notebook/recovery.h"

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QFileSystemWatcher;

namespace tessary {

// What to do with a notebook someone else changed on disk.
enum class DiskChoice
{
    Merge, // join both note by note, then save
    Overwrite,
    Reload,
    SaveAs,
    Cancel
};

// The session's worker: jobs run one after another, in the order posted, on a BackgroundJob that lives while there
// are jobs (on the poster when no thread can be made). The destructor finishes every job.
class SessionWorker
{
public:
    SessionWorker() = default;
    ~SessionWorker();
    SessionWorker(const SessionWorker &) = delete;
    SessionWorker &operator=(const SessionWorker &) = delete;

    std::uint64_t post(std::function<void()> job); // the job's number, counted from 1
    bool busy() const;                             // a job is still queued or running
    void wait_idle();                              // returns once every job posted so far is done
    void wait_for(std::uint64_t job);              // returns once the job of that number (and those before) is done

private:
    void _drain();
    mutable std::mutex _mutex;
    std::condition_variable _idle;
    std::deque<std::function<void()>> _jobs;
    std::uint64_t _posted = 0, _done = 0;
    bool _draining = false;
    std::unique_ptr<BackgroundJob<void>> _run;
};

class NotebookSession : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotebookSession)

public:
    // What the session asks of its window. Each has a harmless default, so a session works without a window.
    struct Hooks
    {
        std::function<void()> flush;                     // the editor's text into the document, before every copy of it
        std::function<bool()> dialog_open;               // while true, notices that may ask wait
        std::function<void(std::function<void()>)> busy; // runs file work under the busy pointer
        std::function<bool(const std::string &path)> open_elsewhere; // open a notebook another editor has?
        std::function<DiskChoice(const std::string &path)> disk_changed;
    };

    // start_load: the start's notebook already being read, handed over by take_start_load() for that very file.
    explicit NotebookSession(std::unique_ptr<StartLoad> start_load = nullptr, QObject *parent = nullptr);
    ~NotebookSession() override; // waits for its running work

    void set_hooks(Hooks hooks);

    // ---- the notebook
    NotebookDocument document = NotebookDocument::make_new();
    std::optional<std::string> path; // UTF-8 path text, as the dialog or last_file gave it
    std::optional<std::string> password;
    ModifiedFlag modified; // reads and assigns as a bool
    // Replaces the document once the running work is done; document_replacing comes just before.
    void set_document(NotebookDocument doc);
    // Gives the notebook a path (Save As, New, import) once the running work is done.
    void set_path(std::string new_path);
    // The notebook closed, the window staying (File > Close): no path, its file no longer watched nor locked.
    void close_file();
    // Whether there is unsaved work, once a running save has told.
    bool has_unsaved_work();

    // ---- opening
    // Before an open: false when another editor of this user has the notebook and the user does not open it.
    bool claim(const std::string &file);
    void drop_claim();
    // The start's read-ahead of file, handed over once; none for another file.
    std::unique_ptr<StartLoad> take_start_load(const std::string &file);
    // Reads file (through started, the start's read-ahead of it, when given): what load_tessary gives.
    std::expected<NotebookDocument, Error> read(const std::string &file, const std::function<std::string()> &ask,
                                                FileIdentity &identity, StartLoad *started = nullptr);
    void drop_start_load(); // not taken: what it read is dropped as soon as it is done
    // After every read or write of the notebook at path: what the file now is; watches it and holds its lock.
    void track(const FileIdentity &identity);
    // The identity to check a write to file against: what we last read or wrote there, or none (another file).
    const FileIdentity *known_identity(const std::string &file) const;

    // ---- saving
    enum class SaveOutcome
    {
        Written,
        Failed,    // reported by save_failed
        Reload,    // the file changed on disk and the user chose to read it again
        SaveAs,    // ... chose to write it elsewhere
        Cancelled, // ... chose to leave it
        Gone,      // the file we read or wrote is no longer there (moved away or deleted): nothing was written
        Merge,     // ... chose to merge it with this window's notebook (not written yet)
    };
    // The save of the document to path, asking first when the file changed on disk since we read or wrote it.
    SaveOutcome save();
    // Whether the notebook's file, which we read or wrote, is no longer at path (moved away or deleted).
    bool file_gone() const;
    // The user chose a path for the notebook in the save dialog: a save of it makes the file anew even where the
    // notebook's file was before it went.
    void accept_missing_file() { _make_missing_file = true; }
    // The same, written on a worker while the window stays responsive; asked for again while one runs, one more
    // follows it. Its outcome comes as saved, save_failed or save_refused.
    void save_in_background();
    bool saving() const { return static_cast<bool>(_running_save); }
    BackgroundSave *running_save() const { return _running_save.get(); }
    // The writes that ask nothing (pruning, removing an attachment): a file changed on disk is not replaced, and
    // the question comes up at once instead.
    std::expected<void, Error> write_quietly();
    // Writes doc to file (not the open notebook's document: an import), checked against what we know of it.
    std::expected<void, Error> write_other(const std::string &file, const NotebookDocument &doc, bool checked,
                                           FileIdentity &written);
    // Returns once every running save and recovery job is done and its outcome taken.
    void wait_idle();
    // Returns once a running save (and one that follows it) is done and its outcome taken.
    void finish_save();

    // ---- the file on disk
    void check_disk_change(); // the watcher's notice, debounced
    // The changed file the user was just asked about: the watcher does not ask again about this same copy.
    void told_disk_change();
    std::optional<FileIdentity> disk_identity; // what disk_path held when we last read or wrote it

    // ---- merging with versions written elsewhere (sync conflict copies, a change on disk)
    // The version a merge of ours (the document, or a merge made from it) with theirs starts from, once the
    // versions being recorded are written: see find_base. None for a notebook without a path, or none known.
    std::optional<NotebookDocument> merge_base(const NotebookDocument &ours, const NotebookDocument &theirs);
    // Conflict copies beside the notebook not offered before: conflict_copies_found names them (once the file
    // itself is what we last read or wrote; else later).
    void check_conflict_copies();
    // The folder for this program's data of the user, as user_data_folder() names it (Qt's test mode moves it).
    static std::filesystem::path data_folder();

    // ---- recovery copies
    void note_changed();    // an edit: (re)arms the snapshot timers
    void take_snapshot();   // flush, copy the notebook, hand the copy to the worker
    void drop_owned_copy(); // the shown notebook's unsaved work is given up: its copy goes
    // After a Save (the declined copies of the notebook go too) and on quitting without saving (they stay).
    void discard_copies();
    struct FoundCopy
    {
        std::filesystem::path copy;
        QString time; // its modification time as the question shows it
        NotebookDocument doc;
        QString untitled_id;
        std::unique_ptr<QLockFile> lock; // an unsaved notebook's copy: held while it is offered and adopted
        bool file_changed = false;       // the notebook's file was written after the copy was made
        QString file_time;               // the file's modification time, as time
    };
    // The copies of the open notebook left by editors that are no longer running (a copy of the older shared name
    // too) that hold something else than the document just read, newest first, read with its password. A copy that
    // holds the same notebook is removed; an unreadable one is set aside and reported by copy_unreadable.
    std::vector<FoundCopy> copies_to_offer();
    // A copy of an unsaved notebook of an editor that ended (the newest), read; unreadable: as copies_to_offer.
    std::optional<FoundCopy> left_over_untitled();
    void adopt_copy(FoundCopy &&found); // the copy now holds this window's unsaved work
    // The user declined it: kept under a name of its own, with a note of its notebook's path, until that notebook
    // is next saved here, or for KEPT_DAYS.
    void keep_declined(const FoundCopy &found);
    struct KeptCopy
    {
        std::filesystem::path copy;
        std::optional<std::string> notebook; // none: a notebook that was never saved
        QString time;                        // the copy's modification time, as FoundCopy's
    };
    static constexpr int KEPT_DAYS = 7;
    // The declined copies still kept, newest first; those declined more than KEPT_DAYS ago are removed first.
    std::vector<KeptCopy> kept_copies();
    // Temporary files that killed saves of the open notebook left beside it (by their locks, as every write does).
    void remove_stale_saves();
    // While true, the writes that ask nothing leave the file as it is: a recovered notebook being shown is written
    // by Save only.
    bool quiet_writes_held = false;
    QTimer recovery_idle;    // a few seconds after the last edit
    QTimer recovery_longest; // at least this often while edits go on
    QTimer recovery_poll;    // edits that reach neither the editor nor the tree
    std::optional<std::filesystem::path> owned_copy() const { return _owned; }
    bool recovery_busy() const { return _worker.busy(); }
    SnapshotCache &snapshot_cache() { return _cache; }
    // The recovery folder: "recovery" in Qt's per-user application data location.
    static std::filesystem::path recovery_folder();

signals:
    void document_replacing();  // the old document is about to go (direct: views let go of it)
    void saved(bool unchanged); // the notebook was written to path; unchanged: nothing edited since
    void save_failed(const tessary::Error &error);
    void save_refused(bool waited);               // a background save found the file changed on disk and left it
    void disk_choice(tessary::DiskChoice choice); // the file changed on disk: what to do (asked, or Reload)
    // Conflict copies of the notebook beside it, not offered before (names, sorted).
    void conflict_copies_found(const std::vector<std::string> &names);
    // Files came or went in the notebook's images/ or docs/ folder.
    void attachments_changed();
    // A recovery copy could not be read and was set aside as kept.
    void copy_unreadable(const std::filesystem::path &kept, const tessary::Error &error);
    // A recovery copy could not be written: the unsaved changes are not protected. Once until a copy is written.
    void copies_unprotected(const tessary::Error &error);

private:
    void _take_background_save(bool waiting);
    void _reap_dropped_loads();
    void _post_remove(std::filesystem::path copy);                  // in order with the copies being written
    std::expected<std::filesystem::path, Error> _recovery_target(); // empty: no folder for copies here
    void _copy_outcome(std::optional<Error> failure);
    void _set_aside(const std::filesystem::path &copy, const Error &error);
    template <typename F> auto _busy(F &&f);

    Hooks _hooks;
    std::unique_ptr<StartLoad> _start_load;
    std::vector<std::unique_ptr<StartLoad>> _dropped_loads; // ending on their own

    std::unique_ptr<BackgroundSave> _running_save;
    std::uint64_t _save_serial = 0;
    bool _save_again = false;
    bool _make_missing_file = false; // see accept_missing_file

    void _record_base(const std::string &file_path, const FileIdentity &identity);
    void _watch_attachment_folders();

    std::string _disk_path;
    QTimer _copies_timer, _attachments_timer;
    std::set<std::string> _copies_offered;         // name, size and time of each conflict copy already offered
    std::optional<FileIdentity> _told_disk_change; // the changed file the user was already asked about
    QFileSystemWatcher *_watcher = nullptr;
    QTimer _disk_check_timer;
    std::unique_ptr<QLockFile> _notebook_lock, _pending_lock;
    QString _notebook_lock_path, _pending_lock_path;

    SessionWorker _worker;        // writes and removes recovery copies in order
    std::uint64_t _copy_jobs = 0; // the worker's last job that writes or removes a copy
    SnapshotCache _cache;         // the notes as last copied, so a snapshot copies only what changed
    QTimer _recovery_warm;        // copies the notebook ahead of its first snapshot, a slice per turn of the event loop
    std::optional<std::filesystem::path> _owned; // the copy holding this window's unsaved work
    QString _untitled_id;                        // an unsaved notebook's copy is "untitled-<id>.tessary"
    std::unique_ptr<QLockFile> _untitled_lock;   // held while this window runs
    bool _seen_modified = false;                 // modified at the last look
    QString _editor_id;                          // this editor's copies are "<key>.<id>.tessary"
    std::unique_ptr<QLockFile> _editor_lock;     // "editor-<id>.lock", held while this window runs
    bool _copies_failing = false;                // the last copy could not be written
};

} // namespace tessary
