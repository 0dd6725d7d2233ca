// The Markdown folder export and import: names made safe, the layout written, round trips of generated notebooks,
// vaults of other editors, and bad inputs that must leave nothing behind.
#include "interchange/markdown_export.h"
#include "interchange/markdown_import.h"
#include "notebook/markers.h"
#include "notebook/paths.h"
#include "tests/support/file_bytes.h"
#include "tests/support/notebook_outline.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tessary;
using tessary::testing::entries;
using tessary::testing::outline;
using tessary::testing::read_all;
using tessary::testing::TempDir;
using tessary::testing::write_all;

// The hex escape ends at P, which is no hex digit, so the literal is the eight bytes of a PNG
// signature. What follows is no real picture; tests append text to it to get files that differ but
// still begin as a PNG.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a picture";
const std::string JPEG = std::string("\xFF\xD8\xFF\xE0", 4) + "rest of a photo";

// Takes the children by value and moves each into the new note, so the returned pointer owns the
// whole branch and the caller's vector is used up.
std::unique_ptr<NoteNode> note(const std::string &title, const std::string &content = "",
                               std::vector<std::unique_ptr<NoteNode>> children = {})
{
    auto n = NoteNode::make_new(title);
    n->set_content(content);
    for (auto &c : children)
        n->append_child(std::move(c));
    return n;
}

// A vector cannot be built from a braced list of unique_ptr, since such a list can only be copied
// from. The fold pushes each argument in turn instead, which keeps the children in the order
// written.
template <typename... N> std::vector<std::unique_ptr<NoteNode>> list(N... n)
{
    std::vector<std::unique_ptr<NoteNode>> v;
    (v.push_back(std::move(n)), ...);
    return v;
}

TEST(MarkdownNames, TitlesBecomeNamesEveryFileSystemTakes)
{
    // Each forbidden character becomes one underscore, so a name keeps its length. Device names
    // match without regard to case and by the part before the first dot: "nul.txt" gains its
    // underscore at the very end, while "console" only begins like a device name and is left
    // alone. A title with nothing usable left gives UNTITLED.
    struct Case
    {
        const char *title;
        std::string stem;
    } cases[] = {
        {"Plan 2024", "Plan 2024"},
        {"Plan/2024", "Plan_2024"},
        {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
        {"#tag ^block [link]", "_tag _block _link_"},
        {"line\nbreak\ttab", "line_break_tab"},
        {"  spaced  ", "spaced"},
        {"ends with dots...", "ends with dots"},
        {".hidden", "_hidden"},
        {"..", UNTITLED},
        {"", UNTITLED},
        {"   ", UNTITLED},
        {"CON", "CON_"},
        {"nul.txt", "nul.txt_"},
        {"com7", "com7_"},
        {"console", "console"},
        {"Ação ✓ 😀", "Ação ✓ 😀"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(markdown_file_stem(c.title), c.stem);
    }
    // Long titles are cut to 200 bytes, never inside a character.
    std::string long_title;
    // Each ç takes two bytes in UTF-8, so the title has 300 bytes and the expected stem is its
    // first 100 characters.
    for (int i = 0; i < 150; ++i)
        long_title += "ç";
    const std::string stem = markdown_file_stem(long_title);
    EXPECT_EQ(stem.size(), 200u);
    EXPECT_EQ(stem, long_title.substr(0, 200));
}

// Slashes and dots stay, as they form the relative path. Parentheses and angle brackets are
// encoded because they could end a Markdown link target early. A character outside ASCII is
// encoded byte by byte, so ç becomes %C3%A7.
TEST(MarkdownNames, LinkPathsArePercentEncoded)
{
    EXPECT_EQ(markdown_link_path("../attachments/images/a b.png"), "../attachments/images/a%20b.png");
    EXPECT_EQ(markdown_link_path("R&D (1).pdf"), "R%26D%20%281%29.pdf");
    EXPECT_EQ(markdown_link_path("ç<>"), "%C3%A7%3C%3E");
}

// Holds a source notebook's folder with images and docs beside it. The notebook file itself is
// never written: the tests build documents in memory and pass only its path, from which the export
// finds the attachments.
class MarkdownFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(tmp.path() / "src" / "images");
        fs::create_directories(tmp.path() / "src" / "docs");
    }
    fs::path src_nb() const { return tmp.path() / "src" / "nb.tessary"; }
    void image(const std::string &name, const std::string &bytes = PNG)
    {
        write_all(tmp.path() / "src" / "images" / path_from_utf8(name), bytes);
    }
    void doc(const std::string &name, const std::string &bytes)
    {
        write_all(tmp.path() / "src" / "docs" / path_from_utf8(name), bytes);
    }

    // Exports doc, imports the folder again beside a new notebook and returns what came back.
    MarkdownImport round_trip(const NotebookDocument &doc, const std::string &name)
    {
        const fs::path out = tmp.path() / (name + "-md");
        auto exported = export_markdown(doc, src_nb(), out);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // stand in a function that returns one.
        EXPECT_TRUE(exported) << (exported ? "" : exported.error().message);
        // Each name gets its own target folder, so attachments brought back for one case cannot
        // pass for those of another.
        fs::create_directories(tmp.path() / (name + "-back"));
        auto back = import_markdown(out, tmp.path() / (name + "-back") / "nb.tessary");
        EXPECT_TRUE(back) << (back ? "" : back.error().message);
        // After a failed import an empty result is returned, so the caller's comparisons fail
        // normally instead of reading through an empty result.
        return back ? std::move(*back) : MarkdownImport{NotebookDocument::make_new(), {}, ImportAttachments({})};
    }

    TempDir tmp{"tessary_md"};
};

// Covers the layout of a note with children, clashes of names, the relative links and the counts.
// The child titled like its parent and the note titled like the attachments folder both want a
// taken name and get " (2)".
TEST_F(MarkdownFolder, ExportLaysOutFilesFoldersAndLinks)
{
    image("a b.png");
    doc("R&D (1).pdf", "%PDF-1.4");
    NotebookDocument nb = NotebookDocument::make_new();
    NoteNode *top = nb.append_note(note("Projetos", "Texto do pai [[IMG:a b.png]]",
                                        list(note("Projetos", "filho de mesmo nome [[DOC:R&D (1).pdf]]"))));
    // A marker becomes a link only when its note also lists the name, so the lists are filled in
    // here. The last note uses the same picture without listing it, to show the other case.
    top->add_name(AttachmentKind::Image, "a b.png");
    top->children[0]->add_name(AttachmentKind::Doc, "R&D (1).pdf");
    nb.append_note(note("attachments", "a note of the name of the attachments folder"));
    nb.append_note(note("Sem anexo", "[[IMG:missing.png]] and [[IMG:a b.png]] unlisted"));

    const fs::path out = tmp.path() / "out";
    auto exported = export_markdown(nb, src_nb(), out);
    ASSERT_TRUE(exported) << exported.error().message;
    EXPECT_EQ(exported->notes, 4u);
    EXPECT_EQ(exported->images, 1u);
    EXPECT_EQ(exported->docs, 1u);
    // Both come from the last note: one marker names a file that does not exist, the other a
    // picture that exists but is not in the note's list.
    EXPECT_EQ(exported->missing, 2u);

    // The parent's own text inside its folder, under the folder's name; the child of the same name next to it.
    EXPECT_EQ(read_all(out / "Projetos" / "Projetos.md"), "Texto do pai ![](../attachments/images/a%20b.png)");
    EXPECT_EQ(read_all(out / "Projetos" / "Projetos (2).md"),
              "filho de mesmo nome [R&D (1).pdf](../attachments/docs/R%26D%20%281%29.pdf)");
    EXPECT_EQ(read_all(out / "attachments" / "images" / "a b.png"), PNG);
    EXPECT_EQ(read_all(out / "attachments" / "docs" / "R&D (1).pdf"), "%PDF-1.4");
    EXPECT_TRUE(fs::exists(out / "attachments (2).md"));
    // Markers that show nothing in the editor stay as they are.
    EXPECT_EQ(read_all(out / "Sem anexo.md"), "[[IMG:missing.png]] and [[IMG:a b.png]] unlisted");
    EXPECT_TRUE(fs::exists(out / std::string(MARKDOWN_ORDER_FILE)));
    EXPECT_TRUE(fs::exists(out / "Projetos" / std::string(MARKDOWN_ORDER_FILE)));
    // Nothing but the folder itself beside it.
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"out", "src"}));
}

// Each case is built, exported, imported and compared by outline, then its attachments are
// compared as bytes. The source files are shared by all cases, so a case needs only to name them.
TEST_F(MarkdownFolder, RoundTripsGiveBackTreeTitlesTextsAndAttachments)
{
    image("a b.png");
    image("foto.jpg", JPEG);
    // The extra byte makes this picture differ from "a b.png", so swapping the two on the way
    // would show in the byte comparison.
    image("ç😀.png", PNG + "2");
    doc("R&D (1).pdf", "%PDF-1.4");
    doc("notas.txt", "texto de um documento");
    // On the way back this file lies in the exported folder with a Markdown extension. Were it
    // taken for a note, the count of notes and the outline would no longer match.
    doc("leia-me.md", "# a Markdown file kept as a document");

    struct Case
    {
        const char *name;
        std::function<NotebookDocument()> make;
    };
    const Case cases[] = {
        {"empty", [] { return NotebookDocument::make_new(); }},
        {"unicode titles",
         [] {
             NotebookDocument nb = NotebookDocument::make_new();
             nb.append_note(note("Ação e reação ✓", "Olá, mundo 😀\nsegunda linha\n"));
             nb.append_note(note("日本語のノート", "テキスト"));
             nb.append_note(note("Ελληνικά", "κείμενο", list(note("Кириллица", "текст"))));
             return nb;
         }},
        {"duplicates and unsafe titles",
         [] {
             // File names alone could not bring these titles back: two are empty, one has a slash,
             // and "Plan" and "plan" are one name where case is ignored. The case passes only if
             // the titles travel apart from the file names.
             NotebookDocument nb = NotebookDocument::make_new();
             nb.append_note(note("Plan", "one"));
             nb.append_note(note("Plan", "two"));
             nb.append_note(note("plan", "three, other case"));
             nb.append_note(note("Plan/2024", "slash"));
             nb.append_note(note("", "untitled"));
             nb.append_note(note("", "untitled again"));
             nb.append_note(note("CON", "device name"));
             nb.append_note(note(".hidden", "leading dot"));
             nb.append_note(note("  spaced  ", "spaces kept in the title"));
             nb.append_note(note("Pai", "", list(note("Pai", "same as parent"), note("Pai", "and again"))));
             return nb;
         }},
        {"deep tree",
         [] {
             NotebookDocument nb = NotebookDocument::make_new();
             std::unique_ptr<NoteNode> deepest = note("level 40", "bottom");
             // Builds from the inside out: each turn wraps the branch so far as the only child of
             // a new note, so "level 1" ends on top and "level 40" at the bottom.
             for (int i = 39; i >= 1; --i)
                 deepest = note("level " + std::to_string(i), "text " + std::to_string(i), list(std::move(deepest)));
             nb.append_note(std::move(deepest));
             nb.append_note(note("after", "a sibling after the deep branch"));
             return nb;
         }},
        {"markdown in texts",
         [] {
             NotebookDocument nb = NotebookDocument::make_new();
             // Everything here must come back as typed. The remote picture, the link inside the
             // code block and the marker of an unlisted picture point to no file of the folder, so
             // neither direction may rewrite them.
             nb.append_note(note("md", "# Title\n\n*em* **strong** `code` [web](https://example.org) "
                                       "![remote](https://example.org/x.png)\n\n```\n![](nowhere.png)\n```\n"
                                       "| a | b |\n|---|---|\n| 1 | 2 |\n[[IMG:not listed.png]]"));
             return nb;
         }},
        {"attachments",
         [] {
             NotebookDocument nb = NotebookDocument::make_new();
             NoteNode *a = nb.append_note(
                 note("Fotos", "before [[IMG:a b.png]] middle [[IMG:foto.jpg]][[IMG:ç😀.png]] after\n"
                               "doc [[DOC:R&D (1).pdf]] and *[[DOC:notas.txt]]* and again [[IMG:a b.png]]"));
             // The names are listed in the order the text first uses them, each once, which is the
             // order the import builds its lists in. Another order here would make the outlines
             // differ.
             a->set_names(AttachmentKind::Image, {"a b.png", "foto.jpg", "ç😀.png"});
             a->set_names(AttachmentKind::Doc, {"R&D (1).pdf", "notas.txt"});
             // Since this note has a child too, its text goes into a folder of its own inside the
             // parent's, and the same picture needs a longer relative link than in the parent.
             NoteNode *b = a->append_child(note("Filha", "the same picture in a sub-note: [[IMG:a b.png]]"));
             b->add_name(AttachmentKind::Image, "a b.png");
             // The first link is followed at once by a closing parenthesis of the text, so the
             // import has to end the link at its own parenthesis and leave the other.
             NoteNode *c = b->append_child(note("Neta", "(in parentheses [[DOC:notas.txt]]) [[DOC:leia-me.md]]"));
             c->set_names(AttachmentKind::Doc, {"notas.txt", "leia-me.md"});
             return nb;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const NotebookDocument nb = c.make();
        MarkdownImport back = round_trip(nb, c.name);
        EXPECT_EQ(outline(back.doc), outline(nb));
        EXPECT_EQ(back.summary.notes, tree_order(nb).size());
        EXPECT_EQ(back.summary.not_text, 0u);
        // The attachments came back byte for byte under their names.
        for (const TreeEntry &e : tree_order(back.doc)) {
            for (const auto &n : e.node->names(AttachmentKind::Image))
                EXPECT_EQ(read_all(tmp.path() / (std::string(c.name) + "-back") / "images" / path_from_utf8(n)),
                          read_all(tmp.path() / "src" / "images" / path_from_utf8(n)));
            for (const auto &n : e.node->names(AttachmentKind::Doc))
                EXPECT_EQ(read_all(tmp.path() / (std::string(c.name) + "-back") / "docs" / path_from_utf8(n)),
                          read_all(tmp.path() / "src" / "docs" / path_from_utf8(n)));
        }
    }
}

TEST_F(MarkdownFolder, LastNoteCounterComesBackFromTheExport)
{
    NotebookDocument nb = NotebookDocument::make_new();
    nb.append_note(note("a"));
    // The counter is far from the number of notes, so a value worked out by counting notes on
    // import would not pass.
    nb.set_last_note(41);
    EXPECT_EQ(round_trip(nb, "counter").doc.last_note(), 41);
}

// Three targets are refused, each with its own message: a plain file, a folder with something in
// it, and a path whose parent does not exist. The final listing also shows that the missing parent
// was not created and no working folder stayed behind.
TEST_F(MarkdownFolder, ExportRefusesATargetItMustNotReplaceAndLeavesNothing)
{
    NotebookDocument nb = NotebookDocument::make_new();
    nb.append_note(note("a", "text"));
    write_all(tmp.path() / "a file", "x");
    fs::create_directories(tmp.path() / "full");
    write_all(tmp.path() / "full" / "keep.md", "mine");
    fs::create_directories(tmp.path() / "empty");
    struct Case
    {
        const char *target;
        const char *message;
    } cases[] = {
        {"a file", "Not a folder"},
        {"full", "not empty"},
        {"missing/out", "No such folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        auto r = export_markdown(nb, src_nb(), tmp.path() / c.target);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
    }
    EXPECT_EQ(read_all(tmp.path() / "full" / "keep.md"), "mine");
    // An empty folder is taken (and replaced whole).
    ASSERT_TRUE(export_markdown(nb, src_nb(), tmp.path() / "empty"));
    EXPECT_EQ(read_all(tmp.path() / "empty" / "a.md"), "text");
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"a file", "empty", "full", "src"}));
}

TEST_F(MarkdownFolder, AnExportThatFailsHalfWayLeavesNoFolder)
{
    // A branch too deep for the file system's paths: written until the limit, then all of it taken away.
    NotebookDocument nb = NotebookDocument::make_new();
    nb.append_note(note("first", "written before the failure"));
    std::unique_ptr<NoteNode> deepest = note("leaf", "x");
    // One name of 150 bytes is within the usual limit of 255 for a name and under the 200 at which
    // stems are cut. Forty of them nested make over 6000 bytes, more than the 4096 Linux allows
    // for a path.
    const std::string long_name(150, 'n');
    for (int i = 0; i < 40; ++i)
        deepest = note(long_name, "", list(std::move(deepest)));
    nb.append_note(std::move(deepest));
    auto r = export_markdown(nb, src_nb(), tmp.path() / "deep");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("too deep"), std::string::npos) << r.error().message;
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"src"}));
}

class MarkdownVault : public ::testing::Test
{
protected:
    // Has to stay declared before the two paths below, whose initialisers read it; members are
    // initialised in order of declaration.
    TempDir tmp{"tessary_vault"};
    fs::path vault = tmp.path() / "vault";
    fs::path nb = tmp.path() / "out" / "nb.tessary";
    void SetUp() override { fs::create_directories(tmp.path() / "out"); }
    // Creates the folders on the way, the vault included. Nothing else makes the vault, so a test
    // has to add a file before it puts links or pipes there.
    void file(const std::string &rel, const std::string &bytes)
    {
        const fs::path p = vault / path_from_utf8(rel);
        fs::create_directories(p.parent_path());
        write_all(p, bytes);
    }
};

// At each level folders come before files, each group by name. A folder takes its text from the
// file of its name inside it, or else from the one beside it: Projects uses the one beside, while
// Books has its own and Books.md becomes a separate note.
TEST_F(MarkdownVault, AnotherEditorsVaultBecomesTheTree)
{
    file("Zebra.md", "last by name");
    file("Alpha.md", "first file by name\r\nwith CR LF\r\n");
    file("Projects/Site.md", "![shot](../pics/shot%201.png) and ![](<../pics/shot 1.png>) and "
                             "[the plan](../files/plan.pdf) and [other note](../Alpha.md) and "
                             "[web](https://example.org) and ![gif](../pics/anim.gif) and "
                             "[missing](../files/none.pdf) and [ref][r]\n\n    ![](../pics/shot%201.png)\n\n"
                             "`![](../pics/shot%201.png)`\n\n[r]: ../files/plan.pdf\n");
    file("Projects.md", "the folder's text, beside it");
    file("Books/Books.md", "the folder's text, inside it");
    file("Books.md", "a note beside a folder that has its own text");
    file("Books/Dune.markdown", "\xEF\xBB\xBFspice");
    file("Books/list.txt", "a text file is no note, as in vault editors");
    file("Empty folder note/child.md", "a folder without its own text");
    file("pics/shot 1.png", PNG);
    file("pics/anim.gif", "GIF89a...");
    file("pics/unused.png", PNG + "unused");
    file("files/plan.pdf", "%PDF");
    file(".settings/app.json", "{}");
    file(".hidden.md", "hidden note");
    // The length is passed because the data starts with a zero byte, at which a plain C string
    // would end.
    file("data.bin", std::string("\0\1\2", 3));
    file("latin1.md", "caf\xE9");

    auto r = import_markdown(vault, nb);
    ASSERT_TRUE(r) << r.error().message;
    // One note whose text runs over several lines of this file.
    const std::string site =
        "1|Site|[[IMG:shot 1.png]] and [[IMG:shot 1.png]] and [[DOC:plan.pdf]] and [other note](../Alpha.md) and "
        "[web](https://example.org) and [[DOC:anim.gif]] and [missing](../files/none.pdf) and [ref][r]\n\n"
        "    ![](../pics/shot%201.png)\n\n`![](../pics/shot%201.png)`\n\n[r]: ../files/plan.pdf\n|shot 1.png,|"
        "plan.pdf,anim.gif,";
    // Each entry reads depth, title, text, pictures and documents. The folders pics and files are
    // absent because they hold no Markdown, and only links outside code and in inline form were
    // turned into markers.
    const std::vector<std::string> expected = {
        "0|Books|the folder's text, inside it||",
        "1|Dune|spice||",
        "0|Empty folder note|||",
        "1|child|a folder without its own text||",
        "0|Projects|the folder's text, beside it||",
        site,
        "0|Alpha|first file by name\nwith CR LF\n||",
        "0|Books|a note beside a folder that has its own text||",
        "0|Zebra|last by name||",
    };
    EXPECT_EQ(outline(r->doc), expected);
    EXPECT_EQ(r->summary.notes, 9u);
    EXPECT_EQ(r->summary.images, 1u);
    EXPECT_EQ(r->summary.docs, 2u);
    // The settings folder counts once, whatever it holds, and the hidden note once.
    EXPECT_EQ(r->summary.hidden, 2u);
    // data.bin, list.txt, unused.png and the file that is not UTF-8; the pictures and documents used are no loss.
    EXPECT_EQ(r->summary.not_text, 4u);
    EXPECT_EQ(read_all(tmp.path() / "out" / "images" / "shot 1.png"), PNG);
    EXPECT_EQ(read_all(tmp.path() / "out" / "docs" / "anim.gif"), "GIF89a...");
    EXPECT_EQ(read_all(tmp.path() / "out" / "docs" / "plan.pdf"), "%PDF");
}

TEST_F(MarkdownVault, WikiLinksAndEmbedsFindTheirFilesByName)
{
    file("Daily/2024-05-01.md", "![[shot.png]] and ![[shot.png|300]] and ![[assets/deep/other.png]] and "
                                "[[manual.pdf|the manual]] and [[Some note]] and [[Some note#part]] and "
                                "![[missing.png]] and ![[../outside.png]] and `![[shot.png]]` and [[IMG:kept.png]]");
    // Two files share the name in the embed. The one nearer the vault's top is expected, and its
    // different bytes let the last check tell which was taken.
    file("assets/deep/shot.png", PNG + "deeper, not taken");
    file("assets/shot.png", PNG);
    file("assets/deep/other.png", PNG + "other");
    file("files/manual.pdf", "%PDF manual");
    file("Some note.md", "a note");
    // This file really exists, so the embed that names it stays as text because it leads out of
    // the vault and not because the file is missing.
    write_all(tmp.path() / "outside.png", PNG);

    auto r = import_markdown(vault, nb);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->doc.notes.size(), 2u);
    const NoteNode &daily = *r->doc.notes[0]->children[0];
    EXPECT_EQ(daily.content(), "[[IMG:shot.png]] and [[IMG:shot.png]] and [[IMG:other.png]] and [[DOC:manual.pdf]] and "
                               "[[Some note]] and [[Some note#part]] and ![[missing.png]] and ![[../outside.png]] and "
                               "`![[shot.png]]` and [[IMG:kept.png]]");
    // The picture embedded twice is listed once. The marker that already stood in the text is kept
    // there but adds no name, as no file was found for it.
    EXPECT_EQ(daily.names(AttachmentKind::Image), (std::vector<std::string>{"shot.png", "other.png"}));
    EXPECT_EQ(daily.names(AttachmentKind::Doc), std::vector<std::string>{"manual.pdf"});
    EXPECT_EQ(read_all(tmp.path() / "out" / "images" / "shot.png"), PNG);
}

TEST_F(MarkdownVault, NothingLeavesTheFolder)
{
    write_all(tmp.path() / "secret.png", PNG);
    fs::create_directories(tmp.path() / "elsewhere");
    write_all(tmp.path() / "elsewhere" / "far.md", "a note outside the vault");
    // Three ways out of the folder: a plain relative path, an absolute path, and one whose slash
    // is percent-encoded and shows only after decoding.
    file("note.md", "![](../secret.png) [x](/etc/passwd) [y](..%2Fsecret.png)");
    file("inside.md", "a note the link inside points to");
    fs::create_symlink(tmp.path() / "secret.png", vault / "link.png");
    fs::create_symlink(tmp.path() / "elsewhere", vault / "linked folder");
    fs::create_symlink(vault, vault / "loop");
    // This link stays inside the vault, so it is followed and gives a second note with the same
    // text instead of counting as outside.
    fs::create_symlink(vault / "inside.md", vault / "alias.md");

    auto r = import_markdown(vault, nb);
    ASSERT_TRUE(r) << r.error().message;
    const std::vector<std::string> expected = {
        "0|alias|a note the link inside points to||",
        "0|inside|a note the link inside points to||",
        "0|note|![](../secret.png) [x](/etc/passwd) [y](..%2Fsecret.png)||",
    };
    EXPECT_EQ(outline(r->doc), expected);
    // Three links of the text and three symbolic links lead out (the loop leads back up, which is out too).
    EXPECT_EQ(r->summary.outside, 6u);
    EXPECT_FALSE(fs::exists(tmp.path() / "out" / "images"));
}

TEST_F(MarkdownVault, BadInputsEndWithAClearErrorAndPlaceNothing)
{
    write_all(tmp.path() / "plain file", "x");
    auto not_folder = import_markdown(tmp.path() / "plain file", nb);
    ASSERT_FALSE(not_folder);
    EXPECT_NE(not_folder.error().message.find("Not a folder"), std::string::npos);
    auto missing = import_markdown(tmp.path() / "nowhere", nb);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("No such folder"), std::string::npos);

    // A picture is placed for the first note before the 1 GB file is met: it is taken away again.
    file("a.md", "![](p.png) [d](d.pdf)");
    file("p.png", PNG);
    file("d.pdf", "%PDF");
    {
        const fs::path big = vault / "b.md";
        write_all(big, "");
        // Growing an empty file by truncate gives it the size without writing the data, so the
        // test stays quick. Files are read by name, so a.md has placed its attachments by the time
        // this one is met.
        ASSERT_EQ(::truncate(big.c_str(), off_t(1) << 30), 0);
    }
    auto big = import_markdown(vault, nb);
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().message.find("too large"), std::string::npos) << big.error().message;
    EXPECT_NE(big.error().message.find("b.md"), std::string::npos) << big.error().message;
    EXPECT_EQ(entries(tmp.path() / "out"), std::vector<std::string>{});

    // A folder the walk cannot read (a file of the vault that is a folder's name is fine; a text that cannot be
    // read is not): a Markdown name on a named pipe is passed over as not text, never waited on.
    fs::remove(vault / "b.md");
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so an
    // import that tried it would hang the test.
    ASSERT_EQ(::mkfifo((vault / "pipe.md").c_str(), 0600), 0);
    auto piped = import_markdown(vault, nb);
    ASSERT_TRUE(piped) << piped.error().message;
    EXPECT_EQ(piped->summary.not_text, 1u);
    // A successful import leaves what it placed in the caller's hands. Rolling back removes the
    // files and also the folders made for them.
    piped->placed.roll_back();
    EXPECT_EQ(entries(tmp.path() / "out"), std::vector<std::string>{});
}

TEST_F(MarkdownVault, ExistingAttachmentsBesideTheNotebookAreReusedAndKeptOnRollBack)
{
    fs::create_directories(tmp.path() / "out" / "images");
    // Has the same bytes as the vault's picture, so the import can use it as it stands. It was
    // there before the import, so the roll back may take only q.png and has to leave the folder.
    write_all(tmp.path() / "out" / "images" / "p.png", PNG);
    file("a.md", "![](p.png) ![](q.png)");
    file("p.png", PNG);
    file("q.png", PNG + "q");
    auto r = import_markdown(vault, nb);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->doc.notes[0]->content(), "[[IMG:p.png]] [[IMG:q.png]]");
    EXPECT_EQ(r->summary.images, 2u); // p.png found there, q.png written
    r->placed.roll_back();
    EXPECT_EQ(entries(tmp.path() / "out" / "images"), std::vector<std::string>{"p.png"});
}

} // namespace
