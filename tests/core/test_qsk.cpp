// Legacy format: tokenizer events, QSKParser's reading rules, byte-exact export, round trips through real files.
#include "interchange/qsk_parser.h"
#include "interchange/qsk_tokenizer.h"
#include "interchange/qsk_writer.h"
#include "notebook/paths.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace tessary;
namespace fs = std::filesystem;
using tessary::testing::TempDir;
using tessary::testing::write_all;

namespace {

// A failed read is recorded as a test failure with the reader's message, and an empty string goes
// back, so the caller's next check still runs instead of touching a missing value.
std::string read_bytes(const fs::path &path)
{
    auto bytes = read_file_bytes(path);
    EXPECT_TRUE(bytes) << bytes.error().message;
    return bytes.value_or(std::string());
}

// The name is given as UTF-8 bytes and goes through path_from_utf8, which the fixture with
// accented letters in its file name depends on.
fs::path data_file(const char *name)
{
    return fs::path(TESSARY_TEST_DATA) / path_from_utf8(name);
}

// Writes the tokenizer's calls into one string, with a bracket style per kind: angle brackets for
// tags, square ones for text, braces for comments. Because a text call has its own pair of
// brackets, the log also shows where text was split: "x < y" arrives as three calls and gives "[x
// ][<][ y".
struct EventLog final : HtmlTokenSink
{
    std::string log;
    void handle_starttag(std::string_view tag) override { log += "<" + std::string(tag) + ">"; }
    void handle_endtag(std::string_view tag) override { log += "</" + std::string(tag) + ">"; }
    void handle_data(std::string_view text) override { log += "[" + std::string(text) + "]"; }
    void handle_comment(std::string_view text) override { log += "{" + std::string(text) + "}"; }
};

// The input goes in as one piece with no later call to finish it, so whatever the tokenizer holds
// back or drops at the end is simply absent from the log.
std::string events(std::string_view latin1)
{
    EventLog sink;
    tokenize_html(latin1, sink);
    return sink.log;
}

// The bar is put in once out has some text, so an empty list gives an empty string. Names may hold
// commas, and with a bar between them a name that came back split shows: "b,c.png" as one name
// differs from "b|c.png".
std::string join(const std::vector<std::string> &names)
{
    std::string out;
    for (const auto &n : names)
        out += (out.empty() ? "" : "|") + n;
    return out;
}

// Line breaks become visible two-character marks, so that a note stays on one line of describe's
// output and a stray carriage return shows up in a failed comparison.
std::string escaped(std::string text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    return out;
}

// One line per note in tree order: indentation by depth, title, content, images and docs ("-" for no member).
std::string describe(const NotebookDocument &doc)
{
    // The counter line comes first even when there are no notes, so an empty notebook is described
    // by that line alone.
    std::string out = "last_note=" + std::to_string(doc.last_note()) + "\n";
    for (const TreeEntry &e : tree_order(doc)) {
        const NoteNode &n = *e.node;
        // Two spaces per level make the parent of a note visible: a note at depth 2 starts after
        // four spaces. For docs the member itself is looked up, so a note without the member
        // prints "-" and can be told from one whose list is there but empty.
        out += std::string(static_cast<std::size_t>(e.depth) * 2, ' ') + "[" + n.title() + "] {" +
               escaped(n.content()) + "} img=" + join(n.names(AttachmentKind::Image)) +
               " docs=" + (n.members.contains("docs") ? join(n.names(AttachmentKind::Doc)) : "-") + "\n";
    }
    return out;
}

// Gives the member names in the object's own iteration order. WorkedExampleReadsBack compares that
// order too, so adding a member at another place on import changes its result.
std::vector<std::string> keys(const Json &object)
{
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.push_back(it.key());
    return out;
}

// Builds a detached note. The caller owns it until append_note or append_child takes the pointer;
// after that, the raw pointer those return is the way to reach it.
std::unique_ptr<NoteNode> note(const std::string &title, const std::string &content,
                               std::vector<std::string> images = {}, std::vector<std::string> docs = {})
{
    auto node = NoteNode::make_new(title);
    node->set_content(content);
    node->set_names(AttachmentKind::Image, images);
    node->set_names(AttachmentKind::Doc, docs);
    return node;
}

// Must stay in step with worked_example.qsk, which the export test compares byte for byte and the
// import test reads back. The line feed at the end of Plan's text is deliberate input: it is gone
// after an import.
NotebookDocument worked_example()
{
    NotebookDocument doc = NotebookDocument::make_new();
    doc.set_last_note(2);
    NoteNode *plan = doc.append_note(note("Plan", "first line\n[[IMG:map.png]] second line\n", {"map.png"}));
    plan->append_child(note("Sub", "", {}, {"list.pdf", "a.txt"}));
    return doc;
}

// Exports next to a notebook path that has no file behind it, then reads the n.qsk that results.
// The temporary folder has to outlive the import, so both steps sit in this function. If the
// import fails, an empty notebook is returned after the recorded failure, and the caller's own
// checks then report the difference.
NotebookDocument round_trip(const NotebookDocument &doc)
{
    TempDir dir;
    auto written = export_qsk(doc, dir.path() / "n.tessary");
    EXPECT_TRUE(written.has_value());
    auto back = import_qsk(dir.path() / "n.qsk");
    EXPECT_TRUE(back.has_value());
    return back ? std::move(*back) : NotebookDocument::make_new();
}

} // namespace

// Input is Latin-1 bytes while the log is UTF-8, so the single byte C9 in a tag name is expected
// as the two bytes of a lower-case e with acute.
TEST(QskTokenizer, EventsInDocumentOrder)
{
    struct Case
    {
        const char *name;
        // These are std::string and not C strings because the last row has a zero byte in the
        // middle. Its input and its expected log are both built with an explicit length of 9;
        // without it they would end at the zero.
        std::string input;
        std::string expected;
    };
    // Some rows traced: "&notit;" matches the known prefix "&not" and leaves "it;" as text. Among
    // numeric references, 65 gives A although an x follows with no semicolon, 128 gives the euro
    // sign, and 1, 11 and FFFE give nothing. Zero, the surrogate D800 and 1114112, one past the
    // last code point, become the replacement character. Literals are broken after some escapes
    // because a following letter such as e would be read as another hex digit.
    const Case cases[] = {
        {"names lower-cased", "<DL><Dt><PRE>x</PRE>", "<dl><dt><pre>[x]</pre>"},
        {"Latin-1 capitals lower-cased", "<D\xC9>", "<d\xC3\xA9>"},
        {"attributes ignored, quoted >", "<a href=\"x>y\" b>t", "<a>[t]"},
        {"self-closing gives start and end", "<dt/>", "<dt></dt>"},
        {"space before end tag name", "</ x>", "</x>"},
        {"references without semicolon", "&copy 2024|&notes|&notit;",
         "[\xC2\xA9 2024|\xC2\xAC"
         "es|\xC2\xAC"
         "it;]"},
        {"references that stay as text", "&AMP|&LT|&Amp;|R&D ", "[&|<|&Amp;|R&D ]"},
        {"numeric references", "&#65x&#x42;&#128;&#x81;", "[AxB\xE2\x82\xAC\xC2\x81]"},
        {"numeric references dropped or replaced", "&#1;&#11;&#xFFFE;|&#0;&#xD800;&#1114112;",
         "[|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]"},
        {"less-than as text", "x < y|3<4|a<>b", "[x ][<][ y|3][<][4|a][<][>b]"},
        {"comment", "a<!-- c -->b", "[a]{ c }[b]"},
        {"comment closed by -- space >", "<!-- a -- > b -->", "{ a }[ b -->]"},
        {"comment with --!> inside", "<!--a--!>b-->", "{a--!>b}"},
        {"<!--> does not close itself", "<!-->y-->z", "{>y}[z]"},
        {"bogus comment", "<!IMAGES:a.png>", "{IMAGES:a.png}"},
        {"declaration and processing instruction skipped", "<!DOCTYPE Quillstack-File><?php echo 1 ?>x", "[x]"},
        {"marked sections skipped", "<![CDATA[z]]>x<![if a]>y", "[x][y]"},
        {"unknown marked section skipped, no failure", "<![foo[ a ]]>b<![ x>c<![1", "[b][c]"},
        {"script does not swallow the rest", "<pre>a<script>b</pre>c", "<pre>[a]<script>[b]</pre>[c]"},
        {"style keeps tags and references", "<style>b &amp; <i>c</i></style>", "<style>[b & ]<i>[c]</i></style>"},
        {"unfinished comment at the end dropped", "a<!-- unfinished", "[a]"},
        {"unfinished tag at the end dropped", "a<dt", "[a]"},
        {"unclosed quote stops the tokenizing", "a<b c='d>e<dt>f", "[a]"},
        {"possible cut reference at the end held back", "tail &am", ""},
        {"lone < at the very end dropped", "x<", "[x]"},
        {"malformed tag reported as raw text", std::string("<a\0>&amp;", 9), std::string("[<a][\0>&]", 9)},
    };
    // The row's name is attached to a failure, and EXPECT lets the remaining rows run after one
    // has failed.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(events(c.input), c.expected);
    }
}

TEST(QskExport, WorkedExampleAndEmptyNotebookAreByteExact)
{
    // The lines field counts text lines, which is one more than the number of CR LF pairs because
    // the file does not end in a line break.
    struct Case
    {
        const char *name;
        NotebookDocument doc;
        const char *fixture;
        std::size_t lines;
    };
    Case cases[] = {
        {"worked example", worked_example(), "worked_example.qsk", 26},
        {"empty notebook", NotebookDocument::make_new(), "empty_notebook.qsk", 13},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto written = export_qsk(c.doc, dir.path() / "caderno.tessary");
        ASSERT_TRUE(written.has_value()) << written.error().message;
        // The destination is derived from the notebook's path by replacing its extension. No
        // caderno.tessary exists here: the export works from the document in memory.
        EXPECT_EQ(*written, dir.path() / "caderno.qsk");
        const std::string bytes = read_bytes(*written);
        // The comparison includes CR LF and Latin-1 bytes, so a fixture whose line endings were
        // converted on checkout would no longer match.
        EXPECT_EQ(bytes, read_bytes(data_file(c.fixture)));
        std::size_t crlf = 0;
        // The condition stores the find result in p and the step skips the two bytes just found,
        // so a pair is counted once. The worked example needs 25 pairs for its 26 lines, the empty
        // notebook 12 for 13.
        for (std::size_t p = 0; (p = bytes.find("\r\n", p)) != std::string::npos; p += 2)
            ++crlf;
        EXPECT_EQ(crlf + 1, c.lines);
        EXPECT_FALSE(bytes.ends_with("\n"));
    }
}

// Goes through the ways a destination is chosen, derived from the notebook's path or passed in,
// and then through the destinations that must be refused.
TEST(QskExport, DestinationsAndFailures)
{
    TempDir dir;
    const NotebookDocument doc = NotebookDocument::make_new();
    // The old content is there to be replaced: afterwards the file has to equal the empty
    // notebook's fixture, with nothing of "previous" left.
    write_all(dir.path() / "old.qsk", "previous");
    auto chosen = export_qsk(doc, dir.path() / "a.tessary", dir.path() / "old.qsk");
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(read_bytes(dir.path() / "old.qsk"), read_bytes(data_file("empty_notebook.qsk")));

    auto no_extension = export_qsk(doc, dir.path() / "caderno");
    ASSERT_TRUE(no_extension.has_value());
    EXPECT_EQ(*no_extension, dir.path() / "caderno.qsk");

    // A folder that does not exist is a failure; the export does not create it.
    EXPECT_FALSE(export_qsk(doc, dir.path() / "a.tessary", dir.path() / "missing" / "x.qsk").has_value());

    // A notebook saved under a .qsk name must not be replaced by its own export.
    write_all(dir.path() / "own.qsk", "{}");
    // With no destination given, the derived name for own.qsk is own.qsk again, so the export has
    // to fail before it opens the file for writing. The "{}" read back shows it was left
    // untouched.
    auto own = export_qsk(doc, dir.path() / "own.qsk");
    EXPECT_FALSE(own.has_value());
    EXPECT_EQ(read_bytes(dir.path() / "own.qsk"), "{}");
    // The same file spelled with a "." in the path. The two paths differ as text, so a plain
    // comparison of them would let the notebook be overwritten.
    EXPECT_FALSE(export_qsk(doc, dir.path() / "own.qsk", dir.path() / "." / "own.qsk").has_value());
}

TEST(QskExport, LatinOneEncodingAndMissingMembers)
{
    NotebookDocument doc = NotebookDocument::make_new();
    // Without the member the file still carries a LastNote comment, with 0 in it.
    doc.members.erase("last_note");
    auto bare = std::make_unique<NoteNode>(); // no members at all
    doc.append_note(std::move(bare));
    // The text has two line feeds at both ends, one inside, and characters outside Latin-1 in
    // title and text. These are the three things the last expectation follows into the bytes.
    doc.append_note(note("A\xC3\xA7\xC3\xA3o \xE2\x82\xAC", "\n\nl1\nl2 \xF0\x9F\x98\x80 \xE2\x80\x94\n\n"));
    const std::string bytes = qsk_bytes(doc);
    EXPECT_NE(bytes.find("<!--LastNote:0-->"), std::string::npos);
    // The note without members is still written, with an empty heading and a text block that holds
    // one line break.
    EXPECT_NE(bytes.find("<dt><h3></h3></dt>\r\n<dd><pre>\r\n</pre></dd>\r\n"), std::string::npos);
    // The outer line feeds are gone and the inner one is CR LF. The accented letters are the
    // single bytes E7 and E3. The euro sign, the four-byte emoji and the dash turn into one "?"
    // apiece, whatever their length in UTF-8.
    EXPECT_NE(bytes.find("<dt><h3>A\xE7\xE3o ?</h3></dt>\r\n<dd><pre>\r\nl1\r\nl2 ? ?\r\n</pre></dd>"),
              std::string::npos);
}

// What becomes "?" is counted while the bytes are made: per character (a malformed byte counts as the one "?"
// it becomes), wherever it stands (title, text, names), per note; a "?" the user typed is no loss.
TEST(QskExport, CountsWhatBecomesAQuestionMark)
{
    // A note as a flat table row. The loop below turns a list of these into a tree, which keeps
    // the rows readable.
    struct Note
    {
        std::string title, content;
        std::vector<std::string> images = {}, docs = {};
        int children = 0; // how many of the next notes are its sub-notes (one level)
    };
    struct Case
    {
        const char *name;
        std::vector<Note> notes;
        // The first figure counts characters over the whole notebook, the second the notes that
        // lost at least one. A row with losses in title, text and both name lists of one note
        // therefore expects 4 and 1. In the malformed row, FF counts once and the two bytes of a
        // cut-off sequence count separately, giving 3.
        std::size_t characters, notes_lost;
        std::string first_title; // of the first note with a loss
    } cases[] = {
        {"Latin-1 whole", {{"Ação ÿ", "\u0080 ¼ é? no\n"}, {"?", "??"}}, 0, 0, ""},
        {"just past Latin-1", {{"A", "\u0100"}}, 1, 1, "A"},
        {"each character once, however long", {{"x", "😀 — 漢 €"}}, 4, 1, "x"},
        {"title, names and text of one note", {{"Plan ✓", "a → b", {"ação✓.png"}, {"—.txt", "b.pdf"}}}, 4, 1, "Plan ✓"},
        {"a sub-note before the next sibling",
         {{"root", "ok", {}, {}, 1}, {"child", "😀😀"}, {"next", "→"}},
         3,
         2,
         "child"},
        {"malformed bytes", {{"bad \xFF", "cut \xE2\x82"}}, 3, 1, "bad \xFF"},
        {"line feeds around a text are not written", {{"n", "\n\nfine\n"}}, 0, 0, ""},
    };
    // One folder serves the whole table, so the file left by the previous row has to be removed
    // before the check that nothing has been written yet.
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NotebookDocument doc = NotebookDocument::make_new();
        NoteNode *parent = nullptr;
        // Says how many of the coming rows still belong under parent. For root, child, next with
        // one child on root: root is added at the top and sets this to 1, child goes under root
        // and brings it to 0, next is at the top again.
        int children_left = 0;
        // Question marks the row itself contains. Titles and texts are counted but names are not,
        // so a row with "?" in an image or document name would break the sum checked below. The
        // first row has 4 of them and no loss.
        std::size_t typed_marks = 0;
        for (const Note &n : c.notes) {
            auto node = note(n.title, n.content, n.images, n.docs);
            for (const std::string *text : {&n.title, &n.content})
                typed_marks += static_cast<std::size_t>(std::count(text->begin(), text->end(), '?'));
            // Both calls take over the node and return a plain pointer into the tree, which is how
            // a later row can still be added below it.
            NoteNode *added =
                children_left > 0 ? parent->append_child(std::move(node)) : doc.append_note(std::move(node));
            // The decrement has to come before the note's own children are read. The other way
            // round, root's count of 1 would drop to 0 at once and its child would land at the top
            // level.
            if (children_left > 0)
                --children_left;
            if (n.children) {
                parent = added;
                children_left = n.children;
            }
        }
        const fs::path dest = dir.path() / "out.qsk";
        fs::remove(dest);
        auto file = make_qsk(doc, dir.path() / "nb.tessary", dest);
        ASSERT_TRUE(file) << file.error().message;
        EXPECT_EQ(file->loss.characters, c.characters);
        EXPECT_EQ(file->loss.notes, c.notes_lost);
        // The expected title settles the order of counting: with losses in both a sub-note and the
        // next top-level note, the sub-note is the first.
        EXPECT_EQ(file->loss.first_note ? file->loss.first_note->title() : "", c.first_title);
        // Every "?" in the file is either one of these or one the notes hold themselves.
        EXPECT_EQ(static_cast<std::size_t>(std::count(file->bytes.begin(), file->bytes.end(), '?')),
                  c.characters + typed_marks);
        // The laid-out file and the direct call must give identical bytes, so the loss figures
        // describe exactly what gets written.
        EXPECT_EQ(file->bytes, qsk_bytes(doc));
        EXPECT_EQ(file->dest, dest);
        EXPECT_FALSE(fs::exists(dest)); // nothing written yet
        auto written = write_qsk(*file);
        ASSERT_TRUE(written) << written.error().message;
        EXPECT_EQ(read_bytes(dest), file->bytes);
    }
}

// The two steps fail at different points. A destination that is the notebook itself is refused
// while the file is laid out, whereas a missing folder is noticed when write_qsk tries to write.
TEST(QskExport, LaidOutFileFailsAsTheExportDoes)
{
    TempDir dir;
    const NotebookDocument doc = NotebookDocument::make_new();
    write_all(dir.path() / "own.qsk", "{}");
    EXPECT_FALSE(make_qsk(doc, dir.path() / "own.qsk", std::nullopt)); // the notebook itself
    auto file = make_qsk(doc, dir.path() / "a.tessary", dir.path() / "missing" / "x.qsk");
    ASSERT_TRUE(file);
    EXPECT_FALSE(write_qsk(*file));
    EXPECT_EQ(read_bytes(dir.path() / "own.qsk"), "{}");
}

TEST(QskImport, WorkedExampleReadsBack)
{
    auto doc = import_qsk(data_file("worked_example.qsk"));
    ASSERT_TRUE(doc.has_value());
    // Plan's text comes back without its last line feed. Plan has no docs member, while Sub's list
    // keeps its order, list.pdf before a.txt.
    EXPECT_EQ(describe(*doc), "last_note=2\n"
                              "[Plan] {first line\\n[[IMG:map.png]] second line} img=map.png docs=-\n"
                              "  [Sub] {} img= docs=list.pdf|a.txt\n");
    // Order counts here: "notes" stands before "last_note", which is not alphabetical, so the
    // check relies on a Json type that keeps members as they were inserted.
    EXPECT_EQ(keys(doc->members), (std::vector<std::string>{"notes", "last_note"}));
    EXPECT_EQ(keys(doc->notes[0]->members), (std::vector<std::string>{"title", "content", "images", "children"}));
    // The docs member follows the four that the other note has as well, and it is there because
    // this note has documents.
    EXPECT_EQ(keys(doc->notes[0]->children[0]->members),
              (std::vector<std::string>{"title", "content", "images", "children", "docs"}));
    // Parent links have to be set by the import: a child points at the node that owns it, a
    // top-level note at null.
    EXPECT_EQ(doc->notes[0]->children[0]->parent, doc->notes[0].get());
    EXPECT_EQ(doc->notes[0]->parent, nullptr);

    // Both the file's name and its content have accented letters. The literal is cut in two
    // because the e after B5 would otherwise count as part of the hex escape.
    auto latin = import_qsk(data_file("anota\xC3\xA7\xC3\xB5"
                                      "es.qsk"));
    ASSERT_TRUE(latin.has_value());
    EXPECT_EQ(describe(*latin),
              "last_note=3\n[Reuni\xC3\xA3o de mar\xC3\xA7o] {Caf\xC3\xA9 \xC3\xA0s 10h; pre\xC3\xA7o: "
              "5 \xC2\xBD \xC3\x97 2} img=gr\xC3\xA1"
              "fico.png docs=-\n");

    // A file that cannot be read is an error, unlike a readable file in some other format, which
    // gives an empty notebook.
    auto missing = import_qsk(data_file("no_such_file.qsk"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ErrorKind::Other);
}

TEST(QskImport, ReadingRules)
{
    struct Case
    {
        const char *name;
        std::string input;
        const char *expected;
    };
    // Two rows traced. In "a<h3>b</pre>c</h3>" the opening h3 empties the shared buffer, the end
    // of pre stores "b" as text, and the buffer runs on to "bc" for the title. In "c\r\r\nd" the
    // first CR is one line feed and the CR LF pair another. In the cut-off rows, a title or text
    // whose end tag was not reached stays empty.
    const Case cases[] = {
        {"capital tags", "<DL><DT><H3>A</H3></DT><DD><PRE>\nx\n</PRE></DD></DL>", "last_note=0\n[A] {x} img= docs=-\n"},
        {"several LastNote comments, the last counts", "<!--LastNote:3--><!-- LastNote:7 -->", "last_note=7\n"},
        {"LastNote with trailing text", "<!--LastNote:12abc-->", "last_note=12\n"},
        {"LastNote spelled otherwise or without digits", "<!--LastNote:4--><!--lastnote:5--><!--LastNote:-->",
         "last_note=4\n"},
        {"LastNote too large is held", "<!--LastNote:99999999999999999999999-->", "last_note=9223372036854775807\n"},
        {"dt before any dl", "<dt><h3>A</h3><dl><dt><h3>B</h3></dl>",
         "last_note=0\n[A] {} img= docs=-\n  [B] {} img= docs=-\n"},
        {"unmatched </dl> ignored", "</dl><dl><dt><h3>A</h3></dl></dl><dt><h3>B</h3>",
         "last_note=0\n[A] {} img= docs=-\n[B] {} img= docs=-\n"},
        {"h3 and pre with no current note dropped",
         "<dl><dt><h3>A</h3><dl><h3>lost</h3><pre>lost</pre><dt><h3>B</h3></dl></dl>",
         "last_note=0\n[A] {} img= docs=-\n  [B] {} img= docs=-\n"},
        {"name comments go to the current note, then to the parent after a child list",
         "<dl><dt><h3>P</h3><!--IMAGES: a.png , ,b.png--><dl><dt><h3>C</h3><!--DOCS:c.pdf--></dl>"
         "<!--DOCS:p.pdf\nignored--></dl>",
         "last_note=0\n[P] {} img=a.png|b.png docs=p.pdf\n  [C] {} img= docs=c.pdf\n"},
        {"name comments need a current note, exact case and a name",
         "<!--IMAGES:x.png--><dl><dt><!--Images:a--><!--DOCS:\nb--><!--IMAGES:--></dl>",
         "last_note=0\n[] {} img= docs=-\n"},
        {"bogus comment form takes effect", "<dt><!IMAGES:a.png>", "last_note=0\n[] {} img=a.png docs=-\n"},
        {"comment inside a text", "<dt><pre>a<!-- x -->b<!--IMAGES:p.png-->c</pre>",
         "last_note=0\n[] {abc} img=p.png docs=-\n"},
        {"title trimmed incl. no-break space", "<dt><h3>\xA0 T <b>x</b> \n</h3>",
         "last_note=0\n[T x] {} img= docs=-\n"},
        {"one line feed removed at each end of a text", "<dt><pre>\n\n x \n\n</pre>",
         "last_note=0\n[] {\\n x \\n} img= docs=-\n"},
        {"flags share one buffer", "<dt><pre>a<h3>b</pre>c</h3>", "last_note=0\n[bc] {b} img= docs=-\n"},
        {"CR and CR LF become line feeds", "<dt><pre>a\rb\r\nc\r\r\nd</pre>",
         "last_note=0\n[] {a\\nb\\nc\\n\\nd} img= docs=-\n"},
        {"file cut off in the middle", "<dl><dt><h3>A</h3><dd><pre>done</pre><dt><h3>B</h3><dd><pre>partial te",
         "last_note=0\n[A] {done} img= docs=-\n[B] {} img= docs=-\n"},
        {"file cut off inside a title", "<dl><dt><h3>A</h3><dt><h3>B</h",
         "last_note=0\n[A] {} img= docs=-\n[] {} img= docs=-\n"},
        {"script in a text keeps the rest", "<dl><dt><h3>A</h3><pre>x <script> y</pre><dt><h3>B</h3><pre>z</pre></dl>",
         "last_note=0\n[A] {x  y} img= docs=-\n[B] {z} img= docs=-\n"},
        {"unknown marked section does not fail", "<dl><dt><h3>A</h3><![foo[ x ]]><pre>y</pre></dl>",
         "last_note=0\n[A] {y} img= docs=-\n"},
        {"not a legacy file at all", "{\"notes\": []}", "last_note=0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // parse_qsk returns a document directly, with no error to check: input that is JSON gives
        // a notebook with no notes and counter 0.
        EXPECT_EQ(describe(parse_qsk(c.input)), c.expected);
    }
}

// Records what an export followed by an import changes, losses included. What is typed as markup
// is read back as markup: "&amp;" becomes "&", tags vanish, and a typed end of pre cuts the text
// there.
TEST(QskRoundTrip, WhatComesBack)
{
    struct Case
    {
        const char *name;
        std::string title, content;
        std::string back_title, back_content;
    };
    // The CR LF row follows from both sides: the writer turns the line feed into CR LF, so the
    // file has CR CR LF, and the reader makes one line feed of the lone CR and one of the pair.
    const Case cases[] = {
        {"plain", "Plan", "a\n  b", "Plan", "a\n  b"},
        {"title with spaces", "  Plan  ", "", "Plan", ""},
        {"title with a reference", "A &amp; B", "", "A & B", ""},
        {"title with ampersands", "R&D AT&T", "", "R&D AT&T", ""},
        {"title with tags", "<i>x</i> y", "", "x y", ""},
        {"Latin-1 characters", "\xC3\xA7\xC3\xA3\xC3\xA9", "\xC3\xBF\xC2\xA0\xC2\xBD", "\xC3\xA7\xC3\xA3\xC3\xA9",
         "\xC3\xBF\xC2\xA0\xC2\xBD"},
        {"characters outside Latin-1", "\xE2\x82\xAC \xE2\x80\x94", "\xE2\x80\xA6\xE2\x86\x92\xF0\x9F\x98\x80", "? ?",
         "???"},
        {"less-than and a space", "", "x < y", "", "x < y"},
        {"tags in a text", "", "a<b>c</b>", "", "ac"},
        {"escaped tags", "", "&lt;b&gt;", "", "<b>"},
        {"reference without semicolon", "", "5 &copy 2024", "", "5 \xC2\xA9 2024"},
        {"longest legacy prefix", "", "&notes", "",
         "\xC2\xAC"
         "es"},
        {"end tag inside a text", "", "x </pre> y", "", "x "},
        {"trailing line feeds", "", "text\n\n", "", "text"},
        {"only line feeds", "", "\n\n\n", "", ""},
        {"spaces at the ends stay", "", "  sp  ", "", "  sp  "},
        {"carriage return", "", "a\rb", "", "a\nb"},
        {"CR LF pair", "", "a\r\nb", "", "a\n\nb"},
        {"markers unchanged", "", "[[IMG:a.png]] & [[DOC:b.pdf]]", "", "[[IMG:a.png]] & [[DOC:b.pdf]]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NotebookDocument doc = NotebookDocument::make_new();
        doc.append_note(note(c.title, c.content));
        // A second note with plain text shows that odd content in the first does not spill over,
        // for example when its text closes the pre block early.
        doc.append_note(note("next", "still here"));
        const NotebookDocument back = round_trip(doc);
        // This one is an ASSERT because the lines below index both notes.
        ASSERT_EQ(back.notes.size(), 2u);
        EXPECT_EQ(back.notes[0]->title(), c.back_title);
        EXPECT_EQ(back.notes[0]->content(), c.back_content);
        EXPECT_EQ(back.notes[1]->content(), "still here");
    }
}

TEST(QskRoundTrip, TreeListsAndCounter)
{
    NotebookDocument doc = NotebookDocument::make_new();
    // The counter is 41 with five notes in the tree, so a value recounted from the notes would be
    // noticed.
    doc.set_last_note(41);
    // The file separates names with commas, so the single name "b,c.png" returns as two, b and
    // c.png.
    NoteNode *a = doc.append_note(note("A", "a", {"b,c.png", "d.png"}, {"x.pdf"}));
    // Empty lists come back as no docs member, shown as "-" in the expected text.
    NoteNode *a1 = a->append_child(note("A1", "", {}, {}));
    a1->append_child(note("A1a", "deep"));
    a->append_child(note("A2", "two"));
    doc.append_note(note("B", ""));
    EXPECT_EQ(describe(round_trip(doc)), "last_note=41\n"
                                         "[A] {a} img=b|c.png|d.png docs=x.pdf\n"
                                         "  [A1] {} img= docs=-\n"
                                         "    [A1a] {deep} img= docs=-\n"
                                         "  [A2] {two} img= docs=-\n"
                                         "[B] {} img= docs=-\n");
}
