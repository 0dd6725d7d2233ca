// The note editor's object model: embedded objects as one-position text objects, their handler, the editor
// widget and the web-address highlighter.
#include "app/editor_objects.h"

#include "notebook/note_links.h"
#include "notebook/unicode.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QFontMetrics>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <set>

namespace tessary {

using editor_object::OBJECT_CHAR;

bool is_our_object(const QTextFormat &f)
{
    int type = f.objectType();
    return type == editor_object::IMAGE_TYPE || type == editor_object::DOC_TYPE;
}

AttachmentKind kind_of(const QTextFormat &f)
{
    return f.objectType() == editor_object::IMAGE_TYPE ? AttachmentKind::Image : AttachmentKind::Doc;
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
    // Centred on the line: its space above and below is its own margin, not the text's descent added under it.
    f.setVerticalAlignment(QTextCharFormat::AlignMiddle);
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

namespace {

// Whether the layout is trying an object on a line that already holds something and the object is too wide for
// what is left of it, so that it will start the next line. The toolkit asks for the size of every object it
// tries, and it makes the line it ends as tall as the tallest object it tried, the one it moved on included.
bool moves_to_next_line(const QTextDocument *doc, int position, qreal width)
{
    const QTextBlock block = doc->findBlock(position);
    QTextLayout *layout = block.isValid() ? block.layout() : nullptr;
    if (!layout || layout->lineCount() == 0)
        return false;
    const QTextLine line = layout->lineAt(layout->lineCount() - 1);
    const int at = position - block.position();
    // Once laid out, every position lies on a line; only the line being filled ends before it.
    if (line.textLength() == 0 || at < line.textStart() + line.textLength())
        return false;
    return line.naturalTextWidth() + width > line.width();
}

} // namespace

QSizeF EmbeddedObjectHandler::intrinsicSize(QTextDocument *doc, int posInDocument, const QTextFormat &format)
{
    QSizeF size = _size(format);
    // Tried and moved on, it takes no height from the line it leaves; it is asked again for the next line.
    if (doc && moves_to_next_line(doc, posInDocument, size.width()))
        size.setHeight(0);
    return size;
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
    _last_made = mime;
    return mime;
}

void NoteTextEdit::mousePressEvent(QMouseEvent *event)
{
    QTextCursor c = textCursor();
    if (event->button() == Qt::LeftButton && c.hasSelection()) {
        const int at = cursorForPosition(event->position().toPoint()).position();
        if (at >= c.selectionStart() && at <= c.selectionEnd()) {
            for (const EditorObject &o : all_objects(document()))
                if (o.position >= c.selectionStart() && o.position < c.selectionEnd()) {
                    c.clearSelection();
                    setTextCursor(c);
                    break;
                }
        }
    }
    QTextEdit::mousePressEvent(event);
}

bool NoteTextEdit::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasText() || (takes_files && takes_files(*source));
}

namespace {

// A drag of files the window takes is offered as a copy, whatever the source proposed.
template <typename Event> void as_copy_when_files(Event *event, const NoteTextEdit &editor)
{
    if (event->isAccepted() && editor.takes_files && editor.takes_files(*event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

} // namespace

void NoteTextEdit::paintEvent(QPaintEvent *event)
{
    QTextEdit::paintEvent(event);
    if (decorate) {
        QPainter painter(viewport());
        decorate(painter, event->rect());
    }
}

void NoteTextEdit::dragEnterEvent(QDragEnterEvent *event)
{
    QTextEdit::dragEnterEvent(event);
    as_copy_when_files(event, *this);
}

void NoteTextEdit::dragMoveEvent(QDragMoveEvent *event)
{
    QTextEdit::dragMoveEvent(event);
    as_copy_when_files(event, *this);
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
    if (before_change)
        before_change(from, removed, added);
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
    auto it =
        std::partition_point(_ranges.begin(), _ranges.end(), [position](const Tagged &r) { return r.end <= position; });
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
    if (!link_format.properties().isEmpty())
        for (const NoteLink &link : find_note_links(std::u16string_view(
                 reinterpret_cast<const char16_t *>(text.utf16()), static_cast<std::size_t>(text.size()))))
            setFormat(static_cast<int>(link.start), static_cast<int>(link.end - link.start), link_format);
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

} // namespace tessary
