// A frozen notebook serialised without thawing: byte for byte what the document itself serialises to, for every
// kind of member, odd member types, sub-notes the file writer leaves out, deep trees and every kind of text; and
// the same failure for a notebook too large to write; and the same file written from it, plain (in pieces) or
// encrypted.
#include "notebook/fernet.h"
#include "notebook/frozen_notebook.h"
#include "notebook/notebook_file.h"
#include "notebook/output_limit.h"
#include "notebook/recovery.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thread_starts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace tessary;
using tessary::testing::read_all;
using tessary::testing::TempDir;
using tessary::testing::write_all;

namespace {

// Uses EXPECT because gtest's fatal assertions return without a value and cannot stand in a
// function that returns one. On a parse failure the test is marked failed and goes on with an
// empty document instead of reading a missing result.
NotebookDocument parsed(const char *text)
{
    auto doc = parse_notebook(text);
    EXPECT_TRUE(doc) << text;
    return doc ? std::move(*doc) : NotebookDocument{};
}

// Builds a single line of notes, each the only sub-note of the one before, titled "0" to depth -
// 1. The first note is added before the loop, so even a depth of 0 gives one.
NotebookDocument chain(int depth)
{
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *at = doc.append_note(NoteNode::make_new("0"));
    for (int i = 1; i < depth; ++i)
        at = at->append_child(NoteNode::make_new(std::to_string(i)));
    return doc;
}

// A named recipe rather than a finished document: each call of make builds a new one, so a test
// can edit or freeze its document without affecting the others.
struct Case
{
    const char *name;
    std::function<NotebookDocument()> make;
};

// Two things lean on this table from outside. Other tests take CASES[2] and edit its notes by
// index, so a row put in before "every kind of member" changes what they run on.
// SavedAsTheDocumentIs picks its encrypted case by the name "unicode and escapes", so renaming
// that row would silently drop the check.
const Case CASES[] = {
    {"empty notebook", [] { return NotebookDocument::make_new(); }},
    {"no members at all", [] { return NotebookDocument{}; }},
    {"every kind of member",
     [] {
         // The value of u is the largest that fits an unsigned 64-bit integer, while huge is far
         // past 64 bits. A1 has no children member and A2 an empty list, two states that must stay
         // distinct in the output.
         return parsed(R"({"version": 3, "notes": [{"title": "A", "content": "a", "n": -7, "u": 18446744073709551615,
             "f": 3.0, "small": 1e-05, "big": 1.5e+16, "huge": 123456789012345678901234567890, "yes": true,
             "no": false, "none": null, "obj": {"k": [1, {"deep": []}], "e": {}}, "arr": [[], {}, "x"],
             "images": ["p.png"], "docs": [], "children": [{"title": "A1"}, {"title": "A2", "children": []}]},
             {"title": "B"}], "last_note": 4, "trailing": {"after": "notes"}})");
     }},
    {"odd member types",
     [] {
         NotebookDocument doc = parsed(R"({"notes": [{"title": 5, "content": ["x"], "children": "not a list"},
             {"title": "kept list", "children": [1, {"title": "verbatim"}]}, {}, {"children": {}}],
             "last_note": "seven"})");
         // Sub-notes added after a list kept as read follow its elements.
         doc.notes[1]->append_child(NoteNode::make_new("added"))->append_child(NoteNode::make_new("below"));
         return doc;
     }},
    {"notes that are not a list",
     [] {
         NotebookDocument doc = parsed(R"({"notes": "none here", "last_note": 0})");
         // Pushed straight into the vector, so the notes member stays the text it was read as and
         // offers no place to write this note.
         doc.notes.push_back(NoteNode::make_new("left out: the notebook has no list for it"));
         return doc;
     }},
    {"sub-notes without a list member",
     [] {
         NotebookDocument doc = parsed(R"({"notes": [{"title": "A", "children": [{"title": "A1"}]},
             {"title": "B"}, {"title": "C"}], "last_note": 5})");
         doc.notes[0]->members.erase("children"); // A1 and its sub-notes are left out, B and C follow
         // Gives the omitted branch a second level: the frozen form has to pass over A1 and A1a
         // together before it reaches B.
         doc.notes[0]->children[0]->append_child(NoteNode::make_new("A1a"));
         doc.notes[1]->members = Json::object(); // B is written as {} without its sub-note
         // Added to the vector directly, which leaves the members object empty, as this case
         // needs.
         doc.notes[1]->children.push_back(NoteNode::make_new("B1"));
         return doc;
     }},
    {"numbers written from the program",
     [] {
         NotebookDocument doc = NotebookDocument::make_new();
         NoteNode *n = doc.append_note(NoteNode::make_new("numbers"));
         // JSON has no form for NaN, infinity or binary data. The case fixes no particular
         // spelling for them; it asks that both serialisers choose the same one.
         n->members["nan"] = std::nan("");
         n->members["inf"] = -std::numeric_limits<double>::infinity();
         n->members["third"] = 1.0 / 3.0;
         n->members["text"] = number_text("-98765432109876543210");
         n->members["binary"] = Json::binary({1, 2, 3});
         return doc;
     }},
    {"unicode and escapes",
     [] {
         NotebookDocument doc = NotebookDocument::make_new();
         NoteNode *n = doc.append_note(NoteNode::make_new("Ação ✓ 日本語 😀"));
         // The NUL is added as a separate one-character string, because a literal converted to
         // std::string ends at its first NUL. The spaces after the hex escapes matter too: an
         // escape swallows any hex digits that follow it. The bytes e2 80 a8 are U+2028, the line
         // separator.
         n->set_content(std::string("quote \" backslash \\ tab\t cr\r lf\n bell\x07 del\x7f nul") +
                        std::string(1, '\0') + " end \xe2\x80\xa8 עברית");
         n->members["😀 key \"q\""] = "value\x01";
         // A two-byte character after 5000 ASCII letters, so a long plain run ends in one that is
         // not.
         n->append_child(NoteNode::make_new(std::string(5000, 'a') + "é"));
         return doc;
     }},
    {"ill-formed UTF-8",
     [] {
         NotebookDocument doc = NotebookDocument::make_new();
         doc.append_note(NoteNode::make_new("good é"));
         NoteNode *n = doc.append_note(NoteNode::make_new("bad \xff\xfe byte"));
         // Four distinct faults: a three-byte sequence missing its last byte, a continuation byte
         // with no lead, a two-byte spelling of a character that fits in one, and an encoded
         // surrogate. The title and a member's key carry faults as well, since each is written as
         // a string of its own.
         n->set_content("cut \xe2\x82 off, lone \x80, overlong \xc0\xaf, surrogate \xed\xa0\x80");
         n->members["bad key \xc3"] = "x";
         return doc;
     }},
    {"deep tree", [] { return chain(600); }},
    {"several pieces, an ill-formed text past the first",
     [] {
         NotebookDocument doc = NotebookDocument::make_new();
         // About 4 MB in all. Note 30 comes after some 3 MB of well-formed text, so the fault
         // turns up late in the writing.
         for (int i = 0; i < 40; ++i)
             doc.append_note(NoteNode::make_new("n" + std::to_string(i)))
                 ->set_content(std::string(100000, static_cast<char>('a' + i % 26)));
         doc.notes[30]->set_content("late \xff byte");
         return doc;
     }},
    {"wide and deep",
     [] {
         NotebookDocument doc = NotebookDocument::make_new();
         for (int i = 0; i < 40; ++i) {
             NoteNode *at = doc.append_note(NoteNode::make_new("t" + std::to_string(i)));
             // Depth runs from 0 to 6. Each level gets a leaf first and then the note that goes
             // deeper: t3 holds a leaf and d0, d0 a leaf and d1, d1 a leaf and d2. Ending such a
             // branch means closing several levels at once before the next top note.
             for (int d = 0; d < i % 7; ++d) {
                 at->append_child(NoteNode::make_new("leaf"));
                 at = at->append_child(NoteNode::make_new("d" + std::to_string(d)));
             }
         }
         return doc;
     }},
};

} // namespace

TEST(FrozenNotebook, SerialisesToTheDocumentsBytes)
{
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        NotebookDocument doc = c.make();
        // A new cache for each case, so no copy from an earlier document can be reused here.
        SnapshotCache cache;
        const FrozenNotebook frozen = cache.freeze(doc);
        const std::string expected = serialize_notebook(doc);
        EXPECT_EQ(serialize_notebook(frozen), expected);
        // The second way to the bytes, which returns a result that can fail; it must agree with
        // the direct serialisation above.
        auto bytes = notebook_bytes("/tmp/x.tessary", frozen);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(*bytes, expected);
    }
}

TEST(FrozenNotebook, SharedCopiesAfterEditsStillGiveTheDocumentsBytes)
{
    // Needs a first note with two sub-notes and a second top note, which this case provides.
    NotebookDocument doc = CASES[2].make();
    SnapshotCache cache;
    (void)cache.freeze(doc);
    // The first freeze has filled the cache, so from here on the edits must show through it: a
    // changed text, a note moved to another parent and new notes. Any stale copy or old position
    // would make the last comparison fail.
    doc.notes[0]->set_content("changed ✓");
    // Takes A2 out of the tree and hands over its ownership, leaving A with A1 alone; append_child
    // then returns the moved note, so "new below" lands under A2 and not under B.
    std::unique_ptr<NoteNode> moved = detach(doc, doc.notes[0]->children[1].get());
    doc.notes[1]->append_child(std::move(moved))->append_child(NoteNode::make_new("new below"));
    doc.append_note(NoteNode::make_new("new at the end"));
    const FrozenNotebook frozen = cache.freeze(doc);
    EXPECT_EQ(serialize_notebook(frozen), serialize_notebook(doc));
}

TEST(FrozenNotebook, TooLargeFailsAsTheDocumentDoes)
{
    // The limit is shared by the whole process. The guard puts it back in its destructor, which
    // also runs when a fatal assertion returns early; otherwise later tests would run with the
    // small bound.
    const std::size_t before = output_limit();
    struct Restore
    {
        std::size_t limit;
        ~Restore() { set_output_limit(limit); }
    } restore{before};
    set_output_limit(100000);
    // Each note in the chain sits two levels deeper than its parent, in a list inside an object,
    // so four more spaces. One line for each of 300 notes already makes 4 * (0 + 1 + ... + 299) =
    // 179400 spaces, past the bound of 100000. The second case passes it with one text of 200000
    // characters.
    for (const Case &c : {Case{"deep: the indentation alone passes the bound", [] { return chain(300); }},
                          Case{"long text", [] {
                                   NotebookDocument doc = NotebookDocument::make_new();
                                   doc.append_note(NoteNode::make_new())->set_content(std::string(200000, 'x'));
                                   return doc;
                               }}}) {
        SCOPED_TRACE(c.name);
        NotebookDocument doc = c.make();
        SnapshotCache cache;
        auto from_doc = notebook_bytes("/tmp/x.tessary", doc);
        // Freezing itself reports no error; the failure has to come from writing the frozen
        // notebook.
        auto from_frozen = notebook_bytes("/tmp/x.tessary", cache.freeze(doc));
        ASSERT_FALSE(from_doc);
        ASSERT_FALSE(from_frozen);
        EXPECT_EQ(from_frozen.error().kind, from_doc.error().kind);
        EXPECT_EQ(from_frozen.error().message, from_doc.error().message);
    }
}

TEST(FrozenNotebook, SavedAsTheDocumentIs)
{
    TempDir dir;
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        NotebookDocument doc = c.make();
        SnapshotCache cache;
        const FrozenNotebook frozen = cache.freeze(doc);
        const fs::path mine = dir.path() / "frozen.tessary", theirs = dir.path() / "document.tessary";
        ASSERT_TRUE(save_tessary(theirs, doc, ""));
        // Puts an older file in place in every round, so the save below replaces an existing file
        // and has an identity to check against.
        write_all(mine, "older");
        const FileIdentity older = current_identity(mine).value().value();
        FileIdentity written;
        // The save is given the identity the file is expected to have and fills in the one it
        // wrote, which must then match what is on disk.
        ASSERT_TRUE(save_tessary(mine, frozen, "", &older, &written));
        EXPECT_EQ(read_all(mine), read_all(theirs));
        EXPECT_TRUE(current_identity(mine).value().value().same_content(written));

        // The string_view makes this compare characters; two plain pointers would be compared by
        // address.
        if (std::string_view(c.name) != "unicode and escapes")
            continue; // one encrypted notebook: its key derivation is slow on purpose
        // No expected identity this time: older describes the file from before the save above and
        // would no longer match.
        ASSERT_TRUE(save_tessary(mine, frozen, "uma senha", nullptr, nullptr));
        const std::string sealed = read_all(mine);
        ASSERT_TRUE(sealed.starts_with(MAGIC));
        // An encrypted file is MAGIC followed by the sealed data, so the prefix is cut off before
        // decrypting. What comes out must equal the file saved without a password.
        auto plain = decrypt_data(std::string_view(sealed).substr(MAGIC.size()), "uma senha");
        ASSERT_TRUE(plain);
        EXPECT_EQ(*plain, read_all(theirs));
    }
    // Looked at once after all the saves: none may leave its temporary file behind in the
    // directory.
    for (const auto &e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(is_own_temporary_name(e.path().filename().string())) << e.path();
}

TEST(FrozenNotebook, SomeoneElsesCopyIsNotReplaced)
{
    TempDir dir;
    const fs::path file = dir.path() / "nb.tessary";
    NotebookDocument doc = CASES[2].make();
    SnapshotCache cache;
    write_all(file, "as read");
    const FileIdentity read = current_identity(file).value().value();
    // The new text differs in length as well as in content, so the change does not depend on the
    // file's timestamps to be noticed.
    write_all(file, "someone else's, longer");
    // An empty password saves plain and the other encrypted; both ways must refuse and leave the
    // file as it is.
    for (const char *password : {"", "pw"}) {
        auto saved = save_tessary(file, cache.freeze(doc), password, &read, nullptr);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, ErrorKind::ChangedOnDisk);
        EXPECT_EQ(read_all(file), "someone else's, longer");
    }
}

// A big notebook frozen and saved with threads, and with none to be had (its notes are then all compared on the
// caller): the same copies kept, the changed note copied anew, the document's file.
TEST(FrozenNotebook, BigNotebookFrozenAndSavedWithAndWithoutThreads)
{
    TempDir dir;
    NotebookDocument doc = NotebookDocument::make_new();
    // 300 top notes with 20 sub-notes each, 6300 in all, holding about 5.4 MB of text.
    for (int i = 0; i < 300; ++i) {
        NoteNode *top = doc.append_note(NoteNode::make_new("t" + std::to_string(i)));
        for (int j = 0; j < 20; ++j)
            top->append_child(NoteNode::make_new("c" + std::to_string(j)))->set_content(std::string(900, 'x'));
    }
    SnapshotCache cache;
    const FrozenNotebook first = cache.freeze(doc);
    doc.notes[150]->children[7]->set_content("changed ✓");
    // Frozen notes lie in one list in tree order, each top note followed by its 20 sub-notes. So
    // 150 whole groups of 21 come first, then top note 150 itself, then seven sub-notes: index
    // 3158 is sub-note 7.
    const std::size_t changed = 150 * 21 + 1 + 7;
    const std::string expected = serialize_notebook(doc);
    const fs::path file = dir.path() / "nb.tessary";
    for (const bool threads : {true, false}) {
        SCOPED_TRACE(threads ? "with threads" : "no thread to be had");
        const int refused_before = tessary::testing::refused_thread_starts;
        FrozenNotebook frozen;
        FileIdentity written;
        {
            // The optional lets one block serve both rounds: thread starts are refused only if it
            // is filled, and leaving the block ends the refusal before the checks run.
            std::optional<tessary::testing::NoNewThreads> none;
            if (!threads)
                none.emplace();
            frozen = cache.freeze(doc);
            ASSERT_TRUE(save_tessary(file, frozen, "", nullptr, &written));
        }
        // Refusals must rise in the round without threads and stay level in the other. This shows
        // that the freeze or the save really tried to start one, so the fallback was exercised.
        EXPECT_EQ(tessary::testing::refused_thread_starts > refused_before, !threads);
        ASSERT_EQ(frozen.notes.size(), first.notes.size());
        EXPECT_EQ(frozen.notes[0].members, first.notes[0].members);
        EXPECT_EQ(frozen.notes[changed + 1].members, first.notes[changed + 1].members);
        EXPECT_NE(frozen.notes[changed].members, first.notes[changed].members);
        // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both texts, several
        // megabytes each.
        EXPECT_TRUE(read_all(file) == expected);
        EXPECT_TRUE(current_identity(file).value().value().same_content(written));
    }
}
