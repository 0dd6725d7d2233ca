// Crash recovery: while the notebook has unsaved changes a copy of it is kept in the user's own data folder, written
// by a worker thread; opening a notebook (or starting after an unsaved one was lost) offers the newer copy back.
#include "app/recovery.h"
#include "app/quillstack_app.h"
#include "app/ui_text.h"

#include "notebook/notebook_file.h"
#include "notebook/paths.h"
#include "platform/qt_text.h"

#include <QDateTime>
#include <QStandardPaths>
#include <QTextDocument>
#include <QTreeWidget>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace tessary {

namespace {

constexpr int IDLE_MS = 3000;           // a snapshot this long after the last edit
constexpr int LONGEST_MS = 30000;       // and at least this often while editing goes on
constexpr int POLL_MS = 1000;           // edits that reach neither the editor nor the tree are seen within this
constexpr std::size_t WARM_SLICE = 400; // notes copied ahead per turn of the event loop: about a millisecond

const QString UNTITLED_PREFIX = QStringLiteral("untitled-");
const QString COPY_SUFFIX = QStringLiteral(".tessary");

QString copy_time_text(const fs::path &file)
{
    std::error_code ec;
    const auto when = fs::last_write_time(file, ec);
    if (ec)
        return {};
    const auto since_epoch = std::chrono::file_clock::to_sys(when).time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

fs::path lock_path(const fs::path &folder, const QString &id)
{
    return folder / qstring_to_path(UNTITLED_PREFIX + id + QStringLiteral(".lock"));
}

// The lock of an unsaved notebook's copy; a lock left by an editor that is no longer running is taken over.
std::unique_ptr<QLockFile> take_lock(const fs::path &folder, const QString &id)
{
    auto lock = std::make_unique<QLockFile>(path_to_qstring(lock_path(folder, id)));
    lock->setStaleLockTime(0); // stale only when its process is gone, never by age
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

} // namespace

fs::path RecoverySession::folder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty())
        return {};
    return qstring_to_path(base) / "recovery";
}

void QuillstackApp::_init_recovery()
{
    _recovery = std::make_unique<RecoverySession>(RecoveryWriter::Done{});
    _recovery_idle.setSingleShot(true);
    _recovery_idle.setInterval(IDLE_MS);
    _recovery_longest.setSingleShot(true);
    _recovery_longest.setInterval(LONGEST_MS);
    connect(&_recovery_idle, &QTimer::timeout, this, [this] { _take_recovery_snapshot(); });
    connect(&_recovery_longest, &QTimer::timeout, this, [this] { _take_recovery_snapshot(); });

    // Typing reaches the editor's document, structure edits the tree; the poll sees the flag being set by anything
    // else (a paste into a note, an import).
    auto changed = [this] {
        if (!_loading && _modified)
            _recovery_changed();
    };
    connect(editor->document(), &QTextDocument::contentsChanged, this, changed);
    QAbstractItemModel *model = tree->model();
    connect(model, &QAbstractItemModel::dataChanged, this, changed);
    connect(model, &QAbstractItemModel::rowsInserted, this, changed);
    connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
    _recovery_poll.setInterval(POLL_MS);
    connect(&_recovery_poll, &QTimer::timeout, this, [this] {
        if (_modified && !_recovery->seen_modified)
            _recovery_changed();
        _recovery->seen_modified = _modified;
    });
    _recovery_poll.start();
    _recovery_warm.setSingleShot(true);
    _recovery_warm.setInterval(0);
    connect(&_recovery_warm, &QTimer::timeout, this, [this] {
        if (_modified && !_recovery->cache.warm(_data, WARM_SLICE))
            _recovery_warm.start();
    });
}

void QuillstackApp::_recovery_changed()
{
    if (!_modified)
        return;
    _recovery->seen_modified = true;
    _recovery_idle.start(); // each edit pushes the snapshot back...
    if (!_recovery_longest.isActive()) {
        _recovery_longest.start(); // ...but not past this
        _recovery_warm.start();
    }
}

fs::path QuillstackApp::_recovery_target()
{
    const fs::path folder = RecoverySession::folder();
    if (folder.empty())
        return {};
    if (_filepath) {
        std::error_code ec;
        fs::path absolute = fs::absolute(path_from_utf8(*_filepath), ec);
        if (ec)
            return {};
        return folder / recovery_copy_name(absolute);
    }
    if (!_recovery->untitled_lock) {
        if (!ensure_private_folder(folder))
            return {};
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        _recovery->untitled_lock = take_lock(folder, id);
        if (!_recovery->untitled_lock)
            return {};
        _recovery->untitled_id = id;
    }
    return folder / qstring_to_path(UNTITLED_PREFIX + _recovery->untitled_id + COPY_SUFFIX);
}

void QuillstackApp::_take_recovery_snapshot()
{
    _recovery_idle.stop();
    _recovery_longest.stop();
    if (!_modified)
        return;
    if (_recovery->writer.busy()) {
        _recovery_idle.start(); // the last copy is still being written: try again shortly
        return;
    }
    const fs::path target = _recovery_target();
    if (target.empty())
        return;
    // The flush Save does; it touches neither the modified flag, the undo history, the tree nor the status line.
    _save_current_note();
    _recovery_warm.stop();
    _recovery->writer.write(target, _recovery->cache.freeze(_data), _password.value_or(""));
    if (_recovery->owned && *_recovery->owned != target)
        _recovery->writer.remove(*_recovery->owned); // the notebook was given a new path since
    if (_filepath && _recovery->untitled_lock) {
        _recovery->untitled_lock.reset();
        _recovery->untitled_id.clear();
    }
    _recovery->owned = target;
}

void QuillstackApp::_recovery_drop_owned()
{
    _recovery_idle.stop();
    _recovery_longest.stop();
    _recovery_warm.stop();
    _recovery->writer.release(_recovery->cache.take()); // nothing to keep copies of until the next edit
    if (_recovery->owned)
        _recovery->writer.remove(*_recovery->owned);
    _recovery->owned.reset();
    // An unsaved notebook's copy went with it; the next one gets a new name.
    _recovery->untitled_lock.reset();
    _recovery->untitled_id.clear();
    _recovery->seen_modified = _modified;
}

void QuillstackApp::_recovery_discard()
{
    _recovery_drop_owned();
    // A copy left by an earlier run that was never offered (it was older than the file) is stale now too.
    if (_filepath) {
        const fs::path folder = RecoverySession::folder();
        std::error_code ec;
        fs::path absolute = fs::absolute(path_from_utf8(*_filepath), ec);
        if (!folder.empty() && !ec)
            _recovery->writer.remove(folder / recovery_copy_name(absolute));
    }
}

void QuillstackApp::_recovery_set_aside(const fs::path &copy, const Error &error)
{
    // Kept under another name, so it is reported this once and never stands in the way of opening again.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    fs::path kept = copy.parent_path() / qstring_to_path(path_to_qstring(copy.stem()) + QStringLiteral("-unreadable-") +
                                                         stamp + COPY_SUFFIX);
    std::error_code ec;
    fs::rename(copy, kept, ec);
    if (ec)
        kept = copy;
    _prompts->error(this, qt("err_title"),
                    qt("err_recover_read", {{"ex", error.message}, {"path", path_to_utf8(kept)}}));
}

void QuillstackApp::_recovery_offer()
{
    if (!_filepath)
        return;
    const fs::path folder = RecoverySession::folder();
    const fs::path file = path_from_utf8(*_filepath);
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec);
    if (folder.empty() || ec)
        return;
    const fs::path copy = folder / recovery_copy_name(absolute);
    if (!fs::is_regular_file(copy, ec))
        return;
    const auto copy_time = fs::last_write_time(copy, ec);
    if (ec)
        return;
    const auto file_time = fs::last_write_time(file, ec);
    if (!ec && copy_time <= file_time)
        return; // the file was written after the copy: nothing newer to offer
    auto recovered = load_tessary(copy, _password.value_or(""));
    if (!recovered) {
        _recovery_set_aside(copy, recovered.error());
        return;
    }
    const QString when = copy_time_text(copy);
    if (!_prompts->yes_no(this, qt("dlg_recover_title"),
                          qt("dlg_recover_msg", {{"path", *_filepath}, {"time", to_utf8(when)}}))) {
        fs::remove(copy, ec);
        return;
    }
    const TreeState state = _get_tree_state(); // as just restored from the folder configuration
    _set_data(std::move(*recovered));
    _enter_no_note_state();
    _populate_tree();
    {
        // Showing the restored note must not prune its attachment list and write the file: nothing reaches the
        // notebook file before Save.
        std::optional<std::string> path = std::exchange(_filepath, std::nullopt);
        if (!tree_state_is_empty(state))
            _restore_tree_state(state);
        _filepath = std::move(path);
    }
    _modified = true;
    _recovery->seen_modified = true;
    _recovery->owned = copy;
    _status(qt("status_recovered", {{"time", to_utf8(when)}}));
}

bool QuillstackApp::_recover_untitled()
{
    const fs::path folder = RecoverySession::folder();
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return false;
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
        if (id.contains(QStringLiteral("-unreadable-")))
            continue; // set aside earlier
        auto lock = take_lock(folder, id);
        if (!lock)
            continue; // another running editor's unsaved notebook
        left.push_back({entry.path(), id, entry.last_write_time(ec), std::move(lock)});
    }
    if (left.empty())
        return false;
    // The newest one is offered now; the others wait for the next start.
    auto newest = std::max_element(left.begin(), left.end(),
                                   [](const LeftOver &a, const LeftOver &b) { return a.time < b.time; });
    LeftOver chosen = std::move(*newest);
    left.clear(); // releases the other locks

    auto recovered = load_tessary(chosen.copy, "");
    if (!recovered) {
        _recovery_set_aside(chosen.copy, recovered.error());
        return false;
    }
    const QString when = copy_time_text(chosen.copy);
    if (!_prompts->yes_no(this, qt("dlg_recover_title"), qt("dlg_recover_untitled_msg", {{"time", to_utf8(when)}}))) {
        fs::remove(chosen.copy, ec);
        return false;
    }
    _set_data(std::move(*recovered));
    _filepath.reset();
    _password.reset();
    _switch_to_notebook();
    _modified = true;
    _recovery->seen_modified = true;
    _recovery->owned = chosen.copy;
    _recovery->untitled_id = chosen.id;
    _recovery->untitled_lock = std::move(chosen.lock);
    _status(qt("status_recovered", {{"time", to_utf8(when)}}));
    return true;
}

} // namespace tessary
