// Crash recovery, the window's half: edits reach the session's snapshot timers, and a copy newer than what was
// opened (or an unsaved notebook of an editor that ended) is offered back. The copies themselves are the session's.
#include "app/quillstack_app.h"
#include "app/ui_text.h"

#include "platform/qt_text.h"

#include <QTextDocument>
#include <QTreeWidget>

#include <utility>

namespace tessary {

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
}

void QuillstackApp::_recovery_offer()
{
    auto found = _session->newer_copy();
    if (!found)
        return;
    const QString when = found->time;
    if (!_prompts->yes_no(this, qt("dlg_recover_title"),
                          qt("dlg_recover_msg", {{"path", *_filepath}, {"time", to_utf8(when)}}))) {
        _session->remove_copy(found->copy);
        return;
    }
    const TreeState state = _get_tree_state(); // as just restored from the folder configuration
    _set_data(std::move(found->doc));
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
    _session->adopt_copy(std::move(*found));
    _status(qt("status_recovered", {{"time", to_utf8(when)}}));
}

bool QuillstackApp::_recover_untitled()
{
    auto found = _session->left_over_untitled();
    if (!found)
        return false;
    const QString when = found->time;
    if (!_prompts->yes_no(this, qt("dlg_recover_title"), qt("dlg_recover_untitled_msg", {{"time", to_utf8(when)}}))) {
        _session->remove_copy(found->copy);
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

} // namespace tessary
