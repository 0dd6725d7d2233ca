// The window's half of the notebook file on disk: the session's questions and notices, reading the notebook again in
// place, merging another version into it (the file changed on disk, sync conflict copies), and pictures that arrive
// after the notebook.
#include "app/busy_cursor.h"
#include "app/quillstack_app.h"
#include "app/ui_text.h"

#include "notebook/attachments.h"
#include "notebook/base_copies.h"
#include "notebook/conflict_copies.h"
#include "notebook/merge.h"
#include "notebook/notebook_file.h"
#include "notebook/paths.h"
#include "notebook/recovery.h"
#include "platform/qt_text.h"

#include <QApplication>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>

namespace fs = std::filesystem;

namespace tessary {

void QuillstackApp::_connect_session()
{
    NotebookSession::Hooks hooks;
    hooks.flush = [this] { _save_current_note(); };
    // A reload in progress counts too: a notice while it waits (for the credential store) is looked at after it.
    hooks.dialog_open = [this] { return QApplication::activeModalWidget() != nullptr || _reloading; };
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
    connect(s, &NotebookSession::conflict_copies_found, this,
            [this](const std::vector<std::string> &names) { _merge_conflict_copies(names); });
    connect(s, &NotebookSession::attachments_changed, this, [this] { _on_attachments_changed(); });
    connect(s, &NotebookSession::copy_unreadable, this, [this](const fs::path &kept, const Error &error) {
        _prompts->error(this, qt("err_title"),
                        qt("err_recover_read", {{"ex", error.message}, {"path", path_to_utf8(kept)}}));
    });
}

std::expected<void, Error> QuillstackApp::_write_notebook_quietly()
{
    return _session->write_quietly();
}

DiskChoice QuillstackApp::_ask_disk_change(const std::string &path, bool offer_merge)
{
    if (!offer_merge) {
        const QStringList buttons{qt("btn_overwrite"), qt("btn_reload"), qt("btn_save_as")};
        switch (_prompts->choose(this, qt("dlg_disk_changed_title"), qt("dlg_disk_changed_msg", {{"path", path}}),
                                 buttons)) {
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
    const QStringList buttons{qt("btn_merge"), qt("btn_overwrite"), qt("btn_reload"), qt("btn_save_as")};
    // Merge is what Enter presses: it keeps the work of both.
    switch (_prompts->choose_default(this, qt("dlg_disk_changed_title"),
                                     qt("dlg_disk_changed_merge_msg", {{"path", path}}), buttons, 0)) {
    case 0:
        return DiskChoice::Merge;
    case 1:
        return DiskChoice::Overwrite;
    case 2:
        return DiskChoice::Reload;
    case 3:
        return DiskChoice::SaveAs;
    default:
        return DiskChoice::Cancel;
    }
}

void QuillstackApp::_on_disk_choice(DiskChoice choice)
{
    switch (choice) {
    case DiskChoice::Merge:
        _merge_from_disk();
        break;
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
    // A notice that comes while a reload waits (for the credential store, say) does not start a second one
    // inside it: the outer one would go on as a user's own Open. It is looked at again once this one is done.
    if (_reloading) {
        QTimer::singleShot(0, this, [this] { _session->check_disk_change(); });
        return false;
    }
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
    _outside_generation = _data_generation; // its pictures may still be on their way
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
    _session->check_conflict_copies();
}

namespace {

QString conflict_lines(const std::vector<MergeConflict> &conflicts)
{
    QStringList lines;
    for (const MergeConflict &c : conflicts)
        lines << QStringLiteral("• ") + to_qstring(conflict_title_path(c));
    lines.removeDuplicates();
    return lines.join(u'\n');
}

QString conflict_list(const std::vector<MergeConflict> &conflicts)
{
    return conflict_lines(conflicts).replace(QStringLiteral("\n• "), QStringLiteral("; ")).remove(0, 2);
}

} // namespace

void QuillstackApp::_show_merged(NotebookDocument merged, const FileIdentity &disk)
{
    const TreeState state = _get_tree_state();
    const TitlePath open_note = _current_node ? _node_path(_current_node) : TitlePath{};
    const int position = editor->textCursor().position();
    const int scroll = editor->verticalScrollBar()->value();
    _set_data(std::move(merged));
    _outside_generation = _data_generation; // its pictures may still be on their way
    _session->track(disk);
    _switch_to_notebook();
    _modified = true; // not written yet: the merge is this window's work until it is saved
    _update_title();
    _session->note_changed();
    _restore_tree_state(state);
    if (_current_node && !open_note.empty() && _node_path(_current_node) == open_note) {
        QTextCursor c = editor->textCursor();
        c.setPosition(std::clamp(position, 0, editor->document()->characterCount() - 1));
        editor->setTextCursor(c);
        editor->verticalScrollBar()->setValue(scroll);
    }
}

bool QuillstackApp::_merge_from_disk()
{
    _session->finish_save();
    if (!_filepath)
        return false;
    _save_current_note();
    const std::string path = *_filepath;
    const fs::path file = path_from_utf8(path);
    FileIdentity read_as;
    auto theirs = with_busy_cursor([&] { return load_tessary(file, _session->password.value_or(""), read_as); });
    if (!theirs) {
        _prompts->error(this, qt("err_title"), qt("err_merge_copy", {{"path", path}, {"ex", theirs.error().message}}));
        _status(qt("status_disk_changed"));
        return false;
    }
    const std::optional<NotebookDocument> base = _session->merge_base(_data, *theirs);
    MergeResult r = with_busy_cursor(
        [&] { return merge_notebooks(base ? &*base : nullptr, _data, *theirs, file_time_label(file)); });
    _show_merged(std::move(r.merged), read_as);
    const bool written = _save_file();
    const QString n = QString::number(r.from_theirs);
    if (r.conflicts.empty()) {
        _status(qt("status_merged", {{"path", path}, {"n", to_utf8(n)}}));
    } else {
        _status(qt("status_merged_conflicts",
                   {{"path", path}, {"n", to_utf8(n)}, {"notes", to_utf8(conflict_list(r.conflicts))}}));
        _prompts->information(this, qt("dlg_merge_conflicts_title"),
                              qt("dlg_merge_conflicts_msg", {{"notes", to_utf8(conflict_lines(r.conflicts))}}));
    }
    return written;
}

void QuillstackApp::_merge_conflict_copies(const std::vector<std::string> &names)
{
    if (!_filepath || names.empty())
        return;
    _session->finish_save();
    _save_current_note();
    const fs::path file = path_from_utf8(*_filepath);
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const std::string password = _session->password.value_or("");
    NotebookDocument merged = clone_notebook(_data);
    std::vector<fs::path> taken;
    std::vector<MergeConflict> conflicts;
    int from_copies = 0;
    for (const std::string &name : names) {
        const fs::path copy = folder / path_from_utf8(name);
        auto theirs = with_busy_cursor([&] { return load_tessary(copy, password); });
        if (!theirs) {
            _prompts->error(this, qt("err_title"),
                            qt("err_merge_copy", {{"path", path_to_utf8(copy)}, {"ex", theirs.error().message}}));
            continue;
        }
        const std::optional<NotebookDocument> base = _session->merge_base(merged, *theirs);
        MergeResult r = with_busy_cursor(
            [&] { return merge_notebooks(base ? &*base : nullptr, merged, *theirs, file_time_label(copy)); });
        merged = std::move(r.merged);
        conflicts.insert(conflicts.end(), r.conflicts.begin(), r.conflicts.end());
        from_copies += r.from_theirs;
        taken.push_back(copy);
    }
    if (taken.empty())
        return;
    // The copy is moved away only once the notebook on disk holds everything it had.
    bool written = !_modified && serialize_notebook(merged) == serialize_notebook(_data);
    if (!written) {
        const FileIdentity disk = _session->disk_identity.value_or(FileIdentity{});
        _show_merged(std::move(merged), disk);
        written = _save_file();
    }
    QStringList moved;
    const fs::path data = NotebookSession::data_folder();
    for (const fs::path &copy : taken) {
        moved << path_to_qstring(copy.filename());
        std::error_code ec;
        // Gone already: another editor on this folder merged it and took it away.
        if (!written || data.empty() || !fs::exists(copy, ec))
            continue;
        if (auto kept = keep_merged_copy(copy, merged_folder(data)); !kept && fs::exists(copy, ec))
            _show_error("err_title", "err_save", kept.error());
    }
    const std::string joined = to_utf8(moved.join(QStringLiteral(", ")));
    _status(qt("status_copies_merged", {{"names", joined}, {"n", std::to_string(from_copies)}}));
    if (!conflicts.empty())
        _prompts->information(this, qt("dlg_merge_conflicts_title"),
                              qt("dlg_copies_merged_msg", {{"names", joined},
                                                           {"folder", path_to_utf8(merged_folder(data))},
                                                           {"notes", to_utf8(conflict_lines(conflicts))}}));
}

void QuillstackApp::_on_attachments_changed()
{
    if (!_keep_missing_attachments() || !_current_node || _missing_shown.empty() || !_filepath)
        return;
    const fs::path notebook = path_from_utf8(*_filepath);
    bool arrived = false;
    for (const std::string &name : _missing_shown) {
        std::error_code ec;
        auto file = resolve_attachment(notebook, AttachmentKind::Image, name);
        arrived = arrived || (file && fs::is_regular_file(*file, ec));
    }
    if (!arrived)
        return;
    // The note again, its text as edited so far, with the pictures that are there now.
    const int position = editor->textCursor().position();
    const int scroll = editor->verticalScrollBar()->value();
    const bool was_modified = _modified;
    _save_current_note();
    NoteNode *shown = std::exchange(_current_node, nullptr); // shown again, not taken as already shown
    _load_note(shown);
    QTextCursor c = editor->textCursor();
    c.setPosition(std::clamp(position, 0, editor->document()->characterCount() - 1));
    editor->setTextCursor(c);
    editor->verticalScrollBar()->setValue(scroll);
    _modified = was_modified || _modified;
}

} // namespace tessary
