// Sync programs' conflict copies beside a notebook, recognised by name (and by time for "nb (1)").
#include "notebook/conflict_copies.h"

#include "notebook/paths.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessary {
namespace {

namespace fs = std::filesystem;
using tessary::testing::TempDir;
using tessary::testing::write_all;

// The cases table drives both halves of the test: it says which files to create and which names
// must come back. The names with a conflict marker are dated 60 seconds older than the notebook
// and still count, while "(1)" counts at 60 seconds newer and "(2)" does not at 60 seconds older,
// so age decides only for the bare number form.
TEST(ConflictCopies, RecognisedByNameAndTime)
{
    const TempDir tmp{"tessary_conflicts"};
    const fs::path dir = tmp.path();
    const fs::path notebook = dir / "caderno ação.tessary";
    write_all(notebook, "{}");
    // Ages are measured from the notebook's own write time, so the result does not hang on how
    // fast the files are created.
    const auto now = fs::last_write_time(notebook);
    struct Case
    {
        const char *name;
        int age_seconds; // relative to the notebook: positive is newer
        bool copy;
    } cases[] = {
        {"caderno ação.sync-conflict-20261220-101500-ABCDEF1.tessary", -60, true},
        {"caderno ação (conflicted copy 2026-12-20 101500).tessary", -60, true},
        {"caderno ação (Ana's conflicted copy 2026-12-20).tessary", -60, true},
        {"caderno ação_conflict-20261220-101500.tessary", -60, true},
        {"caderno ação (1).tessary", 60, true},
        {"caderno ação (2).tessary", -60, false}, // older: an ordinary copy
        {"caderno ação (a).tessary", 60, false},
        {"caderno ação.sync-conflict-20261220-101500-ABCDEF1.qsk", 60, false},
        {"outro.sync-conflict-20261220-101500-ABCDEF1.tessary", 60, false},
        {"caderno ação cópia.tessary", 60, false},
    };
    for (const Case &c : cases) {
        write_all(dir / path_from_utf8(c.name), "{}");
        // Must follow the write, which would otherwise set the time to the present.
        fs::last_write_time(dir / path_from_utf8(c.name), now + std::chrono::seconds(c.age_seconds));
    }
    fs::create_directory(dir / path_from_utf8("caderno ação (3).tessary")); // a folder is no copy

    std::vector<std::string> expected;
    for (const Case &c : cases)
        if (c.copy)
            expected.push_back(c.name);
    // The comparison below is element by element, so the result must come back in this byte order
    // too.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(find_conflict_copies(notebook), expected);
    EXPECT_TRUE(find_conflict_copies(dir / "none.tessary").empty());
    EXPECT_TRUE(find_conflict_copies(dir / "missing" / "x.tessary").empty());
}

} // namespace
} // namespace tessary
