// Links between notes in the window: drawn over the text without changing it, followed by Ctrl+click and
// Ctrl+Enter (a missing note offered to be made, several listed to choose from), completed after "[[", rewritten
// with the rename or move of the note they name as one undo step; and the "go to note" list.
#include "tests/gui/support/tree_support.h"

#include "app/goto_note.h"
#include "notebook/strings.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

#include <functional>

using namespace tessary;
using namespace tessary::testing;

namespace {

// A window over the outline, each note's content given by title.
QuillstackApp &window_with_texts(WindowFixture &f, const QString &spec,
                                 const std::vector<std::pair<std::string, std::string>> &texts)
{
    QuillstackApp &w = f.open();
    NotebookDocument doc = notebook(spec);
    for (const auto &[title, content] : texts)
        find(doc, title)->set_content(content);
    w._set_data(std::move(doc));
    w._populate_tree();
    return w;
}

// Puts the cursor on the character at `offset` of the note's first occurrence of `needle`.
void cursor_in(QuillstackApp &w, const QString &needle, int offset = 3)
{
    const int at = static_cast<int>(w.editor->toPlainText().indexOf(needle));
    QVERIFY(at >= 0);
    QTextCursor c = w.editor->textCursor();
    c.setPosition(at + offset);
    w.editor->setTextCursor(c);
}

// The ranges of the paragraph drawn in the links' look.
QList<QPair<int, int>> link_ranges(QuillstackApp &w, const QTextBlock &block)
{
    QList<QPair<int, int>> out;
    for (const QTextLayout::FormatRange &r : block.layout()->formats())
        if (r.format.foreground() == w._url_highlighter->link_format.foreground() &&
            r.format.underlineStyle() == QTextCharFormat::DashUnderline)
            out << qMakePair(r.start, r.length);
    return out;
}

using Act = std::function<void(WindowFixture &, QuillstackApp &)>;

} // namespace

Q_DECLARE_METATYPE(Act)

class TestNoteLinks : public QObject
{
    Q_OBJECT

private slots:
    void init() { init_locale("pt_BR"); }
    void links_are_drawn_not_written();
    void following_data();
    void following();
    void missing_target_is_made_where_its_path_says_data();
    void missing_target_is_made_where_its_path_says();
    void rename_offers_to_update_links_as_one_step();
    void declined_update_keeps_the_links();
    void undo_keeps_typing_done_after_the_step();
    void move_updates_paths_with_the_move();
    void completion_after_brackets();
    void go_to_note_data();
    void go_to_note();
    void go_to_note_from_the_tree_and_cancelled();
};

// The look stands over "[[...]]" only, never over a marker, and loading then flushing gives the same content.
void TestNoteLinks::links_are_drawn_not_written()
{
    WindowFixture f;
    const std::string content = "see [[B]] and [[A/C]]\n[[DOC:a.pdf]] [[ ]] [[B";
    QuillstackApp &w = window_with_texts(f, QStringLiteral("A(C),B"), {{"B", content}});
    find(w._data, "B")->add_name(AttachmentKind::Doc, "a.pdf"); // shown as its button, kept by the flush
    select(w, find(w._data, "B"));
    QTextDocument *doc = w.editor->document();
    QCOMPARE(link_ranges(w, doc->firstBlock()), (QList<QPair<int, int>>{{4, 5}, {14, 7}}));
    QVERIFY(link_ranges(w, doc->firstBlock().next()).isEmpty());
    QCOMPARE(w._editor_content(), content);
    // Typing the closing brackets draws the link at once.
    QTextCursor c(doc);
    c.movePosition(QTextCursor::End);
    w.editor->setTextCursor(c);
    w.editor->setFocus();
    QTest::keyClicks(w.editor, QStringLiteral("]]"));
    QCOMPARE(link_ranges(w, doc->lastBlock()).size(), 1);
    QVERIFY(w._modified);
}

void TestNoteLinks::following_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("click");     // Ctrl+click, else Ctrl+Enter
    QTest::addColumn<QString>("choice"); // the candidate picked when asked, empty when not asked
    QTest::addColumn<QString>("opened"); // the title path of the note open afterwards
    QTest::newRow("title, Ctrl+Enter") << "[[Plans]]" << false << ""
                                       << "Home/Plans";
    QTest::newRow("title, Ctrl+click") << "[[Plans]]" << true << ""
                                       << "Home/Plans";
    QTest::newRow("path") << "[[Work/Ideas]]" << false << ""
                          << "Work/Ideas";
    QTest::newRow("accents and case") << "[[reuniao]]" << false << ""
                                      << "Work/Reunião";
    QTest::newRow("ambiguous, second picked") << "[[Ideas]]" << false << "Work / Ideas"
                                              << "Work/Ideas";
    QTest::newRow("ambiguous, cancelled") << "[[Ideas]]" << true << "-"
                                          << "Journal";
}

void TestNoteLinks::following()
{
    QFETCH(QString, link);
    QFETCH(bool, click);
    QFETCH(QString, choice);
    QFETCH(QString, opened);
    WindowFixture f;
    QuillstackApp &w = window_with_texts(f, QStringLiteral("Journal,Home(Plans,Ideas),Work(Ideas,Reunião)"),
                                         {{"Journal", "before " + to_utf8(link) + " after"}});
    QVERIFY(f.show());
    select(w, find(w._data, "Journal"));
    if (!choice.isEmpty()) {
        f.prompts().answer_choice(choice == QStringLiteral("-") ? std::nullopt : std::optional<QString>(choice),
                                  QStringLiteral("Ideas"));
    }
    w.editor->setFocus();
    if (click) {
        const int at = static_cast<int>(w.editor->toPlainText().indexOf(link)) + 3;
        QTextCursor c(w.editor->document());
        c.setPosition(at);
        const QRect r = w.editor->cursorRect(c);
        QTest::mouseClick(w.editor->viewport(), Qt::LeftButton, Qt::ControlModifier, r.center() + QPoint(2, 0));
    } else {
        cursor_in(w, link);
        QTest::keyClick(w.editor, Qt::Key_Return, Qt::ControlModifier);
    }
    QCoreApplication::processEvents();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(w._current_node);
    QCOMPARE(to_qstring(w._node_path(w._current_node).back()), opened.split(u'/').back());
    QStringList path;
    for (const std::string &p : w._node_path(w._current_node))
        path << to_qstring(p);
    QCOMPARE(path.join(u'/'), opened);
    QCOMPARE(w._selected_node(), w._current_node);
    if (!choice.isEmpty()) {
        QCOMPARE(f.prompts().asked.back().buttons, (QStringList{"Home / Ideas", "Work / Ideas"}));
    }
    // Nothing was typed: following leaves the text as it was.
    QCOMPARE(find(w._data, "Journal")->content(), "before " + to_utf8(link) + " after");
}

void TestNoteLinks::missing_target_is_made_where_its_path_says_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("made"); // the new note's title
    QTest::newRow("title") << "[[New one]]" << true << "Journal,Home(Plans),New one"
                           << "New one";
    QTest::newRow("under a parent that exists") << "[[Home/Later]]" << true << "Journal,Home(Plans,Later)"
                                                << "Later";
    QTest::newRow("parent missing too") << "[[Away/Later]]" << true << "Journal,Home(Plans),Away/Later"
                                        << "Away/Later";
    QTest::newRow("declined") << "[[New one]]" << false << "Journal,Home(Plans)"
                              << "";
}

void TestNoteLinks::missing_target_is_made_where_its_path_says()
{
    QFETCH(QString, link);
    QFETCH(bool, yes);
    QFETCH(QString, after);
    QFETCH(QString, made);
    WindowFixture f;
    QuillstackApp &w = window_with_texts(f, QStringLiteral("Journal,Home(Plans)"), {{"Journal", "x " + to_utf8(link)}});
    select(w, find(w._data, "Journal"));
    w._modified = false;
    f.prompts().answer_yes_no(yes, QStringLiteral("Criá-la?"));
    cursor_in(w, link);
    QTest::keyClick(w.editor, Qt::Key_Return, Qt::ControlModifier);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(outline(w._data.notes), after);
    QCOMPARE(bool(w._modified), yes);
    if (yes) {
        QCOMPARE(w._current_node, w._selected_node());
        QCOMPARE(to_qstring(w._current_node->title()), made);
        // One step in the tree's history: Ctrl+Z takes the new note away.
        w.tree->setFocus();
        QTest::keyClick(w.tree, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(outline(w._data.notes), QStringLiteral("Journal,Home(Plans)"));
    }
}

// Renaming a note offers to rewrite the links that named it (the open note's unsaved ones too), says how many,
// and one Ctrl+Z in the tree takes back the rename with every rewritten link; Ctrl+Y puts them back.
void TestNoteLinks::rename_offers_to_update_links_as_one_step()
{
    WindowFixture f;
    QuillstackApp &w = window_with_texts(
        f, QStringLiteral("Journal,Home(Plans),Other"),
        {{"Journal", "[[Plans]] and [[Home/Plans]] but [[Other]]"}, {"Other", "see [[plans]]"}, {"Plans", "me"}});
    NoteNode *plans = find(w._data, "Plans");
    select(w, plans);
    // An unsaved edit in the open note, which is the one renamed: its link counts and the editor shows it rewritten.
    QTextCursor c = w.editor->textCursor();
    c.movePosition(QTextCursor::End);
    c.insertText(QStringLiteral(" [[Plans]]"));
    f.prompts().answer_text(QStringLiteral("Projetos"), QStringLiteral("Renomear"));
    f.prompts().answer_yes_no(true, QStringLiteral("4 link(s) em 3 nota(s)"));
    w._modified = false;
    w._rename_note();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    const std::string journal_after = "[[Projetos]] and [[Home/Projetos]] but [[Other]]";
    QCOMPARE(find(w._data, "Journal")->content(), journal_after);
    QCOMPARE(find(w._data, "Other")->content(), std::string("see [[Projetos]]"));
    QCOMPARE(w._current_node, plans);
    QCOMPARE(w._editor_content(), std::string("me [[Projetos]]"));
    QCOMPARE(w._title_var->text(), QStringLiteral("Projetos"));
    QCOMPARE(plans->title(), std::string("Projetos"));
    QVERIFY(w._modified);

    w.tree->setFocus();
    QTest::keyClick(w.tree, Qt::Key_Z, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QCOMPARE(plans->title(), std::string("Plans"));
    QCOMPARE(find(w._data, "Journal")->content(), std::string("[[Plans]] and [[Home/Plans]] but [[Other]]"));
    QCOMPARE(find(w._data, "Other")->content(), std::string("see [[plans]]"));
    QCOMPARE(w._editor_content(), std::string("me [[Plans]]"));
    QCOMPARE(w._title_var->text(), QStringLiteral("Plans"));
    QCOMPARE(outline(w._data.notes), QStringLiteral("Journal,Home(Plans),Other"));

    QTest::keyClick(w.tree, Qt::Key_Y, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QCOMPARE(plans->title(), std::string("Projetos"));
    QCOMPARE(find(w._data, "Other")->content(), std::string("see [[Projetos]]"));
    QCOMPARE(find(w._data, "Journal")->content(), journal_after);
    QCOMPARE(w._editor_content(), std::string("me [[Projetos]]"));
}

// A note typed in after its links were rewritten keeps what was typed when the rename is undone: only the title
// goes back, and the links the user kept working with stay as they are.
void TestNoteLinks::undo_keeps_typing_done_after_the_step()
{
    WindowFixture f;
    QuillstackApp &w = window_with_texts(f, QStringLiteral("Journal,Plans,Other"),
                                         {{"Journal", "[[Plans]]"}, {"Other", "and [[Plans]]"}});
    NoteNode *plans = find(w._data, "Plans");
    select(w, plans);
    f.prompts().answer_text(QStringLiteral("Later"), QStringLiteral("Renomear"));
    f.prompts().answer_yes_no(true, QStringLiteral("2 link(s) em 2 nota(s)"));
    w._rename_note();
    select(w, find(w._data, "Journal"));
    QTextCursor c = w.editor->textCursor();
    c.movePosition(QTextCursor::End);
    c.insertText(QStringLiteral(" typed later")); // not flushed yet: the undo flushes it first
    w.tree->setFocus();
    QTest::keyClick(w.tree, Qt::Key_Z, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(plans->title(), std::string("Plans"));
    QCOMPARE(find(w._data, "Journal")->content(), std::string("[[Later]] typed later"));
    QCOMPARE(find(w._data, "Other")->content(), std::string("and [[Plans]]"));
}

void TestNoteLinks::declined_update_keeps_the_links()
{
    WindowFixture f;
    QuillstackApp &w = window_with_texts(f, QStringLiteral("Journal,Plans"), {{"Journal", "[[Plans]]"}});
    select(w, find(w._data, "Plans"));
    f.prompts().answer_text(QStringLiteral("Later"), QStringLiteral("Renomear"));
    f.prompts().answer_yes_no(false, QStringLiteral("1 link(s) em 1 nota(s)"));
    w._rename_note();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(find(w._data, "Journal")->content(), std::string("[[Plans]]"));
    QCOMPARE(find(w._data, "Later")->title(), std::string("Later"));
    // A rename naming no link asks nothing, as before.
    f.prompts().answer_text(QStringLiteral("Diário"), QStringLiteral("Renomear"));
    select(w, find(w._data, "Journal"));
    w._rename_note();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(f.prompts().count(Ask::YesNo), 1);
}

// A move to another parent rewrites the paths that named the note; the move and its links undo as one step.
void TestNoteLinks::move_updates_paths_with_the_move()
{
    WindowFixture f;
    QuillstackApp &w =
        window_with_texts(f, QStringLiteral("Journal,Home(Plans),Work"), {{"Journal", "[[Home/Plans]] [[Plans]]"}});
    f.prompts().answer_yes_no(true, QStringLiteral("1 link(s) em 1 nota(s)"));
    QVERIFY(w._drop_node(find(w._data, "Plans"), find(w._data, "Work"), DropPlace::Onto));
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(outline(w._data.notes), QStringLiteral("Journal,Home,Work(Plans)"));
    QCOMPARE(find(w._data, "Journal")->content(), std::string("[[Work/Plans]] [[Plans]]"));
    w.tree->setFocus();
    QTest::keyClick(w.tree, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(outline(w._data.notes), QStringLiteral("Journal,Home(Plans),Work"));
    QCOMPARE(find(w._data, "Journal")->content(), std::string("[[Home/Plans]] [[Plans]]"));
    // Moving within the same parent asks nothing.
    select(w, find(w._data, "Work"));
    w._btn_up->click();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
}

// Typing "[[" lists titles as the text after it is typed, best first; Enter puts the shortest unique target in
// and closes the link.
void TestNoteLinks::completion_after_brackets()
{
    WindowFixture f;
    QuillstackApp &w = window_with_texts(f, QStringLiteral("Journal,Home(Ideas,Reunião),Work(Ideas)"), {});
    QVERIFY(f.show());
    select(w, find(w._data, "Journal"));
    w.editor->setFocus();
    QTest::keyClicks(w.editor, QStringLiteral("x [["));
    QVERIFY(w._link_popup->isVisible());
    QTest::keyClicks(w.editor, QStringLiteral("reun"));
    QVERIFY(w._link_popup->isVisible());
    QCOMPARE(w._link_popup->item(0)->text(), QStringLiteral("Home / Reunião"));
    QTest::keyClick(w.editor, Qt::Key_Return);
    QVERIFY(!w._link_popup->isVisible());
    QCOMPARE(w.editor->toPlainText(), QStringLiteral("x [[Reunião]]"));
    // An ambiguous title goes in with its path; Down picks the second row.
    QTest::keyClicks(w.editor, QStringLiteral(" [[ideas"));
    QCOMPARE(w._link_popup->count(), 2);
    QTest::keyClick(w.editor, Qt::Key_Down);
    QTest::keyClick(w.editor, Qt::Key_Tab);
    QCOMPARE(w.editor->toPlainText(), QStringLiteral("x [[Reunião]] [[Work/Ideas]]"));
    // Escape closes the list and leaves the text; a marker is never completed.
    QTest::keyClicks(w.editor, QStringLiteral(" [[Ho"));
    QVERIFY(w._link_popup->isVisible());
    QTest::keyClick(w.editor, Qt::Key_Escape);
    QVERIFY(!w._link_popup->isVisible());
    QTest::keyClicks(w.editor, QStringLiteral(" [[IMG:"));
    QVERIFY(!w._link_popup->isVisible());
    QVERIFY(w.editor->toPlainText().endsWith(QStringLiteral("[[Ho [[IMG:")));
}

void TestNoteLinks::go_to_note_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("downs");
    QTest::addColumn<QString>("opened");
    QTest::newRow("first match") << "reuniao" << 0 << "Reunião";
    QTest::newRow("scattered letters") << "rtr" << 0 << "Roteiro";
    QTest::newRow("second row") << "ideas" << 1 << "Ideas";
    QTest::newRow("through the path") << "viagem rot" << 0 << "Roteiro";
}

// Ctrl+K opens the list over the window; typing filters it, Down moves, Enter opens the note.
void TestNoteLinks::go_to_note()
{
    QFETCH(QString, typed);
    QFETCH(int, downs);
    QFETCH(QString, opened);
    WindowFixture f;
    QuillstackApp &w =
        window_with_texts(f, QStringLiteral("Journal,Home(Ideas,Reunião),Work(Ideas),Viagem(Roteiro)"), {});
    QVERIFY(f.show());
    select(w, find(w._data, "Journal"));
    w.editor->setFocus();
    QTest::keyClick(w.editor, Qt::Key_K, Qt::ControlModifier);
    QVERIFY(w._goto && w._goto->isVisible());
    QCOMPARE(w._goto->list()->count(), 8);        // every note while nothing is typed
    QCOMPARE(w.editor->toPlainText(), QString()); // the editor's own Ctrl+K did not run
    QTest::keyClicks(w._goto->query(), typed);
    for (int i = 0; i < downs; ++i)
        QTest::keyClick(w._goto->query(), Qt::Key_Down);
    const QString row = w._goto->list()->currentItem()->text();
    QTest::keyClick(w._goto->query(), Qt::Key_Return);
    QCoreApplication::processEvents();
    QVERIFY(!w._goto->isVisible());
    QVERIFY(w._current_node);
    QCOMPARE(to_qstring(w._current_node->title()), opened);
    QVERIFY(row.endsWith(opened));
    QCOMPARE(w._selected_node(), w._current_node);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
}

// The window's key from the tree; Escape closes the list and nothing changes.
void TestNoteLinks::go_to_note_from_the_tree_and_cancelled()
{
    WindowFixture f;
    QuillstackApp &w = window_with_texts(f, QStringLiteral("Journal,Home(Ideas)"), {});
    QVERIFY(f.show());
    select(w, find(w._data, "Journal"));
    w.tree->setFocus();
    QTest::keyClick(w.tree, Qt::Key_K, Qt::ControlModifier);
    QTRY_VERIFY(w._goto && w._goto->isVisible());
    QTest::keyClicks(w._goto->query(), QStringLiteral("idea"));
    QCOMPARE(w._goto->list()->count(), 1);
    QTest::keyClick(w._goto->query(), Qt::Key_Escape);
    QVERIFY(!w._goto->isVisible());
    QCOMPARE(w._current_node, find(w._data, "Journal"));
    // Opened again, the list starts empty of a query and shows every note.
    w._goto_note();
    QCOMPARE(w._goto->query()->text(), QString());
    QCOMPARE(w._goto->list()->count(), 3);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
}

QTEST_MAIN(TestNoteLinks)
#include "test_links_goto.moc"
