// The note editor: loading a note, flushing it back to markers, change tracking and web-address highlighting,
// pointer shape and opening addresses. The object model it works on is app/editor_objects.cpp.
#include "app/colours.h"
#include "app/picture_batch.h"
#include "app/quillstack_app.h"
#include "app/spelling.h"
#include "app/text_faces.h"

#include "notebook/attachments.h"
#include "notebook/markers.h"
#include "notebook/notebook_file.h"
#include "notebook/secrets.h"
#include "notebook/strings.h"
#include "platform/qt_text.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QMouseEvent>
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

using editor_object::OBJECT_CHAR;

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

} // namespace

// ---- the window's editor operations

void QuillstackApp::_build_editor_handlers()
{
    QTextDocument *doc = editor->document();
    // The note's own layout, before anything is registered with the document's layout: it lays the paragraphs
    // out lazily, each with the direction of its text and its own wrap mode, as display only.
    _paragraph_layout = new ParagraphLayout(doc);
    // Without a paint device of its own the layout uses the screen's resolution, which is the viewport's.
    _paragraph_layout->setPaintDevice(nullptr);
    _image_handler = new EmbeddedObjectHandler(AttachmentKind::Image, this);
    _doc_handler = new EmbeddedObjectHandler(AttachmentKind::Doc, this);
    doc->documentLayout()->registerHandler(editor_object::IMAGE_TYPE, _image_handler);
    doc->documentLayout()->registerHandler(editor_object::DOC_TYPE, _doc_handler);

    _url_highlighter = new UrlHighlighter(doc);
    _apply_url_colour();
    _url_highlighter->url_format.setFontUnderline(true);
    _url_highlighter->url_format.setFontFamilies({QStringLiteral("Consolas")});
    _url_highlighter->url_format.setFontPointSize(11);
    _url_highlighter->emoji_format = emoji_run_format();
    _spelling = new SpellChecker(editor, _url_highlighter);
    _apply_spelling();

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
    _missing_shown.clear();

    // Prune names whose files are gone, writing the notebook at once; a failed write is reported after the
    // note is shown whole, and the notebook stays marked modified so the next save carries the change. Not for
    // a notebook another program changed: its pictures may arrive after it, and are shown as missing meanwhile.
    std::optional<Error> prune_failure;
    if (_filepath && !_keep_missing_attachments()) {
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
    _spelling->paused = true; // the whole note is checked afresh below, the part shown first
    _url_highlighter->begin_priming();
    QTextCursor cursor(doc);
    // One edit for the whole switch; inside an edit, placing cursors asks nothing of the layout either.
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setBlockFormat(QTextBlockFormat()); // no format carried over from the previous note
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
    _picture_batch.reset(); // a batch serves one load
    cursor.endEditBlock();  // its one change notice draws the primed ranges and moves none of them
    _url_highlighter->adopt_primed();
    doc->setPageSize(page);

    doc->setUndoRedoEnabled(true);
    doc->setModified(false);
    editor->setCurrentCharFormat(QTextCharFormat());
    _object_tracker->rescan();
    _dropped_by_edit.clear(); // the undo history that could bring them back is gone
    _note_edited = false;
    _loading = false;
    _spelling->paused = false;
    _spelling->restart();

    _highlight_urls();
    if (_missing_shown.empty()) {
        _status(to_qstring(t("status_note", {{"title", node->title()}})));
    } else {
        std::string names;
        for (const std::string &n : _missing_shown)
            names += (names.empty() ? "" : ", ") + n;
        _status(to_qstring(t("status_attachments_missing", {{"names", names}})));
    }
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
    QString raw;
    std::vector<EditorObject> objects;
    _editor_raw_text(raw, objects);
    return _content_of(raw, objects);
}

void QuillstackApp::_editor_raw_text(QString &raw, std::vector<EditorObject> &objects) const
{
    const QTextDocument *doc = editor->document();
    // The raw text is the whole document in one copy, blocks separated by U+2029 at the positions the blocks
    // count; only a block holding an object character is walked fragment by fragment, so a big note without
    // objects costs one copy.
    raw = doc->toRawText();
    objects.clear();
    for (qsizetype i = raw.indexOf(OBJECT_CHAR); i >= 0;) {
        const QTextBlock b = doc->findBlock(static_cast<int>(i));
        for_each_fragment(b, [&](int pos, const QTextCharFormat &fmt, const QString &frag) {
            if (!is_our_object(fmt))
                return;
            const QString name = fmt.property(editor_object::NAME_PROPERTY).toString();
            for (int k = 0; k < frag.size(); ++k)
                objects.push_back({pos + k, kind_of(fmt), name});
        });
        i = raw.indexOf(OBJECT_CHAR, b.position() + b.length());
    }
}

std::string QuillstackApp::_content_of(const QString &raw, const std::vector<EditorObject> &objects) const
{
    if (!_current_node)
        return {};
    std::set<QString> images, docs;
    for (const std::string &n : _current_node->names(AttachmentKind::Image))
        images.insert(to_qstring(n));
    for (const std::string &n : _current_node->names(AttachmentKind::Doc))
        docs.insert(to_qstring(n));

    QString out;
    out.reserve(raw.size());
    qsizetype from = 0; // raw text before this is in out
    for (const EditorObject &o : objects) {
        out.append(QStringView(raw).mid(from, o.position - from));
        from = o.position + 1;
        // Every placement of a listed name is a marker: the note's list holds the name once, its text each place.
        auto &listed = o.kind == AttachmentKind::Image ? images : docs;
        if (listed.contains(o.name))
            out.append(to_qstring(make_marker(o.kind, to_utf8(o.name))));
    }
    out.append(QStringView(raw).mid(from));
    out.replace(QChar::ParagraphSeparator, u'\n');
    out.replace(QChar(0x2028), u'\n'); // Shift+Enter's line separator is a plain line break in the note
    // A note shown and not edited keeps its stored bytes: the editor holds its line breaks as line feeds, which
    // is all that would differ unless the flush itself drops a marker.
    if (!_note_edited) {
        std::string stored = _current_node->content();
        if (normalized(stored).replace(QChar(0x2028), u'\n') == out)
            return stored;
    }
    return to_utf8(out);
}

void QuillstackApp::_on_editor_modified()
{
    QTextDocument *doc = editor->document();
    if (_loading || !doc->isModified())
        return;
    _modified = true;
    _note_edited = true;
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

void QuillstackApp::_apply_url_colour()
{
    const QColor colour = readable(QColor("#1a6bbf"), editor->palette().color(QPalette::Base), desktop_palette());
    if (_url_highlighter->url_format.foreground().color() == colour)
        return;
    _url_highlighter->url_format.setForeground(colour);
    if (!editor->document()->isEmpty())
        _url_highlighter->rehighlight();
}

} // namespace tessary
