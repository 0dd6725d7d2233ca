// The output commands of `tessary`: the search rows, and the start of the PDF print.
#include "cli/cli_common.h"
#include "cli/commands.h"

#include "notebook/paths.h"
#include "notebook/search.h"
#include "notebook/secrets.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <unistd.h>
#include <vector>

namespace tessary::cli {

namespace {

int usage_error(const char *what)
{
    std::cerr << what << "\n";
    return exit_code::USAGE;
}

constexpr const char *PDF_PROGRAM = "tessary-pdf";

} // namespace

int run_search(const Words &words)
{
    auto args = parse_args(words, {"--password-file"});
    if (!args)
        return args.error();
    if (args->positional.size() != 2)
        return usage_error("usage: tessary search IN.tessary TERM [--password-file F]");
    auto doc = load_notebook_arg(args->positional[0], *args);
    if (!doc)
        return doc.error();
    std::string out;
    for (const SearchResult &r : search_notes(*doc, args->positional[1])) {
        out.append(r.title_row).push_back('\n');
        out.append(r.snippet_row).push_back('\n');
    }
    std::cout << out << std::flush;
    keep_until_exit(std::move(*doc));
    return std::cout ? exit_code::OK : exit_code::FAILURE;
}

int run_print_pdf(const Words &words)
{
    // The PDF writer needs the toolkit's libraries, which every other command would load at its start for
    // nothing (a third of a resave): the print runs in a program of its own, which takes this process's place.
    // It is found from this program's own location, never through PATH: installed, in the helpers' folder
    // (TESSARY_PDF_DIR_FROM_BIN, the installed libexec folder seen from the installed bin folder); in the build
    // tree, beside this program.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path bin = self.parent_path();
    const std::filesystem::path installed = (bin / TESSARY_PDF_DIR_FROM_BIN / PDF_PROGRAM).lexically_normal();
    const std::filesystem::path beside = bin / PDF_PROGRAM;
    std::vector<std::string> argv_text{PDF_PROGRAM};
    argv_text.insert(argv_text.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int err = ec ? ec.value() : 0;
    if (!ec) {
        (void)::execv(installed.c_str(), argv.data());
        err = errno;
        (void)::execv(beside.c_str(), argv.data());
        if (err == ENOENT) // the installed place had none: the build tree's answer tells more
            err = errno;
    }
    std::cerr << "print-pdf: the PDF printer '" << path_to_utf8(installed) << "' or '" << path_to_utf8(beside)
              << "' could not be started: " << std::strerror(err) << "\n";
    return exit_code::FAILURE;
}

} // namespace tessary::cli
