// The open notebook's life cycle: reading and writing its file, what we last read or wrote there, the watcher that
// notices someone else's change, the lock that tells a second window, the background save and the recovery copies.
#include "app/notebook_session.h"

#include "app/file_watch.h"
#include "app/qt_translations.h"

#include "notebook/atomic_write.h"
#include "notebook/attachments.h"
#include "notebook/base_copies.h"
#include "notebook/conflict_copies.h"
#include "notebook/content_digest.h"
#include "notebook/notebook_file.h"
#include "notebook/paths.h"
#include "notebook/secrets.h"
#include "platform/qt_text.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMetaObject>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace tessary {

namespace {

// Sync programs and editors write in steps (a temporary file, a rename, the times): look once they are done.
constexpr int SETTLE_MS = 300;
// While a dialog is open the question waits for it to close.
constexpr int DISK_RETRY_MS = 500;
// While a dialog is open a background save's outcome (which may ask or report) waits for it to close.
constexpr int SAVE_RETRY_MS = 200;
// A read-ahead nobody took is looked at this often until it has ended.
constexpr int DROPPED_LOAD_MS = 50;

constexpr int IDLE_MS = 3000;           // a snapshot this long after the last edit
constexpr int LONGEST_MS = 30000;       // and at least this often while editing goes on
constexpr int POLL_MS = 1000;           // edits that reach neither the editor nor the tree are seen within this
constexpr std::size_t WARM_SLICE = 400; // notes copied ahead per turn of the event loop: about a millisecond

const QString UNTITLED_PREFIX = QStringLiteral("untitled-");
const QString COPY_SUFFIX = QStringLiteral(".tessary");
const std::string UNTITLED_KEY = "untitled"; // a declined unsaved notebook's kept copy: "untitled.kept-..."

fs::path absolute_of(const std::string &path)
{
    std::error_code ec;
    fs::path abs = fs::absolute(path_from_utf8(path), ec);
    if (ec)
        return path_from_utf8(path);
    fs::path canonical = fs::weakly_canonical(abs, ec);
    return ec ? abs.lexically_normal() : canonical;
}

bool same_file(const std::string &a, const std::string &b)
{
    if (a == b)
        return true;
    std::error_code ec;
    return fs::equivalent(path_from_utf8(a), path_from_utf8(b), ec) || absolute_of(a) == absolute_of(b);
}

std::unique_ptr<QLockFile> try_lock(const QString &lock_path)
{
    auto lock = std::make_unique<QLockFile>(lock_path);
    // Only a dead holder makes a lock stale: an editor left open for days keeps its notebook.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

QString copy_time_text(const fs::path &file)
{
    std::error_code ec;
    const auto when = fs::last_write_time(file, ec);
    if (ec)
        return {};
    const auto since_epoch = std::chrono::file_clock::to_sys(when).time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // Written as the interface language writes a date and a time ("04/01/2027 18:12:05", "1/4/27 6:12:05 PM"),
    // with the seconds: a copy and a file written within a minute of each other must read as two times.
    const QLocale locale = interface_locale();
    QString pattern = locale.timeFormat(QLocale::ShortFormat);
    if (!pattern.contains(u's'))
        pattern.replace(QStringLiteral("mm"), QStringLiteral("mm:ss"));
    pattern = locale.dateFormat(QLocale::ShortFormat) + u' ' + pattern;
    return locale.toString(QDateTime::fromMSecsSinceEpoch(ms), pattern);
}

fs::path untitled_lock_path(const fs::path &folder, const QString &id)
{
    return folder / qstring_to_path(UNTITLED_PREFIX + id + QStringLiteral(".lock"));
}

// The lock of an unsaved notebook's copy; a lock left by an editor that is no longer running is taken over.
std::unique_ptr<QLockFile> take_untitled_lock(const fs::path &folder, const QString &id)
{
    return try_lock(path_to_qstring(untitled_lock_path(folder, id)));
}

fs::path editor_lock_path(const fs::path &folder, const QString &id)
{
    return folder / qstring_to_path(QStringLiteral("editor-") + id + QStringLiteral(".lock"));
}

std::string lock_failure(const fs::path &lock)
{
    return "the lock could not be taken: '" + path_to_utf8(lock) + "'";
}

} // namespace

QString notebook_lock_path(const std::string &notebook_path)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        return {};
    const QByteArray key = QCryptographicHash::hash(QByteArray::fromStdString(path_to_utf8(absolute_of(notebook_path))),
                                                    QCryptographicHash::Sha256)
                               .toHex()
                               .left(32);
    return dir + QStringLiteral("/tessary-") + QString::fromLatin1(key) + QStringLiteral(".lock");
}

// ---- the worker

SessionWorker::~SessionWorker()
{
    wait_idle();
    _run.reset();
}

std::uint64_t SessionWorker::post(std::function<void()> job)
{
    std::uint64_t number = 0;
    {
        std::lock_guard lock(_mutex);
        _jobs.push_back(std::move(job));
        number = ++_posted;
        if (_draining)
            return number;
        _draining = true;
    }
    _run.reset(); // the last drain has ended already: this only joins its thread
    _run = std::make_unique<BackgroundJob<void>>([this] { _drain(); });
    return number;
}

bool SessionWorker::busy() const
{
    std::lock_guard lock(_mutex);
    return _draining;
}

void SessionWorker::wait_idle()
{
    std::unique_lock lock(_mutex);
    _idle.wait(lock, [this] { return !_draining; });
}

void SessionWorker::wait_for(std::uint64_t job)
{
    std::unique_lock lock(_mutex);
    _idle.wait(lock, [this, job] { return _done >= job; });
}

void SessionWorker::_drain()
{
    std::unique_lock lock(_mutex);
    while (!_jobs.empty()) {
        std::function<void()> job = std::move(_jobs.front());
        _jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // a job's own failure ends only that job (out of memory while freeing: nothing to tell anyone)
        }
        job = nullptr; // what it held goes before the next one runs
        lock.lock();
        ++_done;
        _idle.notify_all();
    }
    _draining = false;
    _idle.notify_all();
}

// ---- the session

NotebookSession::NotebookSession(std::unique_ptr<StartLoad> start_load, QObject *parent)
    : QObject(parent), _start_load(std::move(start_load))
{
    _hooks.busy = [](std::function<void()> f) { f(); };

    _watcher = new QFileSystemWatcher(this);
    _disk_check_timer.setSingleShot(true);
    connect(&_disk_check_timer, &QTimer::timeout, this, [this] { check_disk_change(); });
    auto notice = [this] { _disk_check_timer.start(SETTLE_MS); };
    connect(_watcher, &QFileSystemWatcher::fileChanged, this, notice);
    // The folder too: an atomic replacement removes the watched file, and the new one appears as a folder change.
    // A folder's change may also be a conflict copy arriving, or a picture in images/ or docs/.
    connect(_watcher, &QFileSystemWatcher::directoryChanged, this, [this, notice] {
        notice();
        _copies_timer.start(SETTLE_MS);
        _attachments_timer.start(SETTLE_MS);
    });
    _copies_timer.setSingleShot(true);
    connect(&_copies_timer, &QTimer::timeout, this, [this] { check_conflict_copies(); });
    _attachments_timer.setSingleShot(true);
    connect(&_attachments_timer, &QTimer::timeout, this, [this] {
        _watch_attachment_folders(); // one made since
        emit attachments_changed();
    });
    // Versions kept for merges and merged copies past their days go, off the window's thread.
    if (const fs::path data = data_folder(); !data.empty())
        _worker.post([data] {
            forget_old_files(base_folder(data), KEPT_FOR);
            forget_old_files(merged_folder(data), KEPT_FOR);
        });

    recovery_idle.setSingleShot(true);
    recovery_idle.setInterval(IDLE_MS);
    recovery_longest.setSingleShot(true);
    recovery_longest.setInterval(LONGEST_MS);
    connect(&recovery_idle, &QTimer::timeout, this, [this] { take_snapshot(); });
    connect(&recovery_longest, &QTimer::timeout, this, [this] { take_snapshot(); });
    recovery_poll.setInterval(POLL_MS);
    connect(&recovery_poll, &QTimer::timeout, this, [this] {
        if (modified && !_seen_modified)
            note_changed();
        _seen_modified = modified;
    });
    recovery_poll.start();
    _recovery_warm.setSingleShot(true);
    _recovery_warm.setInterval(0);
    connect(&_recovery_warm, &QTimer::timeout, this, [this] {
        if (modified && !_cache.warm(document, WARM_SLICE))
            _recovery_warm.start();
    });
}

NotebookSession::~NotebookSession()
{
    // A save still writing finishes its file; its outcome has no one left to go to.
    _running_save.reset();
    _worker.wait_idle();
    wipe(password);
}

void NotebookSession::set_hooks(Hooks hooks)
{
    if (!hooks.busy)
        hooks.busy = [](std::function<void()> f) { f(); };
    _hooks = std::move(hooks);
}

template <typename F> auto NotebookSession::_busy(F &&f)
{
    std::optional<decltype(f())> out;
    _hooks.busy([&] { out.emplace(f()); });
    return std::move(*out);
}

void NotebookSession::set_document(NotebookDocument doc)
{
    finish_save();
    emit document_replacing();
    document = std::move(doc);
}

void NotebookSession::set_path(std::string new_path)
{
    finish_save();
    path = std::move(new_path);
}

void NotebookSession::close_file()
{
    finish_save();
    path.reset();
    disk_identity.reset();
    _disk_path.clear();
    _told_disk_change.reset();
    _disk_check_timer.stop();
    if (const QStringList files = _watcher->files(); !files.isEmpty())
        _watcher->removePaths(files);
    if (const QStringList dirs = _watcher->directories(); !dirs.isEmpty())
        _watcher->removePaths(dirs);
    _pending_lock.reset();
    _notebook_lock.reset();
    _notebook_lock_path.clear();
}

bool NotebookSession::has_unsaved_work()
{
    finish_save();
    return modified;
}

// ---- opening

bool NotebookSession::claim(const std::string &file)
{
    _pending_lock.reset();
    const QString lock_path = notebook_lock_path(file);
    if (lock_path.isEmpty() || (_notebook_lock && lock_path == _notebook_lock_path))
        return true;
    auto lock = std::make_unique<QLockFile>(lock_path);
    lock->setStaleLockTime(0); // see try_lock
    if (lock->tryLock(0)) {
        _pending_lock = std::move(lock);
        _pending_lock_path = lock_path;
        return true;
    }
    if (lock->error() != QLockFile::LockFailedError)
        return true; // no usable runtime folder: the checks on every write still protect the file
    return !_hooks.open_elsewhere || _hooks.open_elsewhere(file);
}

void NotebookSession::drop_claim()
{
    _pending_lock.reset();
}

std::unique_ptr<StartLoad> NotebookSession::take_start_load(const std::string &file)
{
    if (_start_load && _start_load->path() == file)
        return std::move(_start_load);
    return nullptr;
}

std::expected<NotebookDocument, Error> NotebookSession::read(const std::string &file,
                                                             const std::function<std::string()> &ask,
                                                             FileIdentity &identity, StartLoad *started)
{
    finish_save();
    if (started)
        return started->take(ask, identity);
    return load_tessary(path_from_utf8(file), ask, identity);
}

void NotebookSession::drop_start_load()
{
    if (!_start_load)
        return;
    _start_load->abandon();
    if (_start_load->finished()) {
        _start_load.reset();
        return;
    }
    // Still reading: it ends on its own, and goes then, without holding up the window.
    _dropped_loads.push_back(std::move(_start_load));
    QTimer::singleShot(DROPPED_LOAD_MS, this, [this] { _reap_dropped_loads(); });
}

void NotebookSession::_reap_dropped_loads()
{
    std::erase_if(_dropped_loads, [](const std::unique_ptr<StartLoad> &l) { return l->finished(); });
    if (!_dropped_loads.empty())
        QTimer::singleShot(DROPPED_LOAD_MS, this, [this] { _reap_dropped_loads(); });
}

void NotebookSession::track(const FileIdentity &identity)
{
    if (!path)
        return;
    const std::string file_path = *path;
    disk_identity = identity;
    _disk_path = file_path;
    _told_disk_change.reset();

    // Watch only this notebook and its folder.
    const fs::path file = path_from_utf8(file_path);
    const QString file_q = path_to_qstring(file);
    const QString dir_q = path_to_qstring(file.parent_path().empty() ? fs::path(".") : file.parent_path());
    for (const QString &f : _watcher->files())
        if (f != file_q)
            _watcher->removePath(f);
    for (const QString &d : _watcher->directories())
        if (d != dir_q)
            _watcher->removePath(d);
    if (!_watcher->files().contains(file_q) && QFileInfo::exists(file_q))
        _watcher->addPath(file_q);
    if (!_watcher->directories().contains(dir_q))
        _watcher->addPath(dir_q);
    _watch_attachment_folders();
    _record_base(file_path, identity);

    // The lock of this notebook: the one claimed before opening it, else taken quietly (New, Save As, import).
    const QString lock_path = notebook_lock_path(file_path);
    if (_pending_lock && _pending_lock_path == lock_path) {
        _notebook_lock = std::move(_pending_lock);
        _notebook_lock_path = lock_path;
    } else if (lock_path != _notebook_lock_path || !_notebook_lock) {
        _notebook_lock.reset();
        _notebook_lock_path.clear();
        if (!lock_path.isEmpty()) {
            if (auto lock = try_lock(lock_path)) {
                _notebook_lock = std::move(lock);
                _notebook_lock_path = lock_path;
            }
        }
    }
    _pending_lock.reset();
}

const FileIdentity *NotebookSession::known_identity(const std::string &file) const
{
    if (!disk_identity || !same_file(file, _disk_path))
        return nullptr;
    return &*disk_identity;
}

// ---- saving

bool NotebookSession::file_gone() const
{
    if (!path || !known_identity(*path))
        return false;
    std::error_code ec;
    return fs::symlink_status(path_from_utf8(*path), ec).type() == fs::file_type::not_found;
}

NotebookSession::SaveOutcome NotebookSession::save()
{
    finish_save();
    if (_hooks.flush)
        _hooks.flush();
    // A file that went is not made anew at its old place without a word: the user says where it goes.
    if (!std::exchange(_make_missing_file, false) && file_gone())
        return SaveOutcome::Gone;
    const std::string file_path = *path;
    const fs::path file = path_from_utf8(file_path);
    const std::string pw = password.value_or("");
    FileIdentity written;
    auto r = _busy([&] { return save_tessary(file, document, pw, known_identity(file_path), &written); });
    if (!r && r.error().kind == ErrorKind::ChangedOnDisk) {
        switch (_hooks.disk_changed ? _hooks.disk_changed(file_path) : DiskChoice::Cancel) {
        case DiskChoice::Overwrite:
            r = _busy([&] { return save_tessary(file, document, pw, nullptr, &written); });
            break;
        case DiskChoice::Merge:
            told_disk_change();
            return SaveOutcome::Merge;
        case DiskChoice::Reload:
            return SaveOutcome::Reload;
        case DiskChoice::SaveAs:
            return SaveOutcome::SaveAs;
        case DiskChoice::Cancel:
            told_disk_change();
            return SaveOutcome::Cancelled;
        }
    }
    if (!r) {
        emit save_failed(r.error());
        return SaveOutcome::Failed;
    }
    track(written);
    modified = false;
    discard_copies();
    emit saved(true);
    return SaveOutcome::Written;
}

void NotebookSession::told_disk_change()
{
    if (!path)
        return;
    if (auto now = current_identity(path_from_utf8(*path)); now && *now)
        _told_disk_change = **now;
}

void NotebookSession::save_in_background()
{
    if (_running_save) {
        _save_again = true; // never two writes of one file at once: this one follows with what is then here
        return;
    }
    if (_hooks.flush)
        _hooks.flush();
    const std::string file_path = *path;
    _recovery_warm.stop(); // the freeze copies whatever is not copied yet
    FrozenNotebook frozen = _busy([&] { return _cache.freeze(document); });
    std::optional<FileIdentity> expected;
    if (const FileIdentity *known = known_identity(file_path))
        expected = *known;
    const std::uint64_t serial = ++_save_serial;
    // Posted to the session, which waits for the write before it goes, so the notice never outlives it. A save
    // already taken by a wait (and one started after it) is not this notice's.
    auto done = [this, serial] {
        QMetaObject::invokeMethod(
            this,
            [this, serial] {
                if (_running_save && _running_save->serial == serial)
                    _take_background_save(false);
            },
            Qt::QueuedConnection);
    };
    auto job = std::make_unique<BackgroundSave>(path_from_utf8(file_path), std::move(frozen), password.value_or(""),
                                                expected, std::move(done));
    job->serial = serial;
    job->path = file_path;
    job->changes = modified.changes();
    _running_save = std::move(job);
}

void NotebookSession::finish_save()
{
    while (_running_save)
        _take_background_save(true);
}

void NotebookSession::wait_idle()
{
    finish_save();
    _worker.wait_idle();
}

void NotebookSession::_take_background_save(bool waiting)
{
    if (!_running_save)
        return;
    if (!waiting && _hooks.dialog_open && _hooks.dialog_open()) {
        QTimer::singleShot(SAVE_RETRY_MS, this, [this, serial = _running_save->serial] {
            if (_running_save && _running_save->serial == serial)
                _take_background_save(false);
        });
        return;
    }
    const std::unique_ptr<BackgroundSave> job = std::move(_running_save);
    const SaveResult outcome = job->take();
    const bool again = std::exchange(_save_again, false);
    if (outcome.result) {
        // Nothing that changes the path runs before it has taken a running save, so the path is still ours.
        track(outcome.written);
        const bool unchanged = modified.changes() == job->changes;
        if (unchanged) {
            modified = false;
            discard_copies();
        }
        emit saved(unchanged);
        if (again && path)
            save_in_background();
        return;
    }
    if (outcome.result.error().kind == ErrorKind::ChangedOnDisk) {
        // Someone else's copy was not replaced. On the notice: save as a save always does, asking what to do
        // with it. Waited for by another command: that command goes on with the work still unsaved, and a save
        // asks then.
        emit save_refused(waiting);
        return;
    }
    emit save_failed(outcome.result.error());
}

std::expected<void, Error> NotebookSession::write_quietly()
{
    finish_save();
    if (!path || quiet_writes_held)
        return {};
    if (file_gone()) // left for the next Save, which asks where the notebook goes
        return std::unexpected(
            Error{ErrorKind::ChangedOnDisk, "the notebook's file is no longer there: '" + *path + "'"});
    const std::string file_path = *path;
    FileIdentity written;
    auto r =
        save_tessary(path_from_utf8(file_path), document, password.value_or(""), known_identity(file_path), &written);
    if (r)
        track(written);
    else if (r.error().kind == ErrorKind::ChangedOnDisk)
        QTimer::singleShot(0, this, [this] { check_disk_change(); });
    return r;
}

std::expected<void, Error> NotebookSession::write_other(const std::string &file, const NotebookDocument &doc,
                                                        bool checked, FileIdentity &written)
{
    finish_save();
    return _busy([&] {
        return save_tessary(path_from_utf8(file), doc, "", checked ? known_identity(file) : nullptr, &written);
    });
}

// ---- the file on disk

void NotebookSession::check_disk_change()
{
    if (!path || !disk_identity || _disk_path != *path)
        return;
    const fs::path file = path_from_utf8(_disk_path);
    const QString file_q = path_to_qstring(file);
    // Re-armed after an atomic replacement, which removed the file watched before.
    if (!_watcher->files().contains(file_q) && QFileInfo::exists(file_q))
        _watcher->addPath(file_q);
    // While a dialog is open, or while our own save is replacing the file (its identity is not known yet).
    if ((_hooks.dialog_open && _hooks.dialog_open()) || _running_save) {
        _disk_check_timer.start(DISK_RETRY_MS);
        return;
    }
    auto metadata = current_metadata(file);
    if (!metadata || metadata->same_metadata(*disk_identity))
        return; // gone (the next write puts it back) or untouched, as after our own write
    auto now = current_identity(file);
    if (!now || !*now)
        return;
    if ((*now)->same_content(*disk_identity)) {
        disk_identity = **now; // the same bytes again (touched, or copied back by a sync program)
        return;
    }
    if (_told_disk_change && (*now)->same_content(*_told_disk_change))
        return;
    if (!modified) {
        emit disk_choice(DiskChoice::Reload);
        return;
    }
    _told_disk_change = **now;
    const DiskChoice choice = _hooks.disk_changed ? _hooks.disk_changed(_disk_path) : DiskChoice::Cancel;
    if (choice == DiskChoice::Overwrite)
        disk_identity = **now; // the copy the user agreed to replace; a newer one still stops the write
    emit disk_choice(choice);
}

// ---- merging with versions written elsewhere

fs::path NotebookSession::data_folder()
{
    // Qt's name for the folder user_data_folder() names (the command's), which a test can move under its home.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return {};
    return qstring_to_path(base) / "tessary-editor";
}

void NotebookSession::_watch_attachment_folders()
{
    if (!path)
        return;
    const fs::path notebook = path_from_utf8(*path);
    const QStringList watched = _watcher->directories();
    const fs::path dir = notebook.parent_path().empty() ? fs::path(".") : notebook.parent_path();
    const QString dir_q = path_to_qstring(dir);
    for (const QString &d : watched)
        if (d != dir_q && !QFileInfo::exists(d))
            _watcher->removePath(d);
    for (AttachmentKind kind : {AttachmentKind::Image, AttachmentKind::Doc}) {
        const QString folder = path_to_qstring(attachment_folder(notebook, kind));
        if (!watched.contains(folder) && QFileInfo(folder).isDir())
            _watcher->addPath(folder);
    }
}

// The file as read or written, kept as the start of a later merge, off the window's thread (a link to the file
// itself where one can be made, else a copy; nothing when a newer version is there already: its own track keeps it).
void NotebookSession::_record_base(const std::string &file_path, const FileIdentity &identity)
{
    const fs::path data = data_folder();
    if (data.empty() || identity.digest == Digest{})
        return;
    _worker.post([data, file = absolute_of(file_path), identity] {
        (void)record_base_file(base_folder(data), file, identity); // without it a later merge keeps both whole
    });
}

std::optional<NotebookDocument> NotebookSession::merge_base(const NotebookDocument &ours,
                                                            const NotebookDocument &theirs)
{
    const fs::path data = data_folder();
    if (!path || data.empty())
        return std::nullopt;
    _worker.wait_idle(); // the versions being recorded count
    return _busy([&] { return find_base(base_folder(data), absolute_of(*path), ours, theirs, password.value_or("")); });
}

void NotebookSession::check_conflict_copies()
{
    if (!path)
        return;
    if ((_hooks.dialog_open && _hooks.dialog_open()) || _running_save) {
        _copies_timer.start(DISK_RETRY_MS);
        return;
    }
    // The notebook itself first: a copy is merged into the version the window shows of the file as it is now.
    const fs::path file = path_from_utf8(*path);
    if (disk_identity) {
        auto metadata = current_metadata(file);
        if (metadata && !metadata->same_metadata(*disk_identity)) {
            check_disk_change();
            metadata = current_metadata(file);
            if (!disk_identity || (metadata && !metadata->same_metadata(*disk_identity))) {
                if (auto now = current_identity(file);
                    now && *now && disk_identity && !(*now)->same_content(*disk_identity)) {
                    _copies_timer.start(DISK_RETRY_MS); // still someone else's version here: later
                    return;
                }
            }
        }
    }
    std::vector<std::string> fresh;
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    for (const std::string &name : find_conflict_copies(file)) {
        std::error_code ec;
        const fs::path copy = folder / path_from_utf8(name);
        const auto size = fs::file_size(copy, ec);
        const auto time = fs::last_write_time(copy, ec).time_since_epoch().count();
        const std::string key = name + "\n" + std::to_string(size) + "\n" + std::to_string(time);
        if (_copies_offered.insert(key).second)
            fresh.push_back(name);
    }
    if (!fresh.empty())
        emit conflict_copies_found(fresh);
}

// ---- recovery copies

fs::path NotebookSession::recovery_folder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty())
        return {};
    return qstring_to_path(base) / "recovery";
}

void NotebookSession::note_changed()
{
    if (!modified)
        return;
    _seen_modified = true;
    recovery_idle.start(); // each edit pushes the snapshot back...
    if (!recovery_longest.isActive()) {
        recovery_longest.start(); // ...but not past this
        _recovery_warm.start();
    }
}

std::expected<fs::path, Error> NotebookSession::_recovery_target()
{
    const fs::path folder = recovery_folder();
    if (folder.empty())
        return fs::path();
    if (path) {
        std::error_code ec;
        fs::path absolute = fs::absolute(path_from_utf8(*path), ec);
        if (ec)
            return fs::path();
        if (!_editor_lock) {
            if (auto made = ensure_private_folder(folder); !made)
                return std::unexpected(made.error());
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            _editor_lock = try_lock(path_to_qstring(editor_lock_path(folder, id)));
            if (!_editor_lock)
                return std::unexpected(other_error(lock_failure(editor_lock_path(folder, id))));
            _editor_id = id;
        }
        return folder / recovery_copy_name(absolute, to_utf8(_editor_id));
    }
    if (!_untitled_lock) {
        if (auto made = ensure_private_folder(folder); !made)
            return std::unexpected(made.error());
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        _untitled_lock = take_untitled_lock(folder, id);
        if (!_untitled_lock)
            return std::unexpected(other_error(lock_failure(untitled_lock_path(folder, id))));
        _untitled_id = id;
    }
    return folder / qstring_to_path(UNTITLED_PREFIX + _untitled_id + COPY_SUFFIX);
}

void NotebookSession::_copy_outcome(std::optional<Error> failure)
{
    if (!failure) {
        _copies_failing = false;
        return;
    }
    if (std::exchange(_copies_failing, true))
        return; // said once for this run of failures
    emit copies_unprotected(*failure);
}

void NotebookSession::take_snapshot()
{
    recovery_idle.stop();
    recovery_longest.stop();
    if (!modified)
        return;
    if (_worker.busy()) {
        recovery_idle.start(); // the last copy is still being written: try again shortly
        return;
    }
    const auto chosen = _recovery_target();
    if (!chosen) {
        _copy_outcome(chosen.error());
        return;
    }
    const fs::path target = *chosen;
    if (target.empty())
        return;
    // The flush Save does; it touches neither the modified flag, the undo history, the tree nor the status line.
    if (_hooks.flush)
        _hooks.flush();
    _recovery_warm.stop();
    _copy_jobs = _worker.post([this, target, frozen = _cache.freeze(document), pw = password.value_or("")]() mutable {
        auto written = write_recovery_copy(target, frozen, pw);
        frozen = FrozenNotebook{};
        wipe(pw);
        std::optional<Error> failure;
        if (!written)
            failure = written.error();
        // Told on the window's thread; the session waits for its worker before it goes, and a notice still queued
        // then goes with it.
        QMetaObject::invokeMethod(
            this, [this, failure = std::move(failure)] { _copy_outcome(failure); }, Qt::QueuedConnection);
    });
    if (_owned && *_owned != target)
        _post_remove(*_owned); // the notebook was given a new path since, or the copy was one adopted
    if (path && _untitled_lock) {
        _untitled_lock.reset();
        _untitled_id.clear();
    }
    _owned = target;
}

void NotebookSession::drop_owned_copy()
{
    recovery_idle.stop();
    recovery_longest.stop();
    _recovery_warm.stop();
    if (_owned)
        _post_remove(*_owned);
    _owned.reset();
    // Nothing to keep copies of until the next edit; the copies are freed on the worker, after the removal that a
    // look for a newer copy waits for.
    if (auto copies = _cache.take(); !copies.empty())
        _worker.post([copies = std::move(copies)]() mutable { copies.clear(); });
    // An unsaved notebook's copy went with it; the next one gets a new name.
    _untitled_lock.reset();
    _untitled_id.clear();
    _seen_modified = modified;
}

void NotebookSession::_post_remove(fs::path copy)
{
    _copy_jobs = _worker.post([copy = std::move(copy)] {
        std::error_code ec;
        fs::remove(copy, ec);
        fs::remove(kept_copy_note(copy), ec); // a kept copy's note of its notebook
    });
}

void NotebookSession::discard_copies()
{
    drop_owned_copy();
    if (modified || !path)
        return; // quitting without saving: the copies the user declined stay
    // Saved: the copies of this notebook the user declined are behind the file now. Copies of other editors, and
    // copies nobody was offered yet, stay.
    const fs::path folder = recovery_folder();
    std::error_code ec;
    const fs::path absolute = fs::absolute(path_from_utf8(*path), ec);
    if (folder.empty() || ec)
        return;
    _copy_jobs = _worker.post([folder, key = recovery_copy_key(absolute)] {
        std::error_code ec;
        for (const fs::directory_entry &entry : fs::directory_iterator(folder, ec)) {
            auto name = parse_copy_name(entry.path().filename().string(), key);
            if (!name || name->kind != CopyName::Kind::Kept)
                continue;
            std::error_code gone;
            fs::remove(entry.path(), gone);
            fs::remove(kept_copy_note(entry.path()), gone);
        }
    });
}

void NotebookSession::_set_aside(const fs::path &copy, const Error &error)
{
    // Kept under another name, so it is reported this once and never stands in the way of opening again.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    fs::path kept = copy.parent_path() / qstring_to_path(path_to_qstring(copy.stem()) + QStringLiteral("-unreadable-") +
                                                         stamp + COPY_SUFFIX);
    std::error_code ec;
    fs::rename(copy, kept, ec);
    if (ec)
        kept = copy;
    emit copy_unreadable(kept, error);
}

std::vector<NotebookSession::FoundCopy> NotebookSession::copies_to_offer()
{
    std::vector<FoundCopy> out;
    if (!path)
        return out;
    // A copy still being written or removed (this window's own, given up by a reload) is looked at once it is.
    _worker.wait_for(_copy_jobs);
    const fs::path folder = recovery_folder();
    const fs::path file = path_from_utf8(*path);
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec);
    if (folder.empty() || ec || !fs::is_directory(folder, ec))
        return out;
    const std::string key = recovery_copy_key(absolute);
    struct Candidate
    {
        fs::path copy;
        fs::file_time_type time;
    };
    std::vector<Candidate> candidates;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, ec)) {
        auto name = parse_copy_name(entry.path().filename().string(), key);
        if (!name || name->kind == CopyName::Kind::Kept || !entry.is_regular_file(ec))
            continue;
        if (name->kind == CopyName::Kind::Editor) {
            const QString id = to_qstring(name->editor_id);
            if (id == _editor_id)
                continue; // this window's own
            if (!try_lock(path_to_qstring(editor_lock_path(folder, id))))
                continue; // an editor still running keeps its own
        }
        std::error_code time_ec;
        candidates.push_back({entry.path(), entry.last_write_time(time_ec)});
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate &a, const Candidate &b) { return a.time > b.time; });

    std::optional<std::string> shown; // the document as Save would write it, made once
    const auto file_time = fs::last_write_time(file, ec);
    const bool file_time_known = !ec;
    for (const Candidate &c : candidates) {
        auto recovered = load_tessary(c.copy, password.value_or(""));
        if (!recovered) {
            _set_aside(c.copy, recovered.error());
            continue;
        }
        if (!shown)
            shown = serialize_notebook(document);
        if (serialize_notebook(*recovered) == *shown) {
            std::error_code gone;
            fs::remove(c.copy, gone); // holds nothing the file does not
            continue;
        }
        FoundCopy found{c.copy, copy_time_text(c.copy), std::move(*recovered), {}, nullptr, false, {}};
        if (file_time_known && file_time > c.time) {
            found.file_changed = true;
            found.file_time = copy_time_text(file);
        }
        out.push_back(std::move(found));
    }
    if (shown)
        wipe(*shown);
    return out;
}

std::optional<NotebookSession::FoundCopy> NotebookSession::left_over_untitled()
{
    const fs::path folder = recovery_folder();
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return std::nullopt;
    struct LeftOver
    {
        fs::path copy;
        QString id;
        fs::file_time_type time;
        std::unique_ptr<QLockFile> lock;
    };
    std::vector<LeftOver> left;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, ec)) {
        const QString name = path_to_qstring(entry.path().filename());
        if (!name.startsWith(UNTITLED_PREFIX) || !name.endsWith(COPY_SUFFIX) || !entry.is_regular_file(ec))
            continue;
        const QString id = name.mid(UNTITLED_PREFIX.size(), name.size() - UNTITLED_PREFIX.size() - COPY_SUFFIX.size());
        // Only ids this editor makes: a notebook named "untitled" has copies of this shape too, and one set aside
        // as unreadable carries a stamp.
        if (QUuid::fromString(id).isNull())
            continue;
        auto lock = take_untitled_lock(folder, id);
        if (!lock)
            continue; // another running editor's unsaved notebook
        left.push_back({entry.path(), id, entry.last_write_time(ec), std::move(lock)});
    }
    if (left.empty())
        return std::nullopt;
    // The newest one is offered now; the others wait for the next start.
    auto newest = std::max_element(left.begin(), left.end(),
                                   [](const LeftOver &a, const LeftOver &b) { return a.time < b.time; });
    LeftOver chosen = std::move(*newest);
    left.clear(); // releases the other locks

    auto recovered = load_tessary(chosen.copy, "");
    if (!recovered) {
        _set_aside(chosen.copy, recovered.error());
        return std::nullopt;
    }
    return FoundCopy{
        chosen.copy, copy_time_text(chosen.copy), std::move(*recovered), chosen.id, std::move(chosen.lock), false, {}};
}

void NotebookSession::adopt_copy(FoundCopy &&found)
{
    modified = true;
    _seen_modified = true;
    _owned = found.copy;
    if (found.lock) {
        _untitled_id = found.untitled_id;
        _untitled_lock = std::move(found.lock);
    }
}

void NotebookSession::keep_declined(const FoundCopy &found)
{
    const fs::path folder = found.copy.parent_path();
    std::string key = UNTITLED_KEY;
    if (path && found.untitled_id.isEmpty()) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(path_from_utf8(*path), ec);
        if (!ec)
            key = recovery_copy_key(absolute);
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz-")) +
                          QUuid::createUuid().toString(QUuid::Id128).left(8);
    const fs::path kept = folder / kept_copy_name(key, to_utf8(stamp));
    std::error_code ec;
    fs::rename(found.copy, kept, ec);
    if (ec)
        return; // stays where it is, and is offered again
    const std::string notebook = found.untitled_id.isEmpty() && path ? *path : std::string();
    (void)write_private_file(kept_copy_note(kept), notebook); // the note's time is when it was declined
}

std::vector<NotebookSession::KeptCopy> NotebookSession::kept_copies()
{
    std::vector<KeptCopy> out;
    const fs::path folder = recovery_folder();
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return out;
    _worker.wait_for(_copy_jobs);
    const auto now = fs::file_time_type::clock::now();
    std::vector<std::pair<fs::file_time_type, KeptCopy>> found;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        const std::size_t mark = name.rfind(".kept-");
        if (mark == std::string::npos || !parse_copy_name(name, std::string_view(name).substr(0, mark)) ||
            !entry.is_regular_file(ec))
            continue;
        const fs::path note = kept_copy_note(entry.path());
        std::error_code note_ec;
        auto declined = fs::last_write_time(note, note_ec);
        if (note_ec)
            declined = entry.last_write_time(note_ec);
        if (!note_ec && now - declined > std::chrono::days(KEPT_DAYS)) {
            std::error_code gone;
            fs::remove(entry.path(), gone);
            fs::remove(note, gone);
            continue;
        }
        KeptCopy kept{entry.path(), std::nullopt, copy_time_text(entry.path())};
        if (auto text = read_file_bytes(note); text && !text->empty())
            kept.notebook = std::move(*text);
        std::error_code time_ec;
        found.emplace_back(entry.last_write_time(time_ec), std::move(kept));
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (auto &[time, kept] : found)
        out.push_back(std::move(kept));
    return out;
}

void NotebookSession::remove_stale_saves()
{
    if (path)
        remove_stale_temporaries_of(path_from_utf8(*path));
}

} // namespace tessary
