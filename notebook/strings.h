// Interface texts: the two built-in string tables, language files, and the lookup `t`.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary {

using StringTable = std::map<std::string, std::string, std::less<>>;

// required names: _BUILTIN_PT_BR, _BUILTIN_EN_US, _AVAILABLE_LANGUAGES
const StringTable &BUILTIN_PT_BR();
const StringTable &BUILTIN_EN_US();
const std::vector<std::pair<std::string, std::string>> &AVAILABLE_LANGUAGES(); // code, display name

// The built-in table for the code ("pt_BR" exactly, else English) with locales/<code>.lng laid over it.
StringTable _load_locale(const std::string &lang_code);
// Puts the table of that language in force for the whole process.
void init_locale(const std::string &lang_code = "pt_BR");

using TextArgs = std::initializer_list<std::pair<std::string_view, std::string>>;
// The text for key in the table in force (the key itself when missing), placeholders filled from args.
std::string t(std::string_view key);
std::string t(std::string_view key, TextArgs args);
std::string t(std::string_view key, const std::vector<std::pair<std::string, std::string>> &args);

// The folder holding the program's own files (the icon, locales/): beside the executable in the build tree,
// <prefix>/share/tessary once installed.
std::filesystem::path resource_dir();
// The running program's own file, from the system (/proc/self/exe, GetModuleFileNameW, _NSGetExecutablePath);
// empty when the system cannot say.
std::filesystem::path executable_path();
// Tests point the resource folder elsewhere; an empty path restores the default lookup.
void set_resource_dir_for_testing(const std::filesystem::path &dir);

} // namespace tessary
