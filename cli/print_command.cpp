// The PDF print of `tessary print-pdf`, in a program of its own (tessary-pdf) since it needs the toolkit.
#include "cli/cli_common.h"
#include "cli/commands.h"

#include "notebook/paths.h"
#include "notebook/secrets.h"
#include "print/pdf_print.h"

#include <QByteArray>
#include <QGuiApplication>

#include <charconv>
#include <exception>
#include <iostream>
#include <memory>
#include <new>

namespace tessary::cli {

namespace {

int usage_error(const char *what)
{
    std::cerr << what << "\n";
    return exit_code::USAGE;
}

} // namespace

int print_pdf_command(const Words &words)
{
    constexpr const char *usage =
        "usage: tessary print-pdf IN.tessary [--note N] [--scope current,tree,headings,all] [--password-file F]";
    auto args = parse_args(words, {"--note", "--scope", "--password-file"});
    if (!args)
        return args.error();
    if (args->positional.size() != 1)
        return usage_error(usage);

    PrintScope scope = PrintScope::Current;
    if (auto it = args->options.find("--scope"); it != args->options.end()) {
        auto parsed = parse_print_scope(it->second);
        if (!parsed)
            return usage_error("print-pdf: --scope is one of current, tree, headings, all");
        scope = *parsed;
    }
    std::size_t note_number = 0; // 1-based position in tree order; 0 for none
    if (auto it = args->options.find("--note"); it != args->options.end()) {
        const std::string &v = it->second;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), note_number);
        if (ec != std::errc() || end != v.data() + v.size() || note_number == 0)
            return usage_error("print-pdf: --note takes a note's position in tree order, counting from 1");
    }
    if (scope == PrintScope::Current && note_number == 0)
        return usage_error("print-pdf: scope current needs --note N");

    auto doc = load_notebook_arg(args->positional[0], *args);
    if (!doc)
        return doc.error();
    const NoteNode *current = nullptr;
    if (note_number > 0) {
        const std::vector<TreeEntry> order = tree_order(*doc);
        if (note_number > order.size()) {
            std::cerr << "print-pdf: the notebook has " << order.size() << " notes, no note " << note_number << "\n";
            return exit_code::FAILURE;
        }
        current = order[note_number - 1].node;
    }

    // Fonts and the PDF writer need a GUI application; a terminal has no display, so the offscreen platform
    // stands in unless the caller chose one.
    std::unique_ptr<QGuiApplication> app;
    if (!QCoreApplication::instance()) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tessary";
        static char *argv[] = {name, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
    }

    std::error_code ec;
    std::filesystem::path notebook = path_from_utf8(args->positional[0]);
    if (auto absolute = std::filesystem::absolute(notebook, ec); !ec)
        notebook = absolute;
    auto printed = print_pdf(*doc, scope, current, notebook);
    keep_until_exit(std::move(*doc));
    if (!printed)
        return report(printed.error());
    std::cout << path_to_utf8(*printed) << "\n" << std::flush;
    return std::cout ? exit_code::OK : exit_code::FAILURE;
}

} // namespace tessary::cli

// Started by `tessary print-pdf` in its own place, with the words after the command name.
int main(int argc, char **argv)
{
    using namespace tessary::cli;
    // Before any password or note is read: a crash must not write them into a core file.
    tessary::disable_core_dumps();
    const Words words(argv + 1, argv + argc);
    prepare_heap(words);
    try {
        return print_pdf_command(words);
    } catch (const std::bad_alloc &) {
        std::cerr << "print-pdf: out of memory\n";
    } catch (const std::exception &ex) {
        std::cerr << "print-pdf: " << ex.what() << "\n";
    }
    return exit_code::FAILURE;
}
