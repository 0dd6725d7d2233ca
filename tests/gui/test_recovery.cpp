// Crash recovery: copies kept while changes are unsaved, removed by Save and by quitting without saving, offered
// back on opening; and the real thing: an editor killed with SIGKILL after edits, then started again.
#include "tests/gui/support/window_fixture.h"

#include "app/menu_keys.h"
#include "app/notebook_session.h"
#include "notebook/notebook_file.h"
#include "notebook/paths.h"
#include "notebook/settings.h"
#include "platform/qt_text.h"
#include "tests/support/file_bytes.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tessary;
using namespace tessary::testing;

namespace {

// Two top-level notes but three in all, as A1 is a child of A. Checks on w._data.notes.size() or
// on the tree's top-level items therefore expect 2, and a note added by a test makes 3.
const char *TWO_NOTES = R"({"notes": [{"title": "A", "content": "alpha", "children": [{"title": "A1", "content": "x"}]},
                                      {"title": "B", "content": "beta"}], "last_note": 3})";
// TWO_NOTES with a picture in note A.
const char *PICTURE_NOTES = R"({"notes": [{"title": "A", "content": "antes\n[[IMG:laranja.png]]\ndepois",
                                          "images": ["laranja.png"], "children": [{"title": "A1", "content": "x"}]},
                                         {"title": "B", "content": "beta"}], "last_note": 3})";
const std::string PASSWORD = "s3nha forte";
// The value is the row's mode string from killed_editor_data, which run_child takes apart just as
// the parent does. main treats an empty value as unset and runs the tests.
const char *CHILD_MODE = "TESSARY_RECOVERY_CHILD"; // set: this process is the editor that gets killed

// Tests use this name to plant a copy as if an editor that has since ended had left it. The copy
// of a running window is looked up with own_copy instead, because two windows on one notebook
// write to different files.
fs::path copy_for(const fs::path &notebook)
{
    return NotebookSession::recovery_folder() / recovery_copy_name(fs::absolute(notebook));
}

// The copy this window keeps of its notebook, once it is written.
std::optional<fs::path> own_copy(QuillstackApp &w)
{
    // Empty in three cases: the session owns no copy, the worker is still busy, or the file is not
    // on disk. That makes it fit for polling with QTRY_VERIFY; a caller that dereferences the
    // result at once must have waited for the copy first.
    auto copy = w._session->owned_copy();
    if (!copy || w._session->recovery_busy() || !fs::exists(*copy))
        return std::nullopt;
    return copy;
}

std::vector<fs::path> untitled_copies()
{
    std::vector<fs::path> out;
    // With an error code a recovery folder that does not exist yet gives an end iterator, so the
    // result is an empty list and no exception.
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(NotebookSession::recovery_folder(), ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("untitled-") && name.ends_with(".tessary"))
            out.push_back(e.path());
    }
    return out;
}

// The declined copies kept in the recovery folder.
std::vector<fs::path> kept_in_folder()
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(NotebookSession::recovery_folder(), ec)) {
        const std::string name = e.path().filename().string();
        // Asking for the .tessary ending leaves out the small note file kept beside a declined
        // copy, so one refusal counts as one entry here.
        if (name.find(".kept-") != std::string::npos && name.ends_with(".tessary"))
            out.push_back(e.path());
    }
    // Directory iteration has no fixed order; sorting gives the same list on every run.
    std::sort(out.begin(), out.end());
    return out;
}

// Relative names of files and folders at any depth, sorted so that two listings taken at different
// moments compare equal when nothing was added or removed. There is no error code here: a folder
// that does not exist throws.
std::vector<std::string> folder_listing(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        names.push_back(e.path().lexically_relative(dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Snapshots follow edits at once, so tests need not wait seconds.
void quick_snapshots(QuillstackApp &w)
{
    // The timers belong to the session, so this is called after the window is open. A pause of 20
    // ms after an edit is then enough for a copy, while the 5 s limit stays out of the way;
    // copy_keeps_coming_while_typing_goes_on sets the opposite balance.
    w._session->recovery_idle.setInterval(20);
    w._session->recovery_longest.setInterval(5000);
    w._session->recovery_poll.setInterval(20);
}

// Blocks until the session's worker has no job left. Without it a check that a copy exists, or is
// gone, would race with the thread that writes and removes it. It does not run the event loop, so
// what the worker reports back to the window needs processEvents as well.
void settle(QuillstackApp &w)
{
    w._session->wait_idle();
}

// Walks the whole tree, children included, and returns the content of the first note with that
// title. A missing title gives a text that names it, so a failed QCOMPARE shows which note was not
// there instead of an empty string.
std::string note_content(const NotebookDocument &doc, const std::string &title)
{
    for (const TreeEntry &e : tree_order(doc))
        if (e.node->title() == title)
            return e.node->content();
    return "<no note " + title + ">";
}

// Sets the time outright, so no test has to sleep. Ten seconds is also enough for the two times to
// differ when written with seconds, which the checks on the question's text need. Some tests pass
// the arguments the other way round to make the notebook the newer one.
void make_newer(const fs::path &copy, const fs::path &than)
{
    fs::last_write_time(copy, fs::last_write_time(than) + std::chrono::seconds(10));
}

// The picture and the document appear both as markers in the text and in the note's lists, and the
// tests check that the two stay in step. The content ends with the document's marker, so text
// added at the end comes after it.
const char *WITH_OBJECTS =
    R"({"notes": [{"title": "Fotos", "content": "antes\n[[IMG:laranja.png]]\ndepois\n[[DOC:a.txt]]",
                                          "images": ["laranja.png"], "docs": ["a.txt"]},
                                         {"title": "B", "content": "beta"}], "last_note": 2})";

// A file's time as a Portuguese window writes it (a date and time as Brazil writes them), or in another pattern.
QString time_text(const fs::path &file, const QString &pattern = QStringLiteral("dd/MM/yyyy HH:mm:ss"))
{
    // The file must still be there: for a missing one the date is invalid and the text empty.
    // Tests therefore take the time before the window opens, since opening can remove or rename
    // the copy.
    return QFileInfo(WindowFixture::q(file)).lastModified().toString(pattern);
}

// Writes the notebook's local settings with one selected title, which picks a top-level note in
// these tests. It must run before the window opens and after the notebook's folder exists, because
// an ofstream makes no folders and would fail silently.
void select_on_open(const fs::path &nb, const std::string &title)
{
    // Json::array is spelled out because a bare braced list can be read as an object when its
    // items look like key and value pairs.
    Json local{{"tree_state", {{"expanded", Json::array()}, {"selected", Json::array({title})}}}};
    std::ofstream(nb.parent_path() / ".quillstack.json") << local.dump();
}

} // namespace

// Each test builds its own WindowFixture, and most follow one path: write a notebook, plant a copy
// or let the session make one, queue the expected answers, open the window, then look at the
// files. Answers are queued before the call that asks, because that call does not return until it
// is answered. Two things are shared beyond a window: the HOME variable, which belongs to the
// whole process and decides which recovery folder is used, and the worker thread, which settle
// waits for.
class TestRecovery : public QObject
{
    Q_OBJECT

private slots:
    void edit_keeps_private_copy_until_save();
    void copy_keeps_coming_while_typing_goes_on();
    void encrypted_copy_never_holds_plain_text();
    void quitting_without_saving_removes_copy();
    void open_offers_newer_copy_data();
    void open_offers_newer_copy();
    void unreadable_copy_reported_once();
    void unsaved_notebook_offered_at_next_start();
    void recovered_note_keeps_its_pictures_and_documents_data();
    void recovered_note_keeps_its_pictures_and_documents();
    void copy_offered_whenever_it_differs_data();
    void copy_offered_whenever_it_differs();
    void copy_time_in_the_interface_language_data();
    void copy_time_in_the_interface_language();
    void two_editors_keep_their_own_copies();
    void copy_of_a_notebook_named_untitled_is_no_unsaved_notebook();
    void declined_copy_kept_and_opened_from_file_menu_data();
    void declined_copy_kept_and_opened_from_file_menu();
    void declined_unsaved_notebook_kept_for_the_file_menu();
    void failed_copy_said_once_per_failure_streak();
    void open_removes_stale_temporaries_of_its_notebook();
    void worker_runs_jobs_in_order();
    void killed_editor_data();
    void killed_editor();
};

// Types through real key events, which is why the window is shown and the editor given the focus.
// Everything the copy must leave alone is recorded first and compared once the copy is on disk.
void TestRecovery::edit_keeps_private_copy_until_save()
{
    WindowFixture f;
    fs::path nb = f.path("plain/notes.tessary");
    f.write_notebook(nb, TWO_NOTES);
    // With last_file set, opening the window reopens this notebook by itself, with no file dialog
    // to answer.
    f.write_global_config(Json{{"last_file", path_to_utf8(nb)}});
    QuillstackApp &w = f.open();
    QVERIFY(f.show());
    quick_snapshots(w);
    w._select_node(w._data.notes[0].get());
    const std::string before = read_all(nb);
    const auto listing = folder_listing(nb.parent_path());

    w.editor->setFocus();
    w.editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.editor, QStringLiteral(" digitado"));
    // Taken after the typing and before waiting for the copy, so the later comparison shows what
    // the copy does to the status line and not what the edit does.
    const QString status = w._status_var->text();
    QTRY_VERIFY(own_copy(w));
    settle(w);
    const fs::path copy = *own_copy(w);
    // This editor's own copy of this notebook.
    const auto name = parse_copy_name(copy.filename().string(), recovery_copy_key(fs::absolute(nb)));
    QVERIFY(name && name->kind == CopyName::Kind::Editor);

    auto kept = load_tessary(copy, "");
    QVERIFY(kept);
    QCOMPARE(note_content(*kept, "A"), std::string("alpha digitado"));
    QCOMPARE(serialize_notebook(*kept), serialize_notebook(w._data)); // as Save would write it
    // Nothing else moved: the flag, the undo history, the status line, the tree, the notebook's folder.
    QVERIFY(w._modified);
    QVERIFY(w.editor->document()->isUndoAvailable());
    QCOMPARE(w._status_var->text(), status);
    QCOMPARE(w.tree->topLevelItemCount(), 2);
    QCOMPARE(read_all(nb), before);
    // Compares names as well as the notebook's bytes: a temporary file or a lock left beside the
    // notebook would show up here.
    QCOMPARE(folder_listing(nb.parent_path()), listing);
    // Owner-only, and nowhere near the notebook.
    struct stat st
    {
    };
    QCOMPARE(::stat(copy.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode, so a regular file with mode 0100600 compares
    // as 0600.
    QCOMPARE(st.st_mode & 0777, 0600u);
    QCOMPARE(::stat(copy.parent_path().c_str(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
    QVERIFY(!path_to_utf8(copy).starts_with(path_to_utf8(nb.parent_path())));

    QVERIFY(w._save_file());
    // The copy's removal may still be waiting in the worker when _save_file returns.
    settle(w);
    QVERIFY(!fs::exists(copy));
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
}

void TestRecovery::copy_keeps_coming_while_typing_goes_on()
{
    WindowFixture f;
    fs::path nb = f.path("typing/notes.tessary");
    f.write_notebook(nb, TWO_NOTES);
    f.write_global_config(Json{{"last_file", path_to_utf8(nb)}});
    QuillstackApp &w = f.open();
    QVERIFY(f.show());
    // Idle is longer than the gap between two keys, so each key puts it off again; the 300 ms
    // limit set next is what has to produce the copy, roughly seven keys in.
    w._session->recovery_idle.setInterval(400); // never reached while typing every 40 ms
    w._session->recovery_longest.setInterval(300);
    w._select_node(w._data.notes[1].get());
    w.editor->setFocus();
    // Stops typing as soon as the session owns a copy. The bound of 50 keys at 40 ms is about 2 s,
    // several times the 300 ms limit, so a slow machine has room.
    for (int i = 0; i < 50 && !w._session->owned_copy(); ++i) {
        QTest::keyClick(w.editor, Qt::Key_X);
        QTest::qWait(40);
    }
    QTRY_VERIFY(own_copy(w));
    settle(w);
}

// The text is looked for in the raw bytes of the copy, both the words just typed and the words the
// notebook already had, and then read back with the password to show that the edit is really in
// there.
void TestRecovery::encrypted_copy_never_holds_plain_text()
{
    WindowFixture f;
    fs::path nb = f.path("enc/secret.tessary");
    f.write_notebook(nb, TWO_NOTES, PASSWORD);
    // The stored password lets the window open the notebook without asking, so no answer is
    // queued.
    f.credentials->entries[path_to_utf8(nb)] = PASSWORD;
    f.write_global_config(Json{{"last_file", path_to_utf8(nb)}});
    QuillstackApp &w = f.open();
    quick_snapshots(w);
    w._select_node(w._data.notes[0].get());
    w.editor->moveCursor(QTextCursor::End);
    w.editor->textCursor().insertText(QStringLiteral(" confidencial"));
    QVERIFY(w._modified);
    QTRY_VERIFY(own_copy(w));
    settle(w);
    const std::string bytes = read_all(*own_copy(w));
    // The encrypted format begins with MAGIC; a plain notebook is JSON text and would not.
    QVERIFY(bytes.starts_with(MAGIC));
    QVERIFY(bytes.find("confidencial") == std::string::npos);
    QVERIFY(bytes.find("alpha") == std::string::npos);
    QVERIFY(!load_tessary(*own_copy(w), "")); // the notebook's own format: asks for the password
    auto opened = load_tessary(*own_copy(w), PASSWORD);
    QVERIFY(opened);
    QCOMPARE(note_content(*opened, "A"), std::string("alpha confidencial"));
}

// Quits twice over the same unsaved edit. The queued answers are used in order: Cancel for the
// first call, which must leave the copy alone, then No for the second, after which it must be
// gone.
void TestRecovery::quitting_without_saving_removes_copy()
{
    WindowFixture f;
    fs::path nb = f.path("quit/notes.tessary");
    f.write_notebook(nb, TWO_NOTES);
    f.write_global_config(Json{{"last_file", path_to_utf8(nb)}});
    f.prompts()
        .answer_yes_no_cancel(Answer::Cancel, QStringLiteral("Salvar antes de sair?"))
        .answer_yes_no_cancel(Answer::No, QStringLiteral("Salvar antes de sair?"));
    QuillstackApp &w = f.open();
    quick_snapshots(w);
    w._select_node(w._data.notes[1].get());
    w.editor->textCursor().insertText(QStringLiteral("mais "));
    QTRY_VERIFY(own_copy(w));
    const fs::path copy = *own_copy(w);
    w._quit(); // Cancel: the window stays and so does the copy
    // Waits before checking that the copy is there: a removal queued by mistake would otherwise
    // not have run yet, and the check would pass too early.
    settle(w);
    QVERIFY(fs::exists(copy));
    w._quit();                                                      // No
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report())); // the prompts go with the window
    f.close_window();
    QVERIFY(!fs::exists(copy));
}

void TestRecovery::open_offers_newer_copy_data()
{
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("yes");
    QTest::newRow("plain, recovered") << false << true;
    QTest::newRow("plain, refused") << false << false;
    QTest::newRow("encrypted, recovered") << true << true;
    QTest::newRow("encrypted, refused") << true << false;
}

// The copy is written straight into the recovery folder with the same password as the notebook, so
// no second process is needed. Both answers leave the notebook's file untouched; they differ in
// what happens to the window and to the copy.
void TestRecovery::open_offers_newer_copy()
{
    QFETCH(bool, encrypted);
    QFETCH(bool, yes);
    WindowFixture f;
    const std::string password = encrypted ? PASSWORD : "";
    fs::path nb = f.path("offer/notes.tessary");
    f.write_notebook(nb, TWO_NOTES, password);
    if (encrypted)
        f.credentials->entries[path_to_utf8(nb)] = PASSWORD;
    // What an editor that died had kept: note B changed, a note added.
    auto doc = parse_notebook(TWO_NOTES);
    QVERIFY(doc);
    doc->notes[1]->set_content("beta mudado");
    doc->append_note(NoteNode::make_new("Nova"));
    // Note B is changed and a third top-level note added in the copy alone, so the size of
    // w._data.notes tells which version was loaded: 3 for the copy, 2 for the file.
    const fs::path copy = copy_for(nb);
    QVERIFY(write_recovery_copy(copy, *doc, password));
    make_newer(copy, nb);
    const std::string file_before = read_all(nb);
    f.write_global_config(Json{{"last_file", path_to_utf8(nb)}});
    Json local{{"tree_state", {{"expanded", Json::array()}, {"selected", Json::array({"B"})}}}};
    std::ofstream(nb.parent_path() / ".quillstack.json") << local.dump();
    // Queued before open, because the question comes up while the window is still opening the last
    // notebook.
    f.prompts().answer_yes_no(yes, QStringLiteral("Recuperar alterações?"));

    QuillstackApp &w = f.open(); // the start reopens the notebook, which asks
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(f.prompts().asked[0].text.contains(to_qstring(path_to_utf8(nb))));
    QCOMPARE(read_all(nb), file_before); // nothing written to the notebook before Save
    if (yes) {
        QVERIFY(w._modified);
        QCOMPARE(w._data.notes.size(), std::size_t(3));
        QCOMPARE(w._current_node, w._data.notes[1].get()); // the saved selection, in the recovered notebook
        QCOMPARE(w.editor->toPlainText(), QStringLiteral("beta mudado"));
        QVERIFY(w._status_var->text().startsWith(QStringLiteral("Alterações de ")));
        // The recovered notebook keeps its password, so the Save below writes an encrypted file
        // again; read_notebook with the same password confirms it.
        QCOMPARE(w._password.has_value(), encrypted);
        // Accepting the copy does not use it up. Until Save the recovered notes are nowhere else
        // on disk, and a second crash would lose them if the copy were already gone.
        QVERIFY(fs::exists(copy));
        QVERIFY(w._save_file());
        settle(w);
        QVERIFY(!fs::exists(copy));
        QCOMPARE(f.read_notebook(nb, password)["notes"].size(), std::size_t(3));
    } else {
        QVERIFY(!w._modified);
        QCOMPARE(w._data.notes.size(), std::size_t(2));
        QVERIFY(!fs::exists(copy));
        // Declined, and kept (under another name) for the File menu's entry.
        const auto kept = kept_in_folder();
        QCOMPARE(kept.size(), std::size_t(1));
        auto back = load_tessary(kept[0], password);
        QVERIFY(back);
        QCOMPARE(serialize_notebook(*back), serialize_notebook(*doc));
        // The file beside a kept copy holds the path of its notebook as plain text. It is readable
        // without a password even when the copy is encrypted.
        QCOMPARE(read_all(kept_copy_note(kept[0])), path_to_utf8(nb));
    }
}

void TestRecovery::unreadable_copy_reported_once()
{
    WindowFixture f;
    fs::path nb = f.path("broken/notes.tessary");
    f.write_notebook(nb, TWO_NOTES);
    // Older than its file or not, a copy is looked at: this one cannot be read.
    const fs::path copy = copy_for(nb);
    // The broken copy is written by hand and not through write_recovery_copy, so its folder has to
    // be made here first.
    QVERIFY(ensure_private_folder(copy.parent_path()));
    QVERIFY(write_private_file(copy, "{ not a notebook"));
    fs::last_write_time(copy, fs::last_write_time(nb) - std::chrono::seconds(10));
    QuillstackApp &w = f.open();
    // Two prompts in the order they come up: the file dialog, then the error about the copy. The
    // notebook must still load after the error.
    f.prompts().answer_open(WindowFixture::q(nb)).expect_error(QStringLiteral("cópia de recuperação"));
    w._open_file();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(w._data.notes.size(), std::size_t(2)); // opened all the same
    QCOMPARE(*w._filepath, path_to_utf8(nb));
    QVERIFY(!fs::exists(copy));
    // One and the same file has to meet all three conditions: a name that marks it as unreadable,
    // the original bytes, and its path given in the last message. The broken data is thus kept,
    // and the user is told where.
    bool set_aside = false;
    for (const auto &e : fs::directory_iterator(copy.parent_path()))
        set_aside = set_aside || (e.path().filename().string().find("-unreadable-") != std::string::npos &&
                                  read_all(e.path()) == "{ not a notebook" &&
                                  f.prompts().asked.back().text.contains(to_qstring(path_to_utf8(e.path()))));
    QVERIFY(set_aside);

    // Just the file dialog is queued this time; with the copy set aside, opening the same notebook
    // has no more to report.
    f.prompts().answer_open(WindowFixture::q(nb)); // once only
    w._open_file();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
}

// Three windows share the first fixture's home: the one that makes the note, a second that runs at
// the same time and must be offered nothing, and a third that starts after the first is gone and
// must be offered the copy.
void TestRecovery::unsaved_notebook_offered_at_next_start()
{
    WindowFixture f;
    f.prompts().answer_text(QStringLiteral("Rascunho"), QStringLiteral("Nova Nota"));
    QuillstackApp &w = f.open();
    quick_snapshots(w);
    w._add_note(); // before any notebook was opened or saved
    // The recovery folder is polled by name because this notebook has no path from which a copy
    // name could be worked out.
    QTRY_COMPARE(untitled_copies().size(), std::size_t(1));
    settle(w);
    const fs::path copy = untitled_copies()[0];
    // A second editor running meanwhile does not take it.
    {
        WindowFixture other;
        // A new fixture comes with a home of its own. Pointing HOME back at the first one, after
        // the fixture is made and before its window opens, puts both editors in the same recovery
        // folder; without it this check would look in an empty folder and prove nothing.
        qputenv("HOME", f.home().string().c_str());
        QuillstackApp &o = other.open();
        QVERIFY(o._data.notes.empty());
        QVERIFY2(other.prompts().done(), qPrintable(other.prompts().report()));
    }
    // Set once more now that the inner fixture is gone, so that closing the first window still
    // works with its own home.
    qputenv("HOME", f.home().string().c_str());
    f.close_window(); // gone without quitting, as a crash leaves it: the copy stays, its lock goes

    QVERIFY(fs::exists(copy));
    WindowFixture again;
    qputenv("HOME", f.home().string().c_str());
    again.prompts().answer_yes_no(true, QStringLiteral("caderno novo"));
    QuillstackApp &r = again.open();
    QVERIFY2(again.prompts().done(), qPrintable(again.prompts().report()));
    QCOMPARE(r._data.notes.size(), std::size_t(1));
    QCOMPARE(r._data.notes[0]->title(), std::string("Rascunho"));
    QVERIFY(r._modified);
    // The recovered notebook still has no file, so the Save below asks where to put it and needs
    // an answer queued.
    QVERIFY(!r._filepath);
    // Saved somewhere at last: the copy goes.
    fs::path saved = again.path("enfim/rascunho.tessary");
    again.prompts().answer_save(WindowFixture::q(saved));
    QVERIFY(r._save_file());
    settle(r);
    QVERIFY(!fs::exists(copy));
    QVERIFY(untitled_copies().empty());
    qputenv("HOME", again.home().string().c_str());
}

// ---- what a recovered notebook shows and saves, which copies are offered and kept, and failed copies

void TestRecovery::recovered_note_keeps_its_pictures_and_documents_data()
{
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("plain") << false;
    QTest::newRow("encrypted") << true;
}

// Follows a note with a picture and a document through recovery and Save. The lists are compared
// in the saved file and the files on disk are checked too, because a note whose markers outlive
// their files would be of little use.
void TestRecovery::recovered_note_keeps_its_pictures_and_documents()
{
    QFETCH(bool, encrypted);
    WindowFixture f;
    const std::string password = encrypted ? PASSWORD : "";
    const fs::path nb = f.path("fotos/notes.tessary");
    f.write_notebook(nb, WITH_OBJECTS, password);
    if (encrypted)
        f.credentials->entries[path_to_utf8(nb)] = PASSWORD;
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    fs::create_directories(nb.parent_path() / "images");
    QVERIFY(picture.save(WindowFixture::q(nb.parent_path() / "images" / "laranja.png")));
    make_file(nb.parent_path() / "docs" / "a.txt", "documento");
    // What an editor killed after typing at the end of the note with the picture had kept.
    auto doc = parse_notebook(WITH_OBJECTS);
    QVERIFY(doc);
    const std::string edited = doc->notes[0]->content() + " EDIT1";
    doc->notes[0]->set_content(edited);
    // It also lists a picture whose file is gone: showing the note drops the name, and writes nothing yet.
    doc->notes[0]->members["images"].push_back("sumiu.png");
    const fs::path copy = copy_for(nb);
    QVERIFY(write_recovery_copy(copy, *doc, password));
    make_newer(copy, nb);
    const std::string file_before = read_all(nb);
    f.write_global_config(Json{{"last_file", path_to_utf8(nb)}});
    select_on_open(nb, "Fotos");
    f.prompts().answer_yes_no(true, QStringLiteral("Recuperar alterações?"));

    QuillstackApp &w = f.open();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(w._current_node, w._data.notes[0].get());
    QVERIFY(w._tk_images.contains(QStringLiteral("laranja.png"))); // the picture is shown, not dropped
    QCOMPARE(read_all(nb), file_before);                           // nothing written before Save
    QVERIFY(w._save_file());
    settle(w);
    Json saved = f.read_notebook(nb, password);
    QCOMPARE(saved["notes"][0]["content"].get<std::string>(), edited);
    QCOMPARE(saved["notes"][0]["images"], Json::array({"laranja.png"}));
    QCOMPARE(saved["notes"][0]["docs"], Json::array({"a.txt"}));
    QVERIFY(fs::exists(nb.parent_path() / "images" / "laranja.png"));
    QVERIFY(fs::exists(nb.parent_path() / "docs" / "a.txt"));
}

void TestRecovery::copy_time_in_the_interface_language_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("pattern"); // how that language writes a date and time
    QTest::addColumn<QString>("not_shown");
    // The pattern is what the question must contain and not_shown what it must not. Written by the
    // two rows, the time 14:07:09 is 14:07:09 in Portuguese and 2:07:09 PM in English, where the
    // month also comes before the day and neither is padded with zeros.
    QTest::newRow("pt_BR") << QStringLiteral("pt_BR") << QStringLiteral("dd/MM/yyyy HH:mm:ss")
                           << QStringLiteral("yyyy-MM-dd");
    QTest::newRow("en_US") << QStringLiteral("en_US") << QStringLiteral("M/d/yy h:mm:ss AP")
                           << QStringLiteral("yyyy-MM-dd");
}

void TestRecovery::copy_time_in_the_interface_language()
{
    QFETCH(QString, language);
    QFETCH(QString, pattern);
    QFETCH(QString, not_shown);
    WindowFixture f;
    const fs::path nb = f.path("lang/notes.tessary");
    f.write_notebook(nb, TWO_NOTES);
    auto doc = parse_notebook(TWO_NOTES);
    QVERIFY(doc);
    doc->notes[1]->set_content("beta perdido");
    const fs::path copy = copy_for(nb);
    QVERIFY(write_recovery_copy(copy, *doc, ""));
    make_newer(nb, copy); // the question names the file's time too
    // Both times are read before the window opens, as declining the question moves the copy away.
    const QString copy_time = time_text(copy, pattern), file_time = time_text(nb, pattern);
    const QString other_copy_time = time_text(copy, not_shown);
    // An empty text would make the checks below pass for no reason, because every string contains
    // the empty one. Equal times would not tell the copy's time from the file's.
    QVERIFY(!copy_time.isEmpty() && copy_time != file_time);
    f.write_global_config(Json{{"last_file", path_to_utf8(nb)}, {"language", to_utf8(language)}});
    // No expected title is given here, since the wording of the question changes with the row's
    // language.
    f.prompts().answer_yes_no(false);
    f.open();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    const QString asked = f.prompts().asked[0].text;
    QVERIFY2(asked.contains(copy_time), qPrintable(asked));
    QVERIFY2(asked.contains(file_time), qPrintable(asked));
    QVERIFY2(!asked.contains(other_copy_time), qPrintable(asked));
}

// The two columns act on different things: same_notes decides whether there is a question at all,
// and file_later decides what the question says. Which file is newer must not decide whether the
// copy is offered.
void TestRecovery::copy_offered_whenever_it_differs_data()
{
    QTest::addColumn<bool>("same_notes"); // the copy holds what the file holds
    QTest::addColumn<bool>("file_later"); // the file was written (or touched) after the copy was made
    QTest::newRow("other notes, copy newer") << false << false;
    QTest::newRow("other notes, file touched after the copy") << false << true;
    QTest::newRow("same notes, copy newer") << true << false;
    QTest::newRow("same notes, file touched after the copy") << true << true;
}

void TestRecovery::copy_offered_whenever_it_differs()
{
    QFETCH(bool, same_notes);
    QFETCH(bool, file_later);
    WindowFixture f;
    const fs::path nb = f.path("touched/notes.tessary");
    f.write_notebook(nb, TWO_NOTES);
    auto doc = parse_notebook(TWO_NOTES);
    QVERIFY(doc);
    if (!same_notes)
        doc->notes[1]->set_content("beta perdido");
    const fs::path copy = copy_for(nb);
    QVERIFY(write_recovery_copy(copy, *doc, ""));
    if (file_later)
        make_newer(nb, copy); // a sync client or a backup tool touched the file since
    else
        make_newer(copy, nb);
    const QString copy_time = time_text(copy), file_time = time_text(nb);
    f.write_global_config(Json{{"last_file", path_to_utf8(nb)}});
    if (!same_notes)
        f.prompts().answer_yes_no(false, QStringLiteral("Recuperar alterações?"));

    QuillstackApp &w = f.open();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    // Holds in all four rows for two reasons: a copy equal to the file is dropped without a
    // question, and a declined one is kept under another name.
    QVERIFY(!fs::exists(copy));
    if (same_notes) {
        QVERIFY(kept_in_folder().empty()); // nothing in it the file does not hold
        return;
    }
    const QString asked = f.prompts().asked[0].text;
    QVERIFY(asked.contains(copy_time));
    // Checked in both directions: with the file touched later its time must appear in the
    // question, and with the copy newer it must not.
    QCOMPARE(asked.contains(file_time), file_later); // the question names both times when the file moved on
    QCOMPARE(asked.contains(QStringLiteral("alterado depois")), file_later);
    // Declined and kept: a Save of the notebook is what lets it go.
    QCOMPARE(kept_in_folder().size(), std::size_t(1));
    // An edit comes first so that the Save has something to write; after it the declined copy is
    // no longer needed and must be gone.
    w._select_node(w._data.notes[0].get());
    w.editor->textCursor().insertText(QStringLiteral("novo "));
    QVERIFY(w._save_file());
    settle(w);
    QVERIFY(kept_in_folder().empty());
}

// Copies belong to an editor and not just to a notebook. If both windows wrote to one file, the
// Save of the first would delete the second one's unsaved edits, which is the loss this test
// guards against.
void TestRecovery::two_editors_keep_their_own_copies()
{
    WindowFixture f;
    const fs::path nb = f.path("dois/notes.tessary");
    f.write_notebook(nb, TWO_NOTES);
    f.write_global_config(Json{{"last_file", path_to_utf8(nb)}});
    QuillstackApp &w = f.open();
    quick_snapshots(w);
    w._select_node(w._data.notes[0].get());
    w.editor->textCursor().insertText(QStringLiteral("primeiro "));
    QTRY_VERIFY(own_copy(w));
    const fs::path first = *own_copy(w);
    fs::path second;
    {
        // A second editor of the same user on the same notebook, with edits of its own.
        WindowFixture other;
        qputenv("HOME", f.home().string().c_str());
        QuillstackApp &o = other.open();
        // The second window finds the notebook through last_file in the shared home, so both have
        // the same file open.
        QCOMPARE(*o._filepath, path_to_utf8(nb));
        quick_snapshots(o);
        o._select_node(o._data.notes[1].get());
        o.editor->textCursor().insertText(QStringLiteral(" segundo"));
        QTRY_VERIFY(own_copy(o));
        // The path is copied out because the window it comes from ends with this block, while the
        // file has to be checked afterwards.
        second = *own_copy(o);
        QVERIFY(second != first);
        QVERIFY(fs::exists(first));

        // The first one saves: its copy goes, the second one's unsaved edits stay protected.
        QVERIFY(w._save_file());
        settle(w);
        QVERIFY(!fs::exists(first));
        QVERIFY(fs::exists(second));
        QVERIFY2(other.prompts().done(), qPrintable(other.prompts().report()));
        other.close_window(); // gone without quitting, as a crash leaves it
        qputenv("HOME", f.home().string().c_str());
    }
    qputenv("HOME", f.home().string().c_str());
    QVERIFY(fs::exists(second));

    // Started again: the copy of the editor that ended is offered; the file was saved after it was made.
    WindowFixture again;
    qputenv("HOME", f.home().string().c_str());
    again.prompts().answer_yes_no(true, QStringLiteral("alterado depois"));
    QuillstackApp &r = again.open();
    QVERIFY2(again.prompts().done(), qPrintable(again.prompts().report()));
    QCOMPARE(QString::fromStdString(note_content(r._data, "B")), QStringLiteral("beta segundo"));
    // The copy replaces the whole notebook and is not merged with it: the word the first editor
    // saved into note A is missing from the recovered notes, though it is in the file.
    QCOMPARE(note_content(r._data, "A"), std::string("alpha")); // the copy's notes, as that editor had them
    QVERIFY(r._modified);
    qputenv("HOME", again.home().string().c_str());
}

// The copy's name begins with untitled- just like that of a notebook never saved, so a test on the
// prefix alone would confuse the two. Opening an empty window must leave it alone, and opening its
// own notebook must offer it.
void TestRecovery::copy_of_a_notebook_named_untitled_is_no_unsaved_notebook()
{
    WindowFixture f;
    const fs::path nb = f.path("nomes/untitled.tessary");
    f.write_notebook(nb, TWO_NOTES);
    auto doc = parse_notebook(TWO_NOTES);
    QVERIFY(doc);
    doc->notes[0]->set_content("alpha perdido");
    const fs::path copy = copy_for(nb); // "untitled-<digest>.tessary"
    QVERIFY(write_recovery_copy(copy, *doc, ""));
    make_newer(copy, nb);
    QuillstackApp &w = f.open(); // no notebook to reopen: nothing is asked about a new notebook
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(fs::exists(copy));
    f.prompts().answer_open(WindowFixture::q(nb)).answer_yes_no(true, QStringLiteral("untitled.tessary"));
    w._open_file();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(note_content(w._data, "A"), std::string("alpha perdido"));
}

void TestRecovery::declined_copy_kept_and_opened_from_file_menu_data()
{
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("plain") << false;
    QTest::newRow("encrypted") << true;
}

// Goes through the whole life of a refused copy: declined at the start, listed in the File menu,
// opened from there, dropped after Save. The last part plants an old kept copy to see it expire.
void TestRecovery::declined_copy_kept_and_opened_from_file_menu()
{
    QFETCH(bool, encrypted);
    WindowFixture f;
    const std::string password = encrypted ? PASSWORD : "";
    const fs::path nb = f.path("guardada/notes.tessary");
    f.write_notebook(nb, TWO_NOTES, password);
    if (encrypted)
        f.credentials->entries[path_to_utf8(nb)] = PASSWORD;
    auto doc = parse_notebook(TWO_NOTES);
    QVERIFY(doc);
    doc->notes[1]->set_content("beta guardado");
    const fs::path copy = copy_for(nb);
    QVERIFY(write_recovery_copy(copy, *doc, password));
    make_newer(copy, nb);
    // Taken while the copy still has its first name; the menu's list must later show this same
    // time for the kept one.
    const QString copy_time = time_text(copy);
    f.write_global_config(Json{{"last_file", path_to_utf8(nb)}});
    select_on_open(nb, "B");
    f.prompts().answer_yes_no(false, QStringLiteral("Recuperar alterações?")); // a misclick

    QuillstackApp &w = f.open();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(!w._modified);
    QVERIFY(w._status_var->text().contains(QStringLiteral("Recuperar alterações não salvas…")));
    QCOMPARE(kept_in_folder().size(), std::size_t(1));

    QAction *entry = nullptr;
    // Menu texts can carry a mnemonic mark, so the comparison uses menu_shown and not the raw
    // text. With no match the pointer stays null and the next check stops the test.
    for (QAction *a : w._menu_file->actions())
        if (menu_shown(a->text()) == QStringLiteral("Recuperar alterações não salvas…"))
            entry = a;
    QVERIFY(entry);
    // The first text is the line chosen from the list, made of the notebook's file name and the
    // copy's time; the second is the notebook's full path, which tells apart notebooks with the
    // same file name.
    f.prompts().answer_choice(QStringLiteral("notes.tessary — ") + copy_time, WindowFixture::q(nb));
    entry->trigger();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(w._modified);
    QCOMPARE(*w._filepath, path_to_utf8(nb));
    QCOMPARE(w._password.has_value(), encrypted);
    QCOMPARE(w._current_node, w._data.notes[1].get());
    QCOMPARE(w.editor->toPlainText(), QStringLiteral("beta guardado"));

    QVERIFY(w._save_file());
    settle(w);
    // read_notebook gives Json, so it is written out and parsed again to be searched with
    // note_content.
    QCOMPARE(note_content(parse_notebook(f.read_notebook(nb, password).dump()).value(), "B"),
             std::string("beta guardado"));
    QVERIFY(kept_in_folder().empty());

    // Kept for a week at most: an older one goes when the kept copies are looked at.
    const fs::path old = NotebookSession::recovery_folder() /
                         kept_copy_name(recovery_copy_key(fs::absolute(nb)), "20260101-000000-000-a");
    QVERIFY(write_recovery_copy(old, *doc, password));
    QVERIFY(write_private_file(kept_copy_note(old), path_to_utf8(nb)));
    // The age is taken from the note file and not from the copy: the copy was written a moment ago
    // and just the note is set back. Eight days is one past the week, so both files must go when
    // the menu entry looks through the folder.
    fs::last_write_time(kept_copy_note(old), fs::file_time_type::clock::now() - std::chrono::days(8));
    f.prompts().expect_information(QStringLiteral("Nenhuma cópia de recuperação guardada"));
    entry->trigger();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(!fs::exists(old));
    QVERIFY(!fs::exists(kept_copy_note(old)));
}

// The counterpart for a notebook that has no path: its kept copy cannot be listed under a file
// name, so a fixed description stands in both for the name and for the path.
void TestRecovery::declined_unsaved_notebook_kept_for_the_file_menu()
{
    WindowFixture f;
    f.prompts().answer_text(QStringLiteral("Rascunho"), QStringLiteral("Nova Nota"));
    QuillstackApp &w = f.open();
    quick_snapshots(w);
    w._add_note(); // a notebook never saved
    QTRY_COMPARE(untitled_copies().size(), std::size_t(1));
    settle(w);
    const QString copy_time = time_text(untitled_copies()[0]);
    f.close_window(); // gone without quitting

    WindowFixture again;
    qputenv("HOME", f.home().string().c_str());
    again.prompts().answer_yes_no(false, QStringLiteral("caderno novo"));
    QuillstackApp &r = again.open();
    QVERIFY2(again.prompts().done(), qPrintable(again.prompts().report()));
    // Declining leaves the window with an empty notebook, and the copy moves from the untitled
    // names to the kept ones, as the next two checks show.
    QVERIFY(r._data.notes.empty());
    QVERIFY(untitled_copies().empty());
    QCOMPARE(kept_in_folder().size(), std::size_t(1));

    again.prompts().answer_choice(QStringLiteral("caderno novo não salvo — ") + copy_time,
                                  QStringLiteral("caderno novo não salvo"));
    // Calls the command itself; the way through the menu entry is covered by the test before this
    // one.
    r._recover_kept();
    QVERIFY2(again.prompts().done(), qPrintable(again.prompts().report()));
    QCOMPARE(r._data.notes.size(), std::size_t(1));
    QCOMPARE(r._data.notes[0]->title(), std::string("Rascunho"));
    QVERIFY(r._modified);
    QVERIFY(!r._filepath);
    // Saved somewhere at last: the kept copy goes.
    const fs::path saved = again.path("enfim/rascunho.tessary");
    again.prompts().answer_save(WindowFixture::q(saved));
    QVERIFY(r._save_file());
    settle(r);
    QVERIFY(kept_in_folder().empty());
    QVERIFY(untitled_copies().empty());
    qputenv("HOME", again.home().string().c_str());
}

// The sequence is fail, fail, succeed, fail, and the expected warnings are yes, no, no, yes. A
// success in between is what ends one streak and lets the next failure be reported.
void TestRecovery::failed_copy_said_once_per_failure_streak()
{
    WindowFixture f;
    const fs::path nb = f.path("falha/notes.tessary");
    f.write_notebook(nb, TWO_NOTES);
    f.write_global_config(Json{{"last_file", path_to_utf8(nb)}});
    QuillstackApp &w = f.open();
    quick_snapshots(w);
    const fs::path folder = NotebookSession::recovery_folder();
    const QString warning = QStringLiteral("não estão protegidas");
    auto block = [&] { // a file where the recovery folder should be
        // The folder is removed with all its copies and a plain file takes its name, so neither
        // the folder nor a copy in it can be made until that file is gone.
        fs::remove_all(folder);
        make_file(folder, "no caminho");
    };
    auto edit_and_copy = [&](const char *text) {
        w.editor->textCursor().insertText(QString::fromUtf8(text));
        // Asks for the snapshot directly and does not wait for the timers, so each call stands for
        // one attempt, finished and reported by the time it returns.
        w._session->take_snapshot();
        settle(w);
        QCoreApplication::processEvents(); // the worker's outcome reaches the window
    };
    block();
    w._select_node(w._data.notes[0].get());
    edit_and_copy("um ");
    QTRY_VERIFY(w._status_var->text().contains(warning));
    // Puts a different text in the status line; a repeated warning would overwrite it and be
    // noticed.
    w._status(QStringLiteral("outra coisa"));
    edit_and_copy("dois ");
    QCOMPARE(w._status_var->text(), QStringLiteral("outra coisa")); // said once for the streak

    fs::remove(folder); // the way is clear again: copies are written, nothing said
    edit_and_copy("três ");
    QTRY_VERIFY(own_copy(w));
    QCOMPARE(w._status_var->text(), QStringLiteral("outra coisa"));

    block(); // a new streak (the copy's own write fails now) is said again
    edit_and_copy("quatro ");
    QTRY_VERIFY(w._status_var->text().contains(warning));
    fs::remove(folder);
}

// Three leftovers that differ in one respect each: the first belongs to this notebook and has no
// writer, the second is locked by a writer, the third belongs to another notebook. Just the first
// may be removed.
void TestRecovery::open_removes_stale_temporaries_of_its_notebook()
{
    WindowFixture f;
    const fs::path nb = f.path("restos/notes.tessary");
    f.write_notebook(nb, TWO_NOTES);
    const std::string file_before = read_all(nb);
    const fs::path dir = nb.parent_path();
    auto leftover = [&](const std::string &name) {
        make_file(dir / name, std::string(4096, 'x'));
        // An hour old, so that none of the three looks like a file that has just been written.
        fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    };
    leftover(".notes.tessary.tmp-Kill01"); // a killed save of this notebook: goes
    leftover(".notes.tessary.tmp-Held02"); // a live writer's: stays
    leftover(".outro.tessary.tmp-Kill03"); // another notebook's: stays (its own open or save takes it)
    const int held = ::open((dir / ".notes.tessary.tmp-Held02").c_str(), O_RDWR | O_CLOEXEC);
    QVERIFY(held >= 0);
    // A flock lock belongs to the open file description and not to the process. An attempt through
    // another open of the same file is refused even though the window runs in this very process,
    // so this stands in for a second program.
    QCOMPARE(::flock(held, LOCK_EX), 0);
    f.prompts().answer_open(WindowFixture::q(nb));
    QuillstackApp &w = f.open();
    w._open_file();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    ::close(held);
    QVERIFY(!fs::exists(dir / ".notes.tessary.tmp-Kill01"));
    QVERIFY(fs::exists(dir / ".notes.tessary.tmp-Held02"));
    QVERIFY(fs::exists(dir / ".outro.tessary.tmp-Kill03"));
    QCOMPARE(read_all(nb), file_before); // opening wrote nothing
}

// ---- the editor killed with SIGKILL: a child process runs the window, edits, waits for its copy, and is killed

void TestRecovery::worker_runs_jobs_in_order()
{
    // The session's worker writes a copy, removes it, fails one (a file where its folder should be) and writes
    // another, in the order posted whatever the timing; a job that throws ends only itself.
    WindowFixture f;
    const fs::path first = f.path("w/first.tessary"), second = f.path("w/second.tessary");
    write_all(f.path("w/in-the-way"), "x");
    auto doc = parse_notebook(TWO_NOTES);
    QVERIFY(doc);
    SnapshotCache cache;
    // Declared before the worker, together with the cache and the paths, because the jobs hold
    // references to them and the worker's destructor still runs jobs.
    std::vector<std::string> done; // written by one job at a time, read after wait_idle
    {
        SessionWorker worker;
        // The notes are frozen in the capture list, which is evaluated on this thread as the job
        // is posted. The job works on that frozen state and never touches the live document.
        worker.post([&, frozen = cache.freeze(*doc)] {
            done.push_back(write_recovery_copy(first, frozen, "") ? "first" : "first failed");
        });
        // fs::remove returns false when there is no file, so the entry "removed" proves that the
        // write posted before it had already finished.
        worker.post([&] { done.push_back(fs::remove(first) ? "removed" : "not there"); });
        worker.post([&, frozen = cache.freeze(*doc)] {
            // The parent of this path is a plain file, so its folder cannot be made and the write
            // must report a failure; the jobs after it still run.
            done.push_back(write_recovery_copy(f.path("w/in-the-way") / "x.tessary", frozen, "") ? "in the way"
                                                                                                 : "refused");
        });
        worker.post([] { throw std::runtime_error("a job's own failure"); });
        worker.wait_idle();
        QVERIFY(!worker.busy());
        // Posted after the throwing job and with no wait_idle behind it: it has to run in spite of
        // the exception, and it has to be finished by the destructor.
        worker.post([&, frozen = cache.freeze(*doc)] {
            done.push_back(write_recovery_copy(second, frozen, PASSWORD) ? "second" : "second failed");
        });
    } // the destructor finishes what is left
    // Five jobs but four entries, as the one that throws adds none. Reading the list here needs no
    // lock because the worker has ended.
    QCOMPARE(done, (std::vector<std::string>{"first", "removed", "refused", "second"}));
    QVERIFY(!fs::exists(first));
    auto back = load_tessary(second, PASSWORD);
    QVERIFY(back);
    QCOMPARE(serialize_notebook(*back), serialize_notebook(*doc));
}

void TestRecovery::killed_editor_data()
{
    // The mode is matched by its beginning and its end, in the parent and in the child alike:
    // "encrypted picture" starts with encrypted and ends with picture, so it switches on both. A
    // new mode has to keep to that scheme.
    QTest::addColumn<QString>("mode");
    QTest::newRow("plain") << QStringLiteral("plain");
    QTest::newRow("encrypted") << QStringLiteral("encrypted");
    QTest::newRow("never saved") << QStringLiteral("untitled");
    // The note with a picture was open when the editor was killed, and is shown again as the notebook opens.
    QTest::newRow("encrypted, note with a picture") << QStringLiteral("encrypted picture");
}

// The parent prepares a home, starts this same program as the editor, waits until the child says
// that its copy is complete, kills it, and then opens a window of its own on that home.
void TestRecovery::killed_editor()
{
    QFETCH(QString, mode);
    WindowFixture f;
    const bool untitled = mode == QStringLiteral("untitled");
    const bool encrypted = mode.startsWith(QStringLiteral("encrypted"));
    const bool picture = mode.endsWith(QStringLiteral("picture"));
    fs::path nb = f.path("killed/notes.tessary");
    if (!untitled) {
        f.write_notebook(nb, picture ? PICTURE_NOTES : TWO_NOTES, encrypted ? PASSWORD : "");
        f.write_global_config(Json{{"last_file", path_to_utf8(nb)}});
    }
    if (picture) {
        QImage orange(8, 8, QImage::Format_RGB32);
        orange.fill(QColor(255, 165, 0));
        fs::create_directories(nb.parent_path() / "images");
        QVERIFY(orange.save(WindowFixture::q(nb.parent_path() / "images" / "laranja.png")));
        select_on_open(nb, "A");
    }
    const std::string file_before = untitled ? std::string() : read_all(nb);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(CHILD_MODE), mode);
    // The child has to work in this fixture's home, or its copy would land where the window opened
    // below does not look.
    env.insert(QStringLiteral("HOME"), WindowFixture::q(f.home()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    // The child's errors go straight to the test's own output, while its standard output stays a
    // pipe that can be read for the signal.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QByteArray out;
    // Waits at most 600 times 100 ms, a minute. The output is collected across reads because the
    // word may arrive in pieces.
    for (int i = 0; i < 600 && !out.contains("READY"); ++i) {
        child.waitForReadyRead(100);
        out += child.readAllStandardOutput();
    }
    QVERIFY2(out.contains("READY"), out.constData());
    // SIGKILL cannot be caught, so no destructor or quit handler of the child runs; whatever is on
    // disk at this moment is all there is to recover.
    QCOMPARE(::kill(static_cast<pid_t>(child.processId()), SIGKILL), 0);
    QVERIFY(child.waitForFinished(10000));
    // Makes sure the child died from the signal and had not already ended by itself with an exit
    // code.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    if (!untitled)
        QCOMPARE(read_all(nb), file_before); // the killed editor never saved

    // Started again: the last notebook reopens (asking for its password when it has one) and offers the copy.
    if (encrypted)
        f.prompts().answer_text(to_qstring(PASSWORD), QStringLiteral("criptografado"));
    f.prompts().answer_yes_no(true, QStringLiteral("Recuperar"));
    QuillstackApp &w = f.open();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(w._modified);
    if (untitled) {
        QCOMPARE(w._data.notes.size(), std::size_t(1));
        QCOMPARE(w._data.notes[0]->content(), std::string("texto antes da queda"));
        return;
    }
    // Equals the content of note A in the notebook the row used, with the child's typing added at
    // the end.
    const std::string typed = picture ? "antes\n[[IMG:laranja.png]]\ndepois antes da queda" : "alpha antes da queda";
    // The two notes of the file and the one the child added, which comes last and is looked up as
    // notes[2] below.
    QCOMPARE(w._data.notes.size(), std::size_t(3));
    QCOMPARE(note_content(w._data, "A"), typed);
    QCOMPARE(w._data.notes[2]->title(), std::string("Depois"));
    if (picture) {
        QCOMPARE(w._current_node, w._data.notes[0].get());
        QVERIFY(w._tk_images.contains(QStringLiteral("laranja.png")));
    }
    QVERIFY(w._save_file());
    Json saved = f.read_notebook(nb, encrypted ? PASSWORD : "");
    QCOMPARE(saved["notes"].size(), std::size_t(3));
    QCOMPARE(saved["notes"][0]["content"].get<std::string>(), typed);
    if (picture)
        QCOMPARE(saved["notes"][0]["images"], Json::array({"laranja.png"}));
}

// The child: the window with the notebook of the parent's home, edits typed and made through its commands, then
// "READY" once the copy holds them; it waits there to be killed.
static int run_child(const QString &mode)
{
    WindowFixture f;
    // Making the fixture gives the process another home, so HOME is set back to the one the parent
    // passed, which main put aside beforehand. This must happen before open.
    qputenv("HOME", qgetenv("HOME_FOR_CHILD"));
    const bool encrypted = mode.startsWith(QStringLiteral("encrypted"));
    if (encrypted)
        f.prompts().answer_text(to_qstring(PASSWORD), QStringLiteral("criptografado"));
    const bool untitled = mode == QStringLiteral("untitled");
    // Answers the title question of _add_note: the new note is the one typed into for a notebook
    // never saved, and an extra one named Depois otherwise.
    f.prompts().answer_text(QString::fromUtf8(untitled ? "Rascunho" : "Depois"), QStringLiteral("Nova Nota"));
    QuillstackApp &w = f.open();
    if (!f.show())
        return 2;
    w._session->recovery_idle.setInterval(50);
    w._add_note();
    w.editor->setFocus();
    w.editor->moveCursor(QTextCursor::End);
    // Adding a note may move the selection, so an existing notebook goes back to its first note
    // before typing; the parent expects the text there.
    if (!untitled)
        w._select_node(w._data.notes[0].get());
    w.editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.editor, QString::fromUtf8(untitled ? "texto antes da queda" : " antes da queda"));
    const std::string password = encrypted ? PASSWORD : "";
    // At most 400 rounds of 25 ms, about 10 s. qWait runs the event loop, which the timer that
    // starts the snapshot depends on.
    for (int i = 0; i < 400; ++i) {
        QTest::qWait(25);
        // While a job is running the copy may be about to be replaced, so it is read just when the
        // worker is idle.
        if (w._session->recovery_busy() || !w._session->owned_copy())
            continue;
        auto kept = load_tessary(*w._session->owned_copy(), password);
        // Both changes are required, the added note and the end of the typed text. A snapshot
        // taken between the two commands would hold the new note without all of the text, and
        // being killed then would make the parent's checks fail.
        if (kept && kept->notes.size() == (untitled ? 1u : 3u) &&
            note_content(*kept, untitled ? "Rascunho" : "A").ends_with("antes da queda")) {
            // std::endl flushes; standard output is a pipe here, and a word left in the buffer
            // would never reach the parent.
            std::cout << "READY" << std::endl;
            for (;;)
                QTest::qWait(1000);
        }
    }
    // No complete copy in time: the child ends by itself without the signal, and the parent's wait
    // for it fails.
    return 3;
}

// Written out in place of QTEST_MAIN because the same program has two roles, and the choice has to
// be made before any test runs. Both roles need the QApplication.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString child_mode = qEnvironmentVariable(CHILD_MODE);
    if (!child_mode.isEmpty()) {
        // Saved before run_child makes its fixture, which replaces HOME.
        qputenv("HOME_FOR_CHILD", qgetenv("HOME"));
        return run_child(child_mode);
    }
    TestRecovery tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "test_recovery.moc"
