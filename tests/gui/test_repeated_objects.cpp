// A document or picture placed again into a note that already shows it (pasted, dropped): every placement stays,
// through leaving the note, saving and opening again; the note lists the name once, and taking one placement
// out keeps the name and the file while another stands.
#include "tests/gui/support/attachments_support.h"

#include "app/embedded_objects.h"
#include "notebook/strings.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QtTest>

using namespace tessary;
using namespace tessary::testing;
namespace fs = std::filesystem;

namespace {

// Note A shows a document and a picture between words; note B is empty.
const char *const NOTEBOOK = R"({"notes": [
  {"title": "A", "content": "antes [[DOC:a.txt]] meio [[IMG:laranja.png]]\ndepois",
   "images": ["laranja.png"], "docs": ["a.txt"], "children": []},
  {"title": "B", "content": "", "children": []}], "last_note": 0})";

struct Book
{
    WindowFixture f;
    fs::path notebook, images, docs, sources;

    Book()
    {
        f.open();
        notebook = f.path("nb/book.tessary");
        images = notebook.parent_path() / "images";
        docs = notebook.parent_path() / "docs";
        sources = f.path("src");
        make_picture(images / "laranja.png", PictureKind::PngAlpha, 30, 20, 3);
        make_file(docs / "a.txt", "texto de a");
        // Byte copies of the stored files, as a user would take them from elsewhere.
        fs::create_directories(sources);
        fs::copy_file(images / "laranja.png", sources / "laranja.png");
        fs::copy_file(docs / "a.txt", sources / "a.txt");
        open_notebook(f, NOTEBOOK);
        show_note(w(), a());
    }
    QuillstackApp &w() { return f.w(); }
    NoteNode *a() { return f.w()._data.notes[0].get(); }
    NoteNode *b() { return f.w()._data.notes[1].get(); }
    QString status() const { return f.window->_status_var->text(); }
    fs::path stored(AttachmentKind kind, const std::string &name) const
    {
        return (kind == AttachmentKind::Image ? images : docs) / name;
    }
    // The editor's placements of the name, by position.
    std::vector<int> placements(AttachmentKind kind, const QString &name) const
    {
        std::vector<int> out;
        for (const EditorObject &o : all_objects(f.window->editor->document()))
            if (o.kind == kind && o.name == name)
                out.push_back(o.position);
        return out;
    }
};

int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

void drop_files(QuillstackApp &w, const QList<QUrl> &urls, int position)
{
    QTextCursor c(w.editor->document());
    c.setPosition(position);
    const QPoint pos = w.editor->cursorRect(c).center();
    QMimeData mime;
    mime.setUrls(urls);
    QWidget *viewport = w.editor->viewport();
    QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(pos, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &move);
    QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &drop);
    QVERIFY(drop.isAccepted());
}

} // namespace

class TestRepeatedObjects : public QObject
{
    Q_OBJECT

private slots:
    void init() { init_locale("pt_BR"); }
    void placed_again_keeps_both_data();
    void placed_again_keeps_both();
    void removing_one_placement_keeps_the_file_data();
    void removing_one_placement_keeps_the_file();
    void either_placement_is_copied();
};

void TestRepeatedObjects::placed_again_keeps_both_data()
{
    QTest::addColumn<bool>("image");
    QTest::addColumn<bool>("by_drop");
    QTest::newRow("document pasted") << false << false;
    QTest::newRow("document dropped") << false << true;
    QTest::newRow("picture pasted") << true << false;
    QTest::newRow("picture dropped") << true << true;
}

void TestRepeatedObjects::placed_again_keeps_both()
{
    QFETCH(bool, image);
    QFETCH(bool, by_drop);
    Book book;
    QuillstackApp &w = book.w();
    const AttachmentKind kind = image ? AttachmentKind::Image : AttachmentKind::Doc;
    const std::string name = image ? "laranja.png" : "a.txt";
    const std::string marker = image ? "[[IMG:laranja.png]]" : "[[DOC:a.txt]]";
    const QList<QUrl> urls{QUrl::fromLocalFile(path_to_qstring(book.sources / name))};

    const int end = w.editor->document()->characterCount() - 1;
    if (by_drop) {
        drop_files(w, urls, end);
    } else {
        auto *mime = new QMimeData;
        mime->setUrls(urls);
        QApplication::clipboard()->setMimeData(mime);
        QTextCursor c = w.editor->textCursor();
        c.setPosition(end);
        w.editor->setTextCursor(c);
        QTest::keyClick(w.editor, Qt::Key_V, Qt::ControlModifier);
    }
    // The stored file is the placing rule's "existing" one: nothing new is written.
    QCOMPARE(book.status(), image ? QStringLiteral("Imagem 'laranja.png' já existe — reutilizada.")
                                  : QStringLiteral("Documento 'a.txt' já existe — reutilizado."));
    QVERIFY(!fs::exists(book.stored(kind, image ? "laranja_1.png" : "a_1.txt")));
    QCOMPARE(book.placements(kind, to_qstring(name)).size(), std::size_t(2));
    QCOMPARE(book.a()->names(kind), std::vector<std::string>{name}); // listed once

    // Leaving the note and coming back: both placements are still there.
    show_note(w, book.b());
    QCOMPARE(count_of(book.a()->content(), marker), 2);
    show_note(w, book.a());
    QCOMPARE(book.placements(kind, to_qstring(name)).size(), std::size_t(2));

    // Saved and opened again: the file lists the name once and holds both markers.
    QVERIFY(w._save_file());
    const Json saved = book.f.read_notebook(book.notebook);
    const Json &note = saved["notes"][0];
    QCOMPARE(note[image ? "images" : "docs"], Json::array({name}));
    QCOMPARE(count_of(note["content"].get<std::string>(), marker), 2);
    QVERIFY(w._load_file(path_to_utf8(book.notebook)));
    show_note(w, w._data.notes[0].get());
    QCOMPARE(book.placements(kind, to_qstring(name)).size(), std::size_t(2));
    QCOMPARE(count_of(flushed(w), marker), 2);
    QVERIFY(fs::exists(book.stored(kind, name)));
    QVERIFY2(book.f.prompts().done(), qPrintable(book.f.prompts().report()));
}

void TestRepeatedObjects::removing_one_placement_keeps_the_file_data()
{
    QTest::addColumn<bool>("image");
    QTest::addColumn<bool>("by_menu"); // else by the Delete key over a selection holding it
    QTest::newRow("document, menu") << false << true;
    QTest::newRow("document, key") << false << false;
    QTest::newRow("picture, menu") << true << true;
    QTest::newRow("picture, key") << true << false;
}

// Removing the second placement keeps the first, the name and the file; removing the last then removes the file
// as a removal of the only placement always did (at once by the menu, by the next save after a key).
void TestRepeatedObjects::removing_one_placement_keeps_the_file()
{
    QFETCH(bool, image);
    QFETCH(bool, by_menu);
    Book book;
    QuillstackApp &w = book.w();
    const AttachmentKind kind = image ? AttachmentKind::Image : AttachmentKind::Doc;
    const std::string name = image ? "laranja.png" : "a.txt";
    const QString qname = to_qstring(name);
    const std::string marker = image ? "[[IMG:laranja.png]]" : "[[DOC:a.txt]]";
    // A copy of the object at the start of the note, through the object clipboard.
    w._copy_item(kind, qname);
    show_note(w, book.a(), 0);
    QTest::keyClick(w.editor, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(count_of(flushed(w), marker), 2);
    QVERIFY(book.f.show());

    auto remove = [&](int position) {
        if (!by_menu) {
            select_range(w, position, position + 1);
            QTest::keyClick(w.editor, Qt::Key_Delete);
            return;
        }
        QTRY_VERIFY(object_viewport_rect(w.editor, position).has_value());
        const QPoint at = object_viewport_rect(w.editor, position)->center();
        const QString entry = image ? QStringLiteral("🗑 Remover imagem '%1'").arg(qname)
                                    : QStringLiteral("🗑 Remover documento '%1'").arg(qname);
        book.f.prompts().pick_menu(entry).answer_yes_no(true, QStringLiteral("Remover '%1' desta nota?").arg(qname));
        w._editor_context(at);
        QVERIFY2(book.f.prompts().done(), qPrintable(book.f.prompts().report()));
    };

    // The later placement (the one that stood there first) goes; the pasted one at the start stays.
    const std::vector<int> before = book.placements(kind, qname);
    QCOMPARE(before.size(), std::size_t(2));
    remove(before[1]);
    QCOMPARE(book.placements(kind, qname), std::vector<int>{before[0]});
    QCOMPARE(book.a()->names(kind), std::vector<std::string>{name});
    QVERIFY(fs::exists(book.stored(kind, name)));
    if (by_menu) {
        QCOMPARE(book.status(),
                 image ? QStringLiteral("Imagem 'laranja.png' removida deste lugar; a nota ainda a mostra em outro.")
                       : QStringLiteral("Documento 'a.txt' removido deste lugar; a nota ainda o mostra em outro."));
        // Written at once, as a removal through the menu is.
        const Json saved = book.f.read_notebook(book.notebook);
        QCOMPARE(count_of(saved["notes"][0]["content"].get<std::string>(), marker), 1);
        QCOMPARE(saved["notes"][0][image ? "images" : "docs"], Json::array({name}));
    }
    QVERIFY(w._save_file());
    QVERIFY(fs::exists(book.stored(kind, name)));
    QCOMPARE(count_of(book.f.read_notebook(book.notebook)["notes"][0]["content"].get<std::string>(), marker), 1);

    // The last placement: the name leaves the list and the file goes.
    remove(book.placements(kind, qname).at(0));
    QVERIFY(book.placements(kind, qname).empty());
    QVERIFY(!book.a()->lists(kind, name));
    if (!by_menu)
        QVERIFY(w._save_file());
    QVERIFY(!fs::exists(book.stored(kind, name)));
}

// Ctrl+C over a selection holding only the later placement of a name copies it, as it would the only one.
void TestRepeatedObjects::either_placement_is_copied()
{
    Book book;
    QuillstackApp &w = book.w();
    w._copy_item(AttachmentKind::Doc, QStringLiteral("a.txt"));
    show_note(w, book.a(), 0);
    QTest::keyClick(w.editor, Qt::Key_V, Qt::ControlModifier); // a.txt now stands first and in the middle
    w._internal_clipboard.clear();
    const std::vector<int> at = book.placements(AttachmentKind::Doc, QStringLiteral("a.txt"));
    QCOMPARE(at.size(), std::size_t(2));
    select_range(w, at[1] - 1, at[1] + 1);
    QTest::keyClick(w.editor, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(w._internal_clipboard,
             (std::vector<std::pair<AttachmentKind, QString>>{{AttachmentKind::Doc, QStringLiteral("a.txt")}}));
    show_note(w, book.b());
    QTest::keyClick(w.editor, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(flushed(w), "[[DOC:a.txt]]");
}

QTEST_MAIN(TestRepeatedObjects)
#include "test_repeated_objects.moc"
