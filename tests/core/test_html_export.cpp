// HTML5 export: the exact page, sections, escaping, figures from markers and list, real files in a temp folder.
#include "interchange/html_export.h"
#include "notebook/paths.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace tessary;
namespace fs = std::filesystem;
using tessary::testing::TempDir;
using tessary::testing::write_all;

namespace {

// A file that cannot be read is recorded as a failure and gives an empty string, so the caller's
// comparison still runs.
std::string read_bytes(const fs::path &path)
{
    auto bytes = read_file_bytes(path);
    EXPECT_TRUE(bytes) << bytes.error().message;
    return bytes.value_or(std::string());
}

// A temporary folder holding the notebook's folder "book".
struct BookFolder
{
    // Only the folder is made: the notebook file itself does not exist, and the export needs
    // nothing but its path.
    BookFolder() : notebook(path / "book" / "caderno.tessary") { fs::create_directories(path / "book"); }
    // Makes "images" on first use, so a test that adds no image has no such folder. The contents
    // are just the word "png", enough because the export is only tested for whether the file is
    // there.
    void add_image(const std::string &name)
    {
        fs::create_directories(notebook.parent_path() / "images");
        write_all(notebook.parent_path() / "images" / path_from_utf8(name), "png");
    }
    // Members are initialised in the order they are declared: path needs tmp, and notebook needs
    // path. Moving one up would use another before it is built.
    TempDir tmp{"tessary_html"};
    fs::path path = tmp.path();
    fs::path notebook;
};

// The names go to the note's image list only; a marker has to be written into the content by the
// caller.
std::unique_ptr<NoteNode> note(const std::string &title, const std::string &content,
                               std::vector<std::string> images = {})
{
    auto node = NoteNode::make_new(title);
    node->set_content(content);
    node->set_names(AttachmentKind::Image, images);
    return node;
}

// Takes the name already escaped and uses it for both src and alt. It starts with a line break and
// ends without one, so figures can be joined straight after a heading or a text block.
std::string figure(const std::string &escaped_name)
{
    return "\n  <figure><img src=\"images/" + escaped_name + "\" alt=\"" + escaped_name + "\"></figure>";
}

} // namespace

TEST(HtmlExport, EmptyNotebookPageIsByteExact)
{
    BookFolder dir;
    auto written = export_html5(NotebookDocument::make_new(), dir.notebook);
    ASSERT_TRUE(written.has_value()) << written.error().message;
    EXPECT_EQ(*written, dir.path / "book" / "caderno.html");
    std::string expected = read_bytes(fs::path(TESSARY_TEST_DATA) / "empty_notebook.html");
#ifdef _WIN32
    // On Windows the page is written with CR LF while the stored page is compared as LF, so each
    // "\n" of the expected text becomes "\r\n" first.
    std::string crlf;
    for (char c : expected)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    expected = crlf;
#endif
    EXPECT_EQ(read_bytes(*written), expected);
    EXPECT_FALSE(fs::exists(dir.path / "book" / "images")); // only looked at, never created
}

TEST(HtmlExport, Sections)
{
    BookFolder dir;
    dir.add_image("a.png");
    struct Case
    {
        const char *name;
        std::string title, content;
        int depth;
        std::string expected;
    };
    // The heading is h2 at depth 0 and one level lower for each step, stopping at h6: depth 2
    // gives h4, depths 5 and 7 give h6, while the class keeps the true depth. Content that is
    // empty, or white space once its image markers are gone, gets no text block; the bytes C2 A0
    // are a no-break space and count as white space. Line breaks at the end are dropped, but the
    // space before "see" stays.
    const Case cases[] = {
        {"escaped title, quotes kept", "a<b & c>", "say \"hi\" <now> & 'then'", 0,
         "<section class=\"note depth-0\">\n  <h2 class=\"note-title\">a&lt;b &amp; c&gt;</h2>\n"
         "  <pre class=\"note-content\">say \"hi\" &lt;now&gt; &amp; 'then'</pre>\n</section>"},
        {"heading level follows depth", "t", "", 2,
         "<section class=\"note depth-2\">\n  <h4 class=\"note-title\">t</h4>\n</section>"},
        {"depth 5 gets h6", "t", "", 5,
         "<section class=\"note depth-5\">\n  <h6 class=\"note-title\">t</h6>\n</section>"},
        {"depth 7 still h6", "", "", 7,
         "<section class=\"note depth-7\">\n  <h6 class=\"note-title\"></h6>\n</section>"},
        {"image markers removed, document markers kept, inner indentation kept", "Day",
         "Day 1\n[[IMG:a.png]] see [[DOC:r.pdf]]\n\n", 0,
         "<section class=\"note depth-0\">\n  <h2 class=\"note-title\">Day</h2>\n"
         "  <pre class=\"note-content\">Day 1\n see [[DOC:r.pdf]]</pre>" +
             figure("a.png") + "\n</section>"},
        {"only markers and white space: no text block", "p", " \n[[IMG:a.png]]\t\xC2\xA0\n", 0,
         "<section class=\"note depth-0\">\n  <h2 class=\"note-title\">p</h2>" + figure("a.png") + "\n</section>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(node_to_html(*note(c.title, c.content), dir.notebook, c.depth), c.expected);
    }
}

TEST(HtmlExport, FiguresFromMarkersThenFromTheList)
{
    BookFolder dir;
    for (const char *name : {"a.png", "b.png", "c.png", "z.png", "R&D \"1\".png"})
        dir.add_image(name);
    // This file exists, so "../x.png" in the list leads to a real image. It must be left out
    // because it lies outside the images folder, not because it is missing.
    write_all(dir.path / "book" / "x.png", "outside the folder");
    // Markers: b twice, a, z (not listed), gone (missing file); list: c, a, missing, ../x.png, b, "..", name with &.
    auto n = note("f", "[[IMG:b.png]] x [[IMG:a.png]][[IMG:gone.png]] [[IMG:b.png]] [[IMG:z.png]]",
                  {"c.png", "a.png", "missing.png", "../x.png", "b.png", "..", "", "R&D \"1\".png"});
    // The markers give b, a, b and z in text order, repeats included and z though it is not
    // listed. The list then adds only what no marker showed and the folder holds: c and the name
    // with "&". The text left between the markers is trimmed to "x".
    const std::string expected = "<section class=\"note depth-0\">\n  <h2 class=\"note-title\">f</h2>\n"
                                 "  <pre class=\"note-content\">x</pre>" +
                                 figure("b.png") + figure("a.png") + figure("b.png") + figure("z.png") +
                                 figure("c.png") + figure("R&amp;D &quot;1&quot;.png") + "\n</section>";
    EXPECT_EQ(node_to_html(*n, dir.notebook), expected);
}

TEST(HtmlExport, NestedSectionsAndPage)
{
    BookFolder dir;
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *a = doc.append_note(note("A", "line 1\n  line 2"));
    // append_child returns the new note, so A1a goes under A1, while the next call on a makes A2 a
    // sibling of A1.
    a->append_child(note("A1", ""))->append_child(note("A1a", "x"));
    a->append_child(note("A2", ""));
    doc.append_note(note("B", ""));
    auto bare = std::make_unique<NoteNode>(); // no members: an untitled, empty note
    doc.append_note(std::move(bare));

    // Sub-notes stand inside their parent's section, after its text, and are not indented however
    // deep they are.
    const std::string body = "<section class=\"note depth-0\">\n  <h2 class=\"note-title\">A</h2>\n"
                             "  <pre class=\"note-content\">line 1\n  line 2</pre>\n"
                             "<section class=\"note depth-1\">\n  <h3 class=\"note-title\">A1</h3>\n"
                             "<section class=\"note depth-2\">\n  <h4 class=\"note-title\">A1a</h4>\n"
                             "  <pre class=\"note-content\">x</pre>\n</section>\n</section>\n"
                             "<section class=\"note depth-1\">\n  <h3 class=\"note-title\">A2</h3>\n</section>\n"
                             "</section>\n"
                             "<section class=\"note depth-0\">\n  <h2 class=\"note-title\">B</h2>\n</section>\n"
                             "<section class=\"note depth-0\">\n  <h2 class=\"note-title\"></h2>\n</section>";
    std::string empty_page = read_bytes(fs::path(TESSARY_TEST_DATA) / "empty_notebook.html");
    // The head is taken from the stored empty page, up to and including "<body>" and its line
    // break, 7 characters. This works because both pages are for a notebook of the same name.
    const std::string head = empty_page.substr(0, empty_page.find("<body>\n") + 7);
    EXPECT_EQ(html5_page(doc, dir.notebook), head + body + "\n</body>\n</html>");
    // The search starts at 1 to pass the first section, finds the one for B, and the -1 drops the
    // line break between them, leaving A with all its sub-notes.
    EXPECT_EQ(node_to_html(*doc.notes[0], dir.notebook),
              body.substr(0, body.find("<section class=\"note depth-0\">", 1) - 1));
}

TEST(HtmlExport, TargetsAndFailures)
{
    BookFolder dir;
    NotebookDocument doc = NotebookDocument::make_new();
    doc.append_note(note("T", "c"));

    // A page already there under the export's name is replaced, whatever it holds.
    write_all(dir.path / "book" / "caderno.html", "not an earlier export");
    auto first = export_html5(doc, dir.notebook);
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(read_bytes(*first).find("<h2 class=\"note-title\">T</h2>"), std::string::npos);

    auto no_extension = export_html5(doc, dir.path / "book" / "semext");
    ASSERT_TRUE(no_extension.has_value());
    EXPECT_EQ(*no_extension, dir.path / "book" / "semext.html");

    // A missing folder makes the export fail.
    EXPECT_FALSE(export_html5(doc, dir.path / "missing" / "n.tessary").has_value());

    // A notebook whose own name ends in .html is never replaced by its export.
    const fs::path own = dir.path / "book" / "own.html";
    write_all(own, "{\"notes\": []}");
    // Swapping the extension for .html gives back the notebook's own path here, so writing the
    // page would destroy the notebook.
    auto refused = export_html5(doc, own);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ErrorKind::Other);
    EXPECT_NE(refused.error().message.find("own.html"), std::string::npos);
    // The bytes are checked besides the error, since a refusal that came after writing would be
    // too late.
    EXPECT_EQ(read_bytes(own), "{\"notes\": []}");
}
