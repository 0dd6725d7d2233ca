// Start-up, menus, keys, fonts, icon, geometry and quitting of the main window.
#include "tests/gui/support/window_fixture.h"

#include "app/text_faces.h"
#include "notebook/notebook_file.h"

#include "app/print_dialog.h"
#include "app/ui_text.h"

#include "notebook/settings.h"
#include "notebook/strings.h"
#include "platform/qt_text.h"
#include "tests/support/thread_starts.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRawFont>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTreeWidget>
#include <QtTest>

namespace fs = std::filesystem;
using namespace tessary;
using namespace tessary::testing;

namespace {

// Every menu's title and entries, each entry with the key its menu shows after a tab.
QStringList menu_texts(QuillstackApp &w)
{
    // The list is flat: a menu's title, then its entries in order, so comparing two lists also
    // catches an entry that moved or changed menus. Every action in the bar must have a menu, as
    // top->menu() is used unchecked. An entry that opens a submenu counts by its title alone; what
    // lies below it is not visited.
    QStringList out;
    for (QAction *top : w.menuBar()->actions()) {
        out << top->text();
        for (QAction *a : top->menu()->actions()) {
            QString text = a->isSeparator() ? QStringLiteral("---") : a->text();
            // toString() gives the portable form by default, so the key reads "Ctrl+Shift+S" on
            // every platform and in every language, and the tables can spell it out.
            if (!a->shortcut().isEmpty())
                text += u'\t' + a->shortcut().toString();
            out << text;
        }
    }
    return out;
}

// Two root notes whose contents differ: desktop_keys deletes the first and then one letter of the
// second, and tells by the "eta" left of "beta" which note it was typing in.
const char *TWO_TOP = R"({"notes": [{"title": "A", "content": "alpha"}, {"title": "B", "content": "beta"}],
                          "last_note": 2})";
// quit_answers and start_file rely on the content "alpha": the first looks for "alpha edited"
// after a save, the second for "alpha" after a load.
const char *ONE_NOTE = R"({"notes": [{"title": "A", "content": "alpha"}], "last_note": 1})";

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data is not a test: it
// fills the table for the slot of the same name, which then runs once per row. The tests make
// their own WindowFixture, so no window or notebook is handed from one to the next.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void first_start_defaults();
    void builds_without_threads();
    void labels_and_menus_data();
    void labels_and_menus();
    void window_keys();
    void desktop_keys();
    void geometry_restore_data();
    void geometry_restore();
    void editor_font_emoji_family();
    void editor_faces_for_text_and_emoji();
    void icon_from_resource_folder();
    void quit_without_changes();
    void quit_answers_data();
    void quit_answers();
    void start_file_data();
    void start_file();
    void search_prepared_once_shown();
    void start_read_ahead_dropped_data();
    void start_read_ahead_dropped();
};

void TestWindow::first_start_defaults()
{
    WindowFixture f;
    // The answer is queued before the window exists, because the dialog comes up without any
    // further call from the test. nullopt stands for a cancelled dialog, which is why _filepath is
    // still empty at the end.
    f.prompts().answer_open(std::nullopt, QStringLiteral("Abrir caderno"));
    QuillstackApp &w = f.open(true);
    QCOMPARE(shown_title(w), QStringLiteral("Tessary Editor v2"));
    QCOMPARE(w._status_var->text(), QStringLiteral("Pronto"));
    QCOMPARE(w.size(), QSize(1050, 700));
    QVERIFY(w.editor->isReadOnly());
    // The event loop has not turned since the window was built, so the dialog cannot have been
    // asked for yet. The QTRY_COMPARE after it turns the loop until the count is 1.
    QCOMPARE(f.prompts().count(Ask::OpenFile), 0);
    QTRY_COMPARE(f.prompts().count(Ask::OpenFile), 1); // 100 ms later
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(!w._filepath);
}

// The image formats are loaded on a thread of their own while the widgets are built, the first thread the window
// asks for; with no thread to be had for it the window is built all the same, the same menus in it.
void TestWindow::builds_without_threads()
{
    // A window built the usual way supplies the expected menus. Its fixture ends with the block,
    // before the second one is made, so the two never exist together; the strings are copied out
    // and outlive it.
    QStringList menus;
    {
        WindowFixture usual;
        menus = menu_texts(usual.open());
    }
    WindowFixture f;
    // The counter is compared with its earlier value, not with zero, so refusals from before do
    // not count. Without the later check the test would also pass if the window never asked for a
    // thread, and would then prove nothing.
    const int refused_before = refused_thread_starts;
    {
        // Starts are refused while this object lives. The inner block ends that as soon as the
        // window is built, so the checks below run under normal conditions; the window is fetched
        // again through f.w() there.
        const NoNewThreads refused;
        f.open();
    }
    QVERIFY(refused_thread_starts > refused_before);
    QuillstackApp &w = f.w();
    QCOMPARE(shown_title(w), QStringLiteral("Tessary Editor v2"));
    QCOMPARE(w._status_var->text(), QStringLiteral("Pronto"));
    QCOMPARE(menu_texts(w), menus);
}

void TestWindow::labels_and_menus_data()
{
    // JSON text and not the bare code, so that a row can hold something other than a string:
    // "\"fr_FR\"" parses to text, "7" to a number and "null" to null.
    QTest::addColumn<QString>("language"); // the member as JSON text, "" = absent
    QTest::addColumn<QStringList>("menus");
    QTest::addColumn<QStringList>("buttons");
    // The texts of the description with their mnemonics ("&") and, after a tab, the key the menu shows.
    const QStringList pt_menus{"&Arquivo",
                               "&Novo caderno…\tCtrl+N",
                               "&Abrir caderno…\tCtrl+O",
                               "&Cadernos recentes",
                               "&Recuperar alterações não salvas…",
                               "Sal&var\tCtrl+S",
                               "Sa&lvar como…\tCtrl+Shift+S",
                               "---",
                               "🔒 &Definir/alterar senha…",
                               "🔓 R&emover criptografia",
                               "---",
                               "Impor&tar .qsk…",
                               "Exportar .&qsk…",
                               "Exportar &HTML5",
                               "Exportar &pasta Markdown…",
                               "Importar pasta &Markdown…",
                               "Imp&ortar CherryTree…",
                               "---",
                               "&Imprimir…\tCtrl+P",
                               "---",
                               "&Fechar caderno\tCtrl+W",
                               "&Sair\tCtrl+Q",
                               "&Editar",
                               "&Desfazer\tCtrl+Z",
                               "&Refazer\tCtrl+Shift+Z",
                               "---",
                               "R&ecortar\tCtrl+X",
                               "&Copiar\tCtrl+C",
                               "C&olar\tCtrl+V",
                               "---",
                               "&Selecionar tudo\tCtrl+A",
                               "&Buscar nas notas\tCtrl+F",
                               "---",
                               "&Localizar e substituir…\tCtrl+H",
                               "Localizar &próxima\tF3",
                               "Localizar &anterior\tShift+F3",
                               "Substituir em &todas as notas…",
                               "E&xibir",
                               "&Texto maior\tCtrl++",
                               "Texto &menor\tCtrl+-",
                               "Texto &em tamanho normal\tCtrl+0",
                               "---",
                               "&Próximo painel\tF6",
                               "---",
                               "Á&rvore maior",
                               "Ár&vore menor",
                               "Árvore em tamanho &normal",
                               "&Nota",
                               "&Nova nota raiz",
                               "Nova &subnota",
                               "&Renomear\tF2",
                               "&Excluir\tDel",
                               "---",
                               "&Ir para nota…\tCtrl+K",
                               "&Configurações",
                               "&Configurações",
                               "A&juda",
                               "&Sobre o Tessary…\tF1"};
    // Same order as the list labels_and_menus gathers: six buttons, then the tree's label, the
    // title and the status line. The last two are the texts of a window in which no note has been
    // selected yet.
    const QStringList pt_buttons{"+ Nota",
                                 "+ Sub",
                                 "🖼 Inserir Imagem",
                                 "📄 Inserir Documento",
                                 "✏ Renomear",
                                 "🗑 Excluir",
                                 "Notas",
                                 "Selecione uma nota",
                                 "Pronto"};
    // Entry for entry the same order, separators and keys as the Portuguese list; the texts and
    // mnemonics differ. No letter is marked twice within a menu in either language: "&Import
    // .qsk…" has the I, so "Im&port CherryTree…" marks the p. A new entry needs a line in both
    // lists and a letter still free in its menu.
    const QStringList en_menus{"&File",
                               "&New notebook…\tCtrl+N",
                               "&Open notebook…\tCtrl+O",
                               "&Recent notebooks",
                               "Recover &unsaved changes…",
                               "&Save\tCtrl+S",
                               "Save &as…\tCtrl+Shift+S",
                               "---",
                               "🔒 Set/&change password…",
                               "🔓 Remove &encryption",
                               "---",
                               "&Import .qsk…",
                               "E&xport .qsk…",
                               "Export &HTML5",
                               "Export &Markdown folder…",
                               "Import Markdown &folder…",
                               "Im&port CherryTree…",
                               "---",
                               "Prin&t…\tCtrl+P",
                               "---",
                               "C&lose notebook\tCtrl+W",
                               "&Quit\tCtrl+Q",
                               "&Edit",
                               "&Undo\tCtrl+Z",
                               "&Redo\tCtrl+Shift+Z",
                               "---",
                               "&Cut\tCtrl+X",
                               "C&opy\tCtrl+C",
                               "&Paste\tCtrl+V",
                               "---",
                               "&Select all\tCtrl+A",
                               "Search &the notes\tCtrl+F",
                               "---",
                               "&Find and replace…\tCtrl+H",
                               "Find &next\tF3",
                               "F&ind previous\tShift+F3",
                               "Replace in &all notes…",
                               "&View",
                               "&Larger text\tCtrl++",
                               "&Smaller text\tCtrl+-",
                               "&Text at normal size\tCtrl+0",
                               "---",
                               "&Next pane\tF6",
                               "---",
                               "L&arger tree",
                               "S&maller tree",
                               "T&ree at normal size",
                               "&Note",
                               "&New root note",
                               "New &sub-note",
                               "&Rename\tF2",
                               "&Delete\tDel",
                               "---",
                               "&Go to note…\tCtrl+K",
                               "&Settings",
                               "&Settings",
                               "&Help",
                               "&About Tessary…\tF1"};
    const QStringList en_buttons{
        "+ Note",        "+ Sub", "🖼 Insert Image", "📄 Insert Document", "✏ Rename", "🗑 Delete", "Notes",
        "Select a note", "Ready"};
    QTest::newRow("pt_BR") << "\"pt_BR\"" << pt_menus << pt_buttons;
    QTest::newRow("en_US") << "\"en_US\"" << en_menus << en_buttons;
    // A missing member and an unusable one part ways: with none at all the window is Portuguese,
    // while "fr_FR", 7 and null, in the rows below, all end in English.
    QTest::newRow("absent") << "" << pt_menus << pt_buttons;
    // A code that is not pt_BR gets the English table; a member that is not text is such a code.
    QTest::newRow("not offered") << "\"fr_FR\"" << en_menus << en_buttons;
    QTest::newRow("a number") << "7" << en_menus << en_buttons;
    QTest::newRow("null") << "null" << en_menus << en_buttons;
}

void TestWindow::labels_and_menus()
{
    QFETCH(QString, language);
    QFETCH(QStringList, menus);
    QFETCH(QStringList, buttons);
    WindowFixture f;
    Json cfg = Json::object();
    // An empty text is not valid JSON and must not reach parse(); the member is left out instead,
    // which is what the "absent" row is about.
    if (!language.isEmpty())
        cfg["language"] = Json::parse(to_utf8(language));
    // The configuration has to be on disk before open(), because the texts are compared right
    // after the window is built and nothing reloads them in between.
    f.write_global_config(cfg);
    QuillstackApp &w = f.open();
    QCOMPARE(menu_texts(w), menus);
    QStringList shown{w._btn_add_note->text(),   w._btn_add_child->text(), w._btn_insert_image->text(),
                      w._btn_insert_doc->text(), w._btn_rename->text(),    w._btn_delete->text(),
                      w._tree_label->text(),     w._title_var->text(),     w._status_var->text()};
    QCOMPARE(shown, buttons);
    // The sort button and the four arrows stand outside the table because they are the same in
    // every language.
    QCOMPARE(w._sort_btn->text(), QStringLiteral("A-Z"));
    QCOMPARE(w._btn_up->text() + w._btn_down->text() + w._btn_left->text() + w._btn_right->text(),
             QStringLiteral("↑↓←→"));
    // The window is never shown in this test, so isVisible() would be false for any widget in it.
    // isHidden() tells whether the frame itself is hidden, whatever its parents are.
    QVERIFY(w._results_frame->isHidden());
}

void TestWindow::window_keys()
{
    WindowFixture f;
    // All four dialogs are cancelled, so no key leaves a trace for the next: the notebook still
    // has no path when Ctrl+S is pressed, and that key has to ask for one. The answers are queued
    // in the order of the key presses below.
    f.prompts()
        .answer_save(std::nullopt, QStringLiteral("Novo caderno"))
        .answer_open(std::nullopt, QStringLiteral("Abrir caderno"))
        .answer_save(std::nullopt, QStringLiteral("Salvar como"))  // Ctrl+S without a path
        .answer_save(std::nullopt, QStringLiteral("Salvar como")); // Ctrl+Shift+S
    QuillstackApp &w = f.open();
    // Shown before any key is sent: a widget gets the keyboard focus, and a window shortcut is
    // matched, when the window is active.
    QVERIFY(f.show());
    w.editor->setFocus(); // bound on the window, whichever widget has the focus
    QTest::keyClick(w.editor, Qt::Key_N, Qt::ControlModifier);
    QTest::keyClick(w.editor, Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(w.editor, Qt::Key_S, Qt::ControlModifier);
    for (Qt::Key k : {Qt::Key_N, Qt::Key_O}) // upper-case letters are not bound
        QTest::keyClick(w.editor, k, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(w.editor, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier); // Save As
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    // Six key presses, four dialogs: the shifted N and O brought up nothing.
    QCOMPARE(int(f.prompts().asked.size()), 4);
}

void TestWindow::desktop_keys()
{
    WindowFixture f;
    fs::path nb = f.path("k/notes.tessary");
    f.write_notebook(nb, TWO_TOP);
    // The notebook is named as the last one used, so the plain open() below loads it and
    // w._data.notes is filled without a call to _load_file.
    f.write_global_config(Json{{"last_file", path_to_utf8(nb)}});
    QuillstackApp &w = f.open();
    QVERIFY(f.show());
    w._select_node(w._data.notes[0].get());

    // F2 renames the selected note, from the editor as from the tree.
    f.prompts().answer_text(QStringLiteral("Renomeada"), QStringLiteral("Novo título"));
    w.editor->setFocus();
    QTest::keyClick(w.editor, Qt::Key_F2);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(w._data.notes[0]->title(), std::string("Renomeada"));

    // Delete in the tree asks first; in the editor it stays the editor's key.
    f.prompts().answer_yes_no(false, QStringLiteral("Excluir 'Renomeada'"));
    w.tree->setFocus();
    QTest::keyClick(w.tree, Qt::Key_Delete);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(w._data.notes.size(), std::size_t(2));
    // The "no" above left both notes in place; the "yes" here takes "Renomeada" away, and "B" with
    // "beta" remains as notes[0].
    f.prompts().answer_yes_no(true, QStringLiteral("Excluir 'Renomeada'"));
    QTest::keyClick(w.tree, Qt::Key_Delete);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(w._data.notes.size(), std::size_t(1));
    // The first note's object went with the deletion, so the remaining one is looked up afresh and
    // selected before anything is typed.
    w._select_node(w._data.notes[0].get());
    w.editor->setFocus();
    // With the caret at the start, Delete eats the "b" of "beta". That the count of notes stays at
    // 1 afterwards shows that the key did not also act as the tree's Delete.
    w.editor->moveCursor(QTextCursor::Start);
    QTest::keyClick(w.editor, Qt::Key_Delete);
    QCOMPARE(w.editor->toPlainText(), QStringLiteral("eta"));
    QCOMPARE(w._data.notes.size(), std::size_t(1));

    // Ctrl+F: the caret in the search field, its text selected for typing over.
    w._search_entry->setText(QStringLiteral("old"));
    w.editor->setFocus();
    QTest::keyClick(w.editor, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(w._search_entry->hasFocus());
    QCOMPARE(w._search_entry->selectedText(), QStringLiteral("old"));

    // Ctrl+P opens the print dialog; while it is open the window's keys do nothing.
    QTest::keyClick(w.editor, Qt::Key_P, Qt::ControlModifier);
    // keyClick has already returned while the dialog is still open, so it does not block the
    // caller, and the test can pick it up as the active modal widget.
    auto *dialog = qobject_cast<PrintDialog *>(QApplication::activeModalWidget());
    QVERIFY(dialog);
    // Sent to the dialog's QWindow, so Qt handles them like keys from the platform, shortcut
    // lookup included. If the main window's shortcuts were in force, Ctrl+Q would ask whether to
    // save and F2 would ask for a new title.
    QTest::keyClick(dialog->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    QTest::keyClick(dialog->windowHandle(), Qt::Key_F2);
    QVERIFY(w.isVisible());
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    dialog->close();
    // Objects given to deleteLater() are normally destroyed when control returns to the event
    // loop. Sending the DeferredDelete events here does it now, so a dialog waiting for deletion
    // is gone before the main window is activated again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The closed dialog had taken the activation. Ctrl+Q is a shortcut of this window and would
    // not be matched until it is active again.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));

    // Ctrl+Q quits through the same question as the menu.
    f.prompts().answer_yes_no_cancel(Answer::Cancel, QStringLiteral("Salvar antes de sair?"));
    // The rename, the deletion and the typed Delete were never saved, so there are changes to ask
    // about. Cancel must leave the window up, and the same key with No then closes it without
    // saving.
    QTest::keyClick(w.editor, Qt::Key_Q, Qt::ControlModifier);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(w.isVisible());
    f.prompts().answer_yes_no_cancel(Answer::No, QStringLiteral("Salvar antes de sair?"));
    QTest::keyClick(w.editor, Qt::Key_Q, Qt::ControlModifier);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(!w.isVisible());
}

void TestWindow::geometry_restore_data()
{
    QTest::addColumn<QString>("geometry");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("pos"); // (-1,-1): not checked
    // The text is width x height, then the place: "800x600+10+20" is 800 wide and 600 high at x
    // 10, y 20. The place may be left out, as in the next row.
    QTest::newRow("size and place") << "800x600+10+20" << QSize(800, 600) << QPoint(10, 20);
    QTest::newRow("size only") << "640x480" << QSize(640, 480) << QPoint(-1, -1);
    QTest::newRow("rejected text") << "huge" << QSize(1050, 700) << QPoint(-1, -1);
    // Correct in form, but no window can have that size, so the result is the same as for
    // unreadable text: the default 1050x700.
    QTest::newRow("zero size") << "0x0+1+1" << QSize(1050, 700) << QPoint(-1, -1);
}

void TestWindow::geometry_restore()
{
    QFETCH(QString, geometry);
    QFETCH(QSize, size);
    QFETCH(QPoint, pos);
    WindowFixture f;
    Json cfg = Json::object();
    cfg["geometry"] = to_utf8(geometry);
    f.write_global_config(cfg);
    QuillstackApp &w = f.open();
    QVERIFY(w._geometry_timer.isActive()); // applied 10 ms after construction
    // The timer fires while the event loop turns, and QTRY_VERIFY turns it. Comparing the size any
    // earlier would find the one the window was built with, not the one configured.
    QTRY_VERIFY(!w._geometry_timer.isActive());
    QCOMPARE(w.size(), size);
    if (pos != QPoint(-1, -1))
        QCOMPARE(w.pos(), pos);
    // The text for saving has the same form as the one read, so a size survives a round trip:
    // 640x480 comes back as "640x480+". The place after the plus sign is not compared, since most
    // rows do not set one.
    QVERIFY(w._geometry_text().startsWith(QStringLiteral("%1x%2+").arg(size.width()).arg(size.height())));
}

void TestWindow::editor_font_emoji_family()
{
    // The first case is a configured emoji family, exchanged for the platform's own; the second is
    // an ordinary family that has to come through unchanged. The expected name still passes
    // through text_face() below, because letters are not drawn with the emoji face itself.
    struct Case
    {
        const char *family;
        const char *expected;
    } cases[] = {{"Segoe UI Emoji",
#if defined(Q_OS_MACOS)
                  "Apple Color Emoji"
#elif defined(Q_OS_LINUX)
                  "Noto Color Emoji"
#else
                  "Segoe UI Emoji"
#endif
                 },
                 {"DejaVu Sans", "DejaVu Sans"}};
    for (const Case &c : cases) {
        // A fresh fixture and window for each case, since the font is taken from a configuration
        // written before the window opens.
        WindowFixture f;
        Json cfg = Json::object();
        cfg["editor_font"]["family"] = c.family;
        cfg["editor_font"]["size"] = 13;
        cfg["editor_font"]["color"] = "#123456";
        f.write_global_config(cfg);
        QuillstackApp &w = f.open();
        // Text in the text face of that family; emoji in the platform's colour face.
        QCOMPARE(w.editor->font().family(), text_face(QString::fromUtf8(c.expected)));
        QCOMPARE(w._url_highlighter->emoji_format.fontFamilies().toStringList(), QStringList{colour_emoji_family()});
        QCOMPARE(w.editor->font().pointSize(), 13);
        QCOMPARE(w.editor->palette().color(QPalette::Text), QColor("#123456"));
        // What the window draws with is not written back: after opening, the file still names the
        // family it was given, such as "Segoe UI Emoji", also where another face takes its place.
        QCOMPARE(f.global_config()["editor_font"]["family"].get<std::string>(), std::string(c.family));
    }
}

void TestWindow::editor_faces_for_text_and_emoji()
{
    WindowFixture f; // the default configuration: "Segoe UI Emoji" 11
    QuillstackApp &w = f.open();
    // One sample of each kind: letters, digits, three Hangul syllables, a thumb with a skin tone,
    // a family joined by U+200D, a single emoji, and a heart made colourful by U+FE0F. Positions
    // below count UTF-16 units: a Hangul syllable is one, U+1F44D is two.
    const QString line =
        QStringLiteral("Roteiro da viagem 2027 \uD55C\uAD6D\uC5B4 \U0001F44D\U0001F3FD \U0001F468\u200D"
                       "\U0001F469\u200D\U0001F467 \U0001F389 \u2764\uFE0F");
    // The line goes into the JSON unescaped, which works because it holds no quotation mark,
    // backslash or control character. Keep it so when adding samples.
    auto doc =
        parse_notebook(QStringLiteral(R"({"notes": [{"title": "n", "content": "%1"}]})").arg(line).toStdString());
    QVERIFY(doc);
    // The document is moved into the window, so from here on the notes must be reached through
    // w._data and not through doc. The data has to be in place before the switch, and the switch
    // done before a note is loaded.
    w._set_data(std::move(*doc));
    w._switch_to_notebook();
    w._load_note(w._data.notes[0].get());
    QVERIFY(f.show());
    (void)w.editor->document()->documentLayout()->documentSize(); // laid out now, not when painted
    QTextBlock block = w.editor->document()->firstBlock();
    // Glyph runs belong to laid-out lines. With no lines there would be none, and the loop over
    // the Hangul glyphs would pass without looking at anything.
    QVERIFY(block.layout()->lineCount() > 0);
    // A glyph run holds glyphs of one font, so a stretch drawn from two faces gives at least two
    // names, and the same name can come up more than once.
    auto family_at = [&](int from, int length) {
        QStringList families;
        for (const QGlyphRun &run : block.layout()->glyphRuns(from, length))
            families << run.rawFont().familyName();
        return families;
    };
    const QString emoji = colour_emoji_family();
    // Letters, spaces and digits in one text face; Hangul drawn from a face that has it.
    const QStringList text_faces = family_at(0, int(line.indexOf(QStringLiteral("2027"))) + 4);
    // Checked first because an empty list contains no emoji face either and would pass the next
    // check. The stretch is 22 units long: "2027" starts at 18, plus its 4 digits. The digits
    // matter, since colour emoji faces often carry digits of their own for the keycap signs.
    QVERIFY(!text_faces.isEmpty());
    QVERIFY2(!text_faces.contains(emoji), qPrintable(text_faces.join(u',')));
    const QStringList hangul = family_at(int(line.indexOf(QChar(0xD55C))), 3);
    QVERIFY2(!hangul.isEmpty() && !hangul.contains(emoji), qPrintable(hangul.join(u',')));
    // The family name alone does not prove that the face has the syllables; a glyph index of 0
    // would mean it has not.
    for (const QGlyphRun &run : block.layout()->glyphRuns(int(line.indexOf(QChar(0xD55C))), 3))
        for (quint32 glyph : run.glyphIndexes())
            QVERIFY(glyph != 0); // not the missing-glyph box
    // Every emoji (sequences whole) from the colour face.
    for (const QString &e :
         {QStringLiteral("\U0001F44D\U0001F3FD"), QStringLiteral("\U0001F389"), QStringLiteral("\u2764\uFE0F"),
          QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467")}) {
        // The pictograph itself (the variation selector may be set from any face: it draws nothing).
        QStringList faces = family_at(int(line.indexOf(e)), e.at(0).isHighSurrogate() ? 2 : 1);
        // The stretch asked about is the first character of the sequence: 2 units for a surrogate
        // pair such as U+1F389, 1 for the heart U+2764. Should it come in several runs, their
        // equal names are folded into one, so that the comparison with a single name holds.
        faces.removeDuplicates();
        QVERIFY2(faces == QStringList{emoji}, qPrintable(e + QStringLiteral(": ") + faces.join(u',')));
    }
    // The spaces between words are the text face's: "Roteiro da" is about as wide as the face says.
    const QTextLine first = block.layout()->lineAt(0);
    // "Roteiro da" is 10 characters, so cursor positions 0 and 10 enclose it with the space in the
    // middle. A space from an emoji face would be much wider and push the difference past the 2
    // pixels allowed for rounding.
    const qreal measured = first.cursorToX(10) - first.cursorToX(0);
    const qreal expected = QFontMetricsF(w.editor->font()).horizontalAdvance(QStringLiteral("Roteiro da"));
    QVERIFY2(qAbs(measured - expected) < 2.0, qPrintable(QStringLiteral("%1 vs %2").arg(measured).arg(expected)));
}

void TestWindow::icon_from_resource_folder()
{
    WindowFixture f;
    // Two steps up from the test data and down into resources: a data folder x/tests/data gives
    // x/resources. The setting outlives the fixture, so it is reset straight after open() and
    // before the checks, as a failing QVERIFY leaves the function at once.
    set_resource_dir_for_testing(fs::path(TESSARY_TEST_DATA).parent_path().parent_path() / "resources");
    QuillstackApp &w = f.open();
    set_resource_dir_for_testing({});
    QVERIFY(!w.windowIcon().isNull());
    // An icon can be non-null and still have no picture to draw; a list of sizes with something in
    // it shows that image data was found.
    QVERIFY(!w.windowIcon().availableSizes().isEmpty());
}

void TestWindow::quit_without_changes()
{
    WindowFixture f;
    fs::path p = f.path("q/nb.tessary");
    f.write_notebook(p, ONE_NOTE);
    // The notebook was written to disk but nothing names it, neither a configuration nor a call to
    // _load_file, so the window starts and quits without one.
    QuillstackApp &w = f.open();
    QVERIFY(f.show());
    w._quit();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(!w.isVisible());
    QVERIFY(!f.global_config().contains("last_file")); // no notebook open: nothing to remember
    // The geometry is saved even though no notebook was open. The place after the plus sign is up
    // to the desktop and is left out of the comparison.
    QVERIFY(f.global_config()["geometry"].get<std::string>().starts_with("1050x700+"));

    WindowFixture e; // a remembered notebook that is not open stays remembered
    Json cfg = Json::object();
    cfg["last_file"] = "/elsewhere/gone.tessary";
    e.write_global_config(cfg);
    e.open()._quit();
    QCOMPARE(e.global_config()["last_file"].get<std::string>(), std::string("/elsewhere/gone.tessary"));

    WindowFixture g; // with a notebook open: its folder configuration is written too
    QuillstackApp &w2 = g.open();
    // The notebook is the one the first fixture wrote. f is declared before g and so destroyed
    // after it, which keeps the file there as long as g needs it.
    QVERIFY(w2._load_file(path_to_utf8(p)));
    // Loading may already have written this file. With it removed, the tree_state found at the end
    // can have come from _quit() alone; removing a file that does not exist is no error.
    fs::remove(p.parent_path() / ".quillstack.json");
    w2._quit();
    QCOMPARE(g.global_config()["last_file"].get<std::string>(), path_to_utf8(p));
    QVERIFY(load_local_config(p).contains("tree_state"));
}

void TestWindow::quit_answers_data()
{
    QTest::addColumn<int>("answer"); // Answer
    QTest::addColumn<bool>("has_path");
    QTest::addColumn<bool>("save_works"); // for Yes: the write (or the Save As dialog) succeeds
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("settings"); // the global configuration is written
    QTest::addColumn<bool>("notebook"); // the notebook file holds the edit
    // In every row the settings are written exactly when the window closes: a quit that is called
    // off leaves no half-done state on disk. The edit reaches the notebook in the one row with Yes
    // and a write that works.
    QTest::newRow("cancel") << int(Answer::Cancel) << true << true << false << false << false;
    QTest::newRow("no") << int(Answer::No) << true << true << true << true << false;
    QTest::newRow("yes") << int(Answer::Yes) << true << true << true << true << true;
    QTest::newRow("yes, write fails") << int(Answer::Yes) << true << false << false << false << false;
    QTest::newRow("yes, no path, dialog cancelled") << int(Answer::Yes) << false << false << false << false << false;
}

void TestWindow::quit_answers()
{
    QFETCH(int, answer);
    QFETCH(bool, has_path);
    QFETCH(bool, save_works);
    QFETCH(bool, closes);
    QFETCH(bool, settings);
    QFETCH(bool, notebook);
    WindowFixture f;
    fs::path p = f.path("qa/nb.tessary");
    f.write_notebook(p, ONE_NOTE);
    f.prompts().answer_yes_no_cancel(Answer(answer), QStringLiteral("Salvar antes de sair?"));
    // After the question, Yes can lead to one more prompt: Save As if there is no path, or an
    // error if there is a path but the write fails. The two conditions exclude each other, and the
    // remaining rows see the question alone.
    if (Answer(answer) == Answer::Yes && !has_path)
        f.prompts().answer_save(std::nullopt, QStringLiteral("Salvar como"));
    if (Answer(answer) == Answer::Yes && has_path && !save_works)
        f.prompts().expect_error(QStringLiteral("Erro ao salvar"));
    QuillstackApp &w = f.open();
    QVERIFY(f.show());
    if (has_path) {
        QVERIFY(w._load_file(path_to_utf8(p)));
        // Loading may have written the global configuration. It is removed so that its existence
        // at the end tells whether quitting wrote it.
        fs::remove(f.home() / ".quillstack_config.json");
    }
    w._select_node(w._data.notes.empty() ? nullptr : w._data.notes[0].get());
    // Typing marks the notebook as modified by the usual route; the "yes" row expects "alpha
    // edited", so the test counts on the caret standing after the loaded text. With no note to
    // type into, the flag that makes quitting ask is set by hand.
    if (w._current_node)
        w.editor->textCursor().insertText(QStringLiteral(" edited"));
    else
        w._modified = true;
    if (!save_works && has_path) {
        // A folder now has the notebook's name, and a file can be neither opened for writing there
        // nor renamed over it. Unlike a withdrawn write permission, this also stops an account
        // that permissions do not bind.
        fs::remove(p);
        fs::create_directories(p); // every write fails
    }
    w.close(); // the close button goes through _quit
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(!w.isVisible(), closes);
    QCOMPARE(fs::exists(f.home() / ".quillstack_config.json"), settings);
    // Read back only where a notebook file is in use: in the failing row the path is a folder, and
    // without a path the window never touched this file. For Cancel and No the content must still
    // be plain "alpha".
    if (has_path && save_works)
        QCOMPARE(f.read_notebook(p)["notes"][0]["content"].get<std::string>() == "alpha edited", notebook);
    if (!closes)
        QVERIFY(w._modified); // the work is still there to save
}

void TestWindow::start_file_data()
{
    QTest::addColumn<QString>("given");    // the command line's FILE, relative to the work folder
    QTest::addColumn<QString>("password"); // "" = a plain notebook
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<int>("typed"); // 0: nothing asked, 1: the right password typed, -1: prompt cancelled
    QTest::addColumn<bool>("opens");
    // What the start read ahead on its worker: 0 nothing, 1 FILE as main reads it, 2 another notebook (the last
    // one, encrypted and waiting for a password that never comes), which the window must leave alone.
    QTest::addColumn<int>("ahead");
    struct Case
    {
        const char *name, *given, *password, *remembered;
        int typed;
        bool opens;
    };
    const Case cases[] = {
        {"plain, instead of the last notebook", "nb.tessary", "", "", 0, true},
        {"a relative name", "./sub/../nb.tessary", "", "", 0, true},
        {"remembered password", "nb.tessary", "pw", "pw", 0, true},
        {"password typed", "nb.tessary", "pw", "", 1, true},
        {"password prompt cancelled", "nb.tessary", "pw", "", -1, false},
        {"missing file", "missing.tessary", "", "", 0, false},
    };
    const char *aheads[] = {"", ", read ahead", ", another read ahead"};
    // Three times six cases makes 18 rows, so each way of opening is tried with nothing read
    // ahead, with the right file and with the wrong one. The composed name is a temporary, which
    // is enough because newRow keeps its own copy.
    for (int ahead = 0; ahead < 3; ++ahead)
        for (const Case &c : cases)
            QTest::newRow((std::string(c.name) + aheads[ahead]).c_str())
                << c.given << c.password << c.remembered << c.typed << c.opens << ahead;
}

void TestWindow::start_file()
{
    QFETCH(QString, given);
    QFETCH(QString, password);
    QFETCH(QString, remembered);
    QFETCH(int, typed);
    QFETCH(bool, opens);
    QFETCH(int, ahead);
    WindowFixture f;
    const fs::path nb = f.path("start/nb.tessary");
    // The row "./sub/../nb.tessary" goes through this folder, and on Unix such a path does not
    // resolve unless the folder exists.
    fs::create_directories(nb.parent_path() / "sub");
    f.write_notebook(nb, ONE_NOTE, to_utf8(password));
    const fs::path last = f.path("last/other.tessary");
    f.write_notebook(last, ONE_NOTE, ahead == 2 ? "other" : "");
    Json cfg = Json::object();
    cfg["last_file"] = path_to_utf8(last);
    f.write_global_config(cfg);
    if (!remembered.isEmpty())
        f.credentials->entries[path_to_utf8(nb)] = to_utf8(remembered);
    // Any value but 0 queues an answer: 1 types the right password, -1 cancels the prompt. With 0
    // no prompt is expected, be it because the notebook is plain or because its password is found
    // in the credentials under the absolute path.
    if (typed)
        f.prompts().answer_text(typed > 0 ? std::optional(password) : std::nullopt, qt("dlg_pwd_encrypted"));
    if (given.startsWith(QStringLiteral("missing")))
        f.prompts().expect_error(qt("err_title"));
    if (!opens)
        f.prompts().answer_open(std::nullopt, qt("dlg_open_notebook")); // then the start goes on as usual

    // The current folder belongs to the whole process and not to the fixture. It has to be the
    // notebook's folder both when the read-ahead starts and when the window opens, since both
    // resolve the relative name, and it is put back for the tests that follow.
    const QString old_dir = QDir::currentPath();
    QDir::setCurrent(f.q(nb.parent_path()));
    std::unique_ptr<StartLoad> read_ahead;
    // Without a name start_loading takes the last notebook from the configuration, which is why
    // that was written further up. For 0 the pointer stays null, and the window has to do all the
    // reading itself.
    if (ahead == 1)
        read_ahead = start_loading(to_utf8(given));
    else if (ahead == 2)
        read_ahead = start_loading(std::nullopt);
    if (ahead == 1 && !given.startsWith(QStringLiteral("missing")))
        QCOMPARE(read_ahead->path(), path_to_utf8(nb)); // the very name the window opens
    if (read_ahead)
        read_ahead->look_up_password();
    // The read-ahead is handed over with its ownership, whether or not it fits the file asked for;
    // read_ahead is empty from here on.
    QuillstackApp &w = f.open(true, to_utf8(given), std::move(read_ahead));
    QDir::setCurrent(old_dir);
    if (opens) {
        QVERIFY(w._filepath);
        QCOMPARE(*w._filepath, path_to_utf8(nb)); // absolute, as last_file keeps it
        QCOMPARE(w._password.has_value(), !password.isEmpty());
        QCOMPARE(w._data.notes.size(), std::size_t{1});
        QCOMPARE(w._data.notes[0]->content(), std::string("alpha"));
        QVERIFY(w._session->disk_identity); // what was read, for the checks of every later write
        QCOMPARE(w._session->disk_identity->size, fs::file_size(nb));
        // The start's own open dialog comes about 100 ms after the window is built. Waiting 200 ms
        // lets it show up if it was going to; checking at once would find 0 in any case.
        QTest::qWait(200);
        QCOMPARE(f.prompts().count(Ask::OpenFile), 0);
    } else {
        QVERIFY(!w._filepath);
        QTRY_COMPARE(f.prompts().count(Ask::OpenFile), 1);
    }
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
}

// The reopened notebook's notes are prepared for the search once the window is on screen, also when the window
// was drawn off screen while the notebook was still being read (a notebook big enough to be read for a while).
void TestWindow::search_prepared_once_shown()
{
    WindowFixture f;
    const fs::path nb = f.path("nb.tessary");
    NotebookDocument doc = NotebookDocument::make_new();
    // Large enough that reading takes a noticeable time, so the window really meets a notebook
    // that is still on its way. It is also the number of index entries expected at the end.
    constexpr int NOTES = 50000;
    for (int i = 0; i < NOTES; ++i)
        doc.append_note(NoteNode::make_new("nota " + std::to_string(i)))->set_content("texto");
    QVERIFY(save_tessary(nb, doc, "").has_value());
    Json cfg = Json::object();
    cfg["last_file"] = path_to_utf8(nb);
    f.write_global_config(cfg);
    auto read_ahead = start_loading(std::nullopt);
    QVERIFY(read_ahead);
    QuillstackApp &w = f.open(false, std::nullopt, std::move(read_ahead));
    // The notebook is already open at this point, so the empty index checked next means that the
    // preparation is being held back, not that there are no notes yet.
    QVERIFY(w._filepath);
    QCOMPARE(w._search_index.size(), std::size_t{0}); // not before the first frame
    QVERIFY(f.show());
    // The index fills while the event loop turns, one entry per note, and all 50000 must be there
    // within the five seconds QTRY_COMPARE waits by default.
    QTRY_COMPARE(w._search_index.size(), std::size_t{NOTES});
}

// A start whose read-ahead is not taken (an unsaved notebook's copy was taken instead, or a FILE named
// otherwise) drops it at once, whatever the worker is doing: reading a big file, or waiting for the password of an
// encrypted one.
void TestWindow::start_read_ahead_dropped_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("notes");
    // One short note is read in no time, which leaves the worker at the password. The plain row
    // goes the other way: 20000 notes of 200 characters are 4 million characters, so the worker is
    // still reading when it is dropped.
    QTest::newRow("encrypted, waiting for its password") << "pw" << 1;
    QTest::newRow("plain, still being read") << "" << 20000;
}

void TestWindow::start_read_ahead_dropped()
{
    QFETCH(QString, password);
    QFETCH(int, notes);
    WindowFixture f;
    const fs::path file = f.path("big.tessary");
    NotebookDocument doc = NotebookDocument::make_new();
    for (int i = 0; i < notes; ++i)
        doc.append_note(NoteNode::make_new("nota " + std::to_string(i)))->set_content(std::string(200, 'x'));
    QVERIFY(save_tessary(file, doc, to_utf8(password)).has_value());
    // Made directly from the path, without start_loading, so no configuration is needed. No
    // password is stored for the file either, so for the encrypted one the lookup finds nothing to
    // give the worker.
    auto read_ahead = std::make_unique<StartLoad>(path_to_utf8(file));
    read_ahead->look_up_password();
    // No check follows, because returning is the result: if dropping the object waited for a
    // worker that waits for a password, the test would hang here.
    read_ahead.reset(); // a worker waited for here would never end with the encrypted file
    // And one that finished before anyone looked at it goes as quietly.
    read_ahead = std::make_unique<StartLoad>(path_to_utf8(file));
    // This time no password is looked up, and the pause gives the worker a head start before it is
    // dropped, so both an early and a later drop are covered.
    QTest::qWait(50);
    read_ahead.reset();
}

QTEST_MAIN(TestWindow)
#include "test_window.moc"
