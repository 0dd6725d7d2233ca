// The note editor's object model: embedded pictures and document buttons as one-position text objects, the
// handler that sizes and draws them (drawing is replaceable), the editor widget and the web-address highlighter.
#pragma once

#include "notebook/document.h"

#include <QMimeData>
#include <QPointer>
#include <QSizeF>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextEdit>
#include <QTextObjectInterface>

#include <functional>
#include <optional>
#include <vector>

namespace tessary {

namespace editor_object {
inline constexpr int IMAGE_TYPE = QTextFormat::UserObject + 1; // an image's picture
inline constexpr int DOC_TYPE = QTextFormat::UserObject + 2;   // a document's button
// Every text-format property of ours, in one place so no two areas take the same number.
inline constexpr int KIND_PROPERTY = QTextFormat::UserProperty + 1; // "IMG" or "DOC"
inline constexpr int NAME_PROPERTY = QTextFormat::UserProperty + 2; // the attachment's name
// A picture that could not be shown carries its error text here; it still flushes back to its marker.
inline constexpr int ERROR_PROPERTY = QTextFormat::UserProperty + 3;
// Marks the search panel's extra selections (the `search_highlight` tag).
inline constexpr int SEARCH_HIGHLIGHT_PROPERTY = QTextFormat::UserProperty + 40;
// Marks the find bar's extra selections (the matches in view).
inline constexpr int FIND_HIGHLIGHT_PROPERTY = QTextFormat::UserProperty + 41;
// The character every object stands on.
inline constexpr QChar OBJECT_CHAR = QChar::ObjectReplacementCharacter;
} // namespace editor_object

// An embedded object found in the editor.
struct EditorObject
{
    int position; // its one position in the document
    AttachmentKind kind;
    QString name;
};

// Whether a format is one of our objects, and which kind it is.
bool is_our_object(const QTextFormat &f);
AttachmentKind kind_of(const QTextFormat &f);

// Calls f(position, char format, text) for every fragment of the block.
template <typename F> void for_each_fragment(const QTextBlock &block, F &&f)
{
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        QTextFragment frag = it.fragment();
        if (frag.isValid())
            f(frag.position(), frag.charFormat(), frag.text());
    }
}

// The characters of [start, end) without our objects, line separators as '\n'.
QString text_without_objects(const QTextDocument *doc, int start, int end);

// Web addresses in a text: [start, end) of each match of the address pattern, left to right.
std::vector<std::pair<int, int>> find_urls(const QString &text);

// The char format of an object: our object type plus kind and name.
QTextCharFormat object_format(AttachmentKind kind, const QString &name);
// The object standing at a position of the document (U+FFFC carrying our type), if any.
std::optional<EditorObject> object_at(const QTextDocument *doc, int position);
// Every embedded object in document order.
std::vector<EditorObject> all_objects(const QTextDocument *doc);
// "img::" or "doc::" followed by the name.
QString object_tag(AttachmentKind kind, const QString &name);

// Sizes and draws the objects of one kind. The stand-in drawing (a framed box with the name) is the default;
// the embedded-objects code replaces it with set_drawing.
class EmbeddedObjectHandler : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
    Q_DISABLE_COPY_MOVE(EmbeddedObjectHandler)

public:
    using SizeFn = std::function<QSizeF(const QTextFormat &format)>;
    using DrawFn = std::function<void(QPainter *painter, const QRectF &rect, const QTextFormat &format)>;

    EmbeddedObjectHandler(AttachmentKind kind, QObject *parent);
    void set_drawing(SizeFn size, DrawFn draw);
    AttachmentKind kind() const { return _kind; }

    QSizeF intrinsicSize(QTextDocument *doc, int posInDocument, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *doc, int posInDocument,
                    const QTextFormat &format) override;

private:
    AttachmentKind _kind;
    SizeFn _size;
    DrawFn _draw;
};

// The editor widget. Copying gives plain text without objects and pasting inserts plain text with a clean
// format, so object properties never travel through the system clipboard; the object clipboard hooks in
// through the window's _on_copy/_on_paste before these run.
class NoteTextEdit : public QTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NoteTextEdit)

public:
    explicit NoteTextEdit(QWidget *parent = nullptr);
    // Whether the data is what this editor last made for a copy (so a clipboard holding it holds our own copy).
    bool made(const QMimeData *data) const { return data && data == _last_made.data(); }
    // Inserts the data's text at the cursor as a paste of it would.
    void insert_text_of(const QMimeData *source) { insertFromMimeData(source); }
    // Whether a drag's files would be taken by a drop (set by the window); such a drop is always a copy.
    std::function<bool(const QMimeData &)> takes_files;
    // Drawn over the text after each paint of the viewport, in its coordinates (the spelling marks): display
    // only, and no format of the text, which would split the paragraphs' glyph runs.
    std::function<void(QPainter &painter, const QRect &area)> decorate;

protected:
    QMimeData *createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    // A drag carries text only, so none starts from a selection that holds objects: a press inside such a
    // selection places the cursor as a press outside it would.
    void mousePressEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;

private:
    mutable QPointer<QMimeData> _last_made;
};

// Applies the `url` look over the ranges it holds. The ranges move with edits until the next scan, the way a
// selection would: a change before a range shifts it, text typed at its end joins it, and removed text takes its
// endpoints to the place of the removal. They are plain positions moved on each change of the document, not
// QTextCursors: the document walks all of its cursors on every inserted line and keystroke, and the set it keeps
// them in never shrinks after a note with thousands of addresses.
class UrlHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UrlHighlighter)

public:
    explicit UrlHighlighter(QTextDocument *doc);

    struct Range
    {
        int start;
        int end; // one past the last character
    };
    // A range and the characters it covers.
    struct Tagged
    {
        int start;
        int end;
        QString text;
    };
    // While a note is loaded: ranges are added in document order as the text goes in and drawn when the load's
    // one change notice lays the blocks in; the document's change for the load itself moves nothing.
    // adopt_primed() is called after the load's edit has ended.
    void begin_priming();
    void add_primed(Tagged range);
    void adopt_primed();
    // Replaces the ranges, re-drawing only the blocks whose ranges changed.
    void update_ranges(std::vector<Tagged> ranges);
    // The current ranges in document positions (empty ones left out).
    std::vector<Range> ranges() const;
    // The range holding position (start <= position < end), if any.
    std::optional<Range> range_at(int position) const;

    QTextCharFormat url_format;
    // Given to links between notes ([[Title]]), found in each paragraph as it is drawn; web addresses over them.
    QTextCharFormat link_format;
    // Given to emoji runs under the addresses' look (display only, like it).
    QTextCharFormat emoji_format;
    // Told of every change of the document before the changed paragraphs are drawn again.
    std::function<void(int from, int removed, int added)> before_change;

protected:
    void highlightBlock(const QString &text) override;

private:
    void on_contents_change(int from, int removed, int added);

    std::vector<Tagged> _ranges; // sorted, not overlapping
    bool _priming = false;
    bool _redrawing = false; // our own re-drawing of blocks changes formats only
};

} // namespace tessary
