// End-to-end runs of the `tessary` binary on notebooks in a temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

const std::string MAGIC = "QSENC1\n";

std::string read_all(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_all(const fs::path &p, const std::string &bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

struct Outcome
{
    int code;
    std::string out;
    std::string err;
};

class Cli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("tessary_cli_" + std::to_string(rd()));
        fs::create_directories(dir);
        write_all(dir / "pw", "senha secreta\n");
        write_all(dir / "other", "outra");
        write_all(dir / "nb.tessary", R"({"notes": [{"title": "<b>Raiz</b>", "x": 1, "children": [{"title": ""},
            {"title": "Filho 😀", "children": [{"title": "Neto"}]}]}, {"title": "Segunda"}], "last_note": 5})");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Runs the binary in the folder with stdin from /dev/null (never a terminal, so nothing prompts).
    Outcome run(const std::string &args) const
    {
        const std::string cmd = "cd '" + dir.string() + "' && '" + std::string(TESSARY_BINARY_DIR) +
                                "/tessary' " + args + " </dev/null >out.txt 2>err.txt";
        const int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_all(dir / "out.txt"), read_all(dir / "err.txt")};
    }

    fs::path dir;
};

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
    const Outcome help = run("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Usage: tessary"), std::string::npos);
}

TEST_F(Cli, TreeListsNotesWithDepth)
{
    const Outcome r = run("tree nb.tessary");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Raiz\n  (sem título)\n  Filho 😀\n    Neto\nSegunda\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, EncryptTreeDecryptRoundTrip)
{
    ASSERT_EQ(run("resave nb.tessary plain.tessary").code, 0);
    const std::string plain = read_all(dir / "plain.tessary");
    EXPECT_NE(plain.find("\"title\": \"Raiz\""), std::string::npos); // cleaned on reading
    EXPECT_NE(plain.find("\"x\": 1"), std::string::npos);

    const Outcome enc = run("encrypt plain.tessary --password-file pw enc.tessary");
    ASSERT_EQ(enc.code, 0) << enc.err;
    EXPECT_EQ(enc.out, "");
    EXPECT_TRUE(read_all(dir / "enc.tessary").starts_with(MAGIC));

    struct Case
    {
        const char *args;
        int code;
        const char *err;
    } cases[] = {
        {"tree enc.tessary", 3, "ENCRYPTED\n"},
        {"tree enc.tessary --password-file other", 4, "WRONG_PASSWORD\n"},
        {"decrypt enc.tessary --password-file other x.tessary", 4, "WRONG_PASSWORD\n"},
        {"tree enc.tessary --password-file pw", 0, ""},
        {"tree enc.tessary --password-file missing", 1, nullptr},
        {"tree missing.tessary", 1, nullptr},
    };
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
    EXPECT_EQ(run("resave nb.tessary").code, 3);

    write_all(dir / "bad.tessary", "[1, 2]");
    const Outcome bad = run("resave bad.tessary");
    EXPECT_EQ(bad.code, 1);
    EXPECT_FALSE(bad.err.empty());
    EXPECT_EQ(read_all(dir / "bad.tessary"), "[1, 2]");
}

} // namespace
