// Argument splitting, password input and error reporting shared by the commands of `tessary`.
#include "cli/cli_common.h"

#include "notebook/notebook_file.h"
#include "notebook/paths.h"
#include "notebook/secrets.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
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

// Readies the heap for a notebook of file_bytes: room for the document and its written form reserved at once,
// in large pages where the system offers them on request, and kept until the process ends. A big notebook
// otherwise costs one page fault per 4 KiB of it as the heap grows, a quarter of a resave. The command lives
// for one notebook; the room is only reserved, memory is used as it is touched.
void prepare_heap_for(std::size_t file_bytes)
{
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t LARGE_PAGE = std::size_t(2) << 20;
    constexpr std::size_t MOST = std::size_t(1) << 30;
    if (file_bytes < 4 * LARGE_PAGE)
        return;
    const std::size_t room = std::min(3 * file_bytes, MOST);
    // Blocks up to 32 MB (the written file of most notebooks) come from the heap too, instead of mappings of
    // their own; the heap is not shrunk when blocks are freed.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min(2 * room, MOST)));
    // The next growth of the heap reserves the room with it: one block bigger than any free space left makes it.
    mallopt(M_TOP_PAD, static_cast<int>(room));
    void *block = std::malloc(LARGE_PAGE / 2);
    mallopt(M_TOP_PAD, 128 * 1024); // the usual
    if (!block)
        return;
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    const std::uintptr_t start = (at + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    // Only for a heap grown by the program break (not some other allocator's memory).
    if (end > start && end - start <= room + LARGE_PAGE)
        (void)::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
    std::free(block);
#else
    (void)file_bytes; // glibc's heap tuning only; elsewhere the allocator's own growth
#endif
}

} // namespace

void keep_until_exit(NotebookDocument &&doc)
{
    // Reachable from here to the end, so no leak checker counts it as lost.
    static NotebookDocument *kept = nullptr;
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
    if (struct stat st{}; ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        prepare_heap_for(static_cast<std::size_t>(st.st_size));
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

std::expected<NotebookDocument, int> load_notebook_arg(const std::string &in, const Args &args)
{
    std::string password;
    const WipeOnExit wipe{password};
    return load_notebook_arg(in, args, password);
}

} // namespace tessary::cli
