// The editor's document layout: lazily laid out paragraphs, their direction and wrap mode decided per paragraph.
#include "app/paragraph_layout.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFormat>
#include <QTextLayout>
#include <QTextOption>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessary {

// Digits, spaces and punctuation are not strong, so the scan passes over them: "12. abc" is
// decided by the "a". It stops at the first strong character, so ordinary text costs a few steps
// however long the paragraph is.
Qt::LayoutDirection paragraph_direction(QStringView text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        char32_t c = text[i].unicode();
        // A character outside the basic plane takes two code units; they are joined before its
        // direction is looked up, and both are stepped over. A surrogate without its partner is
        // looked up by its own value.
        if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            i += 2;
        } else {
            ++i;
        }
        switch (QChar::direction(c)) {
        case QChar::DirL:
            return Qt::LeftToRight;
        case QChar::DirR:
        case QChar::DirAL:
            return Qt::RightToLeft;
        default:
            break;
        }
    }
    return Qt::LeftToRight;
}

qsizetype longest_unbroken_run(QStringView text)
{
    qsizetype longest = 0, run = 0;
    for (QChar c : text) {
        // White space sets the run back to zero: "ab cde" counts 1, 2, 0, 1, 2, 3 and gives 3.
        // Code units are counted, so a surrogate pair adds 2.
        run = c.isSpace() ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

namespace {

// The first step on the event loop lays out this many characters; each further step twice as many, up to the
// largest step (a few milliseconds of short lines, so that keys typed meanwhile wait no longer than that).
constexpr int FIRST_STEP = 8192;
constexpr int LARGEST_STEP = 32768;
// Stands for "no limit" both as the trial width of an unwrapped line and as the extent of a
// repaint rectangle.
constexpr qreal EVERYWHERE = 1e9;

const QTextOption::WrapMode NO_WRAP = QTextOption::ManualWrap;

} // namespace

// Installing the layout deletes the one the document had before, so pointers to that one must not
// be kept.
ParagraphLayout::ParagraphLayout(QTextDocument *doc) : QAbstractTextDocumentLayout(doc)
{
    doc->setDocumentLayout(this);
}

// Reads the option lay_out stored in the paragraph's text layout, so the answer tells of the
// long-run rule only once the paragraph has been laid out.
bool ParagraphLayout::wraps_anywhere(const QTextBlock &block)
{
    return block.isValid() && block.layout()->textOption().wrapMode() == QTextOption::WrapAnywhere;
}

qreal ParagraphLayout::margin() const
{
    return document()->documentMargin();
}

qreal ParagraphLayout::frame_width() const
{
    const qreal page = document()->pageSize().width();
    // -1 means the page has no width and lines are not wrapped. A page narrower than its margins
    // gives 0 instead, so that it is not taken for an unwrapped one: page 6 with margin 4 gives 0,
    // page 400 gives 392.
    return page < 0 ? -1 : std::max<qreal>(0, page - 2 * margin());
}

// Also the top of the next paragraph to be placed; with none placed that is the top margin.
qreal ParagraphLayout::bottom_of_placed() const
{
    return _placed == 0 ? margin() : _tops[std::size_t(_placed - 1)] + _heights[std::size_t(_placed - 1)];
}

// Forgets every height and place but lays nothing out itself: the zero timer does that in steps,
// unless a caller needs a paragraph sooner. It is const because size and position queries reach
// it, hence the cast for the timer.
void ParagraphLayout::start_over() const
{
    _heights = {}; // the memory of a long note shown before is given back
    _tops = {};
    _laid = _placed = 0;
    _laid_height = 0;
    // lay_out only raises the widest width, so this is where it can shrink again.
    _widest = 0;
    // The base from which documentChanged works out how many paragraphs the next edit added or
    // removed.
    _blocks = document()->blockCount();
    _stale = false;
    _step = FIRST_STEP;
    _timer.start(0, const_cast<ParagraphLayout *>(this));
}

// As the toolkit's own document layout lays a paragraph out: lines the frame's width, each moved down by its
// height rounded up, leading included; the paragraph as high as its lines reach.
void ParagraphLayout::lay_out(const QTextBlock &block) const
{
    QTextLayout *tl = block.layout();
    const QString text = block.text();
    QTextOption option = document()->defaultTextOption();
    const Qt::LayoutDirection direction = paragraph_direction(text);
    option.setTextDirection(direction);
    // Without AlignAbsolute, left and right would be mirrored in a right-to-left paragraph, and
    // its text would end up on the left.
    option.setAlignment((direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute);
    const qreal width = frame_width();
    if (width < 0)
        option.setWrapMode(NO_WRAP);
    else if (option.wrapMode() != QTextOption::NoWrap && option.wrapMode() != NO_WRAP &&
             text.size() >= UNBROKEN_RUN_LIMIT && longest_unbroken_run(text) >= UNBROKEN_RUN_LIMIT)
        option.setWrapMode(QTextOption::WrapAnywhere);
    tl->setTextOption(option);
    // The block's length counts its paragraph separator, so 2047 characters of text already reach
    // the limit.
    if (block.length() >= KEPT_GLYPHS_LENGTH)
        tl->setCacheEnabled(true);

    qreal y = 0, bottom = 0;
    tl->beginLayout();
    for (;;) {
        QTextLine line = tl->createLine();
        if (!line.isValid())
            break;
        line.setLeadingIncluded(true);
        if (width < 0) {
            line.setLineWidth(EVERYWHERE);
            // The first width lets the text run on without a break; the second shrinks the line to
            // its text. Left at the huge width, a right-aligned line would stand far off to the
            // right.
            line.setLineWidth(line.naturalTextWidth());
        } else {
            line.setLineWidth(width);
        }
        line.setPosition(QPointF(0, y));
        bottom = y + line.height();
        // A line with ascent 12.2, descent 3.1 and leading 0.5 takes 15.8, so the next one starts
        // 16 lower.
        y += std::ceil(line.ascent() + line.descent() + line.leading());
        _widest = std::max(_widest, line.naturalTextWidth());
    }
    tl->endLayout();
    // The rounded steps and the real lower edge of the last line can differ, so the larger counts
    // and no line reaches into the next paragraph.
    const qreal height = std::max(y, bottom);
    _heights.push_back(height);
    // Only a placeholder that keeps both vectors the same length; place_through writes the real
    // top.
    _tops.push_back(0);
    _laid_height += height;
    ++_laid;
}

// Laying out and placing are separate passes because an edit can leave paragraphs laid out but no
// longer placed; those are then only moved, which costs no shaping. Each pass takes up where its
// own counter stands, and the functions below call this first before they read tops.
void ParagraphLayout::place_through(int block) const
{
    if (_stale)
        start_over();
    block = std::min(block, document()->blockCount() - 1);
    if (_laid <= block) {
        for (QTextBlock b = document()->findBlockByNumber(_laid); b.isValid() && _laid <= block; b = b.next())
            lay_out(b);
    }
    if (_placed <= block) {
        qreal y = bottom_of_placed();
        const qreal x = margin();
        for (QTextBlock b = document()->findBlockByNumber(_placed); b.isValid() && _placed <= block; b = b.next()) {
            // With margin 4 and heights 18 and 36, the tops are 4 and 22, and the next paragraph
            // starts at 58. Layout positions are thus document coordinates, which is why draw
            // paints at offset (0, 0).
            b.layout()->setPosition(QPointF(x, y));
            _tops[std::size_t(_placed)] = y;
            y += _heights[std::size_t(_placed)];
            ++_placed;
        }
    }
}

void ParagraphLayout::place_below(qreal y) const
{
    if (_stale)
        start_over();
    const int count = document()->blockCount();
    // A paragraph's lower edge does not belong to it, so one ending exactly at y is not enough and
    // the next is placed too.
    while (_placed < count && bottom_of_placed() <= y)
        place_through(std::min(count - 1, _placed + 63)); // in runs, each finding its first paragraph once
}

void ParagraphLayout::lay_out_whole() const
{
    // A null page size means layout is switched off; the queries here then answer with nothing
    // instead of laying out.
    if (document()->pageSize().isNull())
        return;
    place_through(document()->blockCount() - 1);
    _timer.stop();
}

QSizeF ParagraphLayout::documentSize() const
{
    QTextDocument *doc = document();
    if (doc->pageSize().isNull())
        return {};
    if (_stale)
        start_over();
    const int count = doc->blockCount();
    // Asking for the size may thus lay out the rest of the note, and _laid can have moved on by
    // the next lines.
    if (_laid < count && doc->characterCount() - doc->findBlockByNumber(_laid).position() < FINISH_ON_ASKING)
        lay_out_whole();
    qreal height = 2 * margin() + _laid_height;
    // With margin 4, ten paragraphs laid out 180 high and five left at a line spacing of 17, the
    // height is 8 + 180 + 85 = 273. The estimate gives way to real heights as the timer steps go
    // on.
    if (_laid < count)
        height += (count - _laid) * QFontMetricsF(doc->defaultFont()).lineSpacing();
    // As wide as the page, or as the widest line where one is wider (an object wider than the page).
    const qreal contents = _widest + 2 * margin();
    const qreal width = frame_width() < 0 ? contents : std::max(doc->pageSize().width(), contents);
    return {width, height};
}

QRectF ParagraphLayout::frameBoundingRect(QTextFrame *) const
{
    return {QPointF(0, 0), documentSize()};
}

QRectF ParagraphLayout::blockBoundingRect(const QTextBlock &block) const
{
    if (!block.isValid() || document()->pageSize().isNull())
        return {};
    // After an edit this is one of the places where the paragraphs above the asked one are moved
    // to their new tops.
    place_through(block.blockNumber());
    const QTextLayout *tl = block.layout();
    return {tl->position(), tl->boundingRect().size()};
}

int ParagraphLayout::hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const
{
    if (document()->pageSize().isNull())
        return -1;
    place_below(point.y());
    if (_placed == 0)
        return -1;
    // Only the first _placed tops are searched: the entries after them may be placeholders or tops
    // from before an edit, and would break the ascending order the search needs.
    const auto end = _tops.begin() + _placed;
    const auto after = std::upper_bound(_tops.begin(), end, point.y());
    // The last paragraph starting at or above the point: with tops 4, 22 and 58, y = 30 gives 1. A
    // point in the top margin gives 0, one below the text the last paragraph; both count as
    // outside.
    const int k = after == _tops.begin() ? 0 : int(after - _tops.begin()) - 1;
    bool outside = point.y() < _tops[0] || point.y() >= _tops[std::size_t(k)] + _heights[std::size_t(k)];
    const QTextBlock b = document()->findBlockByNumber(k);
    const QTextLayout *tl = b.layout();
    const QPointF p = point - tl->position();
    const int lines = tl->lineCount();
    if (lines == 0)
        return accuracy == Qt::ExactHit ? -1 : b.position();
    int i = 0;
    // Stops at the last line at the latest, so a point below the lines still gets the nearest one.
    while (i < lines - 1 && p.y() >= tl->lineAt(i).y() + tl->lineAt(i).height())
        ++i;
    const QTextLine line = tl->lineAt(i);
    if (p.y() < line.y() || p.y() >= line.y() + line.height())
        outside = true;
    // An exact hit must lie on the text itself, and names the character under the point. A fuzzy
    // hit takes the nearest line and gives the cursor place between characters closest to the
    // point.
    if (accuracy == Qt::ExactHit) {
        if (outside || p.x() < line.x() || p.x() > line.x() + line.naturalTextWidth())
            return -1;
        return b.position() + line.xToCursor(p.x(), QTextLine::CursorOnCharacter);
    }
    return b.position() + line.xToCursor(p.x());
}

void ParagraphLayout::draw(QPainter *painter, const PaintContext &context)
{
    QTextDocument *doc = document();
    if (doc->pageSize().isNull())
        return;
    const QRectF clip = context.clip;
    if (clip.isValid())
        place_below(clip.bottom());
    else
        place_through(doc->blockCount() - 1);
    if (_placed == 0)
        return;
    const auto end = _tops.begin() + _placed;
    const auto after = std::upper_bound(_tops.begin(), end, clip.isValid() ? clip.top() : 0.0);
    // Painting starts at the paragraph that reaches across the top of the clip, and the loop below
    // ends at the first one starting under its bottom.
    int k = after == _tops.begin() ? 0 : int(after - _tops.begin()) - 1;

    bool ok = false;
    // A dynamic property that may not be set; the conversion then fails and the caret is one pixel
    // wide.
    int cursor_width = property("cursorWidth").toInt(&ok);
    if (!ok)
        cursor_width = 1;
    painter->setPen(context.palette.color(QPalette::Text));
    for (QTextBlock b = doc->findBlockByNumber(k); b.isValid() && k < _placed; b = b.next(), ++k) {
        if (clip.isValid() && _tops[std::size_t(k)] > clip.bottom())
            break;
        QTextLayout *tl = b.layout();
        const int position = b.position(), length = b.length();
        QList<QTextLayout::FormatRange> selections;
        for (const Selection &range : context.selections) {
            const int start = range.cursor.selectionStart() - position;
            const int stop = range.cursor.selectionEnd() - position;
            // Start and length are relative to the paragraph and may reach past either end: for a
            // paragraph at 10, a selection from 12 to 30 gives start 2 and length 18.
            if (start < length && stop > 0 && stop > start) {
                selections.append({start, stop - start, range.format});
            } else if (!range.cursor.hasSelection() && range.format.hasProperty(QTextFormat::FullWidthSelection) &&
                       b.contains(range.cursor.position())) {
                // The line of the cursor, its line break included.
                const QTextLine line = tl->lineForTextPosition(range.cursor.position() - position);
                QTextLayout::FormatRange o{line.textStart(), line.textLength(), range.format};
                // The paragraph's length counts its separator, so a line ending at length - 1 is
                // the last one, and one more position takes in the break.
                if (o.start + o.length == length - 1)
                    ++o.length;
                selections.append(o);
            }
        }
        tl->setCacheEnabled(true); // what is on screen keeps its shaped glyphs for the next paint
        tl->draw(painter, QPointF(0, 0), selections, clip);
        int caret = context.cursorPosition;
        const bool preedit = caret < -1 && !tl->preeditAreaText().isEmpty();
        if ((caret >= position && caret < position + length) || preedit) {
            // A caret inside text still being composed comes as a number below -1, where -2 is the
            // start of that text: with the composed text at 5, -4 gives 5 + 2 = 7.
            caret = preedit ? tl->preeditAreaPosition() - (caret + 2) : caret - position;
            tl->drawCursor(painter, QPointF(0, 0), caret, cursor_width);
        }
    }
}

void ParagraphLayout::documentChanged(int from, int, int added)
{
    QTextDocument *doc = document();
    if (doc->pageSize().isNull()) { // layout off: everything is laid out again once it is on
        _stale = true;
        _timer.stop();
        return;
    }
    const int length = doc->characterCount();
    // The character count includes the final separator, so a change covering length - 1 characters
    // from 0 replaced the whole text.
    if (_stale || (from == 0 && added >= length - 1)) {
        start_over();
        emit update(QRectF(0, 0, EVERYWHERE, EVERYWHERE));
        emit documentSizeChanged(documentSize());
        return;
    }
    const int count = doc->blockCount();
    const int delta = count - _blocks;
    _blocks = count;
    const int first = doc->findBlock(from).blockNumber();
    const int last = doc->findBlock(std::min(from + added, length - 1)).blockNumber();
    // Numbers after the change are shifted by delta. Splitting paragraph 3 gives delta 1, first 3
    // and last 4, so old_last is 3: one old paragraph gives way to two.
    const int old_last = last - delta;
    if (first >= _laid) { // nothing laid out was touched
        if (!_timer.isActive())
            _timer.start(0, this);
        return;
    }

    // The paragraphs the change replaced, as far as they were laid out, give way to the new ones.
    const auto from_index = std::size_t(first);
    // One past the last replaced entry, in old numbers, cut off where laying out had stopped: with
    // ten laid out, old_last 3 gives 4 and old_last 12 gives 10.
    const auto old_end = std::size_t(std::min(old_last, _laid - 1) + 1);
    qreal old_height = 0;
    for (std::size_t i = from_index; i < old_end; ++i)
        old_height += _heights[i];
    // True when all paragraphs above the change are placed, so the top of the first changed one
    // can be known without moving others.
    const bool placed_first = _placed >= first;
    const int old_placed = _placed, old_laid = _laid;
    // Copied before the vectors are cut, as the new paragraphs must be appended between the part
    // before the change and this one.
    const std::vector<qreal> heights(_heights.begin() + std::ptrdiff_t(old_end), _heights.end());
    const std::vector<qreal> tops(_tops.begin() + std::ptrdiff_t(old_end), _tops.end());
    _heights.resize(from_index);
    _tops.resize(from_index);
    _laid_height -= old_height; // the paragraphs after the change still count
    // Set back so that lay_out appends the changed paragraphs under their new numbers.
    _laid = first;
    _placed = std::min(_placed, first);
    const qreal before = _laid_height;
    for (QTextBlock b = doc->findBlockByNumber(first); b.isValid() && _laid <= last; b = b.next())
        lay_out(b);
    const qreal new_height = _laid_height - before;
    // Their text layouts were not touched, so putting the saved entries back behind the new ones
    // renumbers them by delta. When the change reached past the laid-out part there is nothing to
    // put back, and _laid already stands after last.
    if (old_last < old_laid) { // the paragraphs laid out after the change keep their heights
        _heights.insert(_heights.end(), heights.begin(), heights.end());
        _tops.insert(_tops.end(), tops.begin(), tops.end());
        _laid = int(_heights.size());
    }
    qreal top = 0;
    if (placed_first) {
        place_through(last);
        top = _tops[from_index];
        // Unchanged in height, the paragraphs below stand where they stood.
        if (new_height == old_height && old_placed > old_last)
            _placed = old_placed + delta;
    }
    if (placed_first && new_height == old_height)
        emit update(QRectF(0, top, EVERYWHERE, new_height));
    else
        emit update(QRectF(0, top, EVERYWHERE, EVERYWHERE));
    if (new_height != old_height || delta != 0)
        emit documentSizeChanged(documentSize());
    if (_laid < count && !_timer.isActive())
        _timer.start(0, this);
}

void ParagraphLayout::resizeInlineObject(QTextInlineObject item, int position, const QTextFormat &format)
{
    QTextObjectInterface *handler = handlerForObject(format.objectType());
    if (!handler) {
        QAbstractTextDocumentLayout::resizeInlineObject(item, position, format);
        return;
    }
    const QTextCharFormat f = format.toCharFormat();
    const QSizeF size = handler->intrinsicSize(document(), position, format);
    item.setWidth(size.width());
    if (f.verticalAlignment() == QTextCharFormat::AlignMiddle) {
        const qreal half_x = QFontMetrics(f.font()).xHeight() / 2.0;
        // Ascent and descent add up to the object's height: 40 high with an x-height of 8 gives 22
        // above the baseline and 18 below.
        item.setAscent((size.height() + half_x) / 2);
        item.setDescent((size.height() - half_x) / 2);
    } else {
        // Otherwise the object stands on the baseline with its whole height above it.
        item.setDescent(0);
        item.setAscent(size.height());
    }
}

void ParagraphLayout::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != _timer.timerId()) {
        QAbstractTextDocumentLayout::timerEvent(event);
        return;
    }
    QTextDocument *doc = document();
    const int count = doc->blockCount();
    if (doc->pageSize().isNull() || _laid >= count) {
        _timer.stop();
        return;
    }
    // The next step's worth of paragraphs, placed as well when all before them are.
    const bool place = _placed == _laid;
    int chars = 0;
    int last = _laid;
    // Steps end at paragraph borders and hold at least one, so a single huge paragraph is laid out
    // in one go, whatever the step.
    for (QTextBlock b = doc->findBlockByNumber(_laid); b.isValid() && chars < _step; b = b.next()) {
        chars += b.length();
        last = b.blockNumber();
    }
    if (place)
        place_through(last);
    else
        for (QTextBlock b = doc->findBlockByNumber(_laid); b.isValid() && _laid <= last; b = b.next())
            lay_out(b);
    _step = std::min(LARGEST_STEP, _step * 2);
    if (_laid >= count)
        _timer.stop();
    // Sent after each step because real heights have replaced part of the estimate. Asking for the
    // size can itself finish the note once little is left, which also stops the timer.
    emit documentSizeChanged(documentSize());
}

} // namespace tessary
