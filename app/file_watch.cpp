// The window's half of the notebook file on disk: the session's questions and notices, reading the notebook again in
// place, and sync conflict copies.
#include "app/busy_cursor.h"
#include "app/quillstack_app.h"
#include "app/ui_text.h"

#include "notebook/conflict_copies.h"
#include "notebook/paths.h"
#include "platform/qt_text.h"

#include <QApplication>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace tessary {

void QuillstackApp::_connect_session()
{
    NotebookSession::Hooks hooks;
    hooks.flush = [this] { _save_current_note(); };
    hooks.dialog_open = [] { return QApplication::activeModalWidget() != nullptr; };
    hooks.busy = [](const std::function<void()> &work) { with_busy_cursor(work); };
    hooks.open_elsewhere = [this](const std::string &path) {
        return _prompts->yes_no(this, qt("dlg_open_elsewhere_title"),
                                qt("dlg_open_elsewhere_msg", {{"path", path_to_utf8(path_from_utf8(path))}}));
    };
    hooks.disk_changed = [this](const std::string &path) { return _ask_disk_change(path); };
    _session->set_hooks(std::move(hooks));

    NotebookSession *s = _session.get();
    connect(s, &NotebookSession::document_replacing, this, [this] { _clear_tree(); }); // its rows show the notes
    connect(s, &NotebookSession::saved, this, [this](bool unchanged) { _after_save(unchanged); });
    connect(s, &NotebookSession::save_failed, this,
            [this](const Error &error) { _show_error("err_title", "err_save", error); });
    // A background save left someone else's copy: waited for by another command, that command goes on with the
    // work still unsaved (a save asks then); on its own notice, saved as a save always is, asking.
    connect(s, &NotebookSession::save_refused, this, [this](bool waited) {
        if (waited)
            _status(qt("status_disk_changed"));
        else
            _save_file();
    });
    connect(s, &NotebookSession::disk_choice, this, [this](DiskChoice choice) {
        // With nothing unsaved the file is read again without a question (nor a password the user declined).
        if (choice == DiskChoice::Reload && !_modified)
            _reload_from_disk(false);
        else
            _on_disk_choice(choice);
    });
    connect(s, &NotebookSession::copy_unreadable, this, [this](const fs::path &kept, const Error &error) {
        _prompts->error(this, qt("err_title"),
                        qt("err_recover_read", {{"ex", error.message}, {"path", path_to_utf8(kept)}}));
    });
}

std::expected<void, Error> QuillstackApp::_write_notebook_quietly()
{
    return _session->write_quietly();
}

DiskChoice QuillstackApp::_ask_disk_change(const std::string &path)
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

void QuillstackApp::_on_disk_choice(DiskChoice choice)
{
    switch (choice) {
    case DiskChoice::Overwrite:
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

bool QuillstackApp::_reload_from_disk(bool asked)
{
    _session->finish_save(); // what it wrote is what is read again
    if (!_filepath)
        return false;
    const std::string path = *_filepath;
    const TreeState state = _get_tree_state();
    const TitlePath open_note = _current_node ? _node_path(_current_node) : TitlePath{};
    const int position = editor->textCursor().position();
    const int scroll = editor->verticalScrollBar()->value();
    const SearchView search = _search_view();
    _reloading = true;
    _reload_without_asking = !asked && _reload_password_declined;
    const bool opened = _load_file(path, state);
    _reloading = false;
    _reload_without_asking = false;
    if (!opened) {
        if (_reload_password_declined) {
            // This copy is not asked about again; the window says what it shows, and Save asks what to do.
            _session->told_disk_change();
            _status(qt("status_reload_declined"));
        }
        return false;
    }
    _restore_search_view(search);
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
