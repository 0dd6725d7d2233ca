// Two machines on one notebook, as the window meets them: another machine's save arriving while this window has
// unsaved work (Merge), a sync program's conflict copy arriving beside the open notebook, and a picture that
// arrives after the notebook listing it. The other machine is the command-line tool writing the file, as a sync
// program does.
#include "tests/gui/support/window_fixture.h"

#include "app/editor_objects.h"
#include "notebook/base_copies.h"
#include "notebook/notebook_file.h"
#include "platform/qt_text.h"
#include "tests/support/file_bytes.h"

#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextCursor>
#include <QtTest>

#include <random>

namespace fs = std::filesystem;
using namespace tessary;
using namespace tessary::testing;

namespace {

const char *V1 = R"({"notes": [{"title": "X", "content": "x1\nx2"}, {"title": "Y", "content": "y1\ny2"},
    {"title": "Z", "content": "z", "images": [], "docs": []}], "last_note": 3})";
// The other machine changed X, from V1.
const char *THEIRS_X = R"({"notes": [{"title": "X", "content": "x1 do outro\nx2"}, {"title": "Y", "content":
    "y1\ny2"}, {"title": "Z", "content": "z", "images": [], "docs": []}], "last_note": 3})";

// The other machine writes json over file through its own atomic replacement.
void other_machine_writes(WindowFixture &f, const fs::path &file, const char *json, const std::string &password)
{
    const fs::path source = f.path("elsewhere/source.tessary");
    write_all(source, json);
    QStringList args{QStringLiteral("resave"), WindowFixture::q(source), WindowFixture::q(file)};
    if (!password.empty()) {
        const fs::path pw = f.path("elsewhere/pw");
        write_all(pw, password);
        args << QStringLiteral("--password-file") << WindowFixture::q(pw);
    }
    QCOMPARE(QProcess::execute(QStringLiteral(TESSARY_CLI), args), 0);
}

fs::path open_notebook(WindowFixture &f, const std::string &password, const char *json = V1)
{
    const fs::path file = f.path("sync/caderno ação.tessary");
    f.write_notebook(file, json, password);
    if (!password.empty())
        f.credentials->entries[path_to_utf8(file)] = password;
    if (!f.window)
        f.open();
    f.w()._load_file(path_to_utf8(file));
    return file;
}

NoteNode *note(QuillstackApp &w, const std::string &title)
{
    for (const TreeEntry &e : tree_order(w._data))
        if (e.node->title() == title)
            return e.node;
    return nullptr;
}

void type_into(QuillstackApp &w, const std::string &title, const char *text)
{
    w._select_node(note(w, title));
    QTextCursor c = w.editor->textCursor();
    c.movePosition(QTextCursor::End);
    c.insertText(QString::fromUtf8(text));
    QVERIFY(w._modified);
}

// title=content per note of the file, "|" for line feeds.
std::string notes_on_disk(const fs::path &file, const std::string &password)
{
    auto doc = load_tessary(file, password);
    if (!doc)
        return "unreadable";
    std::string out;
    for (const TreeEntry &e : tree_order(*doc)) {
        std::string c = e.node->content();
        std::replace(c.begin(), c.end(), '\n', '|');
        out += e.node->title() + "=" + c + "\n";
    }
    return out;
}

// Two Syncthing instances on loopback sharing a folder (tests/sync/syncthing_pair.py), stopped when the test ends.
class SyncPair
{
public:
    explicit SyncPair(fs::path work) : _work(std::move(work)) { up = run({QStringLiteral("up")}) == 0; }
    ~SyncPair() { run({QStringLiteral("down")}); }
    SyncPair(const SyncPair &) = delete;
    SyncPair &operator=(const SyncPair &) = delete;
    // A command of the script on this pair, with its further words.
    int run(QStringList words) const
    {
        words.insert(1, WindowFixture::q(_work));
        words.prepend(QStringLiteral(TESSARY_SOURCE_DIR "/tests/sync/syncthing_pair.py"));
        return QProcess::execute(QStringLiteral("python3"), words);
    }
    fs::path folder(char side) const { return _work / std::string(1, side) / "folder"; }
    bool up = false;

private:
    fs::path _work;
};

// The texts the editor shows in place of pictures it cannot show.
QStringList shown_errors(QuillstackApp &w)
{
    QStringList out;
    for (QTextBlock b = w.editor->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment piece = it.fragment();
            const QString error = piece.charFormat().property(editor_object::ERROR_PROPERTY).toString();
            if (!error.isEmpty() && piece.text() == QString(editor_object::OBJECT_CHAR))
                out << error;
        }
    return out;
}

// A credential store that answers after a while, running the event loop meanwhile, as the desktop's does over
// D-Bus: notices that arrive while a read waits for it are handled inside that wait.
class SlowStore final : public CredentialStore
{
public:
    std::optional<std::string> read(const std::string &) override
    {
        QTest::qWait(600);
        return std::nullopt;
    }
    bool write(const std::string &, const std::string &) override { return true; }
    bool remove(const std::string &) override { return true; }
};

fs::path data_folder()
{
    return qstring_to_path(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)) / "tessary-editor";
}

} // namespace

class TestMergeWindow : public QObject
{
    Q_OBJECT

private slots:
    void unsaved_work_merges_with_an_arrived_save_data();
    void unsaved_work_merges_with_an_arrived_save();
    void conflict_copy_arriving_is_merged_and_moved_away_data();
    void conflict_copy_arriving_is_merged_and_moved_away();
    void late_picture_is_kept_then_shown();
    void a_notice_during_a_reload_waits_for_it();
    void through_a_sync_engine_unsaved_work_merges();
    void through_a_sync_engine_a_late_picture_is_kept();
};

void TestMergeWindow::unsaved_work_merges_with_an_arrived_save_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("language");
    QTest::newRow("plain") << QString() << QStringLiteral("pt_BR");
    QTest::newRow("encrypted") << QStringLiteral("senha comum") << QStringLiteral("pt_BR");
    QTest::newRow("plain, in English") << QString() << QStringLiteral("en_US");
}

void TestMergeWindow::unsaved_work_merges_with_an_arrived_save()
{
    QFETCH(QString, password);
    QFETCH(QString, language);
    const std::string pw = to_utf8(password);
    WindowFixture f;
    Json config = Json::object();
    config["language"] = to_utf8(language);
    f.write_global_config(config);
    const fs::path file = open_notebook(f, pw);
    QuillstackApp &w = f.w();
    type_into(w, "Y", "\ny3 minha");

    // Told while working; Merge (the first choice, the default) keeps both and writes the result.
    const bool english = language == QStringLiteral("en_US");
    f.prompts().answer_choice(english ? QStringLiteral("Merge") : QStringLiteral("Mesclar"),
                              english ? QStringLiteral("note by note") : QStringLiteral("nota por nota"));
    other_machine_writes(f, file, THEIRS_X, pw);
    QTRY_VERIFY(!w._modified);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(f.prompts().asked.front().buttons.front(), english ? QStringLiteral("Merge") : QStringLiteral("Mesclar"));
    QCOMPARE(notes_on_disk(file, pw), std::string("X=x1 do outro|x2\nY=y1|y2|y3 minha\nZ=z\n"));
    QCOMPARE(read_all(file).starts_with(MAGIC), !pw.empty());
    // The window shows the same, on the note being edited.
    QVERIFY(w._current_node && w._current_node->title() == "Y");
    QCOMPARE(w.editor->toPlainText(), QStringLiteral("y1\ny2\ny3 minha"));
    QCOMPARE(note(w, "X")->content(), std::string("x1 do outro\nx2"));
    QVERIFY2(w._status_var->text().startsWith(english ? QStringLiteral("Merged with the version on disk")
                                                      : QStringLiteral("Mesclado com a versão do disco")),
             qPrintable(w._status_var->text()));

    // The same line changed on both sides: both versions, said so, and the question said which note.
    type_into(w, "X", " e minha");
    f.prompts().answer_choice(english ? QStringLiteral("Merge") : QStringLiteral("Mesclar"));
    f.prompts().expect_information(QStringLiteral("• X"));
    // Theirs from the merged version, its first line changed there, next to the line changed here.
    other_machine_writes(f, file, R"({"notes": [{"title": "X", "content": "x1 deles\nx2"}, {"title": "Y", "content":
        "y1\ny2\ny3 minha"}, {"title": "Z", "content": "z", "images": [], "docs": []}], "last_note": 3})",
                         pw);
    QTRY_VERIFY(!w._modified);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    const std::string now = notes_on_disk(file, pw);
    QVERIFY2(now.find("X=x1 do outro|x2 e minha\n") != std::string::npos, now.c_str());
    QVERIFY2(now.find("=x1 deles|x2\n") != std::string::npos, now.c_str());
    QVERIFY2(now.find("Y=y1|y2|y3 minha\nZ=z\n") != std::string::npos, now.c_str());
    QVERIFY2(now.find(english ? "X (conflict " : "X (conflito ") != std::string::npos, now.c_str());
}

void TestMergeWindow::conflict_copy_arriving_is_merged_and_moved_away_data()
{
    unsaved_work_merges_with_an_arrived_save_data();
}

void TestMergeWindow::conflict_copy_arriving_is_merged_and_moved_away()
{
    QFETCH(QString, password);
    QFETCH(QString, language);
    const std::string pw = to_utf8(password);
    WindowFixture f;
    Json config = Json::object();
    config["language"] = to_utf8(language);
    f.write_global_config(config);
    const fs::path file = open_notebook(f, pw);
    QuillstackApp &w = f.w();
    // This machine changed Y and saved while the other, offline, changed X.
    type_into(w, "Y", "\ny3 minha");
    QVERIFY(w._save_file());
    const std::string mine = notes_on_disk(file, pw);

    // Back online, the sync program keeps theirs as the notebook and renames ours beside it.
    const fs::path copy = file.parent_path() / "caderno ação.sync-conflict-20270104-215000-ABCDEF1.tessary";
    fs::copy_file(file, copy);
    other_machine_writes(f, file, THEIRS_X, pw);

    QTRY_VERIFY(!fs::exists(copy));
    QTRY_VERIFY(!w._modified);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(notes_on_disk(file, pw), std::string("X=x1 do outro|x2\nY=y1|y2|y3 minha\nZ=z\n"));
    QCOMPARE(note(w, "Y")->content(), std::string("y1\ny2\ny3 minha"));
    const fs::path kept = data_folder() / "merged-copies" / copy.filename();
    QVERIFY(fs::exists(kept));
    QCOMPARE(notes_on_disk(kept, pw), mine);
    QVERIFY(w._status_var->text().contains(WindowFixture::q(copy.filename())));
}

void TestMergeWindow::late_picture_is_kept_then_shown()
{
    WindowFixture f;
    const fs::path file = open_notebook(f, "");
    QuillstackApp &w = f.w();
    fs::create_directories(file.parent_path() / "images");
    QVERIFY(QImage(8, 8, QImage::Format_RGB32).save(WindowFixture::q(file.parent_path() / "images" / "antiga.png")));
    w._select_node(note(w, "Z"));

    // The other machine placed a picture in Z; the notebook arrives first.
    const char *with_picture = R"({"notes": [{"title": "X", "content": "x1\nx2"}, {"title": "Y", "content":
        "y1\ny2"}, {"title": "Z", "content": "z\n[[IMG:foto.png]]\nfim", "images": ["foto.png"], "docs": []}],
        "last_note": 3})";
    other_machine_writes(f, file, with_picture, "");
    QTRY_COMPARE(w._current_node ? w._current_node->content() : std::string(), std::string("z\n[[IMG:foto.png]]\nfim"));
    const std::string arrived = read_all(file);
    QCOMPARE(w._current_node->names(AttachmentKind::Image), std::vector<std::string>{"foto.png"});
    QVERIFY(w._missing_shown.contains("foto.png"));
    QCOMPARE(shown_errors(w), QStringList{QStringLiteral("[foto.png: ainda não chegou ao disco]")});
    // Another note and back: still listed, said missing, nothing written.
    w._select_node(note(w, "X"));
    w._select_node(note(w, "Z"));
    QVERIFY(w._status_var->text().contains(QStringLiteral("foto.png")));
    QCOMPARE(w._current_node->names(AttachmentKind::Image), std::vector<std::string>{"foto.png"});
    QCOMPARE(read_all(file), arrived);
    QVERIFY(!w._modified);

    // The picture arrives: shown in its place.
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const fs::path partial = file.parent_path() / "images" / ".foto.png.tmp";
    QVERIFY(picture.save(WindowFixture::q(partial), "PNG"));
    fs::rename(partial, file.parent_path() / "images" / "foto.png");
    QTRY_VERIFY(w._missing_shown.empty());
    QVERIFY(w._tk_images.contains(QStringLiteral("foto.png")));
    QCOMPARE(read_all(file), arrived);
    // Edited and saved, the marker is where it was.
    QTextCursor c = w.editor->textCursor();
    c.movePosition(QTextCursor::End);
    c.insertText(QStringLiteral(" ok"));
    QVERIFY(w._save_file());
    QCOMPARE(notes_on_disk(file, ""), std::string("X=x1|x2\nY=y1|y2\nZ=z|[[IMG:foto.png]]|fim ok\n"));

    // The user's own Open prunes a missing picture as always.
    fs::remove(file.parent_path() / "images" / "foto.png");
    QVERIFY(w._load_file(path_to_utf8(file)));
    w._select_node(note(w, "Z"));
    QVERIFY(w._current_node->names(AttachmentKind::Image).empty());
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
}

void TestMergeWindow::a_notice_during_a_reload_waits_for_it()
{
    WindowFixture f;
    const fs::path file = open_notebook(f, "");
    QuillstackApp &w = f.w();
    fs::create_directories(file.parent_path() / "images");
    QVERIFY(QImage(8, 8, QImage::Format_RGB32).save(WindowFixture::q(file.parent_path() / "images" / "antiga.png")));
    w._select_node(note(w, "Z"));
    install_credential_store(std::make_unique<SlowStore>());

    // The reload this change brings waits for the store; the folder's other notices come meanwhile.
    other_machine_writes(f, file, R"({"notes": [{"title": "X", "content": "x1\nx2"}, {"title": "Y", "content":
        "y1\ny2"}, {"title": "Z", "content": "z\n[[IMG:foto.png]]", "images": ["foto.png"], "docs": []}],
        "last_note": 3})",
                         "");
    const std::string arrived = read_all(file);
    QTRY_VERIFY(w._current_node && w._current_node->content() == "z\n[[IMG:foto.png]]" && !w._reloading);
    // Whatever the notices did after it: the picture on its way is still listed, nothing was written.
    QTRY_VERIFY(w._missing_shown.contains("foto.png"));
    QCOMPARE(w._current_node->names(AttachmentKind::Image), std::vector<std::string>{"foto.png"});
    QCOMPARE(read_all(file), arrived);
    QVERIFY(!w._modified);
    install_credential_store(std::make_unique<FakeCredentialStore>(f.credentials));
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
}

void TestMergeWindow::through_a_sync_engine_unsaved_work_merges()
{
    WindowFixture f;
    SyncPair pair(f.path("pair"));
    QVERIFY(pair.up);
    const fs::path a = pair.folder('a') / "caderno ação.tessary", b = pair.folder('b') / "caderno ação.tessary";
    f.write_notebook(a, V1);
    QCOMPARE(pair.run({QStringLiteral("wait")}), 0);
    f.open();
    QuillstackApp &w = f.w();
    QVERIFY(w._load_file(path_to_utf8(a)));
    type_into(w, "Y", "\ny3 minha");

    // Machine B saves its change of X; it reaches this window, which merges and saves; that reaches B.
    f.prompts().answer_choice(QStringLiteral("Mesclar"));
    other_machine_writes(f, b, THEIRS_X, "");
    QTRY_VERIFY_WITH_TIMEOUT(f.prompts().count(Ask::Choice) == 1 && !w._modified, 30000);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(pair.run({QStringLiteral("wait")}), 0);
    for (const fs::path &side : {a, b})
        QCOMPARE(notes_on_disk(side, ""), std::string("X=x1 do outro|x2\nY=y1|y2|y3 minha\nZ=z\n"));
}

void TestMergeWindow::through_a_sync_engine_a_late_picture_is_kept()
{
    WindowFixture f;
    SyncPair pair(f.path("pair"));
    QVERIFY(pair.up);
    const fs::path a = pair.folder('a') / "caderno ação.tessary", b = pair.folder('b') / "caderno ação.tessary";
    f.write_notebook(a, V1);
    fs::create_directories(pair.folder('a') / "images");
    QVERIFY(QImage(8, 8, QImage::Format_RGB32).save(WindowFixture::q(pair.folder('a') / "images" / "antiga.png")));
    QCOMPARE(pair.run({QStringLiteral("wait")}), 0);
    // This machine receives slowly, smallest files first: the notebook comes before its picture.
    QCOMPARE(pair.run({QStringLiteral("limit"), QStringLiteral("a"), QStringLiteral("300")}), 0);
    f.open();
    QuillstackApp &w = f.w();
    QVERIFY(w._load_file(path_to_utf8(a)));
    w._select_node(note(w, "Z"));

    // Machine B places a big picture (noise does not compress) in Z and saves.
    QImage picture(700, 700, QImage::Format_RGB32);
    std::mt19937 noise(7);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, noise() | 0xff000000u);
    fs::create_directories(pair.folder('b') / "images");
    const fs::path partial = pair.folder('b') / "images" / ".foto.png.tmp";
    QVERIFY(picture.save(WindowFixture::q(partial), "PNG"));
    fs::rename(partial, pair.folder('b') / "images" / "foto.png");
    other_machine_writes(f, b, R"({"notes": [{"title": "X", "content": "x1\nx2"}, {"title": "Y", "content":
        "y1\ny2"}, {"title": "Z", "content": "z\n[[IMG:foto.png]]", "images": ["foto.png"], "docs": []}],
        "last_note": 3})",
                         "");
    const std::string theirs = read_all(b);

    // The notebook arrives first: the picture is listed and shown as missing, and nothing is written for it.
    QTRY_VERIFY_WITH_TIMEOUT(w._missing_shown.contains("foto.png"), 30000);
    QCOMPARE(w._current_node->names(AttachmentKind::Image), std::vector<std::string>{"foto.png"});
    // Then the picture: shown in its place.
    QTRY_VERIFY_WITH_TIMEOUT(w._missing_shown.empty() && w._tk_images.contains(QStringLiteral("foto.png")), 60000);
    QCOMPARE(pair.run({QStringLiteral("wait")}), 0);
    QCOMPARE(read_all(a), theirs);
    QCOMPARE(read_all(b), theirs);
    QVERIFY(!w._modified);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
}

QTEST_MAIN(TestMergeWindow)
#include "test_merge_window.moc"
