// The conversion commands of `tessary`: legacy import and export, HTML5 export, Markdown folders out and in,
// CherryTree notebooks in.
#include "cli/cli_common.h"
#include "cli/commands.h"

#include "interchange/cherrytree_import.h"
#include "interchange/html_export.h"
#include "interchange/markdown_export.h"
#include "interchange/markdown_import.h"
#include "interchange/qsk_parser.h"
#include "interchange/qsk_writer.h"
#include "notebook/notebook_file.h"
#include "notebook/paths.h"
#include "notebook/secrets.h"

#include <iostream>
#include <optional>
#include <string>

namespace tessary::cli {

namespace {

// Converts notebooks to and from other formats, one function per command. Each splits its words
// with parse_args, checks the number of positional words, then loads or imports a document, writes
// the result and hands the document to keep_until_exit before returning. The exports open their
// input through load_notebook_arg, which handles passwords, and print the path written; the
// imports take no options and save without a password. The Markdown and CherryTree imports share
// two steps: refuse_existing must run before the importer, and write_imported saves the result or
// takes back the attachments placed.
int usage_error(const char *what)
{
    std::cerr << what << "\n";
    return exit_code::USAGE;
}

// The path as an absolute one, so that the path printed is the file written wherever the caller stands.
std::filesystem::path absolute_path(const std::string &utf8)
{
    // When no absolute form can be made, the path is used as given and the command goes on.
    std::filesystem::path path = path_from_utf8(utf8);
    std::error_code ec;
    if (auto absolute = std::filesystem::absolute(path, ec); !ec)
        return absolute;
    return path;
}

// The warning about characters the legacy format cannot hold.
std::string qsk_loss_warning(const QskLoss &loss)
{
    // Reads first_note, so it may be called only when loss.characters is not zero, as
    // run_export_qsk checks.
    return "warning: the .qsk format (Latin-1) cannot hold " + std::to_string(loss.characters) + " character(s) in " +
           std::to_string(loss.notes) + " note(s), the first of them \"" + loss.first_note->title() +
           "\": each of them is written as \"?\"";
}

int print_written(const std::filesystem::path &path)
{
    std::cout << path_to_utf8(path) << "\n" << std::flush;
    // Tested after the flush, so output that could not be delivered, to a full disk for instance,
    // gives exit code 1 even though the export itself was written.
    return std::cout ? exit_code::OK : exit_code::FAILURE;
}

} // namespace

int run_import_qsk(const Words &words)
{
    // With no option known, a word such as "--password-file" ends here as a usage error.
    auto args = parse_args(words, {});
    if (!args)
        return args.error();
    if (args->positional.size() != 2)
        return usage_error("usage: tessary import-qsk IN.qsk OUT.tessary");
    auto doc = import_qsk(path_from_utf8(args->positional[0]));
    if (!doc)
        return report(doc.error());
    // An imported notebook has no password: it is written plain.
    auto saved = save_tessary(path_from_utf8(args->positional[1]), *doc, "");
    // Handed over before saved is looked at, so success and failure both skip the slow freeing of
    // the notes.
    keep_until_exit(std::move(*doc));
    return saved ? exit_code::OK : report(saved.error());
}

int run_export_qsk(const Words &words)
{
    auto args = parse_args(words, {"--password-file"});
    if (!args)
        return args.error();
    if (args->positional.empty() || args->positional.size() > 2)
        return usage_error("usage: tessary export-qsk IN.tessary [OUT.qsk] [--password-file F]");
    auto doc = load_notebook_arg(args->positional[0], *args);
    if (!doc)
        return doc.error();
    // Left empty without a second word: make_qsk then settles the destination, and the path
    // printed is the one write_qsk returns.
    std::optional<std::filesystem::path> dest;
    if (args->positional.size() == 2)
        dest = absolute_path(args->positional[1]);
    // Conversion and writing are two calls so that the count of lost characters is known, and can
    // be told, before a file is written.
    auto file = make_qsk(*doc, absolute_path(args->positional[0]), dest);
    // Said before the file is written, as the window does; the export goes on.
    if (file && file->loss.characters)
        std::cerr << qsk_loss_warning(file->loss) << "\n" << std::flush;
    // Only after the warning, which reads a note's title through first_note. From here on, file
    // alone is needed.
    keep_until_exit(std::move(*doc));
    if (!file)
        return report(file.error());
    auto written = write_qsk(*file);
    if (!written)
        return report(written.error());
    return print_written(*written);
}

int run_export_html(const Words &words)
{
    auto args = parse_args(words, {"--password-file"});
    if (!args)
        return args.error();
    if (args->positional.size() != 1)
        return usage_error("usage: tessary export-html IN.tessary [--password-file F]");
    auto doc = load_notebook_arg(args->positional[0], *args);
    if (!doc)
        return doc.error();
    // The input's absolute path is passed along because the page is placed beside the notebook;
    // export_html5 returns where it wrote it.
    auto written = export_html5(*doc, absolute_path(args->positional[0]));
    keep_until_exit(std::move(*doc));
    if (!written)
        return report(written.error());
    return print_written(*written);
}

int run_export_md(const Words &words)
{
    auto args = parse_args(words, {"--password-file"});
    if (!args)
        return args.error();
    if (args->positional.size() != 2)
        return usage_error("usage: tessary export-md IN.tessary OUTDIR [--password-file F]");
    auto doc = load_notebook_arg(args->positional[0], *args);
    if (!doc)
        return doc.error();
    const std::filesystem::path out = absolute_path(args->positional[1]);
    auto written = export_markdown(*doc, absolute_path(args->positional[0]), out);
    keep_until_exit(std::move(*doc));
    if (!written)
        return report(written.error());
    // The folder itself is printed, as the user named it but made absolute, not the files inside
    // it.
    return print_written(out);
}

namespace {

// Writes an imported notebook (plain: it has no password); on failure its placed attachments are taken away.
template <typename Imported> int write_imported(Imported &imported, const std::string &out, const std::string &line)
{
    // The importer has already placed attachments by now, so a failed save has to undo them
    // through placed before the error is reported.
    auto saved = save_tessary(path_from_utf8(out), imported.doc, "");
    if (!saved) {
        imported.placed.roll_back();
        return report(saved.error());
    }
    // The summary line came in as a finished string, so the document can be given away before it
    // is printed.
    keep_until_exit(std::move(imported.doc));
    std::cout << line << "\n" << std::flush;
    return std::cout ? exit_code::OK : exit_code::FAILURE;
}

// An import never replaces an existing notebook: the attachments it places would mix with that notebook's.
bool refuse_existing(const std::string &out)
{
    std::error_code ec;
    // symlink_status does not follow links: a link whose target is gone still counts as an
    // existing notebook and is refused.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path_from_utf8(out), ec)))
        return false;
    std::cerr << "The notebook exists already: '" << out << "'\n";
    return true;
}

} // namespace

int run_import_md(const Words &words)
{
    auto args = parse_args(words, {});
    if (!args)
        return args.error();
    if (args->positional.size() != 2)
        return usage_error("usage: tessary import-md DIR OUT.tessary");
    const std::string &out = args->positional[1];
    // Has to precede import_markdown, which copies pictures and documents beside OUT long before
    // OUT itself is written.
    if (refuse_existing(out))
        return exit_code::FAILURE;
    auto imported = import_markdown(path_from_utf8(args->positional[0]), absolute_path(out));
    if (!imported)
        return report(imported.error());
    // The summary is turned into text while the arguments are evaluated, before write_imported
    // moves the document out of imported.
    return write_imported(*imported, out, markdown_summary_line(imported->summary));
}

int run_import_cherrytree(const Words &words)
{
    auto args = parse_args(words, {});
    if (!args)
        return args.error();
    if (args->positional.size() != 2)
        return usage_error("usage: tessary import-cherrytree IN.ctd|IN.ctb OUT.tessary");
    const std::string &out = args->positional[1];
    if (refuse_existing(out))
        return exit_code::FAILURE;
    // The absolute path of OUT tells the importer where attachments belong; write_imported later
    // saves to the same file by the path as typed.
    auto imported = import_cherrytree(path_from_utf8(args->positional[0]), absolute_path(out));
    if (!imported)
        return report(imported.error());
    return write_imported(*imported, out, cherrytree_summary_line(imported->summary));
}

} // namespace tessary::cli
