// Attachments leaving and coming back into the editor by any edit: keys with modifiers, cutting, typing over a
// selection, undo and redo, dragging inside the editor; their files are deleted only by the save that no longer
// lists them anywhere.
#include "tests/gui/support/attachments_support.h"

#include "notebook/notebook_file.h"
#include "notebook/strings.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QtTest>

#include <set>

using namespace tessary;
using namespace tessary::testing;
namespace fs = std::filesystem;

namespace {

// Note A: a picture and a button inside words, a shared picture also listed by note B; note B lists its own.
const char *const NOTEBOOK = R"({"notes": [
  {"title": "A", "content": "ab[[IMG:p.png]]cd ef[[DOC:r.pdf]]gh [[IMG:shared.png]]ij",
   "images": ["p.png", "shared.png"], "docs": ["r.pdf"]},
  {"title": "B", "content": "b", "images": ["shared.png"], "docs": []}], "last_note": 0})";

struct Book
{
    WindowFixture f;
    fs::path notebook, images, docs;

    Book()
    {
        f.open();
        notebook = f.path("nb/book.tessary");
        images = notebook.parent_path() / "images";
        docs = notebook.parent_path() / "docs";
        make_picture(images / "p.png", PictureKind::PngAlpha, 20, 20, 1);
        make_picture(images / "shared.png", PictureKind::PngAlpha, 20, 20, 2);
        make_file(docs / "r.pdf", "%PDF");
        open_notebook(f, NOTEBOOK);
        show_note(w(), a());
    }
    QuillstackApp &w() { return f.w(); }
    NoteNode *a() { return f.w()._data.notes[0].get(); }

    // The names shown in the editor now, as "IMG:name" / "DOC:name".
    std::set<std::string> shown() const
    {
        std::set<std::string> out;
        for (const EditorObject &o : all_objects(f.window->editor->document()))
            out.insert((o.kind == AttachmentKind::Image ? "IMG:" : "DOC:") + to_utf8(o.name));
        return out;
    }
    std::set<std::string> listed()
    {
        std::set<std::string> out;
        for (const std::string &n : a()->names(AttachmentKind::Image))
            out.insert("IMG:" + n);
        for (const std::string &n : a()->names(AttachmentKind::Doc))
            out.insert("DOC:" + n);
        return out;
    }
    bool file(const std::string &tagged) const
    {
        const bool image = tagged.starts_with("IMG:");
        return fs::exists((image ? images : docs) / tagged.substr(4));
    }
};

void place_cursor(QuillstackApp &w, int position, int anchor = -1)
{
    QTextCursor c(w.editor->document());
    c.setPosition(anchor < 0 ? position : anchor);
    if (anchor >= 0)
        c.setPosition(position, QTextCursor::KeepAnchor);
    w.editor->setTextCursor(c);
}

const std::set<std::string> ALL{"IMG:p.png", "IMG:shared.png", "DOC:r.pdf"};

} // namespace

class TestEditorRemovals : public QObject
{
    Q_OBJECT

private slots:
    void init() { init_locale("pt_BR"); }
    void every_removing_key_data();
    void every_removing_key();
    void undo_brings_removed_objects_back_whole();
    void removal_deletes_the_file_only_at_the_save();
    void quitting_without_saving_deletes_nothing();
    void drag_inside_the_editor_carries_its_objects();
};

void TestEditorRemovals::every_removing_key_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("anchor"); // -1: no selection
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("typed"); // typed instead of the key when not empty
    // Positions: a=0 b=1 [p]=2 c=3 d=4 ' '=5 e=6 f=7 [r]=8 g=9 h=10 ' '=11 [shared]=12 i=13 j=14
    QTest::newRow("plain Delete before the picture") << 2 << -1 << int(Qt::Key_Delete) << 0 << "";
    QTest::newRow("plain BackSpace after the button") << 9 << -1 << int(Qt::Key_Backspace) << 0 << "";
    QTest::newRow("Shift+Delete, no selection") << 2 << -1 << int(Qt::Key_Delete) << int(Qt::ShiftModifier) << "";
    QTest::newRow("Shift+BackSpace after the picture")
        << 3 << -1 << int(Qt::Key_Backspace) << int(Qt::ShiftModifier) << "";
    QTest::newRow("Alt+BackSpace after the picture") << 3 << -1 << int(Qt::Key_Backspace) << int(Qt::AltModifier) << "";
    QTest::newRow("Ctrl+Delete over a word with a picture")
        << 0 << -1 << int(Qt::Key_Delete) << int(Qt::ControlModifier) << "";
    QTest::newRow("Ctrl+BackSpace over a word with a button")
        << 11 << -1 << int(Qt::Key_Backspace) << int(Qt::ControlModifier) << "";
    QTest::newRow("Ctrl+BackSpace at the end") << 15 << -1 << int(Qt::Key_Backspace) << int(Qt::ControlModifier) << "";
    QTest::newRow("Shift+Delete over a selection (cut)")
        << 9 << 1 << int(Qt::Key_Delete) << int(Qt::ShiftModifier) << "";
    QTest::newRow("Ctrl+X over a selection") << 13 << 7 << int(Qt::Key_X) << int(Qt::ControlModifier) << "";
    QTest::newRow("typing over a selection") << 15 << 0 << 0 << 0 << "zz";
}

// Whatever the key does to the text, a name stays listed exactly while its object is in the text, and the next
// save deletes exactly the files no note lists any more.
void TestEditorRemovals::every_removing_key()
{
    QFETCH(int, position);
    QFETCH(int, anchor);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, typed);
    Book b;
    QuillstackApp &w = b.w();
    QVERIFY(b.f.show());
    QCOMPARE(b.shown(), ALL);
    place_cursor(w, position, anchor);
    if (typed.isEmpty())
        QTest::keyClick(w.editor, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    else
        QTest::keyClicks(w.editor, typed);
    const std::set<std::string> shown = b.shown();
    QCOMPARE(b.listed(), shown);
    for (const std::string &name : ALL)
        QVERIFY2(b.file(name), name.c_str()); // nothing is deleted before the save
    QVERIFY(w._save_file());
    for (const std::string &name : ALL) {
        const bool used = shown.contains(name) || name == "IMG:shared.png"; // note B lists it
        QCOMPARE(b.file(name), used);
    }
    QVERIFY2(b.f.prompts().done(), qPrintable(b.f.prompts().report()));
}

void TestEditorRemovals::undo_brings_removed_objects_back_whole()
{
    Book b;
    QuillstackApp &w = b.w();
    QVERIFY(b.f.show());
    QTest::keyClick(w.editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w.editor, Qt::Key_Delete);
    QVERIFY(b.shown().empty());
    QVERIFY(b.listed().empty());
    QTest::keyClick(w.editor, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(b.shown(), ALL);
    QCOMPARE(b.listed(), ALL);
    QVERIFY(w._tk_images.contains(QStringLiteral("p.png"))); // the picture shows again
    QVERIFY(w._save_file());
    for (const std::string &name : ALL)
        QVERIFY2(b.file(name), name.c_str());
    const Json saved = b.f.read_notebook(b.notebook);
    QCOMPARE(saved["notes"][0]["content"].get<std::string>(),
             std::string(Json::parse(NOTEBOOK)["notes"][0]["content"]));
    QCOMPARE(saved["notes"][0]["images"], Json::parse(R"(["p.png", "shared.png"])"));

    // Redo removes them again; the save after it deletes what nobody lists.
    QTest::keyClick(w.editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(b.listed().empty());
    QVERIFY(w._save_file());
    QVERIFY(!b.file("IMG:p.png"));
    QVERIFY(!b.file("DOC:r.pdf"));
    QVERIFY(b.file("IMG:shared.png"));
}

// A picture inserted from a file and deleted again: the file goes with the save, not with the key.
void TestEditorRemovals::removal_deletes_the_file_only_at_the_save()
{
    Book b;
    QuillstackApp &w = b.w();
    QVERIFY(b.f.show());
    w._ask_image_options = [](const QString &) { return std::optional<std::pair<int, int>>({800, 85}); };
    const fs::path source = b.f.path("src/new.png");
    QVERIFY(make_picture(source, PictureKind::PngAlpha, 30, 30, 9));
    place_cursor(w, 15);
    b.f.prompts().answer_open(path_to_qstring(source), QStringLiteral("Selecionar imagem"));
    w._insert_image();
    QVERIFY(b.listed().contains("IMG:new.png"));
    QVERIFY(b.file("IMG:new.png"));
    QTest::keyClick(w.editor, Qt::Key_Backspace); // the line break after the picture
    QTest::keyClick(w.editor, Qt::Key_Backspace); // the picture
    QVERIFY(!b.listed().contains("IMG:new.png"));
    QVERIFY(b.file("IMG:new.png"));
    QVERIFY(w._save_file());
    QVERIFY(!b.file("IMG:new.png"));
    QVERIFY(!b.f.read_notebook(b.notebook).dump().contains("new.png"));
}

void TestEditorRemovals::quitting_without_saving_deletes_nothing()
{
    Book b;
    QuillstackApp &w = b.w();
    QVERIFY(b.f.show());
    const std::string saved_before = read_all(b.notebook);
    QTest::keyClick(w.editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w.editor, Qt::Key_Delete);
    QVERIFY(b.listed().empty());
    b.f.prompts().answer_yes_no_cancel(Answer::No, QStringLiteral("Sair"));
    w._quit();
    QVERIFY2(b.f.prompts().done(), qPrintable(b.f.prompts().report()));
    for (const std::string &name : ALL)
        QVERIFY2(b.file(name), name.c_str());
    QCOMPARE(read_all(b.notebook), saved_before);

    // Opening another notebook instead of saving deletes nothing either.
    Book c;
    QuillstackApp &w2 = c.w();
    QVERIFY(c.f.show());
    QTest::keyClick(w2.editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w2.editor, Qt::Key_Delete);
    const fs::path other = c.f.path("nb/other.tessary");
    c.f.write_notebook(other, R"({"notes": [{"title": "Z", "content": ""}]})");
    c.f.prompts().answer_yes_no(true, QStringLiteral("Descartar"));
    c.f.prompts().answer_open(WindowFixture::q(other), QStringLiteral("Abrir caderno"));
    w2._open_file();
    QVERIFY2(c.f.prompts().done(), qPrintable(c.f.prompts().report()));
    QVERIFY(w2._save_file());
    for (const std::string &name : ALL)
        QVERIFY2(c.file(name), name.c_str());
}

// A drag never starts from a selection that holds objects (it would carry their text only): a press inside such a
// selection places the cursor as a press outside it does. A selection of text alone can still be dragged.
void TestEditorRemovals::drag_inside_the_editor_carries_its_objects()
{
    Book b;
    QuillstackApp &w = b.w();
    QVERIFY(b.f.show());
    struct Case
    {
        int anchor, position; // the selection
        bool holds_object;
    };
    for (const Case &c : {Case{1, 4, true}, Case{9, 11, false}}) {
        place_cursor(w, c.position, c.anchor);
        QTextCursor middle(w.editor->document());
        middle.setPosition(c.anchor + 1);
        const QRect r = w.editor->cursorRect(middle);
        const QPoint inside(r.center().x() + 1, r.center().y());
        QTest::mousePress(w.editor->viewport(), Qt::LeftButton, {}, inside);
        QCOMPARE(w.editor->textCursor().hasSelection(), !c.holds_object);
        QTest::mouseRelease(w.editor->viewport(), Qt::LeftButton, {}, inside);
        QCOMPARE(b.shown(), ALL);
        QCOMPARE(flushed(w), std::string(Json::parse(NOTEBOOK)["notes"][0]["content"]));
    }
}

QTEST_MAIN(TestEditorRemovals)
#include "test_editor_removals.moc"
