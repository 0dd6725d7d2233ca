// The File menu's interchange commands through the window: .qsk import and export, the HTML5 page, printing.
#include "tests/gui/support/window_fixture.h"

#include "app/print_dialog.h"
#include "interchange/html_export.h"
#include "interchange/markdown_export.h"
#include "interchange/qsk_writer.h"
#include "notebook/notebook_file.h"
#include "notebook/settings.h"
#include "platform/desktop.h"
#include "platform/qt_text.h"
#include "tests/support/file_bytes.h"

#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QtTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;
using namespace tessary;
using namespace tessary::testing;

namespace {

// Two notes, Plan with its child Sub. The raw string keeps \n as a JSON escape, so Plan's content
// really ends in a newline and text typed at its end starts a new line; Sub's ends without one, so
// typed text continues "child text". Checks on exports, printing and tree size below rely on these
// exact strings.
const char *BOOK_JSON = R"({"notes":[{"title":"Plan","content":"first line\n","images":[],"docs":[],"children":[)"
                        R"({"title":"Sub","content":"child text","images":[],"docs":[],"children":[]}]}],)"
                        R"("last_note":2})";

// The legacy file of a small notebook, as the older program writes it.
const char *LEGACY_QSK = "<!DOCTYPE Quillstack-File>\r\n<!--LastNote:7-->\r\n<html>\r\n<head>\r\n"
                         "<title><LINK REL=\"stylesheet\" TYPE=\"text/css\" HREF=\"default.css\"></title>\r\n"
                         "</head>\r\n\r\n<body bgcolor=\"#ffffff\">\r\n\r\n<dl>\r\n"
                         "<dt><h3>Alpha</h3></dt>\r\n<!--IMAGES:a.png-->\r\n<dd><pre>\r\ntext \xe9 a\r\n</pre></dd>\r\n"
                         "<dl>\r\n\r\n<dt><h3>Beta</h3></dt>\r\n<dd><pre>\r\n</pre></dd>\r\n</dl>\r\n"
                         "</dl>\r\n</body>\r\n</html>";

// Runs a command-line program and returns its standard output. A failure comes back as a marker
// text carrying the program's error output, so the caller's comparison fails and shows the reason
// instead of an unexplained empty string.
QString run_tool(const QString &program, const QStringList &args)
{
    QProcess proc;
    proc.start(program, args);
    // The exit code means something only once the process has finished, so the wait comes first; a
    // program that cannot start or runs past 30 seconds also ends in this branch.
    if (!proc.waitForFinished(30000) || proc.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>").arg(program, QString::fromUtf8(proc.readAllStandardError()));
    return QString::fromUtf8(proc.readAllStandardOutput());
}

// One window with a temporary home.
struct Env
{
    WindowFixture f;
    std::size_t dialogs_from = 0; // questions asked before this are no longer counted by file_dialogs()

    QuillstackApp &open() { return f.open(); }

    // The file dialogs opened since the last forget_file_dialogs(), in order.
    std::vector<Asked> file_dialogs()
    {
        // The entries are copied out of the prompts' list, so a result stays valid when later
        // questions make that list grow. Only the two file-dialog kinds are counted here; a folder
        // choice is a different kind of question.
        std::vector<Asked> out;
        const auto &asked = p().asked;
        for (std::size_t i = dialogs_from; i < asked.size(); ++i)
            if (asked[i].kind == Ask::OpenFile || asked[i].kind == Ask::SaveFile)
                out.push_back(asked[i]);
        return out;
    }
    // Moves the starting index instead of clearing the list, so checks on the full sequence of
    // questions, such as asked.back() or asked[1], still work afterwards.
    void forget_file_dialogs() { dialogs_from = p().asked.size(); }

    // The sample notebook written at `relative` and opened in the window.
    fs::path open_book(const std::string &relative = "book.tessary")
    {
        fs::path file = f.path(relative);
        f.write_notebook(file, BOOK_JSON);
        // An existing window is reused, so a reference the test took from open() stays good. The
        // file is written before the load, and an empty path is the only sign that the load
        // failed.
        if (!f.window)
            open();
        if (!f.w()._load_file(path_to_utf8(file)))
            return {};
        return file;
    }

    // Shows a note and types at the end of its text without saving.
    void type_into(NoteNode *node, const QString &text)
    {
        // Selecting first matters because the text goes into whatever the editor shows. It is put
        // in through the editor, not the note, so the window marks itself modified and a command
        // has to flush the editor before the note holds the text.
        f.w()._select_node(node);
        f.w().editor->moveCursor(QTextCursor::End);
        f.w().editor->insertPlainText(text);
    }

    ScriptedPrompts &p() { return f.prompts(); }
};

// A macro rather than a function because QVERIFY2 returns from the function it stands in: here
// that ends the test itself, where inside a helper it would end only the helper and the test would
// run on.
#define CHECK_PROMPTS(env) QVERIFY2((env).p().done(), qPrintable((env).p().report()))

} // namespace

// Qt Test runs the private slots in the order declared, and runs a slot once for each row made by
// the slot of the same name ending in _data. Each test builds its own fixture as a local, so
// windows and prompts are not shared between tests or rows.
class TestInterchangeCommands : public QObject
{
    Q_OBJECT

private slots:
    void plain_copies_of_an_encrypted_notebook_are_asked_first_data();
    void plain_copies_of_an_encrypted_notebook_are_asked_first();
    void import_never_proposes_the_open_encrypted_notebook();
    void import_opens_the_imported_notebook();
    void import_stops_or_fails_without_touching_the_window_data();
    void import_stops_or_fails_without_touching_the_window();
    void export_qsk_writes_the_flushed_notebook();
    void export_qsk_says_first_what_becomes_a_question_mark_data();
    void export_qsk_says_first_what_becomes_a_question_mark();
    void export_html5_writes_the_page_beside_the_notebook();
    void exports_refuse_data();
    void exports_refuse();
    void print_writes_the_current_note_and_opens_it();
    void print_refuses_and_keeps_the_dialog_open_data();
    void print_refuses_and_keeps_the_dialog_open();
    void print_whole_notebook_scopes_data();
    void print_whole_notebook_scopes();
    void markdown_folder_out_and_back_in_data();
    void markdown_folder_out_and_back_in();
    void cherrytree_import_opens_the_nodes_and_says_what_was_dropped();
    void failed_folder_and_cherrytree_imports_leave_the_window_and_no_attachments_data();
    void failed_folder_and_cherrytree_imports_leave_the_window_and_no_attachments();
};

void TestInterchangeCommands::plain_copies_of_an_encrypted_notebook_are_asked_first_data()
{
    // Nine rows, three for each command. For a plain notebook "yes" has no effect, since no
    // question is expected, so one row is enough there.
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("yes");
    for (const char *command : {"qsk", "html", "print"}) {
        QTest::newRow((std::string(command) + " plain").c_str()) << QString(command) << false << false;
        QTest::newRow((std::string(command) + " encrypted, No").c_str()) << QString(command) << true << false;
        QTest::newRow((std::string(command) + " encrypted, Yes").c_str()) << QString(command) << true << true;
    }
}

// Export .qsk, Export HTML5 and Print write the notes' text unencrypted: for an encrypted notebook a Yes/No
// question (No by default) comes first, and No writes nothing.
void TestInterchangeCommands::plain_copies_of_an_encrypted_notebook_are_asked_first()
{
    QFETCH(QString, command);
    QFETCH(bool, encrypted);
    QFETCH(bool, yes);
    WindowFixture f;
    const fs::path book = f.path("cofre/livro.tessary");
    f.write_notebook(book, R"({"notes": [{"title": "Segredo", "content": "texto"}], "last_note": 1})",
                     encrypted ? "senha" : "");
    // With the password among the credentials the load below needs no password question, and none
    // is scripted. The entry's key must be the same UTF-8 path that is passed to _load_file.
    if (encrypted)
        f.credentials->entries[path_to_utf8(book)] = "senha";
    QuillstackApp &w = f.open();
    QVERIFY(w._load_file(path_to_utf8(book)));
    // The print dialog starts with the current note as its scope and refuses when no note is open,
    // so the print rows need one; the two exports do not depend on it.
    w._load_note(w._data.notes[0].get());
    if (encrypted)
        f.prompts().answer_yes_no(yes, QStringLiteral("texto das notas sem criptografia"));
    // True for a plain notebook and for an encrypted one answered Yes. It decides both which later
    // prompts are scripted and whether a file must exist: a No has to end the command before a
    // save dialog or a success message.
    const bool writes = !encrypted || yes;
    if (command == "qsk") {
        const fs::path out = f.path("cofre/livro.qsk");
        if (writes)
            f.prompts().answer_save(WindowFixture::q(out)).expect_information();
        w._export_qsk();
        QCOMPARE(fs::exists(out), writes);
    } else if (command == "html") {
        // This export opens no file dialog: the page goes beside the notebook under its name,
        // livro.tessary giving livro.html, so only the closing message is scripted.
        if (writes)
            f.prompts().expect_information();
        w._export_html5();
        QCOMPARE(fs::exists(f.path("cofre/livro.html")), writes);
    } else {
        w._print_dialog();
        QPointer<PrintDialog> dialog = w.findChild<PrintDialog *>();
        QVERIFY(dialog);
        if (writes)
            f.prompts().expect_information(QStringLiteral("PDF salvo em:\n"));
        dialog->print_button()->click();
        // A print that was refused leaves the dialog up, and cancelling closes it. The QPointer
        // turns null when the dialog is deleted, which guards this click, and the wait below keeps
        // the event loop running until the deletion has happened.
        if (dialog)
            dialog->cancel_button()->click();
        QTRY_VERIFY(!dialog);
        // The PDF's name contains the time of printing and cannot be known beforehand, so the
        // files handed to the viewer are counted instead.
        QCOMPARE(f.opened_files.size(), std::size_t(writes ? 1 : 0));
    }
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(f.prompts().count(Ask::YesNo), encrypted ? 1 : 0);
    if (encrypted) {
        // front() also checks the order: the question about the plain copy must come before the
        // save dialog. Its default is No, so a hasty Enter does not write the text out.
        QVERIFY(!f.prompts().asked.front().default_yes);
        QCOMPARE(f.prompts().asked.front().title, QStringLiteral("Cópia sem criptografia"));
    }
}

// The import is written plain: next to the open encrypted notebook, its own name is not what the dialog offers.
void TestInterchangeCommands::import_never_proposes_the_open_encrypted_notebook()
{
    Env env;
    WindowFixture &f = env.f;
    const fs::path book = f.path("cofre/livro.tessary");
    f.write_notebook(book, R"({"notes": [{"title": "Segredo"}], "last_note": 1})", "senha");
    f.credentials->entries[path_to_utf8(book)] = "senha";
    QuillstackApp &w = env.open();
    QVERIFY(w._load_file(path_to_utf8(book)));
    const fs::path legacy = f.path("cofre/livro.qsk");
    // The .qsk is made from the open notebook and shares its folder and stem, so the name normally
    // offered, "livro", would point at the encrypted notebook itself. The offer must then be
    // "livro-2".
    QVERIFY(export_qsk(w._data, book, legacy));
    f.prompts().answer_open(WindowFixture::q(legacy)).answer_save(std::nullopt);
    w._import_qsk();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(env.file_dialogs().back().initial_name, QStringLiteral("livro-2"));
    // A plain notebook open keeps the legacy file's own name.
    QVERIFY(w._load_file(path_to_utf8(book)));
    // Clearing the password makes the window treat the loaded notebook as plain without rewriting
    // its file. The reload above only restores a known state, and both imports stop at the
    // cancelled save dialog.
    w._password.reset();
    f.prompts().answer_open(WindowFixture::q(legacy)).answer_save(std::nullopt);
    w._import_qsk();
    QCOMPARE(env.file_dialogs().back().initial_name, QStringLiteral("livro"));
}

// Follows one import from start to end: discard question, choice of the .qsk, choice of the
// target, then the window, the written file, the global configuration and the next save. The
// notebook left behind is encrypted, so a password that survived the switch would show up in the
// last check.
void TestInterchangeCommands::import_opens_the_imported_notebook()
{
    Env env;
    QuillstackApp &w = env.open();
    // An encrypted notebook with unsaved changes is open: the import must drop its password too.
    const fs::path secret = env.f.path("secret.tessary");
    env.f.write_notebook(secret, BOOK_JSON, "pw");
    // No credentials entry is set here, unlike in the tests above, so loading the encrypted file
    // asks for the password and the answer must be scripted before the load.
    env.p().answer_text(QStringLiteral("pw"));
    QVERIFY(w._load_file(path_to_utf8(secret)));
    QVERIFY(w._password);
    // Sets the flag alone, with no edit, which is enough to bring up the discard question. The
    // bytes kept on the next line later show that discarding really left the old file unsaved.
    w._modified = true;
    const std::string secret_before = read_all(secret);

    const fs::path legacy = env.f.path("legacy/old.qsk");
    make_file(legacy, LEGACY_QSK);
    const fs::path target = env.f.path("new/imported.tessary");
    env.p()
        .answer_yes_no(true, QStringLiteral("Descartar"))
        .answer_open(WindowFixture::q(legacy), QStringLiteral("Importar arquivo Quillstack (.qsk)"))
        .answer_save(WindowFixture::q(target), QStringLiteral("Salvar caderno importado como…"));
    env.forget_file_dialogs();
    w._import_qsk();
    CHECK_PROMPTS(env);

    // The dialogs.
    const auto &asked = env.p().asked;
    // The two file dialogs are the last questions asked, because a successful .qsk import reports
    // in the status bar and opens no message box. One added at the end would shift both of these
    // positions.
    const Asked &open_q = asked[asked.size() - 2];
    const Asked &save_q = asked.back();
    QCOMPARE(open_q.filters, QStringList({"Quillstack (*.qsk)", "Todos (*.*)"}));
    QCOMPARE(save_q.filters, QStringList({"Quillstack Notes (*.tessary)"}));
    QCOMPARE(save_q.default_extension, QStringLiteral(".tessary"));
    QCOMPARE(env.file_dialogs().size(), std::size_t(2));
    QCOMPARE(env.file_dialogs()[1].initial_name, QStringLiteral("old"));

    // The window shows the imported notebook, closed, with nothing open and no password.
    QCOMPARE(w._filepath.value_or(""), path_to_utf8(target));
    QVERIFY(!w._password);
    QVERIFY(!w._modified);
    QVERIFY(w._current_node == nullptr);
    QVERIFY(w.editor->isReadOnly());
    QCOMPARE(w._title_var->text(), QStringLiteral("Selecione uma nota"));
    QCOMPARE(shown_title(w), QStringLiteral("Tessary Editor — imported.tessary"));
    QCOMPARE(w._status_var->text(), QStringLiteral("Importado de 'old.qsk' → 'imported.tessary'"));
    // The map holds both notes while the tree has a single top-level item: Beta sits in the inner
    // list of the .qsk and must come in as Alpha's child.
    QCOMPARE(w._tree_map.size(), std::size_t(2));
    QCOMPARE(w.tree->topLevelItemCount(), 1);
    QVERIFY(!w.tree->topLevelItem(0)->isExpanded());
    QCOMPARE(w._data.notes.size(), std::size_t(1));
    QCOMPARE(w._data.notes[0]->title(), std::string("Alpha"));

    // Written at once, plain, and remembered as the last notebook; no tree state and the old file untouched.
    Json disk = env.f.read_notebook(target);
    QVERIFY(disk.is_object());
    // The number comes from the LastNote comment in the .qsk, not from counting its two notes.
    QCOMPARE(disk["last_note"].get<int>(), 7);
    QCOMPARE(disk["notes"][0]["title"].get<std::string>(), std::string("Alpha"));
    // The byte E9 is é in Latin-1 and must reach the JSON as UTF-8. The line breaks just inside
    // the pre element belong to the format, so the content is "text é a" with no break on either
    // side.
    QCOMPARE(disk["notes"][0]["content"].get<std::string>(), std::string("text é a"));
    // The name comes from the IMAGES comment alone; no a.png exists in this test, so the import
    // must keep a reference whose picture is absent.
    QCOMPARE(disk["notes"][0]["images"], Json::parse(R"(["a.png"])"));
    QCOMPARE(disk["notes"][0]["children"][0]["title"].get<std::string>(), std::string("Beta"));
    // rfind with position 0 can match only at the start, so this says the file does not begin with
    // the mark of an encrypted notebook.
    QVERIFY(read_all(target).rfind("QSENC1", 0) != 0);
    QCOMPARE(text_or(env.f.global_config(), "last_file"), path_to_utf8(target));
    QVERIFY(!fs::exists(target.parent_path() / ".quillstack.json"));
    QCOMPARE(read_all(secret), secret_before);

    // The next save writes plain.
    QVERIFY(w._save_file());
    QVERIFY(read_all(target).rfind("QSENC1", 0) != 0);
}

namespace {
// The values follow the order in which an import can stop: at the discard question, at either
// dialog, then while reading the source or writing the target. Both dialogs are answered before
// the source is read, so an unreadable file still needs a scripted save answer.
enum class ImportStop
{
    DiscardRefused,
    OpenCancelled,
    SaveCancelled,
    Unreadable,
    Unwritable
};
} // namespace
// Lets the test table carry the enum through QVariant. The macro specialises a Qt template and has
// to stand outside any namespace, which is why the unnamed namespace is closed first and opened
// anew for each such enum.
Q_DECLARE_METATYPE(ImportStop)

void TestInterchangeCommands::import_stops_or_fails_without_touching_the_window_data()
{
    QTest::addColumn<ImportStop>("stop");
    QTest::newRow("discard refused") << ImportStop::DiscardRefused;
    QTest::newRow("open cancelled") << ImportStop::OpenCancelled;
    QTest::newRow("save cancelled") << ImportStop::SaveCancelled;
    QTest::newRow("legacy file missing") << ImportStop::Unreadable;
    QTest::newRow("target folder missing") << ImportStop::Unwritable;
}

void TestInterchangeCommands::import_stops_or_fails_without_touching_the_window()
{
    QFETCH(ImportStop, stop);
    Env env;
    const fs::path book = env.open_book();
    QuillstackApp &w = env.f.w();
    // A real edit, not just the flag, so the discard question is asked and there is unsaved state
    // that a stopped import could lose.
    env.type_into(w._data.notes[0].get(), QStringLiteral(" edited"));
    QVERIFY(w._modified);
    const QString title_before = shown_title(w);
    // Taken after the notebook was opened, so what opening it wrote is already included and any
    // later difference comes from the import.
    const Json config_before = env.f.global_config();

    const fs::path legacy = env.f.path("old.qsk");
    make_file(legacy, LEGACY_QSK);
    const fs::path target = env.f.path("imported.tessary");
    ScriptedPrompts &p = env.p();
    // Only the prompts that the chosen stop can reach are scripted. With the discard refused that
    // is this single question; a cancelled open dialog adds one more and must not lead to a save
    // dialog.
    p.answer_yes_no(stop != ImportStop::DiscardRefused);
    if (stop == ImportStop::OpenCancelled)
        p.answer_open(std::nullopt);
    else if (stop == ImportStop::Unreadable)
        p.answer_open(WindowFixture::q(env.f.path("nowhere.qsk")));
    else if (stop != ImportStop::DiscardRefused)
        p.answer_open(WindowFixture::q(legacy));
    if (stop == ImportStop::SaveCancelled)
        p.answer_save(std::nullopt);
    else if (stop == ImportStop::Unwritable)
        p.answer_save(WindowFixture::q(env.f.home() / "absent" / "imported.tessary"));
    else if (stop == ImportStop::Unreadable)
        p.answer_save(WindowFixture::q(target));
    // Only the two failures report an error. The refusals and cancellations are the user's own
    // choice and end with no message.
    if (stop == ImportStop::Unreadable || stop == ImportStop::Unwritable)
        p.expect_error(QStringLiteral("Erro ao importar:\n"));
    w._import_qsk();
    CHECK_PROMPTS(env);

    QCOMPARE(w._filepath.value_or(""), path_to_utf8(book));
    QVERIFY(w._modified);
    QCOMPARE(shown_title(w), title_before);
    QCOMPARE(w._data.notes[0]->title(), std::string("Plan"));
    // Compares the node's address, so the window must still hold the same note object; a notebook
    // rebuilt with equal contents would not pass.
    QVERIFY(w._current_node == w._data.notes[0].get());
    QVERIFY(!fs::exists(target));
    QCOMPARE(env.f.global_config(), config_before);
}

void TestInterchangeCommands::export_qsk_writes_the_flushed_notebook()
{
    Env env;
    const fs::path book = env.open_book("shelf/book.tessary");
    QuillstackApp &w = env.f.w();
    const std::string book_before = read_all(book);
    env.type_into(w._data.notes[0].get(), QStringLiteral("typed, not saved"));

    const fs::path out = env.f.path("shelf/chosen.qsk");
    env.p()
        .answer_save(WindowFixture::q(out), QStringLiteral("Exportar como .qsk"))
        .expect_information(QStringLiteral("Arquivo salvo em:\n") + WindowFixture::q(out) + u'\n');
    env.forget_file_dialogs();
    w._export_qsk();
    CHECK_PROMPTS(env);

    // The questions end with the save dialog and then the success message, so the dialog is the
    // last but one.
    const Asked &save_q = env.p().asked[env.p().asked.size() - 2];
    QCOMPARE(save_q.filters, QStringList({"Quillstack (*.qsk)", "Todos (*.*)"}));
    QCOMPARE(save_q.default_extension, QStringLiteral(".qsk"));
    QCOMPARE(env.file_dialogs().size(), std::size_t(1));
    QCOMPARE(qstring_to_path(env.file_dialogs()[0].dir), book.parent_path());
    QCOMPARE(env.file_dialogs()[0].initial_name, QStringLiteral("book.qsk"));
    QCOMPARE(env.p().asked.back().title, QStringLiteral("Exportado"));

    const std::string bytes = read_all(out);
    // Comparing with _data alone would also pass if the typed text were missing from both. The
    // next check looks for that text itself and so proves that the editor was flushed first; it
    // also shows the note's \n written as \r\n.
    QCOMPARE(bytes, qsk_bytes(w._data));
    QVERIFY(bytes.find("first line\r\ntyped, not saved\r\n</pre></dd>") != std::string::npos);
    QVERIFY(bytes.find("<dt><h3>Sub</h3></dt>") != std::string::npos);
    QCOMPARE(w._status_var->text(), QStringLiteral(".qsk exportado: ") + WindowFixture::q(out));
    // The export saves nothing.
    QVERIFY(w._modified);
    QCOMPARE(read_all(book), book_before);
}

// The warning counts characters by code point across titles and contents. In the second row "Plan
// ✓" has one that does not fit and " 🌱 — 漢字" has four, giving 5 in 2 notes. The first row stays
// within Latin-1 up to ÿ, its last character, and must raise no question.
void TestInterchangeCommands::export_qsk_says_first_what_becomes_a_question_mark_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("plan_title");
    QTest::addColumn<QString>("sub_text"); // typed into Sub, unsaved
    QTest::addColumn<QString>("button");   // pressed in the warning; empty: Cancel
    QTest::addColumn<QString>("warning");  // empty: no warning
    QTest::newRow("Latin-1 only: no question")
        << "pt_BR" << QStringLiteral("Plano ç") << QStringLiteral(" ç ã é ü ÿ ¼") << QString() << QString();
    QTest::newRow("export anyway")
        << "pt_BR" << QStringLiteral("Plan ✓") << QStringLiteral(" 🌱 — 漢字") << QStringLiteral("Exportar mesmo assim")
        << QStringLiteral("O formato .qsk (Latin-1) não comporta 5 caractere(s) em 2 nota(s), a primeira delas "
                          "“Plan ✓”: na exportação cada um deles será gravado como \"?\".\n\nO caderno não muda.");
    QTest::newRow("cancelled") << "pt_BR" << QStringLiteral("Plan ✓") << QStringLiteral(" →") << QString()
                               << QStringLiteral("O formato .qsk (Latin-1) não comporta 2 caractere(s) em 2 nota(s)");
    QTest::newRow("in English")
        << "en_US" << QStringLiteral("Plan ✓") << QStringLiteral(" 🌱") << QStringLiteral("Export anyway")
        << QStringLiteral("The .qsk format (Latin-1) cannot hold 2 character(s) in 2 note(s), the first of them "
                          "“Plan ✓”: the export writes each of them as \"?\".\n\nThe notebook does not change.");
}

// The export keeps the format's "?" for what Latin-1 cannot hold, and says so before anything is written.
void TestInterchangeCommands::export_qsk_says_first_what_becomes_a_question_mark()
{
    QFETCH(QString, language);
    QFETCH(QString, plan_title);
    QFETCH(QString, sub_text);
    QFETCH(QString, button);
    QFETCH(QString, warning);
    Env env;
    // The language is written before open_book makes the window, so the window starts with it.
    env.f.write_global_config(Json{{"language", to_utf8(language)}});
    const fs::path book = env.open_book("shelf/book.tessary");
    QuillstackApp &w = env.f.w();
    w._data.notes[0]->set_title(to_utf8(plan_title));
    env.type_into(w._data.notes[0]->children[0].get(), sub_text);
    const std::string book_before = read_all(book);
    const QString status_before = w._status_var->text();

    const fs::path out = env.f.path("shelf/chosen.qsk");
    // The file is written when nothing has to be warned about or when the button is pressed. An
    // empty button with a warning stands for Cancel, passed on below as an empty choice.
    const bool written = warning.isEmpty() || !button.isEmpty();
    env.p().answer_save(WindowFixture::q(out));
    if (!warning.isEmpty())
        env.p().answer_choice(button.isEmpty() ? std::nullopt : std::optional(button), warning);
    if (written)
        env.p().expect_information();
    w._export_qsk();
    CHECK_PROMPTS(env);

    if (!warning.isEmpty()) {
        // Index 0 is the save dialog, so the warning comes after the target is chosen and before
        // anything is written to it.
        const Asked &asked = env.p().asked[1];
        QCOMPARE(asked.kind, Ask::Choice);
        QCOMPARE(asked.title, language == "pt_BR" ? QStringLiteral("Atenção") : QStringLiteral("Warning"));
        // Only the start is compared because the text may go on, and because the cancelled row
        // lists just its first sentence.
        QVERIFY2(asked.text.startsWith(warning), qPrintable(asked.text));
        QCOMPARE(asked.buttons, QStringList{language == "pt_BR" ? "Exportar mesmo assim" : "Export anyway"});
    }
    QCOMPARE(fs::exists(out), written);
    if (written) {
        const std::string bytes = read_all(out);
        QCOMPARE(bytes, qsk_bytes(w._data));
        std::string sub_latin1 = "child text";
        for (const char32_t c : sub_text.toUcs4())
            sub_latin1.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
        QVERIFY(bytes.find("<dd><pre>\r\n" + sub_latin1 + "\r\n</pre></dd>") != std::string::npos);
        if (!warning.isEmpty())
            QVERIFY(bytes.find("<dt><h3>Plan ?</h3></dt>") != std::string::npos);
    } else {
        QCOMPARE(w._status_var->text(), status_before);
    }
    // The notebook and its file stay as they were.
    QCOMPARE(w._data.notes[0]->children[0]->content(), "child text" + to_utf8(sub_text));
    QVERIFY(w._modified);
    QCOMPARE(read_all(book), book_before);
}

// The page's place is derived from the notebook, book.tessary giving book.html, and a page already
// there is replaced without a question; the older file made here would otherwise survive. The text
// typed into Sub contains & and angle brackets to show that it is flushed and escaped.
void TestInterchangeCommands::export_html5_writes_the_page_beside_the_notebook()
{
    Env env;
    const fs::path book = env.open_book("shelf/book.tessary");
    QuillstackApp &w = env.f.w();
    const std::string book_before = read_all(book);
    env.type_into(w._data.notes[0].get()->children[0].get(), QStringLiteral(" & <more>"));
    const fs::path page = book.parent_path() / "book.html";
    make_file(page, "an older page");

    env.p().expect_information(QStringLiteral("Arquivo salvo em:\n") + WindowFixture::q(page));
    w._export_html5();
    CHECK_PROMPTS(env);

    QCOMPARE(env.p().asked.back().title, QStringLiteral("Exportado"));
    const std::string html = read_all(page);
    QCOMPARE(html, html5_page(w._data, book));
    QVERIFY(html.find("<pre class=\"note-content\">child text &amp; &lt;more&gt;</pre>") != std::string::npos);
    QVERIFY(html.find("<section class=\"note depth-1\">") != std::string::npos);
    QCOMPARE(w._status_var->text(), QStringLiteral("HTML5 exportado: ") + WindowFixture::q(page));
    QVERIFY(w._modified);
    QCOMPARE(read_all(book), book_before);
}

namespace {
// Each value is one reason an export must write nothing: no file path yet, a cancelled dialog, a
// missing folder, or a target that is the notebook itself, which an export would otherwise
// destroy.
enum class Refusal
{
    QskNoFile,
    HtmlNoFile,
    QskCancelled,
    QskUnwritable,
    QskOverNotebook,
    HtmlNotebookIsHtml
};
} // namespace
Q_DECLARE_METATYPE(Refusal)

void TestInterchangeCommands::exports_refuse_data()
{
    QTest::addColumn<Refusal>("refusal");
    QTest::newRow("qsk, never saved") << Refusal::QskNoFile;
    QTest::newRow("html, never saved") << Refusal::HtmlNoFile;
    QTest::newRow("qsk, dialog cancelled") << Refusal::QskCancelled;
    QTest::newRow("qsk, folder missing") << Refusal::QskUnwritable;
    QTest::newRow("qsk, chosen over the notebook") << Refusal::QskOverNotebook;
    QTest::newRow("html, the notebook is named .html") << Refusal::HtmlNotebookIsHtml;
}

void TestInterchangeCommands::exports_refuse()
{
    QFETCH(Refusal, refusal);
    Env env;
    QuillstackApp &w = env.open();
    fs::path book;
    // Setting parsed data straight into the window, without _load_file, gives a notebook that has
    // notes but no path. The tree is filled afterwards because it is built from that data.
    if (refusal == Refusal::QskNoFile || refusal == Refusal::HtmlNoFile) {
        auto doc = parse_notebook(BOOK_JSON);
        QVERIFY(doc.has_value());
        w._set_data(std::move(*doc));
        w._populate_tree();
    } else {
        // For a notebook named book.html the page's derived name is the notebook's own path, so
        // the HTML export must refuse although no dialog was involved.
        book = env.open_book(refusal == Refusal::HtmlNotebookIsHtml ? "shelf/book.html" : "shelf/book.tessary");
        QVERIFY(!book.empty());
    }
    const std::string book_before = book.empty() ? std::string() : read_all(book);
    // A default-made directory iterator is the end, so this counts the folder's entries. Comparing
    // the count at the end also catches a temporary file left by a failed write, which checking
    // only the target would miss.
    const auto files_before = std::distance(fs::directory_iterator(env.f.path("shelf/x").parent_path()), {});

    ScriptedPrompts &p = env.p();
    // A notebook without a file is refused before any dialog, hence just the warning. The other
    // .qsk cases get as far as the save dialog and need an answer for it.
    switch (refusal) {
    case Refusal::QskNoFile:
    case Refusal::HtmlNoFile:
        p.expect_warning(QStringLiteral("Salve o caderno primeiro."));
        break;
    case Refusal::QskCancelled:
        p.answer_save(std::nullopt);
        break;
    case Refusal::QskUnwritable:
        p.answer_save(WindowFixture::q(env.f.home() / "absent" / "x.qsk"))
            .expect_error(QStringLiteral("Erro ao exportar:\n"));
        break;
    case Refusal::QskOverNotebook:
        p.answer_save(WindowFixture::q(book)).expect_error(QStringLiteral("Erro ao exportar:\n"));
        break;
    case Refusal::HtmlNotebookIsHtml:
        p.expect_error(QStringLiteral("Erro ao exportar:\n"));
        break;
    }
    if (refusal == Refusal::HtmlNoFile || refusal == Refusal::HtmlNotebookIsHtml)
        w._export_html5();
    else
        w._export_qsk();
    CHECK_PROMPTS(env);

    // After a cancelled dialog the last question is the save dialog itself, so neither of the two
    // title checks applies to that row.
    const Asked &last = p.asked.back();
    if (last.kind == Ask::Warning)
        QCOMPARE(last.title, QStringLiteral("Atenção"));
    if (last.kind == Ask::Error) {
        QCOMPARE(last.title, QStringLiteral("Erro"));
        // The reason follows the common text.
        QVERIFY(last.text.size() > QStringLiteral("Erro ao exportar:\n").size());
    }
    if (refusal == Refusal::HtmlNotebookIsHtml)
        QVERIFY2(last.text.contains(QStringLiteral("notebook file itself")), qPrintable(last.text));
    if (!book.empty())
        QCOMPARE(read_all(book), book_before);
    // Nothing new beside the notebook.
    QCOMPARE(std::distance(fs::directory_iterator(env.f.path("shelf/x").parent_path()), {}), files_before);
}

// Prints with the dialog's default scope and checks the result in three places: the message, the
// file handed to the viewer, and the text read back from the PDF. The last needs the pdfinfo and
// pdftotext programs.
void TestInterchangeCommands::print_writes_the_current_note_and_opens_it()
{
    Env env;
    const fs::path book = env.open_book("shelf/book.tessary");
    QuillstackApp &w = env.f.w();
    const std::string book_before = read_all(book);
    // Plan has a child, which scope "current" leaves out; the typed text is printed though not saved.
    env.type_into(w._data.notes[0].get(), QStringLiteral("\n\nR&D <1> typed"));

    // The PDF's name holds seconds since the epoch. Reading the clock before the dialog opens and
    // again after the click gives the bounds that this number must lie between.
    const auto before =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    w._print_dialog();
    QPointer<PrintDialog> dialog = w.findChild<PrintDialog *>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->scope(), print_scope::CURRENT);
    // Scripted before the click because the message is shown while the click is being handled; the
    // checks right after it already expect it answered.
    env.p().expect_information(QStringLiteral("PDF salvo em:\n"));
    dialog->print_button()->click();
    const auto after =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    CHECK_PROMPTS(env);
    QCOMPARE(env.p().asked.back().title, QStringLiteral("PDF gerado"));
    QTRY_VERIFY(!dialog);

    QCOMPARE(env.f.opened_files.size(), std::size_t(1));
    const fs::path pdf = env.f.opened_files[0];
    QCOMPARE(env.p().asked.back().text, QStringLiteral("PDF salvo em:\n") + WindowFixture::q(pdf));
    QCOMPARE(pdf.parent_path(), book.parent_path());
    const QRegularExpression name(QStringLiteral("^book_print_(\\d+)\\.pdf$"));
    const auto match = name.match(WindowFixture::q(pdf.filename()));
    QVERIFY2(match.hasMatch(), qPrintable(WindowFixture::q(pdf)));
    const auto seconds = match.captured(1).toLongLong();
    QVERIFY(seconds >= before && seconds <= after);
    QVERIFY(fs::is_regular_file(pdf));

    QVERIFY(run_tool(QStringLiteral("pdfinfo"), {WindowFixture::q(pdf)}).contains(QStringLiteral("(A4)")));
    const QString text = run_tool(QStringLiteral("pdftotext"), {WindowFixture::q(pdf), QStringLiteral("-")});
    // Blank lines and surrounding space come from the page layout and the form feeds from page
    // ends, so they are dropped. Comparing the whole list then shows that the note's title and
    // text are printed once, in order, with nothing added.
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    QStringList shown;
    for (const QString &l : lines)
        if (!l.trimmed().isEmpty() && l.trimmed() != QStringLiteral("\f"))
            shown << l.trimmed();
    QCOMPARE(shown, QStringList({"Plan", "first line", "R&D <1> typed"}));
    QVERIFY(!text.contains(QStringLiteral("child text")));
    // Printing saves nothing.
    QVERIFY(w._modified);
    QCOMPARE(read_all(book), book_before);
}

namespace {
// The first three stop before a PDF exists and must leave the dialog up for another try. With
// ViewerFails the PDF is already made, so the dialog closes as after a success.
enum class PrintStop
{
    NoNote,
    NoFile,
    FolderGone,
    ViewerFails
};
} // namespace
Q_DECLARE_METATYPE(PrintStop)

void TestInterchangeCommands::print_refuses_and_keeps_the_dialog_open_data()
{
    QTest::addColumn<PrintStop>("stop");
    QTest::newRow("no note open") << PrintStop::NoNote;
    QTest::newRow("never saved") << PrintStop::NoFile;
    QTest::newRow("folder gone") << PrintStop::FolderGone;
    QTest::newRow("viewer does not start") << PrintStop::ViewerFails;
}

void TestInterchangeCommands::print_refuses_and_keeps_the_dialog_open()
{
    QFETCH(PrintStop, stop);
    Env env;
    QuillstackApp &w = env.open();
    fs::path book;
    if (stop == PrintStop::NoFile) {
        auto doc = parse_notebook(BOOK_JSON);
        QVERIFY(doc.has_value());
        w._set_data(std::move(*doc));
        w._populate_tree();
    } else {
        book = env.open_book("shelf/book.tessary");
    }
    // The note is selected in the other rows so that each meets only its own obstacle; without
    // one, the never-saved row could be refused for the missing note instead.
    if (stop != PrintStop::NoNote)
        w._select_node(w._data.notes[0].get());
    // The folder goes after the notebook is loaded, so the window still has a path but the PDF has
    // nowhere to be written.
    if (stop == PrintStop::FolderGone)
        fs::remove_all(book.parent_path());
    if (stop == PrintStop::ViewerFails)
        set_file_opener_for_testing(
            [](const fs::path &) -> std::expected<void, Error> { return std::unexpected(other_error("no viewer")); });

    ScriptedPrompts &p = env.p();
    switch (stop) {
    case PrintStop::NoNote:
        p.expect_warning(QStringLiteral("Nenhuma nota selecionada."));
        break;
    case PrintStop::NoFile:
        p.expect_warning(QStringLiteral("Salve o caderno primeiro."));
        break;
    case PrintStop::FolderGone:
        p.expect_error(QStringLiteral("Erro ao gerar PDF:\n"));
        break;
    case PrintStop::ViewerFails:
        // Both prompts are due, in this order: the file is announced before the viewer is tried,
        // so the user knows where it is even when nothing opens it.
        p.expect_information(QStringLiteral("PDF salvo em:\n")).expect_error(QStringLiteral("no viewer"));
        break;
    }
    w._print_dialog();
    QPointer<PrintDialog> dialog = w.findChild<PrintDialog *>();
    QVERIFY(dialog);
    dialog->print_button()->click();
    CHECK_PROMPTS(env);

    if (stop == PrintStop::ViewerFails) {
        // The PDF was written and announced; only the viewer failed.
        QTRY_VERIFY(!dialog);
        // Two entries are the notebook and the PDF, so the failed viewer neither removed the PDF
        // nor left anything else.
        QCOMPARE(std::distance(fs::directory_iterator(book.parent_path()), {}), 2);
        return;
    }
    QCOMPARE(p.asked.back().title, stop == PrintStop::FolderGone ? QStringLiteral("Erro") : QStringLiteral("Atenção"));
    // Gives a close that the click had only queued the chance to act, so the checks that follow do
    // not pass merely for being early.
    QCoreApplication::processEvents();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(env.f.opened_files.empty());
    // Only this row has a folder to count: the never-saved one has no path and the other had its
    // folder removed. The single entry is the notebook.
    if (stop == PrintStop::NoNote)
        QCOMPARE(std::distance(fs::directory_iterator(book.parent_path()), {}), 1);

    // A second press asks again: the dialog is still usable.
    if (stop != PrintStop::FolderGone) {
        p.expect_warning();
        dialog->print_button()->click();
        CHECK_PROMPTS(env);
    }
    dialog->cancel_button()->click();
    QTRY_VERIFY(!dialog);
}

// The number is the index passed to scope_button. The full tree and all notes give the same lines
// for this notebook, so the rows prove their text but not a difference between the two; headings
// only must leave out both contents.
void TestInterchangeCommands::print_whole_notebook_scopes_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QStringList>("shown");
    const QStringList everything{"Plan", "first line", "Sub", "child text"};
    QTest::newRow("full tree") << 1 << everything;
    QTest::newRow("headings only") << 2 << QStringList{"Plan", "Sub"};
    QTest::newRow("all notes") << 3 << everything;
}

void TestInterchangeCommands::print_whole_notebook_scopes()
{
    QFETCH(int, button);
    QFETCH(QStringList, shown);
    Env env;
    const fs::path book = env.open_book("shelf/book.tessary");
    QuillstackApp &w = env.f.w();
    // No note open: the whole notebook prints all the same.
    w._print_dialog();
    QPointer<PrintDialog> dialog = w.findChild<PrintDialog *>();
    QVERIFY(dialog);
    dialog->scope_button(button)->click();
    env.p().expect_information(QStringLiteral("PDF salvo em:\n"));
    dialog->print_button()->click();
    CHECK_PROMPTS(env);
    QTRY_VERIFY(!dialog);
    QCOMPARE(env.f.opened_files.size(), std::size_t(1));
    const fs::path pdf = env.f.opened_files[0];
    QCOMPARE(pdf.parent_path(), book.parent_path());
    QVERIFY(WindowFixture::q(pdf.filename()).startsWith(QStringLiteral("book_print_")));
    const QString text = run_tool(QStringLiteral("pdftotext"), {WindowFixture::q(pdf), QStringLiteral("-")});
    QStringList lines;
    for (const QString &l : text.split(u'\n', Qt::SkipEmptyParts))
        if (!l.trimmed().isEmpty() && l.trimmed() != QStringLiteral("\f"))
            lines << l.trimmed();
    QCOMPARE(lines, shown);

    // A notebook without notes is refused as "no note" is, and the dialog stays.
    fs::path empty = env.f.path("shelf/empty.tessary");
    // The second half loads a notebook with no notes into the same window. The whole-notebook
    // scopes need no open note but still need at least one to print, and so give the warning used
    // for a missing selection.
    env.f.write_notebook(empty, R"({"notes": [], "last_note": 0})");
    QVERIFY(w._load_file(path_to_utf8(empty)));
    w._print_dialog();
    // The first dialog is already deleted, as the earlier wait made sure, so this lookup can only
    // find the new one.
    dialog = w.findChild<PrintDialog *>();
    QVERIFY(dialog);
    dialog->scope_button(button)->click();
    env.p().expect_warning(QStringLiteral("Nenhuma nota selecionada."));
    dialog->print_button()->click();
    CHECK_PROMPTS(env);
    QCoreApplication::processEvents();
    QVERIFY(dialog);
    dialog->cancel_button()->click();
    QTRY_VERIFY(!dialog);
    // Still one, from the first half: the refused print handed nothing to the viewer.
    QCOMPARE(env.f.opened_files.size(), std::size_t(1));
}

void TestInterchangeCommands::markdown_folder_out_and_back_in_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("pt_BR, plain") << QStringLiteral("pt_BR") << false;
    QTest::newRow("en_US, plain") << QStringLiteral("en_US") << false;
    QTest::newRow("pt_BR, encrypted") << QStringLiteral("pt_BR") << true;
}

// Export Markdown folder writes the flushed notebook (an encrypted one after the plain-copy question); Import
// Markdown folder makes that folder the open notebook again, saying what it brought.
void TestInterchangeCommands::markdown_folder_out_and_back_in()
{
    QFETCH(QString, language);
    QFETCH(bool, encrypted);
    const bool en = language == QStringLiteral("en_US");
    Env env;
    env.f.write_global_config(Json{{"language", language.toStdString()}});
    const fs::path book = env.f.path("shelf/book.tessary");
    env.f.write_notebook(book, BOOK_JSON, encrypted ? "pw" : "");
    if (encrypted)
        env.f.credentials->entries[path_to_utf8(book)] = "pw";
    QuillstackApp &w = env.open();
    QVERIFY(w._load_file(path_to_utf8(book)));
    env.type_into(w._data.notes[0].get()->children[0].get(), QStringLiteral(" edited"));

    const fs::path out = env.f.path("shelf/book-md");
    // For the encrypted notebook the plain-copy question comes before the save dialog, so its
    // answer is scripted first.
    if (encrypted)
        env.p().answer_yes_no(true);
    env.p()
        .answer_save(WindowFixture::q(out), en ? QStringLiteral("Export as a Markdown folder")
                                               : QStringLiteral("Exportar como pasta Markdown"))
        .expect_information(en ? QStringLiteral("Folder saved at:") : QStringLiteral("Pasta salva em:"));
    env.forget_file_dialogs();
    w._export_markdown();
    CHECK_PROMPTS(env);
    QCOMPARE(env.file_dialogs().back().initial_name, QStringLiteral("book"));
    // A note with children becomes a folder holding a file of the same name, so Plan's text is in
    // Plan/Plan.md and its child is Plan/Sub.md. The edit in Sub.md shows that the editor was
    // flushed.
    QCOMPARE(QString::fromStdString(read_all(out / "Plan" / "Plan.md")), QStringLiteral("first line\n"));
    QCOMPARE(QString::fromStdString(read_all(out / "Plan" / "Sub.md")), QStringLiteral("child text edited"));
    QCOMPARE(w._status_var->text(),
             (en ? QStringLiteral("Markdown exported: ") : QStringLiteral("Markdown exportado: ")) +
                 path_to_qstring(out));
    QVERIFY(w._modified); // an export saves nothing

    const fs::path target = env.f.path("back/book.tessary");
    fs::create_directories(target.parent_path());
    // The export left the edit unsaved, so the import begins with the discard question. Nothing is
    // lost by the Yes, since the exported folder already holds the edited text.
    env.p()
        .answer_yes_no(true) // the unsaved edit is discarded
        .answer_folder(WindowFixture::q(out),
                       en ? QStringLiteral("Choose the Markdown folder") : QStringLiteral("Escolha a pasta Markdown"))
        .answer_save(WindowFixture::q(target))
        .expect_information(en ? QStringLiteral("Imported: notes 2, pictures 0, documents 0.")
                               : QStringLiteral("Importados: notas 2, imagens 0, documentos 0."));
    env.forget_file_dialogs();
    w._import_markdown();
    CHECK_PROMPTS(env);
    QCOMPARE(env.file_dialogs().back().initial_name, QStringLiteral("book-md"));
    QCOMPARE(w._filepath.value_or(""), path_to_utf8(target));
    QVERIFY(!w._password);
    QVERIFY(!w._modified);
    // Two notes, not three: the Plan folder and the Plan.md inside it must be joined into one note
    // again.
    QCOMPARE(w._tree_map.size(), std::size_t(2));
    QCOMPARE(w._data.notes[0]->children[0]->content(), std::string("child text edited"));
    QVERIFY(read_all(target).rfind("QSENC1", 0) != 0);
}

// Imports a CherryTree file from the test data. What a note cannot hold, here one table and one
// anchor, is dropped and has to be counted in the closing message, and the picture must arrive as
// a file beside the new notebook.
void TestInterchangeCommands::cherrytree_import_opens_the_nodes_and_says_what_was_dropped()
{
    Env env;
    QuillstackApp &w = env.open();
    const fs::path ctb = fs::path(TESSARY_TEST_DATA) / "cherrytree_receitas.ctb";
    const fs::path target = env.f.path("receitas/receitas.tessary");
    fs::create_directories(target.parent_path());
    env.p()
        .answer_open(WindowFixture::q(ctb), QStringLiteral("Importar caderno CherryTree"))
        .answer_save(WindowFixture::q(target))
        .expect_information(QStringLiteral("Descartados: tabelas 1, âncoras 1, outros objetos 0."));
    env.forget_file_dialogs();
    w._import_cherrytree();
    CHECK_PROMPTS(env);
    QCOMPARE(env.file_dialogs()[0].filters, QStringList({"CherryTree (*.ctd *.ctb *.ctz *.ctx)", "Todos (*.*)"}));
    QCOMPARE(env.file_dialogs()[1].initial_name, QStringLiteral("cherrytree_receitas"));
    QCOMPARE(w._tree_map.size(), std::size_t(4));
    QCOMPARE(w._data.notes[0]->title(), std::string("Receitas de família"));
    QCOMPARE(w._status_var->text(), QStringLiteral("Importado de 'cherrytree_receitas.ctb' → 'receitas.tessary'"));
    // The picture stands in the note, its file beside the notebook.
    QVERIFY(fs::exists(target.parent_path() / "images" / "image_1.png"));
    w._load_note(w._data.notes[0].get());
    // Read after the note has been shown, so the picture is both listed by the import and still
    // listed once the editor has loaded the text.
    QCOMPARE(w._data.notes[0]->names(AttachmentKind::Image), std::vector<std::string>{"image_1.png"});
}

namespace {
// The values stop an import at different depths: before any path is chosen, while reading the
// source, or at the final write, when attachments may already lie beside the target and have to be
// taken away again.
enum class FolderImportStop
{
    FolderCancelled,
    MarkdownTooLarge,
    NotebookUnwritable,
    BrokenCherryTree,
    EncryptedCherryTree
};
} // namespace
Q_DECLARE_METATYPE(FolderImportStop)

void TestInterchangeCommands::failed_folder_and_cherrytree_imports_leave_the_window_and_no_attachments_data()
{
    QTest::addColumn<FolderImportStop>("stop");
    QTest::newRow("folder cancelled") << FolderImportStop::FolderCancelled;
    QTest::newRow("a 1 GB Markdown file") << FolderImportStop::MarkdownTooLarge;
    QTest::newRow("notebook cannot be written") << FolderImportStop::NotebookUnwritable;
    QTest::newRow("broken CherryTree XML") << FolderImportStop::BrokenCherryTree;
    QTest::newRow("password-protected CherryTree") << FolderImportStop::EncryptedCherryTree;
}

void TestInterchangeCommands::failed_folder_and_cherrytree_imports_leave_the_window_and_no_attachments()
{
    QFETCH(FolderImportStop, stop);
    Env env;
    const fs::path book = env.open_book();
    QuillstackApp &w = env.f.w();
    const Json config_before = env.f.global_config();

    const fs::path vault = env.f.path("vault");
    make_file(vault / "a.md", "![](p.png)");
    // Starts with the eight bytes of the PNG signature, so the file looks like a picture although
    // no image data follows. The link in a.md makes it an attachment that the import has to place.
    make_file(vault / "p.png", std::string("\x89PNG\r\n\x1a\n", 8) + "picture");
    const fs::path target_dir = env.f.path("dst");
    fs::create_directories(target_dir);
    fs::path target = target_dir / "nb.tessary";
    ScriptedPrompts &p = env.p();
    switch (stop) {
    case FolderImportStop::FolderCancelled:
        p.answer_folder(std::nullopt);
        w._import_markdown();
        break;
    case FolderImportStop::MarkdownTooLarge:
        make_file(vault / "b.md", "");
        // Stretches the empty file to 1,073,741,824 bytes without writing them, which normally
        // takes almost no disk space. The file has to be made first, because truncate does not
        // create one.
        QCOMPARE(::truncate((vault / "b.md").c_str(), off_t(1) << 30), 0);
        p.answer_folder(WindowFixture::q(vault)).answer_save(WindowFixture::q(target));
        p.expect_error(QStringLiteral("too large"));
        w._import_markdown();
        break;
    case FolderImportStop::NotebookUnwritable:
        // The picture is placed beside the target before the notebook's write fails on a folder of its name.
        fs::create_directories(target);
        p.answer_folder(WindowFixture::q(vault)).answer_save(WindowFixture::q(target));
        p.expect_error(QStringLiteral("Erro ao importar:\n"));
        w._import_markdown();
        break;
    case FolderImportStop::BrokenCherryTree:
        // The XML ends with two elements still open, so the parser must fail rather than accept
        // the one node it has seen.
        make_file(env.f.path("broken.ctd"), "<?xml version=\"1.0\"?><cherrytree><node name=\"a\">");
        p.answer_open(WindowFixture::q(env.f.path("broken.ctd"))).answer_save(WindowFixture::q(target));
        p.expect_error(QStringLiteral("Broken XML"));
        w._import_cherrytree();
        break;
    case FolderImportStop::EncryptedCherryTree:
        make_file(env.f.path("locked.ctz"), "7z archive");
        p.answer_open(WindowFixture::q(env.f.path("locked.ctz"))).answer_save(WindowFixture::q(target));
        p.expect_error(QStringLiteral(".ctz"));
        w._import_cherrytree();
        break;
    }
    CHECK_PROMPTS(env);
    QCOMPARE(w._filepath.value_or(""), path_to_utf8(book));
    QCOMPARE(w._data.notes[0]->title(), std::string("Plan"));
    QCOMPARE(env.f.global_config(), config_before);
    // Nothing placed beside the target stays there.
    QVERIFY(!fs::exists(target_dir / "images"));
    QVERIFY(!fs::exists(target_dir / "docs"));
    // The folder standing at the target's name was there before the import, so cleaning up must
    // not remove it; in the other rows no notebook file may have appeared.
    QVERIFY(stop == FolderImportStop::NotebookUnwritable ? fs::is_directory(target) : !fs::exists(target));
}

// Supplies main with a QApplication and runs the slots. The moc output is included after it
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestInterchangeCommands)
#include "test_interchange_commands.moc"
