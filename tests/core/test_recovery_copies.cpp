// Recovery copies in the core: the copy of the notebook, the copy's name, private writes of the document and of its
// frozen form; and the recent notebooks list of the global configuration.
#include "notebook/notebook_file.h"
#include "notebook/output_limit.h"
#include "notebook/recent.h"
#include "notebook/recovery.h"
#include "notebook/settings.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tessary;
using tessary::testing::read_all;
using tessary::testing::TempDir;
using tessary::testing::TempHome;
using tessary::testing::write_all;

namespace {

// Keeps the nine permission bits of the mode. When stat fails the result is 0, which cannot equal
// the 0600 or 0700 the tests expect, so a missing file fails the comparison.
unsigned mode_of(const fs::path &p)
{
    struct stat st
    {
    };
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Four notes: A, its child A1, A1's child A1a, and B. The extra members and the children value
// that is a string check that copies carry over content the program has no use for. A fresh
// document is parsed per call, so tests also use it as the unchanged original.
NotebookDocument sample()
{
    auto doc = parse_notebook(R"({"notes": [{"title": "A", "content": "a", "extra": {"k": [1, 2]},
        "children": [{"title": "A1", "children": [{"title": "A1a", "images": ["p.png"]}]}]},
        {"title": "B", "children": "not a list"}], "last_note": 4, "unknown": true})");
    return std::move(*doc);
}

} // namespace

TEST(CloneNotebook, SameBytesAndIndependentNodes)
{
    NotebookDocument doc = sample();
    NotebookDocument copy = clone_notebook(doc);
    // Comparing the serialized text covers unknown members and B's odd children value as well as
    // the usual fields.
    EXPECT_EQ(serialize_notebook(copy), serialize_notebook(doc));
    ASSERT_EQ(copy.notes.size(), 2u);
    NoteNode *a1a = copy.notes[0]->children[0]->children[0].get();
    // The copied node must point at its parent inside the copy; a link carried over from the
    // original would still look right until that original was gone.
    EXPECT_EQ(a1a->parent, copy.notes[0]->children[0].get());
    EXPECT_EQ(copy.notes[0]->parent, nullptr);
    copy.notes[0]->set_content("changed");
    EXPECT_EQ(doc.notes[0]->content(), "a");
}

TEST(CloneNotebook, VeryDeepTree)
{
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *at = doc.append_note(NoteNode::make_new("0"));
    // Every note goes under the one before it, which makes a single chain 100000 levels deep.
    // Copying, listing and destroying it by recursion would use stack in proportion to that depth.
    for (int i = 1; i < 100000; ++i)
        at = at->append_child(NoteNode::make_new(std::to_string(i)));
    NotebookDocument copy = clone_notebook(doc);
    EXPECT_EQ(tree_order(copy).size(), 100000u);
}

TEST(SnapshotCache, CopiesOnlyWhatChangedAndThawsToTheSameBytes)
{
    NotebookDocument doc = sample();
    SnapshotCache cache;
    // warm copies at most the given number of notes per call and returns false while some are
    // left, so the second call, which takes the remaining two, returns true.
    EXPECT_FALSE(cache.warm(doc, 2)); // four notes: two slices
    EXPECT_TRUE(cache.warm(doc, 2));
    FrozenNotebook first = cache.freeze(doc);
    EXPECT_EQ(serialize_notebook(thaw_notebook(first)), serialize_notebook(doc));

    // A changed note, a moved note, a new note, a deleted note.
    doc.notes[0]->set_content("a changed");
    // A1a has to be taken out before A1 is deleted further down, as deleting A1 would take its
    // children along. detach hands over ownership, and the next line gives the note a new place at
    // the top.
    std::unique_ptr<NoteNode> moved = detach(doc, doc.notes[0]->children[0]->children[0].get());
    doc.append_note(std::move(moved));
    doc.notes[0]->append_child(NoteNode::make_new("new"));
    // The returned owner is dropped, which deletes A1. The new note was appended behind it, so
    // index 0 is still A1.
    detach(doc, doc.notes[0]->children[0].get());
    FrozenNotebook second = cache.freeze(doc);
    EXPECT_EQ(serialize_notebook(thaw_notebook(second)), serialize_notebook(doc));
    // Shared where nothing changed (B, and A1a wherever it went), copied where it did.
    EXPECT_EQ(second.notes[2].members, first.notes[3].members);
    // members is a pointer, so these lines compare identity and not content. In tree order the
    // first snapshot is A, A1, A1a, B and the second A, new, B, A1a, which is why B goes from
    // index 3 to 2 and A1a from 2 to 3.
    EXPECT_EQ(second.notes[3].members, first.notes[2].members);
    EXPECT_NE(second.notes[0].members, first.notes[0].members);
    EXPECT_EQ(*first.notes[0].members, sample().notes[0]->members); // the earlier snapshot is unchanged
    EXPECT_EQ(second.released.size(), 2u);                          // the old copy of A and the copy of the deleted A1
    EXPECT_TRUE(cache.take().size() >= 4u);
}

// The tree has 300 top notes with 20 children each, 6300 in all, and the two changes lie in the
// middle and at the end.
TEST(SnapshotCache, LargeNotebookComparedInParts)
{
    NotebookDocument doc = NotebookDocument::make_new();
    for (int i = 0; i < 300; ++i) {
        NoteNode *top = doc.append_note(NoteNode::make_new("t" + std::to_string(i)));
        for (int j = 0; j < 20; ++j)
            top->append_child(NoteNode::make_new("c" + std::to_string(j)))->set_content(std::string(50, 'x'));
    }
    SnapshotCache cache;
    FrozenNotebook first = cache.freeze(doc);
    doc.notes[150]->children[7]->set_content("changed");
    // Dropping the result deletes the last top note with its 20 children, the 21 that the released
    // count includes besides the one changed note.
    detach(doc, doc.notes[299].get());
    FrozenNotebook second = cache.freeze(doc);
    EXPECT_EQ(serialize_notebook(thaw_notebook(second)), serialize_notebook(doc));
    EXPECT_EQ(second.released.size(), 22u); // the changed note's old copy, and the 21 notes deleted
    EXPECT_EQ(second.notes[0].members, first.notes[0].members);
}

TEST(RecoveryCopyName, StablePerPathAndDistinct)
{
    const std::string a = recovery_copy_name("/home/u/notas/Trabalho São.tessary");
    // The "." in the path is resolved before the name is made, so two spellings of one path share
    // a copy.
    EXPECT_EQ(a, recovery_copy_name("/home/u/notas/./Trabalho São.tessary"));
    EXPECT_NE(a, recovery_copy_name("/home/u/outras/Trabalho São.tessary"));
    // The readable part keeps the plain letters of the file name; the space and the accented
    // letter are left out.
    EXPECT_TRUE(a.starts_with("TrabalhoSo-")) << a;
    EXPECT_TRUE(a.ends_with(".tessary"));
    EXPECT_EQ(a.find('/'), std::string::npos);
    // The path resolves to a file called "..tessary", whose stem is a lone dot. Nothing usable
    // remains of it, so a fixed word takes its place.
    EXPECT_TRUE(recovery_copy_name("/x/../..tessary").starts_with("notebook-"));
}

TEST(RecoveryCopyName, EachEditorsCopyAndKeptCopiesAreTheirNotebooks)
{
    const fs::path notebook = "/home/u/notas/Trabalho São.tessary";
    const std::string key = recovery_copy_key(notebook);
    const std::string id = "3f2c9a1e-0b4d-4c7e-9a55-0e6b1f2a7c88";
    EXPECT_EQ(recovery_copy_name(notebook), key + ".tessary"); // the older shared name, still found
    EXPECT_NE(recovery_copy_name(notebook, id), recovery_copy_name(notebook, "another-editor"));

    struct Case
    {
        const char *name;
        std::string file_name;
        // Empty means that the file name is not a copy belonging to this notebook, whether it
        // belongs to another one or is a different sort of file.
        std::optional<CopyName::Kind> kind;
        std::string editor_id;
    };
    // Same file name in another folder: the readable part of the key is equal, so the rows built
    // with it rest on the remainder being different.
    const std::string other_key = recovery_copy_key("/home/u/outras/Trabalho São.tessary");
    const Case cases[] = {
        {"shared name", recovery_copy_name(notebook), CopyName::Kind::Shared, ""},
        {"an editor's own", recovery_copy_name(notebook, id), CopyName::Kind::Editor, id},
        {"declined and kept", kept_copy_name(key, "20270104-215003-123-ab12cd34"), CopyName::Kind::Kept, ""},
        {"another notebook's", recovery_copy_name("/home/u/outras/Trabalho São.tessary", id), std::nullopt, ""},
        {"another notebook's kept", kept_copy_name(other_key, "20270104-215003"), std::nullopt, ""},
        {"set aside as unreadable", key + "-unreadable-20270104-215003.tessary", std::nullopt, ""},
        {"a kept copy's note", key + ".kept-20270104-215003.path", std::nullopt, ""},
        {"an id with a path in it", key + "./../x.tessary", std::nullopt, ""},
        {"an empty id", key + "..tessary", std::nullopt, ""},
        {"an empty stamp", key + ".kept-.tessary", std::nullopt, ""},
        {"a lock", "editor-" + id + ".lock", std::nullopt, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_copy_name(c.file_name, key);
        // Stops the test on a mismatch, so past the next check both sides are known to hold a kind
        // and can be dereferenced.
        ASSERT_EQ(parsed.has_value(), c.kind.has_value()) << c.file_name;
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->kind, *c.kind);
        EXPECT_EQ(parsed->editor_id, c.editor_id);
    }
    // The note beside a kept copy has the same name with .path as its extension, and
    // parse_copy_name must not take that note for a copy.
    EXPECT_EQ(kept_copy_note("/r/" + kept_copy_name(key, "1")), fs::path("/r/" + key + ".kept-1.path"));
}

TEST(WritePrivateFile, OwnerOnlyAndReplacesWhole)
{
    TempDir dir;
    // Two levels are missing at this point, and ensure_private_folder has to create both.
    const fs::path folder = dir.path() / "data" / "recovery";
    ASSERT_TRUE(ensure_private_folder(folder));
    EXPECT_EQ(mode_of(folder), 0700u);
    const fs::path file = folder / "x.tessary";
    ASSERT_TRUE(write_private_file(file, "first, longer"));
    // The second text is shorter, so writing over the old bytes in place would leave the end of
    // the first one visible.
    ASSERT_TRUE(write_private_file(file, "second"));
    EXPECT_EQ(read_all(file), "second");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1); // no temporary left
    // write_private_file does not create the folder; write_recovery_copy does, as the next test
    // shows.
    EXPECT_FALSE(write_private_file(dir.path() / "missing" / "x", "y"));
}

TEST(RecoveryCopy, FrozenNotebookWrittenPlainOrEncrypted)
{
    TempDir dir;
    // The folder r does not exist yet, so the first write has to create it with owner-only access.
    const fs::path plain = dir.path() / "r" / "plain.tessary", sealed = dir.path() / "r" / "sealed.tessary";
    write_all(dir.path() / "file-in-the-way", "x"); // a file where the folder should be
    NotebookDocument doc = sample();
    SnapshotCache cache;
    ASSERT_TRUE(write_recovery_copy(plain, cache.freeze(doc), ""));
    // The password decides the form: empty gives plain notebook text, anything else here a file
    // that starts with MAGIC and needs the same password to load.
    ASSERT_TRUE(write_recovery_copy(sealed, cache.freeze(doc), "pw"));
    EXPECT_FALSE(write_recovery_copy(dir.path() / "file-in-the-way" / "x.tessary", cache.freeze(doc), ""));
    EXPECT_EQ(mode_of(plain.parent_path()), 0700u);
    EXPECT_EQ(mode_of(plain), 0600u);
    EXPECT_EQ(serialize_notebook(*load_tessary(plain, "")), serialize_notebook(sample()));
    EXPECT_TRUE(read_all(sealed).starts_with(MAGIC));
    auto back = load_tessary(sealed, "pw");
    ASSERT_TRUE(back);
    EXPECT_EQ(serialize_notebook(*back), serialize_notebook(sample()));
}

TEST(RecentNotebooks, NewestFirstNoRepeatsAtMostEight)
{
    // The stored list is deliberately untidy: a number, an empty string and a repeat are skipped
    // on reading, leaving /a and /b.
    Json cfg{{"language", "en_US"}, {"recent_files", {"/a", 3, "", "/b", "/a"}}};
    EXPECT_EQ(recent_notebooks(cfg), (std::vector<std::string>{"/a", "/b"}));
    // Adding a path already in the list moves it to the front instead of repeating it.
    cfg = with_recent_notebook(cfg, "/b");
    EXPECT_EQ(recent_notebooks(cfg), (std::vector<std::string>{"/b", "/a"}));
    for (int i = 0; i < 10; ++i)
        cfg = with_recent_notebook(cfg, "/n" + std::to_string(i));
    std::vector<std::string> list = recent_notebooks(cfg);
    ASSERT_EQ(list.size(), RECENT_LIMIT);
    EXPECT_EQ(list.front(), "/n9");
    // Ten paths are added before /b and /a, and the limit of eight keeps /n9 down to /n2.
    EXPECT_EQ(list.back(), "/n2");
    cfg = without_recent_notebook(cfg, "/n5");
    EXPECT_EQ(recent_notebooks(cfg).size(), RECENT_LIMIT - 1);
    EXPECT_EQ(cfg["language"], "en_US"); // other members kept
    EXPECT_TRUE(recent_notebooks(Json{{"recent_files", "not a list"}}).empty());
}

TEST(RecentNotebooks, GlobalConfigurationReadAnewAndKept)
{
    // The configuration is written under this temporary home, as the read at the end of the test
    // shows.
    TempHome home;
    save_global_config(Json{{"last_file", "/x"}, {"mine", 1}});
    // Each of these calls has to read the file, change the list and save the rest as it was;
    // "mine", a member the program does not know, must survive all three.
    remember_recent_notebook("/p/São.tessary");
    remember_recent_notebook("/q.tessary");
    forget_recent_notebook("/q.tessary");
    Json cfg = load_global_config();
    EXPECT_EQ(cfg["mine"], 1);
    EXPECT_EQ(cfg["last_file"], "/x");
    EXPECT_EQ(recent_notebooks(cfg), (std::vector<std::string>{"/p/São.tessary"}));
    // Accented letters are stored as JSON escapes, so the file itself holds the six characters of
    // the escape and not the UTF-8 bytes.
    EXPECT_NE(read_all(home.path() / ".quillstack_config.json").find("S\\u00e3o"), std::string::npos);
}

TEST(RecoveryCopy, NotebookPastTheOutputBoundFailsWithoutEndingTheProgram)
{
    TempDir dir;
    const std::size_t before = output_limit();
    // The limit outlives the test, so a destructor puts it back. That also covers an ASSERT that
    // leaves the function early, after which later tests would otherwise run with the small bound.
    struct Restore
    {
        std::size_t limit;
        ~Restore() { set_output_limit(limit); }
    } restore{before};
    set_output_limit(100000);
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *at = doc.append_note(NoteNode::make_new("0"));
    for (int i = 1; i < 300; ++i) // the indentation alone passes the bound
        at = at->append_child(NoteNode::make_new(std::to_string(i)));
    const fs::path direct = dir.path() / "r" / "direct.tessary", queued = dir.path() / "r" / "queued.tessary";
    auto written = write_recovery_copy(direct, doc, "");
    ASSERT_FALSE(written);
    // The message is built for the path being written, so direct and queued are compared with
    // their own texts.
    EXPECT_EQ(written.error().message, output_too_large_error(direct).message);
    SnapshotCache cache;
    auto frozen = write_recovery_copy(queued, cache.freeze(doc), ""); // as the window's worker writes it
    ASSERT_FALSE(frozen);
    EXPECT_EQ(frozen.error().message, output_too_large_error(queued).message);
    // A write stopped by the bound must leave nothing under the final name, since a cut-off copy
    // could be taken for a usable one.
    EXPECT_FALSE(fs::exists(direct));
    EXPECT_FALSE(fs::exists(queued));
}
