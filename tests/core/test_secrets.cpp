// Core dumps off in both programs, and secrets wiped.
#include "notebook/secrets.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program. limit_seen_in copies it, so a started
// program gets the test's own environment plus the extra entries.
extern char **environ;

namespace fs = std::filesystem;
using namespace tessary;
using tessary::testing::TempDir;

namespace {

// The soft core-size limit of a running process as /proc shows it ("unlimited", "0", ...), "" when gone.
std::string core_limit_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("Max core file size")) {
            // The label itself holds spaces, so it is cut off before the line is split into words.
            // From "Max core file size  0  unlimited  bytes" the first word left is "0", the soft
            // limit; the hard limit and the unit after it are not read.
            std::istringstream words(line.substr(std::string("Max core file size").size()));
            std::string soft;
            words >> soft;
            return soft;
        }
    return {};
}

// Starts argv with core dumps allowed (as a user's shell may), waits until its limit reads 0 or 10 s pass, and
// returns the last limit seen. The process is then killed.
std::string limit_seen_in(std::vector<std::string> argv, const std::vector<std::string> &env_extra, int out_fd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), env_extra.begin(), env_extra.end());
    // Both arrays hold pointers into the strings of argv and env, so they are filled only once env
    // has its last entry: a later insert could move the strings and leave the pointers dangling.
    // posix_spawn finds the end of each array by its null pointer.
    std::vector<char *> args, envp;
    for (auto &a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        return "spawn failed";
    posix_spawn_file_actions_destroy(&actions);
    std::string seen;
    // The child starts with the raised limit it inherits from the fixture, so the first readings
    // may not be "0" yet. Polling gives it time to reach its own call; a program that never makes
    // it yields its last non-zero reading, and the caller's comparison fails.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        seen = core_limit_of(pid);
        if (seen == "0")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return seen;
}

// Raises the soft core limit to the hard one for the length of a test. Child processes inherit
// limits, so without this a session that already has core dumps off would show "0" whatever the
// programs do.
class CoreDumps : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rlimit limit{};
        ::getrlimit(RLIMIT_CORE, &limit);
        // Saved before anything is changed: TearDown also runs after a skip in SetUp and puts
        // these values back.
        saved = limit;
        if (limit.rlim_max == 0) { // root may raise the hard limit again
            const rlimit raised{0, RLIM_INFINITY};
            if (::setrlimit(RLIMIT_CORE, &raised) != 0)
                GTEST_SKIP() << "core dumps are off for this whole session already";
            limit = raised;
        }
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_CORE, &limit);
    }
    void TearDown() override { ::setrlimit(RLIMIT_CORE, &saved); }
    rlimit saved{};
    TempDir tmp{"tessary_core"};
    fs::path dir = tmp.path();
};

} // namespace

TEST_F(CoreDumps, TheCallTurnsThemOff)
{
    // The statement runs in a child process, since an unprivileged process cannot raise its hard
    // limit again once it is 0. The child exits with 0 only if the call reports success, both
    // limits read 0 and the process is no longer dumpable.
    EXPECT_EXIT(
        {
            const bool ok = disable_core_dumps();
            rlimit limit{};
            ::getrlimit(RLIMIT_CORE, &limit);
            std::exit(ok && limit.rlim_cur == 0 && limit.rlim_max == 0 && ::prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CoreDumps, BothProgramsTurnThemOffAtStart)
{
    // The command-line tool, held up writing a long tree listing into a pipe nobody reads.
    std::string notebook = R"({"notes": [)";
    // Each title has over 30 characters, so the listing passes 600,000 bytes, far more than a pipe
    // holds by default. The tool therefore blocks in a write and is still alive while its limit is
    // read.
    for (int i = 0; i < 20000; ++i)
        notebook +=
            std::string(i ? "," : "") + R"({"title": "a rather long title for note )" + std::to_string(i) + "\"}";
    notebook += "]}";
    std::ofstream(dir / "big.tessary") << notebook;
    // The read end stays open until the tool has been killed. Closed earlier, it would make the
    // tool's write fail with SIGPIPE and end the process before its limit was seen.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string cli = limit_seen_in(
        {std::string(TESSARY_BINARY_DIR) + "/tessary", "tree", (dir / "big.tessary").string()}, {}, fds[1]);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(cli, "0");

    // The editor, waiting in its first Open dialog.
    const std::string editor = limit_seen_in({std::string(TESSARY_BINARY_DIR) + "/app/tessary-editor"},
                                             {"QT_QPA_PLATFORM=offscreen", "HOME=" + dir.string()}, -1);
    EXPECT_EQ(editor, "0");
}

TEST(Wipe, ClearsTheTextAndItsSpareCapacity)
{
    std::string secret = "a password long enough to live on the heap, not inside the string";
    const char *storage = secret.data();
    const std::size_t capacity = secret.capacity();
    // Shortening leaves the buffer and most of the old text in place behind the new end. Clearing
    // just the five characters still counted by size() would miss that remainder.
    secret.resize(5);
    wipe(secret);
    EXPECT_TRUE(secret.empty());
    ASSERT_EQ(secret.data(), storage); // the same buffer, now all zero
    for (std::size_t i = 0; i < capacity; ++i)
        ASSERT_EQ(storage[i], '\0') << i;

    std::optional<std::string> held = std::string("senha");
    wipe(held);
    EXPECT_FALSE(held.has_value());
    EXPECT_EQ(password_or_empty(held), "");
}
