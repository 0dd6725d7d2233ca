// The note editor: load and flush, pruning, change tracking, undo across loads, web addresses.
#include "tests/gui/support/window_fixture.h"

#include "notebook/notebook_file.h"
#include "platform/qt_text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QtTest>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace tessary;
using namespace tessary::testing;

namespace {

// Name lists and file lists are kept apart so that a test can list a name with no file behind it.
// The two flags alone decide whether images/ and docs/ are created, also when the file lists are
// empty; with a flag off, that folder's file list is not used.
struct Setup
{
    QStringList images, docs;           // the note's lists
    QStringList image_files, doc_files; // files present in images/ and docs/ (folders made when listed here)
    bool image_folder = true, doc_folder = true;
};

// A saved notebook with one note, opened in the window and loaded into the editor.
NoteNode *show_note(WindowFixture &f, const QString &content, const Setup &s = {})
{
    // A window the test opened beforehand is reused, so state set on it, such as _modified in
    // pruning_with_folders, is still there when the note loads.
    QuillstackApp &w = f.window ? f.w() : f.open();
    fs::path nb = f.path("nb/notes.tessary");
    if (s.image_folder) {
        fs::create_directories(nb.parent_path() / "images");
        for (const QString &name : s.image_files) {
            QImage img(20, 10, QImage::Format_RGB32);
            img.fill(Qt::red);
            // The null return marks a setup failure, which callers that QVERIFY the result turn
            // into a failed test.
            if (!img.save(WindowFixture::q(nb.parent_path() / "images" / to_utf8(name)), "PNG"))
                return nullptr;
        }
    }
    if (s.doc_folder) {
        fs::create_directories(nb.parent_path() / "docs");
        for (const QString &name : s.doc_files)
            std::ofstream(nb.parent_path() / "docs" / to_utf8(name)) << "%PDF-1.4\n";
    }
    NotebookDocument doc = NotebookDocument::make_new();
    auto node = NoteNode::make_new("Note");
    node->set_content(to_utf8(content));
    std::vector<std::string> images, docs;
    for (const QString &n : s.images)
        images.push_back(to_utf8(n));
    for (const QString &n : s.docs)
        docs.push_back(to_utf8(n));
    node->set_names(AttachmentKind::Image, images);
    node->set_names(AttachmentKind::Doc, docs);
    // The pointer is taken before doc is moved into the window. Notes are held by smart pointer,
    // so the note keeps its address through the move and raw can still be loaded and returned.
    NoteNode *raw = doc.append_note(std::move(node));
    // The notebook must be on disk before the load, because a load that prunes names writes the
    // file again at once.
    if (!save_tessary(nb, doc, ""))
        return nullptr;
    // Data, path and tree are set before _load_note: the load looks for images/ and docs/ beside
    // the notebook's path.
    w._set_data(std::move(doc));
    w._filepath = path_to_utf8(nb);
    w._populate_tree();
    w._load_note(raw);
    return raw;
}

// Runs the flush from editor to note and returns the stored bytes. It needs an open note, since
// _current_node is dereferenced, and it reads the note in memory, not the file; tests that care
// about the file read it separately.
std::string flushed(QuillstackApp &w)
{
    w._save_current_note();
    return w._current_node->content();
}

// Gives the text under each range the highlighter holds at this moment. Nothing is scanned here,
// so after typing the answer lags until the delayed scan has run;
// change_tracking_and_delayed_highlighting relies on that.
QStringList url_texts(QuillstackApp &w)
{
    QStringList out;
    for (const auto &r : w._url_highlighter->ranges()) {
        QTextCursor c(w.editor->document());
        c.setPosition(r.start);
        c.setPosition(r.end, QTextCursor::KeepAnchor);
        out << c.selectedText();
    }
    return out;
}

// Whether the url look is drawn over [start, end) of the document.
bool drawn_as_url(QuillstackApp &w, int start, int end)
{
    // The look is read from the block's layout, where a highlighter puts its formats without
    // touching the document's own character formats. Just the block that holds start is searched,
    // so the span has to lie within one line.
    QTextBlock b = w.editor->document()->findBlock(start);
    for (const QTextLayout::FormatRange &fr : b.layout()->formats()) {
        // Format ranges count from the start of their block, so the block's position is added to
        // compare them with document positions. One range must cover the whole span; two adjoining
        // ranges that cover it together do not count.
        int s = b.position() + fr.start;
        if (s <= start && end <= s + fr.length && fr.format.fontUnderline() &&
            fr.format.foreground().color() == QColor("#1a6bbf"))
            return true;
    }
    return false;
}

// Gives a viewport point for the mouse tests. The three pixels to the right move it off the caret
// line and onto the character that follows the position.
QPoint point_of(QuillstackApp &w, int position)
{
    QTextCursor c(w.editor->document());
    c.setPosition(position);
    QRect r = w.editor->cursorRect(c);
    return QPoint(r.x() + 3, r.center().y());
}

} // namespace

// Qt Test runs the private slots in the order declared here, and runs a slot with a _data partner
// once for each of its rows. Every test function builds its own WindowFixture, so no test depends
// on what an earlier one left behind.
class TestNoteEditor : public QObject
{
    Q_OBJECT

private slots:
    void round_trip_data();
    void round_trip();
    void edited_note_normalises_line_breaks();
    void objects_stand_in_one_line();
    void markers_written_in_position_order();
    void typing_after_an_object_is_plain_text();
    void pruning_with_folders();
    void pruning_without_folders();
    void pruning_write_failure_keeps_note_whole();
    void change_tracking_and_delayed_highlighting();
    void undo_stops_at_a_load();
    void selecting_the_open_note_keeps_edits();
    void untitled_note_label_both_languages();
    void url_boundaries_data();
    void url_boundaries();
    void url_after_an_object();
    void pointer_shape_and_double_click();
    void copy_leaves_objects_out();
};

// The objects column counts what the load embeds in the document, not the markers in the text. The
// names fit the lists made in round_trip: x.png, y.png and r.pdf are known there, y.pdf is not.
void TestNoteEditor::round_trip_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("objects");
    const QString ffc = QString(QChar::ObjectReplacementCharacter);
    // For rows whose text must come back byte for byte: the content is also the expected result.
    auto same = [](const char *name, const QString &c, int objects) { QTest::newRow(name) << c << c << objects; };
    same("image and document", "A[[IMG:x.png]]B[[DOC:r.pdf]]C", 2);
    same("empty", "", 0);
    same("trailing line break kept", "abc\n", 0);
    same("only line breaks", "\n\n", 0);
    same("objects on several lines", "[[IMG:x.png]]\nmid\n[[DOC:r.pdf]]\n", 2);
    same("adjacent objects", "[[IMG:x.png]][[DOC:r.pdf]][[IMG:y.png]]", 3);
    same("nbsp tab emoji", "a\u00a0b\tc 📕 ü", 0);
    // Qt uses this same character to stand for an embedded object. A literal one in the text must
    // not be counted as an object, and the flush has to write it back as itself.
    same("literal replacement character", "a" + ffc + "b", 0);
    // Four near misses that stay plain text: an empty name, a bracket inside the name, a
    // lower-case kind, and a single closing bracket after a name that is listed.
    same("non-markers", "[[IMG:]] [[IMG:a]b]] [[img:x.png]] [[DOC:r.pdf]", 0);
    QTest::newRow("unlisted marker dropped") << "A[[DOC:y.pdf]]B"
                                             << "AB" << 0;
    same("both placements kept", "A[[IMG:x.png]]B[[IMG:x.png]]C", 2);
    // A note shown and not edited keeps its stored bytes, whatever line breaks it holds.
    same("carriage returns kept", "a\r\nb\rc", 0);
    same("paragraph and line separators kept", "a\u2029b\u2028c[[IMG:x.png]]\r\n", 1);
    // Only a change the flush itself makes writes the note anew, and then in line feeds.
    QTest::newRow("unlisted marker among carriage returns") << "a\r\n[[DOC:y.pdf]]b\rc"
                                                            << "a\nb\nc" << 0;
}

// Once edited, a note's line breaks are line feeds.
void TestNoteEditor::edited_note_normalises_line_breaks()
{
    WindowFixture f;
    NoteNode *node = show_note(f, QStringLiteral("a\r\nb\rc\u2029d\u2028e"));
    QVERIFY(node);
    QuillstackApp &w = f.w();
    // The first flush comes before any edit, so the mixed line breaks return untouched; the saved
    // file is then checked for the same text.
    QCOMPARE(to_qstring(flushed(w)), QStringLiteral("a\r\nb\rc\u2029d\u2028e"));
    QVERIFY(w._save_file());
    QCOMPARE(f.read_notebook(path_from_utf8(*w._filepath))["notes"][0]["content"].get<std::string>(),
             to_utf8(QStringLiteral("a\r\nb\rc\u2029d\u2028e")));
    // The load leaves the caret at the end, so the z lands after the e. That one edit makes the
    // flush write the whole text from the editor: the pair \r\n becomes one line feed, not two,
    // and \r, U+2029 and U+2028 become one each.
    QTest::keyClick(w.editor, Qt::Key_Z);
    QCOMPARE(to_qstring(flushed(w)), QStringLiteral("a\nb\nc\nd\nez"));
}

void TestNoteEditor::round_trip()
{
    QFETCH(QString, content);
    QFETCH(QString, expected);
    QFETCH(int, objects);
    WindowFixture f;
    // Each listed name has its file, so the load prunes nothing and a difference in the text can
    // only come from loading and flushing.
    Setup s;
    s.images = {"x.png", "y.png"};
    s.image_files = {"x.png", "y.png"};
    s.docs = {"r.pdf"};
    s.doc_files = {"r.pdf"};
    NoteNode *node = show_note(f, content, s);
    QVERIFY(node);
    QuillstackApp &w = f.w();
    QCOMPARE(int(all_objects(w.editor->document()).size()), objects);
    // Filling the editor must not pass for an edit, or showing a note would already ask to be
    // saved.
    QVERIFY(!w._modified);
    QVERIFY(!w.editor->document()->isModified());
    // characterCount includes the final paragraph separator, so the last caret position is one
    // less. An empty note has a count of 1 and its caret at 0.
    QCOMPARE(w.editor->textCursor().position(), w.editor->document()->characterCount() - 1); // at the end
    QCOMPARE(to_qstring(flushed(w)), expected);
    QCOMPARE(node->names(AttachmentKind::Image).size(), std::size_t(2)); // the flush leaves the lists alone
}

void TestNoteEditor::objects_stand_in_one_line()
{
    WindowFixture f;
    Setup s;
    s.images = {"x.png"};
    s.image_files = {"x.png"};
    s.docs = {"r.pdf"};
    s.doc_files = {"r.pdf"};
    show_note(f, "A[[IMG:x.png]]B[[DOC:r.pdf]]C", s);
    QuillstackApp &w = f.w();
    // Images and document buttons are inline objects; a block of their own would add line breaks
    // to the text at the next flush.
    QCOMPARE(w.editor->document()->blockCount(), 1);
    auto objs = all_objects(w.editor->document());
    QCOMPARE(objs.size(), std::size_t(2));
    // An object takes exactly one position, whatever the length of its marker: A is at 0, the
    // image at 1, B at 2, the document at 3 and C at 4.
    QCOMPARE(objs[0].position, 1);
    QCOMPARE(objs[0].kind, AttachmentKind::Image);
    QCOMPARE(objs[1].position, 3);
    QCOMPARE(objs[1].name, QStringLiteral("r.pdf"));
    QCOMPARE(w._img_index.value("x.png"), QStringLiteral("img::x.png"));
    QCOMPARE(w._status_var->text(), QStringLiteral("Nota: Note"));
}

void TestNoteEditor::markers_written_in_position_order()
{
    WindowFixture f;
    Setup s;
    s.images = {"x.png"};
    s.image_files = {"x.png"};
    s.docs = {"r.pdf"};
    s.doc_files = {"r.pdf"};
    QStringList lines;
    for (int i = 1; i <= 10; ++i)
        lines << QStringLiteral("l%1").arg(i);
    show_note(f, lines.join(u'\n'), s);
    QuillstackApp &w = f.w();
    QTextDocument *doc = w.editor->document();
    // The later place is filled first: the image goes to the end of l10, then the document to the
    // start of l2. A flush that wrote markers in the order of insertion would mix them up.
    QTextCursor c(doc->findBlockByNumber(9));
    c.movePosition(QTextCursor::EndOfBlock);
    w._insert_object(c, AttachmentKind::Image, QStringLiteral("x.png"));
    c = QTextCursor(doc->findBlockByNumber(1));
    w._insert_object(c, AttachmentKind::Doc, QStringLiteral("r.pdf"));
    lines[1] = "[[DOC:r.pdf]]l2";
    lines[9] = "l10[[IMG:x.png]]";
    QCOMPARE(to_qstring(flushed(w)), lines.join(u'\n'));
}

void TestNoteEditor::typing_after_an_object_is_plain_text()
{
    WindowFixture f;
    Setup s;
    s.docs = {"r.pdf"};
    s.doc_files = {"r.pdf"};
    // The note ends with the object, so the caret stands right behind it and the typed z could
    // inherit the object's character format. The flush shows that it does not.
    show_note(f, "A[[DOC:r.pdf]]", s);
    QuillstackApp &w = f.w();
    QVERIFY(f.show());
    w.editor->setFocus();
    QTest::keyClicks(w.editor, QStringLiteral("z"));
    QCOMPARE(flushed(w), std::string("A[[DOC:r.pdf]]z"));
    // The first Backspace takes away the z, the second the object.
    QTest::keyClick(w.editor, Qt::Key_Backspace);
    QTest::keyClick(w.editor, Qt::Key_Backspace); // removes exactly the object's one position
    QCOMPARE(flushed(w), std::string("A"));
    QVERIFY(w._modified);
}

void TestNoteEditor::pruning_with_folders()
{
    WindowFixture f;
    Setup s;
    // Of the three image names just x.png has a file in images/. gone.png has none, and ../x.png
    // leads out of the folder to a place beside the notebook, where there is none either.
    s.images = {"x.png", "gone.png", "../x.png"};
    s.image_files = {"x.png"};
    s.docs = {"r.pdf", "lost.pdf"};
    s.doc_files = {"r.pdf"};
    QuillstackApp &w = f.open();
    w._modified = true; // unsaved work in memory goes out with the immediate write
    NoteNode *node = show_note(f, "[[IMG:x.png]][[IMG:gone.png]][[DOC:lost.pdf]][[DOC:r.pdf]]", s);
    QCOMPARE(node->names(AttachmentKind::Image), (std::vector<std::string>{"x.png"}));
    QCOMPARE(node->names(AttachmentKind::Doc), (std::vector<std::string>{"r.pdf"}));
    QVERIFY(w._modified); // kept as it was
    // The test has not saved anything after the load, so the shortened lists in the file come from
    // the write that the load itself makes.
    Json saved = f.read_notebook(f.path("nb/notes.tessary"));
    QCOMPARE(saved["notes"][0]["images"], Json::parse(R"(["x.png"])"));
    QCOMPARE(saved["notes"][0]["docs"], Json::parse(R"(["r.pdf"])"));
    QCOMPARE(flushed(w), std::string("[[IMG:x.png]][[DOC:r.pdf]]"));
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
}

void TestNoteEditor::pruning_without_folders()
{
    WindowFixture f;
    Setup s;
    s.images = {"gone.png"};
    s.docs = {"lost.pdf"};
    s.image_folder = false;
    s.doc_folder = false;
    NoteNode *node = show_note(f, "a[[IMG:gone.png]]b[[DOC:lost.pdf]]c", s);
    QuillstackApp &w = f.w();
    // The time is taken after the load and compared after the flush: flushing changes the note in
    // memory and leaves the file alone.
    auto before = fs::last_write_time(f.path("nb/notes.tessary"));
    // Without the folder there is nothing to check names against, so the lists stay whole. A
    // missing folder must not cost the note its attachments.
    QCOMPARE(node->names(AttachmentKind::Image), (std::vector<std::string>{"gone.png"}));
    QCOMPARE(int(all_objects(w.editor->document()).size()), 1); // the button only
    // The image has no file to show, so no object stands for it and its marker is gone from the
    // flushed text. The document still gets its button, and with it keeps its marker.
    QCOMPARE(flushed(w), std::string("ab[[DOC:lost.pdf]]c"));
    QCOMPARE(fs::last_write_time(f.path("nb/notes.tessary")), before);
    QVERIFY(!fs::exists(f.path("nb/images")));
}

void TestNoteEditor::pruning_write_failure_keeps_note_whole()
{
    WindowFixture f;
    // Registered before the load, because the error comes up inside _load_note when the pruned
    // lists are written.
    f.prompts().expect_error(QStringLiteral("Erro ao salvar"));
    QuillstackApp &w = f.open();
    fs::path blocker = f.path("nb2/notes.tessary");
    fs::create_directories(blocker); // a folder where the file should be: every write fails
    // The folder exists but is empty, which is what makes the load prune gone.png and try to
    // write.
    fs::create_directories(blocker.parent_path() / "images");
    auto node = NoteNode::make_new("N");
    node->set_content("keep [[IMG:gone.png]] all of this");
    node->set_names(AttachmentKind::Image, {"gone.png"});
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *raw = doc.append_note(std::move(node));
    w._set_data(std::move(doc));
    w._filepath = path_to_utf8(blocker);
    w._populate_tree();
    w._load_note(raw);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(f.prompts().count(Ask::Error), 1);
    // The pruned lists did not reach the disk, so the notebook has to count as unsaved.
    QVERIFY(w._modified);
    // Two spaces remain, since the dropped marker had one on each side; the text around it is
    // complete.
    QCOMPARE(flushed(w), std::string("keep  all of this"));
}

void TestNoteEditor::change_tracking_and_delayed_highlighting()
{
    WindowFixture f;
    show_note(f, "see http://a.com");
    QuillstackApp &w = f.w();
    // A load scans for addresses at once; only typing is followed by the delayed scan.
    QCOMPARE(url_texts(w), QStringList{QStringLiteral("http://a.com")});
    QVERIFY(!w._modified);
    QVERIFY(f.show());
    w.editor->setFocus();
    QTest::keyClicks(w.editor, QStringLiteral(" https://b.org"));
    QVERIFY(w._modified);
    // The keys have armed the timer but it has not fired yet, so the ranges still hold the one
    // address from the load. QTRY_COMPARE below runs the event loop until the scan has taken
    // place.
    QVERIFY(w._url_after.isActive());
    QCOMPARE(url_texts(w).size(), 1); // not on each key
    QTRY_COMPARE(url_texts(w), (QStringList{QStringLiteral("http://a.com"), QStringLiteral("https://b.org")}));
    int start = int(QStringLiteral("see http://a.com ").size());
    QVERIFY(drawn_as_url(w, start, start + 13));
    // Unsaved work is carried by w._modified; the document's own flag is false here even though
    // keys were typed.
    QVERIFY(!w.editor->document()->isModified()); // highlighting is no edit
}

void TestNoteEditor::undo_stops_at_a_load()
{
    WindowFixture f;
    QuillstackApp &w = f.open();
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *one = doc.append_note(NoteNode::make_new("one"));
    NoteNode *two = doc.append_note(NoteNode::make_new("two"));
    one->set_content("first");
    two->set_content("second");
    w._set_data(std::move(doc));
    w._populate_tree();
    w._load_note(one);
    w.editor->textCursor().insertText(QStringLiteral(" edited"));
    // Moving to another note flushes the first one, then fills the same editor document. Its undo
    // stack has to be emptied, or an undo would put the text of one note into the next.
    w._load_note(two);
    QCOMPARE(one->content(), std::string("first edited")); // flushed on leaving
    QVERIFY(!w.editor->document()->isUndoAvailable());
    w.editor->undo();
    QCOMPARE(flushed(w), std::string("second"));
}

void TestNoteEditor::selecting_the_open_note_keeps_edits()
{
    WindowFixture f;
    NoteNode *node = show_note(f, "base");
    QuillstackApp &w = f.w();
    w.editor->textCursor().insertText(QStringLiteral("+"));
    // Loading the note that is already open does nothing. Filling the editor again from the stored
    // text would replace "base+" with "base" and lose the edit.
    w._load_note(node);
    QCOMPARE(node->content(), std::string("base")); // no flush
    QCOMPARE(w.editor->toPlainText(), QStringLiteral("base+"));
}

void TestNoteEditor::untitled_note_label_both_languages()
{
    for (const char *lang : {"pt_BR", "en_US"}) {
        WindowFixture f;
        Json cfg = Json::object();
        cfg["language"] = lang;
        f.write_global_config(cfg);
        QuillstackApp &w = f.open();
        NoteNode *n = w._data.append_note(NoteNode::make_new(""));
        w._populate_tree();
        w._load_note(n);
        // The placeholder title is the same in both languages; of these two labels only the status
        // text follows the language. The untitled note adds nothing after "Nota: " or "Note: ".
        QCOMPARE(w._title_var->text(), QStringLiteral("(sem título)"));
        QCOMPARE(w._status_var->text(), QString::fromUtf8(lang == std::string("pt_BR") ? "Nota: " : "Note: "));
    }
}

void TestNoteEditor::url_boundaries_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QStringList>("urls");
    QTest::newRow("closing parenthesis") << "(see http://a.com/x) end" << QStringList{"http://a.com/x"};
    QTest::newRow("square bracket") << "[https://b.org/p?q=1]" << QStringList{"https://b.org/p?q=1"};
    QTest::newRow("greater-than") << "<http://c.net>" << QStringList{"http://c.net"};
    QTest::newRow("quotes") << "\"http://d.io\" 'http://e.io'" << QStringList{"http://d.io", "http://e.io"};
    // The scheme is matched in lower case only.
    QTest::newRow("capital scheme") << "HTTP://caps.com Https://x.y" << QStringList{};
    QTest::newRow("no-break space") << "http://a.com\u00a0x" << QStringList{"http://a.com"};
    QTest::newRow("ideographic space") << "http://a.com\u3000x" << QStringList{"http://a.com"};
    QTest::newRow("line break") << "http://a.com\nhttp://b.com" << QStringList{"http://a.com", "http://b.com"};
    // At least one character has to follow the slashes, and ftp is not a known scheme.
    QTest::newRow("scheme alone") << "http:// ftp://x.y" << QStringList{};
    // An address may begin in the middle of a word; the letter before it stays outside the range.
    QTest::newRow("inside a word") << "xhttp://a.b" << QStringList{"http://a.b"};
}

void TestNoteEditor::url_boundaries()
{
    QFETCH(QString, content);
    QFETCH(QStringList, urls);
    WindowFixture f;
    show_note(f, content);
    QCOMPARE(url_texts(f.w()), urls);
}

void TestNoteEditor::url_after_an_object()
{
    WindowFixture f;
    Setup s;
    s.images = {"x.png"};
    s.image_files = {"x.png"};
    show_note(f, "ab[[IMG:x.png]]http://after.img x", s);
    QuillstackApp &w = f.w();
    auto ranges = w._url_highlighter->ranges();
    QCOMPARE(ranges.size(), std::size_t(1));
    // Positions count the object as one: a and b at 0 and 1, the image at 2, the address from 3 to
    // 19. Counted in the stored text, where the marker has 13 characters, the start would be 15.
    QCOMPARE(ranges[0].start, 3);
    QCOMPARE(ranges[0].end, 3 + 16);
    QVERIFY(drawn_as_url(w, 3, 19));
    w._highlight_urls(); // the rescan agrees with what the load drew
    QCOMPARE(w._url_highlighter->ranges()[0].start, 3);
}

void TestNoteEditor::pointer_shape_and_double_click()
{
    WindowFixture f;
    show_note(f, "word http://site.example/page more");
    QuillstackApp &w = f.w();
    QVERIFY(f.show());
    QWidget *vp = w.editor->viewport();
    // The address covers positions 5 to 29, so 8 and 12 lie inside it and 1 lies in "word". The
    // pointer's shape is awaited with QTRY because it may need the event loop.
    QTest::mouseMove(vp, point_of(w, 8));
    QTRY_COMPARE(vp->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(vp, point_of(w, 1));
    QTRY_COMPARE(vp->cursor().shape(), Qt::IBeamCursor);

    QTest::mouseDClick(vp, Qt::LeftButton, {}, point_of(w, 1));
    QCOMPARE(w.editor->textCursor().selectedText(), QStringLiteral("word"));
    QVERIFY(f.opened_urls.empty());

    // The fixture records the opened address in opened_urls. The double click opens it instead of
    // selecting the word under the pointer.
    QTest::mouseDClick(vp, Qt::LeftButton, {}, point_of(w, 12));
    QCOMPARE(f.opened_urls.size(), std::size_t(1));
    QCOMPARE(f.opened_urls[0], QUrl(QStringLiteral("http://site.example/page")));
    QVERIFY(!w.editor->textCursor().selectedText().contains(QStringLiteral("site")));
}

void TestNoteEditor::copy_leaves_objects_out()
{
    WindowFixture f;
    Setup s;
    s.docs = {"r.pdf"};
    s.doc_files = {"r.pdf"};
    show_note(f, "A[[DOC:r.pdf]]B", s);
    QuillstackApp &w = f.w();
    // The selection includes the object between A and B; the clipboard text must hold neither its
    // marker nor the replacement character.
    w.editor->selectAll();
    w.editor->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("AB"));
}

QTEST_MAIN(TestNoteEditor)
#include "test_note_editor.moc"
