// The window's writes under faults: Save As copying attachment folders, Save, and storing pictures and documents,
// into a read-only folder or onto a full disk. Each must tell the user and leave every file already there whole;
// no truncated copy may stay behind (a later Save As would take it for the real file and skip it).
#include "tests/gui/support/attachments_support.h"

#include "notebook/notebook_file.h"
#include "notebook/tree_state.h"

#include <QApplication>
#include <QtTest>

#include <fstream>
#include <map>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tessary;
using namespace tessary::testing;

namespace {

constexpr std::size_t KIB = 1024;

std::string noise(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string out(n, ' ');
    for (char &c : out)
        c = static_cast<char>('a' + gen() % 26);
    return out;
}

// A notebook whose file is well past the free space left on the small disk.
std::string big_notebook_json()
{
    return R"({"notes": [{"title": "A", "content": ")" + noise(200 * KIB, 1) +
           R"(", "images": [], "docs": [], "children": []}], "last_note": 1})";
}

std::map<std::string, std::string> snapshot(const fs::path &folder, const fs::path &skip = {})
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    if (!fs::exists(folder, ec))
        return out;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.path() != skip)
            out[fs::relative(entry.path(), folder).string()] =
                entry.is_directory() ? std::string("/") : read_all(entry.path());
    return out;
}

enum Fault
{
    ReadOnly,
    FullDisk
};

// The fault over one folder: permission bits for a normal user, the immutable flag for root (who ignores the
// bits), or a small tmpfs (root only). `ready` is false when it cannot be put in place here.
class FaultyFolder
{
public:
    FaultyFolder(Fault fault, const fs::path &folder) : _fault(fault), _folder(folder)
    {
        fs::create_directories(folder);
        if (fault == FullDisk)
            _mounted =
                ::geteuid() == 0 && ::mount("tessary-gui-test", folder.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0;
    }
    ~FaultyFolder()
    {
        lift();
        if (_mounted)
            ::umount2(_folder.c_str(), MNT_DETACH);
    }
    FaultyFolder(const FaultyFolder &) = delete;
    FaultyFolder &operator=(const FaultyFolder &) = delete;

    // Whether files can be put here before the fault strikes.
    bool usable() const { return _fault == ReadOnly || _mounted; }
    fs::path filler() const { return _folder / "filler"; }

    // Puts the fault in place; for a full disk, leaves `spare` bytes free.
    bool strike(std::size_t spare = 0)
    {
        if (_fault == FullDisk) {
            if (!_mounted)
                return false;
            struct statvfs st
            {
            };
            if (::statvfs(_folder.c_str(), &st) != 0)
                return false;
            const std::size_t free_bytes = static_cast<std::size_t>(st.f_bavail) * st.f_bsize;
            std::ofstream(filler(), std::ios::binary) << std::string(free_bytes > spare ? free_bytes - spare : 0, 'x');
            if (spare == 0) // the last partial block too
                if (std::FILE *f = std::fopen(filler().c_str(), "ab")) {
                    std::setvbuf(f, nullptr, _IONBF, 0);
                    while (std::fputc('x', f) != EOF) {
                    }
                    std::fclose(f);
                }
            return true;
        }
        if (::geteuid() != 0) {
            _struck = ::chmod(_folder.c_str(), 0555) == 0;
            return _struck;
        }
        _struck = std::system(("chattr +i '" + _folder.string() + "' 2>/dev/null").c_str()) == 0;
        return _struck;
    }
    void lift()
    {
        if (!_struck)
            return;
        if (::geteuid() != 0)
            ::chmod(_folder.c_str(), 0755);
        else
            (void)std::system(("chattr -i '" + _folder.string() + "' 2>/dev/null").c_str());
        _struck = false;
    }

private:
    Fault _fault;
    fs::path _folder;
    bool _mounted = false;
    bool _struck = false;
};

void add_fault_rows()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("read-only folder") << int(ReadOnly);
    QTest::newRow("full disk") << int(FullDisk);
}

} // namespace

class TestGuiFaults : public QObject
{
    Q_OBJECT

private slots:
    void save_as_into_faulty_folder_data() { add_fault_rows(); }
    void save_as_into_faulty_folder();
    void save_onto_faulty_folder_data() { add_fault_rows(); }
    void save_onto_faulty_folder();
    void attachment_stores_into_faulty_folder_data() { add_fault_rows(); }
    void attachment_stores_into_faulty_folder();
    void inputs_that_are_not_regular_files_data();
    void inputs_that_are_not_regular_files();
    void save_past_the_output_bound_keeps_the_window();
};

void TestGuiFaults::save_as_into_faulty_folder()
{
    QFETCH(int, fault);
    WindowFixture f;
    const fs::path old_nb = f.path("old/nb.tessary");
    f.write_notebook(old_nb, big_notebook_json());
    make_file(old_nb.parent_path() / "images" / "a.png", noise(300 * KIB, 2));
    make_file(old_nb.parent_path() / "docs" / "d.pdf", noise(300 * KIB, 3));
    const auto old_files = snapshot(old_nb.parent_path());

    const fs::path target = f.path("target");
    FaultyFolder faulty(Fault(fault), target);
    if (!faulty.usable())
        QSKIP("no tmpfs can be mounted here");
    const fs::path new_nb = target / "nb2.tessary";
    // Room for the folders and the start of each copy, not for a whole file.
    if (!faulty.strike(64 * KIB))
        QSKIP("the folder cannot be made read-only here");

    f.prompts()
        .answer_save(WindowFixture::q(new_nb))
        .expect_warning(QStringLiteral("'images/'"))
        .expect_warning(QStringLiteral("'docs/'"))
        .expect_error(QStringLiteral("Erro ao salvar"));
    QuillstackApp &w = f.open();
    QVERIFY(w._load_file(path_to_utf8(old_nb)));
    w._modified = true;
    QVERIFY(!w._save_as());
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(w._modified);
    faulty.lift();

    QVERIFY(snapshot(old_nb.parent_path()) == old_files);
    QVERIFY(!fs::exists(new_nb));
    // Whatever the copy left in the new folder is a whole copy; nothing truncated sits under a real name.
    for (const auto &[name, bytes] : snapshot(target, faulty.filler())) {
        if (bytes == "/")
            continue;
        auto it = old_files.find(name);
        QVERIFY2(it != old_files.end() && it->second == bytes, qPrintable(QString::fromStdString(name)));
    }
}

void TestGuiFaults::save_onto_faulty_folder()
{
    QFETCH(int, fault);
    WindowFixture f;
    const fs::path folder = f.path("here");
    FaultyFolder faulty(Fault(fault), folder);
    if (!faulty.usable())
        QSKIP("no tmpfs can be mounted here");
    const fs::path nb = folder / "nb.tessary";
    f.write_notebook(nb, R"({"notes": [{"title": "A", "content": "old"}], "last_note": 1})");
    const std::string before = read_all(nb);

    f.prompts().expect_error(QStringLiteral("Erro ao salvar"));
    QuillstackApp &w = f.open();
    QVERIFY(w._load_file(path_to_utf8(nb)));
    w._data.notes[0]->set_content(noise(200 * KIB, 4));
    w._modified = true;
    if (!faulty.strike())
        QSKIP("the folder cannot be made read-only here");
    QVERIFY(!w._save_file());
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(w._modified);
    faulty.lift();
    QCOMPARE(read_all(nb), before);
    const auto left = snapshot(folder, faulty.filler());
    QCOMPARE(left.size(), std::size_t(1)); // the notebook and nothing else
}

void TestGuiFaults::attachment_stores_into_faulty_folder()
{
    QFETCH(int, fault);
    WindowFixture f;
    const fs::path folder = f.path("nbdir");
    FaultyFolder faulty(Fault(fault), folder);
    if (!faulty.usable())
        QSKIP("no tmpfs can be mounted here");
    const fs::path source_dir = f.path("sources");
    const fs::path picture = source_dir / "foto.jpg";
    QVERIFY(make_picture(picture, PictureKind::Jpeg, 1200, 900, 3));
    const fs::path doc = source_dir / "relatorio.pdf";
    make_file(doc, noise(300 * KIB, 5));

    const fs::path nb = open_notebook(
        f, R"({"notes": [{"title": "A", "content": "", "images": [], "docs": [], "children": []}], "last_note": 1})",
        "nbdir/nb.tessary");
    QuillstackApp &w = f.w();
    w._ask_image_options = [](const QString &) { return std::optional<std::pair<int, int>>({800, 85}); };
    show_note(w, w._data.notes[0].get());
    const auto before = snapshot(folder);
    if (!faulty.strike())
        QSKIP("the folder cannot be made read-only here");

    f.prompts()
        .answer_open(path_to_qstring(picture), QStringLiteral("Selecionar imagem"))
        .expect_error(QStringLiteral("Não foi possível processar a imagem"))
        .answer_open(path_to_qstring(doc), QStringLiteral("Selecionar documento"))
        .expect_error(QStringLiteral("Não foi possível inserir documento"));
    w._insert_image();
    w._insert_doc();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(w._data.notes[0]->names(AttachmentKind::Image).empty());
    QVERIFY(w._data.notes[0]->names(AttachmentKind::Doc).empty());
    QCOMPARE(flushed(w), std::string());
    faulty.lift();

    // An attachment folder may have been made before the store failed; empty, it holds nothing to lose.
    auto after = snapshot(folder, faulty.filler());
    for (const char *made : {"images", "docs"})
        if (!before.contains(made) && after.contains(made) && fs::is_empty(folder / made))
            after.erase(made);
    QVERIFY(after == before);
}

void TestGuiFaults::inputs_that_are_not_regular_files_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("command");
    for (const char *kind : {"folder", "pipe"})
        for (const char *command : {"open", "import", "image", "doc"})
            QTest::newRow((std::string(kind) + " " + command).c_str()) << QString(kind) << QString(command);
}

// Picked in a file dialog, a folder or a named pipe is refused with the command's error; a pipe is never waited
// on, and the open notebook stays as it was.
void TestGuiFaults::inputs_that_are_not_regular_files()
{
    QFETCH(QString, kind);
    QFETCH(QString, command);
    WindowFixture f;
    const fs::path odd = f.path(kind == "folder" ? "odd/folder.tessary" : "odd/pipe.tessary");
    if (kind == "folder")
        fs::create_directories(odd);
    else
        QCOMPARE(::mkfifo(odd.c_str(), 0600), 0);
    const fs::path nb = open_notebook(
        f,
        R"({"notes": [{"title": "A", "content": "texto", "images": [], "docs": [], "children": []}], "last_note": 1})",
        "nbdir/nb.tessary");
    QuillstackApp &w = f.w();
    w._ask_image_options = [](const QString &) { return std::optional<std::pair<int, int>>({800, 85}); };
    show_note(w, w._data.notes[0].get());
    ::alarm(30); // a read that waited on the pipe would hang the test

    if (command == "open") {
        f.prompts().answer_open(path_to_qstring(odd)).expect_error(QStringLiteral("Não foi possível abrir"));
        w._open_file();
    } else if (command == "import") {
        f.prompts()
            .answer_open(path_to_qstring(odd))
            .answer_save(path_to_qstring(f.path("odd/imported.tessary")))
            .expect_error();
        w._import_qsk();
        QVERIFY(!fs::exists(f.path("odd/imported.tessary")));
    } else if (command == "image") {
        f.prompts()
            .answer_open(path_to_qstring(odd))
            .expect_error(QStringLiteral("Não foi possível processar a imagem"));
        w._insert_image();
    } else {
        f.prompts()
            .answer_open(path_to_qstring(odd))
            .expect_error(QStringLiteral("Não foi possível inserir documento"));
        w._insert_doc();
    }
    ::alarm(0);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    const QString shown = f.prompts().asked.back().text;
    QVERIFY2(shown.contains(kind == "folder" ? "Is a directory" : "not a regular file"), qPrintable(shown));
    QCOMPARE(*w._filepath, path_to_utf8(nb));
    QVERIFY(w._data.notes[0]->names(AttachmentKind::Image).empty());
    QVERIFY(w._data.notes[0]->names(AttachmentKind::Doc).empty());
}

// A notebook nested 100,000 levels opens; its file would be gigabytes of indentation, so Save reports the bound
// and the window stays with its unsaved edit; quitting after that still writes a (empty) tree state.
void TestGuiFaults::save_past_the_output_bound_keeps_the_window()
{
    constexpr int DEPTH = 100'000;
    std::string json = "{\"notes\": [";
    for (int i = 0; i < DEPTH; ++i)
        json += "{\"title\": \"N" + std::to_string(i) + "\", \"children\": [";
    for (int i = 0; i < DEPTH; ++i)
        json += "]}";
    json += "]}";
    WindowFixture f;
    const fs::path nb = f.path("deep/nb.tessary");
    make_file(nb, json); // the program itself could not write it
    QuillstackApp &w = f.open();
    QVERIFY(w._load_file(path_to_utf8(nb)));
    QCOMPARE(w._data.notes.size(), std::size_t(1));
    w._data.notes[0]->set_content("editado");
    w._modified = true;
    const std::string before = read_all(nb);

    f.prompts().expect_error(QStringLiteral("Erro ao salvar"));
    QVERIFY(!w._save_file());
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY2(f.prompts().asked.back().text.contains("the output would pass 1024 MiB"),
             qPrintable(f.prompts().asked.back().text));
    QVERIFY(w._modified);
    QCOMPARE(read_all(nb), before);

    f.prompts().answer_yes_no_cancel(Answer::No);
    w._quit();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    const Json local = Json::parse(read_all(nb.parent_path() / ".quillstack.json"));
    QCOMPARE(local["tree_state"], tree_state_to_json(TreeState{}));
}

int main(int argc, char **argv)
{
    // Mounts made here stay inside this process and vanish with it, even when it crashes.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0)
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestGuiFaults tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_gui_faults.moc"
