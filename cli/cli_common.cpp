// Argument splitting, password input and error reporting shared by the commands of `tessary`.
#include "cli/cli_common.h"

#include "notebook/notebook_file.h"
#include "notebook/paths.h"
#include "notebook/secrets.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace tessary::cli {

namespace {

// Reads one line from the terminal with echo off; nullopt when stdin is not a terminal or reading fails.
std::optional<std::string> prompt_password(const char *prompt)
{
    if (!::isatty(STDIN_FILENO))
        return std::nullopt;
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios old_state{};
    const bool have_state = ::tcgetattr(STDIN_FILENO, &old_state) == 0;
    if (have_state) {
        termios quiet = old_state;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool ok = static_cast<bool>(std::getline(std::cin, line));
    if (have_state)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old_state);
    std::fputs("\n", stderr);
    if (!ok)
        return std::nullopt;
    return line;
}

bool starts_with_magic(const std::filesystem::path &path)
{
    if (!not_regular_file(path).empty())
        return false;
    std::ifstream f(path, std::ios::binary);
    std::string head(MAGIC.size(), '\0');
    return f.read(head.data(), static_cast<std::streamsize>(head.size())) && head == MAGIC;
}

} // namespace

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
    if (it == args.options.end())
        return std::string();
    auto read = read_file_bytes(path_from_utf8(it->second));
    if (!read) {
        std::cerr << read.error().message << "\n";
        return std::unexpected(exit_code::FAILURE);
    }
    std::string content = std::move(*read);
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
    auto doc = load_tessary(path, *given, read_as);
    if (!doc && doc.error().kind == ErrorKind::Encrypted) {
        if (auto typed = prompt_password("Password: "); typed && !typed->empty()) {
            wipe(*given);
            given = std::move(*typed);
            doc = load_tessary(path, *given, read_as);
        }
    }
    if (!doc)
        return std::unexpected(report(doc.error()));
    // A plain file ignores any password given; report the one that opened it.
    password = starts_with_magic(path) ? *given : std::string();
    if (identity)
        *identity = read_as;
    return std::move(*doc);
}

} // namespace tessary::cli
