// Recognising sync programs' conflict copies by the names they give them.
#include "notebook/conflict_copies.h"

#include "notebook/paths.h"

#include <algorithm>
#include <string_view>

namespace tessary {

namespace {

bool all_digits(std::string_view s)
{
    // The empty check is needed because all_of holds for an empty range, so "nb ().tessary" would
    // otherwise pass as a number.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::vector<std::string> find_conflict_copies(const std::filesystem::path &notebook)
{
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    const std::string own = path_to_utf8(notebook.filename());
    const std::string stem = path_to_utf8(notebook.stem());
    const std::string ext = path_to_utf8(notebook.extension());
    // With an empty stem the prefix test below would accept every name in the folder that has the
    // extension.
    if (stem.empty())
        return found;
    std::error_code ec;
    // A bare file name has no parent path, and an empty path cannot be listed, so "." stands in.
    const fs::path folder = notebook.parent_path().empty() ? fs::path(".") : notebook.parent_path();
    // A failure here does not end the search: copies told by their name alone are still found, and
    // numbered ones are left out.
    const auto own_time = fs::last_write_time(notebook, ec);
    const bool own_time_known = !ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return found;
    for (const fs::directory_entry &e : it) {
        const std::string name = path_to_utf8(e.path().filename());
        // The ends_with test also guarantees that the subtraction below cannot wrap around.
        if (name == own || !name.ends_with(ext) || !e.is_regular_file(ec))
            continue;
        const std::string_view base = std::string_view(name).substr(0, name.size() - ext.size());
        if (!base.starts_with(stem))
            continue;
        const std::string_view rest = base.substr(stem.size());
        bool copy = rest.starts_with(".sync-conflict-") || rest.starts_with("_conflict-");
        if (!copy && rest.starts_with(" (") && rest.ends_with(")")) {
            // Drops the leading " (" and the closing ")": " (12)" has 5 characters, so 2 are taken
            // from position 2, giving "12".
            const std::string_view inside = rest.substr(2, rest.size() - 3);
            if (inside.find("conflicted copy") != std::string_view::npos)
                copy = true;
            else if (all_digits(inside) && own_time_known) {
                // "nb (1)" is also what a download or a copy names a second file: only a newer one counts.
                const auto time = fs::last_write_time(e.path(), ec);
                copy = !ec && time > own_time;
            }
        }
        if (copy)
            found.push_back(name);
    }
    // Directory iteration has no specified order.
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace tessary
