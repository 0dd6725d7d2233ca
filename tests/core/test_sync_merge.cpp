// Two machines on one notebook through a real sync engine: two Syncthing instances on loopback (started here by
// tests/sync/syncthing_pair.py), both offline while each edits another note, then back online; the conflict copy
// Syncthing leaves is merged by `tessary resolve-conflicts`, and both machines end with both edits.
#include "notebook/base_copies.h"
#include "notebook/conflict_copies.h"
#include "notebook/notebook_file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

namespace tessary {
namespace {

namespace fs = std::filesystem;
using tessary::testing::read_all;
using tessary::testing::TempDir;

int shell(const std::string &command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The pair of instances, stopped when the test ends however it ends.
class SyncPair
{
public:
    explicit SyncPair(const fs::path &work) : _work(work) { up = pair("up") == 0; }
    ~SyncPair() { pair("down"); }
    SyncPair(const SyncPair &) = delete;
    SyncPair &operator=(const SyncPair &) = delete;
    int pair(const std::string &command) const
    {
        return shell("timeout 120 python3 '" + std::string(TESSARY_SOURCE_DIR) + "/tests/sync/syncthing_pair.py' " +
                     command + " '" + _work.string() + "' >>'" + (_work / "pair.log").string() + "' 2>&1");
    }
    fs::path folder(char side) const { return _work / std::string(1, side) / "folder"; }
    fs::path data(char side) const { return _work / std::string(1, side) / "data"; }
    bool up = false;

private:
    fs::path _work;
};

NotebookDocument notebook(const std::string &x, const std::string &y)
{
    NotebookDocument doc = NotebookDocument::make_new();
    doc.append_note(NoteNode::make_new("X"))->set_content(x);
    doc.append_note(NoteNode::make_new("Y"))->set_content(y);
    doc.append_note(NoteNode::make_new("Outra"))->set_content("sem mudança");
    return doc;
}

std::string notes_of(const fs::path &file)
{
    auto doc = load_tessary(file, "");
    if (!doc)
        return "unreadable";
    std::string out;
    for (const TreeEntry &e : tree_order(*doc))
        out += e.node->title() + "=" + e.node->content() + "\n";
    return out;
}

TEST(SyncMerge, OfflineEditsOnBothMachinesEndInTheNotebookOnBoth)
{
    const TempDir tmp{"tessary_sync"};
    SyncPair pair(tmp.path());
    ASSERT_TRUE(pair.up) << read_all(tmp.path() / "pair.log");
    const fs::path a = pair.folder('a') / "caderno.tessary", b = pair.folder('b') / "caderno.tessary";

    // Machine A writes the notebook; it reaches B. Each editor keeps the version it read as the start.
    ASSERT_TRUE(save_tessary(a, notebook("x1\nx2", "y1\ny2"), ""));
    ASSERT_EQ(pair.pair("wait"), 0) << read_all(tmp.path() / "pair.log");
    ASSERT_EQ(read_all(b), read_all(a));
    for (char side : {'a', 'b'})
        ASSERT_TRUE(record_base(base_folder(pair.data(side) / "tessary-editor"), side == 'a' ? a : b, read_all(a)));

    // Both offline: A edits X, B edits Y, each saves (and keeps what it saved).
    ASSERT_EQ(pair.pair("pause"), 0) << read_all(tmp.path() / "pair.log");
    ASSERT_TRUE(save_tessary(a, notebook("x1 de A\nx2", "y1\ny2"), ""));
    ASSERT_TRUE(save_tessary(b, notebook("x1\nx2", "y1\ny2 de B"), ""));
    ASSERT_TRUE(record_base(base_folder(pair.data('a') / "tessary-editor"), a, read_all(a)));
    ASSERT_TRUE(record_base(base_folder(pair.data('b') / "tessary-editor"), b, read_all(b)));

    // Back online: the engine keeps one and leaves the other beside it as a conflict copy, on both machines.
    ASSERT_EQ(pair.pair("resume"), 0) << read_all(tmp.path() / "pair.log");
    ASSERT_EQ(pair.pair("wait"), 0) << read_all(tmp.path() / "pair.log");
    const std::vector<std::string> copies = find_conflict_copies(a);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies[0].starts_with("caderno.sync-conflict-")) << copies[0];
    EXPECT_EQ(find_conflict_copies(b), copies);

    // On A, the copy is merged into the notebook from the version both started from; the result reaches B.
    const int code =
        shell("cd '" + pair.folder('a').string() + "' && XDG_DATA_HOME='" + pair.data('a').string() + "' timeout 60 '" +
              std::string(TESSARY_BINARY_DIR) + "/tessary' resolve-conflicts caderno.tessary >'" +
              (tmp.path() / "out.txt").string() + "' 2>&1");
    EXPECT_EQ(code, 0) << read_all(tmp.path() / "out.txt");
    ASSERT_EQ(pair.pair("wait"), 0) << read_all(tmp.path() / "pair.log");
    for (const fs::path &side : {a, b}) {
        SCOPED_TRACE(side.string());
        EXPECT_EQ(notes_of(side), "X=x1 de A\nx2\nY=y1\ny2 de B\nOutra=sem mudança\n");
        EXPECT_TRUE(find_conflict_copies(side).empty());
    }
    EXPECT_TRUE(fs::exists(pair.data('a') / "tessary-editor" / "merged-copies" / copies[0]));
}

} // namespace
} // namespace tessary
