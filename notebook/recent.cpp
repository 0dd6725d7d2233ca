// Recent notebooks: the list kept in the global configuration.
#include "notebook/recent.h"

#include "notebook/settings.h"

#include <algorithm>

namespace tessary {

namespace {

// Keeps a short list of distinct notebook paths inside the global configuration. Both editing
// functions take a configuration by value, read its list through recent_notebooks, change it as
// plain strings and put the whole member back. The two outermost functions load the stored
// configuration, run one of these edits and save the result only when it differs.
constexpr const char *MEMBER = "recent_files";

Json as_member(const std::vector<std::string> &paths)
{
    Json list = Json::array();
    for (const std::string &p : paths)
        list.push_back(p);
    return list;
}

} // namespace

std::vector<std::string> recent_notebooks(const Json &cfg)
{
    std::vector<std::string> out;
    if (!cfg.is_object())
        return out;
    auto it = cfg.find(MEMBER);
    if (it == cfg.end() || !it->is_array())
        return out;
    for (const Json &e : *it) {
        if (!e.is_string())
            continue;
        const std::string &p = e.get_ref<const std::string &>();
        if (p.empty() || std::find(out.begin(), out.end(), p) != out.end())
            continue;
        out.push_back(p);
        // Counted after the filtering, so unusable entries take no place: two empty texts followed
        // by ten different paths still give eight paths.
        if (out.size() == RECENT_LIMIT)
            break;
    }
    return out;
}

Json with_recent_notebook(Json cfg, const std::string &path)
{
    if (!cfg.is_object())
        cfg = Json::object();
    std::vector<std::string> paths = recent_notebooks(cfg);
    std::erase(paths, path);
    // The old entry was erased first, so the path stands in the list once. A ninth path makes the
    // list nine long and the last one is cut; reopening the third of eight only moves it to the
    // front.
    paths.insert(paths.begin(), path);
    if (paths.size() > RECENT_LIMIT)
        paths.resize(RECENT_LIMIT);
    cfg[MEMBER] = as_member(paths);
    return cfg;
}

Json without_recent_notebook(Json cfg, const std::string &path)
{
    if (!cfg.is_object())
        cfg = Json::object();
    std::vector<std::string> paths = recent_notebooks(cfg);
    std::erase(paths, path);
    // The list is rewritten in its filtered form even when path was not in it, and an absent
    // member becomes an empty array, so forgetting an unknown path can still cause a save.
    cfg[MEMBER] = as_member(paths);
    return cfg;
}

namespace {

// Written only when the list changes (reopening the newest notebook leaves it as it is).
void save_if_changed(const Json &before, const Json &after)
{
    if (after != before)
        save_global_config(after);
}

} // namespace

void remember_recent_notebook(const std::string &path)
{
    // An empty path would take a place in the list, possibly pushing out the oldest one, and then
    // be skipped by the next read.
    if (path.empty())
        return;
    const Json cfg = load_global_config();
    save_if_changed(cfg, with_recent_notebook(cfg, path));
}

void forget_recent_notebook(const std::string &path)
{
    const Json cfg = load_global_config();
    save_if_changed(cfg, without_recent_notebook(cfg, path));
}

} // namespace tessary
