// The default-program launcher: the path reaches the opener as its one argument, untouched by any shell; the
// call does not wait, the started program is reaped, and a missing opener is an error.
#include "notebook/paths.h"
#include "platform/desktop.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thread_starts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tessary;
using tessary::testing::TempDir;

namespace {

// A file that is missing or cannot be opened gives an empty string rather than an error;
// child_count and wait_for_log both rely on that.
std::string read_text(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Children of this process still in the process table (running or zombie).
int child_count()
{
    int n = 0;
    std::string me = std::to_string(::getpid());
    for (const auto &e : fs::directory_iterator("/proc")) {
        std::string stat = read_text(e.path() / "stat");
        // The stat text reads "pid (name) state ppid". The name may itself hold spaces and
        // parentheses, so the last ")" is the one that ends it. Entries that are not processes, or
        // that have just ended, yield no ")" and are skipped.
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        n += ppid == me;
    }
    return n;
}

class OpenFileOs : public ::testing::Test
{
protected:
    TempDir tmp{"tessary-open"};
    fs::path dir = tmp.path();
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";

    void SetUp() override
    {
        fs::create_directories(dir / "bin");
        // The stand-in opener records how many arguments it got and the first one, a little later.
        std::ofstream script(dir / "bin" / "xdg-open");
        // The sleep makes a caller that waits measurable. Writing under a temporary name and
        // moving it afterwards means the log is complete as soon as it exists. The absolute /bin
        // paths are needed because PATH will hold only the test folder.
        script << "#!/bin/sh\n/bin/sleep 0.3\nprintf '%s\\n%s' \"$#\" \"$1\" > \"$OPEN_LOG.tmp\"\n"
                  "/bin/mv \"$OPEN_LOG.tmp\" \"$OPEN_LOG\"\n";
        // The script has to be flushed and closed before it runs: Linux refuses to execute a file
        // that is still open for writing.
        script.close();
        fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
        ::setenv("PATH", (dir / "bin").c_str(), 1);
        ::setenv("OPEN_LOG", (dir / "log").c_str(), 1);
    }
    void TearDown() override
    {
        ::setenv("PATH", old_path.c_str(), 1);
        ::unsetenv("OPEN_LOG");
    }

    std::string wait_for_log()
    {
        // Polls for up to 5 s (100 times 50 ms). After a timeout the result is empty, so the
        // caller's comparison fails instead of hanging.
        for (int i = 0; i < 100 && !fs::exists(dir / "log"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string log = read_text(dir / "log");
        // Removed so that the next call waits for its own opener and cannot read this one's log.
        fs::remove(dir / "log");
        return log;
    }
};

} // namespace

TEST_F(OpenFileOs, PathIsTheOnlyArgumentAndNothingWaits)
{
    struct Case
    {
        const char *what;
        std::string path;
        std::string received;
    } cases[] = {
        {"shell characters", "/tmp/a b; echo $(id) `x` 'q\" &.pdf", "/tmp/a b; echo $(id) `x` 'q\" &.pdf"},
        {"non-ASCII", "/tmp/relatório ✓.pdf", "/tmp/relatório ✓.pdf"},
        {"leading dash is not an option", "-h.pdf", "./-h.pdf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto start = std::chrono::steady_clock::now();
        auto opened = open_file_os(path_from_utf8(c.path));
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        EXPECT_LT(took, std::chrono::milliseconds(250)); // the opener sleeps longer than that
        EXPECT_EQ(wait_for_log(), "1\n" + c.received);
    }
    // The log appears before the script has exited, so a child may still be there for a moment;
    // the loop allows 2 s for it to end and be reaped.
    int children = child_count();
    for (int i = 0; i < 40 && children > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        children = child_count();
    }
    EXPECT_EQ(children, 0) << "a started opener was not reaped";
}

// The opener is left to init at once: nothing of ours is left to reap or wait for, and no thread is needed for it.
TEST_F(OpenFileOs, OpenerIsNoChildOfOursAndNeedsNoThread)
{
    const int refused_before = tessary::testing::refused_thread_starts;
    {
        const tessary::testing::NoNewThreads refused;
        auto opened = open_file_os("/tmp/alone.pdf");
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        EXPECT_EQ(child_count(), 0) << "the opener, still running, is a child of ours";
    }
    EXPECT_EQ(tessary::testing::refused_thread_starts, refused_before) << "a thread was asked for";
    EXPECT_EQ(wait_for_log(), "1\n/tmp/alone.pdf");
}

TEST_F(OpenFileOs, MissingOpenerIsAnError)
{
    // PATH names only the test's own bin folder, so an xdg-open installed on the system cannot be
    // found in its place.
    fs::remove(dir / "bin" / "xdg-open");
    auto opened = open_file_os("/tmp/x.pdf");
    ASSERT_FALSE(opened.has_value());
    EXPECT_NE(opened.error().message.find("xdg-open"), std::string::npos);
}

TEST_F(OpenFileOs, TestOpenerReplacesTheLauncher)
{
    fs::path seen;
    set_file_opener_for_testing([&](const fs::path &p) -> std::expected<void, Error> {
        seen = p;
        return std::unexpected(other_error("refused"));
    });
    auto opened = open_file_os("/tmp/doc.pdf");
    // The lambda refers to locals of this test, so it is taken out before they go; an empty
    // function brings back the real launcher.
    set_file_opener_for_testing({});
    EXPECT_EQ(seen, fs::path("/tmp/doc.pdf"));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message, "refused");
    EXPECT_FALSE(fs::exists(dir / "log"));

    ASSERT_TRUE(open_file_os("/tmp/real.pdf").has_value()); // the real launcher again
    EXPECT_EQ(wait_for_log(), "1\n/tmp/real.pdf");
}
