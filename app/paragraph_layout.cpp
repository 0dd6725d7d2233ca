// Paragraph direction and wrap mode of the editor, decided per edited paragraph.
#include "app/paragraph_layout.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <vector>

namespace tessary {

Qt::LayoutDirection paragraph_direction(QStringView text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        char32_t c = text[i].unicode();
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
        run = c.isSpace() ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

namespace {

void keep_glyphs_if_long(const QTextBlock &b)
{
    if (b.length() >= KEPT_GLYPHS_LENGTH)
        b.layout()->setCacheEnabled(true);
}

bool is_rtl(const QTextBlock &b)
{
    return b.blockFormat().layoutDirection() == Qt::RightToLeft;
}

// Sets or clears the block's own direction; without one it takes the document's left to right.
void set_direction(QTextCursor &cursor, int block_position, bool rtl)
{
    cursor.setPosition(block_position);
    QTextBlockFormat f = cursor.blockFormat();
    if (rtl)
        f.setLayoutDirection(Qt::RightToLeft);
    else
        f.clearProperty(QTextFormat::LayoutDirection);
    cursor.setBlockFormat(f);
}

} // namespace

ParagraphLayout::ParagraphLayout(QTextDocument *doc) : QObject(doc), _doc(doc)
{
    connect(doc, &QTextDocument::contentsChange, this, &ParagraphLayout::on_contents_change);
    // Decided once the edit is over and laid out: a change made during the change notice would be laid out
    // inside the layout's own pass.
    connect(doc, &QTextDocument::contentsChanged, this, &ParagraphLayout::on_contents_changed);
}

bool ParagraphLayout::wraps_anywhere() const
{
    return _doc->defaultTextOption().wrapMode() == QTextOption::WrapAnywhere;
}

void ParagraphLayout::set_wrap_anywhere(bool anywhere)
{
    if (anywhere == wraps_anywhere())
        return;
    QTextOption option = _doc->defaultTextOption();
    option.setWrapMode(anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
    _doc->setDefaultTextOption(option);
}

void ParagraphLayout::decide_all()
{
    QTextCursor cursor(_doc);
    qsizetype longest = 0;
    for (QTextBlock b = _doc->begin(); b.isValid(); b = b.next()) {
        const QString text = b.text();
        const bool rtl = paragraph_direction(text) == Qt::RightToLeft;
        if (rtl != is_rtl(b))
            set_direction(cursor, b.position(), rtl);
        longest = std::max(longest, longest_unbroken_run(text));
        keep_glyphs_if_long(b);
    }
    set_wrap_anywhere(longest >= UNBROKEN_RUN_LIMIT);
    _from = _to = -1;
}

void ParagraphLayout::on_contents_change(int from, int, int added)
{
    if (_suspended || _applying)
        return;
    _from = _from < 0 ? from : std::min(_from, from);
    _to = std::max(_to, from + added);
}

void ParagraphLayout::on_contents_changed()
{
    if (_suspended || _applying || _from < 0)
        return;
    const int from = _from, to = _to;
    _from = _to = -1;

    // Only the paragraphs the change touched are read.
    std::vector<std::pair<int, bool>> turned; // block position, right to left
    qsizetype longest = 0;
    for (QTextBlock b = _doc->findBlock(from); b.isValid() && b.position() <= to; b = b.next()) {
        const QString text = b.text();
        const bool rtl = paragraph_direction(text) == Qt::RightToLeft;
        if (rtl != is_rtl(b))
            turned.emplace_back(b.position(), rtl);
        longest = std::max(longest, longest_unbroken_run(text));
        keep_glyphs_if_long(b);
    }
    _applying = true;
    // After an undo (something left to redo) the directions are those the undo brought back; a change now would
    // drop the redo history.
    if (!turned.empty() && !_doc->isRedoAvailable()) {
        // Joined to the edit that turned the paragraph where that edit is a group of its own (Enter, a paste, a
        // removal), so one undo step takes back both; after a single typed character it is a step of its own.
        QTextCursor cursor(_doc);
        cursor.joinPreviousEditBlock();
        for (const auto &[position, rtl] : turned)
            set_direction(cursor, position, rtl);
        cursor.endEditBlock();
    }
    if (longest >= UNBROKEN_RUN_LIMIT)
        set_wrap_anywhere(true);
    else if (wraps_anywhere()) // the run may have been broken or left: the note is looked at whole
        set_wrap_anywhere(longest_unbroken_run(_doc->toRawText()) >= UNBROKEN_RUN_LIMIT);
    _applying = false;
}

} // namespace tessary
