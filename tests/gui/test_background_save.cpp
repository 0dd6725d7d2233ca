// Ctrl+S writing on a worker thread: what it writes is the window at the key press, edits made meanwhile stay
// unsaved, a second Ctrl+S follows the first, failures and someone else's copy are handled as by every save, and
// quitting or opening waits for the write; with no thread to be had, every step still completes.
#include "tests/gui/support/window_fixture.h"

#include "notebook/notebook_file.h"
#include "notebook/output_limit.h"
#include "notebook/settings.h"
#include "platform/qt_text.h"
#include "tests/support/file_bytes.h"
#include "tests/support/thread_starts.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTextCursor>
#include <QtTest>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace tessary;
using namespace tessary::testing;

namespace {

const char *NOTES = R"({"notes": [{"title": "A", "content": "alpha", "children": [{"title": "A1", "content": "um"}]},
    {"title": "B", "content": "beta"}], "last_note": 3})";
const char *PASSWORD = "senha de fundo";

std::string u8(const fs::path &p)
{
    return path_to_utf8(p);
}

// The window with NOTES open (encrypted with a remembered password when given) and A1 shown.
fs::path open_notes(WindowFixture &f, const std::string &password = "")
{
    const fs::path file = f.path("bg/caderno.tessary");
    f.write_notebook(file, NOTES, password);
    if (!password.empty())
        f.credentials->entries[u8(file)] = password;
    QuillstackApp &w = f.open();
    w._load_file(u8(file));
    w._select_node(w._data.notes[0]->children[0].get());
    return file;
}

void type_text(QuillstackApp &w, const char *text)
{
    QTextCursor c = w.editor->textCursor();
    c.movePosition(QTextCursor::End);
    c.insertText(QString::fromUtf8(text));
}

void ctrl_s(QuillstackApp &w)
{
    QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
}

std::string a1_on_disk(WindowFixture &f, const fs::path &file, const std::string &password = "")
{
    return f.read_notebook(file, password)["notes"][0]["children"][0]["content"].get<std::string>();
}

} // namespace

class TestBackgroundSave : public QObject
{
    Q_OBJECT

private slots:
    void writes_the_window_at_the_key_press_data();
    void writes_the_window_at_the_key_press();
    void second_save_follows_the_first();
    void failed_write_is_reported_and_keeps_modified_data();
    void failed_write_is_reported_and_keeps_modified();
    void file_changed_on_disk_asks_after_the_write();
    void quitting_and_opening_wait_for_the_write_data();
    void quitting_and_opening_wait_for_the_write();
    void every_step_completes_without_new_threads();
};

void TestBackgroundSave::writes_the_window_at_the_key_press_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << QString();
    QTest::newRow("encrypted") << QString::fromUtf8(PASSWORD);
}

void TestBackgroundSave::writes_the_window_at_the_key_press()
{
    QFETCH(QString, password);
    const std::string pw = to_utf8(password);
    WindowFixture f;
    const fs::path file = open_notes(f, pw);
    QuillstackApp &w = f.w();
    QVERIFY(f.show());
    type_text(w, " dois");
    ctrl_s(w);
    // Typed before the write is taken back: the window answers at once, and this edit is not in the file.
    type_text(w, " tres");
    QTRY_VERIFY(!w._session->saving());
    QCOMPARE(a1_on_disk(f, file, pw), std::string("um dois"));
    QVERIFY(w._modified);
    QCOMPARE(w._status_var->text(), to_qstring("Salvo: " + u8(file)));
    QCOMPARE(tessary::testing::read_all(file).starts_with(MAGIC), !pw.empty());
    const Json state = load_local_config(file)["tree_state"];
    if (pw.empty())
        QCOMPARE(state["selected"], Json::parse(R"(["A", "A1"])"));
    else
        QVERIFY(state.is_object() && !state.empty()); // keyed digests, no titles

    ctrl_s(w);
    QTRY_VERIFY(!w._modified);
    QVERIFY(!w._session->saving());
    QCOMPARE(a1_on_disk(f, file, pw), std::string("um dois tres"));
    for (const auto &e : fs::directory_iterator(file.parent_path()))
        QVERIFY2(!is_own_temporary_name(e.path().filename().string()), qPrintable(WindowFixture::q(e.path())));
}

void TestBackgroundSave::second_save_follows_the_first()
{
    WindowFixture f;
    const fs::path file = open_notes(f);
    QuillstackApp &w = f.w();
    QVERIFY(f.show());
    type_text(w, " dois");
    ctrl_s(w);
    type_text(w, " tres");
    ctrl_s(w); // while the first is writing: never a second write of the file at once, this one follows
    QVERIFY(w._session->saving());
    QTRY_VERIFY(!w._modified);
    QTRY_VERIFY(!w._session->saving());
    QCOMPARE(a1_on_disk(f, file), std::string("um dois tres"));
}

void TestBackgroundSave::failed_write_is_reported_and_keeps_modified_data()
{
    QTest::addColumn<bool>("too_large"); // else a folder stands in the file's place
    QTest::newRow("folder in the way") << false;
    QTest::newRow("past the output bound") << true;
}

void TestBackgroundSave::failed_write_is_reported_and_keeps_modified()
{
    QFETCH(bool, too_large);
    WindowFixture f;
    f.prompts().expect_error(QStringLiteral("Erro ao salvar"));
    const fs::path file = open_notes(f);
    QuillstackApp &w = f.w();
    QVERIFY(f.show());
    type_text(w, " dois");
    fs::path target = file;
    const std::string before = tessary::testing::read_all(file);
    const std::size_t limit = output_limit();
    if (too_large) {
        set_output_limit(before.size() / 2); // found by the serialisation, which runs on the worker
    } else {
        target = f.path("bg/taken.tessary");
        fs::create_directories(target);
        w._filepath = u8(target);
    }
    ctrl_s(w);
    QTRY_VERIFY(!w._session->saving());
    QTRY_VERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    set_output_limit(limit);
    if (too_large)
        QVERIFY2(f.prompts().asked.back().text.contains("the output would pass"),
                 qPrintable(f.prompts().asked.back().text));
    QVERIFY(w._modified);
    QVERIFY(w._status_var->text() != to_qstring("Salvo: " + u8(target)));
    QCOMPARE(tessary::testing::read_all(file), before);
}

void TestBackgroundSave::file_changed_on_disk_asks_after_the_write()
{
    WindowFixture f;
    const fs::path file = open_notes(f);
    QuillstackApp &w = f.w();
    QVERIFY(f.show());
    type_text(w, " dois");
    // Another program's copy arrives just before the key press: the worker does not replace it, and the window
    // asks as every save does (here: cancel).
    const std::string theirs = R"({"notes": [{"title": "Do outro"}], "last_note": 1})";
    tessary::testing::write_all(file, theirs);
    f.prompts().answer_choice(std::nullopt, QStringLiteral("alterado por outro programa"));
    ctrl_s(w);
    QTRY_VERIFY(!w._session->saving());
    QTRY_VERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(tessary::testing::read_all(file), theirs);
    QVERIFY(w._modified);
    QVERIFY(w._status_var->text().contains(QStringLiteral("alterado no disco")));
}

void TestBackgroundSave::quitting_and_opening_wait_for_the_write_data()
{
    QTest::addColumn<bool>("quit"); // else Open, cancelled in its dialog
    QTest::newRow("quit") << true;
    QTest::newRow("open") << false;
}

void TestBackgroundSave::quitting_and_opening_wait_for_the_write()
{
    QFETCH(bool, quit);
    WindowFixture f;
    const fs::path file = open_notes(f);
    QuillstackApp &w = f.w();
    QVERIFY(f.show());
    type_text(w, " dois");
    ctrl_s(w);
    // Right away, before the write is taken back: nothing counts as unsaved once it is, so nothing is asked.
    if (quit) {
        w._quit();
        QVERIFY(w._closing);
    } else {
        f.prompts().answer_open(std::nullopt);
        w._open_file();
    }
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(!w._session->saving());
    QVERIFY(!w._modified);
    QCOMPARE(a1_on_disk(f, file), std::string("um dois"));
}

void TestBackgroundSave::every_step_completes_without_new_threads()
{
    WindowFixture f;
    const fs::path file = f.path("bg/caderno.tessary");
    f.write_notebook(file, NOTES, PASSWORD);
    f.credentials->entries[u8(file)] = PASSWORD;
    const NoNewThreads no_threads;
    const int refused_before = refused_thread_starts;
    // The start's read-ahead of an encrypted notebook, made before the window exists: it runs at once here.
    auto read_ahead = std::make_unique<StartLoad>(u8(file));
    read_ahead->look_up_password();
    QuillstackApp &w = f.open(false, u8(file), std::move(read_ahead));
    QCOMPARE(w._filepath, std::optional<std::string>(u8(file)));
    QCOMPARE(w._password, std::optional<std::string>(PASSWORD));
    w._select_node(w._data.notes[0]->children[0].get());
    // Not shown: the toolkit's own painting waits for threads of its own, which is not this window's work.
    QAction *save = nullptr; // File > Save, the command Ctrl+S runs
    for (QAction *a : w._menu_file->actions())
        if (a->shortcut() == QKeySequence(QStringLiteral("Ctrl+S")))
            save = a;
    QVERIFY(save);

    type_text(w, " dois");
    save->trigger();
    QTRY_VERIFY(!w._session->saving());
    QVERIFY(!w._modified);
    QCOMPARE(w._status_var->text(), to_qstring("Salvo: " + u8(file)));
    QCOMPARE(a1_on_disk(f, file, PASSWORD), std::string("um dois"));

    type_text(w, " tres");
    QVERIFY(w._modified);
    w._session->take_snapshot();
    w._session->wait_idle();
    QVERIFY(w._session->owned_copy());
    const fs::path copy_path = *w._session->owned_copy();
    auto copy = load_tessary(copy_path, PASSWORD);
    QVERIFY(copy);
    QCOMPARE(copy->notes[0]->children[0]->content(), std::string("um dois tres"));

    save->trigger();
    QTRY_VERIFY(!w._modified);
    QVERIFY(!w._session->owned_copy());
    w._session->wait_idle();
    QVERIFY(!fs::exists(copy_path)); // the saved work needs no copy
    f.close_window();
    QuillstackApp &again = f.open(false, u8(file));
    QCOMPARE(again._filepath, std::optional<std::string>(u8(file)));
    QCOMPARE(again._data.notes[0]->children[0]->content(), std::string("um dois tres"));
    QCOMPARE(a1_on_disk(f, file, PASSWORD), std::string("um dois tres"));
    QVERIFY(refused_thread_starts > refused_before); // the threads were asked for, and refused
}

QTEST_MAIN(TestBackgroundSave)
#include "test_background_save.moc"
