// Embedded images and documents: their drawing in the editor, inserting them from files, the context menus,
// opening documents, and removing attachments through the menus or the Delete and BackSpace keys.
#include "app/embedded_objects.h"
#include "app/ui_text.h"

#include "app/image_insert_dialog.h"
#include "app/quillstack_app.h"
#include "app/busy_cursor.h"
#include "notebook/secrets.h"
#include "notebook/attachments.h"
#include "notebook/paths.h"
#include "platform/credentials.h"
#include "platform/desktop.h"
#include "images/image_codec.h"
#include "notebook/markers.h"
#include "notebook/notebook_file.h"
#include "platform/qt_text.h"
#include "notebook/strings.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QThread>
#include <QThreadPool>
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

// A picture that could not be shown carries its error text here; it still flushes back to its marker.
constexpr int ERROR_PROPERTY = QTextFormat::UserProperty + 3;

constexpr int PICTURE_BOX_W = 600;
constexpr int PICTURE_BOX_H = 400;
constexpr int PICTURE_PAD = 4;     // on every side of a picture
constexpr int BUTTON_PAD_X = 4;    // left and right of a document button
constexpr int BUTTON_PAD_Y = 2;    // above and below it
constexpr int BUTTON_FRAME = 2;    // the groove
constexpr int BUTTON_INNER_X = 2;  // between the groove and the text
constexpr int BUTTON_INNER_Y = 1;

using tessary::qt; // the overloads without a name, beside the one below

QString qt(const char *key, const std::string &name)
{
    return to_qstring(t(key, {{"name", name}}));
}

QFont button_font()
{
    QFont f(QStringLiteral("Segoe UI"));
    f.setPointSize(10);
    return f;
}

bool is_image(AttachmentKind kind)
{
    return kind == AttachmentKind::Image;
}

// The first placement of (kind, name) in the editor, if any.
std::optional<int> first_position(const QTextDocument *doc, AttachmentKind kind, const QString &name)
{
    for (const EditorObject &o : all_objects(doc))
        if (o.kind == kind && o.name == name)
            return o.position;
    return std::nullopt;
}

bool is_tessary_file(const fs::path &p)
{
    std::string ext = p.extension().string();
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext == ".tessary";
}

// Whether another notebook of the open notebook's folder lists the name. Only notebooks that open without a
// question count: plain ones, and encrypted ones whose password is remembered.
bool listed_by_other_notebook(const fs::path &notebook, AttachmentKind kind, const std::string &name)
{
    std::error_code ec;
    const fs::path folder = notebook.parent_path().empty() ? fs::path(".") : notebook.parent_path();
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path other = it->path();
        std::error_code fec;
        if (!is_tessary_file(other) || !it->is_regular_file(fec) || fs::equivalent(other, notebook, fec))
            continue;
        auto doc = load_tessary(other, "");
        if (!doc && (doc.error().kind == ErrorKind::Encrypted || doc.error().kind == ErrorKind::WrongPassword)) {
            if (auto password = get_remembered_password(path_to_utf8(other)))
                doc = load_tessary(other, *password);
        }
        if (!doc)
            continue;
        for (const TreeEntry &e : tree_order(*doc))
            if (e.node->lists(kind, name))
                return true;
    }
    return false;
}

enum class FileFate
{
    InUse,   // another note (or another notebook of the folder) lists it: kept
    Deleted,
    Missing, // nothing to delete
    Failed
};

// Deletes the attachment's file unless something still lists it.
std::pair<FileFate, std::string> delete_unless_used(const fs::path &notebook, AttachmentKind kind,
                                                    const std::string &name, bool used_in_notebook)
{
    if (used_in_notebook)
        return {FileFate::InUse, {}};
    auto file = resolve_attachment(notebook, kind, name);
    std::error_code ec;
    if (!file || !fs::is_regular_file(*file, ec))
        return {FileFate::Missing, {}};
    if (listed_by_other_notebook(notebook, kind, name))
        return {FileFate::InUse, {}};
    if (!fs::remove(*file, ec) || ec) {
        std::string message = ec ? ec.message() : std::string("file not removed");
        return {FileFate::Failed, message + ": '" + path_to_utf8(*file) + "'"};
    }
    return {FileFate::Deleted, {}};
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

std::string extension_lower(const fs::path &p)
{
    std::string ext = path_to_utf8(p.extension());
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// A picture file made ready for the editor: decoded at a covering scale and shrunk into the box, or the
// failure's text. Runs on any thread.
struct ShownPicture
{
    QImage image;
    QString failure;
};

ShownPicture prepare_picture(const fs::path &file)
{
    try {
        QSize fitted; // from the file's own size, so a scaled decode gives the same picture size
        auto decoded = decode_image_covering(file, [&fitted](QSize size) {
            fitted = fit_in_box_size(size.width(), size.height(), PICTURE_BOX_W, PICTURE_BOX_H);
            return fitted;
        });
        if (!decoded)
            return {{}, to_qstring(decoded.error().message)};
        if (!fitted.isValid())
            fitted = fit_in_box_size(decoded->width(), decoded->height(), PICTURE_BOX_W, PICTURE_BOX_H);
        QImage shown = fit_for_display(*decoded, fitted.width(), fitted.height());
        if (shown.isNull())
            return {{}, QStringLiteral("cannot display the picture")};
        return {shown, {}};
    } catch (const std::exception &e) {
        return {{}, QString::fromLocal8Bit(e.what())};
    }
}

// What a prepared picture was made from; a file changed since then is prepared again.
struct FileStamp
{
    fs::file_time_type modified{};
    std::uintmax_t size = 0;
    bool operator==(const FileStamp &) const = default;
};

std::optional<FileStamp> stamp_of(const fs::path &file)
{
    std::error_code ec, sec;
    FileStamp stamp{fs::last_write_time(file, ec), fs::file_size(file, sec)};
    if (ec || sec)
        return std::nullopt;
    return stamp;
}

// The pictures of a note being loaded, prepared by worker threads ahead of the editor asking for them one by one
// (decoding and shrinking are most of the time a picture-heavy note takes to show). The editor's own thread takes
// any picture no worker has started yet, so it never waits on a queue. A child of the window; it goes away once
// every picture was taken, or when the event loop runs again.
class PictureBatch final : public QObject
{
public:
    static constexpr const char *OBJECT_NAME = "tessary-picture-batch";
    // Fewer pictures than this are prepared on the spot: starting workers would cost more than it saves.
    static constexpr std::size_t MIN_PICTURES = 3;
    static constexpr int MAX_WORKERS = 8;

    PictureBatch(QObject *parent, const NoteNode *node, const std::string &notebook,
                 std::vector<std::pair<fs::path, int>> files)
        : QObject(parent), _node(node), _notebook(notebook), _shared(std::make_shared<Shared>())
    {
        setObjectName(QString::fromLatin1(OBJECT_NAME));
        for (auto &[file, uses] : files) {
            auto item = std::make_unique<Item>();
            item->file = std::move(file);
            item->uses = uses;
            item->stamp = stamp_of(item->file);
            item->result = item->promise.get_future().share();
            _by_file.emplace(item->file, _shared->items.size());
            _shared->items.push_back(std::move(item));
        }
        const int workers = worker_count(_shared->items.size());
        for (int i = 0; i < workers; ++i)
            QThreadPool::globalInstance()->start([shared = _shared] {
                while (shared->help_once()) {
                }
            });
        QTimer::singleShot(0, this, &QObject::deleteLater);
    }

    ~PictureBatch() override { _shared->cancelled.store(true); }

    // Helpers beside the editor's own thread for that many pictures; none on a single processor.
    static int worker_count(std::size_t pictures)
    {
        if (pictures < MIN_PICTURES)
            return 0;
        return std::max(0, std::min({MAX_WORKERS, QThread::idealThreadCount() - 1, static_cast<int>(pictures) - 1}));
    }

    bool serves(const NoteNode *node, const std::string &notebook) const
    {
        return node == _node && notebook == _notebook;
    }

    // The prepared picture of the file, when this batch holds it and the file is still the one prepared.
    std::optional<ShownPicture> take(const fs::path &file)
    {
        auto found = _by_file.find(file);
        if (found == _by_file.end())
            return std::nullopt;
        Item &item = *_shared->items[found->second];
        if (item.uses <= 0 || !item.stamp || stamp_of(file) != item.stamp)
            return std::nullopt;
        item.prepare_once();
        // While a worker prepares it, help with the pictures that follow rather than wait.
        while (item.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready && _shared->help_once()) {
        }
        ShownPicture shown = item.result.get();
        if (--item.uses == 0)
            item.result = {}; // the editor holds the picture now
        return shown;
    }

    bool exhausted() const
    {
        return std::all_of(_shared->items.begin(), _shared->items.end(),
                           [](const std::unique_ptr<Item> &i) { return i->uses <= 0; });
    }

private:
    struct Item
    {
        fs::path file;
        std::optional<FileStamp> stamp;
        int uses = 0; // markers of the note that show this file; only the editor's thread counts them
        std::atomic<bool> claimed{false};
        std::promise<ShownPicture> promise;
        std::shared_future<ShownPicture> result;

        void prepare_once()
        {
            if (!claimed.exchange(true))
                promise.set_value(prepare_picture(file));
        }
    };
    struct Shared
    {
        std::vector<std::unique_ptr<Item>> items;
        std::atomic<std::size_t> next{0};
        std::atomic<bool> cancelled{false};

        // Prepares the next picture nobody has started; false when none is left.
        bool help_once()
        {
            if (cancelled.load())
                return false;
            const std::size_t i = next.fetch_add(1);
            if (i >= items.size())
                return false;
            items[i]->prepare_once();
            return true;
        }
    };

    const NoteNode *_node;
    std::string _notebook;
    std::shared_ptr<Shared> _shared; // shared with the workers, which may outlive the batch
    std::map<fs::path, std::size_t> _by_file;
};

// The picture files a note shows, in content order, each with the number of its markers: the markers whose
// name the note lists and whose file exists, as the loader shows them.
std::vector<std::pair<fs::path, int>> shown_picture_files(const NoteNode &node, const fs::path &notebook)
{
    std::vector<std::pair<fs::path, int>> files;
    std::map<std::string, std::optional<std::size_t>> seen; // name -> its entry, none when not shown
    const std::string content = node.content();
    for (const ContentPiece &piece : split_markers(content)) {
        if (piece.kind != ContentPiece::Kind::Image)
            continue;
        std::string name(piece.text);
        if (auto known = seen.find(name); known != seen.end()) {
            if (known->second)
                ++files[*known->second].second;
            continue;
        }
        std::optional<std::size_t> &entry = seen[name];
        if (!node.lists(AttachmentKind::Image, name))
            continue;
        auto file = resolve_attachment(notebook, AttachmentKind::Image, name);
        std::error_code ec;
        if (!file || !fs::is_regular_file(*file, ec))
            continue;
        entry = files.size();
        files.emplace_back(std::move(*file), 1);
    }
    return files;
}

// The writer of a picture imported from a file: resized to max_width when wider (max_width <= 0 keeps the
// picture's own size), JPEG at the quality for a .jpg target, otherwise PNG; both optimised.
StoreWriter picture_writer(const fs::path &source, int max_width, int quality)
{
    return [source, max_width, quality](const fs::path &target) -> std::expected<void, Error> {
        QSize full;
        auto decoded = decode_image_covering(source, [&](QSize size) {
            full = size;
            return max_width > 0 && size.width() > max_width ? QSize(max_width, 1) : size;
        });
        if (!decoded)
            return std::unexpected(decoded.error());
        Picture picture = std::move(*decoded);
        if (!full.isValid())
            full = picture.image.size();
        if (max_width > 0 && full.width() > max_width) {
            // The height follows the source's own proportions, cut down to whole pixels.
            const auto height = static_cast<int>(static_cast<qint64>(full.height()) * max_width / full.width());
            picture = resize_lanczos(picture, max_width, std::max(height, 1));
        }
        if (extension_lower(target) == ".jpg") {
            if (needs_rgb_for_jpeg(picture))
                picture = to_rgb(picture);
            return write_jpeg(picture, target, quality);
        }
        return write_png(picture, target, true);
    };
}

// Mouse handling over document buttons: a pointing hand over them, a left click opens the document without
// moving the cursor. Installed after the window's own filter, so it sees the events first.
class DocButtonMouse final : public QObject
{
public:
    explicit DocButtonMouse(QuillstackApp *app) : QObject(app), _app(app) {}

    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() != Qt::LeftButton)
                return false;
            auto hit = button_at(me->position().toPoint());
            if (!hit)
                return false;
            if (event->type() == QEvent::MouseButtonPress)
                _app->_open_doc(hit->name);
            return true; // the text cursor and selection stay where they were
        }
        case QEvent::MouseMove: {
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->buttons() != Qt::NoButton || !button_at(me->position().toPoint()))
                return false;
            _app->editor->viewport()->setCursor(Qt::PointingHandCursor);
            return true;
        }
        default:
            return false;
        }
    }

private:
    std::optional<EditorObject> button_at(const QPoint &pos) const
    {
        auto hit = object_hit(_app->editor, pos);
        if (hit && hit->kind == AttachmentKind::Doc)
            return hit;
        return std::nullopt;
    }

    QuillstackApp *_app;
};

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
    // Objects stand on the base line.
    const QPointF origin = layout->position();
    QRectF r(origin.x() + line.cursorToX(rel), origin.y() + line.y() + line.ascent() - size.height(), size.width(),
             size.height());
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
    const int dot = name.lastIndexOf(u'.');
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
        [](const QTextFormat &format) -> QSizeF {
            QFontMetricsF fm(button_font());
            const QString text = doc_button_text(format.property(editor_object::NAME_PROPERTY).toString());
            return {fm.horizontalAdvance(text) + 2 * (BUTTON_FRAME + BUTTON_INNER_X + BUTTON_PAD_X),
                    fm.height() + 2 * (BUTTON_FRAME + BUTTON_INNER_Y + BUTTON_PAD_Y)};
        },
        [](QPainter *painter, const QRectF &rect, const QTextFormat &format) {
            const QRectF button = rect.adjusted(BUTTON_PAD_X, BUTTON_PAD_Y, -BUTTON_PAD_X, -BUTTON_PAD_Y);
            painter->save();
            painter->fillRect(button, QColor("#f0f4ff"));
            // A groove: a sunken shade line with its raised inner partner.
            qDrawShadeRect(painter, button.toAlignedRect(), QApplication::palette(), true, 1, 0);
            painter->setFont(button_font());
            painter->setPen(QColor("#1a3a6b"));
            painter->drawText(button, Qt::AlignCenter | Qt::TextSingleLine,
                              doc_button_text(format.property(editor_object::NAME_PROPERTY).toString()));
            painter->restore();
        });

    editor->viewport()->installEventFilter(new DocButtonMouse(this));

    _ask_image_options = [this](const QString &source) -> std::optional<std::pair<int, int>> {
        auto options = ImageInsertDialog::ask(this, source, [this](QWidget *over, const QString &title,
                                                                   const QString &text) {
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
    if (!file || !fs::is_regular_file(*file, ec))
        return;

    // While a note loads, its pictures are prepared together on several threads.
    std::optional<ShownPicture> prepared;
    if (_loading && !at_cursor && _current_node) {
        auto *batch = dynamic_cast<PictureBatch *>(
            findChild<QObject *>(QString::fromLatin1(PictureBatch::OBJECT_NAME), Qt::FindDirectChildrenOnly));
        if (batch && !batch->serves(_current_node, *_filepath)) {
            delete batch;
            batch = nullptr;
        }
        if (!batch) {
            auto files = shown_picture_files(*_current_node, path_from_utf8(*_filepath));
            if (PictureBatch::worker_count(files.size()) > 0)
                batch = new PictureBatch(this, _current_node, *_filepath, std::move(files));
        }
        if (batch) {
            prepared = batch->take(*file);
            if (batch->exhausted())
                delete batch;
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
    if (!_filepath) {
        prompts().warning(this, qt("warn_title"), qt("dlg_save_first_img"));
        return;
    }
    auto source = prompts().open_file(this, qt("dlg_img_select"),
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
                                picture_writer(src, options->first, options->second));
    });
    if (!placed) {
        _show_error("err_title", "err_image", placed.error());
        return;
    }
    switch (placed->outcome) {
    case PlaceOutcome::Existing: _status(qt("status_img_exists", placed->name)); break;
    case PlaceOutcome::Reused: _status(qt("status_img_reused", placed->name)); break;
    case PlaceOutcome::Written: {
        std::error_code ec;
        auto stored = resolve_attachment(notebook, AttachmentKind::Image, placed->name);
        const std::uintmax_t size = stored ? fs::file_size(*stored, ec) : 0;
        if (ec) {
            _show_error("err_title", "err_image", other_error(ec.message()));
            return;
        }
        _status(to_qstring(t("status_img_inserted", {{"name", placed->name}, {"kb", std::to_string(size / 1024)}})));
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
    case PlaceOutcome::Existing: _status(qt("status_doc_exists", placed->name)); break;
    case PlaceOutcome::Reused: _status(qt("status_doc_reused", placed->name)); break;
    case PlaceOutcome::Written: _status(qt("status_doc_inserted", placed->name)); break;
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
        _doc_context(global, found->name); // the button's own menu
        return;
    }
    if (!found)
        found = object_at(editor->document(), _char_at(pos));

    QMenu menu(this);
    menu.setTearOffEnabled(false);
    std::vector<std::pair<QAction *, std::function<void()>>> actions;
    auto add = [&](const QString &text, std::function<void()> run) {
        actions.emplace_back(menu.addAction(text), std::move(run));
    };
    if (found && found->kind == AttachmentKind::Image) {
        const QString name = found->name;
        const std::string n = to_utf8(name);
        add(qt("ctx_copy_image", n), [this, name] { _copy_item(QStringLiteral("IMG"), name); });
        add(qt("ctx_remove_image", n), [this, name] { _remove_image(name); });
        menu.addSeparator();
    }
    if (found && found->kind == AttachmentKind::Doc) {
        const QString name = found->name;
        const std::string n = to_utf8(name);
        add(qt("ctx_copy_doc", n), [this, name] { _copy_item(QStringLiteral("DOC"), name); });
        add(qt("ctx_open_doc", n), [this, name] { _open_doc(name); });
        add(qt("ctx_remove_doc", n), [this, name] { _remove_doc(name); });
        menu.addSeparator();
    }
    add(qt("ctx_undo"), [this] { editor->undo(); });
    menu.addSeparator();
    add(qt("ctx_cut"), [this] { editor->cut(); });
    add(qt("ctx_copy"), [this] { editor->copy(); }); // text only: objects stay off the object clipboard
    add(qt("ctx_paste"), [this] {
        if (!_on_paste())
            editor->paste();
    });
    menu.addSeparator();
    add(qt("ctx_save"), [this] { _save_file(); });

    QAction *chosen = prompts().popup_menu(menu, global);
    for (auto &[action, run] : actions)
        if (action == chosen && chosen) {
            run();
            break;
        }
}

void QuillstackApp::_doc_context(const QPoint &global_pos, const QString &name)
{
    QMenu menu(this);
    menu.setTearOffEnabled(false);
    const std::string n = to_utf8(name);
    QAction *copy = menu.addAction(qt("ctx_copy_doc", n));
    QAction *open = menu.addAction(qt("ctx_open_doc", n));
    QAction *remove = menu.addAction(qt("ctx_remove_doc", n));
    QAction *chosen = prompts().popup_menu(menu, global_pos);
    if (!chosen)
        return;
    if (chosen == copy)
        _copy_item(QStringLiteral("DOC"), name);
    else if (chosen == open)
        _open_doc(name);
    else if (chosen == remove)
        _remove_doc(name);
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

namespace {

struct RemovalTexts
{
    const char *title, *message, *removed_here, *removed, *warn;
};

constexpr RemovalTexts IMAGE_REMOVAL{"dlg_remove_image_title", "dlg_remove_image_msg", "status_img_removed_here",
                                     "status_img_removed", "warn_file_remove"};
constexpr RemovalTexts DOC_REMOVAL{"dlg_remove_doc_title", "dlg_remove_doc_msg", "status_doc_removed_here",
                                   "status_doc_removed", "warn_doc_remove"};

} // namespace

namespace {

// The body of _remove_image and _remove_doc.
void remove_attachment(QuillstackApp &w, AttachmentKind kind, const QString &name)
{
    if (!w._current_node)
        return;
    const RemovalTexts &texts = is_image(kind) ? IMAGE_REMOVAL : DOC_REMOVAL;
    const std::string n = to_utf8(name);
    if (!w.prompts().yes_no(&w, qt(texts.title), qt(texts.message, n)))
        return;
    const bool used = is_used_elsewhere(w._data, w._current_node, n, kind);
    if (auto pos = first_position(w.editor->document(), kind, name)) {
        QTextCursor c(w.editor->document());
        c.setPosition(*pos);
        c.setPosition(*pos + 1, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
    w._current_node->remove_name(kind, n);
    if (is_image(kind)) {
        w._tk_images.remove(name);
        w._img_index.remove(name);
    }
    if (w._filepath) {
        auto [fate, error] = delete_unless_used(path_from_utf8(*w._filepath), kind, n, used);
        switch (fate) {
        case FileFate::InUse: w._status(qt(texts.removed_here, n)); break;
        case FileFate::Deleted: w._status(qt(texts.removed, n)); break;
        case FileFate::Missing: break;
        case FileFate::Failed:
            w.prompts().warning(&w, qt("warn_title"), to_qstring(t(texts.warn, {{"ex", error}})));
            break;
        }
    }
    w._modified = true;
    w._save_current_note();
    if (w._filepath) // a failed write stays unreported: the change is in memory and the notebook stays modified
        (void)w._write_notebook_quietly();
}

} // namespace

void QuillstackApp::_remove_image(const QString &name)
{
    remove_attachment(*this, AttachmentKind::Image, name);
}

void QuillstackApp::_remove_doc(const QString &name)
{
    remove_attachment(*this, AttachmentKind::Doc, name);
}

bool QuillstackApp::_on_delete_key(QKeyEvent *e)
{
    QTextDocument *doc = editor->document();
    const QTextCursor cursor = editor->textCursor();
    int start = 0, end = 0;
    if (cursor.hasSelection()) {
        start = cursor.selectionStart();
        end = cursor.selectionEnd();
    } else if (e->key() == Qt::Key_Delete) {
        start = cursor.position();
        end = std::min(start + 1, doc->characterCount() - 1);
    } else {
        end = cursor.position();
        start = std::max(end - 1, 0);
    }
    if (!_current_node || start >= end)
        return false;
    // A key press over plain text is the common case: look at the few positions it covers before scanning the
    // whole document.
    if (end - start <= 64) {
        bool any = false;
        for (int p = start; p < end && !any; ++p)
            any = object_at(doc, p).has_value();
        if (!any)
            return false;
    }

    // First placement of each name, as the flush sees it.
    std::vector<EditorObject> objects = all_objects(doc);
    auto first_of = [&](AttachmentKind kind, const QString &name) -> std::optional<int> {
        for (const EditorObject &o : objects)
            if (o.kind == kind && o.name == name)
                return o.position;
        return std::nullopt;
    };
    for (AttachmentKind kind : {AttachmentKind::Image, AttachmentKind::Doc}) {
        for (const std::string &n : _current_node->names(kind)) {
            const QString name = to_qstring(n);
            auto pos = first_of(kind, name);
            if (!pos || *pos < start || *pos >= end)
                continue;
            if (_filepath) // failures to delete are ignored here
                (void)delete_unless_used(path_from_utf8(*_filepath), kind, n,
                                         is_used_elsewhere(_data, _current_node, n, kind));
            _current_node->remove_name(kind, n);
            if (is_image(kind)) {
                _tk_images.remove(name);
                _img_index.remove(name);
            }
        }
    }
    return false; // the key's own deletion removes the objects with the rest of the range
}

} // namespace tessary
