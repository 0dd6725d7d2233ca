// The notebook file on disk: what we last read or wrote, writes that never replace someone else's change, the
// watcher that notices such a change at once, the lock that tells a second window, and sync conflict copies.
#include "app/file_watch.h"

#include "app/busy_cursor.h"
#include "app/quillstack_app.h"
#include "app/ui_text.h"

#include "notebook/conflict_copies.h"
#include "notebook/notebook_file.h"
#include "notebook/paths.h"
#include "platform/qt_text.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QCursor>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLockFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextEdit>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace tessary {

namespace {

// Sync programs and editors write in steps (a temporary file, a rename, the times): look once they are done.
constexpr int SETTLE_MS = 300;
// While a dialog is open the question waits for it to close.
constexpr int RETRY_MS = 500;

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

void QuillstackApp::_init_file_watch()
{
    _file_watcher = new QFileSystemWatcher(this);
    _disk_check_timer.setSingleShot(true);
    connect(&_disk_check_timer, &QTimer::timeout, this, [this] { _check_disk_change(); });
    auto notice = [this] { _disk_check_timer.start(SETTLE_MS); };
    connect(_file_watcher, &QFileSystemWatcher::fileChanged, this, notice);
    // The folder too: an atomic replacement removes the watched file, and the new one appears as a folder change.
    connect(_file_watcher, &QFileSystemWatcher::directoryChanged, this, notice);
}

bool QuillstackApp::_claim_notebook(const std::string &path)
{
    _pending_lock.reset();
    const QString lock_path = notebook_lock_path(path);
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
    return _prompts->yes_no(this, qt("dlg_open_elsewhere_title"),
                            qt("dlg_open_elsewhere_msg", {{"path", path_to_utf8(path_from_utf8(path))}}));
}

void QuillstackApp::_track_notebook_file(const FileIdentity &identity)
{
    if (!_filepath)
        return;
    const std::string path = *_filepath;
    _disk_identity = identity;
    _disk_path = path;
    _told_disk_change.reset();

    // Watch only this notebook and its folder.
    const fs::path file = path_from_utf8(path);
    const QString file_q = path_to_qstring(file);
    const QString dir_q = path_to_qstring(file.parent_path().empty() ? fs::path(".") : file.parent_path());
    for (const QString &f : _file_watcher->files())
        if (f != file_q)
            _file_watcher->removePath(f);
    for (const QString &d : _file_watcher->directories())
        if (d != dir_q)
            _file_watcher->removePath(d);
    if (!_file_watcher->files().contains(file_q) && QFileInfo::exists(file_q))
        _file_watcher->addPath(file_q);
    if (!_file_watcher->directories().contains(dir_q))
        _file_watcher->addPath(dir_q);

    // The lock of this notebook: the one claimed before opening it, else taken quietly (New, Save As, import).
    const QString lock_path = notebook_lock_path(path);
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

const FileIdentity *QuillstackApp::_known_identity(const std::string &path) const
{
    if (!_disk_identity || !same_file(path, _disk_path))
        return nullptr;
    return &*_disk_identity;
}

QuillstackApp::DiskChoice QuillstackApp::_ask_disk_change(const std::string &path)
{
    const QStringList buttons{qt("btn_overwrite"), qt("btn_reload"), qt("btn_save_as")};
    switch (
        _prompts->choose(this, qt("dlg_disk_changed_title"), qt("dlg_disk_changed_msg", {{"path", path}}), buttons)) {
    case 0:
        return DiskChoice::Overwrite;
    case 1:
        return DiskChoice::Reload;
    case 2:
        return DiskChoice::SaveAs;
    default:
        return DiskChoice::Cancel;
    }
}

QuillstackApp::WriteOutcome QuillstackApp::_write_notebook_for_save()
{
    const std::string path = *_filepath;
    const fs::path file = path_from_utf8(path);
    const std::string password = _password.value_or("");
    FileIdentity written;
    auto r = with_busy_cursor([&] { return save_tessary(file, _data, password, _known_identity(path), &written); });
    if (!r && r.error().kind == ErrorKind::ChangedOnDisk) {
        switch (_ask_disk_change(path)) {
        case DiskChoice::Overwrite:
            r = with_busy_cursor([&] { return save_tessary(file, _data, password, nullptr, &written); });
            break;
        case DiskChoice::Reload:
            _reload_from_disk();
            return WriteOutcome::NotWritten;
        case DiskChoice::SaveAs:
            return _save_as() ? WriteOutcome::WrittenElsewhere : WriteOutcome::NotWritten;
        case DiskChoice::Cancel: {
            // Asked now: the watcher does not ask again about this same copy.
            if (auto now = current_identity(file); now && *now)
                _told_disk_change = **now;
            _status(qt("status_disk_changed"));
            return WriteOutcome::NotWritten;
        }
        }
    }
    if (!r) {
        _show_error("err_title", "err_save", r.error());
        return WriteOutcome::NotWritten;
    }
    _track_notebook_file(written);
    return WriteOutcome::Written;
}

std::expected<void, Error> QuillstackApp::_write_notebook_quietly()
{
    _finish_background_save();
    if (!_filepath)
        return {};
    const std::string path = *_filepath;
    FileIdentity written;
    auto r = save_tessary(path_from_utf8(path), _data, _password.value_or(""), _known_identity(path), &written);
    if (r)
        _track_notebook_file(written);
    else if (r.error().kind == ErrorKind::ChangedOnDisk)
        QTimer::singleShot(0, this, [this] { _check_disk_change(); });
    return r;
}

bool QuillstackApp::_reload_from_disk()
{
    _finish_background_save();
    if (!_filepath)
        return false;
    const std::string path = *_filepath;
    const TreeState state = _get_tree_state();
    const TitlePath open_note = _current_node ? _node_path(_current_node) : TitlePath{};
    const int position = editor->textCursor().position();
    const int scroll = editor->verticalScrollBar()->value();
    _reloading = true;
    const bool opened = _load_file(path, state);
    _reloading = false;
    if (!opened)
        return false;
    // The same note again: the cursor and the view where they were, as far as the new text reaches.
    if (_current_node && !open_note.empty() && _node_path(_current_node) == open_note) {
        QTextCursor c = editor->textCursor();
        c.setPosition(std::clamp(position, 0, editor->document()->characterCount() - 1));
        editor->setTextCursor(c);
        editor->verticalScrollBar()->setValue(scroll);
    }
    _status(qt("status_reloaded", {{"path", path}}));
    return true;
}

void QuillstackApp::_check_disk_change()
{
    if (!_filepath || !_disk_identity || _disk_path != *_filepath)
        return;
    const fs::path file = path_from_utf8(_disk_path);
    const QString file_q = path_to_qstring(file);
    // Re-armed after an atomic replacement, which removed the file watched before.
    if (!_file_watcher->files().contains(file_q) && QFileInfo::exists(file_q))
        _file_watcher->addPath(file_q);
    // While a dialog is open, or while our own save is replacing the file (its identity is not known yet).
    if (QApplication::activeModalWidget() || _running_save) {
        _disk_check_timer.start(RETRY_MS);
        return;
    }
    auto metadata = current_metadata(file);
    if (!metadata || metadata->same_metadata(*_disk_identity))
        return; // gone (the next write puts it back) or untouched, as after our own write
    auto now = current_identity(file);
    if (!now || !*now)
        return;
    if ((*now)->same_content(*_disk_identity)) {
        _disk_identity = **now; // the same bytes again (touched, or copied back by a sync program)
        return;
    }
    if (_told_disk_change && (*now)->same_content(*_told_disk_change))
        return;
    if (!_modified) {
        _reload_from_disk();
        return;
    }
    _told_disk_change = **now;
    switch (_ask_disk_change(_disk_path)) {
    case DiskChoice::Overwrite:
        _disk_identity = **now; // the copy the user agreed to replace; a newer one still stops the write
        _save_file();
        break;
    case DiskChoice::Reload:
        _reload_from_disk();
        break;
    case DiskChoice::SaveAs:
        _save_as();
        break;
    case DiskChoice::Cancel:
        _status(qt("status_disk_changed"));
        break;
    }
}

void QuillstackApp::_note_conflict_copies()
{
    if (!_filepath)
        return;
    const std::vector<std::string> names = find_conflict_copies(path_from_utf8(*_filepath));
    if (names.empty())
        return;
    std::string joined;
    for (const std::string &n : names)
        joined += (joined.empty() ? "" : ", ") + n;
    _status(qt("status_conflict_copies", {{"names", joined}}));
}

} // namespace tessary
