// The global configuration (home folder) and the folder configuration (beside the notebook); quiet by design.
#pragma once

#include "notebook/document.h"

#include <filesystem>
#include <string>

namespace tessary {

// required name: GLOBAL_CONFIG — ".quillstack_config.json" in the home folder (HOME, or USERPROFILE on Windows)
std::filesystem::path global_config_path();
inline constexpr const char *LOCAL_CONFIG_NAME = ".quillstack.json";

// An empty object when the file is missing, unreadable, not UTF-8, not JSON or not an object.
Json load_global_config();
// Writes cfg whole in the ASCII-escaped layout; failures are ignored.
void save_global_config(const Json &cfg);
Json load_local_config(const std::filesystem::path &tessary_path);
// Writes the folder configuration whole, unless the file already holds exactly cfg.
void save_local_config(const std::filesystem::path &tessary_path, const Json &cfg);

// Reads the global configuration afresh, sets one member and writes it back unless it held that value already
// (members it does not know survive).
void update_global_config(const std::string &member, const Json &value);

// The zoom of the note text and of the tree: whole points added to the configured font size, kept in these members
// of the global configuration. Absent (no zoom, today's sizes), not a whole number or out of range reads as 0.
inline constexpr const char *EDITOR_ZOOM = "editor_zoom";
inline constexpr const char *TREE_ZOOM = "tree_zoom";
inline constexpr int MIN_ZOOM = -8;
inline constexpr int MAX_ZOOM = 40;
int zoom_steps(const Json &cfg, const char *member);
// Writes steps into the global configuration, read afresh; 0 removes the member, so an unzoomed file is as before.
void save_zoom_steps(const char *member, int steps);

// required names: _DEFAULT_EDITOR_FONT, _DEFAULT_TREE_FONT
Json DEFAULT_EDITOR_FONT();
Json DEFAULT_TREE_FONT();
// The default record with every member of cfg's editor_font / tree_font laid over it (a fresh record).
Json get_editor_font_cfg(const Json &cfg);
Json get_tree_font_cfg(const Json &cfg);

struct FontTuple
{
    std::string family;
    int size = 0;
    bool bold = false;
    bool italic = false;
};
FontTuple font_tuple(const Json &fc);

// The text of a string member, or fallback when absent or not text.
std::string text_or(const Json &obj, const char *member, const std::string &fallback = "");
// The interface language a global configuration asks for: its `language`, "pt_BR" when absent. A member that is
// not text names no language and so gets the table every code other than "pt_BR" gets, the English one.
std::string configured_language(const Json &cfg);
// Spelling as you type: on unless `spell_check` is false; the dictionary is `spell_language` when that is text,
// otherwise the interface language.
bool spelling_on(const Json &cfg);
std::string spelling_language(const Json &cfg);

} // namespace tessary
