// The CherryTree import: notebooks written by CherryTree itself (XML and SQLite), embedded objects, and files
// that must be refused with nothing left behind.
#include "interchange/cherrytree_import.h"
#include "notebook/paths.h"
#include "tests/support/file_bytes.h"
#include "tests/support/notebook_outline.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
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

// A 1x1 PNG as CherryTree stores it (Base64 in the XML, bytes in SQLite).
const char *const PNG_BASE64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC";

// Wraps node XML in the root element an import needs; other.ctd below has another root and is
// refused. The nodes are pasted in as they stand, so callers escape their own text and end it with
// a line feed.
std::string ctd(const std::string &nodes)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cherrytree>\n  <bookmarks list=\"\"/>\n" + nodes +
           "</cherrytree>\n";
}

// The notebook goes to its own "out" folder while input files are written one level up, so a
// listing of "out" shows just what an import left there.
class CherryTree : public ::testing::Test
{
protected:
    TempDir tmp{"tessary_ct"};
    // Members are initialised in the order they are declared, so tmp has to stay above nb.
    fs::path nb = tmp.path() / "out" / "nb.tessary";
    void SetUp() override { fs::create_directories(tmp.path() / "out"); }
};

// Both files were made by CherryTree 0.99 from one notebook (saved once as .ctd, then saved as .ctb); the texts
// are those its own text export shows, with the picture where it stands and the code box on its own lines.
TEST_F(CherryTree, NotebooksWrittenByCherryTreeImportWithTheirNodesAndTexts)
{
    // One row per note: depth, title, content, pictures, documents, each name in the last two
    // followed by a comma. The picture sits inside a word, so its marker splits "Segunda" into "S"
    // and "egunda". The table and the anchor leave no marker in the text and show up in the
    // summary counts alone.
    const std::vector<std::string> expected = {
        "0|Receitas de família|Primeira linha\nnegrito e fim\nS[[IMG:image_1.png]]egunda linha: depois da imagem "
        "(editado)|image_1.png,|",
        "1|Bolo & café|Antes da tabela e depois.||",
        "1|script.py|def f():\n    return 1\n||",
        "0|Segundo|Âncora aqui: \necho olá\nfim do código.||",
    };
    for (const char *file : {"cherrytree_receitas.ctd", "cherrytree_receitas.ctb"}) {
        SCOPED_TRACE(file);
        // Both passes expect image_1.png. With the pictures of the first pass gone, the check at
        // the end can be met just by the file this import wrote.
        fs::remove_all(tmp.path() / "out" / "images");
        auto r = import_cherrytree(fs::path(TESSARY_TEST_DATA) / file, nb);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(outline(r->doc), expected);
        EXPECT_EQ(r->summary.notes, 4u);
        EXPECT_EQ(r->summary.images, 1u);
        EXPECT_EQ(r->summary.tables, 1u);
        EXPECT_EQ(r->summary.anchors, 1u);
        EXPECT_EQ(r->summary.other, 0u);
        EXPECT_EQ(r->doc.last_note(), 4);
        // The hex escape ends at P, which is no hex digit, so this compares byte 0x89 and "PNG".
        // Base64 text and SQLite bytes must both end up as the real picture.
        EXPECT_TRUE(read_all(tmp.path() / "out" / "images" / "image_1.png").starts_with("\x89PNG"));
    }
}

TEST_F(CherryTree, EmbeddedFilesBecomeDocumentsAndOtherPicturesAreCounted)
{
    const std::string doc_base64 = "b2zDoSwgbXVuZG8=";     // "olá, mundo"
    const std::string gif_base64 = "R0lGODlhAQABAAAAACw="; // GIF89a...
    // An offset counts every object before it as one character. "Arquivo: " is 9 characters, so
    // the document stands at 9; ", figura: " fills 10 to 19, the GIF stands at 20 and the PNG at
    // 21. The GIF is dropped but still takes up its place, or the PNG's marker would land one
    // character off.
    write_all(tmp.path() / "e.ctd",
              ctd("  <node name=\"Anexos\" unique_id=\"1\" prog_lang=\"custom-colors\">\n"
                  "    <rich_text>Arquivo: , figura: , fim.</rich_text>\n"
                  "    <encoded_png char_offset=\"9\" justification=\"left\" filename=\"carta ç.txt\" link=\"\" "
                  "time=\"0\">" +
                  doc_base64 +
                  "</encoded_png>\n"
                  "    <encoded_png char_offset=\"20\" justification=\"left\" link=\"\">" +
                  gif_base64 + "</encoded_png>\n    <encoded_png char_offset=\"21\" justification=\"left\" link=\"\">" +
                  PNG_BASE64 + "</encoded_png>\n  </node>\n"));
    auto r = import_cherrytree(tmp.path() / "e.ctd", nb);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(outline(r->doc),
              (std::vector<std::string>{"0|Anexos|Arquivo: [[DOC:carta ç.txt]], figura: [[IMG:image_1.png]], fim.|"
                                        "image_1.png,|carta ç.txt,"}));
    EXPECT_EQ(read_all(tmp.path() / "out" / "docs" / "carta ç.txt"), "olá, mundo");
    EXPECT_EQ(r->summary.docs, 1u);
    // The GIF is counted here and takes no picture number: the PNG after it is still image_1.png.
    EXPECT_EQ(r->summary.other, 1u);
}

TEST_F(CherryTree, RefusedFilesSayWhyAndLeaveNothing)
{
    // The first node and its picture are whole and the fault comes after them, so an import that
    // wrote pictures while still reading would leave one behind.
    write_all(tmp.path() / "broken.ctd",
              ctd("  <node name=\"a\"><rich_text>text</rich_text>\n  <encoded_png char_offset=\"0\">" +
                  std::string(PNG_BASE64) + "</encoded_png>\n  <node name=\"b\"><rich_text>unclosed</node>\n"));
    write_all(tmp.path() / "locked.ctz", "7z\xBC\xAF\x27\x1C archive bytes");
    // The same bytes under the plain XML extension: the content has to give the archive away,
    // since the name does not.
    write_all(tmp.path() / "renamed.ctd", "7z\xBC\xAF\x27\x1C archive bytes");
    write_all(tmp.path() / "other.ctd", "<?xml version=\"1.0\"?><notes><node name=\"a\"/></notes>");
    // The length is given because the zero byte would end a C string: 3 bytes and the 9 of " not
    // text" make 12.
    write_all(tmp.path() / "binary.ctd", std::string("\xFF\xFE\x00 not text", 12));
    {
        // An SQLite database of something else.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open((tmp.path() / "other.ctb").c_str(), &db), SQLITE_OK);
        // SQLite writes nothing to a new file until the first change, so the table is what makes
        // this a real database.
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    write_all(tmp.path() / "big.ctd", "");
    // Stretches the empty file to 1 GiB without writing that much data.
    ASSERT_EQ(::truncate((tmp.path() / "big.ctd").c_str(), off_t(1) << 30), 0);
    struct Case
    {
        const char *file;
        const char *message;
    } cases[] = {
        {"broken.ctd", "Broken XML (line"},
        {"locked.ctz", "Password-protected"},
        {"renamed.ctd", "Password-protected"},
        {"other.ctd", "Not a CherryTree notebook"},
        {"binary.ctd", "Not a CherryTree notebook"},
        {"other.ctb", "Not a CherryTree notebook"},
        {"big.ctd", "too large"},
        {"missing.ctd", "No such file"},
        {".", "Is a directory"},
    };
    // The last two names need no set-up: missing.ctd was never written and "." is the temporary
    // folder itself. After each refusal "out" must be empty, which covers the notebook as well as
    // its pictures.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        auto r = import_cherrytree(tmp.path() / c.file, nb);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
        EXPECT_EQ(entries(tmp.path() / "out"), std::vector<std::string>{});
    }
}

TEST_F(CherryTree, XmlEntitiesFromOutsideAreNotFetched)
{
    write_all(tmp.path() / "secret.txt", "secret text");
    write_all(tmp.path() / "xxe.ctd", "<?xml version=\"1.0\"?>\n<!DOCTYPE cherrytree [<!ENTITY x SYSTEM \"file://" +
                                          (tmp.path() / "secret.txt").string() +
                                          "\">]>\n<cherrytree><node name=\"a\"><rich_text>&x;</rich_text></node>"
                                          "</cherrytree>");
    auto r = import_cherrytree(tmp.path() / "xxe.ctd", nb);
    // Refusing the file and importing it without the entity's text are both accepted; what may not
    // happen is that the other file's text turns up in the note.
    if (r) {
        ASSERT_EQ(r->doc.notes.size(), 1u);
        EXPECT_EQ(r->doc.notes[0]->content().find("secret"), std::string::npos);
    }
}

} // namespace
