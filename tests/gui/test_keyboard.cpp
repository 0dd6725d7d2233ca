// The window from the keyboard: menu mnemonics, the menus' keys, the Edit and View menus, File > Close, the title's
// mark of unsaved changes, where the file dialogs start, and Enter and Escape in the dialogs.
#include "tests/gui/support/window_fixture.h"

#include "app/about.h"
#include "app/file_watch.h"
#include "app/menu_keys.h"
#include "app/print_dialog.h"
#include "app/settings_dialog.h"
#include "notebook/settings.h"
#include "notebook/strings.h"
#include "platform/qt_text.h"
#include "tests/support/thread_starts.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <functional>

namespace fs = std::filesystem;
using namespace tessary;
using namespace tessary::testing;

namespace {

const char *TWO_TOP = R"({"notes": [{"title": "A", "content": "alpha"}, {"title": "B", "content": "beta"}],
                          "last_note": 1})";

std::string u8(const fs::path &p)
{
    return path_to_utf8(p);
}

// The menus of the bar, each with its title; the bar itself first, as one more menu.
std::vector<std::pair<QString, QList<QAction *>>> every_menu(QuillstackApp &w)
{
    std::vector<std::pair<QString, QList<QAction *>>> out{{QStringLiteral("menu bar"), w.menuBar()->actions()}};
    for (QAction *top : w.menuBar()->actions())
        out.emplace_back(top->text(), top->menu()->actions());
    return out;
}

// Runs act on the first top-level widget of type T once it is shown (modal dialogs run their own loop).
template <typename T> void when_shown(std::function<void(T &)> act)
{
    auto *poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act = std::move(act)] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<T *>(top); found && found->isVisible()) {
                poll->stop();
                poll->deleteLater();
                act(*found);
                return;
            }
    });
    poll->start();
}

} // namespace

class TestKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void mnemonics_data();
    void mnemonics();
    void menus_have_letters_of_their_own_data();
    void menus_have_letters_of_their_own();
    void menus_from_the_keyboard();
    void panes_in_turn();
    void edit_menu_acts_on_the_focused_widget();
    void zoom_kept_across_starts();
    void close_notebook();
    void title_marks_unsaved_changes();
    void file_dialogs_start_at_the_open_notebook();
    void enter_and_escape_in_dialogs();
    void editor_menu_redo_and_select_all();
    void context_menus_from_the_keyboard();
};

// give_mnemonics on menus of given texts: what each entry shows afterwards.
void TestKeyboard::mnemonics_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("marked");
    QTest::newRow("first letters") << QStringList{"Novo", "Abrir", "Sair"} << QStringList{"&Novo", "&Abrir", "&Sair"};
    QTest::newRow("a later word") << QStringList{"Salvar", "Salvar como"} << QStringList{"&Salvar", "Salvar &como"};
    // Every letter of the last one is taken already: an earlier entry moves to another of its letters, or a chain
    // of them does.
    QTest::newRow("moved for a later one") << QStringList{"ab", "bc", "b"} << QStringList{"&ab", "b&c", "&b"};
    QTest::newRow("a chain moved") << QStringList{"ab", "bc", "a"} << QStringList{"a&b", "b&c", "&a"};
    QTest::newRow("none left") << QStringList{"ab", "ba", "ab."} << QStringList{"&ab", "&ba", "ab."};
    QTest::newRow("one given is kept") << QStringList{"Zebra", "&Zeta"} << QStringList{"Z&ebra", "&Zeta"};
    // Letters with accents need a dead key: never a mnemonic.
    QTest::newRow("no accented letter") << QStringList{"Árvore", "Ébano"} << QStringList{"Á&rvore", "É&bano"};
    QTest::newRow("a shown ampersand") << QStringList{menu_literal("R&D"), menu_literal("&")}
                                       << QStringList{"&R&&D", "&&"};
    QTest::newRow("symbols and digits") << QStringList{"🔒 Senha", "2 colunas"} << QStringList{"🔒 &Senha", "&2 colunas"};
}

void TestKeyboard::mnemonics()
{
    QFETCH(QStringList, texts);
    QFETCH(QStringList, marked);
    QMenu menu;
    for (const QString &text : texts)
        menu.addAction(text);
    menu.addSeparator();
    give_mnemonics(&menu);
    QStringList got;
    for (QAction *a : menu.actions())
        if (!a->isSeparator())
            got << a->text();
    QCOMPARE(got, marked);
    give_mnemonics(&menu); // again (a menu opened once more): nothing moves
    QStringList again;
    for (QAction *a : menu.actions())
        if (!a->isSeparator())
            again << a->text();
    QCOMPARE(again, marked);
    for (qsizetype i = 0; i < texts.size(); ++i)
        QCOMPARE(menu_shown(got[i]), menu_shown(texts[i])); // the text read is the same
}

void TestKeyboard::menus_have_letters_of_their_own_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("pt_BR") << "pt_BR";
    QTest::newRow("en_US") << "en_US";
}

void TestKeyboard::menus_have_letters_of_their_own()
{
    QFETCH(QString, language);
    WindowFixture f;
    f.write_global_config(Json{{"language", to_utf8(language)}});
    QuillstackApp &w = f.open();
    for (const auto &[title, actions] : every_menu(w)) {
        QSet<QChar> seen;
        for (QAction *a : actions) {
            if (a->isSeparator())
                continue;
            const QChar letter = menu_mnemonic(a->text());
            QVERIFY2(!letter.isNull(), qPrintable(title + QStringLiteral(": no letter in ") + a->text()));
            QVERIFY2(!seen.contains(letter), qPrintable(title + QStringLiteral(": a second ") + letter));
            seen.insert(letter);
        }
    }
}

// F10 and Alt with a menu's letter open the menus, also from the search field (which would type the letter).
void TestKeyboard::menus_from_the_keyboard()
{
    WindowFixture f;
    QuillstackApp &w = f.open();
    QVERIFY(f.show());
    struct Case
    {
        const char *name;
        QKeyCombination keys;
        QMenu *opens;
    };
    const Case cases[] = {
        {"F10", QKeyCombination(Qt::Key_F10), w._menu_file},
        {"Alt+A", Qt::ALT | Qt::Key_A, w._menu_file},
        {"Alt+X", Qt::ALT | Qt::Key_X, w._menu_view},
        {"Alt+J", Qt::ALT | Qt::Key_J, w._menu_help},
    };
    for (const Case &c : cases) {
        w._search_entry->setFocus();
        QTest::keyClick(w._search_entry, c.keys.key(), c.keys.keyboardModifiers());
        QTRY_VERIFY2(c.opens->isVisible(), c.name);
        QVERIFY2(w._search_entry->text().isEmpty(), c.name);
        QTest::keyClick(c.opens, Qt::Key_Escape);
        QTest::keyClick(w.menuBar(), Qt::Key_Escape);
        QTRY_VERIFY2(!c.opens->isVisible(), c.name);
    }
}

// F6 takes the focus to the next pane (the search field, the tree, the note), Shift+F6 to the one before; from a
// button under the tree, forward goes to the first pane.
void TestKeyboard::panes_in_turn()
{
    WindowFixture f;
    QuillstackApp &w = f.open();
    QVERIFY(f.show());
    const QKeyCombination next(Qt::Key_F6), back(Qt::SHIFT | Qt::Key_F6);
    struct Step
    {
        QKeyCombination keys;
        QWidget *from;
        QWidget *to;
    };
    const Step steps[] = {
        {next, w._search_entry, w.tree},          {next, w.tree, w.editor}, {next, w.editor, w._search_entry},
        {back, w._search_entry, w.editor},        {back, w.editor, w.tree}, {back, w.tree, w._search_entry},
        {next, w._btn_add_note, w._search_entry},
    };
    for (const Step &s : steps) {
        s.from->setFocus();
        QTRY_VERIFY(s.from->hasFocus());
        QTest::keyClick(s.from, s.keys.key(), s.keys.keyboardModifiers());
        QTRY_VERIFY2(s.to->hasFocus(), qPrintable(s.to->metaObject()->className()));
    }
}

// Cut, Copy, Paste and Select all of the Edit menu on the editor, the search field and the tree, as focused; the
// entries the target cannot take are disabled while the menu shows.
void TestKeyboard::edit_menu_acts_on_the_focused_widget()
{
    WindowFixture f;
    fs::path nb = f.path("e/notes.tessary");
    f.write_notebook(nb, TWO_TOP);
    f.write_global_config(Json{{"last_file", u8(nb)}});
    QuillstackApp &w = f.open();
    QVERIFY(f.show());
    w._select_node(w._data.notes[0].get());
    QClipboard *clip = QApplication::clipboard();
    auto shown = [&w] {
        emit w._menu_edit->aboutToShow();
        QStringList on;
        for (QAction *a : {w._action_cut, w._action_copy, w._action_paste, w._action_select_all})
            if (a->isEnabled())
                on << menu_shown(a->text());
        emit w._menu_edit->aboutToHide();
        return on.join(u',');
    };

    // The editor: everything with a selection; Select all selects the whole note.
    w.editor->setFocus();
    w.editor->moveCursor(QTextCursor::Start);
    QCOMPARE(shown(), QStringLiteral("Colar,Selecionar tudo"));
    w._action_select_all->trigger();
    QCOMPARE(w.editor->textCursor().selectedText(), QStringLiteral("alpha"));
    QCOMPARE(shown(), QStringLiteral("Recortar,Copiar,Colar,Selecionar tudo"));
    w._action_copy->trigger();
    QCOMPARE(clip->text(), QStringLiteral("alpha"));
    w._action_cut->trigger();
    QCOMPARE(w.editor->toPlainText(), QString());
    clip->setText(QStringLiteral("pasted"));
    w._action_paste->trigger();
    QCOMPARE(w.editor->toPlainText(), QStringLiteral("pasted"));

    // The search field: its own text.
    w._search_entry->setFocus();
    w._search_entry->setText(QStringLiteral("needle"));
    w._action_select_all->trigger();
    QCOMPARE(w._search_entry->selectedText(), QStringLiteral("needle"));
    w._action_cut->trigger();
    QCOMPARE(w._search_entry->text(), QString());
    QCOMPARE(clip->text(), QStringLiteral("needle"));
    w._action_paste->trigger();
    QCOMPARE(w._search_entry->text(), QStringLiteral("needle"));
    QCOMPARE(w.editor->toPlainText(), QStringLiteral("pasted"));

    // The tree: its row's title is copied; nothing can be cut or pasted there.
    w.tree->setFocus();
    QCOMPARE(shown(), QStringLiteral("Copiar"));
    w._action_copy->trigger();
    QCOMPARE(clip->text(), QStringLiteral("A"));
    w._action_cut->trigger();
    w._action_paste->trigger();
    QCOMPARE(w._data.notes.size(), std::size_t(2));
    QCOMPARE(w._data.notes[0]->title(), std::string("A"));

    // The keys stay the focused widget's own: Ctrl+A in the editor selects its text, Ctrl+C in the tree copies
    // the row's title.
    w.editor->setFocus();
    QTest::keyClick(w.editor, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(w.editor->textCursor().selectedText(), QStringLiteral("pasted"));
    clip->clear();
    w.tree->setFocus();
    QTest::keyClick(w.tree, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clip->text(), QStringLiteral("A"));

    // No note open: the read-only editor takes nothing.
    w._enter_no_note_state();
    w.editor->setFocus();
    QCOMPARE(shown(), QString());
}

// Ctrl++, Ctrl+- and Ctrl+0 size the note text; View's entries size the tree; both are kept for the next start,
// and with none kept the sizes are the configured ones.
void TestKeyboard::zoom_kept_across_starts()
{
    int text_size = 0, tree_size = 0;
    {
        WindowFixture f;
        QuillstackApp &w = f.open();
        QVERIFY(f.show());
        text_size = w.editor->font().pointSize();
        tree_size = w.tree->font().pointSize();
        QCOMPARE(text_size, 11);
        QCOMPARE(tree_size, 10);
        w.editor->setFocus();
        struct Step
        {
            QKeyCombination keys;
            int size;
        };
        const Step steps[] = {{Qt::CTRL | Qt::Key_Plus, 12},  {Qt::CTRL | Qt::Key_Equal, 13},
                              {Qt::CTRL | Qt::Key_Minus, 12}, {Qt::CTRL | Qt::Key_0, 11},
                              {Qt::CTRL | Qt::Key_Plus, 12},  {Qt::CTRL | Qt::Key_Plus, 13}};
        for (const Step &s : steps) {
            QTest::keyClick(w.editor, s.keys.key(), s.keys.keyboardModifiers());
            QCOMPARE(w.editor->font().pointSize(), s.size);
            QCOMPARE(w.editor->document()->defaultFont().pointSize(), s.size);
        }
        QCOMPARE(zoom_steps(f.global_config(), EDITOR_ZOOM), 2);
        QVERIFY(!f.global_config().contains(TREE_ZOOM));
        for (int i = 0; i < 3; ++i)
            w._zoom_tree(-1);
        QCOMPARE(w.tree->font().pointSize(), tree_size - 3);
        QCOMPARE(w.editor->font().family(), w._editor_base_font.family()); // only the size changed
        w._quit();
    }
    {
        WindowFixture f;
        f.write_global_config(Json{{EDITOR_ZOOM, 2}, {TREE_ZOOM, -3}});
        QuillstackApp &w = f.open();
        QCOMPARE(w.editor->font().pointSize(), text_size + 2);
        QCOMPARE(w.tree->font().pointSize(), tree_size - 3);
        // Settings saved meanwhile keep the zoom on the new size.
        w._global_cfg["editor_font"] = Json{{"size", 14}};
        w._apply_editor_font(false);
        QCOMPARE(w.editor->font().pointSize(), 16);
        w._zoom_editor(0);
        w._zoom_tree(0);
        QCOMPARE(w.editor->font().pointSize(), 14);
        QCOMPARE(w.tree->font().pointSize(), tree_size);
        // Back at the normal sizes, the members are gone: the file is as before any zoom.
        QVERIFY(!f.global_config().contains(EDITOR_ZOOM));
        QVERIFY(!f.global_config().contains(TREE_ZOOM));
    }
    // Out of range or not a number: the configured size.
    for (const Json &odd : {Json(99), Json("3"), Json(1.5), Json(nullptr)}) {
        WindowFixture f;
        f.write_global_config(Json{{EDITOR_ZOOM, odd}});
        QCOMPARE(f.open().editor->font().pointSize(), text_size);
    }
}

// Ctrl+W closes the notebook as New would: it asks about unsaved work first; closed, the window has no notebook,
// the file is free for another editor and the next start does not reopen it.
void TestKeyboard::close_notebook()
{
    WindowFixture f;
    fs::path nb = f.path("c/notes.tessary");
    f.write_notebook(nb, TWO_TOP);
    f.write_global_config(Json{{"last_file", u8(nb)}});
    QuillstackApp &w = f.open();
    QVERIFY(f.show());
    w._select_node(w._data.notes[0].get());
    w.editor->setFocus();
    QTest::keyClicks(w.editor, "x");
    QVERIFY(w._modified);

    f.prompts().answer_yes_no(false, QStringLiteral("Descartar"));
    QTest::keyClick(w.editor, Qt::Key_W, Qt::ControlModifier);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(w._filepath, std::optional<std::string>(u8(nb)));
    QCOMPARE(w._data.notes.size(), std::size_t(2));

    f.prompts().answer_yes_no(true, QStringLiteral("Descartar"));
    QTest::keyClick(w.editor, Qt::Key_W, Qt::ControlModifier);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(!w._filepath);
    QVERIFY(w._data.notes.empty());
    QVERIFY(!w._modified);
    QVERIFY(w.editor->isReadOnly());
    QCOMPARE(shown_title(w), QStringLiteral("Tessary Editor v2"));
    QCOMPARE(w._status_var->text(), QStringLiteral("Caderno fechado."));
    QCOMPARE(text_or(f.global_config(), "last_file", "?"), std::string());
    QVERIFY(f.read_notebook(nb)["notes"][0]["content"] == "alpha"); // the discarded change was not written
    QLockFile other(notebook_lock_path(u8(nb)));
    QVERIFY(other.tryLock(0));
    other.unlock();

    // Nothing unsaved: no question.
    QVERIFY(w._load_file(u8(nb)));
    w._close_notebook();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(!w._filepath);
}

// The title carries "[*]" after the notebook's name: an asterisk there while changes are unsaved.
void TestKeyboard::title_marks_unsaved_changes()
{
    WindowFixture f;
    fs::path nb = f.path("t/notes.tessary");
    f.write_notebook(nb, TWO_TOP);
    f.write_global_config(Json{{"last_file", u8(nb)}});
    QuillstackApp &w = f.open();
    QVERIFY(f.show());
    QCOMPARE(w.windowTitle(), QStringLiteral("Tessary Editor — notes.tessary[*]"));
    QVERIFY(!w.isWindowModified());
    w._select_node(w._data.notes[0].get());
    w.editor->setFocus();
    QTest::keyClicks(w.editor, "x");
    QVERIFY(w.isWindowModified());
    QCOMPARE(shown_title(w), QStringLiteral("Tessary Editor — notes.tessary*"));
    QVERIFY(w._save_file());
    QVERIFY(!w.isWindowModified());
    // A change in the tree counts as well, and so does one in a notebook without a file.
    f.prompts().answer_text(QStringLiteral("C"));
    w._add_note();
    QVERIFY(w.isWindowModified());
    f.prompts().answer_yes_no(true, QStringLiteral("Descartar"));
    w._close_notebook();
    QVERIFY(!w.isWindowModified());
    QCOMPARE(w.windowTitle(), QStringLiteral("Tessary Editor v2[*]"));
    f.prompts().answer_text(QStringLiteral("D"));
    w._add_note();
    QCOMPARE(shown_title(w), QStringLiteral("Tessary Editor v2*"));
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
}

// Open and Save As start in the open notebook's folder with its name; with none open, where the dialog likes.
void TestKeyboard::file_dialogs_start_at_the_open_notebook()
{
    WindowFixture f;
    fs::path nb = f.path("d/sub folder/notes.tessary");
    f.write_notebook(nb, TWO_TOP);
    QuillstackApp &w = f.open();
    f.prompts().answer_open(std::nullopt).answer_save(std::nullopt);
    w._open_file();
    w._save_as();
    QCOMPARE(f.prompts().asked[0].dir, QString());
    QCOMPARE(f.prompts().asked[1].dir, QString());
    QCOMPARE(f.prompts().asked[1].initial_name, QString());

    QVERIFY(w._load_file(u8(nb)));
    f.prompts().answer_open(std::nullopt).answer_save(std::nullopt);
    w._open_file();
    w._save_as();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(f.prompts().asked[2].dir, WindowFixture::q(nb)); // the file selected in its folder
    QCOMPARE(f.prompts().asked[3].dir, WindowFixture::q(nb.parent_path()));
    QCOMPARE(f.prompts().asked[3].initial_name, QStringLiteral("notes.tessary"));
}

// Enter presses Print and Save (the default buttons), Escape cancels Print, Settings and About.
void TestKeyboard::enter_and_escape_in_dialogs()
{
    WindowFixture f;
    QuillstackApp &w = f.open();
    QVERIFY(f.show());

    // Print with no note: Enter prints, which says there is none; Escape closes it.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        f.prompts().expect_warning(QStringLiteral("Nenhuma nota selecionada."));
        QTest::keyClick(w.editor, Qt::Key_P, Qt::ControlModifier);
        auto *print = qobject_cast<PrintDialog *>(QApplication::activeModalWidget());
        QVERIFY(print);
        QTest::keyClick(print, key);
        QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
        QVERIFY(print->isVisible());
        QPointer<PrintDialog> gone(print);
        QTest::keyClick(print, Qt::Key_Escape);
        QVERIFY(!print->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(gone.isNull()); // closed as by its Cancel button, not only hidden
    }

    // Settings: Escape leaves the file as it was, Enter saves.
    const Json before = f.global_config();
    when_shown<SettingsDialog>([](SettingsDialog &dlg) { QTest::keyClick(&dlg, Qt::Key_Escape); });
    w._open_settings();
    QVERIFY(f.global_config() == before);
    when_shown<SettingsDialog>([](SettingsDialog &dlg) {
        dlg.language_box()->setCurrentIndex(1);
        QTest::keyClick(&dlg, Qt::Key_Return);
    });
    w._open_settings();
    QCOMPARE(text_or(f.global_config(), "language"), std::string("en_US"));

    // About: F1 opens it, Escape closes it.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(w.editor, Qt::Key_F1);
    AboutDialog *about = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *a = qobject_cast<AboutDialog *>(top); a && a->isVisible())
            about = a;
    QVERIFY(about);
    QTest::keyClick(about, Qt::Key_Escape);
    QVERIFY(!about->isVisible());
}

// The editor's menu: Redo puts back what Undo took, Select all selects the note's text.
void TestKeyboard::editor_menu_redo_and_select_all()
{
    WindowFixture f;
    fs::path nb = f.path("m/notes.tessary");
    f.write_notebook(nb, TWO_TOP);
    f.write_global_config(Json{{"last_file", u8(nb)}});
    QuillstackApp &w = f.open();
    QVERIFY(f.show());
    w._select_node(w._data.notes[0].get());
    w.editor->setFocus();
    w.editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.editor, "!");
    const QPoint inside = w.editor->cursorRect().center();
    struct Case
    {
        const char *pick;
        QString text;
        QString selected;
    };
    const Case cases[] = {
        {"↩ Desfazer", QStringLiteral("alpha"), QString()},
        {"↪ Refazer", QStringLiteral("alpha!"), QString()},
        {"Selecionar tudo", QStringLiteral("alpha!"), QStringLiteral("alpha!")},
    };
    for (const Case &c : cases) {
        f.prompts().pick_menu(QString::fromUtf8(c.pick));
        w._editor_context(inside);
        QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
        QCOMPARE(w.editor->toPlainText(), c.text);
        QCOMPARE(w.editor->textCursor().selectedText(), c.selected);
    }
}

// The menu key and Shift+F10 open the program's own menus of the editor (at the text cursor) and of the tree, not
// the toolkit's standard one.
void TestKeyboard::context_menus_from_the_keyboard()
{
    WindowFixture f;
    fs::path nb = f.path("k/notes.tessary");
    f.write_notebook(nb, TWO_TOP);
    f.write_global_config(Json{{"last_file", u8(nb)}});
    QuillstackApp &w = f.open();
    QVERIFY(f.show());
    w._select_node(w._data.notes[0].get());
    const QString editor_menu = QStringLiteral("↩ Desfazer|↪ Refazer|Recortar|Copiar|Colar|Selecionar tudo|💾 Salvar");
    const QString tree_menu = QStringLiteral("Nova subnota|Renomear|Excluir");
    struct Case
    {
        const char *name;
        QWidget *target;
        bool menu_key; // else Shift+F10
        QString entries;
    };
    const Case cases[] = {
        {"editor, menu key", w.editor, true, editor_menu},
        {"editor, Shift+F10", w.editor, false, editor_menu},
        {"tree, menu key", w.tree, true, tree_menu},
        {"tree, Shift+F10", w.tree, false, tree_menu},
    };
    for (const Case &c : cases) {
        c.target->setFocus();
        QTRY_VERIFY(c.target->hasFocus());
        f.prompts().pick_menu(std::nullopt);
        if (c.menu_key) {
            QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(1, 1), c.target->mapToGlobal(QPoint(1, 1)));
            QApplication::sendEvent(c.target, &event);
        } else {
            QTest::keyClick(c.target, Qt::Key_F10, Qt::ShiftModifier);
        }
        QVERIFY2(f.prompts().done(), qPrintable(QString::fromLatin1(c.name) + u' ' + f.prompts().report()));
        QCOMPARE(f.prompts().asked.back().text, c.entries);
    }
}

QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
