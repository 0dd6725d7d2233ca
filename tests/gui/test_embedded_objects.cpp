// Embedded pictures and document buttons: inserting from files, showing, the menus, opening and removing.
#include "tests/gui/support/attachments_support.h"

#include "app/embedded_objects.h"
#include "app/image_insert_dialog.h"
#include "app/picture_batch.h"
#include "app/ui_text.h"
#include "images/image_codec.h"
#include "notebook/notebook_file.h"
#include "notebook/strings.h"
#include "platform/credentials.h"
#include "platform/desktop.h"
#include "tests/support/thread_starts.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>

#include <fstream>

#include <chrono>
#include <climits>
#include <optional>

using namespace tessary;
using namespace tessary::testing;
namespace fs = std::filesystem;

namespace {

// The base of this program's notebooks: most tests parse it and overwrite only the members they
// need, so index 0 is always the note being shown and index 1 the other note that may share its
// files.
const std::string TWO_NOTES =
    R"({"notes": [{"title": "A", "content": "", "images": [], "docs": [], "children": []},
                  {"title": "B", "content": "", "images": [], "docs": [], "children": []}], "last_note": 0})";

// The text is compared whole by the callers, so the wording, the quotes and the locale's number
// marks all count.
QString status(QuillstackApp &w)
{
    return w._status_var->text();
}

// The window with a notebook open at note A, its options dialog answering max_width and quality.
struct Open
{
    // Being the first member, the fixture is destroyed last, after the paths that were worked out
    // from it.
    WindowFixture f;
    fs::path notebook;
    fs::path images, docs;

    // The order matters: the folders are derived from the path that open_notebook returns, and the
    // note is shown last so that an insert has a current note to go into.
    explicit Open(const std::string &json = TWO_NOTES, int max_width = 800, int quality = 85)
    {
        notebook = open_notebook(f, json);
        images = notebook.parent_path() / "images";
        docs = notebook.parent_path() / "docs";
        // Stands in for the modal options dialog, which would otherwise wait for a user. The two
        // numbers are captured by value because the callback is still called after this
        // constructor has returned.
        f.w()._ask_image_options = [max_width, quality](const QString &) {
            return std::optional<std::pair<int, int>>({max_width, quality});
        };
        show_note(f.w(), f.w()._data.notes[0].get());
    }
    QuillstackApp &w() { return f.w(); }
    NoteNode &a() { return *f.w()._data.notes[0]; }
    NoteNode &b() { return *f.w()._data.notes[1]; }

    // The answer is queued before the command runs, since the command asks for the file while it
    // is running. It suits inserts that raise no error box; the tests for unreadable files queue
    // their own prompts and call the command directly.
    void insert_image(const fs::path &source)
    {
        f.prompts().answer_open(path_to_qstring(source), QStringLiteral("Selecionar imagem"));
        w()._insert_image();
    }
    // Works as insert_image does, but a document has no options dialog, so the file answer is all
    // it needs.
    void insert_doc(const fs::path &source)
    {
        f.prompts().answer_open(path_to_qstring(source), QStringLiteral("Selecionar documento"));
        w()._insert_doc();
    }
};

// Takes viewport coordinates, the same as object_viewport_rect gives. sendEvent returns only after
// the event was handled, so the menu's pick must be queued before this is called.
void send_context_menu(QuillstackApp &w, const QPoint &pos)
{
    QContextMenuEvent ev(QContextMenuEvent::Mouse, pos, w.editor->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(w.editor->viewport(), &ev);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named like another plus "_data" supplies
// its rows. Each test builds its own window fixture, so notebooks and files are not carried from
// one to the next.
class TestEmbeddedObjects : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test and every data row. The expected texts below are
    // Portuguese, so they depend on it.
    void init() { init_locale("pt_BR"); }

    void objects_named_by_their_files_for_assistive_tools();
    void insert_image_stores_by_kind_data();
    void insert_image_stores_by_kind();
    void insert_image_names_and_reuse();
    void inserted_size_written_in_the_interface_language();
    void insert_requires_note_and_path();
    void options_dialog_validation_data();
    void options_dialog_validation();
    void image_line_breaks_data();
    void image_line_breaks();
    void insert_doc_outcomes();
    void inserts_give_the_editor_back_data();
    void inserts_give_the_editor_back();
    void pictures_fit_the_box();
    void damaged_picture_keeps_its_marker();
    void many_pictures_show_as_one_by_one_data();
    void many_pictures_show_as_one_by_one();
    void doc_button_look_and_clicks();
    void objects_sit_on_their_lines();
    void doc_button_holds_its_text_data();
    void doc_button_holds_its_text();
    void context_menus();
    void remove_through_menu_data();
    void remove_through_menu();
    void other_notebooks_protect_files_data();
    void other_notebooks_protect_files();
    void delete_keys();
};

// Each row gives a source and what must be stored for it. The name's extension settles the stored
// format: .jpg and .jpeg give a JPEG named .jpg, the others here, and a name with none, give a
// PNG.
void TestEmbeddedObjects::insert_image_stores_by_kind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QSize>("source_size");
    QTest::addColumn<int>("max_width");
    QTest::addColumn<int>("quality");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("stored_size");

    // The height follows the width and is rounded down: 333 * 800 / 1000 = 266.4, stored as 266.
    // The name's stem keeps its capitals while ".JPEG" becomes ".jpg".
    QTest::newRow("JPEG 1000x333 at 800") << int(PictureKind::Jpeg) << "Photo.JPEG" << QSize(1000, 333) << 800 << 85
                                          << "Photo.jpg" << QByteArray("jpeg") << QSize(800, 266);
    // The maximum width only shrinks: 640 is below 800, so the picture keeps its size.
    QTest::newRow("narrower than max kept") << int(PictureKind::Jpeg) << "small.jpg" << QSize(640, 480) << 800 << 85
                                            << "small.jpg" << QByteArray("jpeg") << QSize(640, 480);
    QTest::newRow("palette GIF to PNG, resized") << int(PictureKind::Gif) << "scan.gif" << QSize(1000, 333) << 800 << 85
                                                 << "scan.png" << QByteArray("png") << QSize(800, 266);
    QTest::newRow("WebP to PNG") << int(PictureKind::Webp) << "pic.webp" << QSize(300, 200) << 800 << 85 << "pic.png"
                                 << QByteArray("png") << QSize(300, 200);
    // 120 is above the limit of 100, so the height becomes 90 * 100 / 120 = 75.
    QTest::newRow("BMP to PNG") << int(PictureKind::Bmp) << "x.bmp" << QSize(120, 90) << 100 << 85 << "x.png"
                                << QByteArray("png") << QSize(100, 75);
    QTest::newRow("PNG with alpha keeps alpha") << int(PictureKind::PngAlpha) << "alpha.png" << QSize(500, 100) << 250
                                                << 85 << "alpha.png" << QByteArray("png") << QSize(250, 50);
    // The name wins over the content: PNG data called .jpg is stored as a JPEG, which has no alpha
    // channel, so the transparency must be gone.
    QTest::newRow("alpha PNG named .jpg becomes RGB JPEG")
        << int(PictureKind::PngAlpha) << "trick.jpg" << QSize(200, 100) << 800 << 40 << "trick.jpg"
        << QByteArray("jpeg") << QSize(200, 100);
    QTest::newRow("palette PNG named .jpeg") << int(PictureKind::PalettePng) << "pal.jpeg" << QSize(200, 100) << 800
                                             << 85 << "pal.jpg" << QByteArray("jpeg") << QSize(200, 100);
    QTest::newRow("no extension") << int(PictureKind::Bmp) << "shot" << QSize(64, 64) << 800 << 85 << "shot.png"
                                  << QByteArray("png") << QSize(64, 64);
    // A maximum width of 0 means no limit rather than an empty picture; the next row holds a
    // negative width to the same rule.
    QTest::newRow("max width 0 keeps own size") << int(PictureKind::Jpeg) << "wide.jpg" << QSize(1200, 300) << 0 << 85
                                                << "wide.jpg" << QByteArray("jpeg") << QSize(1200, 300);
    QTest::newRow("negative max width keeps own size") << int(PictureKind::Bmp) << "neg.bmp" << QSize(900, 90) << -5
                                                       << 85 << "neg.png" << QByteArray("png") << QSize(900, 90);
}

// Inserts one source through the command and checks the stored file, the status text, the note's
// list, the shown picture and the flushed text, so that these five agree on the stored name.
void TestEmbeddedObjects::insert_image_stores_by_kind()
{
    QFETCH(int, kind);
    QFETCH(QString, source);
    QFETCH(QSize, source_size);
    QFETCH(int, max_width);
    QFETCH(int, quality);
    QFETCH(QString, stored);
    QFETCH(QByteArray, format);
    QFETCH(QSize, stored_size);

    Open o(TWO_NOTES, max_width, quality);
    const fs::path src = o.f.path("sources/" + to_utf8(source));
    // Some kinds need an outside tool to be made. Without it only this row is skipped, and the
    // other rows still run.
    if (!make_picture(src, PictureKind(kind), source_size.width(), source_size.height()))
        QSKIP("could not make the source picture (ImageMagick missing?)");
    o.insert_image(src);
    QVERIFY2(o.f.prompts().done(), qPrintable(o.f.prompts().report()));

    const fs::path file = o.images / qstring_to_path(stored);
    QVERIFY(fs::is_regular_file(file));
    // The stored file is read back from disk, so the format is that of its data and not merely the
    // one its extension promises.
    const StoredPicture got = stored_picture(file);
    QCOMPARE(got.format, format);
    QCOMPARE(got.size, stored_size);
    if (format == "jpeg")
        QVERIFY(!got.alpha);
    // Only this row has a transparent source that stays a PNG, so it alone must keep its alpha.
    if (source == u"alpha.png")
        QVERIFY(got.alpha);
    // Integer division rounds down, as the status text does: 2047 bytes are reported as 1 KB.
    const auto kb = fs::file_size(file) / 1024;
    QCOMPARE(status(o.w()), QStringLiteral("Imagem '%1' inserida (%2 KB).").arg(stored).arg(kb));
    QCOMPARE(o.a().names(AttachmentKind::Image), std::vector<std::string>{to_utf8(stored)});
    QVERIFY(o.w()._modified);
    QVERIFY(!o.w()._tk_images.value(stored).isNull());
    // The note was empty, so the caret stood at a line start: no break is put before the picture,
    // but one always follows it.
    QCOMPARE(flushed(o.w()), "[[IMG:" + to_utf8(stored) + "]]\n");
}

// A stored picture of more than a thousand kilobytes is reported with the thousands marked as Portuguese marks
// them ("1.406 KB").
void TestEmbeddedObjects::inserted_size_written_in_the_interface_language()
{
    // The limit of 2000 is above the 720 pixels of the source, so the noise is not scaled down,
    // which would shrink the file.
    Open o(TWO_NOTES, 2000);
    const fs::path src = o.f.path("sources/ruido.png");
    QImage noise(720, 500, QImage::Format_ARGB32); // noise does not compress: the stored file stays big
    // A fixed seed gives the same pixels, and so about the same file size, on every run.
    QRandomGenerator random(27);
    // fillRange writes 32-bit values, and an ARGB32 pixel is 32 bits, so width() values fill one
    // row exactly. The raw pixels come to 720 * 500 * 4 = 1440000 bytes, or 1406 KB.
    for (int y = 0; y < noise.height(); ++y)
        random.fillRange(reinterpret_cast<quint32 *>(noise.scanLine(y)), noise.width());
    QVERIFY(noise.save(WindowFixture::q(src), "PNG"));
    o.insert_image(src);
    QVERIFY2(o.f.prompts().done(), qPrintable(o.f.prompts().report()));
    const auto kb = fs::file_size(o.images / "ruido.png") / 1024;
    // The expected text below has exactly one thousands mark, so the size must have between four
    // and six digits for it to hold.
    QVERIFY2(kb >= 1000 && kb < 1000000, qPrintable(QString::number(kb)));
    // The lower part is padded to three digits: 1045 KB must read "1.045", not "1.45".
    const QString grouped =
        QStringLiteral("%1.%2").arg(kb / 1000).arg(static_cast<qulonglong>(kb % 1000), 3, 10, QLatin1Char('0'));
    QCOMPARE(status(o.w()), QStringLiteral("Imagem 'ruido.png' inserida (%1 KB).").arg(grouped));
}

void TestEmbeddedObjects::insert_image_names_and_reuse()
{
    Open o;
    // Three different pictures all called a.png: a.png, a_1.png, a_2.png.
    for (int i = 0; i < 3; ++i) {
        // Each source has a folder of its own, so that all three can carry the same file name.
        const fs::path src = o.f.path("src" + std::to_string(i) + "/a.png");
        // The last argument varies the pixels. With equal ones the second and third insert would
        // be taken for copies and reused, and no numbered name would appear.
        QVERIFY(make_picture(src, PictureKind::PngAlpha, 40, 30, i));
        o.insert_image(src);
    }
    QCOMPARE(o.a().names(AttachmentKind::Image), (std::vector<std::string>{"a.png", "a_1.png", "a_2.png"}));

    // A tiny stored file reports 0 KB (size rounded down).
    const fs::path tiny = o.f.path("src/tiny.bmp");
    QVERIFY(make_picture(tiny, PictureKind::Bmp, 2, 2));
    o.insert_image(tiny);
    // Makes sure that the 0 KB expected below really comes from a file smaller than 1024 bytes.
    QVERIFY(fs::file_size(o.images / "tiny.png") < 1024);
    QCOMPARE(status(o.w()), QStringLiteral("Imagem 'tiny.png' inserida (0 KB)."));

    // A byte copy of a stored file under the same name: existing; under another name: reused. Neither uses the
    // dialog's values, so the stored file stays as it was.
    const std::string before = read_all(o.images / "a.png");
    const fs::path same = o.f.path("copy/a.png");
    make_file(same, before);
    // These values would squeeze the picture to one pixel of width. If a reuse applied them, the
    // byte comparison of a.png further down would fail.
    o.w()._ask_image_options = [](const QString &) { return std::optional<std::pair<int, int>>({1, 1}); };
    o.insert_image(same);
    QCOMPARE(status(o.w()), QStringLiteral("Imagem 'a.png' já existe — reutilizada."));
    const fs::path other = o.f.path("copy/renamed.png");
    make_file(other, before);
    o.insert_image(other);
    QCOMPARE(status(o.w()), QStringLiteral("Imagem idêntica já existe como 'a.png' — reutilizada."));
    QCOMPARE(read_all(o.images / "a.png"), before);
    // The picture was found by its content, so no second file may appear under the new name.
    QVERIFY(!fs::exists(o.images / "renamed.png"));
    // The four are a.png, a_1.png, a_2.png and tiny.png; the two reuses added no entry.
    QCOMPARE(o.a().names(AttachmentKind::Image).size(), std::size_t(4)); // a.png listed once

    // A cancelled file dialog or options dialog stores nothing.
    o.f.prompts().answer_open(std::nullopt);
    o.w()._insert_image();
    // An empty optional is how the options callback reports a cancelled dialog. It stays in force
    // until it is replaced below.
    o.w()._ask_image_options = [](const QString &) { return std::optional<std::pair<int, int>>(); };
    const fs::path fresh = o.f.path("src/fresh.bmp");
    QVERIFY(make_picture(fresh, PictureKind::Bmp, 8, 8));
    o.insert_image(fresh);
    QVERIFY(!fs::exists(o.images / "fresh.png"));

    // A file that is no picture: one error box.
    const fs::path junk = o.f.path("src/junk.png");
    make_file(junk, "not a picture");
    // The options must be confirmed again here, or the command would end as cancelled instead of
    // reaching the data that cannot be decoded.
    o.w()._ask_image_options = [](const QString &) { return std::optional<std::pair<int, int>>({800, 85}); };
    o.f.prompts()
        .answer_open(path_to_qstring(junk))
        .expect_error(QStringLiteral("Não foi possível processar a imagem"));
    o.w()._insert_image();
    QVERIFY2(o.f.prompts().done(), qPrintable(o.f.prompts().report()));
    // A failed insert must leave the note's list alone, or the note would refer to a file that was
    // never stored.
    QVERIFY(!o.a().lists(AttachmentKind::Image, "junk.png"));
}

// Both commands need a current note and a notebook with a path, because the attachment folders
// stand beside the notebook file. Each case takes away one of the two conditions.
void TestEmbeddedObjects::insert_requires_note_and_path()
{
    // One state of the window, the command to run in it and the full text of the warning it must
    // raise.
    struct Case
    {
        bool note_open;
        bool saved;
        bool image;
        QString warning;
    };
    const Case cases[] = {
        {false, true, true, QStringLiteral("Selecione uma nota primeiro.")},
        {false, true, false, QStringLiteral("Selecione uma nota primeiro.")},
        {true, false, true, QStringLiteral("Salve o caderno primeiro para definir a pasta de imagens.")},
        {true, false, false, QStringLiteral("Salve o caderno primeiro.")},
    };
    for (const Case &c : cases) {
        WindowFixture f;
        QuillstackApp &w = f.open();
        // The unsaved case has a note in memory only: there is something to insert into, but no
        // path from which a folder could be found.
        if (c.saved)
            open_notebook(f, TWO_NOTES);
        else
            w._data.append_note(NoteNode::make_new("new"));
        if (c.note_open)
            show_note(w, w._data.notes[0].get());
        else
            w._enter_no_note_state();
        // No file answer is queued, only the warning: the command has to refuse before it asks the
        // user to choose a file.
        f.prompts().expect_warning(c.warning);
        if (c.image)
            w._insert_image();
        else
            w._insert_doc();
        QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
        // The whole text is compared here, which tells the longer warning for pictures from the
        // shorter one for documents.
        QCOMPARE(f.prompts().asked.back().text, c.warning);
    }
}

// Quality is accepted from 1 to 95, and the rows stand on both sides of each limit. The width has
// to be a number, and 0 is a valid one.
void TestEmbeddedObjects::options_dialog_validation_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("quality");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("quality 0") << "800"
                               << "0" << false;
    QTest::newRow("quality 96") << "800"
                                << "96" << false;
    QTest::newRow("width abc") << "abc"
                               << "85" << false;
    QTest::newRow("quality 1") << "800"
                               << "1" << true;
    QTest::newRow("quality 95") << "800"
                                << "95" << true;
    QTest::newRow("width 0 passes") << "0"
                                    << "85" << true;
}

// The real dialog, opened by the insert command, its error box going through the window's prompts.
void TestEmbeddedObjects::options_dialog_validation()
{
    QFETCH(QString, width);
    QFETCH(QString, quality);
    QFETCH(bool, accepted);

    Open o;
    WindowFixture &f = o.f;
    // The fixture has put its own callback in place of the dialog. It is cleared first and then
    // installed anew by the window's own set-up.
    o.w()._ask_image_options = nullptr;
    o.w()._init_embedded_objects(); // puts the real dialog back
    const fs::path src = f.path("src/p.jpg");
    QVERIFY(make_picture(src, PictureKind::Jpeg, 900, 300));

    // The dialog is modal and runs inside _insert_image, so nothing after that call could reach
    // it. A timer works it from within the dialog's own event loop, and the result is left in
    // these locals.
    bool stayed_open = false;
    QTimer poll;
    int step = 0;
    connect(&poll, &QTimer::timeout, [&] {
        // The timer starts before the dialog exists, so ticks without an active dialog of this
        // type are passed over until it appears.
        auto *dialog = qobject_cast<ImageInsertDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Later ticks must not fill in and confirm the dialog a second time, so the step allows
        // one pass only.
        if (step == 0) {
            QCOMPARE(dialog->max_width_entry()->text(), QStringLiteral("800"));
            QCOMPARE(dialog->quality_entry()->text(), QStringLiteral("85"));
            dialog->max_width_entry()->setText(width);
            dialog->quality_entry()->setText(quality);
            dialog->insert_button()->click();
            step = 1;
            if (!accepted) {
                // The click above runs the validation before it returns, with the error box
                // answered by the queued prompt. Refused values must leave the dialog open, so
                // that the user can correct them.
                stayed_open = dialog->isVisible();
                // Closing the dialog ends its modal loop; otherwise _insert_image would not return
                // for refused values.
                dialog->cancel_button()->click();
            }
        }
    });
    poll.start(5);
    f.prompts().answer_open(path_to_qstring(src));
    if (!accepted)
        f.prompts().expect_error(QStringLiteral("Valores inválidos."));
    o.w()._insert_image();
    poll.stop();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    if (accepted) {
        QVERIFY(fs::is_regular_file(o.images / "p.jpg"));
        // The source is 900 wide: a width of 800 stores 800, while 0 means no limit and stores
        // 900.
        const int expected_width = width.toInt() > 0 ? std::min(900, width.toInt()) : 900;
        QCOMPARE(stored_picture(o.images / "p.jpg").size.width(), expected_width);
    } else {
        QVERIFY(stayed_open);
        QVERIFY(!fs::exists(o.images / "p.jpg"));
    }
}

// The cursor column is a document position, in which an embedded object counts as one character
// and a line break as another.
void TestEmbeddedObjects::image_line_breaks_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("expected");
    // The cursor stands between "c" and "d", so the line is split on both sides and the picture
    // gets a line to itself.
    QTest::newRow("mid-line") << "abcdef" << 3 << "abc\n[[IMG:p.png]]\ndef";
    // Position 4 comes just after the line break at position 3, so no further break goes before
    // the picture and no empty line appears.
    QTest::newRow("line start") << "abc\ndef" << 4 << "abc\n[[IMG:p.png]]\ndef";
    QTest::newRow("start of text") << "abc" << 0 << "[[IMG:p.png]]\nabc";
    // Even with nothing left on the line a break follows the picture, so typing goes on below it.
    QTest::newRow("end of line") << "abc" << 3 << "abc\n[[IMG:p.png]]\n";
    // The button is the single character at position 1, so the cursor at 2 is right behind it.
    // Following an object adds no break before the picture, only the one after it.
    QTest::newRow("after a button") << "x[[DOC:r.pdf]]y" << 2 << "x[[DOC:r.pdf]][[IMG:p.png]]\ny";
}

void TestEmbeddedObjects::image_line_breaks()
{
    QFETCH(QString, content);
    QFETCH(int, cursor);
    QFETCH(QString, expected);
    Json nb = Json::parse(TWO_NOTES);
    nb["notes"][0]["content"] = to_utf8(content);
    nb["notes"][0]["docs"] = Json::array({"r.pdf"});
    Open o(nb.dump());
    const fs::path src = o.f.path("src/p.bmp");
    QVERIFY(make_picture(src, PictureKind::Bmp, 30, 20));
    // textCursor() returns a copy, so moving it has no effect on the editor until setTextCursor
    // hands it back.
    QTextCursor c = o.w().editor->textCursor();
    c.setPosition(cursor);
    o.w().editor->setTextCursor(c);
    o.insert_image(src);
    QCOMPARE(to_qstring(flushed(o.w())), expected);
    // The cursor ends after the line break that follows the picture.
    const int after = o.w().editor->textCursor().position();
    // A line break typed as "\n" is held by the document as a paragraph separator, so this is the
    // character to look for before the cursor.
    QCOMPARE(o.w().editor->document()->characterAt(after - 1), QChar(QChar::ParagraphSeparator));
}

// One note takes a series of inserts: stored, stored already under its name, same content under
// another name, no extension, unreadable. The list is checked after them, so entries added twice
// would show.
void TestEmbeddedObjects::insert_doc_outcomes()
{
    Json nb = Json::parse(TWO_NOTES);
    nb["notes"][0]["content"] = "abcd";
    Open o(nb.dump());
    const fs::path report = o.f.path("src/Report.PDF");
    make_file(report, "%PDF-1.4 report");
    // The source is dated two days back, so that a copy stamped with the present time cannot pass
    // for one that carried the time over.
    fs::last_write_time(report, fs::last_write_time(report) - std::chrono::hours(48));
    QTextCursor c = o.w().editor->textCursor();
    c.setPosition(2);
    o.w().editor->setTextCursor(c);
    o.insert_doc(report);
    QCOMPARE(status(o.w()), QStringLiteral("Documento 'Report.PDF' inserido."));
    QCOMPARE(read_all(o.docs / "Report.PDF"), read_all(report));
    QCOMPARE(fs::last_write_time(o.docs / "Report.PDF"), fs::last_write_time(report)); // times carried over
    QCOMPARE(flushed(o.w()), "ab[[DOC:Report.PDF]]cd");                                // inside the line, no breaks
    // The button went in at position 2 and counts as one character, so the caret behind it is at
    // 3.
    QCOMPARE(o.w().editor->textCursor().position(), 3);

    o.insert_doc(report);
    QCOMPARE(status(o.w()), QStringLiteral("Documento 'Report.PDF' já existe — reutilizado."));
    const fs::path renamed = o.f.path("src/other.pdf");
    make_file(renamed, read_all(report));
    o.insert_doc(renamed);
    QCOMPARE(status(o.w()), QStringLiteral("Documento idêntico já existe como 'Report.PDF' — reutilizado."));
    const fs::path readme = o.f.path("src/README");
    make_file(readme, "read me");
    o.insert_doc(readme);
    QVERIFY(fs::is_regular_file(o.docs / "README"));
    // Four inserts gave two entries: repeated inserts of the same content share the first stored
    // name, and a name with no extension is kept as it is.
    QCOMPARE(o.a().names(AttachmentKind::Doc), (std::vector<std::string>{"Report.PDF", "README"}));

    // A source that cannot be read: one error box, the list unchanged.
    o.f.prompts()
        .answer_open(path_to_qstring(o.f.path("src/missing.pdf")))
        .expect_error(QStringLiteral("Não foi possível inserir documento"));
    o.w()._insert_doc();
    QVERIFY2(o.f.prompts().done(), qPrintable(o.f.prompts().report()));
    QCOMPARE(o.a().names(AttachmentKind::Doc).size(), std::size_t(2));
}

// typed_into is the text after an "x" was typed, with the caret first at position 2 of "abcd".
// Cancelled inserts must therefore give "abxcd". Documents have no options dialog, so their rows
// leave confirm_options true.
void TestEmbeddedObjects::inserts_give_the_editor_back_data()
{
    QTest::addColumn<bool>("image");
    QTest::addColumn<bool>("choose_file");
    QTest::addColumn<bool>("confirm_options");
    QTest::addColumn<QString>("typed_into");
    QTest::newRow("image inserted") << true << true << true << QStringLiteral("ab\n[[IMG:p.png]]\nxcd");
    QTest::newRow("image file dialog cancelled") << true << false << false << QStringLiteral("abxcd");
    QTest::newRow("image options cancelled") << true << true << false << QStringLiteral("abxcd");
    QTest::newRow("document inserted") << false << true << true << QStringLiteral("ab[[DOC:r.pdf]]xcd");
    QTest::newRow("document file dialog cancelled") << false << false << true << QStringLiteral("abxcd");
}

// The toolbar's insert buttons take the focus when clicked; once the command and its dialogs are over, the next
// key goes into the note right after what was inserted (or where the caret was, when nothing was).
void TestEmbeddedObjects::inserts_give_the_editor_back()
{
    QFETCH(bool, image);
    QFETCH(bool, choose_file);
    QFETCH(bool, confirm_options);
    QFETCH(QString, typed_into);
    Json nb = Json::parse(TWO_NOTES);
    nb["notes"][0]["content"] = "abcd";
    Open o(nb.dump());
    const fs::path source = image ? o.f.path("src/p.png") : o.f.path("src/r.pdf");
    if (image)
        QVERIFY(make_picture(source, PictureKind::PngAlpha, 40, 30));
    else
        make_file(source, "%PDF-1.4");
    // Replaces the accepting callback of the fixture by a cancelled dialog for this row.
    if (!confirm_options)
        o.w()._ask_image_options = [](const QString &) { return std::optional<std::pair<int, int>>(); };
    // The window has to be shown, because a widget in a hidden window cannot hold the keyboard
    // focus.
    QVERIFY(o.f.show());
    QTextCursor c = o.w().editor->textCursor();
    c.setPosition(2);
    o.w().editor->setTextCursor(c);
    o.w().editor->setFocus();

    // An empty optional stands for a file dialog closed without a choice. It must be queued before
    // the click, which runs the whole command.
    o.f.prompts().answer_open(choose_file ? std::optional<QString>(path_to_qstring(source)) : std::nullopt);
    QPushButton *button = image ? o.w()._btn_insert_image : o.w()._btn_insert_doc;
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY2(o.f.prompts().done(), qPrintable(o.f.prompts().report()));
    // The focus may come back only once pending events have run, so this waits instead of checking
    // once.
    QTRY_VERIFY(o.w().editor->hasFocus());
    // The key is sent to whichever widget has the focus and not to the editor by name, so a focus
    // left on the button would show as missing text.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
    QCOMPARE(QString::fromStdString(flushed(o.w())), typed_into);
}

// Shown pictures are scaled into a box of 600 by 400 with their proportions kept, and never
// enlarged. The files themselves are not touched by this.
void TestEmbeddedObjects::pictures_fit_the_box()
{
    WindowFixture f;
    f.open();
    const fs::path nb = f.path("nb/book.tessary");
    QVERIFY(make_picture(nb.parent_path() / "images" / "big.jpg", PictureKind::Jpeg, 1800, 1200));
    QVERIFY(make_picture(nb.parent_path() / "images" / "tall.png", PictureKind::PngAlpha, 100, 1000));
    QVERIFY(make_picture(nb.parent_path() / "images" / "small.png", PictureKind::PngAlpha, 30, 20));
    Json j = Json::parse(TWO_NOTES);
    j["notes"][0]["content"] = "[[IMG:big.jpg]][[IMG:tall.png]][[IMG:small.png]][[IMG:../small.png]]";
    j["notes"][0]["images"] = Json::array({"big.jpg", "tall.png", "small.png", "../small.png"});
    open_notebook(f, j.dump());
    show_note(f.w(), f.w()._data.notes[0].get());
    // 1800x1200 is limited equally by both sides, a factor of 1/3. For the tall one the height
    // decides: 400 / 1000 = 0.4, which makes the width 40. The small one fits already and stays as
    // it is.
    QCOMPARE(f.w()._tk_images.value("big.jpg").size(), QSize(600, 400));
    QCOMPARE(f.w()._tk_images.value("tall.png").size(), QSize(40, 400));
    QCOMPARE(f.w()._tk_images.value("small.png").size(), QSize(30, 20));
    QCOMPARE(f.w()._img_index.value("big.jpg"), QStringLiteral("img::big.jpg"));
    QCOMPARE(all_objects(f.w().editor->document()).size(), std::size_t(3)); // "../small.png" shows nothing
    QVERIFY(f.show());
    // The object has a rectangle only once the shown window has laid out its text, hence the wait.
    QTRY_VERIFY(object_viewport_rect(f.w().editor, 0).has_value());
    const auto rect = object_viewport_rect(f.w().editor, 0);
    // The space is part of the object's rectangle: 600 + 2 * 4 = 608 and 400 + 2 * 4 = 408.
    QCOMPARE(rect->size(), QSize(608, 408)); // 4 pixels of space on every side
}

// A picture that cannot be decoded must not cost the note its reference: the error is only a way
// of showing it and must stay out of the flushed text, the saved notebook and the clipboard.
void TestEmbeddedObjects::damaged_picture_keeps_its_marker()
{
    WindowFixture f;
    f.open();
    const fs::path nb = f.path("nb/book.tessary");
    make_file(nb.parent_path() / "images" / "x.png", "garbage, not a PNG");
    Json j = Json::parse(TWO_NOTES);
    j["notes"][0]["content"] = "A[[IMG:x.png]]B";
    j["notes"][0]["images"] = Json::array({"x.png"});
    open_notebook(f, j.dump());
    QuillstackApp &w = f.w();
    show_note(w, w._data.notes[0].get());

    // The error text is shown where the picture would stand, as one object of the image.
    const auto objects = all_objects(w.editor->document());
    QCOMPARE(objects.size(), std::size_t(1));
    QCOMPARE(objects[0].position, 1);
    QTextCursor c(w.editor->document());
    // charFormat() describes the character before the cursor, so the cursor stands at 2 to read
    // the object at position 1.
    c.setPosition(2);
    // The object carries the text it shows in this property of its format.
    const QString error = c.charFormat().property(QTextFormat::UserProperty + 3).toString();
    QVERIFY2(error.startsWith(QStringLiteral("[Erro ao exibir x.png: ")) && error.endsWith(u']'), qPrintable(error));
    QVERIFY(error.contains(QStringLiteral("x.png")));
    // The map holds decoded pictures only, so a damaged one has no entry even though an object
    // stands in the text.
    QVERIFY(!w._tk_images.contains("x.png"));
    // The flush gives the marker back and no error text; the notebook keeps its reference.
    QCOMPARE(flushed(w), "A[[IMG:x.png]]B");
    QVERIFY(w._save_file());
    QCOMPARE(f.read_notebook(nb)["notes"][0]["content"], "A[[IMG:x.png]]B");
    // Copying the text around it puts no error text and no placeholder on the system clipboard.
    select_range(w, 0, 3);
    w.editor->copy();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("AB"));
}

// A note with many pictures has them prepared together; each shows exactly as it does on its own, repeated,
// damaged, unlisted and unused names behave as with one picture, and a file changed between two showings is
// shown anew.
void TestEmbeddedObjects::many_pictures_show_as_one_by_one_data()
{
    QTest::addColumn<bool>("threads"); // whether the note's pictures can be prepared on threads of their own
    QTest::newRow("on worker threads") << true;
    QTest::newRow("no thread to be had") << false;
}

void TestEmbeddedObjects::many_pictures_show_as_one_by_one()
{
    QFETCH(bool, threads);
    WindowFixture f;
    f.open();
    const fs::path images = f.path("nb/images");
    // Gives p0.jpg, p1.png, p2.jpg and so on, so the name tells which kind of picture is behind
    // it.
    auto picture = [](int i) { // even ones JPEG, odd ones PNG with alpha
        std::string name(1, 'p');
        name.append(std::to_string(i)).append(i % 2 ? ".png" : ".jpg");
        return name;
    };
    std::string content;
    Json names = Json::array();
    for (int i = 0; i < 8; ++i) {
        const std::string name = picture(i);
        // Each width differs, so pictures swapped between names would show. The sizes reach both
        // limits of the box: 900x700 is bound by its height, about 514x400, and 1180x700 by its
        // width, about 600x356.
        QVERIFY(make_picture(images / name, i % 2 ? PictureKind::PngAlpha : PictureKind::Jpeg, 900 + 40 * i, 700, i));
        content += "[[IMG:" + name + "]] ";
        names.push_back(name);
    }
    make_file(images / "bad.png", "not a picture");
    QVERIFY(make_picture(images / "unused.png", PictureKind::PngAlpha, 50, 50));
    QVERIFY(make_picture(images / "ghost.png", PictureKind::PngAlpha, 50, 50));
    // Every placement of a listed name flushes back; the unlisted ghost.png does not.
    const std::string shown = content + "[[IMG:p1.png]][[IMG:bad.png]]";
    content += "[[IMG:p1.png]][[IMG:bad.png]][[IMG:ghost.png]]";
    names.push_back("bad.png");
    // This one is listed and on disk but has no marker in the text, so it must not be shown.
    names.push_back("unused.png");
    Json j = Json::parse(TWO_NOTES);
    j["notes"][0]["content"] = content;
    j["notes"][0]["images"] = names;
    open_notebook(f, j.dump());
    QuillstackApp &w = f.w();
    // The counter keeps running across rows, so only its growth during this row tells anything.
    const int refused_before = refused_thread_starts;
    {
        // Thread starts are refused only while the note is being shown: the guard exists just in
        // the second row, and the end of this block lifts it before anything else runs.
        std::optional<NoNewThreads> refused;
        if (!threads)
            refused.emplace();
        show_note(w, w._data.notes[0].get());
    }
    // Without workers on this machine no thread would be started and none refused, so the check
    // applies only when the batch would use some. It proves that the row did take the path without
    // threads.
    if (!threads && PictureBatch::worker_count(8) > 0)
        QVERIFY2(refused_thread_starts > refused_before, "no worker was asked for");

    // The reference: the same file decoded and fitted by itself in this thread, without the batch.
    // A file that cannot be decoded gives a null image.
    auto alone = [&](const std::string &name) {
        auto decoded = decode_image(images / name);
        if (!decoded)
            return QImage();
        const QSize size = fit_in_box_size(decoded->width(), decoded->height(), 600, 400);
        return fit_for_display(*decoded, size.width(), size.height());
    };
    for (int i = 1; i < 8; i += 2) { // PNGs decode whole either way: the same pixels exactly
        QCOMPARE(w._tk_images.value(to_qstring(picture(i))), alone(picture(i)));
    }
    // For the JPEGs only the size is compared; the exact pixels are asked of the PNGs alone.
    for (int i = 0; i < 8; i += 2)
        QCOMPARE(w._tk_images.value(to_qstring(picture(i))).size(), fit_in_box_size(900 + 40 * i, 700, 600, 400));
    // One entry for each of the eight names: the repeated p1.png shares its entry, and the
    // damaged, unused and unlisted ones have none.
    QCOMPARE(w._tk_images.size(), 8);
    const auto objects = all_objects(w.editor->document());
    QCOMPARE(objects.size(), std::size_t(10)); // 8, p1.png again, and bad.png's error text; ghost.png shows nothing
    QCOMPARE(objects[8].name, QStringLiteral("p1.png"));
    QCOMPARE(objects[9].name, QStringLiteral("bad.png"));
    QCOMPARE(flushed(w), shown);

    // Going to the other note and back makes the first one be shown anew, which is when the
    // changed file has to be noticed.
    show_note(w, w._data.notes[1].get());
    QVERIFY(make_picture(images / "p3.png", PictureKind::PngAlpha, 100, 1000, 7));
    show_note(w, w._data.notes[0].get());
    QCOMPARE(w._tk_images.value("p3.png"), alone("p3.png"));
    // 100x1000 fits the box at 0.4. The old p3.png was wider than tall, so a picture kept from the
    // first showing could not have this size.
    QCOMPARE(w._tk_images.value("p3.png").size(), QSize(40, 400));
}

void TestEmbeddedObjects::doc_button_look_and_clicks()
{
    // The extension is matched without regard to case, and the name itself is shown unchanged
    // between two spaces on either side.
    QCOMPARE(doc_button_text("a.PDF"), QStringLiteral("  📕 a.PDF  "));
    struct Icon
    {
        const char *name, *icon;
    };
    // Extensions with no icon of their own, and names without an extension, share the plain page.
    for (const Icon &c : {Icon{"r.pdf", "📕"}, Icon{"w.DOCX", "📘"}, Icon{"w.doc", "📘"}, Icon{"s.xls", "📗"},
                          Icon{"s.xlsx", "📗"}, Icon{"p.ppt", "📙"}, Icon{"p.pptx", "📙"}, Icon{"t.txt", "📄"},
                          Icon{"c.csv", "📄"}, Icon{"z.zip", "📄"}, Icon{"README", "📄"}}) {
        QCOMPARE(doc_icon(c.name), QString::fromUtf8(c.icon));
    }

    Json j = Json::parse(TWO_NOTES);
    j["notes"][0]["content"] = "ab[[DOC:r.pdf]]cd[[DOC:gone.pdf]]";
    j["notes"][0]["docs"] = Json::array({"r.pdf", "gone.pdf"});
    WindowFixture f;
    f.open();
    const fs::path nb = f.path("nb/book.tessary");
    make_file(nb.parent_path() / "docs" / "r.pdf", "%PDF");
    make_file(nb.parent_path() / "docs" / "gone.pdf", "%PDF");
    open_notebook(f, j.dump());
    QuillstackApp &w = f.w();
    QVERIFY(f.show());
    show_note(w, w._data.notes[0].get());
    // The file goes only after the note is shown, so the button is there and the click is what
    // discovers that the file is missing.
    fs::remove(nb.parent_path() / "docs" / "gone.pdf"); // deleted outside the program
    // Positions: a=0 b=1 [r]=2 c=3 d=4 [gone]=5.
    QTRY_VERIFY(object_viewport_rect(w.editor, 2).has_value());

    QTextCursor c = w.editor->textCursor();
    // The caret is put away from the button, so that a click that moved it would show in the
    // position checked below.
    c.setPosition(1);
    w.editor->setTextCursor(c);
    const QRect button = *object_viewport_rect(w.editor, 2);
    QVERIFY(button.width() > button.height());

    // Pointing hand over the button.
    QTest::mouseMove(w.editor->viewport(), button.center());
    QTRY_COMPARE(w.editor->viewport()->cursor().shape(), Qt::PointingHandCursor);

    // A left click opens the document and leaves the cursor where it was.
    QTest::mouseClick(w.editor->viewport(), Qt::LeftButton, {}, button.center());
    QCOMPARE(f.opened_files.size(), std::size_t(1));
    QCOMPARE(f.opened_files[0], nb.parent_path() / "docs" / "r.pdf");
    QCOMPARE(w.editor->textCursor().position(), 1);

    // Pressed on the button and released off it: nothing opens; a double click opens once.
    QTest::mousePress(w.editor->viewport(), Qt::LeftButton, {}, button.center());
    // The press alone must not open anything; opening waits for the release over the same button.
    QCOMPARE(f.opened_files.size(), std::size_t(1));
    // Three button heights further down is well off the button, so the release belongs to no click
    // on it.
    QTest::mouseMove(w.editor->viewport(), button.center() + QPoint(0, 3 * button.height()));
    QTest::mouseRelease(w.editor->viewport(), Qt::LeftButton, {}, button.center() + QPoint(0, 3 * button.height()));
    QCOMPARE(f.opened_files.size(), std::size_t(1));
    // A double click as it comes: press, release, the second press as a double click, release.
    QTest::mouseClick(w.editor->viewport(), Qt::LeftButton, {}, button.center());
    QTest::mouseDClick(w.editor->viewport(), Qt::LeftButton, {}, button.center());
    QTest::mouseRelease(w.editor->viewport(), Qt::LeftButton, {}, button.center());
    // One opening came from the first click and one from this whole double click; its second press
    // and release add none.
    QCOMPARE(f.opened_files.size(), std::size_t(2));
    // The space around the button belongs to the text: a click there places the cursor beside it.
    QTest::mouseClick(w.editor->viewport(), Qt::LeftButton, {}, QPoint(button.left() + 1, button.center().y()));
    QCOMPARE(f.opened_files.size(), std::size_t(2));
    // The click falls before the button, which stands at position 2, so the caret goes in front of
    // it.
    QCOMPARE(w.editor->textCursor().position(), 2);

    // A missing file: the warning titled "Não encontrado"... with the path looked at.
    const QRect gone = *object_viewport_rect(w.editor, 5);
    f.prompts().expect_warning(QStringLiteral("Arquivo não encontrado:"), "warn_not_found");
    QTest::mouseClick(w.editor->viewport(), Qt::LeftButton, {}, gone.center());
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(f.prompts().asked.back().text.contains(QStringLiteral("gone.pdf")));
    QCOMPARE(f.opened_files.size(), std::size_t(2));

    // A failing launcher: an error box.
    set_file_opener_for_testing(
        [](const fs::path &) -> std::expected<void, Error> { return std::unexpected(other_error("no program")); });
    f.prompts().expect_error(QStringLiteral("Não foi possível abrir:\nno program"));
    // r.pdf still exists, so this goes past the check for a missing file and the error can only
    // come from the launcher.
    w._open_doc("r.pdf");
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
}

namespace {

// The boxes of a block's lines, in viewport coordinates.
std::vector<QRectF> line_boxes(const QTextEdit *editor, int block_number)
{
    const QTextBlock block = editor->document()->findBlockByNumber(block_number);
    std::vector<QRectF> out;
    const QTextLayout *layout = block.layout();
    for (int i = 0; layout && i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        // A line's position is relative to its layout and the layout's to the document, so both
        // are added, and the scroll bar's value is taken off to reach the viewport. The height is
        // ascent plus descent, leaving out the leading between lines.
        out.push_back(QRectF(layout->position().x() + line.x(), layout->position().y() + line.y(), line.width(),
                             line.ascent() + line.descent())
                          .translated(0, -editor->verticalScrollBar()->value()));
    }
    return out;
}

// Equal to within the pixel that rounding a fractional position may give.
bool near(double a, double b)
{
    return std::abs(a - b) <= 1.0;
}

// Compares red, green and blue and leaves the alpha byte out. A point outside the shot counts as
// not solid, so a negated check holds there too.
bool solid(const QImage &shot, int x, int y, QRgb colour)
{
    return shot.valid(x, y) && (shot.pixel(x, y) & 0xffffff) == (colour & 0xffffff);
}

} // namespace

// A line is as tall as what it holds: an object is centred on its line, its own margin the only space above and
// below it, and an object that moved on to the next line lends the line it left no height.
void TestEmbeddedObjects::objects_sit_on_their_lines()
{
    WindowFixture f;
    f.open();
    QVERIFY(f.show());
    f.w().resize(1000, 700);
    // The resize may take effect only after events have run, and the viewport width read next
    // depends on it.
    QTRY_COMPARE(f.w().width(), 1000);
    const int viewport = f.w().editor->viewport()->width();
    // Leaves 36 pixels of the viewport free for the picture's margins and the text's own edges. A
    // viewport of 500 gives 464, and one of 636 or more gives 600.
    const int wide = std::min(600, viewport - 36); // fits a line of its own, not behind two buttons
    const fs::path nb = f.path("nb/book.tessary");
    auto solid_picture = [&](const std::string &name, int w, int h, QRgb colour) {
        // One flat colour, stored without loss, lets a single pixel tell whether the picture is
        // drawn at that point.
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(colour);
        fs::create_directories(nb.parent_path() / "images");
        return img.save(path_to_qstring(nb.parent_path() / "images" / name), "PNG");
    };
    const QRgb green = qRgb(0, 160, 0), red = qRgb(200, 0, 0);
    QVERIFY(solid_picture("p.png", 120, 80, green));
    QVERIFY(solid_picture("wide.png", wide, 100, red));
    for (const char *doc : {"a.pdf", "b.pdf"})
        make_file(nb.parent_path() / "docs" / doc, "%PDF");
    Json j = Json::parse(TWO_NOTES);
    // Four paragraphs, numbered from 0 in the calls below: a picture in text, a button in text,
    // two buttons before a wide picture, and plain text.
    j["notes"][0]["content"] = "ab[[IMG:p.png]]cd\nab[[DOC:a.pdf]]cd\n[[DOC:a.pdf]] [[DOC:b.pdf]][[IMG:wide.png]]\nend";
    j["notes"][0]["images"] = Json::array({"p.png", "wide.png"});
    j["notes"][0]["docs"] = Json::array({"a.pdf", "b.pdf"});
    open_notebook(f, j.dump());
    QuillstackApp &w = f.w();
    show_note(w, w._data.notes[0].get(), 0);
    QTRY_VERIFY(object_viewport_rect(w.editor, 2).has_value());
    // Taken once the layout is ready. The rectangles below are read in the same viewport
    // coordinates, so they match the shot as long as nothing scrolls.
    const QImage shot = w.editor->viewport()->grab().toImage();

    // A picture in a line of text: the line is the picture with its 4 pixels above and below.
    const QRect picture = *object_viewport_rect(w.editor, 2);
    // 80 pixels of picture and 4 of space on either side: 80 + 2 * 4 = 88.
    QCOMPARE(picture.height(), 88);
    auto lines = line_boxes(w.editor, 0);
    QCOMPARE(lines.size(), std::size_t(1));
    QVERIFY(near(lines[0].height(), 88));
    QVERIFY(near(picture.top(), lines[0].top()));
    const int mid = picture.center().x();
    // QRect's bottom() is the last row inside it, top + 87 here. The picture therefore fills top +
    // 4 to bottom - 4, and the next line checks the rows just outside.
    QVERIFY(solid(shot, mid, picture.top() + 4, green) && solid(shot, mid, picture.bottom() - 4, green));
    QVERIFY(!solid(shot, mid, picture.top() + 3, green) && !solid(shot, mid, picture.bottom() - 3, green));

    // A button in a line of text: the line is the button with its 2 pixels above and below.
    const int in_text = w.editor->document()->findBlockByNumber(1).position() + 2;
    const QRect button = *object_viewport_rect(w.editor, in_text);
    lines = line_boxes(w.editor, 1);
    QCOMPARE(lines.size(), std::size_t(1));
    QVERIFY(near(lines[0].height(), button.height()));
    QVERIFY(near(button.top(), lines[0].top()));

    // Two buttons and a picture too wide to follow them: the picture starts the next line and the buttons'
    // line keeps the buttons' height, with no band above or below them.
    const int third = w.editor->document()->findBlockByNumber(2).position();
    const QRect first = *object_viewport_rect(w.editor, third), second = *object_viewport_rect(w.editor, third + 2);
    // A condition of the test itself: 8 is the picture's space left and right. If the picture did
    // fit behind the buttons, there would be one line and the checks below would mean nothing.
    QVERIFY(second.right() + 8 + wide > viewport - 8); // the picture cannot follow them
    const QRect moved = *object_viewport_rect(w.editor, third + 3);
    lines = line_boxes(w.editor, 2);
    QCOMPARE(lines.size(), std::size_t(2));
    QVERIFY(near(lines[0].height(), first.height()));
    QVERIFY(near(first.top(), lines[0].top()));
    QCOMPARE(second.top(), first.top());
    // 100 pixels of picture and 2 * 4 of space give 108.
    QVERIFY(near(lines[1].height(), 108));
    QVERIFY(near(moved.top(), lines[1].top()));
    QVERIFY(near(moved.left(), lines[1].left()));
    QVERIFY(solid(shot, moved.center().x(), moved.top() + 4, red));
    // The row just under the buttons is the start of the next line, which holds the picture's
    // empty margin, so no red may show there.
    QVERIFY(!solid(shot, moved.center().x(), first.bottom() + 1, red)); // nothing drawn between the two lines
}

void TestEmbeddedObjects::doc_button_holds_its_text_data()
{
    QTest::addColumn<QByteArray>("editor_font"); // the configuration's member, empty for the default
    QTest::addColumn<QString>("name");
    QTest::newRow("default font") << QByteArray() << QStringLiteral("relatório.pdf");
    QTest::newRow("DejaVu Sans 12") << QByteArray(R"({"family": "DejaVu Sans", "size": 12})")
                                    << QStringLiteral("relatório.pdf");
    // Wide letters in a large bold italic editor font bring out a width measured with one font and
    // drawn with another.
    QTest::newRow("large bold italic") << QByteArray(R"({"family": "DejaVu Serif", "size": 22, "style": "bolditalic"})")
                                       << QStringLiteral("WWW_Relatório_Anual_2026.pdf");
    QTest::newRow("short name") << QByteArray(R"({"family": "DejaVu Sans", "size": 12})") << QStringLiteral("a.pdf");
}

// Whatever the editor's font, the button is as wide as its own text in its own font: the colour icon, then the
// name after it, both inside the frame.
void TestEmbeddedObjects::doc_button_holds_its_text()
{
    QFETCH(QByteArray, editor_font);
    QFETCH(QString, name);
    WindowFixture f;
    if (!editor_font.isEmpty()) {
        // The configuration is written before the window opens, so that the editor has its font
        // from the start.
        Json cfg = Json::object();
        cfg["editor_font"] = Json::parse(editor_font.toStdString());
        f.write_global_config(cfg);
    }
    f.open();
    const fs::path nb = f.path("nb/book.tessary");
    make_file(nb.parent_path() / "docs" / to_utf8(name), "%PDF");
    Json j = Json::parse(TWO_NOTES);
    j["notes"][0]["content"] = "ab [[DOC:" + to_utf8(name) + "]] cd";
    j["notes"][0]["docs"] = Json::array({to_utf8(name)});
    open_notebook(f, j.dump());
    QuillstackApp &w = f.w();
    QVERIFY(f.show());
    show_note(w, w._data.notes[0].get(), 0);
    // The button is at position 3, after "ab" and a space.
    QTRY_VERIFY(object_viewport_rect(w.editor, 3).has_value());
    // The button itself, inside its margin of 4 pixels left and right and 2 above and below.
    const QRect button = object_viewport_rect(w.editor, 3)->adjusted(4, 2, -4, -2);
    const QImage shot = w.editor->viewport()->grab().toImage();

    // Inside the frame: the icon's red, and the name's dark blue.
    int icon_left = INT_MAX, icon_right = -1, name_left = INT_MAX, name_right = -1, rows_with_ink = 0;
    // Two pixels are left out on every side, so that the frame is not taken for ink.
    for (int y = button.top() + 2; y <= button.bottom() - 2; ++y) {
        bool ink = false;
        for (int x = button.left() + 2; x <= button.right() - 2; ++x) {
            const QColor c = shot.pixelColor(x, y);
            // The pixels are sorted by wide margins rather than exact colours, because smoothed
            // edges blend the ink with the background. Clear red is the icon, and blue well above
            // red is the name.
            if (c.red() > 150 && c.green() < 90 && c.blue() < 90) {
                icon_left = std::min(icon_left, x);
                icon_right = std::max(icon_right, x);
            } else if (c.blue() > c.red() + 40 && c.red() < 120) {
                name_left = std::min(name_left, x);
                name_right = std::max(name_right, x);
                ink = true;
            }
        }
        rows_with_ink += ink;
    }
    QVERIFY2(icon_right >= 0, "the icon is drawn in colour");
    QVERIFY2(name_right >= 0, "the name is drawn");
    QVERIFY2(icon_right < name_left,
             qPrintable(QStringLiteral("icon up to %1, name from %2").arg(icon_right).arg(name_left)));
    // The two spaces before the icon and after the name stay clear of the frame; the name's ink ends inside it.
    const double space = QFontMetricsF(ui_font(10)).horizontalAdvance(u' ');
    QVERIFY2(icon_left - button.left() >= 2 * space, qPrintable(QString::number(icon_left - button.left())));
    QVERIFY2(button.right() - name_right >= 2 * space - 1, qPrintable(QString::number(button.right() - name_right)));
    QVERIFY(rows_with_ink > 0);
}

void TestEmbeddedObjects::context_menus()
{
    WindowFixture f;
    f.open();
    const fs::path nb = f.path("nb/book.tessary");
    QVERIFY(make_picture(nb.parent_path() / "images" / "p.png", PictureKind::PngAlpha, 60, 40));
    make_file(nb.parent_path() / "docs" / "r.pdf", "%PDF");
    Json j = Json::parse(TWO_NOTES);
    j["notes"][0]["content"] = "text [[IMG:p.png]] more [[DOC:r.pdf]] end";
    j["notes"][0]["images"] = Json::array({"p.png"});
    j["notes"][0]["docs"] = Json::array({"r.pdf"});
    open_notebook(f, j.dump());
    QuillstackApp &w = f.w();
    QVERIFY(f.show());
    show_note(w, w._data.notes[0].get());
    // Positions: "text " is 0 to 4, the picture 5, " more " 6 to 11, the button 12.
    QTRY_VERIFY(object_viewport_rect(w.editor, 5).has_value());
    const QRect picture = *object_viewport_rect(w.editor, 5);
    const QRect button = *object_viewport_rect(w.editor, 12);
    // The entries of a menu are compared as one string joined with "|", so their order counts too.
    const QString standard = QStringLiteral("↩ Desfazer|↪ Refazer|Recortar|Copiar|Colar|Selecionar tudo|💾 Salvar");

    // A place to right-click, the entries its menu must show and the one to pick; an empty pick
    // closes the menu without a choice.
    struct Case
    {
        const char *where;
        QPoint pos;
        QString entries;
        QString pick;
    };
    // A picture's entries come before the standard ones, while a button has a menu of its own
    // without them.
    const Case cases[] = {
        {"picture", picture.center(),
         QStringLiteral("📋 Copiar imagem 'p.png'|🗑 Remover imagem 'p.png'|") + standard,
         QStringLiteral("📋 Copiar imagem 'p.png'")},
        {"button", button.center(),
         QStringLiteral("📋 Copiar documento 'r.pdf'|📂 Abrir 'r.pdf'|🗑 Remover documento 'r.pdf'"),
         QStringLiteral("📂 Abrir 'r.pdf'")},
        {"text", QPoint(picture.left() - 20, picture.bottom() - 4), standard, QString()},
    };
    // A selection is set up as a witness: each right click below lands outside it and must leave
    // it as it is.
    select_range(w, 0, 2);
    for (const Case &c : cases) {
        f.prompts().pick_menu(c.pick.isEmpty() ? std::nullopt : std::optional<QString>(c.pick));
        send_context_menu(w, c.pos);
        QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
        QCOMPARE(f.prompts().asked.back().text, c.entries);
        // The right click moves neither the cursor nor the selection.
        QCOMPARE(w.editor->textCursor().selectionStart(), 0);
        QCOMPARE(w.editor->textCursor().selectionEnd(), 2);
    }
    // Only the picture's Copy put something there: opening the document and closing the text menu
    // left it alone.
    QCOMPARE(w._internal_clipboard,
             (std::vector<std::pair<AttachmentKind, QString>>{{AttachmentKind::Image, "p.png"}}));
    QCOMPARE(f.opened_files.size(), std::size_t(1));

    // The menu's Paste pastes the object clipboard like Ctrl+V; its Copy copies text only.
    QTextCursor end = w.editor->textCursor();
    end.movePosition(QTextCursor::End);
    w.editor->setTextCursor(end);
    // The focus is moved out of the editor on purpose, so that the check after the paste shows it
    // coming back.
    w._search_entry->setFocus();
    f.prompts().pick_menu(QStringLiteral("Colar"));
    send_context_menu(w, cases[2].pos);
    // The two objects of the note and the pasted picture.
    QCOMPARE(all_objects(w.editor->document()).size(), std::size_t(3));
    QCOMPARE(status(w), QStringLiteral("1 item(ns) colado(s)."));
    QTRY_VERIFY(w.editor->hasFocus()); // the caret after what was pasted, in the editor
    // characterCount() also counts the document's final paragraph separator, so the last caret
    // position is one less.
    QCOMPARE(w.editor->textCursor().position(), w.editor->document()->characterCount() - 1);
    // The range takes "text ", the picture and the space after it. The picture leaves no character
    // on the system clipboard, so the copied text ends in two spaces.
    select_range(w, 0, 7);
    f.prompts().pick_menu(QStringLiteral("Copiar"));
    send_context_menu(w, cases[2].pos);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("text  "));
    QCOMPARE(w._internal_clipboard,
             (std::vector<std::pair<AttachmentKind, QString>>{{AttachmentKind::Image, "p.png"}}));

    // The document menu's Copy.
    w._doc_context(QPoint(0, 0), "r.pdf");
    f.prompts().pick_menu(QStringLiteral("📋 Copiar documento 'r.pdf'"));
    w._doc_context(QPoint(0, 0), "r.pdf");
    // The document takes the picture's place; a new copy does not add to the old one.
    QCOMPARE(w._internal_clipboard, (std::vector<std::pair<AttachmentKind, QString>>{{AttachmentKind::Doc, "r.pdf"}}));
    QCOMPARE(status(w), QStringLiteral("1 item(ns) copiado(s) — cole em outra nota com Ctrl+V."));
}

// The file is erased only when no other note lists it, and the status text says which of the two
// happened. A refusal leaves the status empty.
void TestEmbeddedObjects::remove_through_menu_data()
{
    QTest::addColumn<bool>("image");
    QTest::addColumn<bool>("other_note_lists");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("expected_status");
    QTest::newRow("only image user") << true << false << true << "Imagem 'p.png' removida e arquivo apagado.";
    QTest::newRow("image used elsewhere")
        << true << true << true << "Imagem 'p.png' removida desta nota (usada em outra).";
    QTest::newRow("only document user") << false << false << true << "Documento 'r.pdf' removido e arquivo apagado.";
    QTest::newRow("document used elsewhere")
        << false << true << true << "Documento 'r.pdf' removido desta nota (usado em outra).";
    QTest::newRow("answered no") << true << false << false << "";
}

void TestEmbeddedObjects::remove_through_menu()
{
    QFETCH(bool, image);
    QFETCH(bool, other_note_lists);
    QFETCH(bool, confirm);
    QFETCH(QString, expected_status);

    WindowFixture f;
    f.open();
    const fs::path nb = f.path("nb/book.tessary");
    QVERIFY(make_picture(nb.parent_path() / "images" / "p.png", PictureKind::PngAlpha, 20, 20));
    make_file(nb.parent_path() / "docs" / "r.pdf", "%PDF");
    Json j = Json::parse(TWO_NOTES);
    j["notes"][0]["content"] = "a[[IMG:p.png]]b[[DOC:r.pdf]]c";
    j["notes"][0]["images"] = Json::array({"p.png"});
    j["notes"][0]["docs"] = Json::array({"r.pdf"});
    // The other user is a child, so the search has to go below the top notes. Its content has no
    // marker: being listed is enough to keep the file.
    if (other_note_lists) { // a child of another note
        j["notes"][1]["children"] = Json::array({{{"title", "B1"},
                                                  {"content", ""},
                                                  {"images", {"p.png"}},
                                                  {"docs", {"r.pdf"}},
                                                  {"children", Json::array()}}});
    }
    open_notebook(f, j.dump());
    QuillstackApp &w = f.w();
    show_note(w, w._data.notes[0].get());
    // Clears what showing the note may have left, so that the refused row can expect an empty
    // status.
    w._status(QString());
    const fs::path file = image ? nb.parent_path() / "images" / "p.png" : nb.parent_path() / "docs" / "r.pdf";
    const QString title = image ? QStringLiteral("Remover imagem") : QStringLiteral("Remover documento");
    f.prompts().answer_yes_no(confirm, title);
    if (image)
        w._remove_image("p.png");
    else
        w._remove_doc("r.pdf");
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(f.prompts().asked.back().text, QStringLiteral("Remover '%1' desta nota?").arg(image ? "p.png" : "r.pdf"));
    QCOMPARE(status(w), expected_status);
    if (!confirm) {
        QCOMPARE(all_objects(w.editor->document()).size(), std::size_t(2));
        QVERIFY(fs::exists(file));
        return;
    }
    // The file outlives the removal exactly when the other note lists it.
    QCOMPARE(fs::exists(file), other_note_lists);
    QCOMPARE(all_objects(w.editor->document()).size(), std::size_t(1));
    // Written at once, with the flushed content.
    const Json saved = f.read_notebook(nb);
    QCOMPARE(saved["notes"][0][image ? "images" : "docs"], Json::array());
    // Only the marker of the removed object leaves the text; the letters around it close up and
    // the other object stays.
    QCOMPARE(saved["notes"][0]["content"], image ? "ab[[DOC:r.pdf]]c" : "a[[IMG:p.png]]bc");
    QVERIFY(w._modified);
    if (image)
        QVERIFY(!w._tk_images.contains("p.png") && !w._img_index.contains("p.png"));
}

// A remembered password lets an encrypted notebook be read for its lists. Without one its names
// stay unknown, so in the last row the file goes although that notebook lists it.
void TestEmbeddedObjects::other_notebooks_protect_files_data()
{
    QTest::addColumn<QString>("password"); // of the other notebook, "" for plain
    QTest::addColumn<bool>("remembered");  // its password in the credential store
    QTest::addColumn<bool>("lists_the_name");
    QTest::addColumn<bool>("kept");
    QTest::newRow("plain, lists it") << "" << false << true << true;
    QTest::newRow("plain, does not list it") << "" << false << false << false;
    QTest::newRow("encrypted, remembered, lists it") << "s3cret" << true << true << true;
    QTest::newRow("encrypted, not remembered") << "s3cret" << false << true << false;
}

// Two notebooks of one folder share the attachment folders: a removal keeps a file the other one lists.
void TestEmbeddedObjects::other_notebooks_protect_files()
{
    QFETCH(QString, password);
    QFETCH(bool, remembered);
    QFETCH(bool, lists_the_name);
    QFETCH(bool, kept);

    WindowFixture f;
    f.open();
    const fs::path nb = f.path("nb/book.tessary");
    const fs::path other = f.path("nb/other.tessary");
    QVERIFY(make_picture(nb.parent_path() / "images" / "p.png", PictureKind::PngAlpha, 20, 20));
    make_file(nb.parent_path() / "docs" / "r.pdf", "%PDF");
    Json o = Json::parse(TWO_NOTES);
    if (lists_the_name) {
        // Listed in the second note of the other notebook, with no marker in its text, so the list
        // alone has to protect the file.
        o["notes"][1]["images"] = Json::array({"p.png"});
        o["notes"][1]["docs"] = Json::array({"r.pdf"});
    }
    f.write_notebook(other, o.dump(), to_utf8(password));
    // The store is keyed by the notebook's path in UTF-8, so the entry has to use the same path
    // that the file was written to.
    if (remembered)
        f.credentials->entries[path_to_utf8(other)] = to_utf8(password);
    // Shares the folder with the notebooks without being one; the removal has to get past it.
    make_file(nb.parent_path() / "notes.txt", "not a notebook");

    Json j = Json::parse(TWO_NOTES);
    j["notes"][0]["content"] = "[[IMG:p.png]][[DOC:r.pdf]]";
    j["notes"][0]["images"] = Json::array({"p.png"});
    j["notes"][0]["docs"] = Json::array({"r.pdf"});
    open_notebook(f, j.dump());
    QuillstackApp &w = f.w();
    show_note(w, w._data.notes[0].get());

    // Through the menu...
    f.prompts().answer_yes_no(true);
    w._remove_image("p.png");
    QCOMPARE(fs::exists(nb.parent_path() / "images" / "p.png"), kept);
    QCOMPARE(status(w), kept ? QStringLiteral("Imagem 'p.png' removida desta nota (usada em outra).")
                             : QStringLiteral("Imagem 'p.png' removida e arquivo apagado."));
    // ...and with the keyboard, the file going with the next save.
    select_range(w, 0, 1);
    QTest::keyClick(w.editor, Qt::Key_Delete);
    // The key changes the note's list at once, while the file waits for the save below.
    QVERIFY(!w._current_node->lists(AttachmentKind::Doc, "r.pdf"));
    QVERIFY(fs::exists(nb.parent_path() / "docs" / "r.pdf"));
    QVERIFY(w._save_file());
    QCOMPARE(fs::exists(nb.parent_path() / "docs" / "r.pdf"), kept);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
}

// Positions: [p]=0 x=1 [shared]=2 y=3 [r]=4 z=5. The delete keys ask nothing: they change the text
// and the lists at once, and the files follow at a save.
void TestEmbeddedObjects::delete_keys()
{
    WindowFixture f;
    f.open();
    const fs::path nb = f.path("nb/book.tessary");
    const fs::path images = nb.parent_path() / "images", docs = nb.parent_path() / "docs";
    QVERIFY(make_picture(images / "p.png", PictureKind::PngAlpha, 20, 20));
    QVERIFY(make_picture(images / "shared.png", PictureKind::PngAlpha, 20, 20, 3));
    make_file(docs / "r.pdf", "%PDF");
    Json j = Json::parse(TWO_NOTES);
    j["notes"][0]["content"] = "[[IMG:p.png]]x[[IMG:shared.png]]y[[DOC:r.pdf]]z";
    j["notes"][0]["images"] = Json::array({"p.png", "shared.png"});
    j["notes"][0]["docs"] = Json::array({"r.pdf"});
    j["notes"][1]["images"] = Json::array({"shared.png"});
    open_notebook(f, j.dump());
    QuillstackApp &w = f.w();
    show_note(w, w._data.notes[0].get());

    // BackSpace at the very start, object first: nothing dropped.
    QTextCursor c = w.editor->textCursor();
    c.setPosition(0);
    w.editor->setTextCursor(c);
    // There is nothing before position 0 to delete, so the object after the caret must not be
    // taken instead.
    QTest::keyClick(w.editor, Qt::Key_Backspace);
    QCOMPARE(w._current_node->names(AttachmentKind::Image).size(), std::size_t(2));
    QCOMPARE(all_objects(w.editor->document()).size(), std::size_t(3));

    // BackSpace right after a document drops it; its file goes with the next save.
    c.setPosition(5);
    w.editor->setTextCursor(c);
    QTest::keyClick(w.editor, Qt::Key_Backspace);
    QVERIFY(!w._current_node->lists(AttachmentKind::Doc, "r.pdf"));
    QVERIFY(fs::exists(docs / "r.pdf"));
    QVERIFY(w._save_file());
    QVERIFY(!fs::exists(docs / "r.pdf"));

    // Delete over a selection of everything: every shown attachment leaves, files used elsewhere stay.
    QTest::keyClick(w.editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w.editor, Qt::Key_Delete);
    QVERIFY(w._current_node->names(AttachmentKind::Image).empty());
    QVERIFY(w._img_index.isEmpty());
    // Unlisted already but still on disk, so that an undo before the save would find its file.
    QVERIFY(fs::exists(images / "p.png"));
    QVERIFY(w._save_file());
    QVERIFY(!fs::exists(images / "p.png"));
    // The second note lists shared.png, so the save that erased p.png has to leave it.
    QVERIFY(fs::exists(images / "shared.png"));
    QCOMPARE(w.editor->document()->toPlainText(), QString());
    QVERIFY(f.prompts().asked.empty()); // no question
    QCOMPARE(flushed(w), "");
}

// A screen reader finds the pictures and document buttons of the text as children of its text area, in the order
// of the text, a picture as an image and a document as a button, each named by its file; they follow the text.
void TestEmbeddedObjects::objects_named_by_their_files_for_assistive_tools()
{
    WindowFixture f;
    f.open();
    const fs::path nb = f.path("nb/book.tessary");
    QVERIFY(make_picture(nb.parent_path() / "images" / "pôr do sol.png", PictureKind::PngAlpha, 40, 30));
    // An output stream creates a file but not its folder, so the folder has to be there first.
    fs::create_directories(nb.parent_path() / "docs");
    // The accented name is converted from UTF-8 explicitly, so that the path on disk matches the
    // name in the notebook on every platform.
    std::ofstream(nb.parent_path() / "docs" / path_from_utf8("relatório.pdf")) << "%PDF-1.4\n";
    const Json j{{"notes",
                  {{{"title", "Objetos"},
                    {"content", "a [[DOC:relatório.pdf]] b\n[[IMG:pôr do sol.png]]\nc"},
                    {"images", {"pôr do sol.png"}},
                    {"docs", {"relatório.pdf"}}}}}};
    open_notebook(f, j.dump());
    QuillstackApp &w = f.w();
    QVERIFY(f.show());
    show_note(w, w._data.notes[0].get());

    // The objects are children of the viewport's interface, so the viewport is asked and not the
    // editor around it.
    QAccessibleInterface *area = QAccessible::queryAccessibleInterface(w.editor->viewport());
    QVERIFY(area);
    // Lists the children as role and name, read anew at each call so that changes to the text
    // show. Each must be valid, give the same index back and name the area as its parent. If one
    // does not, a single NoRole row with its index is returned, which makes the comparison fail
    // and tells where.
    auto children = [area] {
        QList<std::pair<QAccessible::Role, QString>> out;
        for (int i = 0; i < area->childCount(); ++i) {
            QAccessibleInterface *c = area->child(i);
            if (!c || !c->isValid() || area->indexOfChild(c) != i || c->parent() != area)
                return QList<std::pair<QAccessible::Role, QString>>{{QAccessible::NoRole, QString::number(i)}};
            out.push_back({c->role(), c->text(QAccessible::Name)});
        }
        return out;
    };
    using Row = std::pair<QAccessible::Role, QString>;
    QCOMPARE(children(), (QList<Row>{{QAccessible::Button, QStringLiteral("relatório.pdf")},
                                     {QAccessible::Graphic, QStringLiteral("pôr do sol.png")}}));
    // Each stands where it is drawn.
    QAccessibleInterface *picture = area->child(1);
    // Accessible rectangles are in screen coordinates, and childAt expects the same, so the centre
    // must lead back to the same child.
    const QRect on_screen = picture->rect();
    QVERIFY(!on_screen.isEmpty());
    QCOMPARE(area->childAt(on_screen.center().x(), on_screen.center().y()), picture);
    // A picture offers nothing to press, unlike the document's button.
    QVERIFY(!picture->actionInterface());
    // The document's button is pressed as a screen reader presses it: the document opens.
    QAccessibleActionInterface *press = area->child(0)->actionInterface();
    QVERIFY(press);
    QCOMPARE(press->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    // Emptied first, so that the comparison below proves one opening caused by this press.
    f.opened_files.clear();
    press->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(f.opened_files, std::vector<fs::path>{nb.parent_path() / "docs" / path_from_utf8("relatório.pdf")});
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));

    // The document goes from the text: so does its item, and the picture is the only child left.
    QTextCursor c(w.editor->document());
    // The button is the one character from 2 to 3, after "a" and a space.
    c.setPosition(2);
    c.setPosition(3, QTextCursor::KeepAnchor);
    w.editor->setTextCursor(c);
    QTest::keyClick(w.editor, Qt::Key_Delete);
    QCOMPARE(children(), (QList<Row>{{QAccessible::Graphic, QStringLiteral("pôr do sol.png")}}));
}

QTEST_MAIN(TestEmbeddedObjects)
#include "test_embedded_objects.moc"
