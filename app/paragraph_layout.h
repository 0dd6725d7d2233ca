// How the editor lays its note out, for display only: the note's paragraphs one below the other in its one frame.
// Each paragraph gets its direction from its text (right to left when its first strong character belongs to a
// right-to-left script, as automatic direction decides) and wraps at word boundaries, except a paragraph holding a
// run without white space longer than word wrapping copes with, which wraps anywhere; long paragraphs keep their
// shaped glyphs. None of this is a format in the document: the text and the undo history never see it.
//
// Paragraphs are laid out lazily: a note shown is laid out as far as it is looked at, the rest in steps on the
// event loop; an edit lays out the paragraphs it touched, and when their height changed the paragraphs below are
// moved only when something asks where they are (painting, the caret, a hit test), so a key near the top of a long
// note costs what its own paragraph costs.
#pragma once

#include <QAbstractTextDocumentLayout>
#include <QBasicTimer>
#include <QString>
#include <QStringView>

#include <vector>

class QTextDocument;

namespace tessary {

// The direction automatic layout would give a paragraph: that of its first character of strong direction
// (left to right for L, right to left for R and AL); left to right when it has none (empty, digits only).
Qt::LayoutDirection paragraph_direction(QStringView text);

// The length of the longest run of characters none of which is white space.
qsizetype longest_unbroken_run(QStringView text);

// Paragraphs holding a run at least this long are laid out by wrapping anywhere: word wrapping looks for a break
// opportunity to the end of the run for every line it makes, so its cost grows with the square of the run.
inline constexpr qsizetype UNBROKEN_RUN_LIMIT = 5000;

// Paragraphs at least this long keep their shaped glyphs between layouts: the toolkit otherwise drops them once a
// paragraph is laid out and shapes the text of a line again to paint it or to place the caret on it, runs of some
// thousand characters at a time in a long paragraph (a quarter of a key in one 300,000-character line).
inline constexpr int KEPT_GLYPHS_LENGTH = 2048;

class ParagraphLayout final : public QAbstractTextDocumentLayout
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ParagraphLayout)

public:
    // Becomes the document's layout.
    explicit ParagraphLayout(QTextDocument *doc);

    void draw(QPainter *painter, const PaintContext &context) override;
    int hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    // The note's size as far as it is laid out, the rest estimated at one line per paragraph; a note whose
    // paragraphs not yet laid out hold fewer than FINISH_ON_ASKING characters is laid out whole first.
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame *frame) const override;
    QRectF blockBoundingRect(const QTextBlock &block) const override;

    // Lays out and places every paragraph now.
    void lay_out_whole() const;
    // Whether the paragraph is laid out by wrapping anywhere.
    static bool wraps_anywhere(const QTextBlock &block);

    static constexpr int FINISH_ON_ASKING = 65536;

protected:
    void documentChanged(int from, int removed, int added) override;
    // An object's size in its line: its intrinsic size, centred on the line's middle when its format says so.
    void resizeInlineObject(QTextInlineObject item, int position, const QTextFormat &format) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void start_over() const;
    // Lays out the paragraph numbered `_laid` and appends its height.
    void lay_out(const QTextBlock &block) const;
    // Every paragraph up to and including number `block` laid out and placed.
    void place_through(int block) const;
    // Paragraphs placed until one reaches below y (or all of them).
    void place_below(qreal y) const;
    qreal frame_width() const;
    qreal margin() const;
    qreal bottom_of_placed() const;

    // Per paragraph, by number: its height (for the laid-out ones) and its top (for the placed ones).
    mutable std::vector<qreal> _heights;
    mutable std::vector<qreal> _tops;
    mutable int _laid = 0;   // paragraphs [0, _laid) are laid out
    mutable int _placed = 0; // paragraphs [0, _placed) stand where they belong; _placed <= _laid
    mutable qreal _laid_height = 0;
    mutable qreal _widest = 0;  // the widest line laid out since the note was last laid out whole
    mutable int _blocks = 0;    // the document's paragraph count when it was last looked at
    mutable bool _stale = true; // everything to be laid out again (a change while layout was off)
    mutable int _step = 0;      // characters laid out by the next step on the event loop
    mutable QBasicTimer _timer;
};

} // namespace tessary
