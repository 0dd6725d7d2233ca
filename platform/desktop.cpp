// Handing a file to the system's default program: the Windows shell's default action, or `open` / `xdg-open`
// started directly (no shell) and never waited for.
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
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
extern char **environ;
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

std::expected<void, Error> spawn_opener(const std::filesystem::path &path)
{
    std::string arg = path.native();
    // A name starting with '-' would be read as an option of the opener.
    if (!arg.empty() && arg[0] == '-')
        arg = "./" + arg;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGMASK;
#ifdef POSIX_SPAWN_SETSID
    flags |= POSIX_SPAWN_SETSID; // outlives the editor and its terminal
#endif
    posix_spawnattr_setflags(&attr, flags);

    std::string program = OPENER;
    char *argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, OPENER, &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::error_code ec(rc, std::generic_category());
        return std::unexpected(
            other_error("[Errno " + std::to_string(rc) + "] " + ec.message() + ": '" + OPENER + "'"));
    }
    // Reaped by a thread of its own so it never lingers as a zombie and nothing here waits for it.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
        }
    }).detach();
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
