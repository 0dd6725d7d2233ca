// Notebook commands: New, Open with passwords, Save, Save As with attachment folders, passwords, reopening.
#include "tests/gui/support/window_fixture.h"

#include "app/ui_text.h"

#include "notebook/notebook_file.h"
#include "notebook/settings.h"
#include "platform/qt_text.h"
#include "tests/support/file_bytes.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;
using namespace tessary;
using namespace tessary::testing;

namespace {

// A with its child A1, and B. Tests reach A1 as notes[0]->children[0] and B as notes[1], and the
// plain tree state names them by title paths such as ["A", "A1"].
const char *TWO_NOTES = R"({"notes": [{"title": "A", "content": "alpha", "children": [{"title": "A1", "content": "x"}]},
                                      {"title": "B", "content": "beta"}], "last_note": 3})";

// Gives the one spelling of a path used as key in the credential store and the legacy password
// map, and as the value of last_file. Expected values are built with it too, so a lookup cannot
// miss through a different form.
std::string u8(const fs::path &p)
{
    return path_to_utf8(p);
}

// An encrypted file starts with a readable marker line, so the check needs no password; a plain
// notebook is JSON and cannot start this way.
bool is_encrypted(const fs::path &p)
{
    return read_all(p).starts_with("QSENC1\n");
}

} // namespace

// Dialogs are answered from a queue that each test fills in advance, and done() then tells whether
// the queue was used as planned, with report() as the failure text. A command that asks one
// question more or less than before therefore fails here even when its result is right.
class TestNotebookCommands : public QObject
{
    Q_OBJECT

private slots:
    void new_notebook();
    void new_failure_keeps_previous_notebook();
    void discard_question();
    void open_plain_and_broken();
    void open_encrypted_flows_data();
    void open_encrypted_flows();
    void legacy_password_moves_into_store();
    void plain_file_with_remembered_password_gets_lock();
    void save_writes_file_tree_state_and_last_file();
    void save_failure_keeps_modified();
    void save_without_path_asks_for_one();
    void save_as_copies_attachment_folders();
    void save_as_same_folder_copies_nothing();
    void save_as_copy_failure_warns_once_per_folder();
    void save_as_encrypted_keeps_password();
    void auto_open_last_restores_tree_state();
    void encrypted_tree_state_names_no_title_data();
    void encrypted_tree_state_names_no_title();
    void auto_open_missing_last_file();
    void nothing_of_the_old_notebook_stays_data();
    void nothing_of_the_old_notebook_stays();
    void auto_open_without_password_data();
    void auto_open_without_password();
    void set_password_flows();
    void remove_password_flows();
    void save_of_a_notebook_whose_file_went_data();
    void save_of_a_notebook_whose_file_went();
    void open_errors_in_the_interface_language_data();
    void open_errors_in_the_interface_language();
};

// New writes an empty notebook to the chosen path at once, makes it the open one and remembers it
// in last_file. A password left from the notebook before must go, or the new file would be written
// encrypted.
void TestNotebookCommands::new_notebook()
{
    WindowFixture f;
    fs::path p = f.path("n/new.tessary");
    f.prompts().answer_save(WindowFixture::q(p), QStringLiteral("Novo caderno"));
    QuillstackApp &w = f.open();
    w._password = "old secret";
    w._new_file();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    const Asked &q = f.prompts().asked[0];
    QCOMPARE(q.filters, (QStringList{"Quillstack Notes (*.tessary)", "Todos (*.*)"}));
    QCOMPARE(q.default_extension, QStringLiteral(".tessary"));
    QVERIFY(!is_encrypted(p));
    QCOMPARE(f.read_notebook(p)["notes"].size(), std::size_t(0));
    QCOMPARE(shown_title(w), QStringLiteral("Tessary Editor — new.tessary"));
    QCOMPARE(w._status_var->text(), to_qstring("Novo caderno criado: " + u8(p)));
    QCOMPARE(f.global_config()["last_file"].get<std::string>(), u8(p));
    // New writes the notebook alone; the folder configuration with the tree state first appears
    // with a save.
    QVERIFY(!fs::exists(p.parent_path() / ".quillstack.json"));
    QVERIFY(!w._password);
    QVERIFY(!w._modified);
}

// The file is written before anything in the window is replaced. When that write fails, the old
// notes, the old path and the remembered last file all stay as they were.
void TestNotebookCommands::new_failure_keeps_previous_notebook()
{
    WindowFixture f;
    fs::path p = f.path("nowhere") / "missing" / "new.tessary"; // its folder does not exist
    f.prompts().answer_save(WindowFixture::q(p)).expect_error(QStringLiteral("Erro ao salvar"));
    QuillstackApp &w = f.open();
    w._data.append_note(NoteNode::make_new("kept"));
    w._filepath = "/some/where.tessary";
    // Cleared so that New goes straight to its dialog; with unsaved work it would first ask
    // whether to discard.
    w._modified = false;
    w._new_file();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(w._data.notes.size(), std::size_t(1));
    QCOMPARE(*w._filepath, std::string("/some/where.tessary"));
    QVERIFY(!f.global_config().contains("last_file"));
}

void TestNotebookCommands::discard_question()
{
    WindowFixture f;
    // One answer is queued for two checks: _confirm_discard with nothing modified returns true
    // without asking, so the answer is left for _open_file.
    f.prompts().answer_yes_no(false, QStringLiteral("Descartar alterações?"));
    QuillstackApp &w = f.open();
    QVERIFY(w._confirm_discard()); // nothing to lose: no question
    w._modified = true;
    w._open_file(); // No: stops before the dialog
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(f.prompts().count(Ask::OpenFile), 0);
}

void TestNotebookCommands::open_plain_and_broken()
{
    WindowFixture f;
    fs::path good = f.path("o/good.tessary"), bad = f.path("o/bad.tessary");
    f.write_notebook(good, TWO_NOTES);
    make_file(bad, "{not json");
    // The answers are used in this order by the two _open_file calls: the good file for the first,
    // the broken file and its error for the second.
    f.prompts()
        .answer_open(WindowFixture::q(good), QStringLiteral("Abrir caderno"))
        .answer_open(WindowFixture::q(bad))
        .expect_error(QStringLiteral("Não foi possível abrir"));
    QuillstackApp &w = f.open();
    w._open_file();
    QCOMPARE(w._data.notes.size(), std::size_t(2));
    QCOMPARE(shown_title(w), QStringLiteral("Tessary Editor — good.tessary"));
    QCOMPARE(w._status_var->text(), to_qstring("Aberto: " + u8(good)));
    QCOMPARE(w._title_var->text(), QStringLiteral("Selecione uma nota"));
    QVERIFY(w.tree->topLevelItem(0)->isExpanded()); // stored order, top level open
    w._open_file();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    // The broken file is rejected before the window takes anything from it, so the path still
    // names the good notebook.
    QCOMPARE(*w._filepath, u8(good)); // nothing changed
}

// The rows cross a remembered password that is missing, right or stale with what the user types. A
// stale one changes the prompt to "Tente novamente". There is one try for each open: a wrong entry
// ends in the error, not in a second prompt.
void TestNotebookCommands::open_encrypted_flows_data()
{
    QTest::addColumn<QString>("remembered"); // "" = none
    QTest::addColumn<QString>("prompt");     // expected prompt fragment, "" = no prompt
    QTest::addColumn<QVariant>("typed");     // QString, or invalid = Cancel
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("error"); // expected error fragment, "" = none
    const QString enc = QStringLiteral("Digite a senha"), again = QStringLiteral("Tente novamente");
    QTest::newRow("remembered fits") << "pw"
                                     << "" << QVariant() << true << "";
    QTest::newRow("cancel") << "" << enc << QVariant() << false << "";
    QTest::newRow("wrong") << "" << enc << QVariant("nope") << false << "o caderno não pôde ser aberto";
    // An empty entry is an answer, not a Cancel: it is tried, does not fit and leads to the error,
    // whereas Cancel ends the open without a word.
    QTest::newRow("empty") << "" << enc << QVariant("") << false << "o caderno não pôde ser aberto";
    QTest::newRow("right") << "" << enc << QVariant("pw") << true << "";
    QTest::newRow("stale remembered, right") << "old" << again << QVariant("pw") << true << "";
    QTest::newRow("stale remembered, wrong")
        << "old" << again << QVariant("nope") << false << "o caderno não pôde ser aberto";
    QTest::newRow("stale remembered, cancel") << "old" << again << QVariant() << false << "";
}

void TestNotebookCommands::open_encrypted_flows()
{
    QFETCH(QString, remembered);
    QFETCH(QString, prompt);
    QFETCH(QVariant, typed);
    QFETCH(bool, opens);
    QFETCH(QString, error);
    WindowFixture f;
    fs::path p = f.path("e/secret.tessary");
    f.write_notebook(p, TWO_NOTES, "pw");
    if (!remembered.isEmpty())
        f.credentials->entries[u8(p)] = to_utf8(remembered);
    // An invalid QVariant becomes nullopt, which the prompt queue takes as Cancel; a valid empty
    // string stays an empty answer.
    if (!prompt.isEmpty())
        f.prompts().answer_text(typed.isValid() ? std::optional(typed.toString()) : std::nullopt, prompt);
    if (!error.isEmpty())
        f.prompts().expect_error(error, "dlg_pwd_wrong");
    QuillstackApp &w = f.open();
    // The address of this note is compared after a failed open, which proves that the very same
    // data is still there and not merely equal data.
    NoteNode *before = w._data.append_note(NoteNode::make_new("previous"));
    w._modified = true;
    // _load_file asks no discard question although _modified is set; the commands ask it before
    // they get this far, as discard_question shows for Open.
    QCOMPARE(w._load_file(u8(p)), opens);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    if (!prompt.isEmpty())
        QVERIFY(f.prompts().asked[0].masked);
    if (opens) {
        // By whichever way the password was found, it is now the notebook's own, so the next save
        // encrypts with it.
        QCOMPARE(*w._password, std::string("pw"));
        QCOMPARE(shown_title(w), QStringLiteral("Tessary Editor — secret.tessary 🔒"));
        QCOMPARE(w._status_var->text(), to_qstring("Aberto: " + u8(p) + " 🔒"));
        QCOMPARE(f.credentials->entries[u8(p)], std::string("pw")); // the next open asks nothing
        QVERIFY(!w._modified);
    } else {
        QCOMPARE(w._data.notes[0].get(), before);
        QVERIFY(w._modified);
        QVERIFY(!w._filepath);
        // A failed open leaves the store as it was: what was typed is not kept, and a remembered
        // password that did not fit is not removed.
        QCOMPARE(f.credentials->entries.count(u8(p)), std::size_t(remembered.isEmpty() ? 0 : 1));
    }
}

// Older configurations keep passwords in a map inside the global configuration file. Opening such
// a notebook uses that entry without a prompt, then moves it into the credential store. The entry
// is taken out of the map only after the store has accepted it.
void TestNotebookCommands::legacy_password_moves_into_store()
{
    for (bool store_accepts : {true, false}) {
        WindowFixture f;
        fs::path p = f.path("l/legacy.tessary");
        f.write_notebook(p, TWO_NOTES, "pw");
        Json cfg = Json::object();
        cfg["passwords"][u8(p)] = "pw";
        f.write_global_config(cfg);
        // With false the store refuses the password, so the map must still hold the only copy.
        f.credentials->accept_writes = store_accepts;
        QuillstackApp &w = f.open();
        QVERIFY(w._load_file(u8(p)));
        QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
        bool legacy_left = f.global_config()["passwords"].contains(u8(p));
        QCOMPARE(legacy_left, !store_accepts); // never lost: the map keeps it when the store refused
        QCOMPARE(f.credentials->entries.count(u8(p)), std::size_t(store_accepts ? 1 : 0));
    }
}

// A plain file opens without a prompt even when a password is remembered for its path, yet the
// window takes that password on. The title shows the lock at once, and the next save writes the
// file encrypted.
void TestNotebookCommands::plain_file_with_remembered_password_gets_lock()
{
    WindowFixture f;
    fs::path p = f.path("pl/plain.tessary");
    f.write_notebook(p, TWO_NOTES);
    f.credentials->entries[u8(p)] = "pw";
    QuillstackApp &w = f.open();
    QVERIFY(w._load_file(u8(p)));
    QVERIFY(shown_title(w).endsWith(QStringLiteral(" 🔒")));
    QVERIFY(w._save_file());
    QVERIFY(is_encrypted(p));
    QVERIFY(f.read_notebook(p, "pw").is_object());
}

void TestNotebookCommands::save_writes_file_tree_state_and_last_file()
{
    WindowFixture f;
    fs::path p = f.path("s/notes.tessary");
    f.write_notebook(p, TWO_NOTES);
    QuillstackApp &w = f.open();
    QVERIFY(w._load_file(u8(p)));
    // Selecting the node loads A1 and puts the caret at the end of its text, so the insertion
    // below turns "x" into "x more".
    w._select_node(w._data.notes[0]->children[0].get());
    w.editor->textCursor().insertText(QStringLiteral(" more"));
    QVERIFY(w._modified);
    QVERIFY(f.show());
    // With Shift held the keys must not save; the notebook is still modified before the real
    // shortcut is sent.
    QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier); // not bound
    QVERIFY(w._modified);
    QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY(!w._modified); // written on a worker thread, taken back on the window's
    QVERIFY(!w._session->saving());
    // The new text is in the file, so the save flushed the editor into the note before writing.
    QCOMPARE(f.read_notebook(p)["notes"][0]["children"][0]["content"].get<std::string>(), std::string("x more"));
    QCOMPARE(w._status_var->text(), to_qstring("Salvo: " + u8(p)));
    Json local = load_local_config(p);
    QCOMPARE(local["tree_state"]["selected"], Json::parse(R"(["A", "A1"])"));
    // The file came without a stored tree state, so the top level was opened on load. Both top
    // items are recorded as expanded, B too although it has no children, each as a path of titles.
    QCOMPARE(local["tree_state"]["expanded"], Json::parse(R"([["A"], ["B"]])"));
    QCOMPARE(f.global_config()["last_file"].get<std::string>(), u8(p));
}

// A save that cannot write reports the error, returns false and keeps the notebook modified, so
// that the user can try again and is still asked before losing the work.
void TestNotebookCommands::save_failure_keeps_modified()
{
    WindowFixture f;
    f.prompts().expect_error(QStringLiteral("Erro ao salvar"));
    QuillstackApp &w = f.open();
    fs::path dir = f.path("sf/taken.tessary");
    fs::create_directories(dir); // a folder in the file's place
    w._filepath = u8(dir);
    w._modified = true;
    QVERIFY(!w._save_file());
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(w._modified);
    // The tree state goes to disk only after the notebook itself was written.
    QVERIFY(!fs::exists(dir.parent_path() / ".quillstack.json"));
}

void TestNotebookCommands::save_without_path_asks_for_one()
{
    WindowFixture f;
    fs::path p = f.path("np/first.tessary");
    // The first answer is the title asked for by _add_note, the second the path. With no path set,
    // _save_file goes through the Save As dialog and returns true once the file is written.
    f.prompts().answer_text(QStringLiteral("note")).answer_save(WindowFixture::q(p), QStringLiteral("Salvar como"));
    QuillstackApp &w = f.open();
    w._add_note();
    QVERIFY(w._save_file());
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(f.read_notebook(p)["notes"][0]["title"].get<std::string>(), std::string("note"));
    QCOMPARE(shown_title(w), QStringLiteral("Tessary Editor — first.tessary"));
}

// Save As to another folder takes images/ and docs/ along, so that the markers in the copy still
// find their files. A file already at the new place wins over one of the same name, and copied
// files keep their modification times.
void TestNotebookCommands::save_as_copies_attachment_folders()
{
    WindowFixture f;
    fs::path old_nb = f.path("old/nb.tessary"), new_nb = f.path("new/nb2.tessary");
    f.write_notebook(old_nb, TWO_NOTES);
    make_file(old_nb.parent_path() / "images" / "a.png", "old a");
    make_file(old_nb.parent_path() / "images" / "b.png", "old b");
    make_file(old_nb.parent_path() / "docs" / "d.pdf", "doc");
    // Two days in the past, so that a copy that got a new time could not match by chance.
    auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(old_nb.parent_path() / "images" / "b.png", stamp);
    fs::last_write_time(old_nb.parent_path() / "docs" / "d.pdf", stamp);
    make_file(new_nb.parent_path() / "images" / "a.png", "new a"); // same name: left alone
    f.prompts().answer_save(WindowFixture::q(new_nb));
    QuillstackApp &w = f.open();
    QVERIFY(w._load_file(u8(old_nb)));
    QVERIFY(w._save_as());
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    fs::path nd = new_nb.parent_path();
    QCOMPARE(read_all(nd / "images" / "a.png"), std::string("new a"));
    QCOMPARE(read_all(nd / "images" / "b.png"), std::string("old b"));
    QCOMPARE(read_all(nd / "docs" / "d.pdf"), std::string("doc"));
    QVERIFY(fs::last_write_time(nd / "images" / "b.png") == stamp);
    QVERIFY(fs::last_write_time(nd / "docs" / "d.pdf") == stamp);
    // From here on the window works on the new file, and the next start reopens it.
    QCOMPARE(*w._filepath, u8(new_nb));
    QCOMPARE(f.global_config()["last_file"].get<std::string>(), u8(new_nb));
    QVERIFY(fs::exists(nd / ".quillstack.json"));
}

// With both notebooks in one folder, source and target of the copy would be the same images/, so
// there is nothing to copy.
void TestNotebookCommands::save_as_same_folder_copies_nothing()
{
    WindowFixture f;
    fs::path a = f.path("same/a.tessary"), b = f.path("same/b.tessary");
    f.write_notebook(a, TWO_NOTES);
    make_file(a.parent_path() / "images" / "x.png", "x");
    f.prompts().answer_save(WindowFixture::q(b));
    QuillstackApp &w = f.open();
    QVERIFY(w._load_file(u8(a)));
    QVERIFY(w._save_as());
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(fs::exists(b));
    // Counts the folder's entries: still the one picture, without a second copy under another
    // name.
    QCOMPARE(std::distance(fs::directory_iterator(a.parent_path() / "images"), fs::directory_iterator()), 1);
}

void TestNotebookCommands::save_as_copy_failure_warns_once_per_folder()
{
    WindowFixture f;
    fs::path old_nb = f.path("cf/old/nb.tessary"), new_nb = f.path("cf/new/nb.tessary");
    f.write_notebook(old_nb, TWO_NOTES);
    make_file(old_nb.parent_path() / "images" / "1.png", "1");
    make_file(old_nb.parent_path() / "images" / "2.png", "2");
    make_file(old_nb.parent_path() / "docs" / "d.pdf", "d");
    // A file named images makes it impossible to create that folder at the new place, so neither
    // picture can be copied.
    make_file(new_nb.parent_path() / "images", "a file where the folder should be");
    f.prompts().answer_save(WindowFixture::q(new_nb)).expect_warning(QStringLiteral("'images/'"));
    QuillstackApp &w = f.open();
    QVERIFY(w._load_file(u8(old_nb)));
    QVERIFY(w._save_as()); // the rest of the command goes on
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    // Two pictures failed but there is one warning, for the folder. The documents are still copied
    // and the notebook is still written.
    QCOMPARE(f.prompts().count(Ask::Warning), 1);
    QVERIFY(fs::exists(new_nb.parent_path() / "docs" / "d.pdf"));
    QVERIFY(fs::exists(new_nb));
}

void TestNotebookCommands::save_as_encrypted_keeps_password()
{
    WindowFixture f;
    fs::path old_nb = f.path("enc/old/nb.tessary"), new_nb = f.path("enc/new/nb.tessary");
    f.write_notebook(old_nb, TWO_NOTES, "pw");
    // Remembered for the old path, so that the load asks nothing and the queue holds just the Save
    // As answer.
    f.credentials->entries[u8(old_nb)] = "pw";
    f.prompts().answer_save(WindowFixture::q(new_nb));
    QuillstackApp &w = f.open();
    QVERIFY(w._load_file(u8(old_nb)));
    QVERIFY(w._save_as());
    QVERIFY(is_encrypted(new_nb));
    QVERIFY(f.read_notebook(new_nb, "pw").is_object());
    // The password stays with the window and encrypts the new file, but Save As stores no entry
    // for the new path.
    QVERIFY(!f.credentials->entries.contains(u8(new_nb))); // the next open of the new file asks
    QCOMPARE(shown_title(w), QStringLiteral("Tessary Editor — nb.tessary 🔒"));
}

void TestNotebookCommands::auto_open_last_restores_tree_state()
{
    WindowFixture f;
    fs::path p = f.path("auto/nb.tessary");
    f.write_notebook(p, TWO_NOTES);
    Json local = Json::object();
    // The expanded list is empty, yet A ends up open because the selected A1 lies beneath it. B
    // stays closed: a stored state replaces the rule that opens the top level.
    local["tree_state"] = Json::parse(R"({"expanded": [], "selected": ["A", "A1"]})");
    save_local_config(p, local);
    Json cfg = Json::object();
    cfg["last_file"] = u8(p);
    f.write_global_config(cfg);
    // The argument makes the window reopen the last notebook as it does at start, so both
    // configurations have to be written before this line.
    QuillstackApp &w = f.open(true);
    // The timer would bring up the Open dialog; it stays idle because the notebook was reopened.
    QVERIFY(!w._start_open_timer.isActive());
    QCOMPARE(w._current_node, w._data.notes[0]->children[0].get());
    QCOMPARE(w._title_var->text(), QStringLiteral("A1"));
    QVERIFY(w.tree->topLevelItem(0)->isExpanded());
    QVERIFY(!w.tree->topLevelItem(1)->isExpanded());
}

// Two paths write the tree state, and both have to keep the titles out of it.
void TestNotebookCommands::encrypted_tree_state_names_no_title_data()
{
    QTest::addColumn<bool>("by_save"); // written by Save, or by quitting
    QTest::newRow("save") << true;
    QTest::newRow("quit") << false;
}

// The folder configuration of an encrypted notebook holds digests only; reopened (at start, with the remembered
// password) the same branches open and the same note is selected.
void TestNotebookCommands::encrypted_tree_state_names_no_title()
{
    QFETCH(bool, by_save);
    fs::path p;
    {
        WindowFixture f;
        p = f.path("enc/nb.tessary");
        f.write_notebook(p, TWO_NOTES, "senha");
        f.credentials->entries[u8(p)] = "senha";
        QuillstackApp &w = f.open();
        QVERIFY(w._load_file(u8(p)));
        // Selecting A1 gives the state something to record; its title would appear in the selected
        // path if it were stored in plain text.
        w._select_node(w._data.notes[0]->children[0].get());
        if (by_save) {
            QVERIFY(w._save_file());
        } else {
            w._quit();
        }
        const std::string local = read_all(p.parent_path() / ".quillstack.json");
        // The titles are searched with their JSON quotes, because a bare A or B could turn up in
        // other words or in a digest.
        for (const char *title : {"\"A\"", "\"A1\"", "\"B\"", "alpha"})
            QVERIFY2(local.find(title) == std::string::npos, local.c_str());
        // Shows that a tree state was written at all; without it the search for titles would also
        // pass on a file that holds none.
        QVERIFY2(local.find("\"keyed\"") != std::string::npos, local.c_str());

        // Reopened at start with the remembered password.
        f.close_window();
        QuillstackApp &again = f.open(true);
        // The window has found A1 again by digest alone, and opened A above it.
        QCOMPARE(again._current_node, again._data.notes[0]->children[0].get());
        QVERIFY(again.tree->topLevelItem(0)->isExpanded());
    }
}

void TestNotebookCommands::auto_open_missing_last_file()
{
    WindowFixture f;
    Json cfg = Json::object();
    cfg["last_file"] = "/gone/nb.tessary";
    f.write_global_config(cfg);
    // The Open dialog that follows is cancelled, which leaves the window without a notebook.
    f.prompts().answer_open(std::nullopt, QStringLiteral("Abrir caderno"));
    QuillstackApp &w = f.open(true);
    QCOMPARE(w._status_var->text(), QStringLiteral("Arquivo anterior não encontrado: /gone/nb.tessary"));
    // The dialog does not come up while the window is being opened; it waits for the event loop,
    // which QTRY_COMPARE runs below. At this point only the status line tells about the missing
    // file.
    QCOMPARE(f.prompts().count(Ask::OpenFile), 0);
    QTRY_COMPARE(f.prompts().count(Ask::OpenFile), 1);
    QVERIFY(!w._filepath);
}

void TestNotebookCommands::nothing_of_the_old_notebook_stays_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("open") << "open";
    QTest::newRow("new") << "new";
    QTest::newRow("delete the open note") << "delete";
}

// Replacing the notebook or deleting the open note leaves no stale text in the editor and no results whose clicks
// would lead nowhere.
void TestNotebookCommands::nothing_of_the_old_notebook_stays()
{
    QFETCH(QString, step);
    WindowFixture f;
    fs::path p = f.path("s/nb.tessary"), other = f.path("s/other.tessary");
    f.write_notebook(p, TWO_NOTES);
    // "zeta" contains the searched "ta" as well. An empty result list after the switch thus shows
    // that the search was cleared, not run again over the new notebook.
    f.write_notebook(other, R"({"notes": [{"title": "Z", "content": "zeta"}]})");
    QuillstackApp &w = f.open();
    QVERIFY(w._load_file(u8(p)));
    w._select_node(w._data.notes[1].get());
    QCOMPARE(w.editor->toPlainText(), QStringLiteral("beta"));
    // Setting the text runs the search, which finds "beta" and opens the results frame; without
    // results on show the later checks would prove nothing.
    w._search_entry->setText(QStringLiteral("ta"));
    QVERIFY(!w._results_frame->isHidden());
    if (step == u"open") {
        QVERIFY(w._load_file(u8(other)));
    } else if (step == u"new") {
        f.prompts().answer_save(WindowFixture::q(f.path("s/fresh.tessary")));
        w._new_file();
    } else {
        // Deleting asks for confirmation. Open and New ask no discard question here, since nothing
        // was edited.
        f.prompts().answer_yes_no(true, QStringLiteral("Excluir"));
        w._delete_note();
    }
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    // All three steps must end in the same state: no current note, an empty read-only editor
    // without undo, and a cleared search. _current_node must not go on pointing to a note that was
    // freed.
    QVERIFY(!w._current_node);
    QCOMPARE(w.editor->toPlainText(), QString());
    QVERIFY(w.editor->isReadOnly());
    QVERIFY(!w.editor->document()->isUndoAvailable()); // no undo brings the old text back
    QCOMPARE(w._title_var->text(), qt("lbl_select_note"));
    QVERIFY(w._results_frame->isHidden());
    QVERIFY(w._search_results.empty());
    // The list's model is checked besides _search_results, since the two could differ and a
    // leftover row could still be clicked.
    QCOMPARE(w._results_list->model()->rowCount(), 0);
    QVERIFY(w._search_entry->text().isEmpty());
}

void TestNotebookCommands::auto_open_without_password_data()
{
    QTest::addColumn<QVariant>("typed"); // invalid = Cancel
    QTest::addColumn<QString>("error");  // expected error fragment, "" = none
    QTest::newRow("cancelled") << QVariant() << "";
    QTest::newRow("wrong") << QVariant("nope") << "o caderno não pôde ser aberto";
}

// The reopened notebook asks for its password and none fits: the Open dialog comes up as when nothing could be
// reopened, and quitting without a notebook keeps the last one remembered.
void TestNotebookCommands::auto_open_without_password()
{
    QFETCH(QVariant, typed);
    QFETCH(QString, error);
    WindowFixture f;
    fs::path p = f.path("auto/secret.tessary");
    f.write_notebook(p, TWO_NOTES, "pw");
    Json cfg = Json::object();
    cfg["last_file"] = u8(p);
    f.write_global_config(cfg);
    // The queue follows the order of events: the password prompt, the error when the entry was
    // wrong, and last the Open dialog.
    f.prompts().answer_text(typed.isValid() ? std::optional(typed.toString()) : std::nullopt,
                            QStringLiteral("Digite a senha"));
    if (!error.isEmpty())
        f.prompts().expect_error(error, "dlg_pwd_wrong");
    f.prompts().answer_open(std::nullopt, QStringLiteral("Abrir caderno"));
    QuillstackApp &w = f.open(true);
    QVERIFY(!w._filepath);
    // The dialog comes from the event loop, as with a missing file, so the test has to wait for
    // it.
    QTRY_COMPARE(f.prompts().count(Ask::OpenFile), 1);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    // The window has no path now. Quitting must not write that emptiness over last_file, or the
    // next start would no longer offer the encrypted notebook.
    w._quit();
    QCOMPARE(f.global_config()["last_file"].get<std::string>(), u8(p));
}

// Six calls use up the eleven queued entries: one for the warning without a path, one each for
// Cancel and for an empty password, two for the cancelled confirmation, three for the one that
// differs, and three for the call that succeeds.
void TestNotebookCommands::set_password_flows()
{
    WindowFixture f;
    fs::path p = f.path("sp/nb.tessary");
    f.write_notebook(p, TWO_NOTES);
    f.prompts()
        .expect_warning(QStringLiteral("Abra ou salve um caderno primeiro."))
        .answer_text(std::nullopt, QStringLiteral("Nova senha"))
        .answer_text(QString())
        .answer_text(QStringLiteral("pw"))
        .answer_text(std::nullopt, QStringLiteral("Confirme a senha")) // cancelled: nothing is said
        .answer_text(QStringLiteral("pw"))
        .answer_text(QStringLiteral("px"))
        .expect_error(QStringLiteral("As senhas não coincidem."))
        .answer_text(QStringLiteral("pw"))
        .answer_text(QStringLiteral("pw"))
        .expect_information(QStringLiteral("Criptografia ativada"));
    QuillstackApp &w = f.open();
    w._set_password(); // no path yet
    QVERIFY(w._load_file(u8(p)));
    w._set_password(); // cancel
    w._set_password(); // empty
    w._set_password(); // confirmation cancelled
    w._set_password(); // confirmation differs
    // None of the failed attempts may leave anything behind, neither a password in the window nor
    // an encrypted file.
    QVERIFY(!w._password);
    QVERIFY(!is_encrypted(p));
    w._set_password();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    // A confirmed password takes effect at once: the file is rewritten encrypted and the password
    // stored, without a separate save.
    QVERIFY(is_encrypted(p));
    QCOMPARE(f.credentials->entries[u8(p)], std::string("pw"));
    QVERIFY(shown_title(w).endsWith(QStringLiteral(" 🔒")));
}

void TestNotebookCommands::remove_password_flows()
{
    WindowFixture f;
    fs::path p = f.path("rp/nb.tessary"), plain = f.path("rp/plain.tessary");
    f.write_notebook(p, TWO_NOTES, "pw");
    f.write_notebook(plain, TWO_NOTES);
    f.credentials->entries[u8(p)] = "pw";
    f.prompts()
        .expect_information(QStringLiteral("Este caderno não está criptografado."))
        .answer_yes_no(false, QStringLiteral("Remover a criptografia?"))
        .answer_yes_no(true)
        .expect_information(QStringLiteral("Criptografia removida"));
    QuillstackApp &w = f.open();
    // Nothing is queued for this call, so even a message would be noticed; the first queued entry
    // belongs to the plain notebook below.
    w._remove_password(); // no path: nothing at all
    QVERIFY(w._load_file(u8(plain)));
    w._remove_password();
    QCOMPARE(f.prompts().asked.back().title, QStringLiteral("Info"));
    QVERIFY(w._load_file(u8(p)));
    w._remove_password(); // No
    // Answering No keeps the password, so the notebook would still be saved encrypted.
    QVERIFY(w._password);
    w._remove_password();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    // Yes rewrites the file in plain form at once and removes the stored password. A leftover
    // entry would be taken on again at the next open and bring the encryption back, as
    // plain_file_with_remembered_password_gets_lock shows.
    QVERIFY(!is_encrypted(p));
    QVERIFY(!f.credentials->entries.contains(u8(p)));
    QCOMPARE(shown_title(w), QStringLiteral("Tessary Editor — nb.tessary"));
}

void TestNotebookCommands::save_of_a_notebook_whose_file_went_data()
{
    QTest::addColumn<QString>("how");    // "deleted", "moved" (renamed beside), "folder moved" (with its folder)
    QTest::addColumn<QString>("answer"); // "cancel", "old path" (confirmed as offered), "elsewhere"
    QTest::addColumn<bool>("ctrl_s");    // through the background save of Ctrl+S, else _save_file
    QTest::newRow("deleted, cancel") << "deleted"
                                     << "cancel" << false;
    QTest::newRow("deleted, Ctrl+S, cancel") << "deleted"
                                             << "cancel" << true;
    QTest::newRow("deleted, old path") << "deleted"
                                       << "old path" << false;
    QTest::newRow("deleted, Ctrl+S, old path") << "deleted"
                                               << "old path" << true;
    QTest::newRow("moved, elsewhere") << "moved"
                                      << "elsewhere" << false;
    QTest::newRow("moved, old path") << "moved"
                                     << "old path" << true;
    QTest::newRow("folder moved, elsewhere") << "folder moved"
                                             << "elsewhere" << false;
}

// The notebook's file is moved away or deleted while it is open: Save never makes it anew at the old place without
// a word; it says the file is gone and offers Save As, whose dialog offers the old path.
void TestNotebookCommands::save_of_a_notebook_whose_file_went()
{
    QFETCH(QString, how);
    QFETCH(QString, answer);
    QFETCH(bool, ctrl_s);
    WindowFixture f;
    // The folder sits one level down, so that it can be moved away as a whole while its parent
    // stays; the dialog then has a nearest folder to offer.
    const fs::path folder = f.path("gone/pasta");
    const fs::path p = folder / "caderno.tessary";
    f.write_notebook(p, TWO_NOTES);
    QuillstackApp &w = f.open();
    QVERIFY(w._load_file(u8(p)));
    w._select_node(w._data.notes[1].get());
    w.editor->textCursor().insertText(QStringLiteral(" editado")); // at the end
    QVERIFY(w._modified);

    fs::path moved_to;
    if (how == u"deleted") {
        fs::remove(p);
    } else if (how == u"moved") {
        moved_to = folder / "renomeado.tessary";
        fs::rename(p, moved_to);
    } else {
        // Renaming the folder takes the notebook with it, so the old path loses its folder as well
        // as its file.
        moved_to = f.path("gone/outro lugar");
        fs::rename(folder, moved_to);
        moved_to /= "caderno.tessary";
    }
    // The writes that ask nothing (a picture removed, names pruned) do not make it anew either.
    QVERIFY(!w._write_notebook_quietly());
    QVERIFY(!fs::exists(p));

    const fs::path elsewhere = f.path("gone/novo.tessary");
    // A nullopt stands for Cancel in the question about the missing file; otherwise the Save As
    // button is chosen and the path dialog follows.
    f.prompts().answer_choice(answer == u"cancel" ? std::nullopt : std::optional(qt("btn_save_as")),
                              QStringLiteral("não existe mais"));
    if (answer != u"cancel")
        f.prompts().answer_save(WindowFixture::q(answer == u"old path" ? p : elsewhere), QStringLiteral("Salvar como"));
    if (ctrl_s) {
        // finish_save brings the background save to its end, so that its outcome can be checked
        // right after, as with the direct call.
        w._save_in_background();
        w._session->finish_save();
    } else {
        // False is returned only for Cancel; a save that ends at another path counts as done.
        QCOMPARE(w._save_file(), answer != u"cancel");
    }
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    // The first thing asked is the question about the missing file, the last is the path dialog.
    // Cancel is not listed among the buttons, so btn_save_as stands alone.
    const Asked &gone = f.prompts().asked.front();
    QCOMPARE(gone.title, qt("dlg_file_gone_title"));
    QVERIFY(gone.text.contains(WindowFixture::q(p)));
    QCOMPARE(gone.buttons, QStringList{qt("btn_save_as")});

    // What was moved away is left as it was.
    if (!moved_to.empty())
        QCOMPARE(f.read_notebook(moved_to)["notes"][1]["content"], "beta");
    if (answer == u"cancel") {
        // Cancel creates no file and keeps the edit as unsaved work, with the status line saying
        // that the file is gone.
        QVERIFY(!fs::exists(p));
        QVERIFY(w._modified);
        QCOMPARE(w._status_var->text(), qt("status_file_gone", {{"path", u8(p)}}));
        return;
    }
    // The dialog offers the old path: its folder, or the nearest one still there, and its name.
    const Asked &dialog = f.prompts().asked.back();
    // In the "folder moved" row gone/pasta no longer exists, so the dialog starts in gone/; in the
    // others the old folder is still there.
    QCOMPARE(dialog.dir, WindowFixture::q(how == u"folder moved" ? folder.parent_path() : folder));
    QCOMPARE(dialog.initial_name, QStringLiteral("caderno.tessary"));
    const fs::path written = answer == u"old path" ? p : elsewhere;
    QCOMPARE(f.read_notebook(written)["notes"][1]["content"], "beta editado");
    QCOMPARE(*w._filepath, u8(written));
    QVERIFY(!w._modified);
    QCOMPARE(w._status_var->text(), to_qstring("Salvo: " + u8(written)));
    // Written once where the user said, the notebook is saved there as any other.
    w.editor->textCursor().insertText(QStringLiteral(" mais"));
    // Nothing more is queued, so this save must go through without a question: the path is an
    // existing file again.
    QVERIFY(w._save_file());
    QCOMPARE(f.read_notebook(written)["notes"][1]["content"], "beta editado mais");
}

void TestNotebookCommands::open_errors_in_the_interface_language_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QByteArray>("file"); // what the path holds: "missing", "folder", or the bytes of a file
    QTest::addColumn<QString>("key");     // the sentence
    QTest::addColumn<QString>("line");    // {line} of a damaged file
    QTest::addColumn<QString>("detail");  // the start of the reader's own message, shown below it
    // Each case runs in both languages. The sentence changes with the language, while the reader's
    // own message below it stays the same English text.
    for (const char *lang : {"pt_BR", "en_US"}) {
        auto row = [&](const char *name, const char *file, const char *key, const char *line, const char *detail) {
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(lang, name)))
                << lang << QByteArray(file) << key << line << detail;
        };
        row("not found", "missing", "err_open_not_found", "", "[Errno 2] No such file or directory");
        row("a folder", "folder", "err_open_not_file", "", "[Errno 21] Is a directory");
        row("empty", "", "err_open_empty", "", "invalid JSON at line 1, column 1");
        row("plain text", "Minhas notas\n", "err_open_not_notebook", "", "invalid JSON at line 1, column 1");
        row("a JSON list", "[1, 2]", "err_open_not_notebook", "", "the notebook file does not hold a JSON object");
        row("cut off", "{\n  \"notes\": [\n    {\"title\": \"A\",\n", "err_open_damaged", "4",
            "invalid JSON at line 4");
        row("a bad byte", "{\n  \"notes\": [],\n  \"x\": \"\xff\"\n}", "err_open_damaged", "3",
            "invalid JSON at line 3");
    }
}

// An open that fails says what happened in the interface language, with the reader's own message below it.
void TestNotebookCommands::open_errors_in_the_interface_language()
{
    QFETCH(QString, language);
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QString, line);
    QFETCH(QString, detail);
    WindowFixture f;
    Json cfg = Json::object();
    cfg["language"] = to_utf8(language);
    f.write_global_config(cfg);
    // The space and the accented letter check that the path reaches the message unchanged.
    const fs::path p = f.path("errors/caderno é.tessary");
    // "folder" and "missing" are keywords, not contents: the first puts a folder at the path, the
    // second creates nothing. Any other value, the empty one included, is written as the file's
    // bytes.
    if (file == "folder")
        fs::create_directories(p);
    else if (file != "missing")
        make_file(p, file.toStdString());
    // No text is given here, because the whole message is compared below with the sentence in the
    // chosen language.
    f.prompts().expect_error({}, "err_title");
    QuillstackApp &w = f.open();
    QVERIFY(!w._load_file(u8(p)));
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    const Asked &q = f.prompts().asked.back();
    // qt looks the sentence up in the current language, so it has to be called after the window
    // was opened with the configured one.
    const QString sentence = qt(to_utf8(key).c_str(), {{"path", u8(p)}, {"line", to_utf8(line)}});
    QVERIFY2(q.text.startsWith(sentence), qPrintable(q.text));
    QVERIFY2(q.detail.startsWith(detail), qPrintable(q.detail));
    // The two startsWith checks would let extra words pass between the parts; this one fixes the
    // whole layout as sentence, empty line, detail.
    QCOMPARE(q.text, sentence + QStringLiteral("\n\n") + q.detail);
    QVERIFY(!w._filepath); // nothing changed
}

QTEST_MAIN(TestNotebookCommands)
#include "test_notebook_commands.moc"
