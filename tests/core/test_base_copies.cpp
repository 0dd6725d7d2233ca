// The versions of a notebook kept as the start of a later merge, which of them a merge starts from, and the
// merged conflict copies kept in the user's data folder.
#include "notebook/base_copies.h"

#include "notebook/notebook_file.h"
#include "notebook/paths.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tessary {
namespace {

namespace fs = std::filesystem;
using tessary::testing::read_all;
using tessary::testing::TempDir;
using tessary::testing::write_all;

// Builds a notebook with one note through the node that append_note returns. The tests compare
// versions by their serialized bytes, so two calls with the same title and content must serialize
// identically; a value that differed per call would break the duplicate check and the comparisons
// below.
NotebookDocument with_note(const std::string &title, const std::string &content)
{
    NotebookDocument doc = NotebookDocument::make_new();
    doc.append_note(NoteNode::make_new(title))->set_content(content);
    return doc;
}

// Masks the mode down to the permission bits, so file type, setuid, setgid and sticky bits don't
// disturb the comparisons. The struct starts zeroed: a failed stat is reported and the caller then
// gets 0, not garbage.
unsigned mode_of(const fs::path &p)
{
    struct stat st
    {
    };
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
}

TEST(BaseCopies, KeptOwnerOnlyNewestFirstAndBounded)
{
    const TempDir tmp{"tessary_bases"};
    const fs::path folder = tmp.path() / "data" / "bases";
    const fs::path nb = tmp / "caderno ação.tessary";
    const fs::path other = tmp / "outro.tessary";
    // Two versions more than the limit, v0 up to v(BASES_KEPT + 1), so that exactly v0 and v1 have
    // to make room.
    for (int i = 0; i < BASES_KEPT + 2; ++i)
        ASSERT_TRUE(record_base(folder, nb, serialize_notebook(with_note("A", "v" + std::to_string(i)))));
    // A second notebook sharing the folder: neither the limit nor forgetting the first one may
    // touch its version.
    ASSERT_TRUE(record_base(folder, other, "{}"));
    // The same bytes again are no new version.
    ASSERT_TRUE(record_base(folder, nb, serialize_notebook(with_note("A", "v" + std::to_string(BASES_KEPT + 1)))));

    const std::vector<fs::path> kept = recorded_bases(folder, nb);
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(BASES_KEPT));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // Index 0 is the newest, v(BASES_KEPT + 1), and the last index, BASES_KEPT - 1, is v2. Had
        // the repeated save counted as a version, every expected text would be off by one.
        const std::string expected = serialize_notebook(with_note("A", "v" + std::to_string(BASES_KEPT + 1 - i)));
        EXPECT_EQ(read_all(kept[i]), expected) << i;
        EXPECT_EQ(mode_of(kept[i]), 0600u);
    }
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(recorded_bases(folder, other).size(), 1u);
    forget_bases(folder, nb);
    EXPECT_TRUE(recorded_bases(folder, nb).empty());
    EXPECT_EQ(recorded_bases(folder, other).size(), 1u);
}

TEST(BaseCopies, TheFileItselfIsKeptWithoutACopyAndOutlivesTheNextSave)
{
    const TempDir tmp{"tessary_bases"};
    const fs::path folder = tmp.path() / "bases", nb = tmp / "caderno ação.tessary";
    FileIdentity first;
    ASSERT_TRUE(save_tessary(nb, with_note("A", "v1"), "", nullptr, &first));
    ASSERT_TRUE(record_base_file(folder, nb, first));
    ASSERT_TRUE(record_base_file(folder, nb, first)); // the same file again: no second version
    ASSERT_EQ(recorded_bases(folder, nb).size(), 1u);

    // The next save puts a new file in its place: the version kept still holds v1.
    FileIdentity second;
    // Passing the first identity lets the save go ahead only while the file still has the bytes
    // written before. If the save wrote into the old file instead of replacing it, a kept version
    // sharing that file's data would turn into v2.
    ASSERT_TRUE(save_tessary(nb, with_note("A", "v2"), "", &first, &second));
    const auto kept = recorded_bases(folder, nb);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_all(kept[0]), serialize_notebook(with_note("A", "v1")));
    // An identity the file no longer has records nothing; the file's own does.
    ASSERT_TRUE(record_base_file(folder, nb, first));
    // A stale identity is not an error: the call above succeeds, and only the unchanged count
    // shows that nothing was recorded.
    EXPECT_EQ(recorded_bases(folder, nb).size(), 1u);
    ASSERT_TRUE(record_base_file(folder, nb, second));
    const auto now = recorded_bases(folder, nb);
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(read_all(now[0]), serialize_notebook(with_note("A", "v2")));
    EXPECT_EQ(read_all(now[1]), serialize_notebook(with_note("A", "v1")));
    EXPECT_EQ(mode_of(folder), 0700u);
}

// The start is the newest recorded version that is older than whichever sides were recorded
// themselves. With v1, mine, yours recorded and those last two merged, mine is the earlier side,
// so v1 is the start. If neither side was recorded, the newest version serves; if a side is the
// oldest one, there is no start, even when later versions exist.
TEST(BaseCopies, TheStartIsOlderThanEitherSideAsThisMachineHadIt)
{
    const NotebookDocument v1 = with_note("A", "v1"), v2 = with_note("A", "v2");
    const NotebookDocument mine = with_note("A", "mine"), yours = with_note("A", "yours");
    const NotebookDocument unsaved = with_note("A", "unsaved"), arrived = with_note("A", "arrived");
    struct Case
    {
        const char *name;
        std::vector<const NotebookDocument *> recorded; // oldest first
        const NotebookDocument *ours, *theirs;
        const NotebookDocument *expected; // nullptr: none
    } cases[] = {
        {"unsaved work against an arrived save: the last version read", {&v1, &v2}, &unsaved, &arrived, &v2},
        {"own save against the other machine's copy", {&v1, &mine}, &mine, &yours, &v1},
        {"copy of own save against the other machine's file, read after", {&v1, &mine, &yours}, &yours, &mine, &v1},
        {"a side is the oldest version known: none", {&mine, &v2}, &mine, &yours, nullptr},
        {"nothing recorded", {}, &mine, &yours, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, since versions left by an earlier case would change which
        // start is found.
        const TempDir tmp{"tessary_bases"};
        const fs::path folder = tmp.path() / "bases", nb = tmp / "nb.tessary";
        for (const NotebookDocument *d : c.recorded)
            ASSERT_TRUE(record_base(folder, nb, serialize_notebook(*d)));
        const auto base = find_base(folder, nb, *c.ours, *c.theirs, "");
        // Must stop the test on a mismatch: the comparison below dereferences c.expected, which is
        // null in the cases without a start.
        ASSERT_EQ(base.has_value(), c.expected != nullptr);
        if (base) {
            EXPECT_EQ(serialize_notebook(*base), serialize_notebook(*c.expected));
        }
    }
}

TEST(BaseCopies, AnEncryptedNotebooksVersionsStayEncrypted)
{
    const TempDir tmp{"tessary_bases"};
    const fs::path folder = tmp.path() / "bases", nb = tmp / "nb.tessary";
    ASSERT_TRUE(save_tessary(nb, with_note("Segredo", "texto secreto"), "senha"));
    // Hands over the bytes as they are on disk, not a serialized document, so the kept version is
    // encrypted like the notebook and needs its password to be opened.
    ASSERT_TRUE(record_base(folder, nb, read_all(nb)));
    const auto kept = recorded_bases(folder, nb);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(read_all(kept[0]).starts_with(MAGIC));
    EXPECT_EQ(read_all(kept[0]).find("secreto"), std::string::npos);
    const auto base = find_base(folder, nb, with_note("Segredo", "a"), with_note("Segredo", "b"), "senha");
    ASSERT_TRUE(base);
    EXPECT_EQ(base->notes[0]->content(), "texto secreto");
    // The wrong password opens no start: the merge then keeps everything of both sides.
    EXPECT_FALSE(find_base(folder, nb, with_note("Segredo", "a"), with_note("Segredo", "b"), "errada"));
}

TEST(BaseCopies, MergedCopiesAreMovedNotDeletedAndOldOnesGo)
{
    const TempDir tmp{"tessary_bases"};
    const fs::path kept_in = tmp.path() / "merged";
    const fs::path copy = tmp / "nb.sync-conflict-20270104-101500-ABCDEF1.tessary";
    write_all(copy, "primeira");
    auto first = keep_merged_copy(copy, kept_in);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(read_all(*first), "primeira");
    EXPECT_EQ(mode_of(*first), 0600u);
    // The same name again keeps both.
    write_all(copy, "segunda");
    // The file now has the same name as the copy already kept, so the returned path is the only
    // way to tell where this one went.
    auto second = keep_merged_copy(copy, kept_in);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(read_all(*first), "primeira");
    EXPECT_EQ(read_all(*second), "segunda");
    // A missing copy is an error, nothing moved.
    EXPECT_FALSE(keep_merged_copy(copy, kept_in));

    // Puts the first copy one hour past the limit while the second keeps its recent time, so age
    // by last write decides which one goes.
    fs::last_write_time(*first, fs::file_time_type::clock::now() - KEPT_FOR - std::chrono::hours(1));
    forget_old_files(kept_in, KEPT_FOR);
    EXPECT_FALSE(fs::exists(*first));
    EXPECT_TRUE(fs::exists(*second));
}

TEST(BaseCopies, DataFolderFollowsTheUsersSettings)
{
    const char *old_xdg = std::getenv("XDG_DATA_HOME");
    // Copied into a string because setenv and unsetenv may invalidate the pointer from getenv. An
    // empty optional means the variable was not set, which differs from set but empty.
    const std::optional<std::string> saved = old_xdg ? std::optional<std::string>(old_xdg) : std::nullopt;
    const tessary::testing::TempHome home;
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(user_data_folder(), fs::path(std::getenv("HOME")) / ".local" / "share" / "tessary-editor");
    ::setenv("XDG_DATA_HOME", "/srv/dados", 1);
    EXPECT_EQ(user_data_folder(), fs::path("/srv/dados") / "tessary-editor");
    ::setenv("XDG_DATA_HOME", "relativo", 1); // not absolute: ignored, as the XDG rules say
    EXPECT_EQ(user_data_folder(), fs::path(std::getenv("HOME")) / ".local" / "share" / "tessary-editor");
    // The environment belongs to the whole process, so later tests would see a leftover value. The
    // checks above are EXPECT, not ASSERT, so a failing one still reaches this restore.
    if (saved)
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

} // namespace
} // namespace tessary
