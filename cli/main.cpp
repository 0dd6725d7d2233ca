// Entry point of the `tessary` command: dispatch to the commands, and the notebook file commands themselves.
#include "cli/cli_common.h"
#include "cli/commands.h"

#include "notebook/notebook_file.h"
#include "notebook/paths.h"
#include "notebook/secrets.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <new>

#ifndef TESSARY_VERSION
// Used only when the build defines no version. A build's own value must be a string literal too,
// since --version joins it to the literals around it.
#define TESSARY_VERSION "0"
#endif

namespace tessary::cli {

namespace {

// Runs one command per process: main picks a function from a table by the first argument, passes
// it the remaining words and returns its result as the exit code. The commands that rewrite a
// notebook load it with load_notebook_arg, which also yields the password that opened it and the
// identity of the file as read, and end in save, which uses that identity to protect a file
// replaced in place. They differ mainly in the password they write with: the given or opening one,
// a new one, or none. The tree command only reads and prints. Core dumps are turned off and the
// heap is tuned before a command starts, as both are settings of the whole process.
constexpr const char *USAGE_TEXT = R"(Usage: tessary COMMAND [ARGUMENTS]

Commands:
  resave IN.tessary [OUT.tessary] [--password-file F]
      Read the notebook and write it again (to OUT, default IN); encrypted when a password is given.
  encrypt IN.tessary --password-file F [OUT] [--old-password-file G]
      Write the notebook encrypted with the password in F (G opens an encrypted IN).
  decrypt IN.tessary --password-file F [OUT]
      Write the encrypted notebook as a plain file.
  tree IN.tessary [--password-file F]
      List every note in tree order, indented by depth.
  import-qsk IN.qsk OUT.tessary
      Make a notebook from a legacy .qsk file.
  export-qsk IN.tessary [OUT.qsk] [--password-file F]
      Write the notebook as a legacy .qsk file (beside it unless OUT is given) and print its path.
      Characters Latin-1 cannot hold are written as "?"; how many, in how many notes, is said on stderr first.
      The copy is not encrypted: an encrypted notebook's text is written in the clear.
  export-html IN.tessary [--password-file F]
      Write the notebook as one HTML5 page beside it and print its path.
      The page is not encrypted: an encrypted notebook's text is written in the clear.
  export-md IN.tessary OUTDIR [--password-file F]
      Write the notebook as a folder of Markdown files (OUTDIR new or empty) and print its path: a file per
      note, a folder per note with sub-notes (its own text in <folder>/<folder>.md), pictures and documents in
      attachments/. The copy is not encrypted: an encrypted notebook's text is written in the clear.
  import-md DIR OUT.tessary
      Make a notebook from a folder of Markdown files; pictures and documents the notes link to are copied into
      images/ and docs/ beside OUT. Prints what was imported and what was passed over.
  import-cherrytree IN.ctd|IN.ctb OUT.tessary
      Make a notebook from a CherryTree notebook (XML or SQLite; not a password-protected one). Prints what was
      imported and what was dropped.
  print-pdf IN.tessary [--note N] [--scope current,tree,headings,all] [--password-file F]
      Print note N (its position in tree order, from 1) or the notes of the scope to a PDF file; print its path.
      The PDF is not encrypted: an encrypted notebook's text is written in the clear.
  search IN.tessary TERM [--password-file F]
      List the notes that hold TERM, two lines each: the title and a snippet of the text.
  merge BASE OURS THEIRS [-o OUT] [--password-file F]
      Merge THEIRS into OURS note by note, from BASE (an empty BASE: no common version), and write the result
      to OURS (or OUT): usable as a git merge driver. Notes changed on both sides in the same lines are kept in
      both versions and listed. Exit 0 when clean, 1 with conflicts kept as both versions.
  resolve-conflicts NOTEBOOK [--password-file F]
      Merge every sync conflict copy beside NOTEBOOK into it (from the version the editor last had, when known),
      write it, and move the copies to the user's data folder; list them. Exit 0, or 1 with conflicts kept.

Passwords are read from the file given (less one trailing line feed) or, on a terminal, typed without echo.
resave, encrypt and decrypt never replace IN when another program changed it after it was read (exit 1).
Exit codes: 0 success, 1 failure, 2 usage error, 3 encrypted and no password, 4 wrong password or damaged file.
)";

// Puts the full command list after the message, on stderr so that stdout stays empty, and returns
// the code so a caller can end with it directly.
int usage_error(const char *what)
{
    std::cerr << what << "\n\n" << USAGE_TEXT;
    return exit_code::USAGE;
}

// Writes the notebook to out. When out is the file that was read, it is replaced only if it still holds the
// bytes read: a change made meanwhile by another program (an editor, a sync client) is never overwritten.
int save(const std::string &in, const FileIdentity &read_as, const std::string &out, NotebookDocument &&doc,
         const std::string &password)
{
    const std::filesystem::path in_path = path_from_utf8(in), out_path = path_from_utf8(out);
    std::error_code ec;
    // The names alone do not settle it: "a.tessary" and "./a.tessary", or a link and its target,
    // are one file. For an OUT that does not exist yet, equivalent reports through ec and returns
    // false, so it is written as a new file.
    const bool in_place = in == out || std::filesystem::equivalent(in_path, out_path, ec);
    // A null identity means no comparison with what was read, which is right for another OUT: its
    // old content was never loaded.
    auto saved = save_tessary(out_path, doc, password, in_place ? &read_as : nullptr, nullptr);
    keep_until_exit(std::move(doc));
    return saved ? exit_code::OK : report(saved.error());
}

} // namespace

int run_resave(const Words &words)
{
    auto args = parse_args(words, {"--password-file"});
    if (!args)
        return args.error();
    if (args->positional.empty() || args->positional.size() > 2)
        return usage_error("resave: expected IN.tessary [OUT.tessary]");
    // Read here as well as in load_notebook_arg, because that one hands back "" for a plain IN.
    // With a password given, a plain IN is thus written encrypted; without one, an encrypted IN
    // keeps the password typed to open it, and a plain IN stays plain.
    auto given = password_from_option(*args, "--password-file");
    if (!given)
        return given.error();
    const WipeOnExit wipe_given{*given};
    std::string opened_with;
    // Set up while the string is still empty, so that each later return, failures included, wipes
    // whatever was put in it.
    const WipeOnExit wipe_opened{opened_with};
    FileIdentity read_as;
    auto doc = load_notebook_arg(args->positional[0], *args, opened_with, &read_as);
    if (!doc)
        return doc.error();
    const std::string &out = args->positional.size() == 2 ? args->positional[1] : args->positional[0];
    // The password given (or typed to open the file) keeps the file encrypted; none writes it plain.
    return save(args->positional[0], read_as, out, std::move(*doc), given->empty() ? opened_with : *given);
}

int run_encrypt(const Words &words)
{
    auto args = parse_args(words, {"--password-file", "--old-password-file"});
    if (!args)
        return args.error();
    if (args->positional.empty() || args->positional.size() > 2)
        return usage_error("encrypt: expected IN.tessary [OUT.tessary]");
    // Asked of the options themselves, since password_from_option gives "" both for an absent
    // option and for an empty file; the empty file gets its own message below.
    if (!args->options.contains("--password-file"))
        return usage_error("encrypt: --password-file is required");
    auto password = password_from_option(*args, "--password-file");
    if (!password)
        return password.error();
    const WipeOnExit wipe_password{*password};
    // An empty password is how save is told to write a plain file, as run_decrypt does, so it must
    // not get through here.
    if (password->empty()) {
        std::cerr << "encrypt: the password is empty\n";
        return exit_code::FAILURE;
    }
    // IN is opened with the old password, if any.
    Args open_args;
    // load_notebook_arg looks only at --password-file, so the old password's file is passed under
    // that name. Without it, open_args is empty and an encrypted IN is asked for on the terminal
    // or fails with exit code 3; the new password is not tried on it.
    if (auto it = args->options.find("--old-password-file"); it != args->options.end())
        open_args.options["--password-file"] = it->second;
    // Filled because this form of load_notebook_arg, needed for the identity, also returns the
    // password. It is not used for writing, only wiped.
    std::string opened_with;
    const WipeOnExit wipe_opened{opened_with};
    FileIdentity read_as;
    auto doc = load_notebook_arg(args->positional[0], open_args, opened_with, &read_as);
    if (!doc)
        return doc.error();
    const std::string &out = args->positional.size() == 2 ? args->positional[1] : args->positional[0];
    return save(args->positional[0], read_as, out, std::move(*doc), *password);
}

int run_decrypt(const Words &words)
{
    auto args = parse_args(words, {"--password-file"});
    if (!args)
        return args.error();
    if (args->positional.empty() || args->positional.size() > 2)
        return usage_error("decrypt: expected IN.tessary [OUT.tessary]");
    // Required even on a terminal: the prompt is no substitute for the option in this command.
    if (!args->options.contains("--password-file"))
        return usage_error("decrypt: --password-file is required");
    std::string opened_with;
    const WipeOnExit wipe_opened{opened_with};
    FileIdentity read_as;
    auto doc = load_notebook_arg(args->positional[0], *args, opened_with, &read_as);
    if (!doc)
        return doc.error();
    const std::string &out = args->positional.size() == 2 ? args->positional[1] : args->positional[0];
    // The empty password makes the result plain. An IN that is plain already is accepted as well,
    // its given password ignored, and simply written again.
    return save(args->positional[0], read_as, out, std::move(*doc), "");
}

int run_tree(const Words &words)
{
    auto args = parse_args(words, {"--password-file"});
    if (!args)
        return args.error();
    if (args->positional.size() != 1)
        return usage_error("tree: expected IN.tessary");
    auto doc = load_notebook_arg(args->positional[0], *args);
    if (!doc)
        return doc.error();
    // Written in pieces: the listing of a deeply nested notebook grows with the square of its depth.
    std::string out;
    for (const TreeEntry &e : tree_order(*doc)) {
        // Two spaces a level: notes at depths 0 to 9,999, one each, need 99,990,000 spaces of
        // indentation, which is why the text is not gathered whole.
        out.append(2 * static_cast<std::size_t>(e.depth), ' ');
        const std::string &title = e.node->title();
        out.append(title.empty() ? std::string(UNTITLED) : title);
        out.push_back('\n');
        // Passed on once a piece reaches 1 MiB. The test follows a complete line, so a piece can
        // exceed that by one line's length.
        if (out.size() >= 1 << 20) {
            std::cout << out;
            out.clear();
        }
    }
    std::cout << out << std::flush;
    // Only after the loop, whose entries point at the document's notes.
    keep_until_exit(std::move(*doc));
    return std::cout ? exit_code::OK : exit_code::FAILURE;
}

} // namespace tessary::cli

int main(int argc, char **argv)
{
    using namespace tessary::cli;
    // Before any password or note is read: a crash must not write them into a core file.
    tessary::disable_core_dumps();
    // Keeps argv[1] below from being read when no argument was given.
    if (argc < 2)
        return usage_error("missing command");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << USAGE_TEXT;
        return exit_code::OK;
    }
    if (command == "--version") {
        std::cout << "tessary (Tessary Editor) " TESSARY_VERSION "\n";
        return exit_code::OK;
    }
    // With the command alone, argv + 2 equals argv + argc and the list is empty; the command then
    // reports the missing words itself.
    const Words words(argv + 2, argv + argc);
    // Has to come before the command allocates: blocks handed out earlier would not follow the new
    // thresholds.
    prepare_heap(words);
    struct Entry
    {
        const char *name;
        int (*run)(const Words &);
    };
    // A new command needs its line here, its declaration in commands.h and its entry in
    // USAGE_TEXT; nothing ties the three together. The order of the lines does not matter while
    // the names differ.
    static constexpr Entry COMMANDS[] = {
        {"resave", run_resave},
        {"encrypt", run_encrypt},
        {"decrypt", run_decrypt},
        {"tree", run_tree},
        {"import-qsk", run_import_qsk},
        {"export-qsk", run_export_qsk},
        {"export-html", run_export_html},
        {"print-pdf", run_print_pdf},
        {"search", run_search},
        {"export-md", run_export_md},
        {"import-md", run_import_md},
        {"import-cherrytree", run_import_cherrytree},
        {"merge", run_merge},
        {"resolve-conflicts", run_resolve_conflicts},
    };
    for (const Entry &e : COMMANDS)
        if (command == e.name) {
            // The writers report their own failures; this is the last line against anything else thrown.
            try {
                return e.run(words);
            } catch (const std::bad_alloc &) {
                // Caught ahead of std::exception, its base class, which would otherwise take it
                // and print the library's wording.
                std::cerr << command << ": out of memory\n";
            } catch (const std::exception &ex) {
                std::cerr << command << ": " << ex.what() << "\n";
            }
            // Reached only from the handlers above, as a command that returns normally has already
            // left main with its own code.
            return exit_code::FAILURE;
        }
    std::cerr << "unknown command: " << command << "\n\n" << USAGE_TEXT;
    return exit_code::USAGE;
}
