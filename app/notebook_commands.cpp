// The File menu's notebook commands: New, Open, Save, Save As, passwords, the discard question, reopening at start.
#include "app/busy_cursor.h"
#include "app/quillstack_app.h"
#include "app/start_load.h"
#include "app/ui_text.h"

#include "notebook/attachments.h"
#include "notebook/notebook_file.h"
#include "notebook/paths.h"
#include "notebook/recent.h"
#include "notebook/secrets.h"
#include "notebook/settings.h"
#include "notebook/strings.h"
#include "platform/credentials.h"
#include "platform/qt_text.h"

#include <QScopeGuard>
#include <QTextEdit>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace fs = std::filesystem;

namespace tessary {

namespace {

// Both folders compared by the platform's rules for path names.
bool same_folder(const fs::path &a, const fs::path &b)
{
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        bool same = fs::equivalent(a, b, ec);
        if (!ec)
            return same;
    }
#ifdef _WIN32
    return QString::fromStdWString(a.lexically_normal().wstring())
               .compare(QString::fromStdWString(b.lexically_normal().wstring()), Qt::CaseInsensitive) == 0;
#else
    return a.lexically_normal() == b.lexically_normal();
#endif
}

// The folder configuration's saved tree state of a notebook, if it has one.
std::optional<TreeState> saved_tree_state(const std::string &notebook)
{
    Json local = load_local_config(path_from_utf8(notebook));
    auto it = local.find("tree_state");
    if (it == local.end())
        return std::nullopt;
    return tree_state_from_json(*it);
}

fs::path folder_of(const fs::path &file)
{
    fs::path parent = file.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Copies an attachment folder: whole when the target has none, else only the entries missing there.
std::expected<void, Error> copy_attachment_folder(const fs::path &from, const fs::path &to)
{
    std::error_code ec;
    if (!fs::is_directory(from, ec))
        return {};
    bool merge = fs::exists(to, ec);
    if (!merge && !fs::create_directories(to, ec) && ec)
        return std::unexpected(other_error(ec.message()));
    fs::directory_iterator it(from, ec);
    if (ec)
        return std::unexpected(other_error(ec.message()));
    for (const fs::directory_entry &entry : it) {
        fs::path target = to / entry.path().filename();
        if (fs::exists(fs::symlink_status(target, ec)))
            continue; // a name already there is left alone
        if (entry.is_directory(ec)) {
            fs::copy(entry.path(), target, fs::copy_options::recursive, ec);
            if (ec)
                return std::unexpected(other_error(ec.message()));
            // Keep the modification times of what was copied inside.
            for (const auto &sub : fs::recursive_directory_iterator(entry.path(), ec)) {
                fs::path rel = fs::relative(sub.path(), entry.path(), ec);
                std::error_code ec2;
                fs::last_write_time(target / rel, fs::last_write_time(sub.path(), ec2), ec2);
            }
            fs::last_write_time(target, fs::last_write_time(entry.path(), ec), ec);
            continue;
        }
        if (auto r = copy_file_with_times(entry.path(), target); !r)
            return r;
    }
    if (!merge)
        fs::last_write_time(to, fs::last_write_time(from, ec), ec);
    return {};
}

// The window's title with a notebook open.
QString notebook_title(const std::string &path, bool locked)
{
    // "[*]": where the window shows that there are unsaved changes (setWindowModified), after the file's name.
    QString title =
        QStringLiteral("Tessary Editor — ") + path_to_qstring(path_from_utf8(path).filename()) + QStringLiteral("[*]");
    if (locked)
        title += QStringLiteral(" 🔒");
    return title;
}

// What an open failure says in the interface language: the text's key and its line, for a damaged file.
struct OpenFailure
{
    const char *key = "err_open_failed";
    std::string line;
};

// The system error number of a read's message ("[Errno 2] No such file or directory: ..."), or 0.
int errno_of(const std::string &message)
{
    constexpr std::string_view PREFIX = "[Errno ";
    if (!message.starts_with(PREFIX))
        return 0;
    int err = 0;
    for (std::size_t i = PREFIX.size(); i < message.size() && message[i] >= '0' && message[i] <= '9'; ++i)
        err = err * 10 + (message[i] - '0');
    return err;
}

// The failure as the user is told it: the file as it is now, and the reader's message for what the bytes held.
OpenFailure open_failure(const fs::path &file, const Error &error)
{
    const std::string &m = error.message;
    switch (errno_of(m)) {
    case 0:
        break;
    case ENOENT:
    case ENOTDIR:
        return {"err_open_not_found", {}};
    case EACCES:
    case EPERM:
        return {"err_open_no_access", {}};
    case EISDIR:
        return {"err_open_not_file", {}};
    default:
        return {};
    }
    if (m.starts_with("not a regular file"))
        return {"err_open_not_file", {}};
    if (m.starts_with("the file kept changing"))
        return {"err_open_changing", {}};
    if (m.starts_with("the notebook file does not hold a JSON object"))
        return {"err_open_not_notebook", {}};
    // "invalid JSON at line L, column C: ...": a file that does not even begin as a notebook is none; one that
    // breaks off later is a damaged notebook.
    constexpr std::string_view JSON_PLACE = "invalid JSON at line ";
    if (m.starts_with(JSON_PLACE)) {
        std::error_code ec;
        if (fs::file_size(file, ec) == 0 && !ec)
            return {"err_open_empty", {}};
        const std::size_t digits = std::min(m.find_first_not_of("0123456789", JSON_PLACE.size()), m.size());
        const std::string line = m.substr(JSON_PLACE.size(), digits - JSON_PLACE.size());
        const std::string_view place = std::string_view(m).substr(digits);
        if (line == "1" && place.starts_with(", column 1") && (place.size() == 10 || place[10] == ':'))
            return {"err_open_not_notebook", {}};
        if (!line.empty())
            return {"err_open_damaged", line};
    }
    return {};
}

bool legacy_map_holds(const std::string &path)
{
    Json cfg = load_global_config();
    auto it = cfg.find("passwords");
    return it != cfg.end() && it->is_object() && it->contains(path);
}

} // namespace

QList<FileFilter> QuillstackApp::_notebook_filters()
{
    return {{QStringLiteral("Quillstack Notes"), QStringLiteral("*.tessary")},
            {QStringLiteral("Todos"), QStringLiteral("*.*")}};
}

bool QuillstackApp::_confirm_discard()
{
    if (!_session->has_unsaved_work())
        return true;
    return _prompts->yes_no_default_no(this, qt("dlg_discard_title"), qt("dlg_discard_msg"));
}

void QuillstackApp::_show_open_error(const std::string &path, const Error &error)
{
    const OpenFailure failure = open_failure(path_from_utf8(path), error);
    _prompts->error_detail(this, qt("err_title"), qt(failure.key, {{"path", path}, {"line", failure.line}}),
                           to_qstring(error.message));
}

void QuillstackApp::_update_title()
{
    if (!_filepath) {
        setWindowTitle(QStringLiteral("Tessary Editor v2[*]"));
        return;
    }
    setWindowTitle(notebook_title(*_filepath, _password.has_value()));
}

void QuillstackApp::_switch_to_notebook()
{
    _session->drop_owned_copy();
    _reload_password_declined = false;
    _enter_no_note_state();
    _populate_tree();
    _modified = false;
    _update_title();
    // The previous notebook's document and tree are freed by now. The allocator keeps freed memory for reuse, so
    // after a big notebook a small one would hold on to all of it: hand the free pages back to the system.
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

void QuillstackApp::_new_file()
{
    if (!_confirm_discard())
        return;
    auto chosen = _prompts->save_file(this, qt("dlg_new_notebook"), _notebook_filters(), QStringLiteral(".tessary"));
    if (!chosen)
        return;
    std::string path = to_utf8(*chosen);
    NotebookDocument fresh = NotebookDocument::make_new();
    // The empty notebook is written before it replaces the open one, so a failed write leaves that one as it was.
    FileIdentity written;
    if (auto r = _session->write_other(path, fresh, false, written); !r) {
        _show_error("err_title", "err_save", r.error());
        return;
    }
    _set_data(std::move(fresh));
    _session->set_path(path);
    _session->track(written);
    wipe(_password);
    _switch_to_notebook();
    _status(to_qstring(t("status_new", {{"path", path}})));
    update_global_config("last_file", path);
    remember_recent_notebook(path);
}

void QuillstackApp::_close_notebook()
{
    if (!_confirm_discard())
        return;
    if (_filepath) {
        // What quitting keeps of it: the tree's state beside it. It is not opened again at the next start.
        Json local = Json::object();
        local["tree_state"] = _tree_state_record();
        save_local_config(path_from_utf8(*_filepath), local);
        update_global_config("last_file", "");
    }
    _set_data(NotebookDocument::make_new());
    _session->close_file();
    wipe(_password);
    _switch_to_notebook();
    _status(qt("status_closed"));
}

void QuillstackApp::_open_file()
{
    if (!_confirm_discard())
        return;
    // In the open notebook's folder, its file selected.
    const QString start = _filepath ? path_to_qstring(path_from_utf8(*_filepath)) : QString();
    auto chosen = _prompts->open_file(this, qt("dlg_open_notebook"), _notebook_filters(), start);
    if (!chosen)
        return;
    _load_file(to_utf8(*chosen));
}

bool QuillstackApp::_load_file(const std::string &path, const std::optional<TreeState> &tree_state)
{
    const fs::path file = path_from_utf8(path);
    // A notebook open in another editor window is opened here only when the user says so.
    if (!_reloading && !_session->claim(path))
        return false;
    auto drop_claim = qScopeGuard([this] { _session->drop_claim(); });
    // At start the file may be being read already, since the process began.
    std::unique_ptr<StartLoad> started = _reloading ? nullptr : _session->take_start_load(path);
    // The remembered password is asked for before the file is read and collected after it is parsed (at once for
    // an encrypted file), so the credential store answers while the file loads.
    std::optional<PasswordLookup> own_lookup;
    PasswordLookup &lookup =
        started && started->password_lookup() ? *started->password_lookup() : own_lookup.emplace(path);
    // The title the window gets unless the notebook turns out encrypted or does not open, in force already
    // while the window is drawn off screen: that drawing makes its native window, which then has it, and the
    // window system is not asked for a new title once the read is done.
    const QString title_before = windowTitle();
    auto restore_title = qScopeGuard([&] { setWindowTitle(title_before); });
    if (started && !started->ready()) {
        if (!testAttribute(Qt::WA_WState_Created))
            setWindowTitle(notebook_title(path, false));
        _warm_first_paint(); // time the wait would lose
    }
    FileIdentity read_as;
    // A notebook read again in place is tried with the active password first: after Save As, or with no
    // credential store, that is the one that opens it, and the remembered one (if another) only after it.
    const std::optional<std::string> active = _reloading && _password && !_password->empty() ? _password : std::nullopt;
    bool opened_with_active = false;
    auto read = [&] {
        auto ask = [&] {
            opened_with_active = active.has_value();
            return active ? *active : lookup.collect().value_or("");
        };
        return _session->read(path, ask, read_as, started.get());
    };
    // The busy pointer only where a window of ours shows it (not at start, before the window is on screen: the
    // pointer's theme would be read for nothing).
    auto loaded = isVisible() ? with_busy_cursor(read) : read();
    std::optional<std::string> candidate = opened_with_active ? active : lookup.collect();
    if (!loaded && opened_with_active && loaded.error().kind == ErrorKind::WrongPassword) {
        opened_with_active = false;
        candidate = lookup.collect();
        if (candidate && !candidate->empty() && *candidate != *active)
            loaded = with_busy_cursor([&] { return load_tessary(file, *candidate, read_as); });
    }
    if (!loaded) {
        const Error &err = loaded.error();
        std::optional<QString> answer;
        const bool for_password = err.kind == ErrorKind::Encrypted || err.kind == ErrorKind::WrongPassword;
        if (for_password && _reloading)
            _reload_password_declined = true; // until the notebook opens with one
        if (for_password && _reloading && _reload_without_asking) {
            return false; // the user was asked about this notebook's new password already and gave none
        } else if (for_password && _reloading) {
            // Why a password is asked for out of the blue: someone else's copy, under a password not this one.
            answer = _prompts->text(this, qt("dlg_disk_changed_title"), qt("dlg_pwd_reload_msg"), {}, true);
        } else if (err.kind == ErrorKind::Encrypted) {
            answer = _prompts->text(this, qt("dlg_pwd_encrypted"), qt("dlg_pwd_encrypted_msg"), {}, true);
        } else if (err.kind == ErrorKind::WrongPassword) {
            answer = _prompts->text(this, qt("dlg_pwd_wrong"), qt("dlg_pwd_wrong_msg"), {}, true);
        } else {
            _show_open_error(path, err);
            return false;
        }
        if (!answer)
            return false;
        std::string typed_text = to_utf8(*answer);
        const WipeOnExit wipe_typed{typed_text};
        // An empty entry is no password: it cannot open an encrypted file.
        if (typed_text.empty()) {
            _prompts->error(this, qt("dlg_pwd_wrong"), qt("dlg_pwd_wrong_fail"));
            return false;
        }
        loaded = with_busy_cursor([&] { return load_tessary(file, typed_text, read_as); });
        if (!loaded) {
            if (loaded.error().kind == ErrorKind::Other && !read_file_bytes(file)) {
                _show_open_error(path, loaded.error());
                return false;
            }
            _prompts->error(this, qt("dlg_pwd_wrong"), qt("dlg_pwd_wrong_fail"));
            return false;
        }
        candidate = typed_text;
        remember_password(path, typed_text);
    } else if (candidate && legacy_map_holds(path)) {
        // A password from the old map that opens the file moves into the credential store; the map entry goes
        // only once the store has accepted it.
        remember_password(path, *candidate);
    }

    // An empty remembered password counts as none.
    if (candidate && candidate->empty())
        candidate.reset();
    wipe(_password);
    _password = candidate;
    if (candidate)
        wipe(*candidate);
    _set_data(std::move(*loaded));
    _session->set_path(path);
    _session->track(read_as);
    _switch_to_notebook();
    restore_title.dismiss(); // the notebook's own title now
    _status(to_qstring(t("status_opened", {{"path", path}, {"enc", _password ? std::string(" 🔒") : std::string()}})));

    TreeState state;
    if (tree_state)
        state = *tree_state;
    else {
        Json local = load_local_config(file);
        auto it = local.find("tree_state");
        if (it != local.end())
            state = tree_state_from_json(*it);
    }
    state = _resolve_tree_state(std::move(state));
    if (!tree_state_is_empty(state))
        _restore_tree_state(state);
    _recovery_offer();
    update_global_config("last_file", path);
    remember_recent_notebook(path);
    if (!_reloading)
        _note_conflict_copies();
    return true;
}

bool QuillstackApp::_save_file()
{
    if (!_filepath)
        return _save_as();
    switch (_session->save()) {
    case NotebookSession::SaveOutcome::Written:
        return true; // _after_save followed the session's notice
    case NotebookSession::SaveOutcome::Failed:
        return false;
    case NotebookSession::SaveOutcome::Merge:
        return _merge_from_disk(); // merged, then saved
    case NotebookSession::SaveOutcome::Reload:
        _on_disk_choice(DiskChoice::Reload);
        return false;
    case NotebookSession::SaveOutcome::SaveAs:
        return _save_as(); // written elsewhere
    case NotebookSession::SaveOutcome::Cancelled:
        _on_disk_choice(DiskChoice::Cancel);
        return false;
    case NotebookSession::SaveOutcome::Gone:
        return _save_where_file_was(*_filepath);
    }
    return false;
}

bool QuillstackApp::_save_where_file_was(const std::string &old_path)
{
    const int choice = _prompts->choose(this, qt("dlg_file_gone_title"), qt("dlg_file_gone_msg", {{"path", old_path}}),
                                        {qt("btn_save_as")});
    if (choice == 0)
        return _save_as(old_path);
    _status(qt("status_file_gone", {{"path", old_path}}));
    return false;
}

void QuillstackApp::_save_in_background()
{
    if (!_session->saving() && !_filepath) {
        _save_as();
        return;
    }
    if (!_session->saving() && _session->file_gone()) {
        _save_file(); // asks where the notebook goes
        return;
    }
    _session->save_in_background();
}

void QuillstackApp::_after_save(bool unchanged)
{
    if (unchanged)
        _delete_unlisted_files(); // the notebook just written no longer lists them
    _status(to_qstring(t("status_saved", {{"path", *_filepath}})));
    Json local = Json::object();
    local["tree_state"] = _tree_state_record();
    save_local_config(path_from_utf8(*_filepath), local);
    update_global_config("last_file", *_filepath);
    remember_recent_notebook(*_filepath);
}

bool QuillstackApp::_save_as(const std::optional<std::string> &suggested)
{
    _session->finish_save(); // a running save's outcome comes before this command's questions
    _save_current_note();
    QString dir, name;
    // The dialog starts at the suggested file, else at the open notebook's: its folder, its name.
    if (const std::optional<std::string> &start = suggested ? suggested : _filepath) {
        // The folder it was in, or the nearest one still there when that went too.
        const fs::path old = path_from_utf8(*start);
        fs::path folder = folder_of(old);
        std::error_code ec;
        while (!fs::is_directory(folder, ec) && folder.has_parent_path() && folder.parent_path() != folder)
            folder = folder.parent_path();
        dir = path_to_qstring(folder);
        name = path_to_qstring(old.filename());
    }
    auto chosen =
        _prompts->save_file(this, qt("dlg_save_as"), _notebook_filters(), QStringLiteral(".tessary"), dir, name);
    if (!chosen)
        return false;
    std::string path = to_utf8(*chosen);
    _session->accept_missing_file(); // the user chose it, even where the notebook's file was before it went
    std::optional<fs::path> old_folder;
    if (_filepath)
        old_folder = folder_of(path_from_utf8(*_filepath));
    fs::path new_folder = folder_of(path_from_utf8(path));
    _session->set_path(path);
    if (old_folder && !same_folder(*old_folder, new_folder)) {
        for (const char *name : {"images", "docs"}) {
            if (auto r =
                    with_busy_cursor([&] { return copy_attachment_folder(*old_folder / name, new_folder / name); });
                !r)
                _prompts->warning(this, qt("warn_title"),
                                  to_qstring(t("warn_copy_folder", {{"folder", name}, {"ex", r.error().message}})));
        }
    }
    bool written = _save_file();
    _update_title();
    return written;
}

void QuillstackApp::_auto_open_last()
{
    std::string last = text_or(load_global_config(), "last_file");
    std::error_code ec;
    if (!last.empty() && fs::is_regular_file(path_from_utf8(last), ec)) {
        // A cancelled or wrong password leaves no notebook open: offer the Open dialog as for a missing file.
        if (!_load_file(last, saved_tree_state(last)))
            _start_open_timer.start(100);
        return;
    }
    if (!last.empty())
        _status(to_qstring(t("status_last_not_found", {{"path", last}})));
    _start_open_timer.start(100);
}

void QuillstackApp::_open_start_file(const std::string &path)
{
    const std::string full = absolute_start_path(path);
    if (!_load_file(full, saved_tree_state(full)))
        _start_open_timer.start(100);
}

void QuillstackApp::_set_password()
{
    if (!_filepath) {
        _prompts->warning(this, qt("warn_title"), qt("dlg_pwd_open_first"));
        return;
    }
    auto first = _prompts->text(this, qt("dlg_pwd_set_title"), qt("dlg_pwd_set_label"), {}, true);
    if (!first || first->isEmpty())
        return;
    auto second = _prompts->text(this, qt("dlg_pwd_confirm_title"), qt("dlg_pwd_confirm_label"), {}, true);
    if (!second)
        return; // cancelled: nothing changes, and nothing is said
    if (*second != *first) {
        _prompts->error(this, qt("err_title"), qt("dlg_pwd_mismatch"));
        return;
    }
    wipe(_password);
    _password = to_utf8(*first);
    const bool remembered = remember_password(*_filepath, *_password);
    bool written = _save_file();
    _update_title();
    if (written)
        _prompts->information(this, qt("dlg_enc_active"),
                              qt(remembered ? "dlg_enc_active_msg" : "dlg_enc_active_unsaved_msg"));
}

void QuillstackApp::_remove_password()
{
    if (!_filepath)
        return;
    if (!_password) {
        _prompts->information(this, QStringLiteral("Info"), qt("dlg_enc_not_encrypted"));
        return;
    }
    if (!_prompts->yes_no_default_no(this, qt("dlg_enc_remove_title"), qt("dlg_enc_remove_msg")))
        return;
    wipe(_password);
    forget_password(*_filepath);
    bool written = _save_file();
    _update_title();
    if (written)
        _prompts->information(this, qt("dlg_enc_removed"), qt("dlg_enc_removed_msg"));
}

} // namespace tessary
