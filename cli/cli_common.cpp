// Argument splitting, password input and error reporting shared by the commands of `tessary`.
#include "cli/cli_common.h"

#include "notebook/notebook_file.h"
#include "notebook/paths.h"
#include "notebook/secrets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tessary::cli {

namespace {

// Reads one line from the terminal with echo off; nullopt when stdin is not a terminal or reading fails.
std::optional<std::string> prompt_password(const char *prompt)
{
    // Checked before the prompt, so with piped stdin nothing is asked and load_notebook_arg
    // reports its first error, exit code 3.
    if (!::isatty(STDIN_FILENO))
        return std::nullopt;
    // The prompt goes to stderr because stdout may be redirected to take the command's own result.
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios old_state{};
    const bool have_state = ::tcgetattr(STDIN_FILENO, &old_state) == 0;
    if (have_state) {
        // Only the copy loses ECHO; old_state stays as read, to be put back after the line.
        // TCSAFLUSH also drops input typed before the switch.
        termios quiet = old_state;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool ok = static_cast<bool>(std::getline(std::cin, line));
    // Restored before ok is looked at: a failed read must not leave the user's terminal without
    // echo.
    if (have_state)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old_state);
    std::fputs("\n", stderr);
    if (!ok)
        return std::nullopt;
    return line;
}

} // namespace

void prepare_heap(const std::vector<std::string> &words)
{
#if defined(__GLIBC__)
    // The file the command reads: its first word that is no option nor an option's value (as parse_args splits).
    std::string file;
    // With the words "--password-file", "f", "a.tessary", the inner ++i passes over "f" and the
    // loop's own step reaches "a.tessary". A lone "-" counts as a file name, as in parse_args.
    for (std::size_t i = 0; i < words.size() && file.empty(); ++i) {
        if (words[i].size() > 1 && words[i].starts_with("-"))
            ++i;
        else
            file = words[i];
    }
    struct stat st
    {
    };
    // A missing file is no error here: the command meets it itself and reports it.
    if (file.empty() || ::stat(path_from_utf8(file).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const auto file_bytes = static_cast<std::size_t>(st.st_size);
    constexpr std::size_t FROM = std::size_t(8) << 20;
    constexpr std::size_t MOST = std::size_t(1) << 30;
    if (file_bytes < FROM)
        return;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // Capped at 1 GiB, which still fits the int mallopt takes: a 22 MiB file gives 132 MiB, and
    // from about 171 MiB on the cap holds.
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min(6 * file_bytes, MOST)));
    mallopt(M_TOP_PAD, 64 << 20);
#else
    (void)words; // glibc's heap tuning only; elsewhere the allocator's own growth
#endif
}

void keep_until_exit(NotebookDocument &&doc)
{
    // Reachable from here to the end, so no leak checker counts it as lost.
    static NotebookDocument *kept = nullptr;
    // Null on the first call, when delete does nothing; a second call frees the document kept
    // before, so at most one is held.
    delete kept;
    kept = new NotebookDocument(std::move(doc));
}

std::expected<Args, int> parse_args(const std::vector<std::string> &words,
                                    std::initializer_list<std::string_view> known)
{
    Args args;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string &w = words[i];
        if (w.size() > 1 && w.starts_with("-")) {
            if (std::find(known.begin(), known.end(), std::string_view(w)) == known.end()) {
                std::cerr << "unknown option: " << w << "\n";
                return std::unexpected(exit_code::USAGE);
            }
            if (i + 1 >= words.size()) {
                std::cerr << "option " << w << " needs a value\n";
                return std::unexpected(exit_code::USAGE);
            }
            // The next word is taken as the value even when it starts with "-": "-o", "-x" stores
            // "-x" under "-o". An option given twice keeps its last value.
            args.options[w] = words[++i];
        } else {
            args.positional.push_back(w);
        }
    }
    return args;
}

std::expected<std::string, int> password_from_option(const Args &args, std::string_view option)
{
    auto it = args.options.find(option);
    // An absent option and an empty file both give "", so a caller that must tell them apart looks
    // in args.options, as run_encrypt does.
    if (it == args.options.end())
        return std::string();
    auto read = read_file_bytes(path_from_utf8(it->second));
    if (!read) {
        std::cerr << read.error().message << "\n";
        return std::unexpected(exit_code::FAILURE);
    }
    std::string content = std::move(*read);
    // Just one line feed goes: "abc\n\n" becomes "abc\n", and "abc\r\n" keeps its "\r".
    if (content.ends_with('\n'))
        content.pop_back();
    return content;
}

int report(const Error &error)
{
    std::cerr << error.message << "\n";
    switch (error.kind) {
    case ErrorKind::Encrypted:
        return exit_code::ENCRYPTED;
    case ErrorKind::WrongPassword:
        return exit_code::WRONG_PASSWORD;
    default:
        return exit_code::FAILURE;
    }
}

std::expected<NotebookDocument, int> load_notebook_arg(const std::string &in, const Args &args, std::string &password,
                                                       FileIdentity *identity)
{
    auto given = password_from_option(args, "--password-file");
    if (!given)
        return std::unexpected(given.error());
    const WipeOnExit wipe_given{*given};
    const std::filesystem::path path = path_from_utf8(in);
    FileIdentity read_as;
    // Asked for only when the file read is encrypted; a plain file ignores any password given.
    bool encrypted = false;
    const auto password_for = [&] {
        encrypted = true;
        return *given;
    };
    auto doc = load_tessary(path, password_for, read_as);
    // Asked once, and only for Encrypted; a wrong password is not asked for again. No terminal or
    // an empty line leaves the first error standing.
    if (!doc && doc.error().kind == ErrorKind::Encrypted) {
        if (auto typed = prompt_password("Password: "); typed && !typed->empty()) {
            wipe(*given);
            given = std::move(*typed);
            doc = load_tessary(path, password_for, read_as);
        }
    }
    if (!doc)
        return std::unexpected(report(doc.error()));
    // Empty for a plain file even when --password-file was given, so run_merge, which saves with
    // it, writes a plain OURS plain again.
    password = encrypted ? *given : std::string();
    if (identity)
        *identity = read_as;
    return std::move(*doc);
}

std::expected<NotebookDocument, int> load_notebook_arg(const std::string &in, const Args &args)
{
    std::string password;
    const WipeOnExit wipe{password};
    return load_notebook_arg(in, args, password);
}

} // namespace tessary::cli
