// Starts the editor: the command line, the Windows application ID, the Portuguese texts, the main window, the
// event loop, and the legacy passwords moved into the credential store.
#include "app/command_line.h"
#include "app/guarded_application.h"
#include "app/process_settings.h"
#include "app/quillstack_app.h"
#include "app/start_load.h"

#include "notebook/secrets.h"
#include "notebook/strings.h"
#include "platform/credentials.h"
#include "platform/desktop.h"
#include "platform/qt_text.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#ifndef TESSARY_VERSION
#define TESSARY_VERSION "0"
#endif

namespace {

// The one text of the editor's command line: --help prints it and the manual page is made from that output.
constexpr const char *USAGE_TEXT = R"(Usage: tessary-editor [OPTION]... [FILE]
Edit hierarchical notebooks of notes: a tree of notes kept in one .tessary file, plain or encrypted with a
password, with its pictures and documents in the images/ and docs/ folders beside it.

With FILE, open that notebook (asking for its password when it is encrypted and none is remembered). Without
FILE, reopen the notebook that was open when the editor last quit, or ask which notebook to open.

Options:
  -h, --help     display this help and exit
      --version  output version information and exit
  --             take what follows as FILE, even when it starts with "-"

The toolkit's own options (-platform, -style, ...) are accepted as well.
The companion command tessary(1) reads, writes and converts notebooks for scripts.
)";

constexpr const char *VERSION_TEXT = "tessary-editor (Tessary Editor) " TESSARY_VERSION "\n";

enum class Action
{
    Help,
    Version
};

// Our options before the toolkit sees them, so --help and --version need no display.
std::optional<Action> early_action(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return Action::Help;
        if (std::strcmp(argv[i], "--version") == 0)
            return Action::Version;
    }
    return std::nullopt;
}

// The arguments after the program's name as the system gave them.
std::vector<std::string> raw_arguments(int argc, char **argv)
{
    return {argv + std::min(argc, 1), argv + argc};
}

// What is left once the toolkit has taken its own options. The toolkit's list is decoded from the system's
// encoding (UTF-8 here, the code page on Windows).
std::vector<std::string> toolkit_arguments(const QStringList &arguments)
{
    std::vector<std::string> words;
    for (qsizetype i = 1; i < arguments.size(); ++i)
        words.push_back(tessary::to_utf8(arguments[i]));
    return words;
}

// A FILE the toolkit's options cannot hide: the one argument, not an option. Known before the toolkit starts, so
// reading it can begin first.
std::optional<std::string> plain_file_argument(int argc, char **argv)
{
    if (argc != 2 || argv[1][0] == '-')
        return std::nullopt;
    return std::string(argv[1]);
}

int usage_error(const std::string &what)
{
    std::fprintf(stderr,
                 "tessary-editor: %s\nUsage: tessary-editor [OPTION]... [FILE]\n"
                 "Try 'tessary-editor --help' for more information.\n",
                 what.c_str());
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // Before anything holds a password or a note: a crash must not write them into a core file.
    tessary::disable_core_dumps();
    tessary::set_editor_heap(); // before any thread has a heap of its own
    if (auto early = early_action(argc, argv)) {
        std::fputs(*early == Action::Help ? USAGE_TEXT : VERSION_TEXT, stdout);
        return 0;
    }
    // A line that is wrong whatever the toolkit takes out of it is refused before the toolkit starts, which
    // aborts without a display.
    if (const auto early_line =
            tessary::parse_command_line(tessary::without_toolkit_options(raw_arguments(argc, argv)));
        early_line.usage_error)
        return usage_error(early_line.error);
    // The notebook to open is read on a worker from here on, while the toolkit and the window are built. With
    // the toolkit's options on the command line, FILE is known only once the toolkit has taken them.
    std::unique_ptr<tessary::StartLoad> start_load;
    if (argc == 1)
        start_load = tessary::start_loading(std::nullopt);
    else if (auto file = plain_file_argument(argc, argv))
        start_load = tessary::start_loading(file);
    tessary::set_windows_app_id();
    tessary::GuardedApplication app(argc, argv); // takes its own options out of argv
    const tessary::CommandLine line = tessary::parse_command_line(toolkit_arguments(QCoreApplication::arguments()));
    if (line.usage_error)
        return usage_error(line.error);
    if (!start_load && argc > 1)
        start_load = tessary::start_loading(line.file);
    if (start_load)
        start_load->look_up_password();
    tessary::init_locale("pt_BR");
    auto *window = new tessary::QuillstackApp(nullptr, nullptr, line.file, std::move(start_load));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    // Clear-text passwords of older configurations go into the credential store once the window is up (the
    // store's calls wait on its answers; a configuration without them asks it nothing).
    QTimer::singleShot(0, window, [] { tessary::move_legacy_passwords(); });
    return app.exec();
}
