// Undo and redo in the notes tree (add, move by buttons, keys and drag, delete) and the Edit menu's entries:
// the very notes come back where they stood, with their sub-notes, texts and attachment files.
#include "tests/gui/support/attachments_support.h"
#include "tests/gui/support/tree_support.h"

#include "notebook/notebook_writer.h"
#include "notebook/strings.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextDocument>
#include <QtTest>

#include <functional>

using namespace tessary;
using namespace tessary::testing;
namespace fs = std::filesystem;

namespace {

void tree_key(QuillstackApp &w, Qt::Key key, Qt::KeyboardModifiers mods)
{
    QTest::keyClick(w.tree, key, mods);
    QCoreApplication::processEvents(); // the queued selection notification
}

void undo(QuillstackApp &w)
{
    tree_key(w, Qt::Key_Z, Qt::ControlModifier);
}

using Step = std::function<void(WindowFixture &, QuillstackApp &)>;

} // namespace

Q_DECLARE_METATYPE(Step)

class TestTreeUndo : public QObject
{
    Q_OBJECT

private slots:
    void init() { init_locale("pt_BR"); }
    void undo_and_redo_each_step_data();
    void undo_and_redo_each_step();
    void undo_gives_back_the_files_bytes_data();
    void undo_gives_back_the_files_bytes();
    void steps_come_back_in_order();
    void undo_while_sorted();
    void deleted_note_comes_back_with_its_edits_and_files();
    void history_ends_with_the_notebook();
    void edit_menu_acts_on_the_focused_side();
};

void TestTreeUndo::undo_and_redo_each_step_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("selected"); // selected before the step
    QTest::addColumn<Step>("step");
    QTest::addColumn<QString>("after");
    auto button = [](QPushButton *QuillstackApp::*b) {
        return Step([b](WindowFixture &, QuillstackApp &w) { (w.*b)->click(); });
    };
    auto alt = [](Qt::Key key) {
        return Step([key](WindowFixture &, QuillstackApp &w) { tree_key(w, key, Qt::AltModifier); });
    };
    QTest::newRow("add note") << "A(A1),B"
                              << "A" << Step([](WindowFixture &f, QuillstackApp &w) {
                                     f.prompts().answer_text(QStringLiteral("N"));
                                     w._add_note();
                                 })
                              << "A(A1),B,N";
    QTest::newRow("add sub-note") << "A(A1),B"
                                  << "A" << Step([](WindowFixture &f, QuillstackApp &w) {
                                         f.prompts().answer_text(QStringLiteral("N"));
                                         w._add_child();
                                     })
                                  << "A(A1,N),B";
    QTest::newRow("delete with sub-notes") << "A(A1(A11),A2),B"
                                           << "A1" << Step([](WindowFixture &f, QuillstackApp &w) {
                                                  f.prompts().answer_yes_no(true, QStringLiteral("Excluir 'A1'"));
                                                  tree_key(w, Qt::Key_Delete, Qt::NoModifier);
                                              })
                                           << "A(A2),B";
    QTest::newRow("up button") << "A,B,C"
                               << "C" << button(&QuillstackApp::_btn_up) << "A,C,B";
    QTest::newRow("down button") << "A,B,C"
                                 << "A" << button(&QuillstackApp::_btn_down) << "B,A,C";
    QTest::newRow("left button") << "A(A1,A2),B"
                                 << "A1" << button(&QuillstackApp::_btn_left) << "A(A2),A1,B";
    QTest::newRow("right button") << "A,B(B1),C"
                                  << "C" << button(&QuillstackApp::_btn_right) << "A,B(B1,C)";
    QTest::newRow("Alt+Left") << "A(A1(A11),A2),B"
                              << "A11" << alt(Qt::Key_Left) << "A(A1,A11,A2),B";
    QTest::newRow("Alt+Right") << "A,B"
                               << "B" << alt(Qt::Key_Right) << "A(B)";
    QTest::newRow("dropped onto") << "A(A1),B,C"
                                  << "A" << Step([](WindowFixture &, QuillstackApp &w) {
                                         QVERIFY(w._drop_node(find(w._data, "A"), find(w._data, "C"), DropPlace::Onto));
                                     })
                                  << "B,C(A(A1))";
    QTest::newRow("dropped above") << "A,B(B1,B2)"
                                   << "A" << Step([](WindowFixture &, QuillstackApp &w) {
                                          QVERIFY(
                                              w._drop_node(find(w._data, "A"), find(w._data, "B2"), DropPlace::Above));
                                      })
                                   << "B(B1,A,B2)";
}

// Each step: Ctrl+Z in the tree gives the notebook back as it was, with the very notes, and marks it modified;
// Ctrl+Shift+Z and Ctrl+Y put the step back.
void TestTreeUndo::undo_and_redo_each_step()
{
    QFETCH(QString, tree);
    QFETCH(QString, selected);
    QFETCH(Step, step);
    QFETCH(QString, after);
    WindowFixture f;
    QuillstackApp &w = window_with(f, tree);
    std::vector<const NoteNode *> before;
    for (const TreeEntry &e : tree_order(w._data))
        before.push_back(e.node);
    select(w, find(w._data, to_utf8(selected)));
    w.tree->setFocus();
    step(f, w);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(outline(w._data.notes), after);
    const std::vector<TreeEntry> done = tree_order(w._data);

    using Keys = std::pair<Qt::Key, Qt::KeyboardModifiers>;
    for (const Keys &redo :
         {Keys{Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier}, Keys{Qt::Key_Y, Qt::ControlModifier}}) {
        w._modified = false;
        undo(w);
        QCOMPARE(outline(w._data.notes), tree);
        QVERIFY(w._modified);
        std::vector<const NoteNode *> now;
        for (const TreeEntry &e : tree_order(w._data))
            now.push_back(e.node);
        QVERIFY(now == before);                      // the very notes, in their places
        QCOMPARE(w._tree_map.size(), before.size()); // the rows follow
        w._modified = false;
        tree_key(w, redo.first, redo.second);
        QCOMPARE(outline(w._data.notes), after);
        QVERIFY(w._modified);
        QCOMPARE(tree_order(w._data).size(), done.size());
    }
    // Nothing more to undo than the one step: a second Ctrl+Z after the first changes nothing.
    undo(w);
    w._modified = false;
    undo(w);
    QCOMPARE(outline(w._data.notes), tree);
    QVERIFY(!w._modified);
    QVERIFY(f.prompts().asked.size() <= 1); // the step's own question, never one for an undo
}

// A note of an older file without a list of sub-notes gains one with its first sub-note; the undo takes it away,
// so that the notebook writes byte for byte as it did before the step.
void TestTreeUndo::undo_gives_back_the_files_bytes_data()
{
    QTest::addColumn<Step>("step");
    QTest::newRow("add sub-note") << Step([](WindowFixture &f, QuillstackApp &w) {
        select(w, find(w._data, "A"));
        f.prompts().answer_text(QStringLiteral("N"));
        w._add_child();
    });
    QTest::newRow("Alt+Right") << Step([](WindowFixture &, QuillstackApp &w) {
        select(w, find(w._data, "B"));
        tree_key(w, Qt::Key_Right, Qt::AltModifier);
    });
    QTest::newRow("dropped onto") << Step([](WindowFixture &, QuillstackApp &w) {
        QVERIFY(w._drop_node(find(w._data, "B"), find(w._data, "A"), DropPlace::Onto));
    });
}

void TestTreeUndo::undo_gives_back_the_files_bytes()
{
    QFETCH(Step, step);
    WindowFixture f;
    QuillstackApp &w = window_with(f, QStringLiteral("A,B"));
    find(w._data, "A")->members.erase("children");
    const std::string before = write_notebook(tree_of(w._data));
    const std::int64_t last_note = w._data.last_note();
    w.tree->setFocus();
    step(f, w);
    QVERIFY(!find(w._data, "A")->children.empty());
    undo(w);
    QCOMPARE(outline(w._data.notes), QStringLiteral("A,B"));
    w._data.set_last_note(last_note); // the count of notes made is no part of the step and stays
    QCOMPARE(write_notebook(tree_of(w._data)), before);
    // The redo gives the note its list again.
    tree_key(w, Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(!find(w._data, "A")->children.empty());
}

// Several steps undo last first and redo first first; a new step forgets what could be redone.
void TestTreeUndo::steps_come_back_in_order()
{
    WindowFixture f;
    QuillstackApp &w = window_with(f, QStringLiteral("A,B(B1),C"));
    w.tree->setFocus();
    select(w, find(w._data, "B1"));
    w._btn_left->click(); // A,B,B1,C
    f.prompts().answer_yes_no(true, QStringLiteral("Excluir 'B'"));
    select(w, find(w._data, "B"));
    w._delete_note(); // A,B1,C
    f.prompts().answer_text(QStringLiteral("D"));
    w._add_note(); // A,B1,C,D
    QCOMPARE(outline(w._data.notes), QStringLiteral("A,B1,C,D"));
    const QStringList back{"A,B1,C", "A,B,B1,C", "A,B(B1),C"};
    for (const QString &expected : back) {
        undo(w);
        QCOMPARE(outline(w._data.notes), expected);
    }
    tree_key(w, Qt::Key_Y, Qt::ControlModifier);
    tree_key(w, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(outline(w._data.notes), QStringLiteral("A,B1,C"));
    // A new step: the add that stood after is no longer redone.
    select(w, find(w._data, "C"));
    w._btn_up->click();
    QCOMPARE(outline(w._data.notes), QStringLiteral("A,C,B1"));
    tree_key(w, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(outline(w._data.notes), QStringLiteral("A,C,B1"));
    QCOMPARE(w._data.last_note(), 1); // the undone add still counted its number
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
}

// With the A-Z view on, a deleted note comes back at its place in the view, and switching the view off gives
// every list its order from before.
void TestTreeUndo::undo_while_sorted()
{
    WindowFixture f;
    QuillstackApp &w = window_with(f, QStringLiteral("b(b2,b1),a,c"));
    w._toggle_sort();
    QCOMPARE(outline(w._data.notes), QStringLiteral("a,b(b1,b2),c"));
    w.tree->setFocus();
    select(w, find(w._data, "b"));
    f.prompts().answer_yes_no(true, QStringLiteral("Excluir 'b'"));
    w._delete_note();
    QCOMPARE(outline(w._data.notes), QStringLiteral("a,c"));
    undo(w);
    QCOMPARE(outline(w._data.notes), QStringLiteral("a,b(b1,b2),c"));
    w._toggle_sort();
    QCOMPARE(outline(w._data.notes), QStringLiteral("b(b2,b1),a,c"));
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
}

// The deleted note (the open one, with text typed since it was shown) comes back whole, and the files it was the
// last user of are still there for it: neither a removal in another note nor a save deletes them meanwhile.
void TestTreeUndo::deleted_note_comes_back_with_its_edits_and_files()
{
    WindowFixture f;
    f.open();
    const fs::path notebook = f.path("nb/livro.tessary");
    const fs::path images = notebook.parent_path() / "images", docs = notebook.parent_path() / "docs";
    QVERIFY(make_picture(images / "laranja.png", PictureKind::PngAlpha, 20, 20, 1));
    make_file(docs / "ata.txt", "ata");
    open_notebook(f, R"({"notes": [
      {"title": "Receitas", "content": "bolo [[IMG:laranja.png]]", "images": ["laranja.png"], "children": [
        {"title": "Atas", "content": "[[DOC:ata.txt]]", "docs": ["ata.txt"], "children": []}]},
      {"title": "Outra", "content": "também [[IMG:laranja.png]] e [[DOC:ata.txt]]", "images": ["laranja.png"],
       "docs": ["ata.txt"], "children": []}], "last_note": 0})",
                  "nb/livro.tessary");
    QuillstackApp &w = f.w();
    NoteNode *recipes = find(w._data, "Receitas");
    NoteNode *other = find(w._data, "Outra");
    select(w, recipes);
    QCOMPARE(w._current_node, recipes);
    w.editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.editor, QStringLiteral(" com calda"));

    w.tree->setFocus();
    f.prompts().answer_yes_no(true, QStringLiteral("Excluir 'Receitas' e todas as suas subnotas?"));
    tree_key(w, Qt::Key_Delete, Qt::NoModifier);
    QCOMPARE(outline(w._data.notes), QStringLiteral("Outra"));

    // The other note lets go of both: by the menu (the file would go at once) and by a key (at the next save).
    show_note(w, other);
    f.prompts().answer_yes_no(true, QStringLiteral("Remover 'laranja.png'"));
    w._remove_image(QStringLiteral("laranja.png"));
    QCOMPARE(w._status_var->text(), QStringLiteral("Imagem 'laranja.png' removida desta nota (usada em outra)."));
    const auto doc_at = [&] {
        for (const EditorObject &o : all_objects(w.editor->document()))
            if (o.name == QStringLiteral("ata.txt"))
                return o.position;
        return -1;
    };
    select_range(w, doc_at(), doc_at() + 1);
    QTest::keyClick(w.editor, Qt::Key_Delete);
    QVERIFY(!other->lists(AttachmentKind::Doc, "ata.txt"));
    QVERIFY(w._save_file());
    QVERIFY(fs::exists(images / "laranja.png"));
    QVERIFY(fs::exists(docs / "ata.txt"));

    // Back: the note, its sub-note, the typed text, and pictures and buttons that show.
    select(w, other);
    w.tree->setFocus();
    undo(w);
    QCOMPARE(outline(w._data.notes), QStringLiteral("Receitas(Atas),Outra"));
    QCOMPARE(w._data.notes[0].get(), recipes);
    QCOMPARE(w._current_node, recipes);
    QVERIFY(recipes->lists(AttachmentKind::Image, "laranja.png")); // not pruned as a missing file
    QVERIFY(w._tk_images.contains(QStringLiteral("laranja.png")));
    QCOMPARE(flushed(w), "bolo [[IMG:laranja.png]] com calda");
    QVERIFY(w._modified);
    show_note(w, find(w._data, "Atas"));
    QCOMPARE(flushed(w), "[[DOC:ata.txt]]");

    // Saved and opened again, the note is in the file with its files beside it.
    QVERIFY(w._save_file());
    QVERIFY(w._load_file(path_to_utf8(notebook)));
    QCOMPARE(outline(w._data.notes), QStringLiteral("Receitas(Atas),Outra"));
    const Json saved = f.read_notebook(notebook);
    QCOMPARE(saved["notes"][0]["content"], Json("bolo [[IMG:laranja.png]] com calda"));
    QVERIFY(fs::exists(images / "laranja.png"));
    QVERIFY(fs::exists(docs / "ata.txt"));
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
}

// Opening another notebook (or the same one again) ends the history: nothing of the old notes comes back into it,
// and the files only a forgotten step held are left to the next save that lists them nowhere.
void TestTreeUndo::history_ends_with_the_notebook()
{
    WindowFixture f;
    f.open();
    const fs::path notebook = f.path("nb/book.tessary");
    const fs::path images = notebook.parent_path() / "images";
    QVERIFY(make_picture(images / "x.png", PictureKind::PngAlpha, 20, 20, 1));
    open_notebook(f, R"({"notes": [{"title": "A", "content": "[[IMG:x.png]]", "images": ["x.png"]},
                                   {"title": "B", "content": "[[IMG:x.png]]", "images": ["x.png"]}], "last_note": 0})");
    QuillstackApp &w = f.w();
    select(w, find(w._data, "A"));
    f.prompts().answer_yes_no(true, QStringLiteral("Excluir 'A'"));
    w._delete_note();
    show_note(w, find(w._data, "B"));
    f.prompts().answer_yes_no(true, QStringLiteral("Remover 'x.png'"));
    w._remove_image(QStringLiteral("x.png")); // kept: A can come back
    QVERIFY(fs::exists(images / "x.png"));

    QVERIFY(w._save_file());
    QVERIFY(w._load_file(path_to_utf8(notebook)));
    QCOMPARE(outline(w._data.notes), QStringLiteral("B"));
    w.tree->setFocus();
    w._modified = false;
    undo(w);
    QCOMPARE(outline(w._data.notes), QStringLiteral("B"));
    QVERIFY(!w._modified);
    QVERIFY(fs::exists(images / "x.png")); // nothing is deleted without a save that had it to delete
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
}

// The Edit menu's Undo and Redo act on the tree while it has the focus and on the editor while it has it; each
// entry is enabled only when its side has something to act on.
void TestTreeUndo::edit_menu_acts_on_the_focused_side()
{
    WindowFixture f;
    QuillstackApp &w = window_with(f, QStringLiteral("A,B"));
    QVERIFY(f.show());
    auto refresh = [&w] { emit w._menu_edit->aboutToShow(); };
    select(w, find(w._data, "B"));
    w.tree->setFocus();
    refresh();
    QVERIFY(!w._action_undo->isEnabled());
    QVERIFY(!w._action_redo->isEnabled());
    w._btn_up->click();
    QCOMPARE(outline(w._data.notes), QStringLiteral("B,A"));

    // The editor: typing is the editor's to undo; the tree's move stays.
    w.editor->setFocus();
    w.editor->insertPlainText(QStringLiteral("xyz")); // one edit
    refresh();
    QVERIFY(w._action_undo->isEnabled());
    w._action_undo->trigger();
    QCOMPARE(w.editor->toPlainText(), QString());
    QCOMPARE(outline(w._data.notes), QStringLiteral("B,A"));
    refresh();
    QVERIFY(w._action_redo->isEnabled());
    w._action_redo->trigger();
    QCOMPARE(w.editor->toPlainText(), QStringLiteral("xyz"));

    // The tree: the move is taken back and put back.
    w.tree->setFocus();
    refresh();
    QVERIFY(w._action_undo->isEnabled());
    QVERIFY(!w._action_redo->isEnabled());
    w._action_undo->trigger();
    QCOMPARE(outline(w._data.notes), QStringLiteral("A,B"));
    refresh();
    QVERIFY(!w._action_undo->isEnabled());
    QVERIFY(w._action_redo->isEnabled());
    w._action_redo->trigger();
    QCOMPARE(outline(w._data.notes), QStringLiteral("B,A"));

    // A tree button clicked last keeps the focus: the step it made is still the one the menu takes back.
    select(w, find(w._data, "A"));
    w._btn_up->setFocus();
    w._btn_up->click();
    QCOMPARE(outline(w._data.notes), QStringLiteral("A,B"));
    refresh();
    QVERIFY(w._action_undo->isEnabled());
    w._action_undo->trigger();
    QCOMPARE(outline(w._data.notes), QStringLiteral("B,A"));
    // And the keys, pressed while that button has the focus.
    QTest::keyClick(w._btn_up, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(outline(w._data.notes), QStringLiteral("A,B"));
    QTest::keyClick(w._btn_up, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(outline(w._data.notes), QStringLiteral("B,A"));
    // The editor keeps its own keys: Ctrl+Z there undoes its text, never a tree step.
    w.editor->setFocus();
    w.editor->insertPlainText(QStringLiteral("k"));
    QTest::keyClick(w.editor, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.editor->toPlainText(), QString());
    QCOMPARE(outline(w._data.notes), QStringLiteral("B,A"));
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
}

QTEST_MAIN(TestTreeUndo)
#include "test_tree_undo.moc"
