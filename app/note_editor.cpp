// The note editor: embedded-object model, loading a note, flushing it back to markers, change tracking and
// web-address highlighting, pointer shape and opening addresses.
#include "app/quillstack_app.h"
#include "app/text_faces.h"
#include "notebook/unicode.h"

#include "notebook/secrets.h"
#include "notebook/attachments.h"
#include "notebook/markers.h"
#include "notebook/notebook_file.h"
#include "platform/qt_text.h"
#include "notebook/strings.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace tessary {

namespace {

constexpr QChar OBJECT_CHAR = QChar::ObjectReplacementCharacter;

bool is_our_object(const QTextFormat &f)
{
    int type = f.objectType();
    return type == editor_object::IMAGE_TYPE || type == editor_object::DOC_TYPE;
}

AttachmentKind kind_of(const QTextFormat &f)
{
    return f.objectType() == editor_object::IMAGE_TYPE ? AttachmentKind::Image : AttachmentKind::Doc;
}

// Line breaks as the note stores them: CR LF and a lone CR become LF before the text goes in, so every
// position the editor counts is known in advance.
QString normalized(std::string_view utf8)
{
    QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    if (s.contains(u'\r')) {
        s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        s.replace(u'\r', u'\n');
    }
    s.replace(QChar(0x2029), u'\n');
    return s;
}

// Calls f(position, char format, text) for every fragment of the block.
template <typename F> void for_each_fragment(const QTextBlock &block, F &&f)
{
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        QTextFragment frag = it.fragment();
        if (frag.isValid())
            f(frag.position(), frag.charFormat(), frag.text());
    }
}

// The document's text with our objects left out, and the document positions of those objects (sorted).
struct ScanText
{
    QString text;
    std::vector<int> objects;
};

ScanText scan_text(const QTextDocument *doc)
{
    ScanText out;
    out.text.reserve(doc->characterCount());
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b != doc->begin())
            out.text.append(u'\n');
        QString text = b.text();
        if (!text.contains(OBJECT_CHAR)) {
            out.text.append(text);
            continue;
        }
        for_each_fragment(b, [&](int pos, const QTextCharFormat &fmt, const QString &frag) {
            if (is_our_object(fmt)) {
                for (int i = 0; i < frag.size(); ++i)
                    out.objects.push_back(pos + i);
            } else {
                out.text.append(frag);
            }
        });
    }
    return out;
}

QString text_without_objects(const QTextDocument *doc, int start, int end)
{
    QString out;
    bool first = true;
    for (QTextBlock b = doc->findBlock(start); b.isValid() && b.position() < end; b = b.next()) {
        if (!first)
            out.append(u'\n');
        first = false;
        for_each_fragment(b, [&](int pos, const QTextCharFormat &fmt, const QString &frag) {
            if (is_our_object(fmt))
                return;
            int from = std::max(pos, start), to = std::min(pos + static_cast<int>(frag.size()), end);
            if (from < to)
                out.append(frag.mid(from - pos, to - from));
        });
    }
    out.replace(QChar(0x2028), u'\n');
    return out;
}

} // namespace

// ---- object model

std::vector<std::pair<int, int>> find_urls(const QString &text)
{
    // Unicode white space: without the option \s would miss NBSP, U+2028 and U+3000.
    static const QRegularExpression pattern(QStringLiteral(R"(https?://[^\s\)\]\>\"\' ]+)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    std::vector<std::pair<int, int>> out;
    if (!text.contains(QStringLiteral("://")))
        return out;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        QRegularExpressionMatch m = it.next();
        out.emplace_back(static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedEnd()));
    }
    return out;
}

QTextCharFormat object_format(AttachmentKind kind, const QString &name)
{
    QTextCharFormat f;
    f.setObjectType(kind == AttachmentKind::Image ? editor_object::IMAGE_TYPE : editor_object::DOC_TYPE);
    f.setProperty(editor_object::KIND_PROPERTY,
                  kind == AttachmentKind::Image ? QStringLiteral("IMG") : QStringLiteral("DOC"));
    f.setProperty(editor_object::NAME_PROPERTY, name);
    return f;
}

QString object_tag(AttachmentKind kind, const QString &name)
{
    return (kind == AttachmentKind::Image ? QStringLiteral("img::") : QStringLiteral("doc::")) + name;
}

std::optional<EditorObject> object_at(const QTextDocument *doc, int position)
{
    QTextBlock b = doc->findBlock(position);
    if (!b.isValid())
        return std::nullopt;
    std::optional<EditorObject> found;
    for_each_fragment(b, [&](int pos, const QTextCharFormat &fmt, const QString &frag) {
        if (position >= pos && position < pos + frag.size() && frag.at(position - pos) == OBJECT_CHAR &&
            is_our_object(fmt))
            found = EditorObject{position, kind_of(fmt), fmt.property(editor_object::NAME_PROPERTY).toString()};
    });
    return found;
}

std::vector<EditorObject> all_objects(const QTextDocument *doc)
{
    std::vector<EditorObject> out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (!b.text().contains(OBJECT_CHAR))
            continue;
        for_each_fragment(b, [&](int pos, const QTextCharFormat &fmt, const QString &frag) {
            if (!is_our_object(fmt))
                return;
            for (int i = 0; i < frag.size(); ++i)
                out.push_back({pos + i, kind_of(fmt), fmt.property(editor_object::NAME_PROPERTY).toString()});
        });
    }
    return out;
}

EmbeddedObjectHandler::EmbeddedObjectHandler(AttachmentKind kind, QObject *parent) : QObject(parent), _kind(kind)
{
    // Stand-in drawing: a framed box with the name, until the embedded-objects code installs its own.
    _size = [kind](const QTextFormat &format) {
        QString label = (kind == AttachmentKind::Image ? QStringLiteral("🖼 ") : QStringLiteral("📕 ")) +
                        format.property(editor_object::NAME_PROPERTY).toString();
        QFontMetrics fm(QFont{});
        return QSizeF(fm.horizontalAdvance(label) + 16, fm.height() + 8);
    };
    _draw = [kind](QPainter *painter, const QRectF &rect, const QTextFormat &format) {
        QString label = (kind == AttachmentKind::Image ? QStringLiteral("🖼 ") : QStringLiteral("📕 ")) +
                        format.property(editor_object::NAME_PROPERTY).toString();
        painter->save();
        painter->setPen(QColor("#888888"));
        painter->setBrush(QColor("#f0f4ff"));
        painter->drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
        painter->setPen(Qt::black);
        painter->drawText(rect, Qt::AlignCenter, label);
        painter->restore();
    };
}

void EmbeddedObjectHandler::set_drawing(SizeFn size, DrawFn draw)
{
    _size = std::move(size);
    _draw = std::move(draw);
}

QSizeF EmbeddedObjectHandler::intrinsicSize(QTextDocument *, int, const QTextFormat &format)
{
    return _size(format);
}

void EmbeddedObjectHandler::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int,
                                       const QTextFormat &format)
{
    _draw(painter, rect, format);
}

NoteTextEdit::NoteTextEdit(QWidget *parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
}

QMimeData *NoteTextEdit::createMimeDataFromSelection() const
{
    QTextCursor c = textCursor();
    auto *mime = new QMimeData;
    mime->setText(text_without_objects(document(), c.selectionStart(), c.selectionEnd()));
    return mime;
}

bool NoteTextEdit::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasText();
}

void NoteTextEdit::insertFromMimeData(const QMimeData *source)
{
    if (!source->hasText())
        return;
    QTextCursor c = textCursor();
    QString text = source->text();
    text.remove(OBJECT_CHAR); // a pasted replacement character would pose as an object
    c.insertText(text, QTextCharFormat());
    setTextCursor(c);
}

UrlHighlighter::UrlHighlighter(QTextDocument *doc) : QSyntaxHighlighter(static_cast<QObject *>(doc))
{
    // Our ranges must have moved before the highlighter re-draws the changed blocks in its own handler of the
    // same notice, so ours is connected first.
    connect(doc, &QTextDocument::contentsChange, this, &UrlHighlighter::on_contents_change);
    setDocument(doc);
}

namespace {

// The document's characters in [start, end), objects included, block breaks as '\n'.
QString characters(const QTextDocument *doc, int start, int end)
{
    QString out;
    for (QTextBlock b = doc->findBlock(start); b.isValid() && b.position() < end; b = b.next()) {
        const int bpos = b.position();
        if (bpos > start)
            out.append(u'\n');
        const QString text = b.text();
        const int from = std::max(start - bpos, 0);
        const int to = std::min(end - bpos, static_cast<int>(text.size()));
        if (from < to)
            out.append(QStringView(text).mid(from, to - from));
    }
    return out;
}

} // namespace

void UrlHighlighter::begin_priming()
{
    _ranges.clear();
    _priming = true;
}

void UrlHighlighter::add_primed(Tagged range)
{
    _ranges.push_back(std::move(range));
}

void UrlHighlighter::adopt_primed()
{
    _priming = false;
}

void UrlHighlighter::on_contents_change(int from, int removed, int added)
{
    if (_priming || _redrawing || _ranges.empty())
        return;
    const int span_end = from + removed;
    // As a selection's ends move: before the change they stay, inside removed text they go to its place (and on
    // past what was typed there), after it they shift; a position right at the change moves with typed text.
    auto moved = [&](int p) { return p < from ? p : p < span_end ? from + added : p + added - removed; };
    auto inside = [&](int p) { return from <= p && p < span_end; };
    auto it = std::partition_point(_ranges.begin(), _ranges.end(), [from](const Tagged &r) { return r.end < from; });
    for (; it != _ranges.end(); ++it) {
        Tagged &r = *it;
        if (removed == added) {
            // Same length in and out: nothing after the span moves, and a range reaching into it moves only if
            // its characters really changed (a change of formats, such as a font, reports the same way).
            if (r.start >= span_end)
                break;
            QString now = characters(document(), r.start, r.end);
            if ((!inside(r.start) && !inside(r.end)) || now == r.text) {
                r.text = std::move(now);
                continue;
            }
        }
        const bool touched = r.start <= span_end;
        r.start = moved(r.start);
        r.end = moved(r.end);
        if (touched)
            r.text = characters(document(), r.start, r.end);
    }
}

std::vector<UrlHighlighter::Range> UrlHighlighter::ranges() const
{
    std::vector<Range> out;
    out.reserve(_ranges.size());
    for (const Tagged &r : _ranges)
        if (r.start < r.end)
            out.push_back({r.start, r.end});
    return out;
}

std::optional<UrlHighlighter::Range> UrlHighlighter::range_at(int position) const
{
    if (position < 0)
        return std::nullopt;
    auto it = std::partition_point(_ranges.begin(), _ranges.end(),
                                   [position](const Tagged &r) { return r.end <= position; });
    for (; it != _ranges.end() && it->start <= position; ++it)
        if (it->start <= position && position < it->end)
            return Range{it->start, it->end};
    return std::nullopt;
}

void UrlHighlighter::update_ranges(std::vector<Tagged> fresh)
{
    std::vector<Range> old = ranges();
    std::vector<Range> wanted;
    wanted.reserve(fresh.size());
    for (const Tagged &r : fresh)
        if (r.start < r.end)
            wanted.push_back({r.start, r.end});
    auto same = [](const Range &a, const Range &b) { return a.start == b.start && a.end == b.end; };
    if (old.size() == wanted.size() && std::equal(old.begin(), old.end(), wanted.begin(), same)) {
        _ranges = std::move(fresh); // the same places; their texts as scanned now
        return;
    }
    auto less = [](const Range &a, const Range &b) { return a.start != b.start ? a.start < b.start : a.end < b.end; };
    std::vector<Range> changed;
    std::set_symmetric_difference(old.begin(), old.end(), wanted.begin(), wanted.end(), std::back_inserter(changed),
                                  less);
    _ranges = std::move(fresh);
    std::set<int> blocks;
    for (const Range &r : changed) {
        QTextBlock first = document()->findBlock(r.start);
        QTextBlock last = document()->findBlock(std::max(r.start, r.end - 1));
        for (QTextBlock b = first; b.isValid(); b = b.next()) {
            blocks.insert(b.blockNumber());
            if (b == last)
                break;
        }
    }
    _redrawing = true;
    for (int n : blocks)
        rehighlightBlock(document()->findBlockByNumber(n));
    _redrawing = false;
}

void UrlHighlighter::highlightBlock(const QString &text)
{
    // Only this block's text is read: the highlighter runs for the blocks an edit touched.
    for (const auto &[start, end] : emoji_runs(std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()),
                                                                   static_cast<std::size_t>(text.size()))))
        setFormat(start, end - start, emoji_format);
    const int bpos = currentBlock().position();
    const int bend = bpos + static_cast<int>(text.size());
    auto it = std::partition_point(_ranges.begin(), _ranges.end(), [bpos](const Tagged &r) { return r.end <= bpos; });
    for (; it != _ranges.end() && it->start < bend; ++it) {
        const int from = std::max(it->start, bpos), to = std::min(it->end, bend);
        if (from < to)
            setFormat(from - bpos, to - from, url_format);
    }
}

// ---- the window's editor operations

void QuillstackApp::_build_editor_handlers()
{
    QTextDocument *doc = editor->document();
    _image_handler = new EmbeddedObjectHandler(AttachmentKind::Image, this);
    _doc_handler = new EmbeddedObjectHandler(AttachmentKind::Doc, this);
    doc->documentLayout()->registerHandler(editor_object::IMAGE_TYPE, _image_handler);
    doc->documentLayout()->registerHandler(editor_object::DOC_TYPE, _doc_handler);

    _url_highlighter = new UrlHighlighter(doc);
    _url_highlighter->url_format.setForeground(QColor("#1a6bbf"));
    _url_highlighter->url_format.setFontUnderline(true);
    _url_highlighter->url_format.setFontFamilies({QStringLiteral("Consolas")});
    _url_highlighter->url_format.setFontPointSize(11);
    _url_highlighter->emoji_format = emoji_run_format();

    // Every paragraph is laid out left to right. Left to find out by itself, the layout reads each paragraph
    // below an edit for its first strong character on every key press, which made up about half of the cost of
    // one key in a long note.
    QTextOption option = doc->defaultTextOption();
    option.setTextDirection(Qt::LeftToRight);
    doc->setDefaultTextOption(option);

    _url_after.setSingleShot(true);
    _url_after.setInterval(500);
    connect(&_url_after, &QTimer::timeout, this, [this] { _highlight_urls(); });
    // The document's own flag says "the user changed something"; font changes and re-highlighting never set it.
    connect(doc, &QTextDocument::contentsChanged, this, [this] { _on_editor_modified(); });
}

void QuillstackApp::_insert_object(QTextCursor &cursor, AttachmentKind kind, const QString &name)
{
    cursor.insertText(QString(OBJECT_CHAR), object_format(kind, name));
    // Text typed next must not inherit the object's properties.
    cursor.setCharFormat(QTextCharFormat());
}

void QuillstackApp::_load_note(NoteNode *node)
{
    if (!node || node == _current_node)
        return;
    _save_current_note();
    _current_node = node;
    _title_var->setText(node->title().empty() ? QString::fromUtf8(UNTITLED) : to_qstring(node->title()));

    QTextDocument *doc = editor->document();
    _loading = true;
    _url_after.stop();
    // Undo off while loading also empties both stacks: undo never reaches back into the previous note.
    doc->setUndoRedoEnabled(false);
    _tk_images.clear();
    _img_index.clear();

    // Prune names whose files are gone, writing the notebook at once; a failed write is reported after the
    // note is shown whole, and the notebook stays marked modified so the next save carries the change.
    std::optional<Error> prune_failure;
    if (_filepath) {
        const std::filesystem::path notebook = path_from_utf8(*_filepath);
        for (AttachmentKind kind : {AttachmentKind::Image, AttachmentKind::Doc}) {
            std::error_code ec;
            if (!std::filesystem::is_directory(attachment_folder(notebook, kind), ec))
                continue;
            bool removed = false;
            for (const std::string &name : node->names(kind)) {
                auto file = resolve_attachment(notebook, kind, name);
                if (!file || !std::filesystem::exists(*file, ec))
                    removed = node->remove_name(kind, name) || removed;
            }
            if (removed) {
                if (auto r = _write_notebook_quietly(); !r) {
                    // A file changed on disk brings up its own question instead.
                    if (!prune_failure && r.error().kind != ErrorKind::ChangedOnDisk)
                        prune_failure = r.error();
                    _modified = true;
                }
            }
        }
    }

    const std::string content = node->content();
    std::set<std::string> images, docs;
    for (const std::string &n : node->names(AttachmentKind::Image))
        images.insert(n);
    for (const std::string &n : node->names(AttachmentKind::Doc))
        docs.insert(n);

    // The editor's own cursor stands at the (empty) end now and is carried along by every insertion there, so it
    // ends at the end without setTextCursor, whose scrolling would lay the whole note out at once.
    editor->setCurrentCharFormat(QTextCharFormat());
    // No page size, no layout: the pieces go in without being laid out one by one, and giving the page size
    // back starts one lazy layout of the whole note (the visible part first).
    const QSizeF page = doc->pageSize();
    doc->setPageSize(QSizeF(0, 0)); // a null size (0 x 0) switches layout off
    // Made editable with layout off: the editor places its cursor then, which would otherwise lay the previous
    // note out down to its cursor.
    editor->setReadOnly(false);
    _url_highlighter->begin_priming();
    QTextCursor cursor(doc);
    // One edit for the whole switch; inside an edit, placing cursors asks nothing of the layout either.
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setBlockCharFormat(QTextCharFormat());
    cursor.setCharFormat(QTextCharFormat());
    std::string pending; // text pieces joined across markers that produce nothing
    auto flush_text = [&] {
        if (pending.empty())
            return;
        QString text = normalized(pending);
        pending.clear();
        const int base = cursor.position();
        for (const auto &[s, e] : find_urls(text))
            _url_highlighter->add_primed({base + s, base + e, text.mid(s, e - s)});
        cursor.insertText(text);
    };
    for (const ContentPiece &piece : split_markers(content)) {
        if (piece.kind == ContentPiece::Kind::Text) {
            pending.append(piece.text);
            continue;
        }
        std::string name(piece.text);
        bool image = piece.kind == ContentPiece::Kind::Image;
        if (!(image ? images.contains(name) : docs.contains(name)))
            continue; // an unlisted marker produces nothing; the text on either side joins
        flush_text();
        if (image)
            _render_image(to_qstring(name), false);
        else
            _render_doc(to_qstring(name), false);
        cursor.movePosition(QTextCursor::End);
    }
    flush_text();
    cursor.endEditBlock(); // its one change notice draws the primed ranges and moves none of them
    _url_highlighter->adopt_primed();
    doc->setPageSize(page);

    doc->setUndoRedoEnabled(true);
    doc->setModified(false);
    editor->setCurrentCharFormat(QTextCharFormat());
    _loading = false;

    _highlight_urls();
    _status(to_qstring(t("status_note", {{"title", node->title()}})));
    if (prune_failure)
        _show_error("err_title", "err_save", *prune_failure);
}

void QuillstackApp::_save_current_note()
{
    if (!_current_node)
        return;
    _current_node->set_content(_editor_content());
}

std::string QuillstackApp::_editor_content() const
{
    if (!_current_node)
        return {};
    const QTextDocument *doc = editor->document();
    std::set<QString> images, docs;
    for (const std::string &n : _current_node->names(AttachmentKind::Image))
        images.insert(to_qstring(n));
    for (const std::string &n : _current_node->names(AttachmentKind::Doc))
        docs.insert(to_qstring(n));
    std::set<QString> placed_images, placed_docs; // only the first placement of a name is kept

    // The raw text is the whole document in one copy, blocks separated by U+2029 at the positions the blocks
    // count; it is taken as it stands up to each block holding an object character, and only such a block is
    // walked fragment by fragment, so a big note without objects costs one copy.
    const QString raw = doc->toRawText();
    QString out;
    out.reserve(raw.size());
    qsizetype from = 0; // raw text before this is in out
    for (qsizetype i = raw.indexOf(OBJECT_CHAR); i >= 0; i = raw.indexOf(OBJECT_CHAR, from)) {
        const QTextBlock b = doc->findBlock(static_cast<int>(i));
        out.append(QStringView(raw).mid(from, b.position() - from));
        for_each_fragment(b, [&](int, const QTextCharFormat &fmt, const QString &frag) {
            if (!is_our_object(fmt)) {
                out.append(frag);
                return;
            }
            AttachmentKind kind = kind_of(fmt);
            QString name = fmt.property(editor_object::NAME_PROPERTY).toString();
            auto &listed = kind == AttachmentKind::Image ? images : docs;
            auto &placed = kind == AttachmentKind::Image ? placed_images : placed_docs;
            for (int k = 0; k < frag.size(); ++k) {
                if (!listed.contains(name) || !placed.insert(name).second)
                    continue;
                out.append(to_qstring(make_marker(kind, to_utf8(name))));
            }
        });
        from = b.position() + b.length() - 1; // its separator goes with the text after it
    }
    out.append(QStringView(raw).mid(from));
    out.replace(QChar::ParagraphSeparator, u'\n');
    out.replace(QChar(0x2028), u'\n'); // Shift+Enter's line separator is a plain line break in the note
    return to_utf8(out);
}

void QuillstackApp::_on_editor_modified()
{
    QTextDocument *doc = editor->document();
    if (_loading || !doc->isModified())
        return;
    _modified = true;
    doc->setModified(false); // so the next change notifies again
    _url_after.start();      // replaces any pending run
}

void QuillstackApp::_highlight_urls()
{
    const QTextDocument *doc = editor->document();
    ScanText scan = scan_text(doc);
    std::vector<UrlHighlighter::Tagged> ranges;
    // Text index -> document position: every object standing before a character moves it one position on.
    std::size_t j = 0;
    auto position_of = [&](int k) {
        while (j < scan.objects.size() && scan.objects[j] <= k + static_cast<int>(j))
            ++j;
        return k + static_cast<int>(j);
    };
    for (const auto &[s, e] : find_urls(scan.text)) {
        int first = s, start = position_of(s), prev = start;
        for (int k = s + 1; k < e; ++k) {
            int p = position_of(k);
            if (p != prev + 1) { // an object inside the address: the tag covers the characters only
                ranges.push_back({start, prev + 1, scan.text.mid(first, k - first)});
                first = k;
                start = p;
            }
            prev = p;
        }
        ranges.push_back({start, prev + 1, scan.text.mid(first, e - first)});
    }
    _url_highlighter->update_ranges(std::move(ranges));
}

int QuillstackApp::_char_at(const QPoint &viewport_pos) const
{
    const QTextDocument *doc = editor->document();
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    QPointF pt(viewport_pos.x() + editor->horizontalScrollBar()->value(),
               viewport_pos.y() + editor->verticalScrollBar()->value());
    int hit = layout->hitTest(pt, Qt::FuzzyHit);
    if (hit < 0)
        return -1;
    QTextBlock block = doc->findBlock(hit);
    if (!block.isValid() || !block.layout())
        return -1;
    QPointF local = pt - layout->blockBoundingRect(block).topLeft();
    QTextLayout *tl = block.layout();
    for (int i = 0; i < tl->lineCount(); ++i) {
        QTextLine line = tl->lineAt(i);
        if (local.y() < line.y() || local.y() >= line.y() + line.height())
            continue;
        if (local.x() >= line.x() + line.naturalTextWidth())
            return -1; // right of the line's last character
        return block.position() + line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
    }
    return -1;
}

bool QuillstackApp::_on_mouse_move(QMouseEvent *e)
{
    bool on_url = _url_highlighter->range_at(_char_at(e->position().toPoint())).has_value();
    editor->viewport()->setCursor(on_url ? Qt::PointingHandCursor : Qt::IBeamCursor);
    return false;
}

bool QuillstackApp::_on_double_click(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return false;
    auto range = _url_highlighter->range_at(_char_at(e->position().toPoint()));
    if (!range)
        return false; // the editor selects the word as usual
    QString text = text_without_objects(editor->document(), range->start, range->end);
    _url_opener(QUrl(text, QUrl::TolerantMode));
    return true;
}

} // namespace tessary
