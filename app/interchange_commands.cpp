// The File menu's interchange commands: legacy .qsk import and export, the HTML5 page, printing to PDF, Markdown
// folders out and in, CherryTree notebooks in.
#include "app/busy_cursor.h"
#include "app/quillstack_app.h"
#include "app/ui_text.h"

#include "app/print_dialog.h"
#include "interchange/cherrytree_import.h"
#include "interchange/html_export.h"
#include "interchange/import_attachments.h"
#include "interchange/markdown_export.h"
#include "interchange/markdown_import.h"
#include "interchange/qsk_parser.h"
#include "interchange/qsk_writer.h"
#include "notebook/notebook_file.h"
#include "notebook/paths.h"
#include "notebook/secrets.h"
#include "notebook/settings.h"
#include "notebook/strings.h"
#include "platform/desktop.h"
#include "platform/qt_text.h"
#include "print/pdf_print.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace tessary {

namespace {

FileFilter qsk_filter()
{
    return {QStringLiteral("Quillstack"), QStringLiteral("*.qsk")};
}

FileFilter all_filter()
{
    return {QStringLiteral("Todos"), QStringLiteral("*.*")};
}

std::string file_name_of(const fs::path &p)
{
    return path_to_utf8(p.filename());
}

} // namespace

bool QuillstackApp::_plain_copy_confirmed(QWidget *over)
{
    return !_password || _prompts->yes_no_default_no(over, qt("dlg_plain_copy_title"), qt("dlg_plain_copy_msg"));
}

void QuillstackApp::_import_qsk()
{
    if (!_confirm_discard())
        return;
    auto source = _prompts->open_file(this, qt("dlg_import_qsk"), {qsk_filter(), all_filter()});
    if (!source)
        return;
    const fs::path legacy = qstring_to_path(*source);
    // The import is written plain: the name proposed must not be the open encrypted notebook's own file (in the
    // legacy file's folder or the dialog's starting one), which a hasty Enter would replace.
    fs::path proposed = legacy.stem();
    if (_password && _filepath) {
        const fs::path open_file = path_from_utf8(*_filepath);
        auto names_open = [&](const fs::path &stem) {
            const fs::path name = fs::path(stem).concat(".tessary");
            std::error_code ec;
            return is_same_file(legacy.parent_path() / name, open_file) ||
                   is_same_file(fs::current_path(ec) / name, open_file);
        };
        for (int n = 2; names_open(proposed); ++n)
            proposed = fs::path(legacy.stem()).concat("-" + std::to_string(n));
    }
    auto target = _prompts->save_file(this, qt("dlg_import_save_as"),
                                      {{QStringLiteral("Quillstack Notes"), QStringLiteral("*.tessary")}},
                                      QStringLiteral(".tessary"), {}, path_to_qstring(proposed));
    if (!target)
        return;
    const std::string chosen_path = to_utf8(*target);

    auto imported = with_busy_cursor([&] { return import_qsk(legacy); });
    if (!imported) {
        _show_error("err_title", "err_import", imported.error());
        return;
    }
    // Written before it replaces the open notebook: a failed write leaves the window and its notebook as they
    // were, so nothing unsaved is shown under a path that holds no such file. Replacing the open notebook's own
    // file asks first when someone else changed that file since we read it.
    std::string path = chosen_path;
    FileIdentity identity;
    auto written = _session->write_other(path, *imported, true, identity);
    if (!written && written.error().kind == ErrorKind::ChangedOnDisk) {
        // The import replaces the file whole: nothing to merge it with.
        switch (_ask_disk_change(path, false)) {
        case DiskChoice::Overwrite:
            written = _session->write_other(path, *imported, false, identity);
            break;
        case DiskChoice::Reload:
            _reload_from_disk();
            return;
        case DiskChoice::SaveAs: {
            auto other = _prompts->save_file(this, qt("dlg_import_save_as"),
                                             {{QStringLiteral("Quillstack Notes"), QStringLiteral("*.tessary")}},
                                             QStringLiteral(".tessary"));
            if (!other)
                return;
            path = to_utf8(*other);
            written = _session->write_other(path, *imported, true, identity);
            break;
        }
        case DiskChoice::Merge:
        case DiskChoice::Cancel:
            return;
        }
    }
    if (!written) {
        _show_error("err_title", "err_import", written.error());
        return;
    }
    _set_data(std::move(*imported));
    _session->set_path(path);
    _session->track(identity);
    wipe(_password); // an imported notebook has no password
    _enter_no_note_state();
    _populate_tree(false, true);
    _modified = false;
    _update_title();
    _status(qt("status_imported", {{"src", file_name_of(legacy)}, {"dst", file_name_of(path_from_utf8(path))}}));
    update_global_config("last_file", path);
}

void QuillstackApp::_export_qsk()
{
    _save_current_note();
    if (!_filepath) {
        _prompts->warning(this, qt("warn_title"), qt("warn_save_first"));
        return;
    }
    if (!_plain_copy_confirmed(this))
        return;
    const fs::path notebook = path_from_utf8(*_filepath);
    const QString initial_name = path_to_qstring(fs::path(notebook.filename()).replace_extension(".qsk"));
    auto chosen = _prompts->save_file(this, qt("dlg_export_qsk"), {qsk_filter(), all_filter()}, QStringLiteral(".qsk"),
                                      path_to_qstring(notebook.parent_path()), initial_name);
    if (!chosen)
        return;
    // Laid out first, so that what the format cannot hold is known before anything is written; the bytes shown
    // in the question are the bytes written.
    auto file = with_busy_cursor([&] { return make_qsk(_data, notebook, qstring_to_path(*chosen)); });
    if (!file) {
        _show_error("err_title", "err_export", file.error());
        return;
    }
    if (const QskLoss &loss = file->loss; loss.characters) {
        const std::string &title = loss.first_note->title();
        const QString text = qt("warn_qsk_loss", {{"chars", local_number(static_cast<long long>(loss.characters))},
                                                  {"notes", local_number(static_cast<long long>(loss.notes))},
                                                  {"title", title.empty() ? std::string(UNTITLED) : title}});
        if (_prompts->choose(this, qt("warn_title"), text, {qt("btn_export_anyway")}) != 0)
            return;
    }
    auto written = with_busy_cursor([&] { return write_qsk(*file); });
    if (!written) {
        _show_error("err_title", "err_export", written.error());
        return;
    }
    const std::string out = path_to_utf8(*written);
    _status(qt("status_qsk", {{"path", out}}));
    _prompts->information(this, qt("exp_qsk_title"), qt("exp_qsk_msg", {{"path", out}}));
}

void QuillstackApp::_export_html5()
{
    _save_current_note();
    if (!_filepath) {
        _prompts->warning(this, qt("warn_title"), qt("warn_save_first"));
        return;
    }
    if (!_plain_copy_confirmed(this))
        return;
    // A notebook named *.html is its own target; export_html5 refuses it rather than replace the notebook, and
    // its message reaches the user at {ex}.
    auto written = with_busy_cursor([&] { return export_html5(_data, path_from_utf8(*_filepath)); });
    if (!written) {
        _show_error("err_title", "err_export", written.error());
        return;
    }
    const std::string out = path_to_utf8(*written);
    _status(qt("status_html5", {{"path", out}}));
    _prompts->information(this, qt("exp_html5_title"), qt("exp_html5_msg", {{"path", out}}));
}

void QuillstackApp::_print_dialog()
{
    _save_current_note();
    // The dialog keeps what was open when it opened; it is application-modal, so none of it changes meanwhile.
    NoteNode *current = _current_node;
    std::optional<std::string> notebook_path = _filepath;
    PrintDialog::open(this, [this, current, notebook_path](PrintDialog &dialog, std::string_view scope_value) {
        const PrintScope scope = parse_print_scope(scope_value).value_or(PrintScope::Current);
        // The other scopes print the whole notebook: one without notes is refused like no note at all.
        if (scope == PrintScope::Current ? !current : _data.notes.empty()) {
            _prompts->warning(&dialog, qt("warn_title"), qt("print_no_note"));
            return;
        }
        if (!notebook_path) {
            _prompts->warning(&dialog, qt("warn_title"), qt("print_no_file"));
            return;
        }
        if (!_plain_copy_confirmed(&dialog))
            return;
        auto pdf = with_busy_cursor([&] { return print_pdf(_data, scope, current, path_from_utf8(*notebook_path)); });
        if (!pdf) {
            _prompts->error(&dialog, qt("err_title"), qt("print_err", {{"ex", pdf.error().message}}));
            return;
        }
        dialog.close();
        _prompts->information(this, qt("print_ok_title"), qt("print_ok_msg", {{"path", path_to_utf8(*pdf)}}));
        if (auto opened = open_file_os(*pdf); !opened)
            _show_error("err_title", "err_doc_open", opened.error());
    });
}

void QuillstackApp::_export_markdown()
{
    _save_current_note();
    if (!_filepath) {
        _prompts->warning(this, qt("warn_title"), qt("warn_save_first"));
        return;
    }
    if (!_plain_copy_confirmed(this))
        return;
    const fs::path notebook = path_from_utf8(*_filepath);
    // A new folder's name (or an empty folder): the export never mixes its files with others.
    auto chosen =
        _prompts->save_file(this, qt("dlg_export_md"), {{QStringLiteral("Markdown"), QStringLiteral("*")}}, QString(),
                            path_to_qstring(notebook.parent_path()), path_to_qstring(notebook.stem()));
    if (!chosen)
        return;
    const fs::path out = qstring_to_path(*chosen);
    auto written = with_busy_cursor([&] { return export_markdown(_data, notebook, out); });
    if (!written) {
        _show_error("err_title", "err_export", written.error());
        return;
    }
    const std::string shown = path_to_utf8(out);
    _status(qt("status_md", {{"path", shown}}));
    _prompts->information(this, qt("exp_md_title"),
                          qt("exp_md_msg", {{"path", shown},
                                            {"notes", std::to_string(written->notes)},
                                            {"images", std::to_string(written->images)},
                                            {"docs", std::to_string(written->docs)}}));
}

std::optional<std::string> QuillstackApp::_import_target(const fs::path &source)
{
    const fs::path base = source.has_filename() ? source : source.parent_path();
    // The import is written plain: the name proposed must not be the open encrypted notebook's own file, which a
    // hasty Enter would replace.
    fs::path proposed = base.stem();
    if (_password && _filepath) {
        const fs::path open_file = path_from_utf8(*_filepath);
        auto names_open = [&](const fs::path &stem) {
            const fs::path name = fs::path(stem).concat(".tessary");
            std::error_code ec;
            return is_same_file(base.parent_path() / name, open_file) ||
                   is_same_file(fs::current_path(ec) / name, open_file);
        };
        for (int n = 2; names_open(proposed); ++n)
            proposed = fs::path(base.stem()).concat("-" + std::to_string(n));
    }
    auto target = _prompts->save_file(this, qt("dlg_import_save_as"),
                                      {{QStringLiteral("Quillstack Notes"), QStringLiteral("*.tessary")}},
                                      QStringLiteral(".tessary"), {}, path_to_qstring(proposed));
    if (!target)
        return std::nullopt;
    return to_utf8(*target);
}

bool QuillstackApp::_adopt_import(NotebookDocument &doc, ImportAttachments &placed, std::string path,
                                  const fs::path &source)
{
    // Written before it replaces the open notebook, as the legacy import does: a failed write leaves the window
    // as it was, and takes away the pictures and documents the import placed beside the target.
    FileIdentity identity;
    auto written = _session->write_other(path, doc, true, identity);
    if (!written && written.error().kind == ErrorKind::ChangedOnDisk) {
        switch (_ask_disk_change(path, false)) {
        case DiskChoice::Overwrite:
            written = _session->write_other(path, doc, false, identity);
            break;
        case DiskChoice::Reload:
            placed.roll_back();
            _reload_from_disk();
            return false;
        case DiskChoice::SaveAs:
            // Another folder would need the attachments there: the import is started again instead.
        case DiskChoice::Merge: // not offered: an import replaces the notebook
        case DiskChoice::Cancel:
            placed.roll_back();
            return false;
        }
    }
    if (!written) {
        placed.roll_back();
        _show_error("err_title", "err_import", written.error());
        return false;
    }
    _set_data(std::move(doc));
    _session->set_path(path);
    _session->track(identity);
    wipe(_password); // an imported notebook has no password
    _enter_no_note_state();
    _populate_tree(false, true);
    _modified = false;
    _update_title();
    _status(qt("status_imported", {{"src", file_name_of(source)}, {"dst", file_name_of(path_from_utf8(path))}}));
    update_global_config("last_file", path);
    return true;
}

template <typename Import, typename Message>
void QuillstackApp::_finish_import(const fs::path &source, Import import, Message message)
{
    auto target = _import_target(source);
    if (!target)
        return;
    auto imported = with_busy_cursor([&] { return import(source, path_from_utf8(*target)); });
    if (!imported) {
        _show_error("err_title", "err_import", imported.error());
        return;
    }
    const auto summary = imported->summary;
    if (!_adopt_import(imported->doc, imported->placed, *target, source))
        return;
    _prompts->information(this, qt("imp_done_title"), message(summary));
}

void QuillstackApp::_import_markdown()
{
    if (!_confirm_discard())
        return;
    auto folder = _prompts->open_folder(this, qt("dlg_import_md"));
    if (!folder)
        return;
    _finish_import(qstring_to_path(*folder), import_markdown, [](const MarkdownImportSummary &s) {
        return qt("imp_md_msg", {{"notes", std::to_string(s.notes)},
                                 {"images", std::to_string(s.images)},
                                 {"docs", std::to_string(s.docs)},
                                 {"hidden", std::to_string(s.hidden)},
                                 {"not_text", std::to_string(s.not_text)},
                                 {"outside", std::to_string(s.outside)}});
    });
}

void QuillstackApp::_import_cherrytree()
{
    if (!_confirm_discard())
        return;
    auto file =
        _prompts->open_file(this, qt("dlg_import_cherrytree"),
                            {{QStringLiteral("CherryTree"), QStringLiteral("*.ctd *.ctb *.ctz *.ctx")}, all_filter()});
    if (!file)
        return;
    _finish_import(qstring_to_path(*file), import_cherrytree, [](const CherryTreeSummary &s) {
        return qt("imp_ct_msg", {{"notes", std::to_string(s.notes)},
                                 {"images", std::to_string(s.images)},
                                 {"docs", std::to_string(s.docs)},
                                 {"tables", std::to_string(s.tables)},
                                 {"anchors", std::to_string(s.anchors)},
                                 {"other", std::to_string(s.other)}});
    });
}

} // namespace tessary
