// Crash recovery, the window's half: edits reach the session's snapshot timers, the copies of a notebook that hold
// other notes than its file (or an unsaved notebook of an editor that ended) are offered back, declined ones are
// kept and opened again from the File menu, and a copy that cannot be written is said on the status line. The
// copies themselves are the session's.
#include "app/quillstack_app.h"
#include "app/ui_text.h"

#include "notebook/notebook_file.h"
#include "notebook/paths.h"
#include "notebook/secrets.h"
#include "platform/qt_text.h"

#include <QTextDocument>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace tessary {

namespace {

constexpr std::size_t KEPT_SHOWN = 8; // the newest kept copies the chooser names; older ones wait their turn

} // namespace

void QuillstackApp::_init_recovery()
{
    // Typing reaches the editor's document, structure edits the tree; the session's poll sees the flag being set
    // by anything else (a paste into a note, an import).
    auto changed = [this] {
        if (!_loading && _modified)
            _session->note_changed();
    };
    connect(editor->document(), &QTextDocument::contentsChanged, this, changed);
    QAbstractItemModel *model = tree->model();
    connect(model, &QAbstractItemModel::dataChanged, this, changed);
    connect(model, &QAbstractItemModel::rowsInserted, this, changed);
    connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
    // Short, so the status line does not widen the window; the failing step's message is the session's.
    connect(_session.get(), &NotebookSession::copies_unprotected, this,
            [this](const Error &) { _status(qt("status_recovery_failed")); });
}

void QuillstackApp::_recovery_offer()
{
    _session->remove_stale_saves();
    (void)_session->kept_copies(); // those kept past their week go
    if (_recovery_offers_held)
        return;
    for (NotebookSession::FoundCopy &found : _session->copies_to_offer()) {
        const std::string when = to_utf8(found.time);
        const QString text = found.file_changed
                                 ? qt("dlg_recover_changed_msg",
                                      {{"path", *_filepath}, {"time", when}, {"file_time", to_utf8(found.file_time)}})
                                 : qt("dlg_recover_msg", {{"path", *_filepath}, {"time", when}});
        if (!_prompts->yes_no(this, qt("dlg_recover_title"), text)) {
            _session->keep_declined(found);
            _status(qt("status_recovery_kept", {{"menu", t("menu_file")}, {"entry", t("file_recover")}}));
            continue;
        }
        _show_recovered(std::move(found));
        return; // any older copy stays, and is offered at the next opening
    }
}

void QuillstackApp::_show_recovered(NotebookSession::FoundCopy &&found)
{
    const QString when = found.time;
    const TreeState state = _get_tree_state(); // as just restored from the folder configuration
    _set_data(std::move(found.doc));
    _enter_no_note_state();
    _populate_tree();
    {
        // The path stays, so the note's pictures and documents are found and shown; pruning the names of missing
        // files while it is shown writes nothing: nothing reaches the notebook file before Save.
        const bool held = std::exchange(_session->quiet_writes_held, true);
        if (!tree_state_is_empty(state))
            _restore_tree_state(state);
        _session->quiet_writes_held = held;
    }
    _session->adopt_copy(std::move(found));
    _status(qt("status_recovered", {{"time", to_utf8(when)}}));
}

bool QuillstackApp::_recover_untitled()
{
    auto found = _session->left_over_untitled();
    if (!found)
        return false;
    const QString when = found->time;
    if (!_prompts->yes_no(this, qt("dlg_recover_title"), qt("dlg_recover_untitled_msg", {{"time", to_utf8(when)}}))) {
        _session->keep_declined(*found);
        _status(qt("status_recovery_kept", {{"menu", t("menu_file")}, {"entry", t("file_recover")}}));
        return false;
    }
    _set_data(std::move(found->doc));
    _filepath.reset();
    _password.reset();
    _switch_to_notebook();
    _session->adopt_copy(std::move(*found));
    _status(qt("status_recovered", {{"time", to_utf8(when)}}));
    return true;
}

void QuillstackApp::_recover_kept()
{
    std::vector<NotebookSession::KeptCopy> kept = _session->kept_copies();
    if (kept.empty()) {
        _prompts->information(this, qt("dlg_recover_kept_title"), qt("dlg_recover_kept_none"));
        return;
    }
    if (kept.size() > KEPT_SHOWN)
        kept.resize(KEPT_SHOWN);
    QStringList buttons;
    QString list;
    for (const NotebookSession::KeptCopy &k : kept) {
        const QString name =
            k.notebook ? path_to_qstring(path_from_utf8(*k.notebook).filename()) : qt("recover_kept_untitled");
        buttons << name + QStringLiteral(" — ") + k.time;
        list += QStringLiteral("\n• ") + (k.notebook ? to_qstring(*k.notebook) : qt("recover_kept_untitled")) +
                QStringLiteral(" — ") + k.time;
    }
    const int chosen = _prompts->choose(this, qt("dlg_recover_kept_title"),
                                        qt("dlg_recover_kept_msg", {{"list", to_utf8(list)}}), buttons);
    if (chosen < 0 || static_cast<std::size_t>(chosen) >= kept.size())
        return;
    _open_kept(kept[static_cast<std::size_t>(chosen)]);
}

bool QuillstackApp::_open_kept(const NotebookSession::KeptCopy &kept)
{
    if (!_confirm_discard())
        return false;
    std::error_code ec;
    const bool with_file = kept.notebook && std::filesystem::exists(path_from_utf8(*kept.notebook), ec);
    if (with_file) {
        // Opened as any notebook is (its password asked for when needed), then the copy in its place.
        _recovery_offers_held = true;
        const bool opened = _load_file(*kept.notebook);
        _recovery_offers_held = false;
        if (!opened)
            return false;
    }
    std::string password = with_file ? _password.value_or("") : std::string();
    const WipeOnExit wipe_password{password};
    auto doc = load_tessary(kept.copy, password);
    if (!doc && (doc.error().kind == ErrorKind::Encrypted || doc.error().kind == ErrorKind::WrongPassword)) {
        // Sealed with another password than the file's now (or the file is gone).
        auto answer = _prompts->text(this, qt("dlg_pwd_encrypted"), qt("dlg_pwd_encrypted_msg"), {}, true);
        if (!answer)
            return false;
        password = to_utf8(*answer);
        doc = load_tessary(kept.copy, password);
    }
    if (!doc) {
        _show_error("err_title", "err_open", doc.error());
        return false;
    }
    NotebookSession::FoundCopy found{kept.copy, kept.time, std::move(*doc), {}, nullptr, false, {}};
    if (with_file) {
        _show_recovered(std::move(found));
        return true;
    }
    // Its notebook was never saved, or its file is gone: the notes come back as a notebook not yet saved.
    _set_data(std::move(found.doc));
    _filepath.reset();
    wipe(_password);
    _password.reset();
    if (!password.empty())
        _password = password;
    _switch_to_notebook();
    _session->adopt_copy(std::move(found));
    _status(qt("status_recovered", {{"time", to_utf8(kept.time)}}));
    return true;
}

} // namespace tessary
