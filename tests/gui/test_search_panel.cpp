// The search panel through the window: rows as the user types, opening results, highlighting and clearing.
#include "tests/gui/support/window_fixture.h"

#include "notebook/notebook_file.h"
#include "platform/qt_text.h"

#include <QAccessible>
#include <QFrame>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QtTest>

#include <functional>

using namespace tessary;
using namespace tessary::testing;

namespace {

const char *const FRUIT_NOTEBOOK = R"({"notes": [
  {"title": "Frutas", "content": "compras:\nabacate, Caju", "children": [
    {"title": "Cítricos", "content": "limão e laranja; mais CAJU aqui"}]},
  {"title": "Receitas", "content": "bolo de banana"},
  {"title": "Caju título", "content": ""}
]})";

QuillstackApp &window_with(WindowFixture &f, NotebookDocument doc)
{
    QuillstackApp &w = f.open();
    w._set_data(std::move(doc));
    w._switch_to_notebook();
    return w;
}

QuillstackApp &window_with(WindowFixture &f, const char *json)
{
    auto doc = parse_notebook(json);
    if (!doc)
        qFatal("test notebook must parse");
    return window_with(f, std::move(*doc));
}

NoteNode *note(QuillstackApp &w, const std::string &title)
{
    for (const TreeEntry &e : tree_order(w._data))
        if (e.node->title() == title)
            return e.node;
    return nullptr;
}

QStringList rows(const QuillstackApp &w)
{
    QStringList out;
    const QAbstractItemModel *m = w._results_list->model();
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, 0).data().toString();
    return out;
}

// The highlighted ranges [start, end) in the editor, in order.
QList<QPair<int, int>> highlights(const QuillstackApp &w)
{
    QList<QPair<int, int>> out;
    for (const QTextEdit::ExtraSelection &s : w.editor->extraSelections())
        if (s.format.background().color() == QColor(QStringLiteral("#ffeb3b")) && s.cursor.hasSelection())
            out.append({s.cursor.selectionStart(), s.cursor.selectionEnd()});
    return out;
}

void pick_row(QuillstackApp &w, int row)
{
    w._results_list->setCurrentIndex(w._results_list->model()->index(row, 0));
}

} // namespace

class TestSearchPanel : public QObject
{
    Q_OBJECT

private slots:
    void typing_fills_or_hides_the_results();
    void results_follow_the_stored_notes();
    void picking_a_result();
    void picking_a_result_already_open_keeps_its_edits();
    void clicking_the_selected_result_again();
    void results_reached_with_tab_and_arrows();
    void picking_a_deleted_note_opens_nothing();
    void highlight_comes_later_with_the_text_of_that_moment();
    void highlight_scrolls_to_the_last_hit();
    void clear_button_empties_everything();
    void eight_rows_shown_and_never_scrolled_sideways();
    void open_note_is_searched_as_the_editor_shows_it();
    void shown_text_follows_every_kind_of_edit();
    void hits_and_their_count_for_assistive_tools_data();
    void hits_and_their_count_for_assistive_tools();
};

void TestSearchPanel::typing_fills_or_hides_the_results()
{
    struct Case
    {
        const char *field;
        QStringList rows; // empty: the panel is hidden
    };
    const Case cases[] = {
        {"  caju  ",
         {"📄 Frutas", "   compras: abacate, Caju", "📄 Cítricos", "   limão e laranja; mais CAJU aqui", "📄 Caju título",
          "   "}},
        {"RECEITAS", {"📄 Receitas", "   bolo de banana"}},
        {"   ", {}},
        {"kiwi", {}},
        {"", {}},
    };
    WindowFixture f;
    QuillstackApp &w = window_with(f, FRUIT_NOTEBOOK);
    QVERIFY(w._results_frame->isHidden());
    for (const Case &c : cases) {
        const QString field = QString::fromUtf8(c.field);
        w._search_entry->setText(field);
        QCOMPARE(rows(w), c.rows);
        QCOMPARE(w._search_results.size() * 2, static_cast<std::size_t>(c.rows.size()));
        QCOMPARE(w._results_frame->isHidden(), c.rows.isEmpty());
        if (!c.rows.isEmpty())
            QCOMPARE(w._results_list->height(),
                     8 * w._results_list->sizeHintForRow(0) + 2 * w._results_list->frameWidth());
    }

    // Real key strokes run the search too, one per key.
    w._search_entry->clear();
    QTest::keyClicks(w._search_entry, QStringLiteral("lar"));
    QCOMPARE(rows(w), QStringList({"📄 Cítricos", "   limão e laranja; mais CAJU aqui"}));
}

void TestSearchPanel::results_follow_the_stored_notes()
{
    WindowFixture f;
    QuillstackApp &w = window_with(f, FRUIT_NOTEBOOK);
    w._search_entry->setText(QStringLiteral("banana"));
    QCOMPARE(rows(w).size(), 2);

    // Edits of the open note count at once, flushed or not; once flushed they are the stored text.
    w._select_node(note(w, "Frutas"));
    w.editor->moveCursor(QTextCursor::End);
    w.editor->insertPlainText(QStringLiteral(" e banana"));
    w._search_entry->setText(QStringLiteral("banan"));
    QCOMPARE(rows(w).size(), 4);
    w._save_current_note();
    w._search_entry->setText(QStringLiteral("banana"));
    QCOMPARE(rows(w),
             QStringList({"📄 Frutas", "   compras: abacate, Caju e banana", "📄 Receitas", "   bolo de banana"}));

    // A renamed title.
    w._select_node(note(w, "Receitas"));
    f.prompts().answer_text(QStringLiteral("Doces"));
    w._rename_note();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    w._search_entry->setText(QStringLiteral("doces"));
    QCOMPARE(rows(w), QStringList({"📄 Doces", "   bolo de banana"}));

    // A whole new notebook, whose notes may reuse the old ones' addresses.
    auto doc = parse_notebook(R"({"notes": [{"title": "Outro", "content": "nada de doces"}]})");
    QVERIFY(doc.has_value());
    w._set_data(std::move(*doc));
    w._switch_to_notebook();
    // The new notes are made ready in idle time, before any key stroke.
    QTRY_VERIFY(!w._search_prepare_timer.isActive());
    QCOMPARE(w._search_index.size(), std::size_t{1});
    w._search_entry->setText(QStringLiteral("doces "));
    QCOMPARE(rows(w), QStringList({"📄 Outro", "   nada de doces"}));
}

// A click on the row that is selected already (after moving elsewhere in the tree) opens its note again and
// highlights again; one click opens once.
void TestSearchPanel::clicking_the_selected_result_again()
{
    WindowFixture f;
    QuillstackApp &w = window_with(f, FRUIT_NOTEBOOK);
    QVERIFY(f.show());
    w._search_entry->setText(QStringLiteral("caju"));
    QWidget *rows_view = w._results_list->viewport();
    const QPoint on_row = w._results_list->visualRect(w._results_list->model()->index(2, 0)).center();
    int opened = 0;
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(rows_view, Qt::LeftButton, {}, on_row);
        QCOMPARE(w._current_node, note(w, "Cítricos"));
        QCOMPARE(w._results_list->currentIndex().row(), 2);
        QTRY_COMPARE(highlights(w), (QList<QPair<int, int>>{{22, 26}}));
        ++opened;
        w._select_node(note(w, "Receitas"));
        QCOMPARE(w._current_node, note(w, "Receitas"));
        QVERIFY(highlights(w).isEmpty());
    }
    QCOMPARE(opened, 2);
}

// Tab from the search field reaches the list; the arrows walk it, each stop opening its result.
void TestSearchPanel::results_reached_with_tab_and_arrows()
{
    WindowFixture f;
    QuillstackApp &w = window_with(f, FRUIT_NOTEBOOK);
    QVERIFY(f.show());
    w._search_entry->setFocus();
    QTest::keyClicks(w._search_entry, QStringLiteral("caju"));
    QTest::keyClick(w._search_entry, Qt::Key_Tab);
    QTRY_VERIFY(w._results_list->hasFocus());
    QTest::keyClick(w._results_list, Qt::Key_Down); // a row of the first result
    QCOMPARE(w._current_node, note(w, "Frutas"));
    QTest::keyClick(w._results_list, Qt::Key_Down);
    QTest::keyClick(w._results_list, Qt::Key_Down); // past its other row, onto the second result
    QCOMPARE(w._current_node, note(w, "Cítricos"));
    QTest::keyClick(w._results_list, Qt::Key_End);
    QCOMPARE(w._current_node, note(w, "Caju título"));
    QTest::keyClick(w._results_list, Qt::Key_Up);
    QCOMPARE(w._current_node, note(w, "Caju título"));
    QVERIFY(w._results_list->hasFocus());
}

void TestSearchPanel::picking_a_result()
{
    struct Case
    {
        const char *name;
        int row; // 2k: title row, 2k + 1: snippet row
        const char *opened;
    };
    const Case cases[] = {
        {"title row", 0, "Frutas"},
        {"snippet row", 1, "Frutas"},
        {"inside a closed branch", 3, "Cítricos"},
        {"title-only match", 5, "Caju título"},
    };
    for (const Case &c : cases) {
        WindowFixture f;
        QuillstackApp &w = window_with(f, FRUIT_NOTEBOOK);
        w._populate_tree(false, true); // every branch closed
        QTreeWidgetItem *frutas = w._item_of(note(w, "Frutas"));
        QVERIFY(!frutas->isExpanded());
        w._search_entry->setText(QStringLiteral("caju"));
        pick_row(w, c.row);
        NoteNode *expected = note(w, c.opened);
        QVERIFY2(w._current_node == expected, c.name);
        QVERIFY2(w.tree->currentItem() == w._item_of(expected), c.name);
        QCOMPARE(w.editor->toPlainText(), to_qstring(expected->content()));
        if (expected->title() == "Cítricos")
            QVERIFY2(frutas->isExpanded(), c.name);
    }
}

void TestSearchPanel::picking_a_result_already_open_keeps_its_edits()
{
    WindowFixture f;
    QuillstackApp &w = window_with(f, FRUIT_NOTEBOOK);
    NoteNode *frutas = note(w, "Frutas");
    w._select_node(frutas);
    w.editor->moveCursor(QTextCursor::End);
    w.editor->insertPlainText(QStringLiteral(" (não salvo)"));
    QVERIFY(w._modified);
    w._search_entry->setText(QStringLiteral("abacate"));
    pick_row(w, 1);
    QVERIFY(w._current_node == frutas);
    QCOMPARE(w.editor->toPlainText(), QStringLiteral("compras:\nabacate, Caju (não salvo)"));
    QTRY_COMPARE(highlights(w), (QList<QPair<int, int>>{{9, 16}}));
}

// Deleting a note or replacing the notebook takes the results with it, so no row is left whose click leads nowhere.
void TestSearchPanel::picking_a_deleted_note_opens_nothing()
{
    WindowFixture f;
    QuillstackApp &w = window_with(f, FRUIT_NOTEBOOK);
    w._select_node(note(w, "Frutas"));
    w._search_entry->setText(QStringLiteral("bolo"));
    QCOMPARE(w._search_results.size(), std::size_t{1});

    w._select_node(note(w, "Receitas"));
    f.prompts().answer_yes_no(true);
    w._delete_note();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(note(w, "Receitas") == nullptr);
    QVERIFY(w._search_results.empty());
    QVERIFY(w._results_frame->isHidden());
    QCOMPARE(w._search_entry->text(), QString());

    w._search_entry->setText(QStringLiteral("caju"));
    QCOMPARE(w._search_results.size(), std::size_t{3});
    auto doc = parse_notebook(FRUIT_NOTEBOOK);
    QVERIFY(doc.has_value());
    w._set_data(std::move(*doc));
    w._switch_to_notebook();
    QVERIFY(w._search_results.empty());
    QCOMPARE(w._results_list->model()->rowCount(), 0);
    QVERIFY(w._results_frame->isHidden());
}

void TestSearchPanel::highlight_comes_later_with_the_text_of_that_moment()
{
    WindowFixture f;
    QuillstackApp &w = window_with(f, R"({"notes": [{"title": "N", "content": "xAAAx aa, Aa; fim aA FIM"}]})");
    w._search_entry->setText(QStringLiteral("aa"));
    pick_row(w, 0);
    QVERIFY(highlights(w).isEmpty());
    // Case ignored both ways, hits never overlap ("AAA" holds one).
    QTRY_COMPARE(highlights(w), (QList<QPair<int, int>>{{1, 3}, {6, 8}, {10, 12}, {18, 20}}));

    // A term typed right after the click is the one highlighted, trimmed, and it replaces the old highlight.
    pick_row(w, 1);
    w._search_entry->setText(QStringLiteral("  fim "));
    QTRY_COMPARE(highlights(w), (QList<QPair<int, int>>{{14, 17}, {21, 24}}));

    // Loading another note's text drops the highlight.
    auto doc = parse_notebook(R"({"notes": [{"title": "A", "content": "fim"}, {"title": "B", "content": "x"}]})");
    QVERIFY(doc.has_value());
    w._set_data(std::move(*doc));
    w._switch_to_notebook();
    w._select_node(note(w, "B"));
    QVERIFY(highlights(w).isEmpty());
}

void TestSearchPanel::highlight_scrolls_to_the_last_hit()
{
    WindowFixture f;
    std::string content = "alvo no topo";
    for (int i = 0; i < 300; ++i)
        content += "\nlinha " + std::to_string(i);
    content += "\núltimo alvo";
    NotebookDocument doc = NotebookDocument::make_new();
    doc.append_note(NoteNode::make_new("Longa"))->set_content(content);
    QuillstackApp &w = window_with(f, std::move(doc));
    QVERIFY(f.show());
    w._search_entry->setText(QStringLiteral("alvo"));
    pick_row(w, 0);
    w.editor->moveCursor(QTextCursor::Start); // the user's cursor and the view at the top
    w.editor->verticalScrollBar()->setValue(0);
    QCOMPARE(w.editor->verticalScrollBar()->value(), 0);
    QTRY_COMPARE(highlights(w).size(), 2);
    const QList<QPair<int, int>> hits = highlights(w);
    QTextCursor last(w.editor->document());
    last.setPosition(hits.back().second);
    QVERIFY(w.editor->verticalScrollBar()->value() > 0);
    QVERIFY(w.editor->viewport()->rect().contains(w.editor->cursorRect(last)));
    QCOMPARE(w.editor->textCursor().position(), 0); // scrolling leaves the user's cursor where it was
}

void TestSearchPanel::clear_button_empties_everything()
{
    WindowFixture f;
    QuillstackApp &w = window_with(f, FRUIT_NOTEBOOK);
    w._search_entry->setText(QStringLiteral("caju"));
    pick_row(w, 0);
    QTRY_VERIFY(!highlights(w).isEmpty());
    w._search_clear->click();
    QCOMPARE(w._search_entry->text(), QString());
    QVERIFY(w._results_frame->isHidden());
    QVERIFY(w._search_results.empty());
    QCOMPARE(w._results_list->model()->rowCount(), 0);
    QVERIFY(highlights(w).isEmpty());
}

void TestSearchPanel::eight_rows_shown_and_never_scrolled_sideways()
{
    // Ten notes whose rows are far wider than the pane.
    std::string json = R"({"notes": [)";
    for (int k = 0; k < 10; ++k)
        json += std::string(k ? "," : "") + R"({"title": "Nota )" + std::to_string(k) + " " + std::string(120, 'x') +
                R"(", "content": "alvo )" + std::string(200, 'y') + R"("})";
    json += "]}";
    WindowFixture f;
    QuillstackApp &w = window_with(f, json.c_str());
    QVERIFY(f.show());
    w._search_entry->setText(QStringLiteral("alvo"));
    QVERIFY(w._results_frame->isVisible());
    QListView *list = w._results_list;
    QTRY_VERIFY(list->viewport()->height() > 0);
    const int row_height = list->sizeHintForRow(0);
    QCOMPARE(list->viewport()->height() / row_height, 8);
    QVERIFY(list->visualRect(list->model()->index(7, 0)).bottom() <= list->viewport()->rect().bottom());

    for (int row : {1, 9, 16}) {
        pick_row(w, row);
        QCoreApplication::processEvents();
        QCOMPARE(list->horizontalScrollBar()->value(), 0);
        QCOMPARE(list->visualRect(list->model()->index(row, 0)).left(), 0);
    }
}

// Typed and deleted text of the open note, and its objects as the markers a flush would write, are what the
// search sees; searching flushes nothing and marks nothing modified.
void TestSearchPanel::open_note_is_searched_as_the_editor_shows_it()
{
    WindowFixture f;
    QuillstackApp &w = window_with(f, R"({"notes": [
      {"title": "Aberta", "content": "velho texto [[DOC:r.pdf]] e [[DOC:r.pdf]] fim", "docs": ["r.pdf"]},
      {"title": "Outra", "content": "nada aqui"}]})");
    QVERIFY(f.show());
    NoteNode *open = note(w, "Aberta");
    w._select_node(open);
    const std::string stored = open->content();
    QVERIFY(!w._modified);

    // Before any edit: the second placement of the document is shown, so it is found.
    QTest::keyClicks(w._search_entry, QStringLiteral("doc:r.pdf]] fim"));
    QCOMPARE(rows(w), QStringList({"📄 Aberta", "   velho texto [[DOC:r.pdf]] e [[DOC:r.pdf]] fim"}));
    w._search_entry->clear();
    QTest::keyClicks(w._search_entry, QStringLiteral("texto [[doc:r.pdf]]"));
    QCOMPARE(rows(w), QStringList({"📄 Aberta", "   velho texto [[DOC:r.pdf]] e [[DOC:r.pdf]] fim"}));
    QVERIFY(!w._modified);
    QCOMPARE(w.editor->document()->isModified(), false);

    // Typed at the start and the old word deleted, in the editor itself.
    w.editor->setFocus();
    w.editor->moveCursor(QTextCursor::Start);
    QTest::keyClicks(w.editor, QStringLiteral("Novo "));
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(w.editor, Qt::Key_Delete);
    QVERIFY(w._modified);
    QCOMPARE(w.editor->toPlainText().left(10), QStringLiteral("Novo texto"));

    w._search_entry->clear();
    QTest::keyClicks(w._search_entry, QStringLiteral("velho"));
    QCOMPARE(rows(w), QStringList());
    w._search_entry->clear();
    QTest::keyClicks(w._search_entry, QStringLiteral("NOVO"));
    QCOMPARE(rows(w), QStringList({"📄 Aberta", "   Novo texto [[DOC:r.pdf]] e [[DOC:r.pdf]] fim"}));
    QCOMPARE(open->content(), stored); // nothing flushed

    // Typing on in the editor between two key strokes of the search is seen by the next one.
    w.editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.editor, QStringLiteral(" novos"));
    QTest::keyClicks(w._search_entry, QStringLiteral("s"));
    QCOMPARE(rows(w), QStringList({"📄 Aberta", "   …C:r.pdf]] e [[DOC:r.pdf]] fim novos"}));

    // The result leads to the shown text and its hits are highlighted there.
    pick_row(w, 1);
    QVERIFY(w._current_node == open);
    QTRY_COMPARE(highlights(w), (QList<QPair<int, int>>{{21, 26}}));
    QCOMPARE(open->content(), stored);

    // Once flushed, the stored text is the shown one and the results stay the same.
    w._save_current_note();
    w._search_entry->setText(QStringLiteral("novos"));
    QCOMPARE(rows(w), QStringList({"📄 Aberta", "   …C:r.pdf]] e [[DOC:r.pdf]] fim novos"}));
}

// The shown text is kept up to date edit by edit; after any edit it is what a flush would store, objects (and
// which placement of a name counts) included.
void TestSearchPanel::shown_text_follows_every_kind_of_edit()
{
    WindowFixture f;
    QuillstackApp &w = window_with(f, R"({"notes": [
      {"title": "Aberta", "content": "um [[DOC:r.pdf]] dois\ntrês [[DOC:r.pdf]] [[IMG:f.png]] fim\núltima", "docs": ["r.pdf"],
       "images": ["f.png"]}]})");
    QVERIFY(f.show());
    w._select_node(note(w, "Aberta"));
    QCOMPARE(std::string(w._shown_note().content), w._editor_content()); // read whole once

    const auto at = [&w](int position) {
        QTextCursor c = w.editor->textCursor();
        c.setPosition(position);
        w.editor->setTextCursor(c);
    };
    const auto select = [&w](int from, int to) {
        QTextCursor c = w.editor->textCursor();
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
        w.editor->setTextCursor(c);
    };
    struct Step
    {
        const char *name;
        std::function<void()> edit;
    };
    const Step steps[] = {
        {"typed at the start",
         [&] {
             at(0);
             QTest::keyClicks(w.editor, QStringLiteral("Novo "));
         }},
        {"first document deleted: the second counts",
         [&] {
             at(8);
             QTest::keyClick(w.editor, Qt::Key_Delete);
         }},
        {"undone", [&] { w.editor->undo(); }},
        {"redone", [&] { w.editor->redo(); }},
        {"line broken",
         [&] {
             at(4);
             QTest::keyClick(w.editor, Qt::Key_Return);
         }},
        {"lines joined",
         [&] {
             at(5);
             QTest::keyClick(w.editor, Qt::Key_Backspace);
         }},
        {"typed over two lines and an object",
         [&] {
             select(6, 22);
             QTest::keyClicks(w.editor, QStringLiteral("x"));
         }},
        {"big paste",
         [&] {
             at(2);
             w.editor->insertPlainText(QString(5000, u'p') + QStringLiteral("\nfim"));
         }},
        {"typed after the big paste",
         [&] {
             at(1);
             QTest::keyClicks(w.editor, QStringLiteral("ab"));
         }},
        {"everything undone",
         [&] {
             while (w.editor->document()->isUndoAvailable())
                 w.editor->undo();
         }},
        {"typed at the end",
         [&] {
             w.editor->moveCursor(QTextCursor::End);
             QTest::keyClicks(w.editor, QStringLiteral(" z"));
         }},
    };
    for (const Step &step : steps) {
        step.edit();
        QVERIFY2(std::string(w._shown_note().content) == w._editor_content(), step.name);
    }
}

// What a screen reader is given: one list item per hit (named by the title without its page picture, described by
// the snippet), and the number of hits as the search field's description, in the interface language.
void TestSearchPanel::hits_and_their_count_for_assistive_tools_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("term");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("count");
    QTest::newRow("pt_BR, three hits") << "pt_BR"
                                       << "caju" << QStringList{"Frutas", "Cítricos", "Caju título"} << "3 resultados";
    QTest::newRow("pt_BR, one hit") << "pt_BR"
                                    << "banana" << QStringList{"Receitas"} << "1 resultado";
    QTest::newRow("pt_BR, none") << "pt_BR"
                                 << "kiwi" << QStringList{} << "Nenhum resultado";
    QTest::newRow("pt_BR, field emptied") << "pt_BR"
                                          << "" << QStringList{} << "";
    QTest::newRow("en_US, three hits") << "en_US"
                                       << "caju" << QStringList{"Frutas", "Cítricos", "Caju título"} << "3 results";
    QTest::newRow("en_US, one hit") << "en_US"
                                    << "banana" << QStringList{"Receitas"} << "1 result";
    QTest::newRow("en_US, none") << "en_US"
                                 << "kiwi" << QStringList{} << "No results";
}

void TestSearchPanel::hits_and_their_count_for_assistive_tools()
{
    QFETCH(QString, language);
    QFETCH(QString, term);
    QFETCH(QStringList, names);
    QFETCH(QString, count);
    WindowFixture f;
    f.write_global_config(Json{{"language", to_utf8(language)}});
    QuillstackApp &w = window_with(f, FRUIT_NOTEBOOK);
    w._search_entry->setText(QStringLiteral("caju")); // something found first, so that the new term replaces it
    w._search_entry->setText(term);
    QCOMPARE(w._search_entry->accessibleDescription(), count);

    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(w._results_list);
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->text(QAccessible::Name),
             language == u"pt_BR" ? QStringLiteral("Resultados da pesquisa") : QStringLiteral("Search results"));
    QStringList got;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface *item = list->child(i);
        QVERIFY(item && item->isValid());
        QCOMPARE(item->role(), QAccessible::ListItem);
        QCOMPARE(list->indexOfChild(item), i);
        QCOMPARE(item->parent(), list);
        got << item->text(QAccessible::Name);
    }
    QCOMPARE(got, names);
    if (names.size() == 3) {
        // The snippet describes the item; pressing it opens that hit's note, as picking its row does.
        QAccessibleInterface *second = list->child(1);
        QCOMPARE(second->text(QAccessible::Description), QStringLiteral("limão e laranja; mais CAJU aqui"));
        second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(w._current_node, note(w, "Cítricos"));
        QVERIFY(second->state().selected);
        QVERIFY(!list->child(0)->state().selected);
    }
}

QTEST_MAIN(TestSearchPanel)
#include "test_search_panel.moc"
