// Ctrl+C and Ctrl+V in the editor: the object clipboard, pasting files and pictures from the system clipboard,
// and plain text in and out.
#include "tests/gui/support/attachments_support.h"

#include "notebook/strings.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace tessary;
using namespace tessary::testing;
namespace fs = std::filesystem;

namespace {

using Items = std::vector<std::pair<AttachmentKind, QString>>;

// Note A shows "t[[IMG:p.png]]u[[DOC:r.pdf]]v[[IMG:q.png]]w"; note B is empty. Both pictures and the document exist.
struct Clip
{
    WindowFixture f;
    fs::path notebook, images, docs;

    explicit Clip(const std::string &relative = "nb/book.tessary")
    {
        f.open();
        notebook = f.path(relative);
        images = notebook.parent_path() / "images";
        docs = notebook.parent_path() / "docs";
        make_picture(images / "p.png", PictureKind::PngAlpha, 30, 20, 1);
        make_picture(images / "q.png", PictureKind::PngAlpha, 30, 20, 2);
        make_file(docs / "r.pdf", "%PDF");
        Json j = Json::parse(R"({"notes": [
            {"title": "A", "content": "t[[IMG:p.png]]u[[DOC:r.pdf]]v[[IMG:q.png]]w",
             "images": ["q.png", "p.png"], "docs": ["r.pdf"], "children": []},
            {"title": "B", "content": "", "images": [], "docs": [], "children": []}], "last_note": 0})");
        open_notebook(f, j.dump(), relative);
        show_note(w(), &a());
        QApplication::clipboard()->setText(QStringLiteral("sentinel"));
    }
    QuillstackApp &w() { return f.w(); }
    NoteNode &a() { return *f.w()._data.notes[0]; }
    NoteNode &b() { return *f.w()._data.notes[1]; }
    void ctrl(Qt::Key key) { QTest::keyClick(w().editor, key, Qt::ControlModifier); }
    QString status() const { return f.window->_status_var->text(); }
    void cursor_at_end()
    {
        QTextCursor c = w().editor->textCursor();
        c.movePosition(QTextCursor::End);
        w().editor->setTextCursor(c);
    }
};

void set_clipboard_urls(const QStringList &paths)
{
    auto *mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls << QUrl::fromLocalFile(p);
    mime->setUrls(urls);
    QApplication::clipboard()->setMimeData(mime);
}

// Drags the data over the editor's viewport to pos and drops it there as another program would, the source
// offering a copy or a move; the action the drop was answered with, IgnoreAction when refused.
Qt::DropAction drop_on(QuillstackApp &w, const QMimeData &mime, QPoint pos, Qt::KeyboardModifiers mods = {})
{
    QWidget *viewport = w.editor->viewport();
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(pos, offered, &mime, Qt::LeftButton, mods);
    QApplication::sendEvent(viewport, &enter);
    if (!enter.isAccepted())
        return Qt::IgnoreAction;
    QDragMoveEvent move(pos, offered, &mime, Qt::LeftButton, mods);
    QApplication::sendEvent(viewport, &move);
    if (!move.isAccepted())
        return Qt::IgnoreAction;
    QDropEvent drop(QPointF(pos), offered, &mime, Qt::LeftButton, mods);
    QApplication::sendEvent(viewport, &drop);
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

// Where position stands in the editor's viewport.
QPoint point_of(QuillstackApp &w, int position)
{
    QTextCursor c(w.editor->document());
    c.setPosition(position);
    return w.editor->cursorRect(c).center();
}

QList<QUrl> file_urls(const std::vector<fs::path> &files)
{
    QList<QUrl> urls;
    for (const fs::path &f : files)
        urls << QUrl::fromLocalFile(path_to_qstring(f));
    return urls;
}

} // namespace

class TestObjectClipboard : public QObject
{
    Q_OBJECT

private slots:
    void init() { init_locale("pt_BR"); }

    void copy_collects_objects_data();
    void copy_collects_objects();
    void plain_text_copy_keeps_object_clipboard();
    void paste_objects_same_note_and_other_notebook();
    void paste_file_list();
    void paste_file_list_failures();
    void paste_picture();
    void plain_text_paste();
    void paste_over_a_selection_keeps_it();
    void another_programs_copy_takes_over();
    void paste_without_note_or_path();
    void drop_files_onto_the_editor();
    void drops_that_stay_text();
};

void TestObjectClipboard::copy_collects_objects_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<Items>("items");
    QTest::addColumn<QString>("status");
    // t=0 p.png=1 u=2 r.pdf=3 v=4 q.png=5 w=6
    QTest::newRow("text and one picture") << 0 << 2 << Items{{AttachmentKind::Image, "p.png"}}
                                          << "1 item(ns) copiado(s) — cole em outra nota com Ctrl+V.";
    QTest::newRow("object at the start is in") << 1 << 2 << Items{{AttachmentKind::Image, "p.png"}}
                                               << "1 item(ns) copiado(s) — cole em outra nota com Ctrl+V.";
    QTest::newRow("object at the end is out") << 2 << 3 << Items{} << "";
    // List order, images before documents: q.png is listed before p.png, the document comes last.
    QTest::newRow("everything") << 0 << 7
                                << Items{{AttachmentKind::Image, "q.png"},
                                         {AttachmentKind::Image, "p.png"},
                                         {AttachmentKind::Doc, "r.pdf"}}
                                << "3 item(ns) copiado(s) — cole em outra nota com Ctrl+V.";
    QTest::newRow("document before picture")
        << 3 << 6 << Items{{AttachmentKind::Image, "q.png"}, {AttachmentKind::Doc, "r.pdf"}}
        << "2 item(ns) copiado(s) — cole em outra nota com Ctrl+V.";
}

void TestObjectClipboard::copy_collects_objects()
{
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(Items, items);
    QFETCH(QString, status);
    Clip c;
    c.w()._status(QString());
    select_range(c.w(), start, end);
    c.ctrl(Qt::Key_C);
    QCOMPARE(c.w()._internal_clipboard, items);
    QCOMPARE(c.status(), status);
    // With objects found the text is not copied; without, the text (and no placeholder) is.
    QCOMPARE(QApplication::clipboard()->text(), items.empty() ? QStringLiteral("u") : QStringLiteral("sentinel"));
}

void TestObjectClipboard::plain_text_copy_keeps_object_clipboard()
{
    Clip c;
    c.w()._copy_item(AttachmentKind::Doc, "r.pdf");
    select_range(c.w(), 2, 5);                                      // "u", the button, "v"
    c.w()._current_node->remove_name(AttachmentKind::Doc, "r.pdf"); // an unlisted object is no item
    c.ctrl(Qt::Key_C);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("uv"));
    const QMimeData *mime = QApplication::clipboard()->mimeData();
    QCOMPARE(mime->formats(), QStringList{"text/plain"}); // no rich text carrying objects
    QVERIFY(c.w()._internal_clipboard ==
            (Items{{AttachmentKind::Doc, "r.pdf"}})); // our own copy keeps the object clipboard
    QVERIFY(!mime->text().contains(QChar::ObjectReplacementCharacter));
    // Cutting goes the same way.
    select_range(c.w(), 0, 2);
    c.ctrl(Qt::Key_X);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("t"));
    QCOMPARE(c.w()._internal_clipboard, (Items{{AttachmentKind::Doc, "r.pdf"}}));
    // The next Ctrl+V pastes the earlier item, not the text.
    c.cursor_at_end();
    c.ctrl(Qt::Key_V);
    QVERIFY(c.a().lists(AttachmentKind::Doc, "r.pdf"));
    // The button copied earlier still stands in the text: both placements are kept.
    QCOMPARE(all_objects(c.w().editor->document()).size(), std::size_t(3));
    QCOMPARE(flushed(c.w()), "u[[DOC:r.pdf]]v[[IMG:q.png]]w[[DOC:r.pdf]]");
    QCOMPARE(c.status(), QStringLiteral("1 item(ns) colado(s)."));
}

void TestObjectClipboard::paste_objects_same_note_and_other_notebook()
{
    Clip c;
    select_range(c.w(), 0, 7);
    c.ctrl(Qt::Key_C);
    // Same note: names not listed twice, objects shown twice, and the flush keeps every placement.
    c.cursor_at_end();
    c.ctrl(Qt::Key_V);
    QCOMPARE(c.a().names(AttachmentKind::Image), (std::vector<std::string>{"q.png", "p.png"}));
    QCOMPARE(all_objects(c.w().editor->document()).size(), std::size_t(6));
    QVERIFY(c.w()._modified);
    QCOMPARE(flushed(c.w()),
             "t[[IMG:p.png]]u[[DOC:r.pdf]]v[[IMG:q.png]]w\n[[IMG:q.png]]\n[[IMG:p.png]]\n[[DOC:r.pdf]]");

    // Another note of the same notebook shares the files.
    show_note(c.w(), &c.b());
    c.ctrl(Qt::Key_V);
    QCOMPARE(flushed(c.w()), "[[IMG:q.png]]\n[[IMG:p.png]]\n[[DOC:r.pdf]]");
    QCOMPARE(c.status(), QStringLiteral("3 item(ns) colado(s)."));

    // Another notebook in another folder: names added, missing pictures show nothing, the button shows.
    const fs::path other = c.f.path("elsewhere/second.tessary");
    c.f.write_notebook(other, R"({"notes": [{"title": "X", "content": "x"}], "last_note": 0})");
    c.w()._modified = false;
    QVERIFY(c.w()._load_file(path_to_utf8(other)));
    show_note(c.w(), c.w()._data.notes[0].get());
    c.cursor_at_end();
    c.ctrl(Qt::Key_V);
    NoteNode &x = *c.w()._data.notes[0];
    QCOMPARE(x.names(AttachmentKind::Image), (std::vector<std::string>{"q.png", "p.png"}));
    QCOMPARE(x.names(AttachmentKind::Doc), (std::vector<std::string>{"r.pdf"}));
    QCOMPARE(flushed(c.w()), "x[[DOC:r.pdf]]");
}

void TestObjectClipboard::paste_file_list()
{
    Clip c;
    const fs::path spaced = c.f.path("src/my photo.JPEG");
    QVERIFY(make_picture(spaced, PictureKind::Jpeg, 1500, 500));
    const fs::path gif = c.f.path("src/scan.gif");
    const bool have_gif = make_picture(gif, PictureKind::Gif, 40, 30);
    const fs::path report = c.f.path("src/Report 100%.pdf");
    make_file(report, "%PDF report");
    const fs::path zip = c.f.path("src/a.zip");
    make_file(zip, "PK");
    QStringList files{path_to_qstring(spaced), path_to_qstring(report), path_to_qstring(zip)};
    if (have_gif)
        files << path_to_qstring(gif);
    set_clipboard_urls(files);
    QVERIFY(QApplication::clipboard()->mimeData()->data("text/uri-list").contains("my%20photo.JPEG"));

    c.cursor_at_end();
    c.ctrl(Qt::Key_V);
    // Full size, quality 85, whatever the image dialog last used.
    const StoredPicture photo = stored_picture(c.images / "my photo.jpg");
    QCOMPARE(photo.format, QByteArray("jpeg"));
    QCOMPARE(photo.size, QSize(1500, 500));
    QProcess identify;
    identify.start(QStringLiteral("identify"),
                   {QStringLiteral("-format"), QStringLiteral("%Q"), path_to_qstring(c.images / "my photo.jpg")});
    if (identify.waitForFinished(10000) && identify.exitCode() == 0)
        QCOMPARE(identify.readAllStandardOutput().trimmed(), QByteArray("85"));
    QCOMPARE(read_all(c.docs / "Report 100%.pdf"), "%PDF report");
    QVERIFY(!fs::exists(c.docs / "a.zip") && !fs::exists(c.images / "a.zip"));
    std::vector<std::string> images{"q.png", "p.png", "my photo.jpg"};
    if (have_gif) {
        images.push_back("scan.png");
        QCOMPARE(stored_picture(c.images / "scan.png").format, QByteArray("png"));
    }
    QCOMPARE(c.a().names(AttachmentKind::Image), images);
    QCOMPARE(c.a().names(AttachmentKind::Doc), (std::vector<std::string>{"r.pdf", "Report 100%.pdf"}));
    QVERIFY(!c.w().editor->toPlainText().contains(QStringLiteral("file:"))); // nothing pasted as text
    QVERIFY(!c.w().editor->toPlainText().contains(QStringLiteral("photo")));

    // The same document again: existing.
    set_clipboard_urls({path_to_qstring(report)});
    c.ctrl(Qt::Key_V);
    QCOMPARE(c.status(), QStringLiteral("Documento 'Report 100%.pdf' já existe — reutilizado."));

    // Only a file of no kind we take: handled, nothing pasted, no message, no text.
    const QString before = c.w().editor->toPlainText();
    set_clipboard_urls({path_to_qstring(zip)});
    QVERIFY(c.w()._on_paste());
    QCOMPARE(c.w().editor->toPlainText(), before);
    QVERIFY(c.f.prompts().asked.empty());
}

void TestObjectClipboard::paste_file_list_failures()
{
    Clip c;
    // A damaged picture reports its own error, and the next file is still pasted.
    const fs::path bad = c.f.path("src/bad.png");
    make_file(bad, "not a png");
    const fs::path good = c.f.path("src/good.txt");
    make_file(good, "hello");
    set_clipboard_urls({path_to_qstring(bad), path_to_qstring(good)});
    c.f.prompts().expect_error(QStringLiteral("Não foi possível colar imagem"));
    QVERIFY(c.w()._on_paste());
    QVERIFY2(c.f.prompts().done(), qPrintable(c.f.prompts().report()));
    QVERIFY(c.a().lists(AttachmentKind::Doc, "good.txt"));
    QVERIFY(!c.a().lists(AttachmentKind::Image, "bad.png"));
    QCOMPARE(c.status(), QStringLiteral("Documento 'good.txt' colado."));

    // No attachment folder can be made (a file stands in its place): the paste ends without a message and the
    // standard text paste follows.
    Clip d("nb2/book.tessary");
    fs::remove_all(d.docs);
    make_file(d.docs, "a file, not a folder");
    set_clipboard_urls({path_to_qstring(good)});
    QVERIFY(!d.w()._on_paste());
    QVERIFY(d.f.prompts().asked.empty());
    QVERIFY(!d.a().lists(AttachmentKind::Doc, "good.txt"));
}

void TestObjectClipboard::paste_picture()
{
    QTemporaryDir tmp;
    const QByteArray old_tmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.path().toUtf8());
    Clip c;
    QApplication::clipboard()->setImage(test_image(50, 20, 7, true));
    c.cursor_at_end();
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    c.ctrl(Qt::Key_V);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    const auto names = c.a().names(AttachmentKind::Image);
    QCOMPARE(names.size(), std::size_t(3));
    const QString first = to_qstring(names[2]);
    bool named = false;
    for (qint64 s = before; s <= after; ++s)
        named = named || first == QStringLiteral("clipboard_%1.png").arg(s);
    QVERIFY2(named, qPrintable(first));
    QCOMPARE(c.status(), QStringLiteral("Imagem '%1' colada do clipboard.").arg(first));
    QCOMPARE(stored_picture(c.images / qstring_to_path(first)).size, QSize(50, 20));
    QVERIFY(c.w()._tk_images.contains(first));

    // The same picture again: stored once.
    c.ctrl(Qt::Key_V);
    QCOMPARE(c.status(), QStringLiteral("Imagem idêntica já existe como '%1' — reutilizada.").arg(first));
    QCOMPARE(c.a().names(AttachmentKind::Image).size(), std::size_t(3));

    // Another picture within the same second gets "_1"; a later second its own name.
    QApplication::clipboard()->setImage(test_image(50, 20, 8, true));
    c.ctrl(Qt::Key_V);
    const QString second = to_qstring(c.a().names(AttachmentKind::Image).back());
    QVERIFY2(second == QString(first).replace(QStringLiteral(".png"), QStringLiteral("_1.png")) ||
                 (second.startsWith(QStringLiteral("clipboard_")) && second.indexOf(u'_', 10) < 0),
             qPrintable(second));
    QVERIFY(fs::exists(c.images / qstring_to_path(first)));

    // The temporary PNG is gone in every case.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    // An attachment folder that cannot be made: the paste fails silently and leaves no temporary file behind.
    Clip d("nb2/book.tessary");
    fs::remove_all(d.images);
    make_file(d.images, "a file");
    QVERIFY(!d.w()._on_paste());
    QVERIFY(!d.w()._paste_image_from_pil(test_image(5, 5)).has_value());
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    qputenv("TMPDIR", old_tmp);
}

void TestObjectClipboard::plain_text_paste()
{
    Clip c;
    auto *mime = new QMimeData;
    mime->setHtml(QStringLiteral("<b>bold</b> <img src=\"x.png\">"));
    mime->setText(QStringLiteral("bold") + QChar(QChar::ObjectReplacementCharacter) + QStringLiteral("!"));
    QApplication::clipboard()->setMimeData(mime);
    c.cursor_at_end();
    c.ctrl(Qt::Key_V);
    QCOMPARE(flushed(c.w()), "t[[IMG:p.png]]u[[DOC:r.pdf]]v[[IMG:q.png]]wbold!");
    QTextCursor at(c.w().editor->document());
    at.setPosition(9);
    QVERIFY(!at.charFormat().font().bold());
    QCOMPARE(all_objects(c.w().editor->document()).size(), std::size_t(3)); // no object came in with the text
}

// Pasting objects over a selection inserts them at the cursor; the selected text and objects stay.
void TestObjectClipboard::paste_over_a_selection_keeps_it()
{
    Clip c;
    c.w()._internal_clipboard = {{AttachmentKind::Doc, "r.pdf"}, {AttachmentKind::Image, "q.png"}};
    select_range(c.w(), 0, 4); // "t", the picture p.png, "u", the button
    c.ctrl(Qt::Key_V);
    QCOMPARE(all_objects(c.w().editor->document()).size(), std::size_t(5));
    QVERIFY(c.a().lists(AttachmentKind::Image, "p.png"));
    // The pasted placements of r.pdf and q.png stand beside the earlier ones, which stay.
    QCOMPARE(flushed(c.w()), "t[[IMG:p.png]]u[[DOC:r.pdf]][[DOC:r.pdf]][[IMG:q.png]]\nv[[IMG:q.png]]w");
    QVERIFY(!c.w().editor->textCursor().hasSelection());
}

// The object clipboard holds until another program copies; then Ctrl+V pastes that, until the next object copy.
void TestObjectClipboard::another_programs_copy_takes_over()
{
    Clip c;
    c.w()._copy_item(AttachmentKind::Doc, "r.pdf");
    select_range(c.w(), 2, 3);
    c.ctrl(Qt::Key_C); // a text copy of our own keeps it
    QVERIFY(c.w()._internal_clipboard == (Items{{AttachmentKind::Doc, "r.pdf"}}));

    auto *elsewhere = new QMimeData; // as another program's copy arrives
    elsewhere->setText(QStringLiteral("from elsewhere"));
    QApplication::clipboard()->setMimeData(elsewhere);
    QVERIFY(c.w()._internal_clipboard.empty());
    c.cursor_at_end();
    c.ctrl(Qt::Key_V);
    QCOMPARE(flushed(c.w()), "t[[IMG:p.png]]u[[DOC:r.pdf]]v[[IMG:q.png]]wfrom elsewhere");

    c.w()._copy_item(AttachmentKind::Image, "p.png"); // a new object copy takes over again
    c.cursor_at_end();
    QVERIFY(c.w()._on_paste());
    QCOMPARE(c.status(), QStringLiteral("1 item(ns) colado(s)."));
}

// Files dropped from a file manager are pasted where they fall, as a pasted file list is, and stay with the file
// manager (a copy, even when it offered a move).
void TestObjectClipboard::drop_files_onto_the_editor()
{
    Clip c;
    show_note(c.w(), &c.b());
    c.w().editor->insertPlainText(QStringLiteral("abcd"));
    QVERIFY(c.f.show());
    const fs::path photo = c.f.path("src/my photo.JPEG");
    QVERIFY(make_picture(photo, PictureKind::Jpeg, 1500, 500));
    const fs::path report = c.f.path("src/report.pdf");
    make_file(report, "%PDF report");
    const fs::path zip = c.f.path("src/a.zip");
    make_file(zip, "PK");
    c.w()._copy_item(AttachmentKind::Image, "p.png"); // the object clipboard plays no part in a drop
    c.w()._modified = false;
    c.w()._search_entry->setFocus();
    QWidget file_manager; // the drag comes from another program's window, active until the drop
    file_manager.show();
    file_manager.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&file_manager));

    QMimeData files;
    files.setUrls(file_urls({photo, zip, report}));
    files.setText(path_to_qstring(photo)); // file managers offer the paths as text too
    QCOMPARE(drop_on(c.w(), files, point_of(c.w(), 2), Qt::ShiftModifier), Qt::CopyAction);
    QCOMPARE(flushed(c.w()), "ab\n[[IMG:my photo.jpg]]\n[[DOC:report.pdf]]cd");
    QCOMPARE(c.status(), QStringLiteral("Documento 'report.pdf' colado."));
    QVERIFY(c.w()._modified);
    QCOMPARE(c.b().names(AttachmentKind::Image), (std::vector<std::string>{"my photo.jpg"}));
    QCOMPARE(c.b().names(AttachmentKind::Doc), (std::vector<std::string>{"report.pdf"}));
    const StoredPicture stored = stored_picture(c.images / "my photo.jpg");
    QCOMPARE(stored.format, QByteArray("jpeg"));
    QCOMPARE(stored.size, QSize(1500, 500)); // full size, as a paste stores it
    QCOMPARE(read_all(c.docs / "report.pdf"), "%PDF report");
    QVERIFY(fs::exists(photo) && fs::exists(report) && fs::exists(zip));
    QVERIFY(!fs::exists(c.docs / "a.zip") && !fs::exists(c.images / "a.zip"));
    // The caret stands after what was dropped, in the editor.
    QTRY_VERIFY(c.w().isActiveWindow());
    QTRY_VERIFY(c.w().editor->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
    QCOMPARE(flushed(c.w()), "ab\n[[IMG:my photo.jpg]]\n[[DOC:report.pdf]]xcd");

    // The same document again is reported as a paste reports it; a file of no kind we take is taken as nothing.
    QMimeData again;
    again.setUrls(file_urls({report}));
    QCOMPARE(drop_on(c.w(), again, point_of(c.w(), 0)), Qt::CopyAction);
    QCOMPARE(c.status(), QStringLiteral("Documento 'report.pdf' já existe — reutilizado."));
    // Placed again: the earlier button stays beside the new one.
    QCOMPARE(flushed(c.w()), "[[DOC:report.pdf]]ab\n[[IMG:my photo.jpg]]\n[[DOC:report.pdf]]xcd");
    QMimeData other;
    other.setUrls(file_urls({zip}));
    QCOMPARE(drop_on(c.w(), other, point_of(c.w(), 1)), Qt::CopyAction);
    QCOMPARE(flushed(c.w()), "[[DOC:report.pdf]]ab\n[[IMG:my photo.jpg]]\n[[DOC:report.pdf]]xcd");
    QCOMPARE(all_objects(c.w().editor->document()).size(), std::size_t(3));
    QVERIFY(c.f.prompts().asked.empty());
}

// Drops that are not files the note takes keep the editor's own handling: text goes in where it falls, and
// files fall back to their text as a paste does without a note or a notebook path.
void TestObjectClipboard::drops_that_stay_text()
{
    struct Case
    {
        const char *what;
        bool saved, note_open, files, web_address;
        bool no_folder; // the documents folder cannot be made: a file stands in its place
        QString text;
        QString shown; // the editor's text after a drop at position 2 of "abcd"
    };
    const QString words = QStringLiteral("dropped words");
    const Case cases[] = {
        {"text", true, true, false, false, false, words, QStringLiteral("abdropped wordscd")},
        {"web address", true, true, false, true, false, QStringLiteral("https://example.org/a.png"),
         QStringLiteral("abhttps://example.org/a.pngcd")},
        {"files, no path", false, true, true, false, false, words, QStringLiteral("abdropped wordscd")},
        {"files, no note", true, false, true, false, false, words, QString()}, // the editor shows no note
        {"files, no attachment folder", true, true, true, false, true, words, QStringLiteral("abdropped wordscd")},
    };
    for (const Case &k : cases) {
        WindowFixture f;
        QuillstackApp &w = f.open();
        const std::string note = R"({"notes": [{"title": "A", "content": "abcd"}], "last_note": 0})";
        if (k.saved) {
            open_notebook(f, note);
        } else {
            w._data.append_note(NoteNode::make_new("new"));
            w._data.notes[0]->set_content("abcd");
        }
        show_note(w, w._data.notes[0].get());
        if (!k.note_open)
            w._enter_no_note_state();
        QVERIFY(f.show());
        const fs::path file = f.path("src/r.pdf");
        make_file(file, "%PDF");
        if (k.no_folder)
            make_file(f.path("nb/docs"), "a file, not a folder");
        QMimeData mime;
        if (k.files)
            mime.setUrls(file_urls({file}));
        if (k.web_address)
            mime.setUrls({QUrl(k.text)});
        mime.setText(k.text);
        const Qt::DropAction action = drop_on(w, mime, point_of(w, 2));
        QCOMPARE(w.editor->toPlainText(), k.shown);
        QVERIFY2((action == Qt::IgnoreAction) == !k.note_open, k.what);
        QVERIFY2(!fs::exists(file.parent_path().parent_path() / "nb" / "docs" / "r.pdf"), k.what);
        QVERIFY2(all_objects(w.editor->document()).empty(), k.what);
        QVERIFY2(f.prompts().asked.empty(), k.what);
    }
}

void TestObjectClipboard::paste_without_note_or_path()
{
    struct Case
    {
        const char *what;
        bool saved;
        bool note_open;
    };
    for (const Case &k : {Case{"no note", true, false}, Case{"no path", false, true}}) {
        WindowFixture f;
        QuillstackApp &w = f.open();
        if (k.saved)
            open_notebook(f, R"({"notes": [{"title": "A", "content": ""}], "last_note": 0})");
        else
            w._data.append_note(NoteNode::make_new("new"));
        if (k.note_open)
            show_note(w, w._data.notes[0].get());
        else
            w._enter_no_note_state();
        w._copy_item(AttachmentKind::Image, "p.png");
        QApplication::clipboard()->setText(QStringLiteral("plain"));
        QVERIFY2(!w._on_paste(), k.what);
        QTest::keyClick(w.editor, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(w.editor->toPlainText(), k.note_open ? QStringLiteral("plain") : QString()); // read-only: nothing
    }
}

QTEST_MAIN(TestObjectClipboard)
#include "test_object_clipboard.moc"
