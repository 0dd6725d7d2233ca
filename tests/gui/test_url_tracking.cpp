// Web-address ranges between two scans: they move with edits exactly as selections over the same characters
// would, and changes of formats only move nothing.
#include "tests/gui/support/window_fixture.h"

#include "platform/qt_text.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

#include <functional>
#include <vector>

using namespace tessary;
using namespace tessary::testing;

// Lets addColumn and QFETCH carry an edit through the test table as a value. Edit below is an
// alias of this same type, so the one declaration serves it.
Q_DECLARE_METATYPE(std::function<void(QTextCursor &)>)

namespace {

using Edit = std::function<void(QTextCursor &)>;

// The editor showing one note with the given content (no notebook file).
QuillstackApp &show(WindowFixture &f, const QString &content)
{
    QuillstackApp &w = f.open();
    // The document takes the node over, so its plain pointer is kept for _load_note. It stays good
    // when doc is moved into the window, since the move hands on the owning pointer and not the
    // node itself.
    NotebookDocument doc = NotebookDocument::make_new();
    auto node = NoteNode::make_new("N");
    node->set_content(to_utf8(content));
    NoteNode *raw = doc.append_note(std::move(node));
    w._set_data(std::move(doc));
    w._load_note(raw);
    return w;
}

// Half-open: end is the position after the last character, as the end of a QTextCursor selection
// is.
struct Span
{
    int start, end;
};

// Copies plain numbers out of the highlighter, so a result taken before a change can be compared
// with one taken after it.
std::vector<Span> spans(const QuillstackApp &w)
{
    std::vector<Span> out;
    for (const auto &r : w._url_highlighter->ranges())
        out.push_back({r.start, r.end});
    return out;
}

// Position and action are captured by value, since the edit is stored in the table and runs after
// this call has returned.
Edit at(int position, std::function<void(QTextCursor &)> then)
{
    return [position, then](QTextCursor &c) {
        c.setPosition(position);
        then(c);
    };
}

Edit over(int start, int end, std::function<void(QTextCursor &)> then)
{
    return [start, end, then](QTextCursor &c) {
        c.setPosition(start);
        c.setPosition(end, QTextCursor::KeepAnchor);
        then(c);
    };
}

// insertText removes a selection first, so the same helper inserts when run through at() and
// replaces when run through over().
Edit type(const QString &text)
{
    return [text](QTextCursor &c) { c.insertText(text); };
}

} // namespace

class TestUrlTracking : public QObject
{
    Q_OBJECT

private slots:
    void edits_move_ranges_as_selections_data();
    void edits_move_ranges_as_selections();
    void format_changes_move_nothing();
};

// "a http://one.org b http://two.org c": the addresses stand at [2, 16) and [19, 33).
void TestUrlTracking::edits_move_ranges_as_selections_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::newRow("typed before both") << at(0, type("xx"));
    QTest::newRow("typed right before one") << at(2, type("x"));
    QTest::newRow("typed inside one") << at(6, type("xyz"));
    QTest::newRow("typed right after one") << at(16, type("/more"));
    QTest::newRow("typed right after the last") << at(33, type("x"));
    QTest::newRow("typed after both") << at(35, type("x"));
    QTest::newRow("removed across a start") << over(0, 5, [](QTextCursor &c) { c.removeSelectedText(); });
    // Both ranges shrink to the cut and end up touching: [2, 16) becomes [2, 12) and [19, 33)
    // becomes [12, 25).
    QTest::newRow("removed across an end") << over(12, 20, [](QTextCursor &c) { c.removeSelectedText(); });
    // The first address collapses to an empty range at 1 and must vanish; the second moves 15 back
    // to [4, 18).
    QTest::newRow("removed around one") << over(1, 16, [](QTextCursor &c) { c.removeSelectedText(); });
    QTest::newRow("same length replaced inside") << over(9, 12, type("abc"));
    QTest::newRow("same length replaced across an end") << over(13, 17, type("wxyz"));
    QTest::newRow("longer text over both") << over(4, 25, type("a much longer piece of text"));
    QTest::newRow("line break inside one") << at(8, [](QTextCursor &c) { c.insertBlock(); });
    QTest::newRow("line break removed") << at(16, [](QTextCursor &c) {
        c.insertBlock();
        c.deletePreviousChar();
    });
    QTest::newRow("an edit undone") << at(6, [](QTextCursor &c) {
        c.insertText(QStringLiteral("zz"));
        c.document()->undo();
    });
}

void TestUrlTracking::edits_move_ranges_as_selections()
{
    QFETCH(Edit, edit);
    WindowFixture f;
    QuillstackApp &w = show(f, QStringLiteral("a http://one.org b http://two.org c"));
    QTextDocument *doc = w.editor->document();
    std::vector<QTextCursor> reference;
    for (const Span &s : spans(w)) {
        // The document adjusts its live cursors with each edit, so they must be set before the
        // edit to serve as the reference. Text inserted at a cursor's position pushes it on:
        // "/more" typed at 16 stretches [2, 16) to [2, 21), while "x" typed at 2 gives [3, 17).
        QTextCursor c(doc);
        c.setPosition(s.start);
        c.setPosition(s.end, QTextCursor::KeepAnchor);
        reference.push_back(c);
    }
    QCOMPARE(reference.size(), std::size_t(2));

    QTextCursor c(doc);
    edit(c);

    std::vector<Span> expected;
    for (const QTextCursor &r : reference)
        if (r.selectionStart() < r.selectionEnd())
            expected.push_back({r.selectionStart(), r.selectionEnd()});
    // Read straight after the edit, with no event loop run in between. The sizes are compared
    // first because the loop indexes both lists.
    std::vector<Span> got = spans(w);
    QCOMPARE(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        QCOMPARE(got[i].start, expected[i].start);
        QCOMPARE(got[i].end, expected[i].end);
        QVERIFY(w._url_highlighter->range_at(got[i].start).has_value());
    }
}

void TestUrlTracking::format_changes_move_nothing()
{
    WindowFixture f;
    QuillstackApp &w = show(f, QStringLiteral("a http://one.org b\nhttp://two.org c"));
    const std::vector<Span> before = spans(w);
    QCOMPARE(before.size(), std::size_t(2));

    w._apply_editor_font(false);
    w.editor->setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
    w._url_highlighter->rehighlight();
    QTextCursor c(w.editor->document());
    c.setPosition(0);
    // characterCount includes the final paragraph separator, so the last position a cursor can
    // take is one less.
    c.setPosition(w.editor->document()->characterCount() - 1, QTextCursor::KeepAnchor);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    c.mergeCharFormat(bold);

    const std::vector<Span> after = spans(w);
    QCOMPARE(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        QCOMPARE(after[i].start, before[i].start);
        QCOMPARE(after[i].end, before[i].end);
    }
}

QTEST_MAIN(TestUrlTracking)
#include "test_url_tracking.moc"
