// Find and replace in the open note (the bar over the editor, its keys, one undo step for Replace all) and in all
// notes (the preview per note, one step of the tree's history that marks the notebook modified and writes nothing).
#include "tests/gui/support/attachments_support.h"
#include "tests/gui/support/tree_support.h"

#include "app/find_bar.h"
#include "notebook/strings.h"
#include "tests/support/file_bytes.h"
#include "tests/support/thread_starts.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QtTest>

using namespace tessary;
using namespace tessary::testing;
namespace fs = std::filesystem;

namespace {

// A is open; A1 and B are other notes. Document buttons stand in A and A1 (a listed document shows without its file).
const char *const NOTEBOOK = R"({"notes": [
  {"title": "A", "content": "A cat, [[DOC:cat.pdf]] a Cat\nand cat_x concat", "docs": ["cat.pdf"], "children": [
    {"title": "A1", "content": "cat [[DOC:cat.pdf]]cat", "docs": ["cat.pdf"], "children": []}]},
  {"title": "B", "content": "no match here", "children": []}], "last_note": 0})";

struct Book
{
    WindowFixture f;
    fs::path file;

    explicit Book(const std::string &json = NOTEBOOK)
    {
        f.open();
        file = open_notebook(f, json);
        show_note(w(), note("A"), 0);
        QVERIFY(f.show());
    }
    QuillstackApp &w() { return f.w(); }
    FindBar &bar() { return *f.w()._find_bar; }
    NoteNode *note(const std::string &title) { return find(f.w()._data, title); }
    QString status() const { return f.window->_status_var->text(); }
    // Ctrl+H from the editor, then the term typed as a user types it.
    void find_term(const QString &term, bool match_case = false, bool whole_word = false)
    {
        w().editor->setFocus();
        QTest::keyClick(w().editor, Qt::Key_H, Qt::ControlModifier);
        bar().match_case->setChecked(match_case);
        bar().whole_word->setChecked(whole_word);
        bar().find_field->clear();
        QTest::keyClicks(bar().find_field, term);
    }
    QString selected() const { return f.window->editor->textCursor().selectedText(); }
    int objects() const { return static_cast<int>(all_objects(f.window->editor->document()).size()); }
    // The texts the find bar marks in the editor, in order.
    QStringList marks() const
    {
        QStringList out;
        for (const QTextEdit::ExtraSelection &s : f.window->editor->extraSelections())
            if (s.format.hasProperty(editor_object::FIND_HIGHLIGHT_PROPERTY))
                out << s.cursor.selectedText();
        return out;
    }
};

} // namespace

class TestFindBar : public QObject
{
    Q_OBJECT

private slots:
    void init() { init_locale("pt_BR"); }
    void finds_outside_objects_data();
    void finds_outside_objects();
    void next_and_previous_wrap_around();
    void replace_one_then_next();
    void replace_all_is_one_undo_step();
    void keys_of_the_bar();
    void replace_in_all_notes_preview_apply_undo();
    void replace_in_all_notes_cancel_or_none();
    void undo_leaves_a_note_edited_since();
    void undo_after_a_later_tree_step();
    void marks_follow_the_view();
};

void TestFindBar::finds_outside_objects_data()
{
    QTest::addColumn<QString>("term");
    QTest::addColumn<bool>("match_case");
    QTest::addColumn<bool>("whole_word");
    QTest::addColumn<QStringList>("found"); // the selected texts going through the matches with F3
    QTest::addColumn<QString>("count");     // the count shown after typing the term
    QTest::newRow("case ignored") << "cat" << false << false << QStringList{"cat", "Cat", "cat", "cat"} << "1 de 4";
    QTest::newRow("case matched") << "Cat" << true << false << QStringList{"Cat"} << "1 de 1";
    QTest::newRow("whole word") << "cat" << false << true << QStringList{"cat", "Cat"} << "1 de 2";
    // The document button carries cat.pdf: its name is no text of the note.
    QTest::newRow("object name") << "cat.pdf" << false << false << QStringList{} << "Nenhuma ocorrência";
    // ", " then the object then " a": the text on both sides of an object is never one match.
    QTest::newRow("across an object") << ",  a" << false << false << QStringList{} << "Nenhuma ocorrência";
}

void TestFindBar::finds_outside_objects()
{
    QFETCH(QString, term);
    QFETCH(bool, match_case);
    QFETCH(bool, whole_word);
    QFETCH(QStringList, found);
    QFETCH(QString, count);
    Book b;
    b.find_term(term, match_case, whole_word);
    QVERIFY(b.bar().isVisible());
    QCOMPARE(b.bar().count_label->text(), count);
    QStringList seen;
    b.w().editor->moveCursor(QTextCursor::Start);
    for (qsizetype i = 0; i < found.size(); ++i) {
        QTest::keyClick(b.w().editor, Qt::Key_F3);
        seen << b.selected();
    }
    QCOMPARE(seen, found);
    QCOMPARE(b.objects(), 1);
    QVERIFY(!b.w()._modified);
    // Every match in view is drawn as found, each over its own text; closing the bar takes the marks away.
    QCOMPARE(b.marks(), seen);
    b.bar().close_bar();
    QCOMPARE(b.marks(), QStringList{});
}

void TestFindBar::next_and_previous_wrap_around()
{
    Book b;
    b.find_term("cat", false, true); // "cat" at 2, "Cat" after the object
    const auto all = b.bar().matches();
    QCOMPARE(all.size(), std::size_t{2});
    QCOMPARE(b.w().editor->textCursor().selectionStart(), all[0].first);
    QTest::keyClick(b.w().editor, Qt::Key_F3);
    QCOMPARE(b.w().editor->textCursor().selectionStart(), all[1].first);
    QCOMPARE(b.bar().count_label->text(), QStringLiteral("2 de 2"));
    QTest::keyClick(b.w().editor, Qt::Key_F3); // past the last: the first again
    QCOMPARE(b.w().editor->textCursor().selectionStart(), all[0].first);
    QTest::keyClick(b.w().editor, Qt::Key_F3, Qt::ShiftModifier); // before the first: the last
    QCOMPARE(b.w().editor->textCursor().selectionStart(), all[1].first);
    QTest::keyClick(b.w().editor, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(b.w().editor->textCursor().selectionStart(), all[0].first);
    // A term found nowhere selects nothing and says so.
    b.find_term("zebra");
    QVERIFY(!b.bar().find_next());
    QCOMPARE(b.bar().count_label->text(), QStringLiteral("Nenhuma ocorrência"));
}

void TestFindBar::replace_one_then_next()
{
    Book b;
    b.find_term("cat", false, true);
    b.bar().replace_field->setText(QStringLiteral("dog"));
    // The selection is the first match: it is replaced and the next one selected.
    b.bar().replace_button->click();
    QCOMPARE(b.selected(), QStringLiteral("Cat"));
    QCOMPARE(flushed(b.w()), std::string("A dog, [[DOC:cat.pdf]] a Cat\nand cat_x concat"));
    // A selection that is no match is not replaced: Replace first goes to the next match.
    select_range(b.w(), 0, 1);
    b.bar().replace_button->click();
    QCOMPARE(b.selected(), QStringLiteral("Cat"));
    QCOMPARE(flushed(b.w()), std::string("A dog, [[DOC:cat.pdf]] a Cat\nand cat_x concat"));
    QVERIFY(b.w()._modified);
}

void TestFindBar::replace_all_is_one_undo_step()
{
    Book b;
    const std::string before = flushed(b.w());
    b.find_term("cat");
    b.bar().replace_field->setText(QStringLiteral("lion"));
    QCOMPARE(b.bar().replace_all(), std::size_t{4});
    QCOMPARE(flushed(b.w()), std::string("A lion, [[DOC:cat.pdf]] a lion\nand lion_x conlion"));
    QCOMPARE(b.bar().count_label->text(), QStringLiteral("Nenhuma ocorrência"));
    QCOMPARE(b.status(), QStringLiteral("4 ocorrência(s) substituída(s) nesta nota."));
    QVERIFY(b.w()._modified);
    QCOMPARE(b.objects(), 1);
    // One undo takes every replacement back, the document button included in its place.
    b.w().editor->undo();
    QCOMPARE(flushed(b.w()), before);
    QVERIFY(!b.w().editor->document()->isUndoAvailable());
    b.w().editor->redo();
    QCOMPARE(flushed(b.w()), std::string("A lion, [[DOC:cat.pdf]] a lion\nand lion_x conlion"));
    // A note that cannot be edited (none open) is not replaced in.
    b.w()._enter_no_note_state();
    QCOMPARE(b.bar().replace_all(), std::size_t{0});
}

void TestFindBar::keys_of_the_bar()
{
    Book b;
    // Ctrl+F stays the notebook's search, also from the editor.
    b.w().editor->setFocus();
    QTest::keyClick(b.w().editor, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(b.w()._search_entry));
    QVERIFY(!b.bar().isVisible());
    // Ctrl+H takes a selection of one line as the term.
    select_range(b.w(), 2, 5);
    b.w().editor->setFocus();
    QTest::keyClick(b.w().editor, Qt::Key_H, Qt::ControlModifier);
    QVERIFY(b.bar().isVisible());
    QCOMPARE(b.bar().term(), QStringLiteral("cat"));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(b.bar().find_field));
    // Enter goes to the next match, Shift+Enter to the previous one; Enter in the replace field replaces.
    QTest::keyClick(b.bar().find_field, Qt::Key_Return);
    QCOMPARE(b.selected(), QStringLiteral("Cat"));
    QTest::keyClick(b.bar().find_field, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(b.w().editor->textCursor().selectionStart(), 2);
    b.bar().replace_field->setText(QStringLiteral("X"));
    QTest::keyClick(b.bar().replace_field, Qt::Key_Return);
    QCOMPARE(flushed(b.w()).substr(0, 4), std::string("A X,"));
    // Escape closes the bar and gives the editor the focus back.
    QTest::keyClick(b.bar().replace_field, Qt::Key_Escape);
    QVERIFY(!b.bar().isVisible());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(b.w().editor));
    // F3 with the bar closed opens it and goes on with the same term.
    QTest::keyClick(b.w().editor, Qt::Key_F3);
    QVERIFY(b.bar().isVisible());
    QCOMPARE(b.selected().toLower(), QStringLiteral("cat"));
    // Escape also closes it from a check box clicked last.
    b.bar().match_case->setFocus();
    QTest::keyClick(b.bar().match_case, Qt::Key_Escape);
    QVERIFY(!b.bar().isVisible());
}

void TestFindBar::replace_in_all_notes_preview_apply_undo()
{
    Book b;
    const std::string on_disk = read_all(b.file);
    // Typed in the open note and not flushed yet: the replacement sees it.
    QTest::keyClicks(b.w().editor, QStringLiteral("cat "));
    b.find_term("cat", false, true);
    b.bar().replace_field->setText(QStringLiteral("dog"));
    b.f.prompts().answer_choice(QStringLiteral("Substituir tudo"), QStringLiteral("Substituir “cat” por “dog”"));
    b.bar().all_notes_button->click();
    QVERIFY2(b.f.prompts().done(), qPrintable(b.f.prompts().report()));
    const QString preview = b.f.prompts().asked.back().text;
    QVERIFY2(preview.contains(QStringLiteral("5 ocorrência(s) em 2 nota(s)")), qPrintable(preview));
    QVERIFY2(preview.contains(QStringLiteral("A: 3\nA / A1: 2")), qPrintable(preview));

    const std::string a_after = "dog A dog, [[DOC:cat.pdf]] a dog\nand cat_x concat";
    const std::string a1_after = "dog [[DOC:cat.pdf]]dog";
    QCOMPARE(b.note("A")->content(), a_after);
    QCOMPARE(b.note("A1")->content(), a1_after);
    QCOMPARE(b.note("B")->content(), std::string("no match here"));
    // The open note shows its new text with its object; nothing is written until Save.
    QCOMPARE(flushed(b.w()), a_after);
    QCOMPARE(b.objects(), 1);
    QVERIFY(b.w()._modified);
    QCOMPARE(read_all(b.file), on_disk);
    QCOMPARE(b.status(),
             QStringLiteral("5 ocorrência(s) substituída(s) em 2 nota(s). Ctrl+Z na árvore de notas desfaz."));

    // One undo in the tree takes the whole step back, in the open note too; redo puts it back.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(b.w().tree));
    QTest::keyClick(b.w().tree, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(b.note("A")->content(), std::string("cat A cat, [[DOC:cat.pdf]] a Cat\nand cat_x concat"));
    QCOMPARE(b.note("A1")->content(), std::string("cat [[DOC:cat.pdf]]cat"));
    QCOMPARE(flushed(b.w()), std::string("cat A cat, [[DOC:cat.pdf]] a Cat\nand cat_x concat"));
    QCOMPARE(b.status(), QStringLiteral("Substituição desfeita em 2 nota(s)."));
    QTest::keyClick(b.w().tree, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(b.note("A1")->content(), a1_after);
    QCOMPARE(flushed(b.w()), a_after);
    QVERIFY(b.w()._modified);
    QCOMPARE(read_all(b.file), on_disk);
    // Saved, the file holds the new texts.
    QVERIFY(b.w()._save_file());
    const Json saved = b.f.read_notebook(b.file);
    QCOMPARE(saved["notes"][0]["children"][0]["content"].get<std::string>(), a1_after);
}

void TestFindBar::replace_in_all_notes_cancel_or_none()
{
    Book b;
    b.find_term("cat");
    b.bar().replace_field->setText(QStringLiteral("dog"));
    b.f.prompts().answer_choice(std::nullopt, QStringLiteral("A / A1: 2"));
    b.w()._replace_in_all_notes();
    QCOMPARE(b.note("A1")->content(), std::string("cat [[DOC:cat.pdf]]cat"));
    QVERIFY(!b.w()._modified);
    QVERIFY(!b.w()._tree_undo.can_undo());
    // A term only in object names and titles is found in no note.
    b.find_term("pdf");
    b.f.prompts().expect_information(QStringLiteral("“pdf” não foi encontrado em nenhuma nota."));
    b.w()._replace_in_all_notes();
    QVERIFY2(b.f.prompts().done(), qPrintable(b.f.prompts().report()));
    QVERIFY(!b.w()._modified);
}

// A note edited after the step keeps that edit when the step is taken back; the others go back.
void TestFindBar::undo_leaves_a_note_edited_since()
{
    Book b;
    b.find_term("cat");
    b.bar().replace_field->setText(QStringLiteral("dog"));
    b.f.prompts().answer_choice(QStringLiteral("Substituir tudo"));
    b.w()._replace_in_all_notes();
    QVERIFY2(b.f.prompts().done(), qPrintable(b.f.prompts().report()));
    b.w().editor->setFocus();
    b.w().editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(b.w().editor, QStringLiteral("!"));
    b.w().tree->setFocus();
    QTest::keyClick(b.w().tree, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(b.note("A")->content(), std::string("A dog, [[DOC:cat.pdf]] a dog\nand dog_x condog!"));
    QCOMPARE(b.note("A1")->content(), std::string("cat [[DOC:cat.pdf]]cat"));
    QCOMPARE(b.status(),
             QStringLiteral("Substituição desfeita em 1 nota(s); 1 nota(s) alterada(s) depois ficaram como estão."));
}

// A note deleted after the step comes back first, then the step takes its text back too.
void TestFindBar::undo_after_a_later_tree_step()
{
    Book b;
    b.find_term("cat");
    b.bar().replace_field->setText(QStringLiteral("dog"));
    b.f.prompts().answer_choice(QStringLiteral("Substituir tudo"));
    b.w()._replace_in_all_notes();
    NoteNode *a1 = b.note("A1");
    select(b.w(), a1);
    b.f.prompts().answer_yes_no(true, QStringLiteral("Excluir 'A1'"));
    QTest::keyClick(b.w().tree, Qt::Key_Delete);
    QVERIFY2(b.f.prompts().done(), qPrintable(b.f.prompts().report()));
    QVERIFY(!b.note("A1"));
    QTest::keyClick(b.w().tree, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(b.note("A1"), a1);
    QCOMPARE(a1->content(), std::string("dog [[DOC:cat.pdf]]dog"));
    QTest::keyClick(b.w().tree, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(a1->content(), std::string("cat [[DOC:cat.pdf]]cat"));
    QCOMPARE(b.note("A")->content(), std::string("A cat, [[DOC:cat.pdf]] a Cat\nand cat_x concat"));
    QVERIFY(!b.w()._tree_undo.can_undo());
}

// In a long note only the matches in view are marked, and scrolling marks those that come into view.
void TestFindBar::marks_follow_the_view()
{
    std::string lines;
    for (int i = 0; i < 3000; ++i)
        lines += "cat " + std::to_string(i) + "\\n";
    Book b(R"({"notes": [{"title": "A", "content": ")" + lines + R"("}], "last_note": 0})");
    b.find_term("cat");
    QCOMPARE(b.bar().count_label->text(), QStringLiteral("1 de 3000"));
    const int shown = static_cast<int>(b.marks().size());
    QVERIFY(shown > 0 && shown < 3000);
    QScrollBar *bar = b.w().editor->verticalScrollBar();
    bar->setValue(bar->maximum());
    const QTextCursor last(b.w().editor->document()->findBlockByNumber(2999));
    bool last_marked = false;
    for (const QTextEdit::ExtraSelection &s : b.w().editor->extraSelections())
        if (s.format.hasProperty(editor_object::FIND_HIGHLIGHT_PROPERTY) && s.cursor.block() == last.block())
            last_marked = true;
    QVERIFY(last_marked);
    QVERIFY(static_cast<int>(b.marks().size()) < 3000);
}

QTEST_MAIN(TestFindBar)
#include "test_find_bar.moc"
