// The merge commands of `tessary`: three versions into one (a git merge driver), and a notebook's sync conflict
// copies merged into it.
#include "cli/cli_common.h"
#include "cli/commands.h"

#include "notebook/base_copies.h"
#include "notebook/conflict_copies.h"
#include "notebook/merge.h"
#include "notebook/notebook_file.h"
#include "notebook/paths.h"
#include "notebook/secrets.h"

#include <iostream>

namespace fs = std::filesystem;

namespace tessary::cli {

namespace {

// Merges versions of a notebook note by note, either three files named by the caller or a notebook
// and the conflict copies found beside it. Both commands load through load_notebook_arg, keep the
// main notebook's password and file identity, call merge_notebooks, and save with that password so
// the result is protected as the notebook was. The identity makes the save refuse a file changed
// since it was read. Conflicts are printed and turn the exit code to 1 even though the merged
// notebook has been written. Resolving copies also records the written version as a base for later
// merges and moves merged copies away, strictly after the save.
int usage_error(const char *what)
{
    std::cerr << what << "\n";
    return exit_code::USAGE;
}

void print_conflicts(const MergeResult &r)
{
    for (const MergeConflict &c : r.conflicts) {
        // Serves BothChanged, whose case changes nothing; a kind added without a case of its own
        // would print this text too.
        const char *what = "changed on both sides, both versions kept";
        switch (c.kind) {
        case MergeConflictKind::BothChanged:
            break;
        case MergeConflictKind::ChangedDeleted:
            what = "changed on one side, deleted on the other: kept";
            break;
        case MergeConflictKind::Differing:
            what = "differs between the two, both versions kept";
            break;
        case MergeConflictKind::NotebookMember:
            what = "notebook member changed on both sides, ours kept";
            break;
        }
        std::cout << "conflict: " << conflict_title_path(c) << " (" << what << ")\n";
    }
}

// The notebook as written, recorded as the version a later merge starts from.
void record_written(const fs::path &notebook, const FileIdentity &written)
{
    // Without a data folder nothing is recorded, and a failed record is ignored: the notebook is
    // already saved, and a later merge merely lacks this base.
    const fs::path data = user_data_folder();
    if (!data.empty())
        (void)record_base_file(base_folder(data), fs::absolute(notebook), written);
}

} // namespace

int run_merge(const Words &words)
{
    auto args = parse_args(words, {"--password-file", "-o"});
    if (!args)
        return args.error();
    if (args->positional.size() != 3)
        return usage_error("usage: tessary merge BASE OURS THEIRS [-o OUT] [--password-file F]");
    const std::string &base_file = args->positional[0], &ours_file = args->positional[1],
                      &theirs_file = args->positional[2];
    const auto out_it = args->options.find("-o");
    // OURS by default, because git reads a merge driver's result from the file that held its own
    // side.
    const std::string out = out_it != args->options.end() ? out_it->second : ours_file;

    // An empty BASE is no common version (git gives one for a file both sides added).
    std::optional<NotebookDocument> base;
    std::error_code ec;
    // Only a readable size of 0 skips the load. A missing BASE sets ec and goes on to
    // load_notebook_arg, so it ends as an error and not as "no common version".
    if (fs::file_size(path_from_utf8(base_file), ec) != 0 || ec) {
        auto b = load_notebook_arg(base_file, *args);
        if (!b)
            return b.error();
        base = std::move(*b);
    }
    // Filled from OURS alone; BASE and THEIRS are opened by the form that keeps no password. The
    // result is written with this one, whatever opened the others.
    std::string password;
    const WipeOnExit wipe{password};
    FileIdentity read_as;
    auto ours = load_notebook_arg(ours_file, *args, password, &read_as);
    if (!ours)
        return ours.error();
    auto theirs = load_notebook_arg(theirs_file, *args);
    if (!theirs)
        return theirs.error();

    // A null base tells merge_notebooks there is no common version.
    MergeResult r =
        merge_notebooks(base ? &*base : nullptr, *ours, *theirs, file_time_label(path_from_utf8(theirs_file)));
    // OURS is replaced only while it holds what was read: a change made meanwhile is never overwritten.
    const bool in_place = out == ours_file || fs::equivalent(path_from_utf8(out), path_from_utf8(ours_file), ec);
    auto saved = save_tessary(path_from_utf8(out), r.merged, password, in_place ? &read_as : nullptr, nullptr);
    if (!saved)
        return report(saved.error());
    // Listed only once the save succeeded, so no conflict is announced for a result that was not
    // written.
    print_conflicts(r);
    const bool conflicts = !r.conflicts.empty();
    keep_until_exit(std::move(r.merged));
    // Exit code 1 is what makes git mark the file as conflicted and leave it to the user.
    return conflicts ? exit_code::FAILURE : exit_code::OK;
}

int run_resolve_conflicts(const Words &words)
{
    auto args = parse_args(words, {"--password-file"});
    if (!args)
        return args.error();
    if (args->positional.size() != 1)
        return usage_error("usage: tessary resolve-conflicts NOTEBOOK [--password-file F]");
    const std::string &in = args->positional[0];
    const fs::path notebook = path_from_utf8(in);
    std::string password;
    const WipeOnExit wipe{password};
    FileIdentity read_as;
    auto doc = load_notebook_arg(in, *args, password, &read_as);
    if (!doc)
        return doc.error();
    const std::vector<std::string> copies = find_conflict_copies(notebook);
    if (copies.empty()) {
        std::cout << "no conflict copies of " << in << "\n";
        return exit_code::OK;
    }
    const fs::path data = user_data_folder();
    const fs::path absolute = fs::absolute(notebook);
    // A bare "n.tessary" has an empty parent path; "." then stands for the current folder.
    const fs::path folder = notebook.parent_path().empty() ? fs::path(".") : notebook.parent_path();
    // Grows with each copy: the second is merged into the outcome of the first, so one save at the
    // end covers them all.
    NotebookDocument merged = std::move(*doc);
    std::vector<fs::path> taken;
    bool conflicts = false, failed = false;
    for (const std::string &name : copies) {
        const fs::path copy = folder / path_from_utf8(name);
        // A copy is opened with the notebook's own password first, then as the options say.
        auto theirs = load_tessary(copy, password);
        // Reached only when the notebook is plain, or password would not be empty: the copy alone
        // may be encrypted. load_notebook_arg prints its own error, so the failure branch just
        // notes it and goes on to the next copy.
        if (!theirs && theirs.error().kind != ErrorKind::Other && password.empty()) {
            auto asked = load_notebook_arg(path_to_utf8(copy), *args);
            if (!asked) {
                failed = true;
                continue;
            }
            theirs = std::move(*asked);
        }
        if (!theirs) {
            std::cerr << name << ": " << theirs.error().message << "\n";
            failed = true;
            continue;
        }
        std::optional<NotebookDocument> base;
        // The base is sought for each copy anew, against the state merged so far. Without one the
        // merge still runs but deletes nothing.
        if (!data.empty())
            base = find_base(base_folder(data), absolute, merged, *theirs, password);
        MergeResult r = merge_notebooks(base ? &*base : nullptr, merged, *theirs, file_time_label(copy));
        std::cout << "merged " << name << ": " << r.from_theirs << " note(s) from it"
                  << (base ? "" : " (no earlier version known: nothing deleted)") << "\n";
        print_conflicts(r);
        conflicts = conflicts || !r.conflicts.empty();
        merged = std::move(r.merged);
        // Copies that failed to open never get here, so they stay in place and are not moved
        // below.
        taken.push_back(copy);
    }
    // When no copy could be merged, the notebook is not rewritten.
    if (!taken.empty()) {
        FileIdentity written;
        // If the notebook changed since it was read, this fails and the command returns with every
        // copy still where it was.
        auto saved = save_tessary(notebook, merged, password, &read_as, &written);
        if (!saved)
            return report(saved.error());
        record_written(notebook, written);
        for (const fs::path &copy : taken) {
            if (data.empty()) {
                std::cout << "left " << path_to_utf8(copy.filename()) << " in place (no data folder)\n";
                continue;
            }
            auto kept = keep_merged_copy(copy, merged_folder(data));
            if (kept)
                std::cout << "moved " << path_to_utf8(copy.filename()) << " to " << path_to_utf8(*kept) << "\n";
            else {
                // The notebook is already written, so a copy that cannot be moved only sets the
                // exit code, and the rest are still tried.
                std::cerr << kept.error().message << "\n";
                failed = true;
            }
        }
        if (!data.empty())
            forget_old_files(merged_folder(data), KEPT_FOR);
    }
    keep_until_exit(std::move(merged));
    return conflicts || failed ? exit_code::FAILURE : exit_code::OK;
}

} // namespace tessary::cli
