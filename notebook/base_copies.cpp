// Kept versions of notebooks (the start of a later merge) and kept conflict copies, in the user's data folder.
#include "notebook/base_copies.h"

#include "notebook/content_digest.h"
#include "notebook/notebook_file.h"
#include "notebook/paths.h"
#include "notebook/recovery.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace fs = std::filesystem;

namespace tessary {

namespace {

// "<readable part of the name>-<digest of the whole path>.": the start of every kept version's name.
std::string base_prefix(const fs::path &absolute_path)
{
    // One name for every spelling of the path (relative, through a link), as the editor and the command meet here.
    std::error_code ec;
    fs::path whole = fs::absolute(absolute_path, ec);
    if (ec)
        whole = absolute_path;
    fs::path canonical = fs::weakly_canonical(whole, ec);
    whole = ec ? whole.lexically_normal() : canonical;
    return recovery_copy_key(whole) + ".";
}

constexpr std::string_view BASE_EXT = ".base";

std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

} // namespace

fs::path user_data_folder()
{
#ifdef _WIN32
    const std::string appdata = env("APPDATA");
    return appdata.empty() ? fs::path() : path_from_utf8(appdata) / "tessary-editor";
#else
    const std::string xdg = env("XDG_DATA_HOME");
    if (!xdg.empty() && path_from_utf8(xdg).is_absolute())
        return path_from_utf8(xdg) / "tessary-editor";
    const std::string home = env("HOME");
    if (home.empty())
        return {};
    return path_from_utf8(home) / ".local" / "share" / "tessary-editor";
#endif
}

fs::path base_folder(const fs::path &data_folder)
{
    return data_folder / "bases";
}

fs::path merged_folder(const fs::path &data_folder)
{
    return data_folder / "merged-copies";
}

std::vector<fs::path> recorded_bases(const fs::path &folder, const fs::path &absolute_path)
{
    std::vector<fs::path> found;
    const std::string prefix = base_prefix(absolute_path);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_to_utf8(it->path().filename());
        if (name.starts_with(prefix) && name.ends_with(BASE_EXT))
            found.push_back(it->path());
    }
    // The names' numbers have one width: the newest sorts last.
    std::sort(found.begin(), found.end(), [](const fs::path &a, const fs::path &b) { return a > b; });
    return found;
}

namespace {

// The next version's path: its number one past the newest kept (a time, so that the names sort by age).
fs::path next_base_path(const fs::path &folder, const fs::path &notebook, const std::vector<fs::path> &kept)
{
    std::uint64_t number = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    const std::string prefix = base_prefix(notebook);
    if (!kept.empty()) {
        const std::string name = path_to_utf8(kept.front().filename());
        const std::string digits = name.substr(prefix.size(), 20);
        number = std::max<std::uint64_t>(number, std::strtoull(digits.c_str(), nullptr, 10) + 1);
    }
    char digits[32];
    std::snprintf(digits, sizeof digits, "%020llu", static_cast<unsigned long long>(number));
    return folder / path_from_utf8(prefix + digits + std::string(BASE_EXT));
}

void forget_beyond_kept(const std::vector<fs::path> &kept_before)
{
    std::error_code ec;
    for (std::size_t i = BASES_KEPT - 1; i < kept_before.size(); ++i)
        fs::remove(kept_before[i], ec);
}

bool same_file_as(const fs::path &p, const FileIdentity &identity)
{
    const auto now = current_metadata(p);
    return now && now->device == identity.device && now->inode == identity.inode && now->size == identity.size;
}

} // namespace

std::expected<void, Error> record_base(const fs::path &folder, const fs::path &absolute_path, std::string_view bytes)
{
    if (auto made = ensure_private_folder(folder); !made)
        return made;
    const std::vector<fs::path> kept = recorded_bases(folder, absolute_path);
    if (!kept.empty())
        if (auto newest = read_file_bytes(kept.front()); newest && *newest == bytes)
            return {};
    if (auto written = write_private_file(next_base_path(folder, absolute_path, kept), bytes); !written)
        return written;
    forget_beyond_kept(kept);
    return {};
}

std::expected<void, Error> record_base_file(const fs::path &folder, const fs::path &notebook,
                                            const FileIdentity &identity)
{
    const auto now = current_metadata(notebook);
    if (!now || !now->same_metadata(identity))
        return {};
    if (auto made = ensure_private_folder(folder); !made)
        return made;
    const std::vector<fs::path> kept = recorded_bases(folder, notebook);
    if (!kept.empty() && same_file_as(kept.front(), identity))
        return {}; // this very file is the newest version already
    const fs::path target = next_base_path(folder, notebook, kept);
    std::error_code ec;
    fs::create_hard_link(notebook, target, ec);
    if (!ec) {
        // Replaced between the look and the link: that newer file is not this version.
        if (!same_file_as(target, identity)) {
            fs::remove(target, ec);
            return {};
        }
    } else {
        auto bytes = read_file_bytes(notebook);
        if (!bytes || bytes->size() != identity.size || content_digest(*bytes) != identity.digest)
            return {};
        if (auto written = write_private_file(target, *bytes); !written)
            return written;
    }
    forget_beyond_kept(kept);
    return {};
}

std::optional<NotebookDocument> find_base(const fs::path &folder, const fs::path &absolute_path,
                                          const NotebookDocument &ours, const NotebookDocument &theirs,
                                          const std::string &password)
{
    const std::string ours_text = serialize_notebook(ours), theirs_text = serialize_notebook(theirs);
    std::optional<NotebookDocument> candidate;
    for (const fs::path &p : recorded_bases(folder, absolute_path)) {
        auto doc = load_tessary(p, password);
        if (!doc) {
            if (!candidate)
                return std::nullopt; // the newest that could be the start does not open: no start is known
            continue;
        }
        const std::string text = serialize_notebook(*doc);
        if (text == ours_text || text == theirs_text) {
            candidate.reset(); // a side itself: the start lies before it
            continue;
        }
        if (!candidate)
            candidate = std::move(*doc); // older ones still count when one of them is a side
    }
    return candidate;
}

void forget_bases(const fs::path &folder, const fs::path &absolute_path)
{
    std::error_code ec;
    for (const fs::path &p : recorded_bases(folder, absolute_path))
        fs::remove(p, ec);
}

std::expected<fs::path, Error> keep_merged_copy(const fs::path &copy, const fs::path &folder)
{
    if (auto made = ensure_private_folder(folder); !made)
        return std::unexpected(made.error());
    const fs::path name = copy.filename();
    fs::path target = folder / name;
    std::error_code ec;
    if (fs::exists(target, ec)) {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&now, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S-", &tm);
        target = folder / path_from_utf8(stamp + path_to_utf8(name));
        for (int n = 2; fs::exists(target, ec); ++n)
            target = folder / path_from_utf8(stamp + std::to_string(n) + "-" + path_to_utf8(name));
    }
    fs::rename(copy, target, ec);
    if (ec == std::errc::cross_device_link) {
        ec.clear();
        fs::copy_file(copy, target, ec);
        if (!ec)
            fs::remove(copy, ec);
    }
    if (ec)
        return std::unexpected(other_error("[Errno " + std::to_string(ec.value()) + "] " + ec.message() + ": '" +
                                           path_to_utf8(copy) + "'"));
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    // The moved file's time is the copy's; kept for its days from now.
    fs::last_write_time(target, fs::file_time_type::clock::now(), ec);
    return target;
}

std::string file_time_label(const fs::path &file)
{
    std::error_code ec;
    const auto when = fs::last_write_time(file, ec);
    if (ec)
        return {};
    // The file clock's distance from now, taken from the system clock's now (GCC 12 has no clock_cast).
    const auto system_when =
        std::chrono::system_clock::now() +
        std::chrono::duration_cast<std::chrono::system_clock::duration>(when - fs::file_time_type::clock::now());
    const std::time_t tt = std::chrono::system_clock::to_time_t(system_when);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}

void forget_old_files(const fs::path &folder, std::chrono::hours max_age)
{
    std::error_code ec;
    const auto limit = fs::file_time_type::clock::now() - max_age;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (it->is_regular_file(e2) && it->last_write_time(e2) < limit && !e2)
            fs::remove(it->path(), e2);
    }
}

} // namespace tessary
