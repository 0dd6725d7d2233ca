// The object clipboard (references to attachments copied out of a note) and pasting from the system clipboard:
// pictures and file lists, read through Qt's clipboard on every platform.
#include "app/busy_cursor.h"
#include "app/quillstack_app.h"
#include "app/ui_text.h"

#include "images/image_codec.h"
#include "notebook/attachments.h"
#include "notebook/strings.h"
#include "platform/qt_text.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace tessary {

namespace {

QString qt_n(const char *key, std::size_t n)
{
    return to_qstring(t(key, {{"n", local_number(static_cast<long long>(n))}}));
}

bool is_image_extension(const std::string &ext)
{
    for (const char *e : {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp"})
        if (ext == e)
            return true;
    return false;
}

bool is_doc_extension(const std::string &ext)
{
    for (const char *e : {".pdf", ".doc", ".docx", ".xls", ".xlsx", ".ppt", ".pptx", ".txt", ".csv"})
        if (ext == e)
            return true;
    return false;
}

// Whether a copy that offers a picture stands for the picture. On Windows it always does. Elsewhere a spreadsheet
// or a word processor offers its text together with a picture of it, and the text is what the user copied; a
// screenshot tool offers the picture alone, a browser's "copy image" at most the picture's own address beside it.
bool picture_is_the_copy(const QMimeData &mime)
{
#ifdef Q_OS_WIN
    Q_UNUSED(mime);
    return true;
#else
    const QString text = mime.hasText() ? mime.text().trimmed() : QString();
    if (text.isEmpty())
        return true;
    static const QRegularExpression white(QStringLiteral("\\s"));
    if (text.contains(white))
        return false;
    const QUrl address(text, QUrl::StrictMode);
    static const QStringList schemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                                     QStringLiteral("data"), QStringLiteral("ftp")};
    return address.isValid() && schemes.contains(address.scheme().toLower());
#endif
}

} // namespace

void QuillstackApp::_on_system_clipboard_changed()
{
    if (_internal_clipboard.empty())
        return;
    // Our own copies (the editor's text copy) leave the object clipboard as it is; another program's takes over.
    const QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->ownsClipboard())
        return;
    if (editor->made(clipboard->mimeData()))
        return;
    _internal_clipboard.clear();
}

bool QuillstackApp::_on_copy()
{
    if (!_current_node)
        return false;
    const QTextCursor cursor = editor->textCursor();
    if (!cursor.hasSelection())
        return false;
    const int start = cursor.selectionStart(), end = cursor.selectionEnd();
    const std::vector<EditorObject> objects = all_objects(editor->document());

    std::vector<std::pair<AttachmentKind, QString>> items;
    for (AttachmentKind kind : {AttachmentKind::Image, AttachmentKind::Doc}) {
        for (const std::string &n : _current_node->names(kind)) {
            const QString name = to_qstring(n);
            for (const EditorObject &o : objects) {
                if (o.kind != kind || o.name != name)
                    continue;
                // Any of its placements in the selection: a name placed twice is copied from either place.
                if (o.position >= start && o.position < end) {
                    items.emplace_back(kind, name);
                    break;
                }
            }
        }
    }
    if (items.empty())
        return false; // the standard copy puts the selected text (without objects) on the system clipboard
    _internal_clipboard = std::move(items);
    _status(qt_n("status_copied", _internal_clipboard.size()));
    return true;
}

void QuillstackApp::_copy_item(AttachmentKind kind, const QString &name)
{
    _internal_clipboard = {{kind, name}};
    _status(qt_n("status_copied", 1));
}

bool QuillstackApp::_on_paste()
{
    if (!_current_node || !_filepath)
        return false;

    if (!_internal_clipboard.empty()) {
        for (const auto &[kind, name] : _internal_clipboard) {
            _current_node->add_name(kind, to_utf8(name));
            if (kind == AttachmentKind::Image)
                _render_image(name, true);
            else
                _render_doc(name, true);
        }
        _modified = true;
        _status(qt_n("status_pasted", _internal_clipboard.size()));
        return true;
    }

    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *mime = clipboard ? clipboard->mimeData() : nullptr;
    if (!mime)
        return false;
    if (mime->hasImage() && picture_is_the_copy(*mime)) {
        const QImage picture = qvariant_cast<QImage>(mime->imageData());
        if (picture.isNull())
            return false;
        return _paste_image_from_pil(picture).has_value(); // failures are silent: the text paste follows
    }
    if (mime->hasUrls())
        return _paste_files(mime->urls()); // a copied file list
    return false;
}

namespace {

// The local files of a file list; percent-escapes are decoded by QUrl.
QStringList local_files(const QList<QUrl> &urls)
{
    QStringList files;
    for (const QUrl &url : urls)
        if (url.isLocalFile())
            files << url.toLocalFile();
    return files;
}

} // namespace

bool QuillstackApp::_paste_files(const QList<QUrl> &urls)
{
    const QStringList files = local_files(urls);
    if (files.isEmpty())
        return false;
    for (const QString &file : files) {
        const std::string ext = extension_lower(qstring_to_path(file));
        std::expected<void, Error> r;
        if (is_image_extension(ext))
            r = _paste_image_from_file(file);
        else if (is_doc_extension(ext))
            r = _paste_doc_from_file(file);
        if (!r)
            return false; // no attachment folder: the whole paste ends, the text paste follows
    }
    return true; // even when no file was of a kind we take
}

bool QuillstackApp::_takes_dropped_files(const QMimeData &mime) const
{
    // As a paste: without a note or a notebook path, the editor's own text drop decides.
    return _current_node && _filepath && !editor->isReadOnly() && mime.hasUrls() && !local_files(mime.urls()).isEmpty();
}

bool QuillstackApp::_on_editor_drop(QDropEvent *event)
{
    const QMimeData *mime = event->mimeData();
    if (!mime || !_takes_dropped_files(*mime))
        return false; // text, and a drag out of the editor itself (which carries text only), drop as usual
    const int at = editor->cursorForPosition(event->position().toPoint()).position();
    // The editor's drop caret goes, as when the drag leaves.
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(editor->viewport(), &leave);
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(at);
    editor->setTextCursor(cursor);
    if (!_paste_files(mime->urls()))
        editor->insert_text_of(mime); // the text paste that follows a failed file paste
    // A copy, never a move: the file manager keeps its files.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The keys typed next go on after what was dropped, though the drag came from another program's window.
    activateWindow();
    editor->setFocus(Qt::OtherFocusReason);
    return true;
}

std::expected<void, Error> QuillstackApp::_paste_image_from_pil(const QImage &picture)
{
    const fs::path notebook = path_from_utf8(*_filepath);
    if (auto folder = images_dir(notebook); !folder)
        return std::unexpected(folder.error());
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    std::expected<Placed, Error> placed = std::unexpected(other_error("no temporary file"));
    {
        // Created exclusively with owner-only access; removed when it goes out of scope, whatever happened.
        QTemporaryFile temp(QDir::tempPath() + QStringLiteral("/tessary-clipboard-XXXXXX.png"));
        if (!temp.open())
            return std::unexpected(other_error(to_utf8(temp.errorString())));
        const fs::path temp_path = qstring_to_path(temp.fileName());
        temp.close();
        if (auto written = write_png(picture_from_image(picture), temp_path, false); !written)
            return std::unexpected(written.error());
        placed = place_clipboard_image(notebook, temp_path, now);
    }
    if (!placed)
        return std::unexpected(placed.error());
    if (placed->outcome == PlaceOutcome::Reused)
        _status(qt("status_img_reused", placed->name));
    else
        _status(qt("status_img_pasted", placed->name));
    _current_node->add_name(AttachmentKind::Image, placed->name);
    _render_image(to_qstring(placed->name), true);
    _modified = true;
    return {};
}

namespace {

struct PasteTexts
{
    AttachmentKind kind;
    const char *exists, *reused, *pasted, *error;
};

constexpr PasteTexts IMAGE_PASTE{AttachmentKind::Image, "status_img_exists", "status_img_reused", "status_img_pasted",
                                 "err_paste_img"};
constexpr PasteTexts DOC_PASTE{AttachmentKind::Doc, "status_doc_exists", "status_doc_reused", "status_doc_pasted",
                               "err_paste_doc"};

// The body of _paste_image_from_file and _paste_doc_from_file.
std::expected<void, Error> paste_file(QuillstackApp &w, const PasteTexts &texts, const QString &path)
{
    const int position = w.editor->textCursor().position();
    const fs::path notebook = path_from_utf8(*w._filepath);
    auto folder = texts.kind == AttachmentKind::Image ? images_dir(notebook) : docs_dir(notebook);
    if (!folder)
        return std::unexpected(folder.error());
    const fs::path source = qstring_to_path(path);
    StoreWriter writer =
        texts.kind == AttachmentKind::Image
            // a pasted picture file keeps its size; JPEG at quality 85
            ? StoreWriter([source](const fs::path &target) { return write_picture_file(source, target, 0, 85); })
            : StoreWriter([source](const fs::path &target) { return copy_file_with_times(source, target); });
    auto placed = with_busy_cursor([&] { return place_attachment(notebook, texts.kind, source, writer); });
    if (!placed) {
        w._show_error("err_title", texts.error, placed.error());
        return {};
    }
    switch (placed->outcome) {
    case PlaceOutcome::Existing:
        w._status(qt(texts.exists, placed->name));
        break;
    case PlaceOutcome::Reused:
        w._status(qt(texts.reused, placed->name));
        break;
    case PlaceOutcome::Written:
        w._status(qt(texts.pasted, placed->name));
        break;
    }
    w._current_node->add_name(texts.kind, placed->name);
    QTextCursor back = w.editor->textCursor();
    back.setPosition(std::min(position, w.editor->document()->characterCount() - 1));
    w.editor->setTextCursor(back);
    if (texts.kind == AttachmentKind::Image)
        w._render_image(to_qstring(placed->name), true);
    else
        w._render_doc(to_qstring(placed->name), true);
    w._modified = true;
    return {};
}

} // namespace

std::expected<void, Error> QuillstackApp::_paste_image_from_file(const QString &path)
{
    return paste_file(*this, IMAGE_PASTE, path);
}

std::expected<void, Error> QuillstackApp::_paste_doc_from_file(const QString &path)
{
    return paste_file(*this, DOC_PASTE, path);
}

} // namespace tessary
