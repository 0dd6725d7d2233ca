// Save with the write on a worker thread: the document is frozen on the window's thread (it may change the moment
// the window responds again; the recovery copies' cache makes that a comparison per note plus a copy of what
// changed), then serialised, encrypted, written, flushed to disk and renamed over the notebook on a worker, and the
// outcome is taken back on the window's thread.
#include "app/busy_cursor.h"
#include "app/quillstack_app.h"
#include "app/recovery.h"
#include "app/ui_text.h"

#include "notebook/frozen_notebook.h"
#include "notebook/notebook_file.h"
#include "notebook/paths.h"
#include "notebook/secrets.h"

#include <QApplication>
#include <QMetaObject>
#include <QTimer>

#include <optional>
#include <utility>

namespace fs = std::filesystem;

namespace tessary {

namespace {

// While a dialog is open the outcome (which may ask or report) waits for it to close.
constexpr int RETRY_MS = 200;

} // namespace

void QuillstackApp::_save_in_background()
{
    if (_running_save) {
        _save_again = true; // never two writes of one file at once: this one follows with what is then here
        return;
    }
    _save_current_note();
    if (!_filepath) {
        _save_as();
        return;
    }
    const std::string path = *_filepath;
    const fs::path file = path_from_utf8(path);
    _recovery_warm.stop(); // the freeze copies whatever is not copied yet
    FrozenNotebook frozen = with_busy_cursor([&] { return _recovery->cache.freeze(_data); });
    auto job = std::make_unique<BackgroundSave>();
    job->path = path;
    job->changes = _modified.changes();
    std::optional<FileIdentity> expected;
    if (const FileIdentity *known = _known_identity(path))
        expected = *known;
    job->serial = ++_save_serial;
    BackgroundSave *running = job.get();
    job->worker = std::thread([this, running, serial = job->serial, file, expected, frozen = std::move(frozen),
                               password = _password.value_or("")]() mutable {
        running->result = save_tessary(file, frozen, password, expected ? &*expected : nullptr, &running->written);
        frozen = FrozenNotebook{}; // the copies only this save held go here, off the window's thread
        wipe(password);
        // Posted to the window, which joins this thread before it goes, so the notice never outlives it. A save
        // already taken by a wait (and one started after it) is not this notice's.
        QMetaObject::invokeMethod(
            this,
            [this, serial] {
                if (_running_save && _running_save->serial == serial)
                    _take_background_save(false);
            },
            Qt::QueuedConnection);
    });
    _running_save = std::move(job);
}

void QuillstackApp::_finish_background_save()
{
    while (_running_save)
        _take_background_save(true);
}

void QuillstackApp::_take_background_save(bool waiting)
{
    if (!_running_save)
        return;
    if (!waiting && QApplication::activeModalWidget()) {
        QTimer::singleShot(RETRY_MS, this, [this, serial = _running_save->serial] {
            if (_running_save && _running_save->serial == serial)
                _take_background_save(false);
        });
        return;
    }
    const std::unique_ptr<BackgroundSave> job = std::move(_running_save);
    if (job->worker.joinable())
        job->worker.join();
    const bool again = std::exchange(_save_again, false);
    if (job->result) {
        // Nothing that changes _filepath runs before it has taken a running save, so the path is still ours.
        _track_notebook_file(job->written);
        _after_save(_modified.changes() == job->changes);
        if (again)
            _save_in_background();
        return;
    }
    if (job->result.error().kind == ErrorKind::ChangedOnDisk) {
        // Someone else's copy was not replaced. On the notice: save as a save always does, asking what to do
        // with it. Waited for by another command: that command goes on with the work still unsaved, and a save
        // asks then.
        if (waiting)
            _status(qt("status_disk_changed"));
        else
            _save_file();
        return;
    }
    _show_error("err_title", "err_save", job->result.error());
}

} // namespace tessary
