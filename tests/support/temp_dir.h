// Temporary folders for tests: a fresh folder under the system's temporary folder, gone with everything in it when
// the object goes; and a temporary home that HOME points at meanwhile.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace tessary::testing {

class TempDir
{
public:
    // A new folder named after the prefix and a unique suffix (mkdtemp: never one that exists already), then
    // rwxr-xr-x like an ordinary folder, as tests whose children drop privileges need to reach into it.
    explicit TempDir(std::string_view prefix = "tessary")
    {
        std::string templ = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(templ.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed for " + templ);
        _path = templ;
        using std::filesystem::perms;
        std::filesystem::permissions(_path, perms::owner_all | perms::group_read | perms::group_exec |
                                                perms::others_read | perms::others_exec);
    }
    // Folders a test made read-only or untraversable get their owner's rights back first, so that they go too.
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::permissions(_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        for (auto it = std::filesystem::recursive_directory_iterator(_path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(_path, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return _path; }
    // A path inside the folder; the name is UTF-8.
    std::filesystem::path operator/(std::string_view name) const
    {
        return _path / std::filesystem::path(std::u8string(name.begin(), name.end()));
    }

private:
    std::filesystem::path _path;
};

// A temporary folder that HOME names while the object lives; the previous value (or its absence) comes back.
class TempHome
{
public:
    explicit TempHome(std::string_view prefix = "tessary-home") : _dir(prefix)
    {
        if (const char *old = std::getenv("HOME"))
            _old = old;
        ::setenv("HOME", _dir.path().c_str(), 1);
    }
    ~TempHome()
    {
        if (_old)
            ::setenv("HOME", _old->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    const std::filesystem::path &path() const { return _dir.path(); }

private:
    TempDir _dir;
    std::optional<std::string> _old;
};

} // namespace tessary::testing
