// The atomic writer and file identities: a file changed by someone else is never replaced, a file the user may
// not write or that is not a regular file is refused, owner and mode are kept, stale temporary files go.
#include "notebook/atomic_write.h"
#include "notebook/file_identity.h"
#include "notebook/notebook_file.h"
#include "notebook/parallel.h"
#include "notebook/paths.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessary {
namespace {

namespace fs = std::filesystem;

using tessary::testing::read_all;
using tessary::testing::TempDir;
using tessary::testing::write_all;

constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;

const std::string ONE_NOTE = R"({"notes": [{"title": "Minha nota", "content": "texto"}], "last_note": 1})";

class AtomicWrite : public ::testing::Test
{
protected:
    // Another program replacing the file the way sync clients and editors do: a new file renamed over it.
    void replace_by_other(const fs::path &file, const std::string &bytes) const
    {
        const fs::path tmp = dir / "other-writer.part";
        write_all(tmp, bytes);
        fs::rename(tmp, file);
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(dir))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir tmp{"tessary_atomic"};
    fs::path dir = tmp.path();
};

// Runs fn in a child process as the unprivileged user (as ourselves when we are not root); its exit code.
int as_normal_user(const std::function<int()> &fn)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(NOGROUP) != 0 || ::setuid(NOBODY) != 0))
            ::_exit(99);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(AtomicWrite, IdentityOfWhatWasReadAndWritten)
{
    const fs::path file = dir / "caderno.tessary";
    write_all(file, ONE_NOTE);
    FileIdentity read_as;
    auto doc = load_tessary(file, "", read_as);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(read_as.size, ONE_NOTE.size());
    auto now = current_identity(file);
    ASSERT_TRUE(now.has_value() && now->has_value());
    EXPECT_TRUE((*now)->same_content(read_as));
    EXPECT_TRUE((*now)->same_metadata(read_as));

    // Same size, one byte different: the digest tells them apart.
    std::string changed = ONE_NOTE;
    changed[changed.find("texto")] = 'T';
    write_all(file, changed);
    EXPECT_FALSE((*current_identity(file))->same_content(read_as));

    // What the writer reports is what a later read finds.
    FileIdentity written;
    ASSERT_TRUE(save_tessary(file, *doc, "", nullptr, &written).has_value());
    EXPECT_TRUE((*current_identity(file))->same_content(written));
    EXPECT_TRUE(current_metadata(file)->same_metadata(written));
    EXPECT_FALSE(current_identity(dir / "missing.tessary")->has_value());
}

TEST_F(AtomicWrite, ChangedFileIsNotReplacedPlainOrEncrypted)
{
    for (const std::string password : {"", "senha çifrada"}) {
        SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
        const fs::path file = dir / "caderno.tessary";
        auto first = parse_notebook(ONE_NOTE);
        ASSERT_TRUE(first.has_value());
        ASSERT_TRUE(save_tessary(file, *first, password).has_value());

        FileIdentity read_as;
        auto doc = load_tessary(file, password, read_as);
        ASSERT_TRUE(doc.has_value());
        // Another machine's copy arrives: the same notebook saved again (for the encrypted one, different bytes
        // of the same content, which still counts as a change: bytes are compared, not contents).
        auto other = parse_notebook(R"({"notes": [{"title": "Minha nota"}, {"title": "Do outro"}], "last_note": 2})");
        ASSERT_TRUE(save_tessary(dir / "elsewhere.tessary", *other, password).has_value());
        const std::string theirs = read_all(dir / "elsewhere.tessary");
        fs::remove(dir / "elsewhere.tessary");
        replace_by_other(file, theirs);

        auto refused = save_tessary(file, *doc, password, &read_as, nullptr);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, ErrorKind::ChangedOnDisk);
        EXPECT_NE(refused.error().message.find(path_to_utf8(file)), std::string::npos);
        EXPECT_EQ(read_all(file), theirs);
        EXPECT_EQ(names(), std::vector<std::string>{"caderno.tessary"});

        // Told to overwrite (no identity), it does; then the identity written guards the next write.
        FileIdentity written;
        ASSERT_TRUE(save_tessary(file, *doc, password, nullptr, &written).has_value());
        ASSERT_TRUE(save_tessary(file, *doc, password, &written, &written).has_value());
        // A file that is gone has no one's change in it: written again.
        fs::remove(file);
        EXPECT_TRUE(save_tessary(file, *doc, password, &written, nullptr).has_value());
        fs::remove(file);
    }
}

TEST_F(AtomicWrite, TouchedButSameBytesIsNoChange)
{
    const fs::path file = dir / "caderno.tessary";
    write_all(file, ONE_NOTE);
    FileIdentity read_as;
    auto doc = load_tessary(file, "", read_as);
    ASSERT_TRUE(doc.has_value());
    replace_by_other(file, ONE_NOTE); // a sync client delivering the very same bytes: new inode and time
    EXPECT_TRUE(save_tessary(file, *doc, "", &read_as, nullptr).has_value());
}

TEST_F(AtomicWrite, ReadOnlyFileInWritableFolderIsNotReplaced)
{
    const fs::path sub = dir / "pasta";
    fs::create_directories(sub);
    ::chmod(dir.c_str(), 0755);
    ::chmod(sub.c_str(), 0777); // writable for everyone: only the file's own bits protect it
    const fs::path file = sub / "somente-leitura.tessary";
    write_all(file, ONE_NOTE);
    ::chmod(file.c_str(), 0444);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file.c_str(), NOBODY, NOGROUP), 0);
    }

    const int code = as_normal_user([&] {
        auto r = write_file_atomically(file, "replaced");
        if (r)
            return 1;
        if (r.error().message.find("Permission denied") == std::string::npos)
            return 2;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_all(file), ONE_NOTE);
    EXPECT_EQ(std::distance(fs::directory_iterator(sub), fs::directory_iterator()), 1);
}

TEST_F(AtomicWrite, ReplacingKeepsOwnerGroupAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const fs::path file = dir / "dele.tessary";
    write_all(file, ONE_NOTE);
    ASSERT_EQ(::chown(file.c_str(), NOBODY, NOGROUP), 0);
    ASSERT_EQ(::chmod(file.c_str(), 02640), 0);
    ASSERT_TRUE(write_file_atomically(file, "novo").has_value());
    struct stat st
    {
    };
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, NOBODY);
    EXPECT_EQ(st.st_gid, NOGROUP);
    EXPECT_EQ(st.st_mode & 07777, 02640u);
    EXPECT_EQ(read_all(file), "novo");
}

TEST_F(AtomicWrite, TargetsThatAreNotRegularFilesAreRefused)
{
    ASSERT_EQ(::mkfifo((dir / "pipe.tessary").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir / "device.tessary");
    fs::create_symlink(dir / "nowhere.tessary", dir / "dangling.tessary");
    struct Case
    {
        const char *name;
        const char *message;
    } cases[] = {
        {"pipe.tessary", "not a regular file"},
        {"device.tessary", "not a regular file"},
        {"dangling.tessary", "a symbolic link to a missing file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = write_file_atomically(dir / c.name, "x");
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
    }
    EXPECT_TRUE(fs::is_fifo(dir / "pipe.tessary"));
    EXPECT_TRUE(fs::is_symlink(dir / "device.tessary"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.tessary"));
    EXPECT_FALSE(fs::exists(dir / "nowhere.tessary"));
    EXPECT_EQ(names(), (std::vector<std::string>{"dangling.tessary", "device.tessary", "pipe.tessary"}));
}

TEST(AtomicWriteNames, OwnTemporaryPattern)
{
    struct Case
    {
        const char *name;
        bool ours;
    } cases[] = {
        {".caderno.tessary.tmp-a1B2c3", true},
        {".quillstack.json.tmp-ZZZZZZ", true},
        {".x.tmp-000000", true},
        {"caderno.tessary.tmp-a1B2c3", false},   // not hidden
        {".caderno.tessary.tmp-a1B2c", false},   // five
        {".caderno.tessary.tmp-a1B2c3d", false}, // seven
        {".caderno.tessary.tmp-a1B2c!", false},
        {"..tmp-a1B2c3", false}, // no name before the mark
        {".caderno.tessary.temp-a1B2c3", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_own_temporary_name(c.name), c.ours);
    }
}

TEST_F(AtomicWrite, NextSaveRemovesOwnStaleTemporaries)
{
    const fs::path file = dir / "caderno.tessary";
    write_all(file, ONE_NOTE);
    auto make = [&](const std::string &name, bool old) {
        write_all(dir / name, std::string(1000, 'x'));
        if (old) {
            const timespec times[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
            ::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0);
        }
    };
    make(".caderno.tessary.tmp-Ab12Cd", true);       // left by a killed save: removed
    make(".quillstack.json.tmp-000aaa", true);       // another of our writers: removed
    make(".caderno.tessary.tmp-Fresh1", false);      // may be a writer that has not locked it yet: kept
    make(".caderno.tessary.tmp-Held99", true);       // held by a live writer: kept
    make(".outro.tmp-abc", true);                    // not our pattern: kept
    make("caderno.tessary.tmp-Ab12Cd", true);        // not our pattern: kept
    fs::create_directory(dir / ".pasta.tmp-Dir123"); // not a file: kept
    if (::geteuid() == 0) {
        make(".alheio.tessary.tmp-Other1", true); // another user's: kept
        ASSERT_EQ(::chown((dir / ".alheio.tessary.tmp-Other1").c_str(), NOBODY, NOGROUP), 0);
    }

    // A live writer in another process holds its temporary file locked.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open((dir / ".caderno.tessary.tmp-Held99").c_str(), O_RDWR);
        ::flock(fd, LOCK_EX);
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    ASSERT_TRUE(write_file_atomically(file, "novo").has_value());

    (void)!::write(release[1], &c, 1);
    ::waitpid(holder, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);

    std::vector<std::string> expected = {".caderno.tessary.tmp-Fresh1",
                                         ".caderno.tessary.tmp-Held99",
                                         ".outro.tmp-abc",
                                         ".pasta.tmp-Dir123",
                                         "caderno.tessary",
                                         "caderno.tessary.tmp-Ab12Cd"};
    if (::geteuid() == 0)
        expected.insert(expected.begin(), ".alheio.tessary.tmp-Other1");
    EXPECT_EQ(names(), expected);

    // Once its writer is gone, the next save takes that one too.
    ASSERT_TRUE(write_file_atomically(file, "de novo").has_value());
    EXPECT_FALSE(fs::exists(dir / ".caderno.tessary.tmp-Held99"));
}

TEST_F(AtomicWrite, StaleTemporariesOfOneFileOnly)
{
    const fs::path file = dir / "caderno.tessary";
    write_all(file, ONE_NOTE);
    auto make = [&](const std::string &name) {
        write_all(dir / name, std::string(1000, 'x'));
        const timespec times[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
        ::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0);
    };
    make(".caderno.tessary.tmp-Ab12Cd");   // a killed write of this file: removed
    make(".caderno.tessary.tmp-Held99");   // held by a live writer: kept
    make(".caderno.tessary.x.tmp-Ab12Cd"); // another file's, whose name starts the same: kept
    make(".caderno.tessar.tmp-Ab12Cd");    // another file's: kept
    make(".quillstack.json.tmp-000aaa");   // another of our writers' file: kept
    const int held = ::open((dir / ".caderno.tessary.tmp-Held99").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    remove_stale_temporaries_of(file);
    ::close(held);
    EXPECT_EQ(names(), (std::vector<std::string>{".caderno.tessar.tmp-Ab12Cd", ".caderno.tessary.tmp-Held99",
                                                 ".caderno.tessary.x.tmp-Ab12Cd", ".quillstack.json.tmp-000aaa",
                                                 "caderno.tessary"}));
    EXPECT_EQ(read_all(file), ONE_NOTE);
}

// A new file gets 0666 less the process's mask, also while other threads create files at the same moment (each
// of them reading the mask), and follows the mask the program sets.
TEST_F(AtomicWrite, NewFilesGetTheMaskedModeWhileOtherThreadsCreateFiles)
{
    constexpr std::size_t WRITERS = 8, FILES = 40;
    const struct
    {
        mode_t mask, mode;
    } cases[] = {{027, 0640}, {002, 0664}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mask);
        const fs::path folder = dir / std::to_string(c.mask);
        fs::create_directory(folder);
        const mode_t before = ::umask(c.mask);
        std::vector<int> written(WRITERS * FILES, 0);
        run_parallel(WRITERS, [&](std::size_t w) {
            for (std::size_t i = 0; i < FILES; ++i)
                written[w * FILES + i] =
                    write_file_atomically(folder / (std::to_string(w) + "-" + std::to_string(i)), "x") ? 1 : 0;
        });
        ::umask(before);
        for (std::size_t k = 0; k < written.size(); ++k) {
            ASSERT_EQ(written[k], 1) << k;
            struct stat st
            {
            };
            const fs::path file = folder / (std::to_string(k / FILES) + "-" + std::to_string(k % FILES));
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.mode) << file;
        }
    }
}

} // namespace
} // namespace tessary
