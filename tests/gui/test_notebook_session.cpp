// The notebook session on its own, with no window: saves (at once and in the background) report by signals, a
// save that finds someone else's copy asks through its hook and does what the answer says, a second editor's claim
// asks too, and the watcher reports a change on disk.
#include "tests/gui/support/window_fixture.h"

#include "app/notebook_session.h"
#include "notebook/notebook_file.h"
#include "notebook/paths.h"
#include "tests/support/file_bytes.h"

#include <QSignalSpy>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tessary;
using namespace tessary::testing;

namespace {

const char *NOTES = R"({"notes": [{"title": "A", "content": "alpha"}], "last_note": 1})";

// A session holding NOTES as read from file, which it watches.
void open_in(NotebookSession &s, const fs::path &file)
{
    FileIdentity read_as;
    auto doc = s.read(
        path_to_utf8(file), [] { return std::string(); }, read_as);
    QVERIFY(doc);
    s.set_document(std::move(*doc));
    s.set_path(path_to_utf8(file));
    s.track(read_as);
}

void edit(NotebookSession &s, const std::string &content)
{
    s.document.notes[0]->set_content(content);
    s.modified = true;
}

// The threads this process runs now.
int thread_count()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:"))
            return std::stoi(line.substr(8));
    return -1;
}

std::string content_on_disk(WindowFixture &f, const fs::path &file)
{
    return f.read_notebook(file)["notes"][0]["content"].get<std::string>();
}

} // namespace

Q_DECLARE_METATYPE(tessary::DiskChoice)

class TestNotebookSession : public QObject
{
    Q_OBJECT

private slots:
    void saves_report_by_signals();
    void changed_on_disk_asks_through_the_hook_data();
    void changed_on_disk_asks_through_the_hook();
    void second_editor_asks_through_the_hook();
    void watcher_reports_a_change_on_disk();
    void dropped_read_ahead_of_an_encrypted_notebook_ends();
};

void TestNotebookSession::saves_report_by_signals()
{
    WindowFixture f;
    const fs::path file = f.path("s/caderno.tessary");
    f.write_notebook(file, NOTES);
    NotebookSession s;
    open_in(s, file);
    QSignalSpy saved(&s, &NotebookSession::saved);

    edit(s, "um");
    QCOMPARE(s.save(), NotebookSession::SaveOutcome::Written);
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.takeFirst().at(0).toBool(), true);
    QVERIFY(!s.modified);
    QCOMPARE(content_on_disk(f, file), std::string("um"));

    // Edited after the freeze: written, and still unsaved; asked again while it runs, a second save follows.
    edit(s, "dois");
    s.save_in_background();
    QVERIFY(s.saving());
    edit(s, "tres");
    s.save_in_background();
    s.wait_idle();
    QVERIFY(!s.saving());
    QCOMPARE(saved.size(), 2);
    QCOMPARE(saved.at(0).at(0).toBool(), false);
    QCOMPARE(saved.at(1).at(0).toBool(), true);
    QVERIFY(!s.modified);
    QCOMPARE(content_on_disk(f, file), std::string("tres"));
}

void TestNotebookSession::changed_on_disk_asks_through_the_hook_data()
{
    QTest::addColumn<DiskChoice>("choice");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("overwrite") << DiskChoice::Overwrite << int(NotebookSession::SaveOutcome::Written) << true;
    QTest::newRow("reload") << DiskChoice::Reload << int(NotebookSession::SaveOutcome::Reload) << false;
    QTest::newRow("save as") << DiskChoice::SaveAs << int(NotebookSession::SaveOutcome::SaveAs) << false;
    QTest::newRow("cancel") << DiskChoice::Cancel << int(NotebookSession::SaveOutcome::Cancelled) << false;
}

void TestNotebookSession::changed_on_disk_asks_through_the_hook()
{
    QFETCH(DiskChoice, choice);
    QFETCH(int, outcome);
    QFETCH(bool, replaced);
    WindowFixture f;
    const fs::path file = f.path("s/caderno.tessary");
    f.write_notebook(file, NOTES);
    NotebookSession s;
    std::vector<std::string> asked;
    NotebookSession::Hooks hooks;
    hooks.disk_changed = [&](const std::string &path) {
        asked.push_back(path);
        return choice;
    };
    s.set_hooks(std::move(hooks));
    open_in(s, file);
    const std::string theirs = R"({"notes": [{"title": "Do outro", "content": "deles"}], "last_note": 1})";
    write_all(file, theirs);
    edit(s, "nosso");
    QCOMPARE(int(s.save()), outcome);
    QCOMPARE(asked, std::vector<std::string>{path_to_utf8(file)});
    QCOMPARE(content_on_disk(f, file), std::string(replaced ? "nosso" : "deles"));
    QCOMPARE(bool(s.modified), !replaced);
}

void TestNotebookSession::second_editor_asks_through_the_hook()
{
    WindowFixture f;
    const fs::path file = f.path("s/caderno.tessary");
    f.write_notebook(file, NOTES);
    NotebookSession first;
    open_in(first, file);
    for (const bool answer : {false, true}) {
        NotebookSession second;
        int asked = 0;
        NotebookSession::Hooks hooks;
        hooks.open_elsewhere = [&](const std::string &) {
            ++asked;
            return answer;
        };
        second.set_hooks(std::move(hooks));
        QCOMPARE(second.claim(path_to_utf8(file)), answer);
        QCOMPARE(asked, 1);
    }
}

void TestNotebookSession::watcher_reports_a_change_on_disk()
{
    WindowFixture f;
    const fs::path file = f.path("s/caderno.tessary");
    f.write_notebook(file, NOTES);
    NotebookSession s;
    qRegisterMetaType<DiskChoice>();
    QSignalSpy choices(&s, &NotebookSession::disk_choice);
    open_in(s, file);
    write_all(file, R"({"notes": [{"title": "Do outro"}], "last_note": 1})");
    // Nothing unsaved here: read it again, without a question.
    QTRY_COMPARE(choices.size(), 1);
    QCOMPARE(choices.at(0).at(0).value<DiskChoice>(), DiskChoice::Reload);
}

void TestNotebookSession::dropped_read_ahead_of_an_encrypted_notebook_ends()
{
    WindowFixture f;
    const fs::path file = f.path("secreto.tessary");
    f.write_notebook(file, NOTES, "senha");
    QTest::qWait(50); // threads the fixture started have ended
    const int before = thread_count();
    NotebookSession s(std::make_unique<StartLoad>(path_to_utf8(file)));
    QTRY_COMPARE(thread_count(), before + 1); // the read waits for a password nobody will give now
    s.drop_start_load();
    QTRY_COMPARE(thread_count(), before); // ends while the session lives
}

QTEST_MAIN(TestNotebookSession)
#include "test_notebook_session.moc"
