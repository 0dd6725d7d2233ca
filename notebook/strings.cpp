// The string table in force, language files laid over the built-in tables, `t`, and the resource folder.
#include "notebook/strings.h"

#include "notebook/json_reader.h"
#include "notebook/paths.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#elif defined(__APPLE__)
#include <cstdint>
#include <mach-o/dyld.h>
#include <vector>
#endif

#ifndef TESSARY_INSTALL_DATADIR
#define TESSARY_INSTALL_DATADIR "/usr/local/share/tessary"
#endif

namespace tessary {

namespace {

std::filesystem::path &resource_dir_override()
{
    static std::filesystem::path dir;
    return dir;
}

// A folder counts as the resource folder when it holds locales/ (the icon may be missing in a bare build).
bool holds_locales(const std::filesystem::path &dir)
{
    std::error_code ec;
    return std::filesystem::is_directory(dir / "locales", ec);
}

std::optional<std::filesystem::path> beside_executable()
{
    const std::filesystem::path exe = executable_path();
    if (exe.empty())
        return std::nullopt;
    // Binaries sit in the build folder or up to two levels below it (app/, tests/, tests/gui/, bench/).
    std::filesystem::path dir = exe.parent_path();
    for (int level = 0; level <= 2 && !dir.empty(); ++level) {
        if (holds_locales(dir / "resources"))
            return dir / "resources";
        if (dir == dir.parent_path())
            break;
        dir = dir.parent_path();
    }
    // Installed: <prefix>/bin/<binary> with <prefix>/share/tessary, wherever the prefix was put (a package
    // installs under /usr whatever prefix the build was configured with).
    const std::filesystem::path installed = exe.parent_path().parent_path() / "share" / "tessary";
    if (holds_locales(installed))
        return installed;
    return std::nullopt;
}

// The table in force; filled on first use so that `t` answers in Portuguese before anyone calls init_locale.
StringTable &table_in_force()
{
    static StringTable table = _load_locale("pt_BR");
    return table;
}

// Fills {name} fields from args the way a named-only str.format does; nullopt when a field has no value, a
// brace stands alone, or a field is positional, empty or malformed.
std::optional<std::string> format_named(std::string_view text, const auto &args)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '}') {
            if (i + 1 < text.size() && text[i + 1] == '}') {
                out += '}';
                i += 2;
                continue;
            }
            return std::nullopt;
        }
        if (c != '{') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '{') {
            out += '{';
            i += 2;
            continue;
        }
        const std::size_t close = text.find_first_of("{}", i + 1);
        if (close == std::string_view::npos || text[close] != '}')
            return std::nullopt;
        const std::string_view name = text.substr(i + 1, close - i - 1);
        if (name.empty())
            return std::nullopt;
        const std::string *value = nullptr;
        for (const auto &[arg_name, arg_value] : args) {
            if (std::string_view(arg_name) == name) {
                value = &arg_value; // a repeated name: the last one given wins, as with keyword arguments
            }
        }
        if (value == nullptr)
            return std::nullopt;
        out += *value;
        i = close + 1;
    }
    return out;
}

std::string lookup_and_format(std::string_view key, const auto &args)
{
    const StringTable &table = table_in_force();
    const auto it = table.find(key);
    std::string text = it != table.end() ? it->second : std::string(key);
    if (args.size() == 0)
        return text;
    std::optional<std::string> filled = format_named(text, args);
    return filled ? std::move(*filled) : text;
}

} // namespace

// required name: _AVAILABLE_LANGUAGES
const std::vector<std::pair<std::string, std::string>> &AVAILABLE_LANGUAGES()
{
    static const std::vector<std::pair<std::string, std::string>> languages{
        {"pt_BR", "Português (Brasil)"},
        {"en_US", "English (US)"},
    };
    return languages;
}

StringTable _load_locale(const std::string &lang_code)
{
    StringTable table = lang_code == "pt_BR" ? BUILTIN_PT_BR() : BUILTIN_EN_US();

    const std::filesystem::path file = resource_dir() / "locales" / path_from_utf8(lang_code + ".lng");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return table;
    auto bytes = read_file_bytes(file);
    if (!bytes)
        return table;
    // The reader rejects ill-formed UTF-8, so a badly encoded file fails here as a whole; it does not recurse, so
    // a deeply nested file cannot exhaust the stack.
    const auto overrides = read_json(*bytes);
    if (!overrides || !overrides->is_object())
        return table;
    for (const auto &[key, value] : overrides->items()) {
        // Only texts can be shown; a member of another type keeps the built-in text.
        if (value.is_string())
            table[key] = value.get<std::string>();
    }
    return table;
}

void init_locale(const std::string &lang_code)
{
    table_in_force() = _load_locale(lang_code);
}

std::string t(std::string_view key)
{
    return lookup_and_format(key, std::vector<std::pair<std::string, std::string>>{});
}

std::string t(std::string_view key, TextArgs args)
{
    return lookup_and_format(key, args);
}

std::string t(std::string_view key, const std::vector<std::pair<std::string, std::string>> &args)
{
    return lookup_and_format(key, args);
}

std::filesystem::path resource_dir()
{
    if (!resource_dir_override().empty())
        return resource_dir_override();
    if (const char *env = std::getenv("TESSARY_RESOURCE_DIR"); env != nullptr && *env != '\0')
        return path_from_utf8(env);
    if (std::optional<std::filesystem::path> dir = beside_executable())
        return *dir;
    return path_from_utf8(TESSARY_INSTALL_DATADIR);
}

std::filesystem::path executable_path()
{
    std::error_code ec;
#if defined(_WIN32)
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2); // truncated: try a longer buffer
    }
#elif defined(__APPLE__)
    std::uint32_t size = 0;
    (void)_NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0)
        return {};
    // The path may go through symbolic links or "..": the folders beside it are those of the real file.
    std::filesystem::path exe = std::filesystem::canonical(buffer.data(), ec);
    return ec ? std::filesystem::path(buffer.data()) : exe;
#else
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
#endif
}

void set_resource_dir_for_testing(const std::filesystem::path &dir)
{
    resource_dir_override() = dir;
}

} // namespace tessary
