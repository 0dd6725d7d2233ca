// The global and folder configuration files, and the font settings records; every failure here is quiet.
#include "notebook/settings.h"

#include "notebook/json_reader.h"
#include "notebook/json_writer.h"
#include "notebook/notebook_file.h"
#include "notebook/paths.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <system_error>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace tessary {

namespace {

std::filesystem::path home_folder()
{
#ifdef _WIN32
    if (const wchar_t *profile = ::_wgetenv(L"USERPROFILE"); profile != nullptr && *profile != L'\0')
        return std::filesystem::path(profile);
    return {};
#else
    if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return path_from_utf8(home);
    // No HOME (a service or a stripped environment): the account's home folder from the user database.
    if (const passwd *pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return path_from_utf8(pw->pw_dir);
    return {};
#endif
}

// A JSON object from the file, or an empty object when it is missing, unreadable, not UTF-8, not JSON or no object.
Json read_config(const std::filesystem::path &path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return Json::object();
    auto bytes = read_file_bytes(path);
    if (!bytes)
        return Json::object();
    // Our own reader: no recursion, so a deeply nested file cannot exhaust the stack.
    auto cfg = read_json(*bytes);
    if (!cfg || !cfg->is_object())
        return Json::object();
    return std::move(*cfg);
}

// Two-space layout, ASCII only, no final line feed; a failed write leaves the old file and is not reported.
void write_config(const std::filesystem::path &path, const Json &cfg)
{
    std::string bytes;
    try {
        bytes = write_json(cfg, true);
    } catch (...) {
        return;
    }
    (void)write_file_atomically(path, bytes);
}

std::filesystem::path local_config_path(const std::filesystem::path &tessary_path)
{
    return tessary_path.parent_path() / LOCAL_CONFIG_NAME;
}

Json merged_font(const Json &defaults, const Json &cfg, const char *member)
{
    Json result = defaults;
    if (cfg.is_object()) {
        const auto it = cfg.find(member);
        if (it != cfg.end() && it->is_object()) {
            for (const auto &[key, value] : it->items())
                result[key] = value;
        }
    }
    return result;
}

Json font_record(const char *family, int size)
{
    Json fc = Json::object();
    fc["family"] = family;
    fc["style"] = "normal";
    fc["size"] = size;
    fc["color"] = "#000000";
    return fc;
}

} // namespace

std::filesystem::path global_config_path()
{
    return home_folder() / ".quillstack_config.json";
}

Json load_global_config()
{
    return read_config(global_config_path());
}

void save_global_config(const Json &cfg)
{
    write_config(global_config_path(), cfg);
}

Json load_local_config(const std::filesystem::path &tessary_path)
{
    return read_config(local_config_path(tessary_path));
}

void save_local_config(const std::filesystem::path &tessary_path, const Json &cfg)
{
    const std::filesystem::path path = local_config_path(tessary_path);
    // Every save writes the tree state, mostly the one already there: a file holding exactly this object is
    // not written again (nor flushed to disk on the window's thread).
    if (!cfg.empty() && read_config(path) == cfg)
        return;
    write_config(path, cfg);
}

void update_global_config(const std::string &member, const Json &value)
{
    Json cfg = load_global_config();
    // Every open and save passes here, mostly with the value already there: an unchanged file is not written
    // again (nor flushed to disk on the window's thread).
    if (auto it = cfg.find(member); it != cfg.end() && *it == value)
        return;
    cfg[member] = value;
    save_global_config(cfg);
}

int zoom_steps(const Json &cfg, const char *member)
{
    if (!cfg.is_object())
        return 0;
    auto it = cfg.find(member);
    if (it == cfg.end() || !it->is_number_integer())
        return 0;
    const auto steps = it->get<std::int64_t>();
    return steps < MIN_ZOOM || steps > MAX_ZOOM ? 0 : static_cast<int>(steps);
}

void save_zoom_steps(const char *member, int steps)
{
    Json cfg = load_global_config();
    const bool present = cfg.contains(member);
    if (steps == 0 && !present)
        return;
    if (steps == 0)
        cfg.erase(member);
    else if (present && cfg[member] == Json(steps))
        return;
    else
        cfg[member] = steps;
    save_global_config(cfg);
}

// required name: _DEFAULT_EDITOR_FONT
Json DEFAULT_EDITOR_FONT()
{
    return font_record("Segoe UI Emoji", 11);
}

// required name: _DEFAULT_TREE_FONT
Json DEFAULT_TREE_FONT()
{
    return font_record("Segoe UI", 10);
}

Json get_editor_font_cfg(const Json &cfg)
{
    return merged_font(DEFAULT_EDITOR_FONT(), cfg, "editor_font");
}

Json get_tree_font_cfg(const Json &cfg)
{
    return merged_font(DEFAULT_TREE_FONT(), cfg, "tree_font");
}

FontTuple font_tuple(const Json &fc)
{
    FontTuple ft;
    ft.family = text_or(fc, "family");
    if (fc.is_object()) {
        const auto it = fc.find("size");
        if (it != fc.end() && it->is_number()) {
            // Out-of-range sizes are clamped rather than wrapped; a fraction is dropped.
            constexpr std::int64_t lo = std::numeric_limits<int>::min();
            constexpr std::int64_t hi = std::numeric_limits<int>::max();
            if (it->is_number_unsigned()) {
                ft.size = static_cast<int>(std::min<std::uint64_t>(it->get<std::uint64_t>(), hi));
            } else if (it->is_number_integer()) {
                ft.size = static_cast<int>(std::clamp<std::int64_t>(it->get<std::int64_t>(), lo, hi));
            } else if (const double size = it->get<double>(); std::isfinite(size)) {
                ft.size = static_cast<int>(std::clamp(std::trunc(size), double(lo), double(hi)));
            }
        }
    }
    const std::string style = text_or(fc, "style");
    ft.bold = style == "bold" || style == "bolditalic";
    ft.italic = style == "italic" || style == "bolditalic";
    return ft;
}

std::string text_or(const Json &obj, const char *member, const std::string &fallback)
{
    if (!obj.is_object())
        return fallback;
    const auto it = obj.find(member);
    if (it == obj.end() || !it->is_string())
        return fallback;
    return it->get<std::string>();
}

std::string configured_language(const Json &cfg)
{
    if (!cfg.is_object() || !cfg.contains("language"))
        return "pt_BR";
    const Json &language = cfg["language"];
    return language.is_string() ? language.get<std::string>() : "en_US";
}

bool spelling_on(const Json &cfg)
{
    if (!cfg.is_object() || !cfg.contains("spell_check"))
        return true;
    const Json &on = cfg["spell_check"];
    return !on.is_boolean() || on.get<bool>();
}

std::string spelling_language(const Json &cfg)
{
    if (cfg.is_object() && cfg.contains("spell_language") && cfg["spell_language"].is_string())
        return cfg["spell_language"].get<std::string>();
    return configured_language(cfg);
}

} // namespace tessary
