// The editor's paragraph layout: right-to-left paragraphs decided from their text as they are laid out, never a
// step of undo or redo; wrapping anywhere only in a paragraph holding a very long run without white space. The
// note's text never changes for either.
#include "tests/gui/support/window_fixture.h"

#include "app/paragraph_layout.h"
#include "notebook/notebook_file.h"
#include "platform/qt_text.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QtTest>

#include <functional>
#include <vector>

using namespace tessary;
using namespace tessary::testing;

Q_DECLARE_METATYPE(std::function<void(tessary::QuillstackApp &)>)

namespace {

const QString HEBREW = QStringLiteral("שלום עולם");
const QString ARABIC = QStringLiteral("مرحبا بالعالم");

// A note of its own, shown in the window (which is shown, so the editor has its real width).
NoteNode *show_note(WindowFixture &f, const QString &content)
{
    QuillstackApp &w = f.window ? f.w() : f.open();
    NotebookDocument doc = NotebookDocument::make_new();
    auto node = NoteNode::make_new("Note");
    node->set_content(to_utf8(content));
    NoteNode *raw = doc.append_note(std::move(node));
    w._set_data(std::move(doc));
    w._filepath.reset();
    w._switch_to_notebook();
    w._load_note(raw);
    (void)w.editor->document()->documentLayout()->documentSize(); // laid out
    return raw;
}

std::string flushed(QuillstackApp &w)
{
    w._save_current_note();
    return w._current_node->content();
}

// Where the paragraph starts on screen: at the right edge for a right-to-left paragraph.
enum class Side
{
    Left,
    Right
};
Side start_side(QuillstackApp &w, int block_number)
{
    QTextCursor c(w.editor->document()->findBlockByNumber(block_number));
    const QRect r = w.editor->cursorRect(c);
    return r.x() > w.editor->viewport()->width() / 2 ? Side::Right : Side::Left;
}

Qt::LayoutDirection laid_out(QuillstackApp &w, int block_number)
{
    QTextBlock b = w.editor->document()->findBlockByNumber(block_number);
    return b.layout()->textOption().textDirection();
}

// Types the text through the editor's key handling, one key per character (any script).
void type(QuillstackApp &w, const QString &text)
{
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(w.editor, &press);
        QCoreApplication::sendEvent(w.editor, &release);
    }
}

// Every paragraph's place and size, as the layout reports them.
std::vector<QRectF> block_rects(QTextDocument *doc)
{
    std::vector<QRectF> out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        out.push_back(doc->documentLayout()->blockBoundingRect(b));
    return out;
}

// A part of the note drawn by its layout alone (no caret, no selection), in document coordinates.
QImage drawn(QTextDocument *doc, const QRectF &area)
{
    QImage image(area.size().toSize(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.translate(-area.topLeft());
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = area;
    doc->documentLayout()->draw(&p, context);
    return image;
}

} // namespace

class TestParagraphLayout : public QObject
{
    Q_OBJECT

private slots:
    void direction_of_text_data();
    void direction_of_text();
    void shown_note_data();
    void shown_note();
    void edit_decides_its_paragraph();
    void direction_is_no_format_of_the_document();
    void undo_and_redo_step_by_typed_letter_data();
    void undo_and_redo_step_by_typed_letter();
    void enter_and_backspace_redecide();
    void long_unbroken_run_wraps_anywhere();
    void prose_beside_a_long_run_wraps_at_words();
    void edits_near_the_top_place_what_is_below_data();
    void edits_near_the_top_place_what_is_below();
    void object_wider_than_the_editor_scrolls();
    void long_paragraphs_keep_their_glyphs();
    void painted_paragraphs_keep_their_glyphs();
    void typed_line_repaints_its_tallest_glyphs_data();
    void typed_line_repaints_its_tallest_glyphs();
};

void TestParagraphLayout::direction_of_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Qt::LayoutDirection>("expected");
    QTest::newRow("Hebrew") << HEBREW << Qt::RightToLeft;
    QTest::newRow("Arabic") << ARABIC << Qt::RightToLeft;
    QTest::newRow("Latin") << QStringLiteral("Hello עולם") << Qt::LeftToRight;
    QTest::newRow("digit then Hebrew") << QStringLiteral("1. שלום") << Qt::RightToLeft;
    QTest::newRow("digit then Latin") << QStringLiteral("2027 trip") << Qt::LeftToRight;
    QTest::newRow("punctuation, emoji then Arabic") << QStringLiteral("— 🎉 مرحبا") << Qt::RightToLeft;
    QTest::newRow("empty") << QString() << Qt::LeftToRight;
    QTest::newRow("digits only") << QStringLiteral("12 34") << Qt::LeftToRight;
    // A strong character outside the basic plane (Old Italic, left to right; Adlam, right to left).
    QTest::newRow("surrogate pair LTR") << QString::fromUcs4(U"\U00010300") << Qt::LeftToRight;
    QTest::newRow("surrogate pair RTL") << QString::fromUcs4(U"\U0001E900") << Qt::RightToLeft;
}

void TestParagraphLayout::direction_of_text()
{
    QFETCH(QString, text);
    QFETCH(Qt::LayoutDirection, expected);
    QCOMPARE(paragraph_direction(text), expected);
}

void TestParagraphLayout::shown_note_data()
{
    QTest::addColumn<QString>("paragraph");
    QTest::addColumn<bool>("rtl");
    QTest::newRow("Hebrew") << HEBREW << true;
    QTest::newRow("Arabic") << ARABIC << true;
    QTest::newRow("Latin") << QStringLiteral("Hello world") << false;
    QTest::newRow("digit then Hebrew") << QStringLiteral("3 שלום") << true;
    QTest::newRow("empty") << QString() << false;
}

void TestParagraphLayout::shown_note()
{
    QFETCH(QString, paragraph);
    QFETCH(bool, rtl);
    WindowFixture f;
    f.open();
    QVERIFY(f.show());
    // The paragraph between two Latin ones, after a note whose paragraphs were all right to left (no direction
    // is carried over from it).
    show_note(f, HEBREW + "\n" + HEBREW + "\n" + HEBREW);
    const QString content = "Before\n" + paragraph + "\nAfter";
    show_note(f, content);
    QuillstackApp &w = f.w();
    QCOMPARE(laid_out(w, 0), Qt::LeftToRight);
    QCOMPARE(laid_out(w, 1), rtl ? Qt::RightToLeft : Qt::LeftToRight);
    QCOMPARE(laid_out(w, 2), Qt::LeftToRight);
    QCOMPARE(start_side(w, 1), rtl ? Side::Right : Side::Left);
    QCOMPARE(start_side(w, 2), Side::Left);
    QVERIFY(!w._modified);
    QCOMPARE(flushed(w), to_utf8(content)); // display only
}

void TestParagraphLayout::edit_decides_its_paragraph()
{
    WindowFixture f;
    f.open();
    QVERIFY(f.show());
    show_note(f, "Latin\n\nLatin");
    QuillstackApp &w = f.w();
    QTextCursor c(w.editor->document()->findBlockByNumber(1));
    w.editor->setTextCursor(c);
    type(w, HEBREW);
    QCOMPARE(laid_out(w, 1), Qt::RightToLeft);
    QCOMPARE(start_side(w, 1), Side::Right);
    QCOMPARE(laid_out(w, 2), Qt::LeftToRight);
    QCOMPARE(flushed(w), to_utf8("Latin\n" + HEBREW + "\nLatin"));

    // Undoing the typing takes the direction back with it, and redo brings both back; no step of undo or redo
    // adds one of its own (which would end the history).
    for (int i = 0; i < 2 * HEBREW.size() + 2 && w.editor->document()->isUndoAvailable(); ++i)
        w.editor->undo();
    QVERIFY(w.editor->document()->findBlockByNumber(1).text().isEmpty());
    QCOMPARE(laid_out(w, 1), Qt::LeftToRight);
    QVERIFY(!w.editor->document()->isUndoAvailable());
    for (int i = 0; i < 2 * HEBREW.size() + 2 && w.editor->document()->isRedoAvailable(); ++i)
        w.editor->redo();
    QVERIFY(!w.editor->document()->isRedoAvailable());
    QCOMPARE(w.editor->document()->findBlockByNumber(1).text(), HEBREW);
    QCOMPARE(laid_out(w, 1), Qt::RightToLeft);

    // A Latin letter typed before the Hebrew turns the paragraph back.
    c = QTextCursor(w.editor->document()->findBlockByNumber(1));
    w.editor->setTextCursor(c);
    type(w, QStringLiteral("A"));
    QCOMPARE(laid_out(w, 1), Qt::LeftToRight);
    QCOMPARE(start_side(w, 1), Side::Left);
    QCOMPARE(flushed(w), to_utf8("Latin\nA" + HEBREW + "\nLatin"));
}

void TestParagraphLayout::direction_is_no_format_of_the_document()
{
    WindowFixture f;
    f.open();
    QVERIFY(f.show());
    show_note(f, HEBREW + "\none\n" + ARABIC);
    QuillstackApp &w = f.w();
    QTextDocument *doc = w.editor->document();
    QTextCursor c(doc->findBlockByNumber(1));
    w.editor->setTextCursor(c);
    type(w, HEBREW);
    QTest::keyClick(w.editor, Qt::Key_Return);
    type(w, QStringLiteral("x"));
    // Laid out right to left where the text says so, and no paragraph carries a direction of its own.
    QCOMPARE(laid_out(w, 0), Qt::RightToLeft);
    QCOMPARE(laid_out(w, 1), Qt::RightToLeft);
    QCOMPARE(laid_out(w, 2), Qt::LeftToRight);
    QCOMPARE(laid_out(w, 3), Qt::RightToLeft);
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        QVERIFY2(!b.blockFormat().hasProperty(QTextFormat::LayoutDirection), qPrintable(b.text()));
    QCOMPARE(flushed(w), to_utf8(HEBREW + "\n" + HEBREW + "\nxone\n" + ARABIC));
}

void TestParagraphLayout::undo_and_redo_step_by_typed_letter_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("block");
    QTest::addColumn<bool>("at_end"); // typed at the paragraph's end, else at its start
    QTest::addColumn<QString>("typed");
    QTest::newRow("Hebrew into an empty paragraph") << "Latin\n\nLatin" << 1 << true << HEBREW;
    QTest::newRow("Arabic into an empty paragraph") << "\nLatin" << 0 << true << QStringLiteral("مرحبا");
    QTest::newRow("Latin before Hebrew") << HEBREW + "\n" + ARABIC << 0 << false << QStringLiteral("Ab");
    QTest::newRow("Hebrew before Latin") << QStringLiteral("one\ntwo") << 1 << false << QStringLiteral("של");
    QTest::newRow("digits, then Hebrew") << QStringLiteral("\n") << 1 << true << QStringLiteral("12 של");
    QTest::newRow("Hebrew, then Latin") << QStringLiteral("x\n") << 1 << true << QStringLiteral("שa");
}

// Each letter typed is one step of undo and redo, and the paragraph shows the direction of its text at every step.
void TestParagraphLayout::undo_and_redo_step_by_typed_letter()
{
    QFETCH(QString, content);
    QFETCH(int, block);
    QFETCH(bool, at_end);
    QFETCH(QString, typed);
    WindowFixture f;
    f.open();
    QVERIFY(f.show());
    show_note(f, content);
    QuillstackApp &w = f.w();
    QTextDocument *doc = w.editor->document();
    QTextCursor c(doc->findBlockByNumber(block));
    if (at_end)
        c.movePosition(QTextCursor::EndOfBlock);
    w.editor->setTextCursor(c);
    struct State
    {
        QString text;
        Qt::LayoutDirection direction;
        Side side;
    };
    auto now = [&] { return State{doc->findBlockByNumber(block).text(), laid_out(w, block), start_side(w, block)}; };
    std::vector<State> states{now()};
    for (QChar letter : typed) {
        type(w, QString(letter));
        states.push_back(now());
        QCOMPARE(states.back().direction, paragraph_direction(states.back().text));
    }
    const int n = int(typed.size());
    for (int k = 1; k <= n; ++k) {
        QVERIFY2(doc->isUndoAvailable(), qPrintable(QString::number(k)));
        QTest::keyClick(w.editor, Qt::Key_Z, Qt::ControlModifier);
        const State s = now();
        QCOMPARE(s.text, states[std::size_t(n - k)].text);
        QCOMPARE(s.direction, states[std::size_t(n - k)].direction);
        QCOMPARE(s.side, states[std::size_t(n - k)].side);
    }
    QVERIFY(!doc->isUndoAvailable());
    for (int k = 1; k <= n; ++k) {
        QVERIFY2(doc->isRedoAvailable(), qPrintable(QString::number(k)));
        QTest::keyClick(w.editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        const State s = now();
        QCOMPARE(s.text, states[std::size_t(k)].text);
        QCOMPARE(s.direction, states[std::size_t(k)].direction);
        QCOMPARE(s.side, states[std::size_t(k)].side);
    }
    QVERIFY(!doc->isRedoAvailable());
    // Undone whole once more, the note is as it was shown.
    while (doc->isUndoAvailable())
        w.editor->undo();
    QCOMPARE(flushed(w), to_utf8(content));
}

void TestParagraphLayout::enter_and_backspace_redecide()
{
    WindowFixture f;
    f.open();
    QVERIFY(f.show());
    show_note(f, HEBREW);
    QuillstackApp &w = f.w();
    QTextDocument *doc = w.editor->document();
    QTextCursor c(doc);
    c.movePosition(QTextCursor::End);
    w.editor->setTextCursor(c);
    // Enter at the end of a right-to-left paragraph: the new, empty paragraph is left to right.
    QTest::keyClick(w.editor, Qt::Key_Return);
    QCOMPARE(doc->blockCount(), 2);
    QCOMPARE(laid_out(w, 0), Qt::RightToLeft);
    QCOMPARE(laid_out(w, 1), Qt::LeftToRight);
    type(w, QStringLiteral("abc"));
    QCOMPARE(laid_out(w, 1), Qt::LeftToRight);
    // Joined back onto the Hebrew paragraph with Backspace at its start: the joined paragraph is right to left.
    c = QTextCursor(doc->findBlockByNumber(1));
    w.editor->setTextCursor(c);
    QTest::keyClick(w.editor, Qt::Key_Backspace);
    QCOMPARE(doc->blockCount(), 1);
    QCOMPARE(laid_out(w, 0), Qt::RightToLeft);
    QCOMPARE(flushed(w), to_utf8(HEBREW + "abc"));
}

void TestParagraphLayout::long_unbroken_run_wraps_anywhere()
{
    WindowFixture f;
    f.open();
    QVERIFY(f.show());
    QuillstackApp &w = f.w();
    const QString prose = QStringLiteral("some words that wrap at their spaces ").repeated(20);
    const QString run = QStringLiteral("abcdefghij").repeated(UNBROKEN_RUN_LIMIT / 10 + 50);
    const QString content = prose + "\n" + run + "\nend";
    show_note(f, content);
    QTextDocument *doc = w.editor->document();
    QVERIFY(ParagraphLayout::wraps_anywhere(doc->findBlockByNumber(1)));
    QVERIFY(!ParagraphLayout::wraps_anywhere(doc->findBlockByNumber(0)));
    QVERIFY(!ParagraphLayout::wraps_anywhere(doc->findBlockByNumber(2)));
    // The run is wrapped into lines no wider than the editor, and every character is still there.
    QTextBlock b = doc->findBlockByNumber(1);
    QTextLayout *tl = b.layout();
    QVERIFY(tl->lineCount() > 10);
    int chars = 0;
    for (int i = 0; i < tl->lineCount(); ++i) {
        QVERIFY(tl->lineAt(i).naturalTextWidth() <= tl->lineAt(i).width() + 1);
        chars += tl->lineAt(i).textLength();
    }
    QCOMPARE(chars, int(run.size()));
    QCOMPARE(flushed(w), to_utf8(content));

    // A space typed into the middle of the run leaves two runs, each shorter than the limit: word wrapping again.
    QTextCursor c(b);
    c.setPosition(b.position() + int(run.size()) / 2);
    w.editor->setTextCursor(c);
    QTest::keyClick(w.editor, Qt::Key_Space);
    QVERIFY(!ParagraphLayout::wraps_anywhere(doc->findBlockByNumber(1)));
    // Taken out again (undo): the run is whole and wraps anywhere.
    w.editor->undo();
    QVERIFY(ParagraphLayout::wraps_anywhere(doc->findBlockByNumber(1)));
    QCOMPARE(flushed(w), to_utf8(content));
    // A note without such a run wraps at word boundaries.
    show_note(f, prose);
    QVERIFY(!ParagraphLayout::wraps_anywhere(doc->findBlockByNumber(0)));
}

// Prose in a note that also holds a long run breaks its lines where it would in a note of its own: at spaces,
// never inside a word, whether the run stands before, after or between the prose paragraphs.
void TestParagraphLayout::prose_beside_a_long_run_wraps_at_words()
{
    WindowFixture f;
    f.open();
    QVERIFY(f.show());
    QuillstackApp &w = f.w();
    QTextDocument *doc = w.editor->document();
    const QString prose =
        QStringLiteral("Word boundaries should hold in every paragraph of prose, whatever else the note holds. ")
            .repeated(12);
    const QString run = QStringLiteral("x").repeated(UNBROKEN_RUN_LIMIT + 10);
    auto line_starts = [&](int block) {
        std::vector<int> starts;
        const QTextLayout *tl = doc->findBlockByNumber(block).layout();
        for (int i = 0; i < tl->lineCount(); ++i)
            starts.push_back(tl->lineAt(i).textStart());
        return starts;
    };
    show_note(f, prose);
    const std::vector<int> alone = line_starts(0);
    QVERIFY(alone.size() > 3);
    for (std::size_t i = 1; i < alone.size(); ++i)
        QVERIFY2(prose[alone[i] - 1].isSpace(), qPrintable(QString::number(alone[i])));

    struct Case
    {
        const char *name;
        QString content;
        std::vector<int> prose_blocks;
        int run_block;
    };
    for (const Case &c : {Case{"run after", prose + "\n" + run, {0}, 1}, Case{"run before", run + "\n" + prose, {1}, 0},
                          Case{"run between", prose + "\n" + run + "\n" + prose, {0, 2}, 1},
                          Case{"run inside the prose", prose + run + " " + prose, {}, 0}}) {
        show_note(f, c.content);
        QVERIFY2(ParagraphLayout::wraps_anywhere(doc->findBlockByNumber(c.run_block)), c.name);
        for (int block : c.prose_blocks) {
            QVERIFY2(!ParagraphLayout::wraps_anywhere(doc->findBlockByNumber(block)), c.name);
            QVERIFY2(line_starts(block) == alone, c.name);
        }
        QCOMPARE(flushed(w), to_utf8(c.content));
    }
}

void TestParagraphLayout::edits_near_the_top_place_what_is_below_data()
{
    using Edit = std::function<void(QuillstackApp &)>;
    QTest::addColumn<Edit>("edit");
    auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        return [k, m](QuillstackApp &w) { QTest::keyClick(w.editor, k, m); };
    };
    QTest::newRow("a letter") << Edit([](QuillstackApp &w) { type(w, QStringLiteral("x")); });
    QTest::newRow("Enter") << Edit(key(Qt::Key_Return));
    QTest::newRow("Backspace joining two paragraphs") << Edit([](QuillstackApp &w) {
        QTextCursor c = w.editor->textCursor();
        c.movePosition(QTextCursor::StartOfBlock);
        w.editor->setTextCursor(c);
        QTest::keyClick(w.editor, Qt::Key_Backspace);
    });
    QTest::newRow("a paste of three lines") << Edit([](QuillstackApp &w) {
        QGuiApplication::clipboard()->setText(QStringLiteral("one\ntwo\nthree"));
        QTest::keyClick(w.editor, Qt::Key_V, Qt::ControlModifier);
    });
    QTest::newRow("four paragraphs selected and deleted") << Edit([](QuillstackApp &w) {
        QTextCursor c = w.editor->textCursor();
        c.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor, 4);
        w.editor->setTextCursor(c);
        QTest::keyClick(w.editor, Qt::Key_Delete);
    });
    QTest::newRow("a line typed long enough to wrap")
        << Edit([](QuillstackApp &w) { type(w, QStringLiteral(" and more words").repeated(12)); });
    QTest::newRow("Hebrew typed into the paragraph") << Edit([](QuillstackApp &w) { type(w, HEBREW); });
    QTest::newRow("Enter, then undone") << Edit([](QuillstackApp &w) {
        QTest::keyClick(w.editor, Qt::Key_Return);
        QTest::keyClick(w.editor, Qt::Key_Z, Qt::ControlModifier);
    });
    QTest::newRow("a paste undone and redone") << Edit([](QuillstackApp &w) {
        QGuiApplication::clipboard()->setText(QStringLiteral("a\nb\nc\nd"));
        QTest::keyClick(w.editor, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(w.editor, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(w.editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    });
}

// After an edit near the top of a long note, every paragraph below stands, paints and answers a click where a
// note showing the same text from the start has it.
void TestParagraphLayout::edits_near_the_top_place_what_is_below()
{
    QFETCH(std::function<void(QuillstackApp &)>, edit);
    WindowFixture f;
    f.open();
    QVERIFY(f.show());
    QuillstackApp &w = f.w();
    QString content;
    for (int i = 0; i < 3000; ++i)
        content += i % 100 == 7
                       ? QStringLiteral("a paragraph of prose long enough to wrap into a few lines ").repeated(6) + "\n"
                       : QStringLiteral("line %1 of the note\n").arg(i);
    show_note(f, content);
    QTextDocument *doc = w.editor->document();
    w._paragraph_layout->lay_out_whole();
    QTextCursor c(doc->findBlockByNumber(5));
    c.movePosition(QTextCursor::EndOfBlock);
    w.editor->setTextCursor(c);
    edit(w);
    const std::vector<QRectF> edited = block_rects(doc);
    const QSizeF edited_size = doc->documentLayout()->documentSize();
    const qreal bottom = edited.back().bottom();
    const QRectF tail(0, bottom - 400, w.editor->viewport()->width(), 400);
    const QImage edited_tail = drawn(doc, tail);
    // A click on a paragraph far below the edit finds that paragraph.
    const int far = doc->blockCount() - 40;
    w.editor->verticalScrollBar()->setValue(int(edited[std::size_t(far)].top()) - 10);
    const QPoint into(int(edited[std::size_t(far)].left()) + 5,
                      int(edited[std::size_t(far)].center().y()) - w.editor->verticalScrollBar()->value());
    QCOMPARE(w.editor->cursorForPosition(into).block().blockNumber(), far);
    for (std::size_t i = 1; i < edited.size(); ++i)
        QVERIFY2(edited[i].top() >= edited[i - 1].bottom() - 0.01, qPrintable(QString::number(i)));

    const std::string text = flushed(w);
    show_note(f, to_qstring(text));
    w._paragraph_layout->lay_out_whole();
    const std::vector<QRectF> fresh = block_rects(doc);
    QCOMPARE(fresh.size(), edited.size());
    for (std::size_t i = 0; i < fresh.size(); ++i)
        QVERIFY2(fresh[i] == edited[i], qPrintable(QString::number(i)));
    QCOMPARE(doc->documentLayout()->documentSize(), edited_size);
    QVERIFY(drawn(doc, tail) == edited_tail);
}

// A document button wider than the editor: the note is as wide as the button, so the editor scrolls sideways
// to it; a note of text only is as wide as the editor.
void TestParagraphLayout::object_wider_than_the_editor_scrolls()
{
    WindowFixture f;
    QuillstackApp &w = f.open();
    QVERIFY(f.show());
    const std::string name = std::string(300, 'n') + ".pdf";
    NotebookDocument doc = NotebookDocument::make_new();
    auto node = NoteNode::make_new("Note");
    node->set_content("before [[DOC:" + name + "]] after");
    node->add_name(AttachmentKind::Doc, name);
    NoteNode *raw = doc.append_note(std::move(node));
    w._set_data(std::move(doc));
    w._filepath.reset();
    w._switch_to_notebook();
    w._load_note(raw);
    QAbstractTextDocumentLayout *layout = w.editor->document()->documentLayout();
    const int page = w.editor->viewport()->width();
    QTRY_VERIFY(layout->documentSize().width() > page + 100);
    QTRY_VERIFY(w.editor->horizontalScrollBar()->maximum() > 100);
    QCOMPARE(flushed(w), "before [[DOC:" + name + "]] after");

    show_note(f, QStringLiteral("words ").repeated(400));
    QCOMPARE(layout->documentSize().width(), qreal(page));
    QTRY_COMPARE(w.editor->horizontalScrollBar()->maximum(), 0);
}

void TestParagraphLayout::long_paragraphs_keep_their_glyphs()
{
    WindowFixture f;
    f.open();
    QVERIFY(f.show());
    QuillstackApp &w = f.w();
    const QString words = QStringLiteral("words of prose 😀 ");
    const QString longer = words.repeated(2 * KEPT_GLYPHS_LENGTH / int(words.size()) + 10);
    const QString almost = words.repeated((KEPT_GLYPHS_LENGTH - 1) / int(words.size()));
    // Below a screenful of short lines, so that painting keeps nothing of them.
    const QString top = QStringLiteral("short\n").repeated(200);
    const QString content = top + longer + "\n" + almost + "\nend";
    show_note(f, content);
    QTextDocument *doc = w.editor->document();
    auto keeps = [&](int block) { return doc->findBlockByNumber(200 + block - 1).layout()->cacheEnabled(); };
    QVERIFY(keeps(1));
    QVERIFY(!keeps(2));
    // Laid out at the viewport's resolution: a line is as wide as the editor's face measures it there.
    const QTextLine first = doc->firstBlock().layout()->lineAt(0);
    QVERIFY(qAbs(first.naturalTextWidth() -
                 QFontMetricsF(doc->defaultFont(), w.editor->viewport()).horizontalAdvance(QStringLiteral("short"))) <
            1.0);

    // Typed past the length, the paragraph keeps its glyphs too; Enter in the long one leaves two long halves.
    QTextCursor c(doc->findBlockByNumber(201));
    c.movePosition(QTextCursor::EndOfBlock);
    w.editor->setTextCursor(c);
    const QString typed = QStringLiteral("more words and more of them");
    type(w, typed);
    QVERIFY(keeps(2));
    c.setPosition(doc->findBlockByNumber(200).position() + int(longer.size()) / 2);
    w.editor->setTextCursor(c);
    QTest::keyClick(w.editor, Qt::Key_Return);
    QVERIFY(keeps(1));
    QVERIFY(keeps(2));
    // What is painted and measured follows the edits: the caret after the typed text stands at the line's end.
    QTest::keyClick(w.editor, Qt::Key_Backspace);
    c = QTextCursor(doc->findBlockByNumber(201));
    c.movePosition(QTextCursor::EndOfBlock);
    const QTextLayout *tl = c.block().layout();
    const QTextLine last = tl->lineAt(tl->lineCount() - 1);
    QCOMPARE(last.cursorToX(c.positionInBlock()), last.x() + last.naturalTextWidth());
    QCOMPARE(flushed(w), to_utf8(top + longer + "\n" + almost + typed + "\nend"));
}

void TestParagraphLayout::painted_paragraphs_keep_their_glyphs()
{
    WindowFixture f;
    f.open();
    QVERIFY(f.show());
    QuillstackApp &w = f.w();
    QString content;
    for (int i = 0; i < 400; ++i)
        content += QStringLiteral("line %1 with 😀 and words\n").arg(i);
    show_note(f, content);
    QTextDocument *doc = w.editor->document();
    QScrollBar *bar = w.editor->verticalScrollBar();
    // Which paragraphs are on screen, from their places (the first and last partly visible ones included).
    auto on_screen = [&](int block) {
        const QRectF r = doc->documentLayout()->blockBoundingRect(doc->findBlockByNumber(block));
        return r.bottom() >= bar->value() && r.top() <= bar->value() + w.editor->viewport()->height();
    };
    auto keeps = [&](int block) { return doc->findBlockByNumber(block).layout()->cacheEnabled(); };
    struct Case
    {
        const char *where;
        int scroll_to; // in per cent of the scroll range
    };
    for (const Case &c : {Case{"top", 0}, Case{"middle", 50}, Case{"end", 100}}) {
        bar->setValue(bar->maximum() * c.scroll_to / 100);
        w.editor->viewport()->repaint();
        int shown = 0;
        for (int i = 0; i < doc->blockCount(); ++i) {
            if (!on_screen(i))
                continue;
            ++shown;
            QVERIFY2(keeps(i), c.where);
        }
        QVERIFY2(shown > 3, c.where);
    }
    // Paragraphs never painted shape their glyphs for each paint as before.
    bar->setValue(0);
    w.editor->viewport()->repaint();
    int painted = 0;
    for (int i = 0; i < doc->blockCount(); ++i)
        painted += keeps(i) ? 1 : 0;
    QVERIFY(painted < doc->blockCount() / 2);
    QCOMPARE(flushed(w), to_utf8(content));
}

void TestParagraphLayout::typed_line_repaints_its_tallest_glyphs_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("dot over a capital") << QStringLiteral("Ȧgape");
    QTest::newRow("circumflex over a capital") << QStringLiteral("Ângela Ǻ");
    QTest::newRow("beside an emoji (a taller face)") << QStringLiteral("😀 Ȧgape Ângela");
}

// Each key typed repaints every glyph of its line whole: accents standing above the line's ascent included, also
// in a line whose emoji take the taller colour face.
void TestParagraphLayout::typed_line_repaints_its_tallest_glyphs()
{
    QFETCH(QString, typed);
    WindowFixture f;
    f.open();
    QVERIFY(f.show());
    show_note(f, "above\n\nbelow");
    QuillstackApp &w = f.w();
    QTextDocument *doc = w.editor->document();
    w.editor->setTextCursor(QTextCursor(doc->findBlockByNumber(1)));
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    QSignalSpy repainted(layout, &QAbstractTextDocumentLayout::update);
    int keys = 0;
    for (int i = 0; i < typed.size(); ++i) {
        if (typed[i].isHighSurrogate())
            continue; // the pair is typed as one key below
        const QString key = i > 0 && typed[i - 1].isHighSurrogate() ? typed.mid(i - 1, 2) : typed.mid(i, 1);
        repainted.clear();
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, key);
        QCoreApplication::sendEvent(w.editor, &press);
        ++keys;
        QRectF area;
        for (const QList<QVariant> &args : repainted)
            area |= args.at(0).toRectF();
        // The line's glyphs, shaped again as it stands (the layout keeps no glyphs of a short paragraph).
        const QTextBlock line = doc->findBlockByNumber(1);
        const QTextLine laid = line.layout()->lineAt(0);
        QTextLayout probe(line.text(), doc->defaultFont());
        probe.setTextOption(line.layout()->textOption());
        probe.setFormats(line.layout()->formats());
        probe.beginLayout();
        QTextLine again = probe.createLine();
        again.setLeadingIncluded(true);
        again.setLineWidth(laid.width());
        again.setPosition(laid.position());
        probe.endLayout();
        QCOMPARE(again.ascent(), laid.ascent());
        const QPointF at = line.layout()->position();
        const QList<QGlyphRun> runs = probe.glyphRuns();
        QVERIFY(!runs.isEmpty());
        QRectF ink; // where the glyphs' own outlines reach (a run's bounding box is its line's)
        for (const QGlyphRun &run : runs) {
            const QList<quint32> glyphs = run.glyphIndexes();
            const QList<QPointF> places = run.positions();
            for (qsizetype g = 0; g < glyphs.size(); ++g)
                ink |= run.rawFont().boundingRect(glyphs[g]).translated(places[g] + at);
        }
        QVERIFY2(area.contains(ink), qPrintable(QStringLiteral("key %1: glyphs from y %2 to %3, repainted %4 to %5")
                                                    .arg(keys)
                                                    .arg(ink.top())
                                                    .arg(ink.bottom())
                                                    .arg(area.top())
                                                    .arg(area.bottom())));
    }
    QCOMPARE(doc->findBlockByNumber(1).text(), typed);
}

QTEST_MAIN(TestParagraphLayout)
#include "test_paragraph_layout.moc"
