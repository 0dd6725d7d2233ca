// End-to-end runs of `tessary merge` (also as git's merge driver in a real repository) and `tessary
// resolve-conflicts` on notebooks in a temporary folder, with the user's data folder in it.
#include "notebook/base_copies.h"
#include "notebook/notebook_file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

namespace tessary {
namespace {

namespace fs = std::filesystem;
using tessary::testing::read_all;
using tessary::testing::TempDir;
using tessary::testing::write_all;

// Runs the command-line program through a shell on notebooks written to a temporary folder, then
// judges it by exit code, captured output and the notes read back from disk. Input files come from
// notebook_text, and notes_of flattens a saved file to one line per note, so expectations compare
// titles, order and content instead of JSON. Within a test the steps build on each other: a merge
// result or a commit left by one step is the input of the next, so reordering them changes what is
// tested.
struct Outcome
{
    int code;
    std::string out;
    std::string err;
};

// Notes are appended at the top level in the order given. The result is plain, unencrypted text,
// so a test can write it as a file, compare it byte for byte with a file, or parse it again to
// save it with a password.
std::string notebook_text(const std::vector<std::pair<std::string, std::string>> &notes)
{
    NotebookDocument doc = NotebookDocument::make_new();
    for (const auto &[title, content] : notes)
        doc.append_note(NoteNode::make_new(title))->set_content(content);
    return serialize_notebook(doc);
}

// "title=content" per note, in tree order, "|" for line feeds.
std::string notes_of(const fs::path &file, const std::string &password = "")
{
    auto doc = load_tessary(file, password);
    // A failed load becomes part of the returned text instead of stopping the test, so the failing
    // comparison shows the reason.
    if (!doc)
        return "unreadable: " + doc.error().message;
    std::string out;
    // Depth is not written, so a sub-note and a top-level note look alike here.
    for (const TreeEntry &e : tree_order(*doc)) {
        std::string c = e.node->content();
        // Keeping a note on one line lets a search for "X=x1|ours|x3\n" match up to the end of
        // that note's content, not just a beginning of it.
        std::replace(c.begin(), c.end(), '\n', '|');
        out += e.node->title() + "=" + c + "\n";
    }
    return out;
}

// A new fixture object is made for each test, so no files pass from one test to another.
class MergeCommands : public ::testing::Test
{
protected:
    // Runs a shell command in the folder, with the folder's own home and data folder and stdin from /dev/null.
    Outcome sh(const std::string &command) const
    {
        // The command sits inside single quotes, so it may hold double quotes but no single quote.
        // The redirections come after the cd, which puts out.txt and err.txt in the test folder.
        // The build folder goes first in PATH so that git, too, finds the tessary under test when
        // it starts the merge driver. A run that hangs is ended by timeout after 60 seconds.
        const std::string cmd = "cd '" + dir.string() + "' && HOME='" + dir.string() + "' XDG_DATA_HOME='" +
                                (dir / "data").string() + "' PATH='" + std::string(TESSARY_BINARY_DIR) +
                                "':\"$PATH\" timeout 60 sh -c '" + command + "' </dev/null >out.txt 2>err.txt";
        const int status = std::system(cmd.c_str());
        // A shell ended by a signal has no exit code; -1 stands for it because real codes run from
        // 0 to 255. The output files are overwritten by the next run, so they are read here.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_all(dir / "out.txt"), read_all(dir / "err.txt")};
    }

    // Must stay declared before dir, which is initialised from it.
    TempDir tmp{"tessary_merge_cli"};
    fs::path dir = tmp.path();
};

TEST_F(MergeCommands, MergeWritesOursOrOutAndTellsConflictsByItsExitCode)
{
    // X has three lines so that edits to the first and the last are kept apart by an unchanged x2.
    const std::string base = notebook_text({{"X", "x1\nx2\nx3"}, {"Y", "y"}});
    write_all(dir / "base.tessary", base);
    write_all(dir / "empty.tessary", "");
    // The file ends in a line feed while the notebooks below are saved with plain "senha", so the
    // encrypted merge succeeds only when that line feed is not taken as part of the password.
    write_all(dir / "pw", "senha\n");
    struct Case
    {
        const char *name;
        std::string ours, theirs;
        const char *args;
        int code;
        // Left empty for the conflict case, which is checked by searches instead of a whole
        // comparison.
        std::string result; // notes of the file written
        const char *written;
        bool ours_untouched;
    } cases[] = {
        {"changes apart merge cleanly into OURS", notebook_text({{"X", "x1 ours\nx2\nx3"}, {"Y", "y"}}),
         notebook_text({{"X", "x1\nx2\nx3 theirs"}, {"Y", "y theirs"}}), "base.tessary ours.tessary theirs.tessary", 0,
         "X=x1 ours|x2|x3 theirs\nY=y theirs\n", "ours.tessary", false},
        {"-o leaves OURS as it was", notebook_text({{"X", "x1 ours\nx2\nx3"}, {"Y", "y"}}),
         notebook_text({{"X", "x1\nx2\nx3"}, {"Y", "y theirs"}}),
         "base.tessary ours.tessary theirs.tessary -o out.tessary", 0, "X=x1 ours|x2|x3\nY=y theirs\n", "out.tessary",
         true},
        {"one line changed on both sides: both kept, exit 1", notebook_text({{"X", "x1\nours\nx3"}, {"Y", "y"}}),
         notebook_text({{"X", "x1\ntheirs\nx3"}, {"Y", "y"}}), "base.tessary ours.tessary theirs.tessary", 1, "",
         "ours.tessary", false},
        {"an empty BASE: nothing of either side dropped", notebook_text({{"X", "ours"}}),
         notebook_text({{"Z", "theirs"}}), "empty.tessary ours.tessary theirs.tessary", 0, "X=ours\nZ=theirs\n",
         "ours.tessary", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each case, since a merge without -o replaces OURS with its result.
        write_all(dir / "ours.tessary", c.ours);
        write_all(dir / "theirs.tessary", c.theirs);
        // Removes the output of an earlier case, so that a result found there comes from this run.
        fs::remove(dir / "out.tessary");
        const Outcome r = sh(std::string("tessary merge ") + c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        if (!c.result.empty()) {
            EXPECT_EQ(notes_of(dir / c.written), c.result);
        }
        if (c.ours_untouched) {
            EXPECT_EQ(read_all(dir / "ours.tessary"), c.ours);
        }
        if (c.code == 1) {
            EXPECT_NE(r.out.find("conflict: X"), std::string::npos) << r.out;
            const std::string notes = notes_of(dir / c.written);
            // Our version keeps the title X. The other one is searched from "=" on, which leaves
            // open the title of the note holding it.
            EXPECT_NE(notes.find("X=x1|ours|x3\n"), std::string::npos) << notes;
            EXPECT_NE(notes.find("=x1|theirs|x3\n"), std::string::npos) << notes;
        }
    }
    // Encrypted sides: the result stays encrypted with the password.
    ASSERT_TRUE(save_tessary(dir / "ours.tessary",
                             *parse_notebook(notebook_text({{"X", "x1 ours\nx2\nx3"}, {"Y", "y"}})), "senha"));
    // The sides are encrypted while base.tessary is still the plain file from above, so one run
    // reads both kinds. Ours changes X and theirs changes Y, hence no conflict.
    ASSERT_TRUE(save_tessary(dir / "theirs.tessary",
                             *parse_notebook(notebook_text({{"X", "x1\nx2\nx3"}, {"Y", "new"}})), "senha"));
    const Outcome r = sh("tessary merge base.tessary ours.tessary theirs.tessary --password-file pw");
    EXPECT_EQ(r.code, 0) << r.err;
    // Checked before decrypting: a plain file would also load with a password given, so the notes
    // alone would not show that the result is encrypted.
    EXPECT_TRUE(read_all(dir / "ours.tessary").starts_with(MAGIC));
    EXPECT_EQ(notes_of(dir / "ours.tessary", "senha"), "X=x1 ours|x2|x3\nY=new\n");
    // Without the password: the encrypted side's exit code, nothing written.
    const std::string before = read_all(dir / "ours.tessary");
    // OURS is now the encrypted result of the merge above.
    EXPECT_EQ(sh("tessary merge base.tessary ours.tessary theirs.tessary").code, 3);
    EXPECT_EQ(read_all(dir / "ours.tessary"), before);
    // THEIRS is left out, which is a usage error with its own code.
    EXPECT_EQ(sh("tessary merge base.tessary ours.tessary").code, 2);
}

TEST_F(MergeCommands, AsGitsMergeDriverBothBranchesEndInTheNotebook)
{
    // The commands run with the test folder as HOME, so the name and address a commit needs are
    // passed on the command line.
    const std::string git = "git -c user.name=T -c user.email=t@example.invalid";
    fs::create_directories(dir / "repo");
    write_all(dir / "repo" / "caderno.tessary", notebook_text({{"Plano", "um\ndois\ntrês"}, {"Lista", "a"}}));
    // Git replaces %O, %A and %B with files holding the base, ours and theirs, and takes the
    // merged result from %A. This is why the command writes into OURS by default. The attributes
    // file is committed with the base, so both branches have it.
    Outcome r = sh("cd repo && git init -q -b main && git config merge.tessary.name tessary && "
                   "git config merge.tessary.driver \"tessary merge %O %A %B\" && "
                   "echo \"*.tessary merge=tessary\" > .gitattributes && git add . && " +
                   git + " commit -qm base");
    ASSERT_EQ(r.code, 0) << r.err;
    write_all(dir / "repo" / "caderno.tessary", notebook_text({{"Plano", "um\ndois\ntrês"}, {"Lista", "a\nb"}}));
    // Going back to main restores the base text, from which the next edit starts.
    r = sh("cd repo && git checkout -qb outro && " + git + " commit -qam lista && git checkout -q main");
    ASSERT_EQ(r.code, 0) << r.err;
    write_all(dir / "repo" / "caderno.tessary", notebook_text({{"Plano", "UM\ndois\ntrês"}, {"Lista", "a"}}));
    // Main has a commit of its own by now, so git cannot fast-forward and has to call the driver.
    r = sh("cd repo && " + git + " commit -qam plano && " + git + " merge -q --no-edit outro");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(notes_of(dir / "repo" / "caderno.tessary"), "Plano=UM|dois|três\nLista=a|b\n");

    // The same line on both branches: git stops for the conflict, the notebook holds both versions.
    r = sh("cd repo && git branch segundo");
    write_all(dir / "repo" / "caderno.tessary", notebook_text({{"Plano", "UM\nDOIS main\ntrês"}, {"Lista", "a\nb"}}));
    // The branch segundo was made before this commit, so both sides start from the merged notebook
    // and differ in the second line of Plano.
    r = sh("cd repo && " + git + " commit -qam main2 && git checkout -q segundo");
    ASSERT_EQ(r.code, 0) << r.err;
    write_all(dir / "repo" / "caderno.tessary", notebook_text({{"Plano", "UM\nDOIS outro\ntrês"}, {"Lista", "a\nb"}}));
    r = sh("cd repo && " + git + " commit -qam outro2 && git checkout -q main && " + git +
           " merge -q --no-edit segundo");
    // The driver's exit code 1 makes git report a conflict, yet the file the driver wrote stays in
    // the working folder.
    EXPECT_NE(r.code, 0);
    const std::string notes = notes_of(dir / "repo" / "caderno.tessary");
    EXPECT_NE(notes.find("Plano=UM|DOIS main|três\n"), std::string::npos) << notes;
    EXPECT_NE(notes.find("=UM|DOIS outro|três\n"), std::string::npos) << notes;
}

TEST_F(MergeCommands, ResolveConflictsMergesEveryCopyAndMovesItAway)
{
    const std::string v1 = notebook_text({{"X", "x"}, {"Y", "y"}, {"Z", "z"}});
    const fs::path nb = dir / "caderno.tessary";
    // The version the editor last had of this notebook, as it records it.
    ASSERT_TRUE(record_base(dir / "data" / "tessary-editor" / "bases", nb, v1));
    // Changed after the base was recorded, so X counts as an edit made here.
    write_all(nb, notebook_text({{"X", "x mine"}, {"Y", "y"}, {"Z", "z"}}));
    const std::string copy1 = "caderno.sync-conflict-20270104-101500-ABCDEF1.tessary";
    const std::string copy2 = "caderno (Ana's conflicted copy 2027-01-04).tessary";
    write_all(dir / copy1, notebook_text({{"X", "x"}, {"Y", "y theirs"}})); // Z deleted there
    write_all(dir / copy2, notebook_text({{"X", "x"}, {"Y", "y"}, {"Z", "z"}, {"Nova", "n"}}));
    write_all(dir / "caderno (2).tessary", "not a copy: older than the notebook");
    // Set after writing, which would otherwise stamp the file with the current time and make it
    // newer than the notebook.
    fs::last_write_time(dir / "caderno (2).tessary", fs::last_write_time(nb) - std::chrono::hours(1));

    Outcome r = sh("tessary resolve-conflicts caderno.tessary");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // X comes from the notebook and Y from the first copy. Z is in the recorded base and unchanged
    // here, so its absence from the first copy is a deletion, and the second copy's unchanged Z
    // does not bring it back. Nova is in no base and is added.
    EXPECT_EQ(notes_of(nb), "X=x mine\nY=y theirs\nNova=n\n");
    EXPECT_NE(r.out.find("merged " + copy1), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("merged " + copy2), std::string::npos) << r.out;
    for (const std::string &copy : {copy1, copy2}) {
        EXPECT_FALSE(fs::exists(dir / copy)) << copy;
        // Merged copies are kept under the data folder, not deleted.
        EXPECT_TRUE(fs::exists(dir / "data" / "tessary-editor" / "merged-copies" / copy)) << copy;
    }
    EXPECT_TRUE(fs::exists(dir / "caderno (2).tessary"));

    // Nothing left: said so, exit 0, the notebook as it was.
    const std::string before = read_all(nb);
    r = sh("tessary resolve-conflicts caderno.tessary");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("no conflict copies"), std::string::npos);
    EXPECT_EQ(read_all(nb), before);

    // A note both changed in one line: both versions, exit 1; without a known start nothing deleted is lost.
    forget_bases(dir / "data" / "tessary-editor" / "bases", nb);
    // With the bases forgotten, the missing Y cannot be told from a note added on the other side,
    // so it has to stay.
    write_all(dir / copy1, notebook_text({{"X", "x other"}}));
    r = sh("tessary resolve-conflicts caderno.tessary");
    EXPECT_EQ(r.code, 1) << r.err;
    const std::string notes = notes_of(nb);
    EXPECT_NE(notes.find("X=x mine\n"), std::string::npos) << notes;
    EXPECT_NE(notes.find("=x other\n"), std::string::npos) << notes;
    EXPECT_NE(notes.find("Y=y theirs\n"), std::string::npos) << notes;
    EXPECT_NE(r.out.find("conflict: X"), std::string::npos) << r.out;
}

} // namespace
} // namespace tessary
