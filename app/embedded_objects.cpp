// Embedded images and documents: their drawing in the editor, inserting them from files, the context menus,
// opening documents, and removing attachments through the menus or the Delete and BackSpace keys.
#include "app/embedded_objects.h"
#include "app/ui_text.h"

#include "app/busy_cursor.h"
#include "app/image_insert_dialog.h"
#include "app/menu_keys.h"
#include "app/picture_batch.h"
#include "app/quillstack_app.h"
#include "app/text_faces.h"
#include "images/image_codec.h"
#include "notebook/attachments.h"
#include "notebook/markers.h"
#include "notebook/notebook_file.h"
#include "notebook/paths.h"
#include "notebook/secrets.h"
#include "notebook/strings.h"
#include "platform/credentials.h"
#include "platform/desktop.h"
#include "platform/qt_text.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <qdrawutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace tessary {

namespace {

using editor_object::ERROR_PROPERTY;

constexpr int PICTURE_PAD = 4;    // on every side of a picture
constexpr int BUTTON_PAD_X = 4;   // left and right of a document button
constexpr int BUTTON_PAD_Y = 2;   // above and below it
constexpr int BUTTON_FRAME = 2;   // the groove
constexpr int BUTTON_INNER_X = 2; // between the groove and the text
constexpr int BUTTON_INNER_Y = 1;

bool is_image(AttachmentKind kind)
{
    return kind == AttachmentKind::Image;
}

// The placement of (kind, name) at position when one stands there, else its first placement in the editor.
std::optional<int> placement(const QTextDocument *doc, AttachmentKind kind, const QString &name,
                             std::optional<int> position)
{
    if (position)
        if (auto o = object_at(doc, *position); o && o->kind == kind && o->name == name)
            return o->position;
    for (const EditorObject &o : all_objects(doc))
        if (o.kind == kind && o.name == name)
            return o.position;
    return std::nullopt;
}

// The credential store's remembered password, as the in-use check asks for it.
std::expected<std::string, Error> remembered_password(const fs::path &notebook)
{
    if (auto password = get_remembered_password(path_to_utf8(notebook)))
        return *password;
    return std::unexpected(other_error("no remembered password"));
}

// The line-break rule before a picture placed at the cursor: a break unless the cursor stands at the start of
// the text, after a line break, or right after another object.
bool needs_break_before(const QTextDocument *doc, int pos)
{
    if (pos <= 0)
        return false;
    QChar before = doc->characterAt(pos - 1);
    if (before == QChar::ParagraphSeparator || before == QChar::LineSeparator || before == u'\n')
        return false;
    return !object_at(doc, pos - 1).has_value();
}

// Focus and caret go back to the editor once an insert command is over, whatever its dialogs ended with: the
// command's button or a closed dialog would otherwise keep the keys typed next.
auto back_to_editor(QTextEdit *editor)
{
    return qScopeGuard([editor] {
        editor->ensureCursorVisible();
        editor->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace

// ---- geometry and look

std::optional<QRect> object_viewport_rect(const QTextEdit *editor, int position)
{
    const QTextDocument *doc = editor->document();
    auto object = object_at(doc, position);
    if (!object)
        return std::nullopt;
    QTextBlock block = doc->findBlock(position);
    QTextLayout *layout = block.layout();
    if (!layout || layout->lineCount() == 0)
        return std::nullopt;
    const int rel = position - block.position();
    QTextLine line = layout->lineForTextPosition(rel);
    if (!line.isValid())
        return std::nullopt;
    QTextCharFormat format;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        QTextFragment f = it.fragment();
        if (f.isValid() && position >= f.position() && position < f.position() + f.length())
            format = f.charFormat();
    }
    QAbstractTextDocumentLayout *dl = doc->documentLayout();
    auto *handler = dynamic_cast<QTextObjectInterface *>(dl->handlerForObject(format.objectType()));
    if (!handler)
        return std::nullopt;
    const QSizeF size = handler->intrinsicSize(const_cast<QTextDocument *>(doc), position, format);
    // Objects are centred on their line.
    const QPointF origin = layout->position();
    const qreal top = line.y() + (line.ascent() + line.descent() - size.height()) / 2;
    QRectF r(origin.x() + line.cursorToX(rel), origin.y() + top, size.width(), size.height());
    r.translate(-editor->horizontalScrollBar()->value(), -editor->verticalScrollBar()->value());
    return r.toAlignedRect();
}

std::optional<EditorObject> object_hit(const QTextEdit *editor, const QPoint &viewport_pos)
{
    const QTextDocument *doc = editor->document();
    QPointF pt(viewport_pos.x() + editor->horizontalScrollBar()->value(),
               viewport_pos.y() + editor->verticalScrollBar()->value());
    const int hit = doc->documentLayout()->hitTest(pt, Qt::FuzzyHit);
    if (hit < 0)
        return std::nullopt;
    // A click on the right half of an object gives the position after it.
    for (int p : {hit, hit - 1}) {
        if (p < 0)
            continue;
        auto rect = object_viewport_rect(editor, p);
        if (rect && rect->contains(viewport_pos))
            return object_at(doc, p);
    }
    return std::nullopt;
}

QString doc_icon(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString ext = dot < 0 ? QString() : name.mid(dot).toLower();
    if (ext == u".pdf")
        return QStringLiteral("📕");
    if (ext == u".doc" || ext == u".docx")
        return QStringLiteral("📘");
    if (ext == u".xls" || ext == u".xlsx")
        return QStringLiteral("📗");
    if (ext == u".ppt" || ext == u".pptx")
        return QStringLiteral("📙");
    return QStringLiteral("📄");
}

QString doc_button_text(const QString &name)
{
    return QStringLiteral("  ") + doc_icon(name) + u' ' + name + QStringLiteral("  ");
}

std::unique_ptr<QTextLayout> doc_button_layout(const QString &name, QPaintDevice *device)
{
    auto layout = std::make_unique<QTextLayout>(doc_button_text(name), ui_font(10), device);
    // The icon in the colour emoji face, as the editor's emoji runs are; the rest in the button's own font,
    // whatever font the editor around it has.
    layout->setFormats({QTextLayout::FormatRange{2, static_cast<int>(doc_icon(name).size()), emoji_run_format()}});
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    line.setNumColumns(static_cast<int>(layout->text().size()));
    layout->endLayout();
    return layout;
}

// ---- the window's operations

void QuillstackApp::_init_embedded_objects()
{
    _image_handler->set_drawing(
        [this](const QTextFormat &format) -> QSizeF {
            const QString error = format.property(ERROR_PROPERTY).toString();
            if (!error.isEmpty()) {
                QFontMetricsF fm(editor->document()->defaultFont());
                return {fm.horizontalAdvance(error), fm.height()};
            }
            auto it = _tk_images.constFind(format.property(editor_object::NAME_PROPERTY).toString());
            if (it == _tk_images.constEnd() || it->isNull())
                return {0, 0};
            return QSizeF(it->width() + 2 * PICTURE_PAD, it->height() + 2 * PICTURE_PAD);
        },
        [this](QPainter *painter, const QRectF &rect, const QTextFormat &format) {
            const QString error = format.property(ERROR_PROPERTY).toString();
            if (!error.isEmpty()) {
                painter->save();
                painter->setFont(editor->document()->defaultFont());
                painter->setPen(editor->palette().color(QPalette::Text));
                painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, error);
                painter->restore();
                return;
            }
            auto it = _tk_images.constFind(format.property(editor_object::NAME_PROPERTY).toString());
            if (it != _tk_images.constEnd() && !it->isNull())
                painter->drawImage(rect.topLeft() + QPointF(PICTURE_PAD, PICTURE_PAD), *it);
        });

    _doc_handler->set_drawing(
        [sizes = std::map<QString, QSizeF>()](const QTextFormat &format) mutable -> QSizeF {
            const QString name = format.property(editor_object::NAME_PROPERTY).toString();
            auto it = sizes.find(name);
            if (it == sizes.end()) {
                const auto text = doc_button_layout(name, nullptr);
                const QTextLine line = text->lineAt(0);
                it = sizes
                         .emplace(name,
                                  QSizeF(line.naturalTextWidth() + 2 * (BUTTON_FRAME + BUTTON_INNER_X + BUTTON_PAD_X),
                                         line.height() + 2 * (BUTTON_FRAME + BUTTON_INNER_Y + BUTTON_PAD_Y)))
                         .first;
            }
            return it->second;
        },
        [](QPainter *painter, const QRectF &rect, const QTextFormat &format) {
            const QRectF button = rect.adjusted(BUTTON_PAD_X, BUTTON_PAD_Y, -BUTTON_PAD_X, -BUTTON_PAD_Y);
            painter->save();
            painter->fillRect(button, QColor("#f0f4ff"));
            // A groove: a sunken shade line with its raised inner partner.
            qDrawShadeRect(painter, button.toAlignedRect(), QApplication::palette(), true, 1, 0);
            painter->setPen(QColor("#1a3a6b"));
            const auto text =
                doc_button_layout(format.property(editor_object::NAME_PROPERTY).toString(), painter->device());
            const QTextLine line = text->lineAt(0);
            text->draw(painter, QPointF(button.left() + (button.width() - line.naturalTextWidth()) / 2,
                                        button.top() + (button.height() - line.height()) / 2));
            painter->restore();
        });

    _ask_image_options = [this](const QString &source) -> std::optional<std::pair<int, int>> {
        auto options =
            ImageInsertDialog::ask(this, source, [this](QWidget *over, const QString &title, const QString &text) {
                prompts().error(over, title, text);
            });
        if (!options)
            return std::nullopt;
        return std::pair{options->max_width, options->quality};
    };
}

void QuillstackApp::_render_image(const QString &name, bool at_cursor)
{
    if (!_filepath)
        return;
    auto file = resolve_attachment(path_from_utf8(*_filepath), AttachmentKind::Image, to_utf8(name));
    std::error_code ec;
    if (!file || !fs::is_regular_file(*file, ec)) {
        if (!file || at_cursor || !_keep_missing_attachments())
            return;
        // Not here yet (another program's change listed it): shown as missing, its marker kept by the flush as
        // a damaged picture's is, until the file arrives and the note is shown again.
        QTextCursor cursor = editor->textCursor();
        cursor.movePosition(QTextCursor::End);
        QTextCharFormat f = object_format(AttachmentKind::Image, name);
        f.setProperty(ERROR_PROPERTY, qt("obj_missing", {{"name", to_utf8(name)}}));
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), f);
        cursor.setCharFormat(QTextCharFormat());
        _img_index.insert(name, object_tag(AttachmentKind::Image, name));
        _missing_shown.insert(to_utf8(name));
        return;
    }

    // While a note loads, its pictures are prepared together on several threads.
    std::optional<ShownPicture> prepared;
    if (_loading && !at_cursor && _current_node) {
        if (_picture_batch && !_picture_batch->serves(_current_node, *_filepath))
            _picture_batch.reset();
        if (!_picture_batch) {
            auto files = shown_picture_files(*_current_node, path_from_utf8(*_filepath));
            if (PictureBatch::worker_count(files.size()) > 0)
                _picture_batch = std::make_unique<PictureBatch>(_current_node, *_filepath, std::move(files));
        }
        if (_picture_batch) {
            prepared = _picture_batch->take(*file);
            if (_picture_batch->exhausted())
                _picture_batch.reset();
        }
    }
    if (!prepared)
        prepared = prepare_picture(*file);
    const QString failure = prepared->failure;
    if (failure.isEmpty())
        _tk_images.insert(name, prepared->image);

    QTextDocument *doc = editor->document();
    QTextCursor cursor = editor->textCursor();
    if (!at_cursor)
        cursor.movePosition(QTextCursor::End);
    cursor.clearSelection(); // placed at the cursor: a selection is never replaced
    if (at_cursor && needs_break_before(doc, cursor.position()))
        cursor.insertText(QStringLiteral("\n"), QTextCharFormat());
    if (failure.isEmpty()) {
        _insert_object(cursor, AttachmentKind::Image, name);
    } else {
        // The error text stands as one object of the image: it shows the message, and the flush writes the
        // image's marker back in its place, so a damaged picture keeps its reference.
        QTextCharFormat f = object_format(AttachmentKind::Image, name);
        f.setProperty(ERROR_PROPERTY, QStringLiteral("[Erro ao exibir %1: %2]").arg(name, failure));
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), f);
        cursor.setCharFormat(QTextCharFormat());
    }
    if (at_cursor) {
        cursor.insertText(QStringLiteral("\n"), QTextCharFormat());
        editor->setTextCursor(cursor);
    }
    _img_index.insert(name, object_tag(AttachmentKind::Image, name));
}

void QuillstackApp::_render_doc(const QString &name, bool at_cursor)
{
    QTextCursor cursor = editor->textCursor();
    if (!at_cursor)
        cursor.movePosition(QTextCursor::End);
    cursor.clearSelection(); // placed at the cursor: a selection is never replaced
    _insert_object(cursor, AttachmentKind::Doc, name);
    if (at_cursor)
        editor->setTextCursor(cursor);
}

void QuillstackApp::_insert_image()
{
    if (!_current_node) {
        prompts().warning(this, qt("warn_title"), qt("dlg_select_note"));
        return;
    }
    const auto refocus = back_to_editor(editor);
    if (!_filepath) {
        prompts().warning(this, qt("warn_title"), qt("dlg_save_first_img"));
        return;
    }
    auto source =
        prompts().open_file(this, qt("dlg_img_select"),
                            {{QStringLiteral("Imagens"), QStringLiteral("*.png *.jpg *.jpeg *.gif *.bmp *.webp")},
                             {QStringLiteral("Todos"), QStringLiteral("*.*")}});
    if (!source)
        return;
    // The preview would wait forever on a named pipe; anything but a regular file is refused before it.
    if (std::string refusal = not_regular_file(qstring_to_path(*source)); !refusal.empty()) {
        _show_error("err_title", "err_image", other_error(std::move(refusal)));
        return;
    }
    const int position = editor->textCursor().position();
    auto options = _ask_image_options(*source);
    if (!options)
        return;
    QTextCursor back = editor->textCursor();
    back.setPosition(std::min(position, editor->document()->characterCount() - 1));
    editor->setTextCursor(back);

    const fs::path notebook = path_from_utf8(*_filepath);
    const fs::path src = qstring_to_path(*source);
    auto placed = with_busy_cursor([&] {
        return place_attachment(notebook, AttachmentKind::Image, src,
                                [src, width = options->first, quality = options->second](const fs::path &target) {
                                    return write_picture_file(src, target, width, quality);
                                });
    });
    if (!placed) {
        _show_error("err_title", "err_image", placed.error());
        return;
    }
    switch (placed->outcome) {
    case PlaceOutcome::Existing:
        _status(qt("status_img_exists", placed->name));
        break;
    case PlaceOutcome::Reused:
        _status(qt("status_img_reused", placed->name));
        break;
    case PlaceOutcome::Written: {
        std::error_code ec;
        auto stored = resolve_attachment(notebook, AttachmentKind::Image, placed->name);
        const std::uintmax_t size = stored ? fs::file_size(*stored, ec) : 0;
        if (ec) {
            _show_error("err_title", "err_image", other_error(ec.message()));
            return;
        }
        _status(to_qstring(t("status_img_inserted",
                             {{"name", placed->name}, {"kb", local_number(static_cast<long long>(size / 1024))}})));
        break;
    }
    }
    _current_node->add_name(AttachmentKind::Image, placed->name);
    _render_image(to_qstring(placed->name), true);
    _modified = true;
}

void QuillstackApp::_insert_doc()
{
    if (!_current_node) {
        prompts().warning(this, qt("warn_title"), qt("dlg_select_note"));
        return;
    }
    const auto refocus = back_to_editor(editor);
    if (!_filepath) {
        prompts().warning(this, qt("warn_title"), qt("dlg_save_first"));
        return;
    }
    auto source = prompts().open_file(
        this, qt("dlg_doc_select"),
        {{QStringLiteral("Documentos"), QStringLiteral("*.pdf *.doc *.docx *.xls *.xlsx *.ppt *.pptx *.txt *.csv")},
         {QStringLiteral("Todos"), QStringLiteral("*.*")}});
    if (!source)
        return;
    const int position = editor->textCursor().position();
    const fs::path src = qstring_to_path(*source);
    auto placed = with_busy_cursor([&] {
        return place_attachment(path_from_utf8(*_filepath), AttachmentKind::Doc, src,
                                [&src](const fs::path &target) { return copy_file_with_times(src, target); });
    });
    if (!placed) {
        _show_error("err_title", "err_insert_doc", placed.error());
        return;
    }
    switch (placed->outcome) {
    case PlaceOutcome::Existing:
        _status(qt("status_doc_exists", placed->name));
        break;
    case PlaceOutcome::Reused:
        _status(qt("status_doc_reused", placed->name));
        break;
    case PlaceOutcome::Written:
        _status(qt("status_doc_inserted", placed->name));
        break;
    }
    _current_node->add_name(AttachmentKind::Doc, placed->name);
    QTextCursor back = editor->textCursor();
    back.setPosition(std::min(position, editor->document()->characterCount() - 1));
    editor->setTextCursor(back);
    _render_doc(to_qstring(placed->name), true);
    _modified = true;
}

void QuillstackApp::_editor_context(const QPoint &pos)
{
    const QPoint global = editor->viewport()->mapToGlobal(pos);
    std::optional<EditorObject> found = object_hit(editor, pos);
    if (found && found->kind == AttachmentKind::Doc) {
        _doc_context(global, found->name, found->position); // the button's own menu
        return;
    }
    if (!found)
        found = object_at(editor->document(), _char_at(pos));

    QMenu menu(this);
    menu.setTearOffEnabled(false);
    std::vector<std::pair<QAction *, std::function<void()>>> actions;
    // Texts hold names: an "&" in one is shown, not taken for a mnemonic. The keys are shown only (the editor has
    // them itself).
    auto add = [&](const QString &text, QKeySequence::StandardKey key, std::function<void()> run) {
        QAction *a = menu.addAction(menu_literal(text));
        if (key != QKeySequence::UnknownKey) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WidgetShortcut);
        }
        actions.emplace_back(a, std::move(run));
    };
    constexpr QKeySequence::StandardKey NO_KEY = QKeySequence::UnknownKey;
    if (!found)
        _add_spelling_entries(menu, _char_at(pos), actions);
    if (found && found->kind == AttachmentKind::Image) {
        const QString name = found->name;
        const std::string n = to_utf8(name);
        const int at = found->position;
        add(qt("ctx_copy_image", n), NO_KEY, [this, name] { _copy_item(AttachmentKind::Image, name); });
        add(qt("ctx_remove_image", n), NO_KEY, [this, name, at] { _remove_image(name, at); });
        menu.addSeparator();
    }
    if (found && found->kind == AttachmentKind::Doc) {
        const QString name = found->name;
        const std::string n = to_utf8(name);
        const int at = found->position;
        add(qt("ctx_copy_doc", n), NO_KEY, [this, name] { _copy_item(AttachmentKind::Doc, name); });
        add(qt("ctx_open_doc", n), NO_KEY, [this, name] { _open_doc(name); });
        add(qt("ctx_remove_doc", n), NO_KEY, [this, name, at] { _remove_doc(name, at); });
        menu.addSeparator();
    }
    add(qt("ctx_undo_edit"), QKeySequence::Undo, [this] { editor->undo(); });
    add(qt("ctx_redo"), QKeySequence::Redo, [this] { editor->redo(); });
    menu.addSeparator();
    add(qt("ctx_cut"), QKeySequence::Cut, [this] { editor->cut(); });
    // text only: objects stay off the object clipboard
    add(qt("ctx_copy"), QKeySequence::Copy, [this] { editor->copy(); });
    add(qt("ctx_paste"), QKeySequence::Paste, [this] {
        const auto refocus = back_to_editor(editor); // a menu opened with the keyboard need not have it
        if (!_on_paste())
            editor->paste();
    });
    add(qt("ctx_select_all"), QKeySequence::SelectAll, [this] { editor->selectAll(); });
    menu.addSeparator();
    add(qt("ctx_save"), QKeySequence::Save, [this] { _save_file(); });
    give_mnemonics(&menu);

    QAction *chosen = prompts().popup_menu(menu, global);
    for (auto &[action, run] : actions)
        if (action == chosen && chosen) {
            run();
            break;
        }
}

void QuillstackApp::_doc_context(const QPoint &global_pos, const QString &name, std::optional<int> position)
{
    QMenu menu(this);
    menu.setTearOffEnabled(false);
    const std::string n = to_utf8(name);
    QAction *copy = menu.addAction(menu_literal(qt("ctx_copy_doc", n)));
    QAction *open = menu.addAction(menu_literal(qt("ctx_open_doc", n)));
    QAction *remove = menu.addAction(menu_literal(qt("ctx_remove_doc", n)));
    give_mnemonics(&menu);
    QAction *chosen = prompts().popup_menu(menu, global_pos);
    if (!chosen)
        return;
    if (chosen == copy)
        _copy_item(AttachmentKind::Doc, name);
    else if (chosen == open)
        _open_doc(name);
    else if (chosen == remove)
        _remove_doc(name, position);
}

void QuillstackApp::_open_doc(const QString &name)
{
    if (!_filepath)
        return;
    const fs::path notebook = path_from_utf8(*_filepath);
    const std::string n = to_utf8(name);
    auto file = resolve_attachment(notebook, AttachmentKind::Doc, n);
    std::error_code ec;
    if (!file || !fs::is_regular_file(*file, ec)) {
        const fs::path looked = file ? *file : attachment_folder(notebook, AttachmentKind::Doc) / path_from_utf8(n);
        prompts().warning(this, qt("warn_not_found"),
                          to_qstring(t("err_doc_not_found", {{"path", path_to_utf8(looked)}})));
        return;
    }
    if (auto r = open_file_os(*file); !r)
        _show_error("err_title", "err_doc_open", r.error());
}

bool QuillstackApp::_on_doc_button_mouse(QMouseEvent *e)
{
    // Only the button itself takes the mouse: the space around it belongs to the text.
    auto button_at = [this](const QPoint &pos) -> std::optional<EditorObject> {
        auto hit = object_hit(editor, pos);
        if (!hit || hit->kind != AttachmentKind::Doc)
            return std::nullopt;
        auto rect = object_viewport_rect(editor, hit->position);
        if (!rect || !rect->adjusted(BUTTON_PAD_X, BUTTON_PAD_Y, -BUTTON_PAD_X, -BUTTON_PAD_Y).contains(pos))
            return std::nullopt;
        return hit;
    };
    const QPoint pos = e->position().toPoint();
    if (e->type() == QEvent::MouseMove) {
        if (_pressed_doc)
            return true; // held on a button: no selection is dragged out of it
        if (e->buttons() != Qt::NoButton || !button_at(pos))
            return false;
        editor->viewport()->setCursor(Qt::PointingHandCursor);
        return true;
    }
    if (e->button() != Qt::LeftButton)
        return false;
    auto hit = button_at(pos);
    switch (e->type()) {
    case QEvent::MouseButtonPress:
        if (!hit)
            return false;
        _pressed_doc = hit;
        return true; // the text cursor and selection stay where they were
    case QEvent::MouseButtonRelease: {
        // Opens like a push button: released over the button it was pressed on.
        const std::optional<EditorObject> pressed = std::exchange(_pressed_doc, std::nullopt);
        if (!pressed)
            return false;
        if (hit && hit->position == pressed->position && hit->name == pressed->name)
            _open_doc(hit->name);
        return true;
    }
    case QEvent::MouseButtonDblClick:
        return hit.has_value(); // the second press of a double click opens nothing more
    default:
        return false;
    }
}

namespace {

struct RemovalTexts
{
    const char *title, *message, *removed_here, *removed, *warn, *placement_removed;
};

constexpr RemovalTexts IMAGE_REMOVAL{"dlg_remove_image_title", "dlg_remove_image_msg", "status_img_removed_here",
                                     "status_img_removed",     "warn_file_remove",     "status_img_placement_removed"};
constexpr RemovalTexts DOC_REMOVAL{"dlg_remove_doc_title", "dlg_remove_doc_msg", "status_doc_removed_here",
                                   "status_doc_removed",   "warn_doc_remove",    "status_doc_placement_removed"};

} // namespace

namespace {

// The body of _remove_image and _remove_doc.
void remove_attachment(QuillstackApp &w, AttachmentKind kind, const QString &name, std::optional<int> position)
{
    if (!w._current_node)
        return;
    const RemovalTexts &texts = is_image(kind) ? IMAGE_REMOVAL : DOC_REMOVAL;
    const std::string n = to_utf8(name);
    if (!w.prompts().yes_no_default_no(&w, qt(texts.title), qt(texts.message, n)))
        return;
    const std::optional<int> pos = placement(w.editor->document(), kind, name, position);
    auto take_out = [&] {
        QTextCursor c(w.editor->document());
        c.setPosition(*pos);
        c.setPosition(*pos + 1, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    };
    if (pos && w._object_tracker->count(kind, name) > 1) {
        // Placed more than once in this note: that one placement goes, the name and its file stay for the others.
        take_out();
        w._status(qt(texts.placement_removed, n));
        w._modified = true;
        w._save_current_note();
        if (w._filepath)
            (void)w._write_notebook_quietly();
        return;
    }
    // A deleted note that an undo can bring back still uses its files: this one waits for a save after which
    // no such note lists it.
    const bool held = !is_used_elsewhere(w._data, w._current_node, n, kind) && w._tree_undo.holds(kind, n);
    const bool used = held || is_used_elsewhere(w._data, w._current_node, n, kind);
    if (held)
        w._unlisted_since_save.insert({kind, n});
    // The name goes first: this removal is the menu's, with its file handled here and now, not one of an edit
    // that an undo could take back.
    w._current_node->remove_name(kind, n);
    if (pos)
        take_out();
    if (is_image(kind)) {
        w._tk_images.remove(name);
        w._img_index.remove(name);
    }
    if (w._filepath) {
        auto fate = delete_unless_used(path_from_utf8(*w._filepath), kind, n, used, remembered_password);
        if (!fate)
            w.prompts().warning(&w, qt("warn_title"), to_qstring(t(texts.warn, {{"ex", fate.error().message}})));
        else if (*fate == FileFate::InUse)
            w._status(qt(texts.removed_here, n));
        else if (*fate == FileFate::Deleted)
            w._status(qt(texts.removed, n));
    }
    w._modified = true;
    w._save_current_note();
    if (w._filepath) // a failed write stays unreported: the change is in memory and the notebook stays modified
        (void)w._write_notebook_quietly();
}

} // namespace

void QuillstackApp::_remove_image(const QString &name, std::optional<int> position)
{
    remove_attachment(*this, AttachmentKind::Image, name, position);
}

void QuillstackApp::_remove_doc(const QString &name, std::optional<int> position)
{
    remove_attachment(*this, AttachmentKind::Doc, name, position);
}

bool QuillstackApp::_on_delete_key(QKeyEvent *)
{
    // Whatever the key removes (with any modifier, a word, a cut), the objects that leave the text are handled
    // by _on_objects_changed once the edit is done; the key's own deletion goes on.
    return false;
}

void QuillstackApp::_on_objects_changed(const std::vector<ObjectTracker::Key> &gone,
                                        const std::vector<ObjectTracker::Key> &back)
{
    if (_loading || !_current_node)
        return;
    // An object whose last placement left the text leaves the note's list; its file waits for the save that no
    // longer lists it anywhere, so that an undo can bring it back whole.
    for (const auto &[kind, name] : gone) {
        const std::string n = to_utf8(name);
        if (!_current_node->remove_name(kind, n))
            continue;
        _dropped_by_edit.insert({kind, n});
        _unlisted_since_save.insert({kind, n});
        if (is_image(kind))
            _img_index.remove(name); // the picture stays cached for an undo
    }
    for (const auto &[kind, name] : back) {
        const std::string n = to_utf8(name);
        if (_dropped_by_edit.erase({kind, n}) == 0)
            continue;
        _current_node->add_name(kind, n);
        if (is_image(kind))
            _img_index.insert(name, object_tag(kind, name));
    }
}

void QuillstackApp::_delete_unlisted_files()
{
    if (!_filepath)
        return;
    const fs::path notebook = path_from_utf8(*_filepath);
    std::set<std::pair<AttachmentKind, std::string>> still_held;
    for (const auto &[kind, name] : _unlisted_since_save) {
        if (is_used_elsewhere(_data, nullptr, name, kind))
            continue; // a note lists it again (pasted, or never left another note)
        if (_tree_undo.holds(kind, name)) {
            still_held.insert({kind, name}); // a deleted note that an undo brings back lists it
            continue;
        }
        // Failures to delete are ignored: the file stays, and nothing lists it.
        (void)delete_unless_used(notebook, kind, name, false, remembered_password);
    }
    _unlisted_since_save = std::move(still_held);
}

} // namespace tessary
