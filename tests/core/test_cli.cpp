// End-to-end runs of the `tessary` binary on notebooks in a temporary folder.
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// An encrypted notebook starts with these bytes and a plain one does not, which is how the tests
// below tell them apart on disk.
const std::string MAGIC = "QSENC1\n";

using tessary::testing::read_all;
using tessary::testing::TempDir;
using tessary::testing::write_all;

struct Outcome
{
    // The exit status, or -1 when the command did not end by itself. run_while_replaced adds -2
    // and -3 for failures of its own set-up, so they can't be mistaken for an answer of the
    // command.
    int code;
    std::string out;
    std::string err;
};

// Each test gets a fresh folder with a notebook and two password files. Commands run inside that
// folder, which is why the tests pass bare file names and read results back through dir.
class Cli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // One password file ends in a line feed and the other does not, so both shapes are in use.
        write_all(dir / "pw", "senha secreta\n");
        write_all(dir / "other", "outra");
        // Five notes, numbered down the tree: Raiz, an untitled one, Filho 😀, Neto, Segunda. Later
        // tests lean on the details: the markup in the first title, the unknown member x, the
        // empty title, last_note 5, and the emoji as the one character Latin-1 lacks. Changing any
        // of them changes expected outputs further down.
        write_all(dir / "nb.tessary", R"({"notes": [{"title": "<b>Raiz</b>", "x": 1, "children": [{"title": ""},
            {"title": "Filho 😀", "children": [{"title": "Neto"}]}]}, {"title": "Segunda"}], "last_note": 5})");
    }

    // Runs the binary in the folder with stdin from /dev/null (never a terminal, so nothing prompts).
    Outcome run(const std::string &args) const
    {
        // Bounded, so that a command that waits forever fails its test instead of hanging the suite.
        const std::string cmd = "cd '" + dir.string() + "' && timeout 60 '" + std::string(TESSARY_BINARY_DIR) +
                                "/tessary' " + args + " </dev/null >out.txt 2>err.txt";
        // The arguments go through the shell, so callers quote names and terms with blanks. Each
        // run truncates out.txt and err.txt, so outputs of two runs don't mix. A command cut off
        // by timeout comes back as code 124, which no test expects.
        const int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_all(dir / "out.txt"), read_all(dir / "err.txt")};
    }

    // Has to stay above dir, which is initialised from it.
    TempDir tmp{"tessary_cli"};
    fs::path dir = tmp.path();
};

// Exit code 2 is kept for a wrong command line; the tests below see 1 for a failed operation, 3
// for a missing password and 4 for a wrong one. "encrypt nb.tessary" belongs here because it names
// no password file.
TEST_F(Cli, UsageErrors)
{
    struct Case
    {
        const char *args;
        int code;
    } cases[] = {
        {"", 2},
        {"frobnicate", 2},
        {"resave", 2},
        {"resave a b c", 2},
        {"tree nb.tessary --bogus x", 2},
        {"tree nb.tessary --password-file", 2},
        {"encrypt nb.tessary", 2},
        {"decrypt nb.tessary", 2},
        {"tree", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_FALSE(r.err.empty());
    }
    // Help that was asked for goes to stdout with code 0, while the bare command above counts as
    // an error and writes to stderr.
    const Outcome help = run("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Usage: tessary"), std::string::npos);
}

// The commands that write a copy outside the notebook say, in their own paragraph of --help (and so in the manual
// page), that the copy is not encrypted; the commands that keep a notebook's encryption do not.
TEST_F(Cli, HelpSaysWhichCommandsWritePlainCopies)
{
    const Outcome help = run("--help");
    ASSERT_EQ(help.code, 0);
    // A command's paragraph: its line and the indented lines under it, up to the next command's line.
    auto paragraph = [&help](const std::string &command) {
        // The line feed and two blanks before the name, and the blank after it, pin the match to a
        // command's own line: a mention inside a paragraph or a longer name with the same
        // beginning does not count.
        std::size_t start = help.out.find("\n  " + command + " ");
        if (start == std::string::npos)
            return std::string();
        // Starts one past the line feed that opened the match; from start itself the search would
        // find that one again and could end the paragraph before it began.
        std::size_t end = start + 1;
        // Seven characters are compared, the line feed and six blanks, so a deeper indented line
        // continues the paragraph and a line with two blanks ends it.
        while ((end = help.out.find("\n", end)) != std::string::npos && help.out.compare(end, 7, "\n      ") == 0)
            ++end;
        // When the paragraph is the last text, end is npos; the length is then larger than what is
        // left and substr takes everything to the end.
        return help.out.substr(start, end - start);
    };
    struct Case
    {
        const char *command;
        bool plain_copy;
    } cases[] = {
        {"export-qsk", true}, {"export-html", true}, {"print-pdf", true}, {"export-md", true},
        {"resave", false},    {"encrypt", false},    {"tree", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        const std::string text = paragraph(c.command);
        // An unknown command gives an empty paragraph, which would satisfy the rows that expect
        // the phrases to be absent.
        ASSERT_FALSE(text.empty());
        // Comparing with plain_copy checks both directions: the phrase must be there for a plain
        // copy and must be missing otherwise.
        EXPECT_EQ(text.find("not encrypted") != std::string::npos, c.plain_copy) << text;
        EXPECT_EQ(text.find("in the clear") != std::string::npos, c.plain_copy) << text;
    }
}

TEST_F(Cli, TreeListsNotesWithDepth)
{
    const Outcome r = run("tree nb.tessary");
    EXPECT_EQ(r.code, 0) << r.err;
    // Two blanks per level. The markup of the first title is gone and the empty title gets a
    // placeholder, which is for display: the search output further down leaves such a title empty.
    EXPECT_EQ(r.out, "Raiz\n  (sem título)\n  Filho 😀\n    Neto\nSegunda\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, EncryptTreeDecryptRoundTrip)
{
    // The notebook from SetUp is hand-written, with its own spacing and markup. Resaving it first
    // gives a file in the program's own layout, whose bytes can be compared with the decrypted
    // file at the end.
    ASSERT_EQ(run("resave nb.tessary plain.tessary").code, 0);
    const std::string plain = read_all(dir / "plain.tessary");
    EXPECT_NE(plain.find("\"title\": \"Raiz\""), std::string::npos); // cleaned on reading
    EXPECT_NE(plain.find("\"x\": 1"), std::string::npos);

    // The option stands between the input and the output name here and after both in other tests;
    // either order is accepted.
    const Outcome enc = run("encrypt plain.tessary --password-file pw enc.tessary");
    ASSERT_EQ(enc.code, 0) << enc.err;
    EXPECT_EQ(enc.out, "");
    EXPECT_TRUE(read_all(dir / "enc.tessary").starts_with(MAGIC));

    struct Case
    {
        const char *args;
        int code;
        // The exact stderr text, or nullptr where the message comes from the system and is checked
        // by a part of it.
        const char *err;
    } cases[] = {
        {"tree enc.tessary", 3, "ENCRYPTED\n"},
        {"tree enc.tessary --password-file other", 4, "WRONG_PASSWORD\n"},
        {"decrypt enc.tessary --password-file other x.tessary", 4, "WRONG_PASSWORD\n"},
        {"tree enc.tessary --password-file pw", 0, ""},
        {"tree enc.tessary --password-file missing", 1, nullptr},
        {"tree missing.tessary", 1, nullptr},
    };
    // A password file that cannot be read gives 1, not 3: the command was given a password source
    // and failed to read it, which differs from an encrypted notebook with no password at all.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, c.code);
        if (c.err) {
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
        }
    }

    // Re-key with the old password, then decrypt back to the same plain bytes.
    ASSERT_EQ(run("encrypt enc.tessary --password-file other --old-password-file pw").code, 0);
    // No output name was given, so the notebook was re-keyed in place and the old password must
    // now count as wrong.
    EXPECT_EQ(run("tree enc.tessary --password-file pw").code, 4);
    const Outcome dec = run("decrypt enc.tessary --password-file other dec.tessary");
    ASSERT_EQ(dec.code, 0) << dec.err;
    EXPECT_EQ(read_all(dir / "dec.tessary"), plain);
}

TEST_F(Cli, ResaveKeepsOrSetsEncryption)
{
    // In place, with a password: the file becomes encrypted; resaving it with the password keeps it so.
    ASSERT_EQ(run("resave nb.tessary --password-file pw").code, 0);
    EXPECT_TRUE(read_all(dir / "nb.tessary").starts_with(MAGIC));
    ASSERT_EQ(run("resave nb.tessary --password-file pw").code, 0);
    EXPECT_TRUE(read_all(dir / "nb.tessary").starts_with(MAGIC));
    // Without the password an encrypted notebook is refused instead of being written back in plain
    // form.
    EXPECT_EQ(run("resave nb.tessary").code, 3);

    // Valid JSON, but a list at the top level is no notebook. The refusal must leave the file byte
    // for byte as it was.
    write_all(dir / "bad.tessary", "[1, 2]");
    const Outcome bad = run("resave bad.tessary");
    EXPECT_EQ(bad.code, 1);
    EXPECT_FALSE(bad.err.empty());
    EXPECT_EQ(read_all(dir / "bad.tessary"), "[1, 2]");
}

// Runs the command while another program replaces IN (as a sync client would) right after the command has read
// it: the replacement lands between the command's read and its write.
Outcome run_while_replaced(const fs::path &dir, const std::string &args, const fs::path &in, const std::string &theirs)
{
    // The watch is set before the fork, so that even the command's first read is seen. IN_CLOEXEC
    // keeps the descriptor out of the program started below.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    // Two events matter: a read from the file, and the close of a descriptor that was open for
    // reading. The file has to exist already, or the watch fails and the result is -2.
    if (watch < 0 || ::inotify_add_watch(watch, in.c_str(), IN_ACCESS | IN_CLOSE_NOWRITE) < 0)
        return {-2, "", "inotify"};
    // With exec the command takes over the shell's process, so the status waitpid collects below
    // is the command's own.
    const std::string cmd = "cd '" + dir.string() + "' && exec '" + std::string(TESSARY_BINARY_DIR) + "/tessary' " +
                            args + " </dev/null >out.txt 2>err.txt";
    const pid_t pid = ::fork();
    // The child must end in execl or _exit. Returning from here would leave a second copy of the
    // test program running the remaining tests.
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    // A close counts just after a read has been seen, because a file may be opened and closed
    // without being read. For the events read, read, close the replacement happens at the third.
    bool read_seen = false, replaced = false;
    // The bytes are looked at as inotify_event records, so the buffer needs that type's alignment.
    alignas(inotify_event) char buffer[4096];
    while (!replaced) {
        pollfd p{watch, POLLIN, 0};
        // After 20 seconds without an event, or on an error, the loop gives up with replaced still
        // false, which ends in -3.
        if (::poll(&p, 1, 20000) <= 0)
            break;
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        // One read can bring several events, so all of them are walked until the replacement is
        // done. A failed read gives -1 and the loop body is skipped.
        for (ssize_t i = 0; i < n && !replaced;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buffer + i);
            // The mask is a set of bits, so it is tested with & and not compared as a whole.
            read_seen = read_seen || (e->mask & IN_ACCESS);
            if ((e->mask & IN_CLOSE_NOWRITE) && read_seen) {
                // The new content is written under another name in the same folder and then
                // renamed over the input. The rename swaps the file in one step, so the command
                // can meet the old file or the new one but no half-written mixture.
                write_all(dir / "delivered.part", theirs);
                fs::rename(dir / "delivered.part", in);
                replaced = true;
            }
            // A record is its header plus len bytes of name, so the next one starts after both.
            i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    ::close(watch);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Checked after waitpid, so the child has been collected even when the replacement never took
    // place.
    if (!replaced)
        return {-3, "", "the command never read the file"};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_all(dir / "out.txt"), read_all(dir / "err.txt")};
}

TEST_F(Cli, WritesRefuseToReplaceAFileChangedSinceItWasRead)
{
    // Encrypted inputs: the key derivation keeps each command busy well past the moment the file is replaced.
    ASSERT_EQ(run("encrypt nb.tessary --password-file pw enc.tessary").code, 0);
    // Kept because every refused case leaves the other program's content in the file; the
    // encrypted input is put back from here before each case.
    const std::string encrypted = read_all(dir / "enc.tessary");
    const std::string theirs = R"({"notes": [{"title": "Do outro computador"}], "last_note": 1})";
    struct Case
    {
        const char *args;
        const char *input; // "" for the plain notebook
    } cases[] = {
        {"resave enc.tessary --password-file pw", "enc"},
        {"decrypt enc.tessary --password-file pw", "enc"},
        {"encrypt plain.tessary --password-file pw", ""},
        {"resave enc.tessary enc.tessary --password-file pw", "enc"},
    };
    // The last case names the input again as its output. That is still a replacement of the file
    // that was read and must be refused like the cases without an output name.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // Looks at the first character of the string, not at the pointer: "" begins with the
        // terminating zero and picks the plain notebook.
        const fs::path in = dir / (*c.input ? "enc.tessary" : "plain.tessary");
        if (*c.input)
            write_all(in, encrypted);
        else
            ASSERT_EQ(run("resave nb.tessary plain.tessary").code, 0);
        const Outcome r = run_while_replaced(dir, c.args, in, theirs);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("changed by another program"), std::string::npos) << r.err;
        // The refusal alone is not enough: the version the other program delivered must still be
        // there in full.
        EXPECT_EQ(read_all(in), theirs);
    }
    // Written to another file, nothing of anyone's is replaced: that goes ahead.
    write_all(dir / "enc.tessary", encrypted);
    const Outcome other =
        run_while_replaced(dir, "decrypt enc.tessary --password-file pw copy.tessary", dir / "enc.tessary", theirs);
    EXPECT_EQ(other.code, 0) << other.err;
    // The replacement has one note, "Do outro computador", so finding "Filho" shows that the copy
    // was made from the version the command had read.
    EXPECT_NE(read_all(dir / "copy.tessary").find("Filho"), std::string::npos);
}

TEST_F(Cli, ReadOnlyNotebookIsNotReplaced)
{
    // A folder everyone may write; the notebook itself read-only, and not ours when we are root.
    const fs::path shared = dir / "shared";
    // In a folder that can be written, a new file could be renamed over the read-only one, because
    // a rename asks for rights on the folder and not on the file. The command therefore has to
    // respect the file's own mode. The open modes also let the child get in and write its output
    // files after it has changed user.
    fs::create_directories(shared);
    ::chmod(dir.c_str(), 0755);
    ::chmod(shared.c_str(), 0777);
    const fs::path file = shared / "nb.tessary";
    fs::copy_file(dir / "nb.tessary", file);
    ::chmod(file.c_str(), 0444);
    const std::string before = read_all(file);
    // run() is not used here: the child has to drop root before the shell starts, and its output
    // goes to the shared folder, where the changed user may write.
    const std::string cmd = "cd '" + shared.string() + "' && '" + std::string(TESSARY_BINARY_DIR) +
                            "/tessary' resave nb.tessary </dev/null >out.txt 2>err.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // File modes do not hold root back, so the check would mean nothing under root. The groups
        // are dropped first and the user last, since after setuid the process no longer has the
        // right to change its groups. A failed step exits with 99, which cannot pass for the
        // expected 1.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(99);
        ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << read_all(shared / "err.txt");
    EXPECT_NE(read_all(shared / "err.txt").find("Permission denied"), std::string::npos);
    EXPECT_EQ(read_all(file), before);
}

// The text of a PDF as pdftotext reads it ("" when the tool or the file is missing).
std::string pdf_text(const fs::path &pdf)
{
    std::string out;
    // The -layout option keeps the text in its columns, which the indentation check in
    // PrintPdfByNoteAndScope measures.
    const std::string cmd = "pdftotext -layout '" + pdf.string() + "' - 2>/dev/null";
    if (FILE *pipe = popen(cmd.c_str(), "r")) {
        char buffer[4096];
        // fread returns the number of bytes it got, and 0 at the end, so n bytes are appended and
        // not the whole buffer.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Takes the path that print-pdf writes out of its line. Without a line feed find gives npos and
// the whole text is returned.
std::string first_line(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

TEST_F(Cli, ConversionUsageErrors)
{
    // Names such as a and b do not exist, yet the answer is 2 and not 1: a wrong command line
    // outranks a missing file. Notes count from 1, so "--note 0" is a usage error, while a number
    // past the last note needs the notebook to be read and gives 1 in EncryptedInputsAndExitCodes.
    // The scope "current" needs a note to go with it.
    for (const char *args : {"import-qsk", "import-qsk a.qsk", "import-qsk a b c", "import-qsk a b --x y", "export-qsk",
                             "export-qsk a b c", "export-html", "export-html a b", "search nb.tessary", "search a b c",
                             "print-pdf", "print-pdf nb.tessary", "print-pdf nb.tessary --note 0",
                             "print-pdf nb.tessary --note x", "print-pdf nb.tessary --note 1 --scope bogus",
                             "print-pdf nb.tessary --scope current", "print-pdf nb.tessary --scope"}) {
        SCOPED_TRACE(args);
        const Outcome r = run(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.out, "");
    }
}

// The PDF print is the program beside the command: a command copied alone says so and fails, never runs another
// program of that name found elsewhere; the other commands need nothing beside them.
TEST_F(Cli, PrintWithoutItsProgramBesideFails)
{
    const fs::path alone = dir / "alone";
    fs::create_directories(alone);
    fs::copy_file(fs::path(TESSARY_BINARY_DIR) / "tessary", alone / "tessary");
    // PATH starts with the build folder, which holds a tessary-pdf of its own. A lookup through
    // PATH would find that one and print, so the failure expected below shows that just the
    // command's own folder is tried.
    const auto run_alone = [&](const std::string &args) {
        const std::string cmd = "cd '" + dir.string() + "' && PATH='" + std::string(TESSARY_BINARY_DIR) +
                                ":/usr/bin:/bin' timeout 60 '" + (alone / "tessary").string() + "' " + args +
                                " </dev/null >out.txt 2>err.txt";
        const int status = std::system(cmd.c_str());
        return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_all(dir / "out.txt"),
                       read_all(dir / "err.txt")};
    };
    const Outcome printed = run_alone("print-pdf nb.tessary --scope all");
    EXPECT_EQ(printed.code, 1);
    EXPECT_EQ(printed.out, "");
    // The message carries the full path that was tried, inside the folder of the copied command.
    EXPECT_NE(printed.err.find((alone / "tessary-pdf").string() + "' could not be started"), std::string::npos)
        << printed.err;
    const Outcome listed = run_alone("tree nb.tessary");
    EXPECT_EQ(listed.code, 0) << listed.err;
    EXPECT_NE(listed.out.find("Segunda"), std::string::npos);
}

// Laid out as installed (the command in bin/, its print in the helpers' folder off PATH), the command finds its
// print from its own location; a copy of the print in a folder on PATH is never the one run.
TEST_F(Cli, PrintFindsItsProgramInTheInstalledLayout)
{
    const fs::path bin = dir / "prefix" / "bin";
    // The setting is a path relative to bin. lexically_normal folds its ".." parts in the text
    // alone, so it works before the folders exist.
    const fs::path helpers = (bin / TESSARY_PDF_DIR_FROM_BIN).lexically_normal();
    // Joining an absolute path with / would throw bin away, and the helper would be copied outside
    // the temporary folder; so this is checked before any folder is made.
    ASSERT_FALSE(fs::path(TESSARY_PDF_DIR_FROM_BIN).is_absolute()) << TESSARY_PDF_DIR_FROM_BIN;
    fs::create_directories(bin);
    fs::create_directories(helpers);
    fs::copy_file(fs::path(TESSARY_BINARY_DIR) / "tessary", bin / "tessary");
    fs::copy_file(fs::path(TESSARY_BINARY_DIR) / "tessary-pdf", helpers / "tessary-pdf");
    // A program of that name on PATH that would leave a mark if it ran.
    const fs::path decoy = dir / "decoy";
    fs::create_directories(decoy);
    write_all(decoy / "tessary-pdf", "#!/bin/sh\ntouch '" + (dir / "decoy-ran").string() + "'\nexit 1\n");
    // Without the execute right the decoy could not run even if it were found, and its missing
    // mark would prove nothing.
    fs::permissions(decoy / "tessary-pdf", fs::perms::owner_all);
    const std::string cmd = "cd '" + dir.string() + "' && PATH='" + decoy.string() + ":/usr/bin:/bin' timeout 60 '" +
                            (bin / "tessary").string() +
                            "' print-pdf nb.tessary --scope all </dev/null >out.txt 2>err.txt";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_all(dir / "err.txt");
    const std::string printed = read_all(dir / "out.txt");
    ASSERT_TRUE(printed.ends_with(".pdf\n")) << printed;
    // Drops the last character, the line feed after the path, to get a file name that can be
    // opened.
    EXPECT_TRUE(read_all(fs::path(printed.substr(0, printed.size() - 1))).starts_with("%PDF-"));
    EXPECT_FALSE(fs::exists(dir / "decoy-ran"));
}

TEST_F(Cli, LegacyImportAndExportRoundTrip)
{
    const Outcome imported =
        run("import-qsk '" + std::string(TESSARY_TEST_DATA) + "/worked_example.qsk' imported.tessary");
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(imported.out, "");
    EXPECT_FALSE(read_all(dir / "imported.tessary").starts_with(MAGIC));
    EXPECT_EQ(run("tree imported.tessary").out, "Plan\n  Sub\n");

    // Exported beside the notebook by default, or where OUT says; stdout names the file written.
    const Outcome beside = run("export-qsk nb.tessary");
    ASSERT_EQ(beside.code, 0) << beside.err;
    // The command prints the path with links resolved, so the expected one is made canonical too;
    // a temporary folder may lie behind a link.
    EXPECT_EQ(beside.out, (fs::canonical(dir) / "nb.qsk").string() + "\n");
    const Outcome named = run("export-qsk nb.tessary sub.qsk");
    ASSERT_EQ(named.code, 0) << named.err;
    // The output name has no influence on the content: both exports must be equal byte for byte.
    EXPECT_EQ(read_all(dir / "sub.qsk"), read_all(dir / "nb.qsk"));
    // The 5 is last_note of the notebook from SetUp, and the legacy format ends its lines with CR
    // and LF.
    EXPECT_NE(read_all(dir / "nb.qsk").find("<!--LastNote:5-->\r\n"), std::string::npos);

    // Said on stderr before the file is written; the exit code stays 0. A notebook Latin-1 holds whole: nothing said.
    EXPECT_NE(beside.err.find("cannot hold 1 character(s) in 1 note(s)"), std::string::npos) << beside.err;
    const Outcome latin1 = run("export-qsk imported.tessary");
    ASSERT_EQ(latin1.code, 0) << latin1.err;
    EXPECT_EQ(latin1.err, "");

    ASSERT_EQ(run("import-qsk nb.qsk back.tessary").code, 0);
    // Latin-1 has no emoji: the legacy file holds "?" there.
    EXPECT_EQ(run("tree back.tessary").out, "Raiz\n  (sem título)\n  Filho ?\n    Neto\nSegunda\n");

    // The export never replaces the notebook it reads.
    const std::string notebook = read_all(dir / "nb.tessary");
    const Outcome self = run("export-qsk nb.tessary nb.tessary");
    EXPECT_EQ(self.code, 1);
    EXPECT_FALSE(self.err.empty());
    EXPECT_EQ(read_all(dir / "nb.tessary"), notebook);

    const Outcome missing = run("import-qsk missing.qsk x.tessary");
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
    // A failed import must not leave an empty or partial notebook under the output name.
    EXPECT_FALSE(fs::exists(dir / "x.tessary"));
    // The output's folder is not created on the way; an export into one that does not exist fails.
    EXPECT_EQ(run("export-qsk nb.tessary no/such/dir.qsk").code, 1);
}

TEST_F(Cli, EncryptedInputsAndExitCodes)
{
    ASSERT_EQ(run("encrypt nb.tessary --password-file pw enc.tessary").code, 0);
    struct Case
    {
        std::string args;
        int code;
        // Empty by default, so rows without a warning give two values and still demand a silent
        // stderr.
        std::string warning = {}; // on stderr of a command that succeeds
    } cases[] = {
        {"export-qsk enc.tessary", 3},
        {"export-qsk enc.tessary --password-file other", 4},
        {"export-html enc.tessary", 3},
        {"export-html enc.tessary --password-file other", 4},
        {"search enc.tessary neto", 3},
        {"search enc.tessary neto --password-file other", 4},
        {"print-pdf enc.tessary --scope tree", 3},
        {"print-pdf enc.tessary --scope tree --password-file other", 4},
        {"export-html missing.tessary", 1},
        {"search missing.tessary x", 1},
        {"print-pdf missing.tessary --scope tree", 1},
        {"print-pdf nb.tessary --note 6", 1}, // five notes
        {"search enc.tessary neto --password-file pw", 0},
        {"export-qsk enc.tessary --password-file pw", 0,
         "warning: the .qsk format (Latin-1) cannot hold 1 character(s) in 1 note(s), the first of them \"Filho 😀\": "
         "each of them is written as \"?\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, c.code);
        // On success stderr must match the expected warning exactly, which for the search means
        // nothing at all. On failure it is enough that something is said.
        if (c.code == 0)
            EXPECT_EQ(r.err, c.warning);
        else
            EXPECT_FALSE(r.err.empty());
    }
    // The last case alone was allowed to export, and it made enc.qsk. Both HTML exports of this
    // notebook were refused, so no enc.html may exist.
    EXPECT_TRUE(fs::exists(dir / "enc.qsk"));
    EXPECT_FALSE(fs::exists(dir / "enc.html"));
}

TEST_F(Cli, MarkdownFolderOutAndBack)
{
    // A password option on import-md is a usage error, since that command does not take one.
    for (const char *args :
         {"export-md", "export-md nb.tessary", "export-md a b c", "import-md", "import-md a", "import-md a b c",
          "import-md a b --password-file pw", "import-cherrytree", "import-cherrytree a.ctd"}) {
        SCOPED_TRACE(args);
        const Outcome r = run(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_FALSE(r.err.empty());
    }
    ASSERT_EQ(run("encrypt nb.tessary --password-file pw enc.tessary").code, 0);
    struct Case
    {
        const char *args;
        int code;
    } refused[] = {
        {"export-md enc.tessary md", 3},
        {"export-md enc.tessary md --password-file other", 4},
        {"export-md missing.tessary md", 1},
        {"export-md nb.tessary pw", 1}, // a file where the folder should go
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.args);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_FALSE(r.err.empty());
        // The refusals come before the target folder is made, so not even an empty one stays
        // behind.
        EXPECT_FALSE(fs::exists(dir / "md"));
    }
    const Outcome out = run("export-md enc.tessary md --password-file pw");
    ASSERT_EQ(out.code, 0) << out.err;
    EXPECT_EQ(out.out, (dir / "md").string() + "\n");
    // Notes with sub-notes become folders, and Neto, which has none, a file two folders down. The
    // file is empty because the note has no content.
    EXPECT_EQ(read_all(dir / "md" / "Raiz" / "Filho 😀" / "Neto.md"), "");

    const Outcome back = run("import-md md back.tessary");
    ASSERT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(back.out, "5 notes, 0 pictures, 0 documents; passed over: 0 hidden, 0 not text, 0 outside the folder\n");
    // Compared with the tree of the original notebook, so the untitled note, the emoji and the
    // order of the notes all have to survive the way out and back.
    EXPECT_EQ(run("tree back.tessary").out, run("tree nb.tessary").out);
    // An import never replaces a notebook, and a file is no folder.
    const Outcome again = run("import-md md back.tessary");
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
    const Outcome not_folder = run("import-md pw other.tessary");
    EXPECT_EQ(not_folder.code, 1);
    EXPECT_NE(not_folder.err.find("Not a folder"), std::string::npos) << not_folder.err;
    EXPECT_FALSE(fs::exists(dir / "other.tessary"));
}

TEST_F(Cli, CherryTreeImport)
{
    const std::string data = TESSARY_TEST_DATA;
    const Outcome r = run("import-cherrytree '" + data + "/cherrytree_receitas.ctb' ct.tessary");
    ASSERT_EQ(r.code, 0) << r.err;
    // The words follow the counts: "1 picture" but "0 documents". The numbers agree with what the
    // import test expects of the same notebook.
    EXPECT_EQ(r.out, "4 notes, 1 picture, 0 documents; dropped: 1 table, 1 anchor, 0 other objects\n");
    EXPECT_EQ(run("tree ct.tessary").out, "Receitas de família\n  Bolo & café\n  script.py\nSegundo\n");
    EXPECT_TRUE(fs::exists(dir / "images" / "image_1.png"));

    write_all(dir / "broken.ctd", "<?xml version=\"1.0\"?><cherrytree><node name=\"a\">");
    write_all(dir / "locked.ctz", "7z archive");
    // An XML file that breaks off, an archive and a file that does not exist: three different
    // failures with the same outcome, code 1 and no notebook.
    for (const char *in : {"broken.ctd", "locked.ctz", "missing.ctd"}) {
        SCOPED_TRACE(in);
        const Outcome bad = run(std::string("import-cherrytree ") + in + " bad.tessary");
        EXPECT_EQ(bad.code, 1);
        EXPECT_FALSE(bad.err.empty());
        EXPECT_FALSE(fs::exists(dir / "bad.tessary"));
    }
}

TEST_F(Cli, HtmlExport)
{
    fs::create_directory(dir / "images");
    // Three bytes of text stand in the picture's place: the page refers to it by its path, so the
    // export does not need a real image.
    write_all(dir / "images" / "p.png", "png");
    write_all(dir / "pics.tessary", R"({"notes": [{"title": "A & B", "content": "x < y\n[[IMG:p.png]]",
        "images": ["p.png"], "children": [{"title": "Filho"}]}]})");
    const Outcome r = run("export-html pics.tessary");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, (fs::canonical(dir) / "pics.html").string() + "\n");
    const std::string page = read_all(dir / "pics.html");
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>")) << page.substr(0, 40);
    EXPECT_NE(page.find("<h2 class=\"note-title\">A &amp; B</h2>"), std::string::npos);
    EXPECT_NE(page.find("x &lt; y"), std::string::npos);
    EXPECT_NE(page.find("<img src=\"images/p.png\""), std::string::npos);
    // The class counts depth from 0 and the heading level runs two ahead of it: a top-level title
    // is h2, and the sub-note at depth 1 gets h3.
    EXPECT_NE(page.find("<section class=\"note depth-1\">\n  <h3 class=\"note-title\">Filho</h3>"), std::string::npos);
}

TEST_F(Cli, SearchPrintsBothRowsOfEveryResult)
{
    // The same word appears in content, in a title, in capitals under an empty title, and in the
    // middle of a long line, so one term covers every kind of match.
    write_all(dir / "s.tessary", R"({"notes": [
        {"title": "Compras", "content": "leite e pão\nmaçã verde"},
        {"title": "Maçã", "content": "receita de torta", "children": [{"title": "", "content": "uma MAÇÃ por dia"}]},
        {"title": "Longa", "content": "0123456789012345678901234567890123456789 maçã 01234567890123456789012345678901234567890123456789"}]})");
    struct Case
    {
        // Pasted into the shell command as it is, which is why terms with blanks bring their own
        // quotes.
        const char *term;
        // The title, then a piece of the content with line feeds shown as blanks. In "Longa" the
        // match starts at character 41 and the piece at 11: 30 characters before the match and 50
        // after it are kept, with an ellipsis at each cut end. A match in the title shows the
        // content from its start.
        const char *rows;
    } cases[] = {
        {"maçã",
         "📄 Compras\n   leite e pão maçã verde\n"
         "📄 Maçã\n   receita de torta\n"
         "📄 \n   uma MAÇÃ por dia\n"
         "📄 Longa\n   …12345678901234567890123456789 maçã 0123456789012345678901234567890123456789012345678…\n"},
        {"'  TORTA '", "📄 Maçã\n   receita de torta\n"},
        {"nada", ""},
        {"'  '", ""},
    };
    // Finding nothing is no failure. A term with no hits and a term of blanks both give empty
    // output and code 0, and blanks around a term are ignored.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.term);
        const Outcome r = run(std::string("search s.tessary ") + c.term);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, c.rows);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Cli, PrintPdfByNoteAndScope)
{
    write_all(dir / "p.tessary", R"({"notes": [{"title": "Primeira", "content": "texto da primeira",
        "children": [{"title": "Segunda", "content": "texto da segunda"}]}, {"title": "Terceira"}]})");
    struct Case
    {
        const char *options;
        std::vector<std::string> present;
        // Words that must be missing show where a scope ends: "current" leaves the sub-note out
        // and "headings" leaves out every content. Note 2 is the sub-note "Segunda", since notes
        // are counted down the tree and not along the top level.
        std::vector<std::string> absent;
    } cases[] = {
        {"--note 2", {"Segunda", "texto da segunda"}, {"Primeira", "Terceira"}},
        {"--note 1 --scope current", {"Primeira", "texto da primeira"}, {"Segunda"}},
        {"--scope tree", {"Primeira", "texto da primeira", "Segunda", "texto da segunda", "Terceira"}, {}},
        {"--scope all", {"Primeira", "texto da segunda", "Terceira"}, {}},
        {"--scope headings", {"Primeira", "Segunda", "Terceira"}, {"texto"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        const Outcome r = run(std::string("print-pdf p.tessary ") + c.options);
        ASSERT_EQ(r.code, 0) << r.err;
        const fs::path pdf = first_line(r.out);
        // The PDF goes beside the notebook, under a name that starts with the notebook's own.
        EXPECT_EQ(pdf.parent_path(), fs::canonical(dir));
        EXPECT_TRUE(pdf.filename().string().starts_with("p_print_")) << pdf;
        EXPECT_EQ(pdf.extension(), ".pdf");
        const std::string text = pdf_text(pdf);
        // Stops here when no text came back, because an empty text would satisfy every check for
        // an absent word.
        ASSERT_FALSE(text.empty()) << "pdftotext read nothing from " << pdf;
        for (const std::string &word : c.present)
            EXPECT_NE(text.find(word), std::string::npos) << word << " in\n" << text;
        for (const std::string &word : c.absent)
            EXPECT_EQ(text.find(word), std::string::npos) << word << " in\n" << text;
        fs::remove(pdf);
    }
    // Headings indent the titles of sub-notes.
    const Outcome headings = run("print-pdf p.tessary --scope headings");
    ASSERT_EQ(headings.code, 0);
    const std::string text = pdf_text(first_line(headings.out));
    // The distance from the start of the word's line: in "a\n  Segunda" the word is at 4, the line
    // feed before it at 1, the line starts at 2 and the column is 2. On the first line rfind finds
    // nothing and the position itself is the column.
    const auto column = [&](const std::string &word) {
        const std::size_t at = text.find(word);
        const std::size_t line = text.rfind('\n', at);
        return at - (line == std::string::npos ? 0 : line + 1);
    };
    // The columns themselves depend on how pdftotext lays out the page, so they are compared with
    // each other and not with fixed numbers.
    EXPECT_GT(column("Segunda"), column("Primeira"));
    EXPECT_EQ(column("Terceira"), column("Primeira"));
}

} // namespace

TEST_F(Cli, InputsThatAreNotRegularFilesAreRefused)
{
    fs::create_directories(dir / "folder");
    // Nothing ever writes to this pipe, so a plain blocking open for reading would wait without
    // end. The commands must see what kind of file it is and refuse with code 1, well before the
    // time limit in run() would end them with 124.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const std::string notebook = read_all(dir / "nb.tessary");
    struct Case
    {
        std::string args;
        const char *message;
    } cases[] = {
        {"tree folder", "Is a directory"},
        {"tree pipe", "not a regular file"},
        {"tree /dev/null", "not a regular file"},
        {"resave folder", "Is a directory"},
        {"tree nb.tessary --password-file folder", "Is a directory"},
        {"tree nb.tessary --password-file pipe", "not a regular file"},
        {"encrypt nb.tessary --password-file pipe", "not a regular file"},
        {"import-qsk folder out.tessary", "Is a directory"},
        {"import-qsk pipe out.tessary", "not a regular file"},
        {"export-html pipe", "not a regular file"},
        {"print-pdf folder --scope tree", "Is a directory"},
    };
    // The same refusal is asked of notebooks, of password files and of legacy files, each read by
    // a different command.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(dir / "out.tessary"));
    // The encrypt case works in place, so a password file that cannot be used must not cost the
    // notebook it was meant for.
    EXPECT_EQ(read_all(dir / "nb.tessary"), notebook);
}

TEST_F(Cli, WritersStopAtTheOutputBound)
{
    // Written without indentation, 100,000 levels take about 3.5 MB. The program's layout indents
    // every level, and even at one blank per level that adds up to some 5 billion characters, far
    // past the bound of 1024 MiB.
    std::string json = "{\"notes\": [";
    for (int i = 0; i < 100'000; ++i)
        json += "{\"title\": \"N" + std::to_string(i) + "\", \"children\": [";
    for (int i = 0; i < 100'000; ++i)
        json += "]}";
    json += "]}";
    write_all(dir / "deep.tessary", json);
    for (const char *args :
         {"resave deep.tessary", "resave deep.tessary out.tessary",
          "encrypt deep.tessary --password-file pw out.tessary", "print-pdf deep.tessary --scope headings"}) {
        SCOPED_TRACE(args);
        const Outcome r = run(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("the output would pass 1024 MiB"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The first command resaves in place, so the input must come through the refusal untouched,
    // and no command may leave the output it was asked for.
    EXPECT_EQ(read_all(dir / "deep.tessary"), json);
    EXPECT_FALSE(fs::exists(dir / "out.tessary"));
}
