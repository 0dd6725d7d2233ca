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
};

void TestX11Clipboard::paste_file_list()
{
    WindowFixture f;
    f.open();
    const fs::path photo = f.path("src/my photo 100%.png");
    QVERIFY(make_picture(photo, PictureKind::PngAlpha, 40, 30, 3));
    const fs::path report = f.path("src/relatório final.pdf");
    write_bytes(report, "%PDF report");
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
    QCOMPARE(read_bytes(notebook.parent_path() / "docs" / "relatório final.pdf"), "%PDF report");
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

int main(int argc, char **argv)
{
    // Without a display the tests skip instead of the toolkit aborting at start.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestX11Clipboard test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_x11_clipboard.moc"
