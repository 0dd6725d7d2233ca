// The notebook file shared with other writers: a second process (the command-line tool, as a sync program or
// another machine would) rewriting the file between load and Save and during an open session, plain and
// encrypted; the watcher after atomic replacements; the lock of a second editor, with a live and a dead holder;
// conflict copies.
#include "tests/gui/support/window_fixture.h"

#include "app/file_watch.h"
#include "app/ui_text.h"
#include "notebook/notebook_file.h"
#include "platform/qt_text.h"
#include "tests/support/file_bytes.h"

#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QProcess>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tessary;
using namespace tessary::testing;

namespace {

// Re-executed as a second editor that holds a notebook's lock until its standard input closes.
constexpr const char *HOLD_ENV = "TESSARY_TEST_HOLD_LOCK";
// The initializer runs before main, so a process started with the variable set becomes the lock
// holder and ends here; no test runs in it. In a normal run the variable is absent, the lambda
// returns false and start-up goes on to the tests.
[[maybe_unused]] const bool lock_holder = [] {
    const char *lock_path = std::getenv(HOLD_ENV);
    if (!lock_path)
        return false;
    QLockFile lock(QString::fromUtf8(lock_path));
    // Zero turns off staleness by age: a lock is then stale only when its holder is gone, however
    // long the test takes.
    lock.setStaleLockTime(0);
    // A timeout of zero means no waiting. On failure the process exits without printing, so the
    // parent's wait for output fails instead of going on without a held lock.
    if (!lock.tryLock(0))
        std::_Exit(2);
    std::puts("held");
    // Standard output is a pipe here and therefore fully buffered. Without the flush the parent
    // would wait out its timeout while this process sits in the read below.
    std::fflush(stdout);
    char c;
    // Blocks until the parent closes the pipe. End of file gives 0 and an error gives -1, and both
    // end the loop.
    while (::read(0, &c, 1) > 0) {
    }
    // _Exit runs no destructors, so the lock file has to be released by hand first.
    lock.unlock();
    std::_Exit(0);
}();

// Five notes in tree order: A, A1, A2, B, B1. The tests tell this version from THEIRS by the
// number of titles.
const char *OURS = R"({"notes": [{"title": "A", "content": "alpha", "children": [{"title": "A1", "content": "um"},
    {"title": "A2", "content": "dois"}]}, {"title": "B", "content": "beta", "children": [{"title": "B1"}]}],
    "last_note": 5})";
// Differs from OURS in A2's content and in a sixth note, "Do outro". B keeps "beta", so an edit
// made to B in the window can be told from this version.
const char *THEIRS = R"({"notes": [{"title": "A", "content": "alpha", "children": [{"title": "A1", "content": "um"},
    {"title": "A2", "content": "dois, do outro computador"}]}, {"title": "B", "content": "beta", "children":
    [{"title": "B1"}]}, {"title": "Do outro"}], "last_note": 6})";
const char *PASSWORD = "senha compartilhada";

// The second writer: the command-line tool writes `json` over the notebook through its own atomic replacement.
void second_process_writes(WindowFixture &f, const fs::path &notebook, const char *json, const std::string &password)
{
    // The source and the password file stay out of the notebook's folder, because some tests
    // inspect what lies beside the notebook.
    const fs::path source = f.path("elsewhere/source.tessary");
    tessary::testing::write_all(source, json);
    QStringList args{QStringLiteral("resave"), WindowFixture::q(source), WindowFixture::q(notebook)};
    if (!password.empty()) {
        const fs::path pw = f.path("elsewhere/pw");
        tessary::testing::write_all(pw, password);
        args << QStringLiteral("--password-file") << WindowFixture::q(pw);
    }
    // The call blocks without running this process's event loop. On return the file is already
    // replaced, but the window hears of it only when events are next processed. A failed
    // comparison returns from this helper alone; the calling test goes on.
    QCOMPARE(QProcess::execute(QStringLiteral(TESSARY_CLI), args), 0);
}

// Writes the notebook, stores its password under the same UTF-8 path the window is given, and only
// then loads it, so an encrypted notebook opens without a scripted password answer. A window that
// is already open is reused.
fs::path open_shared(WindowFixture &f, const std::string &password, const char *json = OURS)
{
    const fs::path file = f.path("sync/caderno.tessary");
    f.write_notebook(file, json, password);
    if (!password.empty())
        f.credentials->entries[path_to_utf8(file)] = password;
    if (!f.window)
        f.open();
    f.w()._load_file(path_to_utf8(file));
    return file;
}

// Gives one title per entry of the tree map, in the map's own order. The size is thus the number
// of notes shown: 5 for OURS, 6 for THEIRS.
QStringList titles(QuillstackApp &w)
{
    QStringList out;
    for (const auto &[item, node] : w._tree_map)
        out << to_qstring(node->title());
    return out;
}

// Inserts at the end of the document wherever the cursor stands, so "dois" plus " e mais" becomes
// "dois e mais". The final check makes sure the window has noticed the edit before the caller goes
// on.
void type_text(QuillstackApp &w, const char *text)
{
    QTextCursor c = w.editor->textCursor();
    c.movePosition(QTextCursor::End);
    c.insertText(QString::fromUtf8(text));
    QVERIFY(w._modified);
}

// The notes of the file on disk, in tree order, with their content.
std::string disk_text(WindowFixture &f, const fs::path &file, const std::string &password)
{
    // Compares decoded notes, not raw bytes, so the same checks serve plain and encrypted files.
    return f.read_notebook(file, password).dump();
}

// Reads the lock file instead of trying to lock it, so the check cannot change who holds it.
// QLockFile writes the holder's process id on the first line. A missing file counts as not held.
bool holds_lock_of(const fs::path &notebook)
{
    const QString lock = notebook_lock_path(path_to_utf8(notebook));
    QFile file(lock);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.readLine().trimmed().toLongLong() == QCoreApplication::applicationPid();
}

} // namespace

class TestFileWatch : public QObject
{
    Q_OBJECT

private slots:
    void save_after_another_writer_data();
    void save_after_another_writer();
    void watcher_reloads_in_place_data();
    void watcher_reloads_in_place();
    void watcher_tells_at_once_when_modified_data();
    void watcher_tells_at_once_when_modified();
    void reload_gives_up_this_windows_recovery_copy();
    void own_writes_are_not_reported();
    void pruning_write_does_not_replace_a_changed_file();
    void lock_with_live_and_dead_holder();
    void conflict_copies_merged_at_open();
    void encrypted_reload_tries_the_active_password_data();
    void encrypted_reload_tries_the_active_password();
    void encrypted_reload_under_another_password();
    void reload_keeps_the_search_data();
    void reload_keeps_the_search();
};

void TestFileWatch::save_after_another_writer_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("choice"); // the button pressed; empty = Cancel
    for (const char *pw : {"", PASSWORD})
        for (const char *choice : {"", "Mesclar", "Sobrescrever", "Recarregar", "Salvar como…"})
            QTest::newRow((QString(*pw ? "encrypted " : "plain ") + (*choice ? choice : "Cancelar")).toUtf8())
                << QString::fromUtf8(pw) << QString::fromUtf8(choice);
}

void TestFileWatch::save_after_another_writer()
{
    QFETCH(QString, password);
    QFETCH(QString, choice);
    const std::string pw = to_utf8(password);
    WindowFixture f;
    const fs::path file = open_shared(f, pw);
    QuillstackApp &w = f.w();
    w._select_node(w._data.notes[0]->children[1].get());
    type_text(w, " e mais");

    // Between the load and the Save another machine's copy arrives.
    second_process_writes(f, file, THEIRS, pw);
    const std::string theirs = disk_text(f, file, pw);
    const fs::path elsewhere = f.path("sync/minha cópia.tessary");
    f.prompts().answer_choice(choice.isEmpty() ? std::nullopt : std::optional<QString>(choice),
                              QStringLiteral("alterado por outro programa"));
    if (choice == QStringLiteral("Salvar como…"))
        f.prompts().answer_save(WindowFixture::q(elsewhere));
    if (choice == QStringLiteral("Mesclar"))
        f.prompts().expect_information(QStringLiteral("A / A2")); // both changed A2's one line
    const bool written = w._save_file();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    const Asked &q = f.prompts().asked.front();
    QCOMPARE(q.title, QStringLiteral("Caderno alterado no disco"));
    QVERIFY(q.text.contains(WindowFixture::q(file)));
    QCOMPARE(q.buttons, (QStringList{"Mesclar", "Sobrescrever", "Recarregar", "Salvar como…"}));

    if (choice.isEmpty()) {
        QVERIFY(!written);
        QVERIFY(w._modified);
        QCOMPARE(disk_text(f, file, pw), theirs);
        QVERIFY(w._status_var->text().contains(QStringLiteral("alterado no disco")));
    } else if (choice == QStringLiteral("Mesclar")) {
        // Both edits of A2 kept (theirs beside ours), their new note taken, and written at once.
        QVERIFY(written);
        QVERIFY(!w._modified);
        const std::string now = disk_text(f, file, pw);
        QVERIFY(now.find("dois e mais") != std::string::npos);
        QVERIFY(now.find("dois, do outro computador") != std::string::npos);
        QVERIFY(now.find("Do outro") != std::string::npos);
        QVERIFY(w._current_node && w._current_node->title() == "A2");
    } else if (choice == QStringLiteral("Sobrescrever")) {
        QVERIFY(written);
        QVERIFY(!w._modified);
        const std::string now = disk_text(f, file, pw);
        QVERIFY(now.find("dois e mais") != std::string::npos);
        QVERIFY(now.find("Do outro") == std::string::npos);
    } else if (choice == QStringLiteral("Recarregar")) {
        QVERIFY(!written);
        QVERIFY(!w._modified);
        QCOMPARE(disk_text(f, file, pw), theirs);
        QCOMPARE(titles(w), (QStringList{"A", "A1", "A2", "B", "B1", "Do outro"}));
        QVERIFY(w._current_node && w._current_node->title() == "A2"); // the same note, now as they wrote it
        QCOMPARE(w._current_node->content(), std::string("dois, do outro computador"));
    } else {
        QVERIFY(written);
        QCOMPARE(disk_text(f, file, pw), theirs);
        QVERIFY(disk_text(f, elsewhere, pw).find("dois e mais") != std::string::npos);
        QCOMPARE(*w._filepath, path_to_utf8(elsewhere));
    }
    // The file is still encrypted when it was; nothing was left beside it.
    QCOMPARE(tessary::testing::read_all(file).starts_with(MAGIC), !pw.empty());
    for (const auto &e : fs::directory_iterator(file.parent_path()))
        QVERIFY2(!is_own_temporary_name(e.path().filename().string()), qPrintable(WindowFixture::q(e.path())));
}

void TestFileWatch::watcher_reloads_in_place_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << QString();
    QTest::newRow("encrypted") << QString::fromUtf8(PASSWORD);
}

void TestFileWatch::watcher_reloads_in_place()
{
    QFETCH(QString, password);
    const std::string pw = to_utf8(password);
    WindowFixture f;
    const fs::path file = open_shared(f, pw);
    QuillstackApp &w = f.w();
    // The user's view: B closed, A open, A2 selected.
    w._select_node(w._data.notes[0]->children[1].get());
    // B has a child, so its closed state is visible in the tree, and a rebuild that opened every
    // item would fail the check below.
    w._item_of(w._data.notes[1].get())->setExpanded(false);
    QVERIFY(!w._modified);

    second_process_writes(f, file, THEIRS, pw);
    // Runs the event loop until the watcher's reload shows the sixth note, or fails at the
    // timeout.
    QTRY_COMPARE(titles(w).size(), 6);
    QVERIFY(f.prompts().asked.empty());
    QVERIFY(!w._modified);
    QVERIFY(w._current_node && w._current_node->title() == "A2");
    QCOMPARE(w._current_node->content(), std::string("dois, do outro computador"));
    QCOMPARE(w.editor->toPlainText(), QStringLiteral("dois, do outro computador"));
    // The notes are looked up again through _data, since pointers taken before a reload may no
    // longer be valid.
    QVERIFY(w._item_of(w._data.notes[0].get())->isExpanded());
    QVERIFY(!w._item_of(w._data.notes[1].get())->isExpanded());
    QVERIFY(w._status_var->text().startsWith(QStringLiteral("Recarregado do disco")));
    // The password must outlive the reload, or a later save could not encrypt the notebook with
    // it. A plain notebook may have none, hence the fallback.
    QCOMPARE(w._password.value_or(""), pw);

    // The replacement removed the file that was watched: the watcher was armed again on the new one.
    second_process_writes(f, file, OURS, pw);
    QTRY_COMPARE(titles(w).size(), 5);
    QVERIFY(w._current_node && w._current_node->title() == "A2");
    QCOMPARE(w._current_node->content(), std::string("dois"));
    QVERIFY(f.prompts().done());
}

void TestFileWatch::watcher_tells_at_once_when_modified_data()
{
    // Same two rows, plain and encrypted.
    watcher_reloads_in_place_data();
}

void TestFileWatch::watcher_tells_at_once_when_modified()
{
    QFETCH(QString, password);
    const std::string pw = to_utf8(password);
    WindowFixture f;
    const fs::path file = open_shared(f, pw);
    QuillstackApp &w = f.w();
    // The edit goes into B, which the other writer leaves at "beta". "beta minha" on disk
    // therefore proves that this window's version was written.
    w._select_node(w._data.notes[1].get());
    type_text(w, " minha");

    // Told while working, not only at the next Save; Cancel keeps working on this window's notebook.
    f.prompts().answer_choice(std::nullopt, QStringLiteral("alterado por outro programa"));
    second_process_writes(f, file, THEIRS, pw);
    QTRY_COMPARE(f.prompts().count(Ask::Choice), 1);
    QVERIFY(w._modified);
    // Still five notes: cancelling did not load the other version.
    QCOMPARE(titles(w).size(), 5);
    QVERIFY(w._status_var->text().contains(QStringLiteral("alterado no disco")));
    // qWait keeps processing events, so a late notice has time to arrive. A second question would
    // raise the count to 2.
    QTest::qWait(800); // further notices of the same change ask nothing
    QCOMPARE(f.prompts().count(Ask::Choice), 1);

    // Save asks again; overwriting then writes this window's notebook.
    f.prompts().answer_choice(QStringLiteral("Sobrescrever"));
    QVERIFY(w._save_file());
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    const std::string now = disk_text(f, file, pw);
    QVERIFY(now.find("beta minha") != std::string::npos);
    QVERIFY(now.find("Do outro") == std::string::npos);

    // A newer change asks again, and Reload takes it.
    type_text(w, " outra vez");
    f.prompts().answer_choice(QStringLiteral("Recarregar"));
    second_process_writes(f, file, THEIRS, pw);
    QTRY_COMPARE(titles(w).size(), 6);
    QVERIFY(f.prompts().done());
    QVERIFY(!w._modified);
    QVERIFY(w._current_node && w._current_node->title() == "B");
    QCOMPARE(w._current_node->content(), std::string("beta"));
}

void TestFileWatch::reload_gives_up_this_windows_recovery_copy()
{
    WindowFixture f;
    const fs::path file = open_shared(f, "");
    QuillstackApp &w = f.w();
    w._select_node(w._data.notes[1].get());
    type_text(w, " minha");
    f.prompts().answer_choice(std::nullopt, QStringLiteral("alterado por outro programa"));
    second_process_writes(f, file, THEIRS, "");
    QTRY_COMPARE(f.prompts().count(Ask::Choice), 1);
    // The edits' recovery copy is made after the other program's write, so it is newer than the file.
    w._session->take_snapshot();
    w._session->wait_idle();
    const std::optional<fs::path> copy = w._session->owned_copy();
    QVERIFY(copy && fs::exists(*copy));

    // Reload gives this window's edits up: their copy goes, and nothing offers it back as another editor's.
    QVERIFY(w._reload_from_disk());
    w._session->wait_idle();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(f.prompts().count(Ask::YesNo), 0);
    QVERIFY(!fs::exists(*copy));
    QCOMPARE(titles(w).size(), 6);
    QVERIFY(!w._modified);
}

void TestFileWatch::own_writes_are_not_reported()
{
    WindowFixture f;
    const fs::path file = open_shared(f, "");
    QuillstackApp &w = f.w();
    w._select_node(w._data.notes[0].get());
    for (int i = 0; i < 3; ++i) {
        type_text(w, " x");
        QVERIFY(w._save_file());
        // Gives the watcher time to report the save just made; without the wait a wrongly raised
        // question could come after the checks.
        QTest::qWait(450);
    }
    QVERIFY(f.prompts().asked.empty());
    // A reload would have replaced this message with "Recarregado do disco".
    QVERIFY(w._status_var->text().startsWith(QStringLiteral("Salvo:")));
    QVERIFY(disk_text(f, file, "").find("alpha x x x") != std::string::npos);
}

void TestFileWatch::pruning_write_does_not_replace_a_changed_file()
{
    WindowFixture f;
    // A2 lists an image whose file is gone: showing it prunes the name and writes the notebook at once.
    const char *with_missing = R"({"notes": [{"title": "A", "content": "alpha", "children": [{"title": "A1"},
        {"title": "A2", "content": "dois", "images": ["sumiu.png"]}]}], "last_note": 3})";
    const fs::path file = open_shared(f, "", with_missing);
    // The folder exists and is empty, so what is missing is the image itself and not its folder.
    fs::create_directories(file.parent_path() / "images");
    QuillstackApp &w = f.w();
    // Comes after the load and before A2 is shown, so the pruning write meets a file the window
    // has not read.
    second_process_writes(f, file, THEIRS, "");
    const std::string theirs = disk_text(f, file, "");
    f.prompts().answer_choice(std::nullopt, QStringLiteral("alterado por outro programa"));
    w._select_node(w._data.notes[0]->children[1].get());
    QVERIFY(w._modified); // the pruned name is kept in memory
    QTRY_COMPARE(f.prompts().count(Ask::Choice), 1);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(disk_text(f, file, ""), theirs);
}

void TestFileWatch::lock_with_live_and_dead_holder()
{
    WindowFixture f;
    const fs::path file = f.path("sync/caderno.tessary");
    f.write_notebook(file, OURS);
    const fs::path other = f.path("sync/outro.tessary");
    f.write_notebook(other, R"({"notes": [{"title": "Outro"}], "last_note": 1})");
    QuillstackApp &w = f.open();
    // The window first holds another notebook, so that a refused load has something to keep.
    QVERIFY(w._load_file(path_to_utf8(other)));

    // The lock lives in the runtime folder, never beside the notebook.
    const QString lock_path = notebook_lock_path(path_to_utf8(file));
    QVERIFY(lock_path.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + u'/'));
    QVERIFY(holds_lock_of(other));

    // A second editor (another process) has the notebook open.
    QProcess holder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(HOLD_ENV), lock_path);
    holder.setProcessEnvironment(env);
    // Starts this same test program; the variable in its environment turns it into the lock holder
    // before its main runs.
    holder.start(QCoreApplication::applicationFilePath(), {});
    // Waiting for the line makes sure the lock is taken before the window tries to load. Otherwise
    // the two processes would race for it.
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

    // Answering no makes the load fail and leaves the former notebook open, with its lock still
    // held.
    f.prompts().answer_yes_no(false, QStringLiteral("Caderno já aberto"));
    QVERIFY(!w._load_file(path_to_utf8(file)));
    QCOMPARE(*w._filepath, path_to_utf8(other)); // nothing changed
    QVERIFY(holds_lock_of(other));
    // Answering yes opens the notebook without taking the lock, which keeps the other process's
    // id.
    f.prompts().answer_yes_no(true, QStringLiteral("aberto em outra janela"));
    QVERIFY(w._load_file(path_to_utf8(file)));
    QCOMPARE(*w._filepath, path_to_utf8(file));
    QVERIFY(!holds_lock_of(file)); // still the other editor's
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));

    // The other editor dies without cleaning up: its stale lock is taken over without a word.
    QVERIFY(w._load_file(path_to_utf8(other)));
    ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
    // Also reaps the child. Until then its process id still exists and the lock would seem to have
    // a live owner.
    QVERIFY(holder.waitForFinished(10000));
    QVERIFY(QFile::exists(lock_path));
    QVERIFY(w._load_file(path_to_utf8(file)));
    // Only the two questions answered above; the takeover added none.
    QVERIFY(f.prompts().asked.size() == 2);
    QVERIFY(holds_lock_of(file));
    QVERIFY(!QFile::exists(notebook_lock_path(path_to_utf8(other)))); // given back when it was closed
    std::vector<std::string> beside;
    for (const auto &e : fs::directory_iterator(file.parent_path()))
        beside.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    // Exactly the two notebooks may be there, which also rules out a lock file or a temporary one.
    std::sort(beside.begin(), beside.end());
    QCOMPARE(beside, (std::vector<std::string>{"caderno.tessary", "outro.tessary"}));
}

void TestFileWatch::conflict_copies_merged_at_open()
{
    WindowFixture f;
    const fs::path copy = f.path("sync/caderno.sync-conflict-20261220-101500-ABCDEF1.tessary");
    f.write_notebook(copy, THEIRS);
    // No earlier version known: every note of both kept, A2 (different in each) twice.
    f.prompts().expect_information(QStringLiteral("caderno.sync-conflict-20261220-101500-ABCDEF1.tessary"));
    const fs::path file = open_shared(f, "");
    QuillstackApp &w = f.w();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(w._status_var->text().startsWith(QStringLiteral("Cópias em conflito mescladas a este caderno: "
                                                            "caderno.sync-conflict-20261220-101500-ABCDEF1.tessary")));
    QVERIFY(!w._modified);
    const std::string now = disk_text(f, file, "");
    QVERIFY(now.find("\"dois\"") != std::string::npos);
    QVERIFY(now.find("dois, do outro computador") != std::string::npos);
    QVERIFY(now.find("Do outro") != std::string::npos);
    QVERIFY(!fs::exists(copy));
    second_process_writes(f, file, THEIRS, "");
    QTRY_VERIFY(w._status_var->text().startsWith(QStringLiteral("Recarregado do disco")));
    QVERIFY(f.prompts().done());
}

void TestFileWatch::encrypted_reload_tries_the_active_password_data()
{
    QTest::addColumn<QString>("how"); // how the window has a password that no store remembers for the file
    QTest::newRow("no credential store") << "no store";
    QTest::newRow("after Save As") << "save as";
}

// Another program rewrites an encrypted notebook under the same password: it is read again with the password in
// use, without asking, even where no password is remembered for the file.
void TestFileWatch::encrypted_reload_tries_the_active_password()
{
    QFETCH(QString, how);
    WindowFixture f;
    fs::path file = f.path("sync/caderno.tessary");
    f.write_notebook(file, OURS, PASSWORD);
    QuillstackApp &w = f.open();
    if (how == u"no store") {
        f.credentials->accept_writes = false;
        f.prompts().answer_text(QString::fromUtf8(PASSWORD), QStringLiteral("Digite a senha"));
        QVERIFY(w._load_file(path_to_utf8(file)));
    } else {
        f.credentials->entries[path_to_utf8(file)] = PASSWORD;
        QVERIFY(w._load_file(path_to_utf8(file)));
        file = f.path("sync/copia.tessary");
        f.prompts().answer_save(WindowFixture::q(file));
        QVERIFY(w._save_as());
    }
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(!f.credentials->entries.contains(path_to_utf8(file)));
    const std::size_t asked = f.prompts().asked.size();

    second_process_writes(f, file, THEIRS, PASSWORD);
    QTRY_COMPARE(titles(w).size(), 6);
    QCOMPARE(f.prompts().asked.size(), asked);
    QVERIFY(w._status_var->text().startsWith(QStringLiteral("Recarregado do disco")));
    QCOMPARE(w._password.value_or(""), std::string(PASSWORD));
    QCOMPARE(*w._filepath, path_to_utf8(file));
}

// Another program rewrites an encrypted notebook under another password: the window says why it asks; after
// Cancel it shows the earlier version and says so, asks nothing at later changes it cannot read, and a Reload the
// user chooses asks again.
void TestFileWatch::encrypted_reload_under_another_password()
{
    WindowFixture f;
    const fs::path file = open_shared(f, PASSWORD);
    QuillstackApp &w = f.w();
    w._select_node(w._data.notes[0]->children[1].get());
    f.prompts().answer_text(std::nullopt, QStringLiteral("criptografado com outra senha"));
    second_process_writes(f, file, THEIRS, "outra senha");
    QTRY_COMPARE(f.prompts().count(Ask::Text), 1);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    const Asked &q = f.prompts().asked.back();
    QCOMPARE(q.title, QStringLiteral("Caderno alterado no disco"));
    QVERIFY(q.masked);
    QCOMPARE(w._status_var->text(), qt("status_reload_declined"));
    QCOMPARE(titles(w).size(), 5); // the earlier version stays
    QCOMPARE(w._password.value_or(""), std::string(PASSWORD));

    // Further notices of that copy, and a later copy under a password still not this one, ask nothing.
    w._session->check_disk_change();
    second_process_writes(f, file, OURS, "terceira senha");
    w._status(QString());
    w._session->check_disk_change();
    QCOMPARE(w._status_var->text(), qt("status_reload_declined"));
    QCOMPARE(f.prompts().count(Ask::Text), 1);
    QCOMPARE(titles(w).size(), 5);

    // Save asks what to do with the copy on disk; Reload asks for its password again, and the right one reads it.
    type_text(w, " minha");
    f.prompts()
        .answer_choice(QStringLiteral("Recarregar"), QStringLiteral("alterado por outro programa"))
        .answer_text(QStringLiteral("terceira senha"), QStringLiteral("criptografado com outra senha"));
    QVERIFY(!w._save_file());
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(w._password.value_or(""), std::string("terceira senha"));
    QCOMPARE(f.credentials->entries[path_to_utf8(file)], std::string("terceira senha"));
    QVERIFY(!w._modified);
    QVERIFY(w._status_var->text().startsWith(QStringLiteral("Recarregado do disco")));

    // Read with it, the next copy under it comes in without a question.
    second_process_writes(f, file, THEIRS, "terceira senha");
    QTRY_COMPARE(titles(w).size(), 6);
    QCOMPARE(f.prompts().count(Ask::Text), 2);
}

void TestFileWatch::reload_keeps_the_search_data()
{
    QTest::addColumn<QString>("term");
    QTest::addColumn<QStringList>("before"); // the titles of the results
    QTest::addColumn<QStringList>("after");
    QTest::newRow("the same note found") << "dois" << QStringList{"A2"} << QStringList{"A2"};
    QTest::newRow("found only in their copy") << " OUTRO" << QStringList{} << QStringList{"A2", "Do outro"};
}

// A reload after another program's change keeps the search field, searches the notebook read again, and
// highlights the open note's hits again when they were.
void TestFileWatch::reload_keeps_the_search()
{
    QFETCH(QString, term);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    WindowFixture f;
    const fs::path file = open_shared(f, "");
    QuillstackApp &w = f.w();
    w._select_node(w._data.notes[0]->children[1].get());
    w._search_entry->setText(term);
    auto result_titles = [&w] {
        QStringList out;
        for (const SearchResult &r : w._search_results)
            out << to_qstring(r.node->title());
        return out;
    };
    QCOMPARE(result_titles(), before);
    w._highlight_term(term.trimmed());
    auto highlighted = [&w] {
        QStringList out;
        for (const QTextEdit::ExtraSelection &s : w.editor->extraSelections())
            out << s.cursor.selectedText();
        return out;
    };
    QCOMPARE(highlighted(), before.isEmpty() ? QStringList{} : QStringList{"dois"});

    second_process_writes(f, file, THEIRS, "");
    QTRY_COMPARE(titles(w).size(), 6);
    QCOMPARE(w._search_entry->text(), term);
    QCOMPARE(result_titles(), after);
    QCOMPARE(w._results_frame->isHidden(), after.isEmpty());
    for (const SearchResult &r : w._search_results)
        QVERIFY(w._item_of(r.node)); // notes of the notebook now shown
    QCOMPARE(w._current_node->content(), std::string("dois, do outro computador"));
    QCOMPARE(highlighted(), before.isEmpty() ? QStringList{} : QStringList{"dois"});
    QVERIFY(f.prompts().done());
}

// Supplies main, which creates the application object and runs the slots. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestFileWatch)
#include "test_file_watch.moc"
