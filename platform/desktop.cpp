// Handing a file to the system's default program: the Windows shell's default action, or `open` / `xdg-open`
// started directly (no shell), left to init and never waited for.
#include "platform/desktop.h"

#include "notebook/paths.h"

#include <string>
#include <system_error>
#include <utility>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <shellapi.h>
#include <shobjidl.h>
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tessary {

namespace {

FileOpener &test_opener()
{
    static FileOpener opener;
    return opener;
}

#ifdef _WIN32

std::expected<void, Error> shell_open(const std::filesystem::path &path)
{
    // A null verb is the file's default action, as a double-click.
    auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (rc > 32)
        return {};
    std::error_code ec(static_cast<int>(GetLastError()), std::system_category());
    return std::unexpected(other_error("[WinError " + std::to_string(ec.value()) + "] " + ec.message() + ": '" +
                                       path_to_utf8(path) + "'"));
}

#else

#ifdef __APPLE__
constexpr const char *OPENER = "open";
#else
constexpr const char *OPENER = "xdg-open";
#endif

std::expected<void, Error> spawn_failure(int error)
{
    std::error_code ec(error, std::generic_category());
    return std::unexpected(other_error("[Errno " + std::to_string(error) + "] " + ec.message() + ": '" + OPENER + "'"));
}

// A fork that runs no other library's fork handlers (a lock one of them takes could be held by a thread the child
// does not have): the children make only system calls until the opener starts.
pid_t plain_fork()
{
#if defined(__GLIBC__)
    return ::_Fork();
#else
    return ::fork();
#endif
}

// In a child of the fork below: only calls that are safe there (the process had other threads).
[[noreturn]] void report_and_exit(int report, int error)
{
    [[maybe_unused]] const ssize_t n = ::write(report, &error, sizeof error);
    ::_exit(127);
}

// The opener is started by a child of ours that exits at once: the opener, left without a parent, is adopted by
// init (or the session's reaper), which reaps it whenever it ends, and only that short-lived child is waited for
// here. A failure to start the opener comes back through a pipe that its successful start closes.
std::expected<void, Error> spawn_opener(const std::filesystem::path &path)
{
    std::string arg = path.native();
    // A name starting with '-' would be read as an option of the opener.
    if (!arg.empty() && arg[0] == '-')
        arg = "./" + arg;
    std::string program = OPENER;
    char *argv[] = {program.data(), arg.data(), nullptr};
    // Everything the children use is made before the fork: they may not allocate.
    sigset_t all, none, caller;
    sigfillset(&all);
    sigemptyset(&none);
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);

    int report[2];
    if (::pipe(report) != 0)
        return spawn_failure(errno);
    for (int fd : report)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // No signal handler of the editor runs in the children.
    pthread_sigmask(SIG_SETMASK, &all, &caller);
    const pid_t child = plain_fork();
    if (child == 0) {
        ::close(report[0]);
        const pid_t opener = plain_fork();
        if (opener < 0)
            report_and_exit(report[1], errno);
        if (opener > 0)
            ::_exit(0);
        ::setsid(); // outlives the editor and its terminal
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction current;
            if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN &&
                current.sa_handler != SIG_DFL)
                ::sigaction(sig, &default_action, nullptr);
        }
        const int input = ::open("/dev/null", O_RDONLY);
        if (input < 0)
            report_and_exit(report[1], errno);
        if (input != 0) {
            if (::dup2(input, 0) < 0)
                report_and_exit(report[1], errno);
            ::close(input);
        }
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execvp(OPENER, argv);
        report_and_exit(report[1], errno);
    }
    const int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &caller, nullptr);
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return spawn_failure(fork_error);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) == -1 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &error, sizeof error)) == -1 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof error))
        return spawn_failure(error);
    return {};
}

#endif

} // namespace

std::expected<void, Error> open_file_os(const std::filesystem::path &path)
{
    if (test_opener())
        return test_opener()(path);
#ifdef _WIN32
    return shell_open(path);
#else
    return spawn_opener(path);
#endif
}

void set_file_opener_for_testing(FileOpener opener)
{
    test_opener() = std::move(opener);
}

void set_windows_app_id()
{
#ifdef _WIN32
    // Groups the taskbar button under our own ID; a failure changes nothing else.
    (void)SetCurrentProcessExplicitAppUserModelID(L"brenvale.tessary");
#endif
}

} // namespace tessary
