// Reading and writing .tessary files: layout, round trips, the encrypted envelope, bad input, title clean-up,
// and the atomic replacement of the file.
#include "notebook/notebook_file.h"

#include "notebook/content_digest.h"
#include "notebook/fernet.h"
#include "notebook/file_buffer.h"
#include "notebook/file_identity.h"
#include "notebook/output_limit.h"
#include "notebook/paths.h"
#include "notebook/unicode.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thread_starts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessary {
namespace {

namespace fs = std::filesystem;

// 35 bytes with no line feed at the end. The same text is the plaintext behind the encrypted size
// checked below.
const std::string EMPTY_NOTEBOOK = "{\n  \"notes\": [],\n  \"last_note\": 0\n}";

using tessary::testing::read_all;
using tessary::testing::TempDir;
using tessary::testing::write_all;

class NotebookFile : public ::testing::Test
{
protected:
    // Names are given as UTF-8, some with accents, so the path goes through path_from_utf8 and not
    // straight into fs::path.
    fs::path data(const char *name) const { return path_from_utf8(std::string(TESSARY_TEST_DATA) + "/" + name); }
    // Declared before dir on purpose: members are initialised in this order, and dir takes its
    // value from tmp.
    TempDir tmp{"tessary_nbfile"};
    fs::path dir = tmp.path();
};

TEST_F(NotebookFile, NewNotebookIs35BytesPlainAnd163Encrypted)
{
    const NotebookDocument doc = NotebookDocument::make_new();
    EXPECT_EQ(serialize_notebook(doc), EMPTY_NOTEBOOK);
    ASSERT_TRUE(save_tessary(dir / "plain.tessary", doc, "").has_value());
    EXPECT_EQ(read_all(dir / "plain.tessary"), EMPTY_NOTEBOOK);
    ASSERT_TRUE(save_tessary(dir / "enc.tessary", doc, "senha").has_value());
    const std::string enc = read_all(dir / "enc.tessary");
    // 7 bytes of magic, 16 of salt and a Fernet token of 140 characters. The 35 bytes of JSON are
    // padded to 48; with version (1), time (8), IV (16) and HMAC (32) that makes 105 bytes, which
    // Base64 turns into 140.
    EXPECT_EQ(enc.size(), 163u);
    EXPECT_TRUE(enc.starts_with(MAGIC));
}

// Pins the member order of a new node, two spaces of indentation a level, empty lists kept on one
// line, and the absence of a final line feed. Saved files are compared byte for byte elsewhere, so
// a change of layout shows up there too.
TEST_F(NotebookFile, NewNodeLayout)
{
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *a = doc.append_note(NoteNode::make_new("A"));
    a->append_child(NoteNode::make_new("B"));
    doc.set_last_note(2);
    EXPECT_EQ(serialize_notebook(doc), "{\n"
                                       "  \"notes\": [\n"
                                       "    {\n"
                                       "      \"title\": \"A\",\n"
                                       "      \"content\": \"\",\n"
                                       "      \"images\": [],\n"
                                       "      \"docs\": [],\n"
                                       "      \"children\": [\n"
                                       "        {\n"
                                       "          \"title\": \"B\",\n"
                                       "          \"content\": \"\",\n"
                                       "          \"images\": [],\n"
                                       "          \"docs\": [],\n"
                                       "          \"children\": []\n"
                                       "        }\n"
                                       "      ]\n"
                                       "    }\n"
                                       "  ],\n"
                                       "  \"last_note\": 2\n"
                                       "}");
}

// A text that is not well-formed UTF-8 (put into the document by a caller, never read from a file) is written with
// U+FFFD in place of each bad byte, wherever it sits, also when every other text is long and valid.
TEST_F(NotebookFile, IllFormedTextIsWrittenWithReplacementCharacters)
{
    NotebookDocument doc = NotebookDocument::make_new();
    doc.append_note(NoteNode::make_new("ação"))->set_content(std::string(5000, 'x') + "ã");
    // The byte E9 announces a three-byte sequence but a plain "t" follows; the C3 below announces
    // two bytes and the text ends. Each is one bad byte and becomes one U+FFFD (EF BF BD).
    NoteNode *bad = doc.append_note(NoteNode::make_new("t\xe9tulo"));
    bad->set_content("caf\xc3");
    const std::string out = serialize_notebook(doc);
    EXPECT_NE(out.find("\"title\": \"t\xEF\xBF\xBDtulo\""), std::string::npos);
    EXPECT_NE(out.find("\"content\": \"caf\xEF\xBF\xBD\""), std::string::npos);
    EXPECT_NE(out.find("\"title\": \"ação\""), std::string::npos);
    // Once replaced, the text is well-formed, so reading it and writing it again must change
    // nothing.
    auto again = parse_notebook(out);
    ASSERT_TRUE(again);
    EXPECT_EQ(serialize_notebook(*again), out);

    // A saved file is written in pieces while it is made: an ill-formed text alone, in the last piece after
    // several written ones, or in the first piece with more to come gives the same file, and the identity
    // reported is the one of the file on disk.
    for (const auto &[before, after] : {std::pair{0, 0}, std::pair{3'000, 0}, std::pair{0, 3'000}}) {
        SCOPED_TRACE(std::to_string(before) + " before, " + std::to_string(after) + " after");
        NotebookDocument big = NotebookDocument::make_new();
        // Each note carries 1,000 bytes of text, so 3,000 of them put about 3 MB before or after
        // the ill-formed note.
        const auto add_notes = [&](int n) {
            for (int i = 0; i < n; ++i)
                big.append_note(NoteNode::make_new("nota " + std::to_string(i)))->set_content(std::string(1'000, 'y'));
        };
        add_notes(before);
        big.append_note(NoteNode::make_new("t\xe9tulo"))->set_content("caf\xc3");
        add_notes(after);
        const fs::path nb = dir / "nb.tessary";
        // Filled in by save_tessary while it writes. The checks below compare it with an identity
        // taken afresh from the path, which fails if the digest was made from anything but the
        // bytes that reached the disk.
        FileIdentity written;
        ASSERT_TRUE(save_tessary(nb, big, "", nullptr, &written));
        const std::string expected = serialize_notebook(big);
        EXPECT_NE(expected.find("\"title\": \"t\xEF\xBF\xBDtulo\""), std::string::npos);
        EXPECT_EQ(read_all(nb), expected);
        auto now = current_identity(nb);
        // Two layers to test: whether the identity could be taken at all, and whether there is one
        // for that path.
        ASSERT_TRUE(now && *now);
        EXPECT_TRUE((*now)->same_content(written));
        EXPECT_TRUE((*now)->same_metadata(written));
    }
}

// A big notebook is written on several threads, in runs of notes, around notes too large for a run: every shape
// of tree gives the file the one-thread writer gives, an ill-formed text anywhere included, and the bound holds.
TEST_F(NotebookFile, BigNotebooksSavedAsOneWriterWritesThem)
{
    // Holds what the writer has to treat specially: quotes, a backslash, a tab and a line feed to
    // escape, and characters of two and four bytes. One copy takes about 930 bytes in the file,
    // which the note counts below rely on to get past 4 MiB.
    const std::string text = std::string(900, 'x') + " ação \"aspas\" \\ \t\n 😀 ";
    const auto add = [&](NoteNode &parent, int n, const std::string &content) {
        for (int i = 0; i < n; ++i)
            parent.append_child(NoteNode::make_new("sub " + std::to_string(i)))->set_content(content);
    };
    const auto notes = [&](NotebookDocument &doc, int n, const std::string &content) {
        for (int i = 0; i < n; ++i)
            doc.append_note(NoteNode::make_new("nota " + std::to_string(i)))->set_content(content);
    };
    struct Case
    {
        const char *name;
        std::function<void(NotebookDocument &)> build;
    } cases[] = {
        {"wide", [&](NotebookDocument &d) { notes(d, 6'000, text); }},
        {"nested",
         [&](NotebookDocument &d) {
             notes(d, 100, text);
             for (auto &top : d.notes) {
                 add(*top, 50, text);
                 // Gives the last sub-note of each top note a third level, so the nesting closes
                 // several lists at once before the next top note starts.
                 add(*top->children.back(), 3, "neto");
             }
         }},
        {"one note with most of the notes below it",
         [&](NotebookDocument &d) {
             notes(d, 3, text);
             add(*d.notes[1], 4'000, text);
             // The extra level hangs in the middle of the 4,000 sub-notes, so siblings still have
             // to follow after 1,500 deeper notes.
             add(*d.notes[1]->children[2'000], 1'500, text);
         }},
        {"huge notes among small ones",
         [&](NotebookDocument &d) {
             notes(d, 2'500, text);
             d.notes[500]->set_content(std::string(3'000'000, 'h'));
             std::string huge;
             huge.resize(9'000'000, 'j'); // more than a run may write
             d.notes[1'500]->set_content(huge);
             add(*d.notes[700], 1, std::string(2'000'000, 'k'));
         }},
        {"sub-notes after elements kept as they were",
         [&](NotebookDocument &d) {
             notes(d, 2, text);
             // Sets the raw member, not the list of sub-notes. Elements that are no notes stay in
             // the member and are written first; the 5,000 sub-notes come after them in the same
             // array, so the comma between the two groups counts as well.
             d.notes[0]->members["children"] = Json::array({1, "x", Json::array()});
             add(*d.notes[0], 5'000, text);
         }},
        {"sub-notes that are not written",
         [&](NotebookDocument &d) {
             notes(d, 3, text);
             add(*d.notes[0], 3'000, text);
             d.notes[0]->members = Json::object(); // written as {}: its sub-notes have no member to go in
             add(*d.notes[1], 3'000, text);
             // This note keeps its other members but has no "children" left, so its 3,000
             // sub-notes are not written either.
             d.notes[1]->members.erase("children");
             // The sub-notes of the first two notes do not reach the file, so these 4,500 alone
             // must carry it over 4 MiB.
             add(*d.notes[2], 4'500, text);
         }},
        {"a member nested deep in a run",
         [&](NotebookDocument &d) {
             notes(d, 6'000, text);
             // Each turn wraps the value so far in a new one-element array; after 3,000 turns the
             // member is 3,001 arrays deep. It sits in the middle of 6,000 ordinary notes.
             Json deep = Json::array();
             for (int i = 0; i < 3'000; ++i)
                 deep = Json::array({std::move(deep)});
             d.notes[3'000]->members["deep"] = std::move(deep);
         }},
        {"ill-formed text in a run",
         [&](NotebookDocument &d) {
             notes(d, 6'000, text);
             d.notes[4'321]->set_title("t\xe9tulo");
         }},
    };
    const fs::path nb = dir / "nb.tessary";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NotebookDocument doc = NotebookDocument::make_new();
        c.build(doc);
        // serialize_notebook gives the reference text; save_tessary has to produce the same bytes
        // by its own way of writing.
        const std::string expected = serialize_notebook(doc);
        // Guards the cases themselves: if one shrinks below 4 MiB, for instance after a shorter
        // text above, it stops here instead of passing as a small notebook.
        ASSERT_GT(expected.size(), std::size_t(4) << 20);
        FileIdentity written;
        ASSERT_TRUE(save_tessary(nb, doc, "", nullptr, &written));
        // The comparison is made inside EXPECT_TRUE because a failing EXPECT_EQ would print both
        // strings, which are megabytes long.
        EXPECT_TRUE(read_all(nb) == expected);
        auto now = current_identity(nb);
        ASSERT_TRUE(now && *now);
        EXPECT_TRUE((*now)->same_content(written));

        // Under the size: refused, the old file kept and nothing left beside it; the size itself: written.
        const std::size_t limit = output_limit();
        // A short known content, so that a refused save which had already touched the file would
        // be noticed.
        write_all(nb, "{}");
        set_output_limit(expected.size() - 4096);
        auto refused = save_tessary(nb, doc, "");
        const std::string kept = read_all(nb);
        // The bound is inclusive: an output of exactly this many bytes is still written.
        set_output_limit(expected.size());
        auto fits = save_tessary(nb, doc, "");
        const std::string after = read_all(nb);
        set_output_limit(limit);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().message.find("the output would pass"), std::string::npos);
        EXPECT_EQ(kept, "{}");
        EXPECT_TRUE(fits);
        EXPECT_TRUE(after == expected);
        // Checked after a refused and a successful save, so a temporary file from either of them
        // would be found.
        for (const auto &entry : fs::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename(), "nb.tessary") << "left behind: " << entry.path();
    }
}

// With no thread to be had, a big notebook's save writes every run of notes on the caller: the same file, an
// ill-formed text (written again, carefully) included, and the identity of what is on the disk.
TEST_F(NotebookFile, BigNotebookSavedWhenNoThreadCanBeMade)
{
    for (const bool ill_formed : {false, true}) {
        SCOPED_TRACE(ill_formed ? "ill-formed text" : "well-formed");
        NotebookDocument doc = NotebookDocument::make_new();
        for (int i = 0; i < 5'000; ++i)
            doc.append_note(NoteNode::make_new("nota " + std::to_string(i)))
                ->set_content(std::string(900, 'x') + " ação");
        doc.notes[10]->append_child(NoteNode::make_new("sub"))->set_content(std::string(3'000'000, 's'));
        if (ill_formed)
            doc.notes[4'000]->set_title("t\xe9tulo");
        const std::string expected = serialize_notebook(doc);
        const fs::path nb = dir / "nb.tessary";
        const int refused_before = tessary::testing::refused_thread_starts;
        FileIdentity written;
        {
            const tessary::testing::NoNewThreads no_threads;
            ASSERT_TRUE(save_tessary(nb, doc, "", nullptr, &written));
        }
        EXPECT_GT(tessary::testing::refused_thread_starts, refused_before);
        EXPECT_TRUE(read_all(nb) == expected);
        auto now = current_identity(nb);
        ASSERT_TRUE(now && *now);
        EXPECT_TRUE((*now)->same_content(written));
    }
}

// Each fixture is saved plain and compared with its own bytes, then saved encrypted over the same
// copy and compared after decryption. The fixtures must therefore be in the layout the writer
// produces; reformatting one by hand breaks the test although its JSON stays the same.
TEST_F(NotebookFile, FixturesRoundTripByteForByte)
{
    // Unknown members in the document and in nodes, non-ASCII names, odd member types, lists that are not node lists,
    // integers beyond 64 bits.
    for (const char *name : {"caderno_ação.tessary", "odd_members.tessary", "big_integers.tessary"}) {
        SCOPED_TRACE(name);
        const std::string original = read_all(data(name));
        auto doc = load_tessary(data(name), "");
        ASSERT_TRUE(doc.has_value()) << doc.error().message;
        const fs::path copy = dir / path_from_utf8(std::string("cópia ") + name);
        ASSERT_TRUE(save_tessary(copy, *doc, "").has_value());
        EXPECT_EQ(read_all(copy), original);
        ASSERT_TRUE(save_tessary(copy, *doc, "pässwörd").has_value());
        auto again = load_tessary(copy, "pässwörd");
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(serialize_notebook(*again), original);
    }
}

// Reading a member of the wrong type gives an empty value or 0 but does not alter the member,
// which is why the round trip of this same fixture above can be exact.
TEST_F(NotebookFile, MembersOfUnexpectedTypesReadAsEmpty)
{
    auto doc = load_tessary(data("odd_members.tessary"), "");
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->last_note(), 0);
    ASSERT_EQ(doc->notes.size(), 3u);
    EXPECT_EQ(doc->notes[0]->title(), "");
    EXPECT_TRUE(doc->notes[0]->children.empty());
    EXPECT_TRUE(doc->notes[1]->children.empty()); // a list holding non-objects stays as it is
    EXPECT_EQ(doc->notes[2]->content(), "");
    EXPECT_EQ(doc->notes[2]->names(AttachmentKind::Image), std::vector<std::string>{});
    EXPECT_EQ(doc->notes[2]->names(AttachmentKind::Doc), std::vector<std::string>{"a.pdf"});

    // A sub-note added under a kept list is written after the kept elements: nothing is lost.
    doc->notes[1]->append_child(NoteNode::make_new("new"));
    auto reread = parse_notebook(serialize_notebook(*doc));
    ASSERT_TRUE(reread.has_value());
    // Looked up in the raw member, since a list with non-objects in it is not turned into
    // sub-notes. The three kept elements come first, so the added note has index 3.
    const Json &kept = reread->notes[1]->members["children"];
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[1], "two");
    EXPECT_EQ(kept[3]["title"], "new");
}

// Members that are absent read as empty and are not created by reading: "title" and "images" are
// asked for here and still do not appear in the keys at the end. Members the program sets are
// appended behind the existing ones, unknown members included.
TEST_F(NotebookFile, AbsentMembersAndProgramAddedMembers)
{
    auto doc = parse_notebook(R"({"x": 1, "notes": [{"content": "c", "y": 2}]})");
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->last_note(), 0);
    NoteNode &n = *doc->notes[0];
    EXPECT_EQ(n.title(), "");
    EXPECT_FALSE(n.has_title_member());
    EXPECT_TRUE(n.names(AttachmentKind::Image).empty());
    // The order of these two calls decides the order of "docs" and "children" expected below.
    n.add_name(AttachmentKind::Doc, "r.pdf");
    n.append_child(NoteNode::make_new("k"));
    doc->set_last_note(5);
    auto reread = parse_notebook(serialize_notebook(*doc));
    ASSERT_TRUE(reread.has_value());
    std::vector<std::string> keys;
    for (auto &[k, v] : reread->members.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"x", "notes", "last_note"}));
    keys.clear();
    for (auto &[k, v] : reread->notes[0]->members.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"content", "y", "docs", "children"}));
    EXPECT_EQ(reread->notes[0]->children.at(0)->title(), "k");
    // The parser has to link a sub-note to the node that finally sits in the tree; a pointer to a
    // temporary node would fail here.
    EXPECT_EQ(reread->notes[0]->children.at(0)->parent, reread->notes[0].get());
}

// None of these inputs starts with the complete magic, so they are taken as plain JSON and the
// password given plays no part: the error is Other, not WrongPassword. "QSENC1" is one byte short
// of the magic, 1e400 does not fit a double, and ED A0 80 would be the surrogate U+D800, which
// UTF-8 does not allow. A top-level value that is not an object is refused as well.
TEST_F(NotebookFile, BadPlainInputFails)
{
    struct Case
    {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"truncated", "{\n  \"notes\": [\n    {\"title\": \"a"},
        {"garbage", "\x01\x02 not json at all"},
        {"invalid UTF-8 in a string", "{\"notes\": [], \"t\": \"caf\xe9\"}"},
        {"invalid UTF-8 in a key", "{\"\xff\": 1}"},
        {"encoded surrogate", "{\"t\": \"\xed\xa0\x80\"}"},
        {"array", "[]"},
        {"string", "\"notes\""},
        {"number", "42"},
        {"null", "null"},
        {"trailing data", "{} {}"},
        {"number overflow", "{\"n\": 1e400}"},
        {"almost magic", "QSENC1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_all(dir / "bad.tessary", c.bytes);
        auto doc = load_tessary(dir / "bad.tessary", "pw");
        ASSERT_FALSE(doc.has_value());
        EXPECT_EQ(doc.error().kind, ErrorKind::Other);
        EXPECT_FALSE(doc.error().message.empty());
        // Some inputs contain bytes that are not UTF-8. Going to UTF-32 and back would change an
        // ill-formed message, so equality shows that no such byte was copied into it.
        EXPECT_EQ(to_utf8(to_u32(doc.error().message)), doc.error().message) << "message must be valid UTF-8";
    }
    auto missing = load_tessary(dir / "missing.tessary", "");
    ASSERT_FALSE(missing.has_value());
    // The text is compared in full: error number, system message and the path in single quotes.
    EXPECT_EQ(missing.error().message,
              "[Errno 2] No such file or directory: '" + path_to_utf8(dir / "missing.tessary") + "'");
}

// The magic alone makes a file count as encrypted. Without a password the answer is Encrypted,
// whatever follows the magic; with one, a wrong password and a damaged envelope both give
// WrongPassword, so a caller cannot tell them apart.
TEST_F(NotebookFile, EncryptedFiles)
{
    NotebookDocument doc = NotebookDocument::make_new();
    doc.append_note(NoteNode::make_new("Segredo"));
    const fs::path a = dir / "a.tessary";
    const fs::path b = dir / "b.tessary";
    ASSERT_TRUE(save_tessary(a, doc, "pw").has_value());
    ASSERT_TRUE(save_tessary(b, doc, "pw").has_value());
    EXPECT_NE(read_all(a), read_all(b)); // new salt, IV and time
    for (const fs::path &p : {a, b}) {
        auto back = load_tessary(p, "pw");
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(serialize_notebook(*back), serialize_notebook(doc));
    }
    EXPECT_EQ(load_tessary(a, "").error().kind, ErrorKind::Encrypted);
    EXPECT_EQ(load_tessary(a, "").error().message, "ENCRYPTED");
    EXPECT_EQ(load_tessary(a, "PW").error().message, "WRONG_PASSWORD");

    const std::string good = read_all(a);
    std::string bad_hmac = good;
    // Changes one character near the end of the token, where the HMAC is encoded. Five from the
    // end is clear of the padding, which is two characters at most, and picking B when the
    // character is already A makes sure that something changes.
    bad_hmac[bad_hmac.size() - 5] = bad_hmac[bad_hmac.size() - 5] == 'A' ? 'B' : 'A';
    // The token starts at byte 23, after 7 bytes of magic and 16 of salt. Its first four
    // characters are replaced by "%", which is not in the Base64 alphabet, and the length stays
    // the same.
    std::string bad_base64 = good.substr(0, 23) + "%%%%" + good.substr(27);
    struct Case
    {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"magic only", std::string(MAGIC)},
        {"magic and salt", good.substr(0, 23)},
        {"bad HMAC", bad_hmac},
        {"bad Base64", bad_base64},
        {"truncated token", good.substr(0, good.size() - 10)},
        {"plain JSON after the magic", std::string(MAGIC) + std::string(16, 's') + EMPTY_NOTEBOOK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_all(dir / "bad.tessary", c.bytes);
        EXPECT_EQ(load_tessary(dir / "bad.tessary", "").error().kind, ErrorKind::Encrypted);
        EXPECT_EQ(load_tessary(dir / "bad.tessary", "pw").error().kind, ErrorKind::WrongPassword);
    }

    // A plain file read with a password is read normally; an empty password saves plain.
    ASSERT_TRUE(save_tessary(a, doc, "").has_value());
    EXPECT_EQ(read_all(a).front(), '{');
    EXPECT_TRUE(load_tessary(a, "any").has_value());
}

// A file another program writes anew once it has been read (here while the password is asked for) gives the
// notebook read, with the identity of the bytes read: not the file's new bytes, so a check before a later save
// sees the change. The password is asked for once.
TEST_F(NotebookFile, AFileChangedAfterItWasReadGivesWhatWasRead)
{
    NotebookDocument big = NotebookDocument::make_new();
    big.append_note(NoteNode::make_new("Grande"))->set_content(std::string(std::size_t(3) << 20, 'g'));
    const fs::path file = dir / "cut.tessary";
    const fs::path other = dir / "other.tessary";
    ASSERT_TRUE(save_tessary(file, big, "pw"));
    const std::string read = read_all(file);
    NotebookDocument small = NotebookDocument::make_new();
    small.append_note(NoteNode::make_new("Pequeno"));
    ASSERT_TRUE(save_tessary(other, small, "pw"));
    const std::string now = read_all(other);
    int asked = 0;
    FileIdentity identity;
    auto doc = load_tessary(
        file,
        [&] {
            if (asked++ == 0)
                write_all(file, now); // the same file, shorter
            return std::string("pw");
        },
        identity);
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(doc->notes.size(), 1u);
    EXPECT_EQ(doc->notes[0]->title(), "Grande");
    EXPECT_EQ(identity.size, read.size());
    EXPECT_EQ(identity.digest, content_digest(read));
    auto current = current_identity(file);
    ASSERT_TRUE(current && *current);
    EXPECT_FALSE((*current)->same_content(identity));
}

// Another process rewrites the file in place, piece by piece, from one notebook to the other and back, as some
// synchronisation and backup tools do, while it is loaded again and again: each load gives one of the two
// notebooks whole, with the identity of its bytes, or fails as a file that kept changing; never a mix of both, nor
// a read of the zeros a file cut to its new size holds before its bytes are written. No reader can tell a writer
// that stopped half-way for longer than the settle time from one that is done, so a mix is forgiven only when the
// writer (held up by a machine under load) did stop that long, less a tick of the file clock, during the load.
TEST_F(NotebookFile, AFileRewrittenInPlaceWhileReadLoadsOneVersionOrNone)
{
    // Shared with the writer, in nanoseconds: its longest pause between two of its writes since the reader last
    // cleared it, and when it last wrote.
    struct Pauses
    {
        std::atomic<std::int64_t> longest{0}, last_write{0};
    };
    void *shared = ::mmap(nullptr, sizeof(Pauses), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    Pauses *pauses = new (shared) Pauses;
    const struct Unmap
    {
        void *p;
        ~Unmap() { ::munmap(p, sizeof(Pauses)); }
    } unmap{shared};
    // The settle time as the reader can see it: the clock that stamps files moves in ticks, so a pause a tick
    // shorter already reads as settled.
    timespec tick{};
    ::clock_getres(CLOCK_REALTIME_COARSE, &tick);
    const std::int64_t forgiven_pause =
        20'000'000 -
        std::min<std::int64_t>(static_cast<std::int64_t>(tick.tv_sec) * 1'000'000'000 + tick.tv_nsec, 20'000'000);
    const auto monotonic_ns = [] {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    const auto notebook = [](const char *title, std::size_t notes, std::size_t text) {
        NotebookDocument doc = NotebookDocument::make_new();
        for (std::size_t i = 0; i < notes; ++i)
            doc.append_note(NoteNode::make_new(std::string(title) + " " + std::to_string(i)))
                ->set_content(std::string(text, title[0]));
        return serialize_notebook(doc);
    };
    const struct
    {
        const char *name;
        std::string a, b;
        bool cut_first; // the file cut (or grown) to the new size before the new bytes are written
    } cases[] = {
        {"same size, small", notebook("A", 200, 2000), notebook("B", 200, 2000), false},
        {"same size, big", notebook("A", 3000, 4000), notebook("B", 3000, 4000), false},
        {"growing and shrinking, small", notebook("A", 200, 2000), notebook("B", 260, 2000), true},
        {"growing and shrinking, big", notebook("A", 3000, 4000), notebook("B", 3600, 4000), true},
    };
    const fs::path file = dir / "rewritten.tessary";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.a.size() == c.b.size(), !c.cut_first);
        write_all(file, c.a);
        const std::string path = file.string();
        struct Writer
        {
            pid_t pid = ::fork();
            ~Writer()
            {
                if (pid > 0) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                }
            }
        } writer;
        ASSERT_GE(writer.pid, 0);
        if (writer.pid == 0) {
            // Nothing but system calls here: the bytes were made before the fork.
            const int fd = ::open(path.c_str(), O_WRONLY);
            std::int64_t last = monotonic_ns();
            const auto wrote = [&] {
                const std::int64_t now = monotonic_ns();
                if (now - last > pauses->longest.load())
                    pauses->longest.store(now - last);
                pauses->last_write.store(now);
                last = now;
            };
            for (;;)
                for (const std::string *v : {&c.b, &c.a}) {
                    if (c.cut_first && ::ftruncate(fd, static_cast<off_t>(v->size())) != 0)
                        ::_exit(1);
                    wrote();
                    for (std::size_t at = 0; at < v->size(); at += 65536) {
                        if (::pwrite(fd, v->data() + at, std::min<std::size_t>(65536, v->size() - at),
                                     static_cast<off_t>(at)) < 0)
                            ::_exit(1);
                        wrote();
                    }
                }
        }
        for (int round = 0; round < 8; ++round) {
            FileIdentity identity;
            pauses->longest.store(0);
            auto doc = load_tessary(file, "", identity);
            // A pause still going on when the load ended counts too.
            const std::int64_t paused = std::max(pauses->longest.load(), monotonic_ns() - pauses->last_write.load());
            if (!doc) {
                EXPECT_EQ(doc.error().kind, ErrorKind::Other);
                EXPECT_EQ(doc.error().message, kept_changing_error(file).message);
                continue;
            }
            const std::string back = serialize_notebook(*doc);
            const bool is_a = back == c.a;
            const bool is_b = back == c.b;
            if (!is_a && !is_b && paused >= forgiven_pause) {
                std::fprintf(stderr, "a mix of both read while the writer stood still for %lld ms: not counted\n",
                             static_cast<long long>(paused / 1'000'000));
                continue;
            }
            ASSERT_TRUE(is_a || is_b) << "a mix of both, " << doc->notes.size() << " notes; the writer's longest pause "
                                      << paused / 1'000'000 << " ms";
            EXPECT_EQ(identity.digest, content_digest(is_a ? c.a : c.b));
            EXPECT_EQ(identity.size, (is_a ? c.a : c.b).size());
        }
        int status = 0;
        EXPECT_EQ(::waitpid(writer.pid, &status, WNOHANG), 0) << "the writer stopped by itself";
    }
}

// The other encrypted tests write and read with the same code, so a change made to both sides
// would go unnoticed there. This fixed file catches it, along with a change in how a password with
// accents and an emoji becomes bytes.
TEST_F(NotebookFile, ReferenceEncryptedFileLoads)
{
    auto doc = load_tessary(data("reference_encrypted.tessary"), "sẽnha 😀 ção");
    ASSERT_TRUE(doc.has_value());
    ASSERT_EQ(doc->notes.size(), 1u);
    EXPECT_EQ(doc->notes[0]->title(), "Olá");
    EXPECT_EQ(doc->last_note(), 1);
}

// A tag is "<", at least one character other than ">", line feeds included, and then ">". So "<>"
// stays, and in "<<b>>x" the match is "<<b>", which leaves ">x". Trimming also takes no-break and
// em spaces and happens even when nothing was removed, as in " a < b ", but a title without "<"
// keeps its spaces.
TEST_F(NotebookFile, TitleCleanUp)
{
    struct Case
    {
        const char *in;
        const char *out;
    } cases[] = {
        {"<b>Plan</b> 2024", "Plan 2024"},
        {"  Notes <i>x</i>  ", "Notes x"},
        {" a < b ", "a < b"},
        {"<<b>>x", ">x"},
        {"<>", "<>"},
        {"  plain  ", "  plain  "},
        {"<span\nclass=x>t</span>\n", "t"},
        {"a <b", "a <b"},
        {"<>x<y>", "<>x"},
        {"\u00a0<b>ção</b>\u2003", "ção"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(clean_title(c.in), c.out);
    }

    auto doc = parse_notebook(R"({"notes": [{"title": "<b>A</b>", "children": [{"title": " <i>B</i> "}, {"x": 1},
                                 {"title": 3}]}]})");
    ASSERT_TRUE(doc.has_value());
    // Goes down to the sub-notes. A note without a title does not gain one, and the number 3 stays
    // a number.
    clean_titles(*doc);
    EXPECT_EQ(doc->notes[0]->title(), "A");
    EXPECT_EQ(doc->notes[0]->children[0]->title(), "B");
    EXPECT_FALSE(doc->notes[0]->children[1]->has_title_member());
    EXPECT_EQ(doc->notes[0]->children[2]->members["title"], 3);

    write_all(dir / "t.tessary", R"({"notes": [{"title": "<b>X</b> "}]})");
    // Loading cleans the titles by itself, with no call to clean_titles.
    EXPECT_EQ(load_tessary(dir / "t.tessary", "").value().notes[0]->title(), "X");
}

TEST_F(NotebookFile, DeepTreeRoundTrips)
{
    constexpr int depth = 1000;
    std::string text = "{\"notes\": [";
    // Opens 1,000 notes, each inside the "children" of the one before; the second loop closes them
    // all. Reading, walking and writing must cope with this depth.
    for (int i = 0; i < depth; ++i)
        text += "{\"title\": \"n" + std::to_string(i) + "\", \"children\": [";
    for (int i = 0; i < depth; ++i)
        text += "]}";
    text += "]}";
    auto doc = parse_notebook(text);
    ASSERT_TRUE(doc.has_value());
    const auto order = tree_order(*doc);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(depth));
    // Depth counts from 0 for top notes, and a parent comes before its children, so the last entry
    // is the innermost note, n999 at depth 999.
    EXPECT_EQ(order.back().depth, depth - 1);
    EXPECT_EQ(order.back().node->title(), "n999");
    ASSERT_TRUE(save_tessary(dir / "deep.tessary", *doc, "").has_value());
    auto back = load_tessary(dir / "deep.tessary", "");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(serialize_notebook(*back), read_all(dir / "deep.tessary"));
}

TEST_F(NotebookFile, AtomicWriteKeepsModeAndLink)
{
    const fs::path target = dir / "ação.tessary";
    write_all(target, "old");
    ::chmod(target.c_str(), 0640);
    // Replacing a file puts a new one in its place, with permissions of its own, so the 0640 set
    // above survives only if it is carried over.
    ASSERT_TRUE(write_file_atomically(target, "new").has_value());
    EXPECT_EQ(read_all(target), "new");
    struct stat st
    {
    };
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const fs::path link = dir / "link.tessary";
    fs::create_symlink(target, link);
    // The write has to land in the file the link points to. Renaming over the link itself would
    // turn it into a regular file and leave the target with the old text.
    ASSERT_TRUE(write_file_atomically(link, "via link").has_value());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_all(target), "via link");

    // Only the target remains: no temporary files are left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(NotebookFile, FailedWriteLeavesOldFileAndNoTemporary)
{
    const fs::path folder = dir / "folder.tessary";
    fs::create_directory(folder);
    auto r = write_file_atomically(folder, "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "[Errno 21] Is a directory: '" + path_to_utf8(folder) + "'");

    auto missing = write_file_atomically(dir / "no" / "such.tessary", "x");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message,
              "[Errno 2] No such file or directory: '" + path_to_utf8(dir / "no" / "such.tessary") + "'");

    // Saves over an old file that fail before the temporary is made (a folder its writer may not write in) and
    // after it was begun (a file size limit reached), each in a child process: root writes as nobody there, for
    // whom permission bits count, and the limit is the child's alone.
    NotebookDocument doc = NotebookDocument::make_new();
    for (int i = 0; i < 64; ++i)
        doc.append_note(NoteNode::make_new("nota " + std::to_string(i)))->set_content(std::string(1'000, 'y'));
    struct Case
    {
        const char *what;
        bool read_only_folder;
        rlim_t size_limit; // 0: none
        int error;
    } cases[] = {
        {"folder without write permission", true, 0, EACCES},
        {"file size limit", false, 16384, EFBIG},
    };
    constexpr uid_t NOBODY = 65534;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = dir / (c.read_only_folder ? "locked" : "limited");
        const fs::path file = folder / "n.tessary";
        fs::create_directory(folder);
        write_all(file, "old");
        if (c.read_only_folder) {
            if (::geteuid() == 0) {
                ASSERT_EQ(::chown(folder.c_str(), NOBODY, NOBODY), 0);
            }
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        }
        int reply[2];
        ASSERT_EQ(::pipe(reply), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(reply[0]);
            bool ready = true;
            if (c.read_only_folder && ::geteuid() == 0)
                ready = ::setgroups(0, nullptr) == 0 && ::setresgid(NOBODY, NOBODY, NOBODY) == 0 &&
                        ::setresuid(NOBODY, NOBODY, NOBODY) == 0;
            if (c.size_limit != 0) {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{c.size_limit, c.size_limit};
                ready = ready && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
            }
            std::string message = "not restricted";
            if (ready) {
                auto saved = save_tessary(file, doc, "");
                message = saved ? "saved" : saved.error().message;
            }
            [[maybe_unused]] const ssize_t n = ::write(reply[1], message.data(), message.size());
            ::_exit(0);
        }
        ::close(reply[1]);
        std::string message;
        char buffer[512];
        for (ssize_t n; (n = ::read(reply[0], buffer, sizeof buffer)) > 0;)
            message.append(buffer, static_cast<std::size_t>(n));
        ::close(reply[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(message, "[Errno " + std::to_string(c.error) + "] " + std::strerror(c.error) + ": '" +
                               path_to_utf8(file) + "'");
        EXPECT_EQ(read_all(file), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
}

} // namespace
} // namespace tessary
