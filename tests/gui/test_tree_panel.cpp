// The notes tree: rebuilds, title paths and tree state, add/rename/delete/move, A-Z sorting, context menu.
#include "tests/gui/support/tree_support.h"
#include "tests/gui/support/window_fixture.h"

#include "notebook/notebook_file.h"
#include "notebook/strings.h"
#include "platform/qt_text.h"

#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <map>

using namespace tessary;
using namespace tessary::testing;

namespace {

// Drives a real window through its tree methods and compares the result with short outline
// strings, in which "A(A1,A2),B" means A with two sub-notes, then B. Each test body builds its own
// WindowFixture, so no notebook, setting or prompt answer passes from one test to the next. Prompt
// answers are queued before the action that asks for them and used up in order. A selection made
// in the tree widget reaches the window's current note only once events are processed, so several
// tests look at the state both before and after that point.
QStringList open_rows(QuillstackApp &w)
{
    QStringList out;
    for (std::size_t i = 0; i < w._tree_map.size(); ++i)
        if (w._row_open(i))
            out << w._row_item(i)->text(0);
    return out;
}

} // namespace

// QtTest runs the private slots as test functions and takes a slot named like another plus "_data"
// as the source of its rows, so such a pair has to be renamed together.
class TestTreePanel : public QObject
{
    Q_OBJECT

private slots:
    void rebuild_flags_and_untitled_rows();
    void selection_notification_is_queued();
    void restore_state_with_duplicate_titles();
    void restore_state_opens_prefixes_of_selected();
    void rows_made_as_branches_open();
    void restore_state_table_data();
    void restore_state_table();
    void move_table_data();
    void move_table();
    void move_keeps_open_flags_at_new_place();
    void drop_table_data();
    void drop_table();
    void drop_positions_and_foreign_drags();
    void alt_arrow_keys_move();
    void add_note_and_cancel();
    void add_child_rules();
    void rename_to_empty_title();
    void delete_acts_on_the_very_note();
    void delete_sub_note_selects_same_titled_top_note();
    void sort_toggle_and_return();
    void sort_with_duplicate_titles_moves_selection_to_first();
    void sort_off_after_opening_another_notebook_keeps_its_order();
    void context_menu_entries();
};

// Covers the two open states a rebuild can start from, top-level rows open or everything closed,
// and the text given to a note without a title.
void TestTreePanel::rebuild_flags_and_untitled_rows()
{
    // The same Portuguese placeholder is expected under both languages: it does not follow the
    // language setting.
    for (const char *lang : {"pt_BR", "en_US"}) {
        WindowFixture f;
        Json cfg = Json::object();
        cfg["language"] = lang;
        f.write_global_config(cfg);
        QuillstackApp &w = window_with(f, QStringLiteral("A(A1(A11)),B"));
        NoteNode *b = find(w._data, "B");
        b->set_title("");
        w._populate_tree();
        // Top-level rows come up open, even B, which has no sub-notes. A1, one level down, is
        // closed and so missing from the list.
        QCOMPARE(open_rows(w), QStringList({QStringLiteral("A"), QStringLiteral("(sem título)")}));
        // The second argument makes the rebuild close every row, top-level ones included.
        w._populate_tree(false, true);
        QCOMPARE(open_rows(w), QStringList());
        // The map has an entry for each of the four notes, A, A1, A11 and B, although everything
        // below A is closed. Its size therefore counts notes, not rows on view.
        QCOMPARE(w._tree_map.size(), std::size_t(4));
        QCOMPARE(w._tree_map[1].second, find(w._data, "A1")); // in tree order
    }
}

void TestTreePanel::selection_notification_is_queued()
{
    WindowFixture f;
    QuillstackApp &w = window_with(f, QStringLiteral("A,B"));
    // Sets the current item on the widget itself, so the window can learn of it only through the
    // tree's own notification.
    w.tree->setCurrentItem(w._item_of(find(w._data, "B")));
    QVERIFY(w._current_node == nullptr); // not before the running operation returns
    QCoreApplication::processEvents();
    QCOMPARE(w._current_node, find(w._data, "B"));
    QCOMPARE(w._title_var->text(), QStringLiteral("B"));
}

// A title path cannot tell siblings with equal titles apart, so restoring one path acts on every
// note that matches it.
void TestTreePanel::restore_state_with_duplicate_titles()
{
    WindowFixture f;
    QuillstackApp &w = window_with(f, QStringLiteral("Dup(x),Dup(y),C(z)"));
    // One expanded path and one selected path, both "Dup". C is not named, so its row, open by
    // default, has to close.
    TreeState s{{{"Dup"}}, {"Dup"}, {}};
    w._restore_tree_state(s);
    QCOMPARE(open_rows(w), QStringList({QStringLiteral("Dup"), QStringLiteral("Dup")}));
    QCOMPARE(w._current_node, find(w._data, "Dup", 1)); // the last of them ends open
    QCOMPARE(w._selected_node(), find(w._data, "Dup", 1));
    // Saving writes one path per open row, so the single restored path comes back as two equal
    // ones.
    QCOMPARE(w._get_tree_state().expanded, (std::vector<TitlePath>{{"Dup"}, {"Dup"}}));
    QCOMPARE(w._get_tree_state().selected, (TitlePath{"Dup"}));
}

// Only the proper prefixes of the selected path are opened: A and A/B for A/B/C. The selected row
// itself stays closed.
void TestTreePanel::restore_state_opens_prefixes_of_selected()
{
    WindowFixture f;
    QuillstackApp &w = window_with(f, QStringLiteral("A(B(C)),D"));
    w._restore_tree_state(TreeState{{}, {"A", "B", "C"}, {}});
    QCOMPARE(open_rows(w), QStringList({QStringLiteral("A"), QStringLiteral("B")})); // D closed: every flag rewritten
    QCOMPARE(w._current_node, find(w._data, "C"));
    // An empty state is not "leave as is": it closes all rows.
    w._restore_tree_state(TreeState{});
    QCOMPARE(open_rows(w), QStringList());
}

// Items are made for a branch when it first opens, while open flags exist for all notes. This
// walks through the ways a row can come into being: by key, by opening a whole branch and by being
// asked for.
void TestTreePanel::rows_made_as_branches_open()
{
    WindowFixture f;
    QuillstackApp &w = window_with(f, QStringLiteral("A(A1(A11(A111)),A2),B"));
    QVERIFY(f.show());
    // Gives the item stored in the note's map entry, which is null while the row has not been
    // made. Lookup is by title, which works because no title occurs twice in this notebook.
    auto row_of = [&](const char *title) {
        for (std::size_t i = 0; i < w._tree_map.size(); ++i)
            if (w._tree_map[i].second == find(w._data, title))
                return w._tree_map[i].first;
        // The cast gives both return statements the same type, which the lambda's deduced return
        // type requires.
        return static_cast<QTreeWidgetItem *>(nullptr);
    };
    // Below a closed row there are no rows yet, but the row shows that it can be opened.
    QVERIFY(row_of("A1") && !row_of("A11"));
    // By default Qt draws the opening mark only on items that have children, and A1 has none yet,
    // so without this policy nobody could open it by mouse.
    QCOMPARE(row_of("A1")->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    // Asks the model instead of the map: A is open, so both A1 and A2 exist beneath it.
    QCOMPARE(w.tree->model()->rowCount(w.tree->model()->index(0, 0)), 2);

    // A flag kept for a row not made yet: saved, kept by a rebuild, and in force once its parent opens.
    w._restore_tree_state(TreeState{{{"A"}, {"A", "A1", "A11"}}, {}, {}});
    QVERIFY(!row_of("A11"));
    // A/A1 is missing on purpose: A11 is flagged open while its parent is closed, so the list has
    // a gap that both the save and the rebuild must keep.
    const std::vector<TitlePath> saved{{"A"}, {"A", "A1", "A11"}};
    QCOMPARE(w._get_tree_state().expanded, saved);
    // With true as first argument the rebuild carries the present open flags over instead of
    // returning to the defaults.
    w._populate_tree(true);
    QCOMPARE(w._get_tree_state().expanded, saved);
    select(w, find(w._data, "A1"));
    // The key is handled by the tree view and not by a window method, so the missing rows must be
    // made in answer to the view opening the item.
    QTest::keyClick(w.tree, Qt::Key_Right); // the view opens it
    QVERIFY(row_of("A1")->isExpanded());
    // Opening A1 makes A11, whose kept flag opens it at once, and that in turn makes A111. One key
    // press thus fills two levels.
    QVERIFY(row_of("A11") && row_of("A11")->isExpanded());
    QCOMPARE(row_of("A111")->text(0), QStringLiteral("A111"));
    QCOMPARE(open_rows(w), QStringList({QStringLiteral("A"), QStringLiteral("A1"), QStringLiteral("A11")}));

    // "*" opens the whole branch, rows not made yet included.
    w._populate_tree(false, true);
    // With A closed even A1 has no item, so the next key has to make three levels of rows.
    QVERIFY(!row_of("A1"));
    select(w, find(w._data, "A"));
    QTest::keyClick(w.tree, Qt::Key_Asterisk);
    for (const char *title : {"A", "A1", "A11"})
        QVERIFY2(row_of(title) && row_of(title)->isExpanded(), title);
    QVERIFY(!w.tree->visualItemRect(row_of("A111")).isEmpty()); // on view

    // Asking for a row makes the rows above it, closed as they were.
    w._populate_tree(false, true);
    // Looking up the item of a deep note makes A1, A11 and A111 on the way, so the result can be
    // used without opening anything first.
    QTreeWidgetItem *deep = w._item_of(find(w._data, "A111"));
    QVERIFY(deep && deep->parent() == row_of("A11"));
    QVERIFY(!row_of("A1")->isExpanded());
    // Making rows must not count as opening them, or a mere lookup would change the saved tree
    // state.
    QCOMPARE(w._get_tree_state().expanded, std::vector<TitlePath>{});
}

void TestTreePanel::restore_state_table_data()
{
    // "expanded" and "selected" are the state put in. "open" lists the titles of the open rows in
    // tree order, and "shown" is the title of the note in the editor, empty for none.
    QTest::addColumn<QStringList>("expanded"); // paths as "A/A1"
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("open");
    QTest::addColumn<QString>("shown");
    const QStringList none;
    QTest::newRow("nothing") << none << QString() << none << QString();
    // Flags are independent of the parent's: A1 is open although A, above it, is closed.
    QTest::newRow("a closed branch's open row") << QStringList{"A/A1"} << QString() << QStringList{"A1"} << QString();
    // A path counts only as a whole. The last one runs through four real notes before it fails at
    // X, yet opens none of them.
    QTest::newRow("paths of no note") << QStringList{"X", "A/X", "A/A1/A11/A111/X"} << QString() << none << QString();
    QTest::newRow("deep selection opens its ancestors")
        << none << QStringLiteral("A/A1/A11/A111") << QStringList{"A", "A1", "A11"} << QStringLiteral("A111");
    // A is open because it is listed, B as a prefix of the selection, and A1 under B because it is
    // listed. The order shows which A1 it is: the one under A would stand between A and B.
    QTest::newRow("same titles on two branches") << QStringList{"B/A1", "A"} << QStringLiteral("B/A1/A11")
                                                 << QStringList{"A", "B", "A1"} << QStringLiteral("A11");
    // Neither being a prefix of an expanded path nor being the selection opens A1. Only A opens,
    // as the proper prefix of the selected A/A1.
    QTest::newRow("a prefix is not its path")
        << QStringList{"A/A1/A11/A111/A1111"} << QStringLiteral("A/A1") << QStringList{"A"} << QStringLiteral("A1");
}

void TestTreePanel::restore_state_table()
{
    QFETCH(QStringList, expanded);
    QFETCH(QString, selected);
    QFETCH(QStringList, open);
    QFETCH(QString, shown);
    // Skipping empty parts turns an empty string into an empty path, meaning no selection.
    // Otherwise it would become a path of one empty title.
    auto path = [](const QString &text) {
        TitlePath p;
        for (const QString &part : text.split(u'/', Qt::SkipEmptyParts))
            p.push_back(to_utf8(part));
        return p;
    };
    WindowFixture f;
    QuillstackApp &w = window_with(f, QStringLiteral("A(A1(A11(A111)),A2),B(A1(A11)),C"));
    // Starts with everything closed, so a row found open afterwards was opened by the restore and
    // not by the defaults.
    w._populate_tree(false, true);
    TreeState state;
    for (const QString &e : expanded)
        state.expanded.push_back(path(e));
    state.selected = path(selected);
    w._restore_tree_state(state);
    QCOMPARE(open_rows(w), open);
    // Read without processing events: the restore shows the selected note itself and does not
    // leave that to the queued notification.
    QCOMPARE(w._current_node ? to_qstring(w._current_node->title()) : QString(), shown);
    // What is saved again names what was restored and is still there.
    for (const TitlePath &p : w._get_tree_state().expanded)
        QVERIFY(std::find(state.expanded.begin(), state.expanded.end(), p) != state.expanded.end() ||
                is_proper_prefix(p, state.selected));
}

void TestTreePanel::move_table_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QString>("after");
    // Tells whether the call marks the notebook modified, which is not the same as the outline
    // changing. Up on the first, down on the last and right on the first note leave the order
    // alone and still set it; left on a top-level note does not.
    QTest::addColumn<bool>("modified");
    const QString start = QStringLiteral("A(A1,A2),B");
    QTest::newRow("up") << start << "A2"
                        << "up"
                        << "A(A2,A1),B" << true;
    QTest::newRow("up on first") << start << "A1"
                                 << "up" << start << true;
    QTest::newRow("down") << start << "A1"
                          << "down"
                          << "A(A2,A1),B" << true;
    QTest::newRow("down on last") << start << "B"
                                  << "down" << start << true;
    QTest::newRow("left on top-level") << start << "A"
                                       << "left" << start << false;
    // Left puts the note directly behind its former parent, so A1 lands between A and B and not at
    // the end.
    QTest::newRow("left") << start << "A1"
                          << "left"
                          << "A(A2),A1,B" << true;
    // Right makes the note the last child of the sibling before it: B goes behind A1 and A2.
    QTest::newRow("right") << start << "B"
                           << "right"
                           << "A(A1,A2,B)" << true;
    // A1 has no sibling before it that could become its parent, so the outline stays the same.
    QTest::newRow("right on first") << start << "A1"
                                    << "right" << start << true;
    QTest::newRow("right takes the subtree") << "A(A1),B(B1(B11),B2)"
                                             << "B"
                                             << "right"
                                             << "A(A1,B(B1(B11),B2))" << true;
    QTest::newRow("left takes the subtree") << "A(A1(A11),A2)"
                                            << "A1"
                                            << "left"
                                            << "A(A2),A1(A11)" << true;
}

// Besides the new order, checks whether the tree was rebuilt, which the outline alone cannot show.
void TestTreePanel::move_table()
{
    QFETCH(QString, tree);
    QFETCH(QString, note);
    QFETCH(QString, direction);
    QFETCH(QString, after);
    QFETCH(bool, modified);
    WindowFixture f;
    QuillstackApp &w = window_with(f, tree);
    NoteNode *n = find(w._data, to_utf8(note));
    select(w, n);
    // A marker on the item, not on the note. A rebuild makes new items, so the marker survives
    // only if the old ones were left in place.
    w.tree->topLevelItem(0)->setData(0, Qt::UserRole + 7, 1); // gone after a rebuild
    using D = QuillstackApp::MoveDirection;
    const std::map<QString, D> directions{{"up", D::Up}, {"down", D::Down}, {"left", D::Left}, {"right", D::Right}};
    w._move_node(directions.at(direction));
    QCOMPARE(outline(w._data.notes), after);
    QCOMPARE(w._modified, modified);
    // Compares pointers, since a title would not prove that the same note object was moved.
    QCOMPARE(w._selected_node(), n); // the very note stays selected
    QCOMPARE(w.tree->topLevelItem(0)->data(0, Qt::UserRole + 7).isValid(),
             !modified); // rebuilt unless nothing happened
}

// The open state has to follow the note and not its path: B1 goes from B/B1 to A/B/B1, and a
// lookup by the old path would find it closed.
void TestTreePanel::move_keeps_open_flags_at_new_place()
{
    WindowFixture f;
    QuillstackApp &w = window_with(f, QStringLiteral("A,B(B1(B11))"));
    w._item_of(find(w._data, "B1"))->setExpanded(true);
    select(w, find(w._data, "B"));
    w._move_node(QuillstackApp::MoveDirection::Right); // B under A
    QCOMPARE(outline(w._data.notes), QStringLiteral("A(B(B1(B11)))"));
    QCOMPARE(open_rows(w), QStringList({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("B1")}));
}

void TestTreePanel::alt_arrow_keys_move()
{
    WindowFixture f;
    QuillstackApp &w = window_with(f, QStringLiteral("A,B"));
    QVERIFY(f.show());
    select(w, find(w._data, "B"));
    w.tree->setFocus();
    QTest::keyClick(w.tree, Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(outline(w._data.notes), QStringLiteral("B,A"));
    QTest::keyClick(w.tree, Qt::Key_Right, Qt::AltModifier); // B is first: nothing moves
    QCOMPARE(outline(w._data.notes), QStringLiteral("B,A"));
    QTest::keyClick(w.tree, Qt::Key_Down); // plain arrows keep moving the selection
    QCoreApplication::processEvents();
    QCOMPARE(w._selected_node(), find(w._data, "A"));
}

void TestTreePanel::add_note_and_cancel()
{
    WindowFixture f;
    // The empty optional stands for a cancelled prompt. The second answer has blanks at both ends
    // to show that titles are taken as typed.
    f.prompts().answer_text(std::nullopt, QStringLiteral("Nova Nota")).answer_text(QStringLiteral(" Plan "));
    QuillstackApp &w = f.open();
    w._add_note();
    // The counter rises only when a note is really made, so a cancelled prompt uses up no number.
    QCOMPARE(w._data.last_note(), 0);
    QVERIFY(!w._modified);
    QCOMPARE(f.prompts().last_initial, QStringLiteral("Nova Nota"));
    w._add_note(); // before any notebook: goes into the empty one
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(w._data.last_note(), 1);
    QCOMPARE(outline(w._data.notes), QStringLiteral(" Plan ")); // no trimming
    // The new note is open as soon as the call returns, without waiting for the event loop.
    QCOMPARE(w._current_node, w._data.notes[0].get());
    QVERIFY(!w.editor->isReadOnly());
    QVERIFY(w._modified);
}

void TestTreePanel::add_child_rules()
{
    WindowFixture f;
    // The first call, with nothing selected, uses up the warning; the second uses the title.
    // Neither may ask for more, which done() confirms below.
    f.prompts().expect_warning(QStringLiteral("Selecione a nota pai primeiro.")).answer_text(QStringLiteral("kid"));
    QuillstackApp &w = window_with(f, QStringLiteral("A(A1),B"));
    w._add_child();
    QVERIFY(!w._modified);
    NoteNode *a1 = find(w._data, "A1");
    select(w, a1); // A1 is closed (it has no children yet)
    w._add_child();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(outline(w._data.notes), QStringLiteral("A(A1(kid)),B"));
    QVERIFY(w._item_of(a1)->isExpanded()); // showing the new note opened its parent
    QCOMPARE(w._current_node, find(w._data, "kid"));
}

void TestTreePanel::rename_to_empty_title()
{
    WindowFixture f;
    // An empty answer is a valid title, unlike the empty optional, which cancels.
    f.prompts().answer_text(QString());
    QuillstackApp &w = window_with(f, QStringLiteral("A,B"));
    NoteNode *a = find(w._data, "A");
    select(w, a);
    w._rename_note();
    QCOMPARE(f.prompts().last_initial, QStringLiteral("A"));
    // Renaming writes the bare title into the existing row. The placeholder appears only when the
    // rows are built again, as the end of this test shows.
    QCOMPARE(w._item_of(a)->text(0), QString());
    QCOMPARE(w._title_var->text(), QString());
    QVERIFY(w._modified);
    w._populate_tree(true);
    QCOMPARE(w._item_of(a)->text(0), QStringLiteral("(sem título)"));
}

// Both notes have the same title, so a deletion that looked the note up by title could remove the
// wrong one.
void TestTreePanel::delete_acts_on_the_very_note()
{
    WindowFixture f;
    f.prompts().answer_yes_no(false, QStringLiteral("Excluir 'Nova Nota'")).answer_yes_no(true);
    QuillstackApp &w = window_with(f, QStringLiteral("Nova Nota,Nova Nota"));
    NoteNode *first = w._data.notes[0].get();
    select(w, w._data.notes[1].get());
    w._delete_note();
    // The first answer was no, so both notes remain and the notebook is not marked modified.
    QCOMPARE(w._data.notes.size(), std::size_t(2));
    QVERIFY(!w._modified);
    w._delete_note();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(w._data.notes.size(), std::size_t(1));
    // Only the pointer can prove that the second note went and the first one stayed.
    QCOMPARE(w._data.notes[0].get(), first);
    QVERIFY(w._modified);
    // Until the queued selection arrives no note is open, and the title shows the hint to select
    // one.
    QCOMPARE(w._title_var->text(), QStringLiteral("Selecione uma nota"));
    // The deleted note's path is its title alone: the same-titled top-level note is selected and opened.
    QCoreApplication::processEvents();
    QCOMPARE(w._current_node, first);
}

// The deleted X stood under P, but the path used to select again is just "X", which names the
// top-level note. That makes it the risky case for text still waiting in the editor.
void TestTreePanel::delete_sub_note_selects_same_titled_top_note()
{
    WindowFixture f;
    f.prompts().answer_yes_no(true);
    QuillstackApp &w = window_with(f, QStringLiteral("X,P(X)"));
    NoteNode *top = find(w._data, "X");
    select(w, find(w._data, "X", 1));
    // Leaves unsaved text in the editor at the moment of deletion, which a later change of note
    // could write into the wrong place.
    w.editor->insertPlainText(QStringLiteral("typed"));
    w._delete_note();
    // The current note is dropped at once, before the selection moves on, so there is no note left
    // to receive the typed text.
    QVERIFY(w._current_node == nullptr);
    QVERIFY(w.editor->isReadOnly());
    QCoreApplication::processEvents();
    QCOMPARE(w._current_node, top);
    QCOMPARE(outline(w._data.notes), QStringLiteral("X,P"));
    QCOMPARE(top->content(), std::string()); // the deleted note's editor text never reached it
}

void TestTreePanel::sort_toggle_and_return()
{
    WindowFixture f;
    f.prompts().answer_text(QStringLiteral("zz"));
    QuillstackApp &w = window_with(f, QStringLiteral("b,Á,a(y,x),B"));
    w._toggle_sort();
    // Case is ignored and equal titles keep their order, so b stays before B. The accented Á comes
    // after all plain letters, and sub-notes are sorted too: y,x becomes x,y.
    QCOMPARE(outline(w._data.notes), QStringLiteral("a(x,y),b,B,Á"));
    QCOMPARE(w._sort_btn->text(), QStringLiteral("A-Z ✓"));
    QVERIFY(w._sort_btn->isChecked());
    // Sorting is a way of viewing, not an edit, so it must not make the notebook ask to be saved.
    QVERIFY(!w._modified);
    select(w, find(w._data, "a"));
    w._rename_note();
    // Clears the flag the rename may have set, so that the check below speaks for the toggle
    // alone.
    w._modified = false;
    w._toggle_sort();
    // The old order is tied to the notes and not to their titles: the note renamed from a to zz
    // returns to third place.
    QCOMPARE(outline(w._data.notes), QStringLiteral("b,Á,zz(y,x),B"));
    QCOMPARE(w._sort_btn->text(), QStringLiteral("A-Z"));
    QVERIFY(!w._sort_btn->isChecked());
    QVERIFY(!w._modified);
    QCOMPARE(w._selected_node(), find(w._data, "zz"));
}

// Unlike a move, the toggle finds the selection again by title path. Among equal titles the first
// match wins, so the selection passes from one d to the other.
void TestTreePanel::sort_with_duplicate_titles_moves_selection_to_first()
{
    WindowFixture f;
    QuillstackApp &w = window_with(f, QStringLiteral("d,c,d"));
    // Pointers are taken before sorting, because the positions change: d,c,d becomes c,d,d.
    NoteNode *second = w._data.notes[2].get();
    NoteNode *first = w._data.notes[0].get();
    select(w, second);
    w._toggle_sort();
    QCoreApplication::processEvents();
    QCOMPARE(w._selected_node(), first);
    QCOMPARE(w._current_node, first);
}

// The order remembered for b,a must not be applied to another notebook. The second toggle turns
// the view off, so z,y has to stay; sorting would have given y,z.
void TestTreePanel::sort_off_after_opening_another_notebook_keeps_its_order()
{
    WindowFixture f;
    QuillstackApp &w = window_with(f, QStringLiteral("b,a"));
    w._toggle_sort();
    w._set_data(notebook(QStringLiteral("z,y")));
    w._populate_tree();
    w._toggle_sort();
    QCOMPARE(outline(w._data.notes), QStringLiteral("z,y"));
}

void TestTreePanel::context_menu_entries()
{
    WindowFixture f;
    // The first menu picks the rename entry, which then asks for the title. The second menu is
    // closed without a choice.
    f.prompts()
        .pick_menu(QStringLiteral("Renomear"), QStringLiteral("Nova subnota|Renomear|Excluir"))
        .answer_text(QStringLiteral("renamed"))
        .pick_menu(std::nullopt);
    QuillstackApp &w = window_with(f, QStringLiteral("A,B"));
    QVERIFY(f.show());
    NoteNode *b = find(w._data, "B");
    QRect rect = w.tree->visualItemRect(w._item_of(b));
    // Nothing was selected beforehand, so the rename can reach B only if opening the menu selects
    // the row under the pointer.
    w._tree_context(rect.center());
    QCOMPARE(b->title(), std::string("renamed"));
    w._tree_context(QPoint(5, w.tree->viewport()->height() - 2)); // below every row: selection stays
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(w._selected_node(), b);
}

void TestTreePanel::drop_table_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("place"); // DropPlace
    QTest::addColumn<bool>("sorted");
    QTest::addColumn<QString>("after"); // empty: refused, nothing changes
    const QString start = QStringLiteral("A(A1,A2),B(B1(B11)),C");
    // The places travel through the table as int, and drop_table casts them back.
    const int above = int(DropPlace::Above), below = int(DropPlace::Below), onto = int(DropPlace::Onto);
    QTest::newRow("onto: last sub-note") << start << "C"
                                         << "A" << onto << false << "A(A1,A2,C),B(B1(B11))";
    QTest::newRow("onto a leaf, with the subtree") << start << "B"
                                                   << "A2" << onto << false << "A(A1,A2(B(B1(B11)))),C";
    QTest::newRow("above, into another list") << start << "C"
                                              << "A2" << above << false << "A(A1,C,A2),B(B1(B11))";
    QTest::newRow("below a sub-note's parent") << start << "B11"
                                               << "A" << below << false << "A(A1,A2),B11,B(B1),C";
    QTest::newRow("below the last top-level") << start << "A1"
                                              << "C" << below << false << "A(A2),B(B1(B11)),C,A1";
    // Counts as a move although the order stays the same. Taking A1 out shifts A2 from index 1 to
    // 0, so the insertion index must be the one after removal; using 1 would give A2,A1.
    QTest::newRow("above its own next sibling") << start << "A1"
                                                << "A2" << above << false << start;
    // A note placed beneath its own descendant would cut the whole branch off from the notebook,
    // so this is refused.
    QTest::newRow("into its own subtree") << start << "B"
                                          << "B11" << onto << false << "";
    // The target list counts, not just the target: above B11 means inside B1, which belongs to B's
    // own branch.
    QTest::newRow("between, into its own subtree") << start << "B"
                                                   << "B11" << above << false << "";
    QTest::newRow("onto itself") << start << "A"
                                 << "A" << onto << false << "";
    QTest::newRow("sorted: into") << start << "C"
                                  << "B1" << onto << true << "A(A1,A2),B(B1(B11,C))";
    // In the A-Z view titles decide the order, so a chosen spot between two notes could not be
    // kept. Dropping onto a note still works.
    QTest::newRow("sorted: no between") << start << "C"
                                        << "A1" << above << true << "";
}

void TestTreePanel::drop_table()
{
    QFETCH(QString, tree);
    QFETCH(QString, note);
    QFETCH(QString, target);
    QFETCH(int, place);
    QFETCH(bool, sorted);
    QFETCH(QString, after);
    WindowFixture f;
    QuillstackApp &w = window_with(f, tree);
    if (sorted)
        w._toggle_sort(); // already in A-Z order
    NoteNode *n = find(w._data, to_utf8(note));
    select(w, n);
    // Cleared after the set-up steps, so the flag tells only what the drop did.
    w._modified = false;
    const bool moved = w._drop_node(n, find(w._data, to_utf8(target)), DropPlace(place));
    QCOMPARE(moved, !after.isEmpty());
    // A refused drop must leave the outline exactly as the row's starting tree.
    QCOMPARE(outline(w._data.notes), after.isEmpty() ? tree : after);
    QCOMPARE(w._modified, moved);
    if (moved) {
        QCOMPARE(w._selected_node(), n); // the very note stays selected, its branch open
        for (QTreeWidgetItem *p = w.tree->currentItem()->parent(); p; p = p->parent())
            QVERIFY(p->isExpanded());
    }
}

void TestTreePanel::drop_positions_and_foreign_drags()
{
    WindowFixture f;
    QuillstackApp &w = window_with(f, QStringLiteral("A,B,C"));
    QVERIFY(f.show());
    QTreeWidgetItem *b = w.tree->topLevelItem(1);
    const QRect r = w.tree->visualItemRect(b);
    // Keeps the column fixed and varies the height, as the place depends on which part of the row
    // is hit: top edge, middle or bottom edge.
    auto at = [&](int y) { return w._drop_target(QPoint(r.center().x(), y)); };
    QCOMPARE(at(r.top())->second, DropPlace::Above);
    QCOMPARE(at(r.center().y())->second, DropPlace::Onto);
    QCOMPARE(at(r.bottom())->second, DropPlace::Below);
    QCOMPARE(at(r.center().y())->first, w._data.notes[1].get());
    QVERIFY(!w._drop_target(QPoint(r.center().x(), w.tree->viewport()->height() - 2))); // below every row
    // A,B,C is already in A-Z order, so the rectangle copied earlier still covers B's row even if
    // the toggle makes new items.
    w._toggle_sort();
    // The edges give no target while sorted, matching the refusal in _drop_node, so a user is not
    // offered a drop that would fail.
    QVERIFY(!at(r.top()));
    QCOMPARE(at(r.center().y())->second, DropPlace::Onto);

    // Files or text dragged in from elsewhere are not taken by the tree.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x.png"))});
    QDragEnterEvent enter(r.center(), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    // Sent to the viewport, because that is the widget of a scroll area that receives drag and
    // drop events.
    QCoreApplication::sendEvent(w.tree->viewport(), &enter);
    QVERIFY(!enter.isAccepted());
    // Sent even though the drag was not accepted on entering, so the drop handler has to turn
    // foreign data away by itself.
    QDropEvent drop(QPointF(r.center()), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.tree->viewport(), &drop);
    QVERIFY(!drop.isAccepted());
    QCOMPARE(outline(w._data.notes), QStringLiteral("A,B,C"));
    QVERIFY(!w._modified);
}

// Supplies main() with a QApplication. The .moc file is included after it because the Q_OBJECT
// class is declared in this source file and not in a header.
QTEST_MAIN(TestTreePanel)
#include "test_tree_panel.moc"
