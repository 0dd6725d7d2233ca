// Pasting from a real X clipboard that another program owns (xclip), as on a Linux desktop: a file list and a
// PNG picture, through the window's paste. Runs under a virtual X server; skipped without xclip or a display.
#include "tests/gui/support/attachments_support.h"

#include "notebook/strings.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QtTest>

using namespace tessary;
using namespace tessary::testing;
namespace fs = std::filesystem;

namespace {

const std::string ONE_NOTE =
    R"({"notes": [{"title": "A", "content": "x", "images": [], "docs": [], "children": []}], "last_note": 0})";

// xclip owning the clipboard with one target, in the foreground so that the test ends it.
class Owner
{
public:
    ~Owner()
    {
        if (_xclip.state() != QProcess::NotRunning) {
            _xclip.kill();
            _xclip.waitForFinished(5000);
        }
    }

    // Offers the bytes and waits until the window's clipboard sees the target.
    bool offer(const QString &target, const QByteArray &bytes)
    {
        _xclip.start(QStringLiteral("xclip"),
                     {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                      QStringLiteral("-t"), target, QStringLiteral("-i")});
        if (!_xclip.waitForStarted(5000))
            return false;
        _xclip.write(bytes);
        _xclip.closeWriteChannel();
        for (int i = 0; i < 100; ++i) {
            const QMimeData *mime = QApplication::clipboard()->mimeData();
            if (mime && mime->formats().contains(target))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

private:
    QProcess _xclip;
};

// Another program owning the clipboard with a picture and a text together, as a spreadsheet or a browser does:
// this test program started again as the owner.
class TwoTargetOwner
{
public:
    ~TwoTargetOwner()
    {
        if (_owner.state() != QProcess::NotRunning) {
            _owner.kill();
            _owner.waitForFinished(5000);
        }
    }

    bool offer(const QString &png_file, const QString &text)
    {
        _owner.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--own-clipboard"), png_file, text});
        if (!_owner.waitForStarted(5000))
            return false;
        for (int i = 0; i < 100; ++i) {
            const QMimeData *mime = QApplication::clipboard()->mimeData();
            if (mime && mime->hasImage() && mime->text() == text)
                return true;
            QTest::qWait(50);
        }
        return false;
    }

private:
    QProcess _owner;
};

// The owner's side: holds the clipboard until it is killed.
int own_clipboard(int argc, char **argv)
{
    QApplication app(argc, argv);
    auto *mime = new QMimeData;
    mime->setImageData(QImage(QString::fromLocal8Bit(argv[2])));
    mime->setText(QString::fromLocal8Bit(argv[3]));
    QApplication::clipboard()->setMimeData(mime);
    return app.exec();
}

} // namespace

class TestX11Clipboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            QSKIP("needs an X display");
        if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
            QSKIP("xclip is not installed");
    }
    void init() { init_locale("pt_BR"); }

    void paste_file_list();
    void paste_png();
    void picture_with_text_data();
    void picture_with_text();
    void another_program_takes_over_the_object_clipboard();
};

void TestX11Clipboard::paste_file_list()
{
    WindowFixture f;
    f.open();
    const fs::path photo = f.path("src/my photo 100%.png");
    QVERIFY(make_picture(photo, PictureKind::PngAlpha, 40, 30, 3));
    const fs::path report = f.path("src/relatório final.pdf");
    make_file(report, "%PDF report");
    const fs::path notebook = open_notebook(f, ONE_NOTE);
    QuillstackApp &w = f.w();
    show_note(w, w._data.notes[0].get());

    // As file managers offer it: percent-escaped file URLs, one a line.
    QByteArray list = QUrl::fromLocalFile(path_to_qstring(photo)).toEncoded() + "\r\n" +
                      QUrl::fromLocalFile(path_to_qstring(report)).toEncoded() + "\r\n";
    QVERIFY(list.contains("my%20photo%20100%25.png"));
    Owner owner;
    QVERIFY(owner.offer(QStringLiteral("text/uri-list"), list));

    QVERIFY(w._on_paste());
    const NoteNode &a = *w._data.notes[0];
    QCOMPARE(a.names(AttachmentKind::Image), (std::vector<std::string>{"my photo 100%.png"}));
    QCOMPARE(a.names(AttachmentKind::Doc), (std::vector<std::string>{"relatório final.pdf"}));
    QCOMPARE(stored_picture(notebook.parent_path() / "images" / "my photo 100%.png").size, QSize(40, 30));
    QCOMPARE(read_all(notebook.parent_path() / "docs" / "relatório final.pdf"), "%PDF report");
    QVERIFY(!w.editor->toPlainText().contains(QStringLiteral("file:")));
}

void TestX11Clipboard::paste_png()
{
    WindowFixture f;
    f.open();
    const fs::path notebook = open_notebook(f, ONE_NOTE);
    QuillstackApp &w = f.w();
    show_note(w, w._data.notes[0].get());

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(test_image(64, 48, 5, true).save(&buffer, "PNG"));
    Owner owner;
    QVERIFY(owner.offer(QStringLiteral("image/png"), png));

    QVERIFY(w._on_paste());
    const auto names = w._data.notes[0]->names(AttachmentKind::Image);
    QCOMPARE(names.size(), std::size_t(1));
    QVERIFY2(names[0].starts_with("clipboard_") && names[0].ends_with(".png"), names[0].c_str());
    QCOMPARE(w._status_var->text(), QStringLiteral("Imagem '%1' colada do clipboard.").arg(to_qstring(names[0])));
    const StoredPicture stored = stored_picture(notebook.parent_path() / "images" / path_from_utf8(names[0]));
    QCOMPARE(stored.format, QByteArray("png"));
    QCOMPARE(stored.size, QSize(64, 48));
    QVERIFY(w._tk_images.contains(to_qstring(names[0])));
}

// A copy that offers a picture and plain text: the text is what the user copied unless the text is only the
// picture's own address.
void TestX11Clipboard::picture_with_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("picture");
    QTest::newRow("spreadsheet cells") << "12\t13\n14\t15" << false;
    QTest::newRow("a sentence") << "Total of the quarter" << false;
    QTest::newRow("the picture's web address") << "https://example.com/img/cat.png" << true;
    QTest::newRow("the picture's file address") << "file:///tmp/shot.png" << true;
}

void TestX11Clipboard::picture_with_text()
{
    QFETCH(QString, text);
    QFETCH(bool, picture);
    WindowFixture f;
    f.open();
    const fs::path png = f.path("src/cells.png");
    QVERIFY(make_picture(png, PictureKind::PngAlpha, 40, 20, 4));
    open_notebook(f, ONE_NOTE);
    QuillstackApp &w = f.w();
    show_note(w, w._data.notes[0].get());
    TwoTargetOwner owner;
    QVERIFY(owner.offer(path_to_qstring(png), text));
    QCOMPARE(w._on_paste(), picture);
    QCOMPARE(w._data.notes[0]->names(AttachmentKind::Image).size(), std::size_t(picture ? 1 : 0));
    if (!picture) {
        w.editor->paste(); // what the editor does when the paste is not ours
        QVERIFY2(w.editor->toPlainText().endsWith(text), qPrintable(w.editor->toPlainText()));
    }
}

// An object copy holds until another program copies; from then on Ctrl+V pastes the other program's text.
void TestX11Clipboard::another_program_takes_over_the_object_clipboard()
{
    WindowFixture f;
    f.open();
    const std::string json = R"({"notes": [{"title": "A", "content": "x[[DOC:r.pdf]]", "images": [],
                                            "docs": ["r.pdf"], "children": []}], "last_note": 0})";
    open_notebook(f, json);
    QuillstackApp &w = f.w();
    show_note(w, w._data.notes[0].get());
    w._copy_item(AttachmentKind::Doc, QStringLiteral("r.pdf"));
    Owner owner;
    QVERIFY(owner.offer(QStringLiteral("text/plain"), "copied elsewhere"));
    QTRY_VERIFY(w._internal_clipboard.empty());
    QVERIFY(!w._on_paste());
    w._copy_item(AttachmentKind::Doc, QStringLiteral("r.pdf"));
    QVERIFY(w._on_paste());
}

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--own-clipboard") == 0)
        return own_clipboard(argc, argv);
    // Without a display the tests skip instead of the toolkit aborting at start.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestX11Clipboard test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_x11_clipboard.moc"
