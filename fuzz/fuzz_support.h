// Helpers shared by the fuzz targets: a private scratch folder (in memory where possible) for the files a target
// writes, and a check that stops the run with a message (libFuzzer keeps the input that triggered it).
#pragma once

#include "notebook/fernet.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <linux/magic.h>
#include <string>
#include <string_view>
#include <sys/vfs.h>
#include <unistd.h>

namespace tessary::fuzz {

// Where the scratch folder goes: the shared-memory file system when there is one, since the writers under test
// sync every file they replace and a disk makes that the whole cost of a run (tens of runs per second instead of
// thousands); the system's temporary folder otherwise.
inline std::filesystem::path scratch_parent()
{
    struct statfs fs
    {
    };
    if (::statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

// One folder per process, removed when the process ends normally.
inline const std::filesystem::path &scratch_dir()
{
    struct Dir
    {
        std::filesystem::path path;
        Dir()
        {
            std::string pattern = (scratch_parent() / "tessary-fuzz-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) {
                std::perror("mkdtemp");
                std::abort();
            }
            path = pattern;
        }
        ~Dir()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Dir dir;
    return dir.path;
}

inline void write_bytes(const std::filesystem::path &path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
    out.close();
    // Dated in the past, as a notebook at rest is: a load of a file written just now that does not parse looks at
    // it again a moment later, which would hold every such run up.
    std::error_code ec;
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1), ec);
}

[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

// The fixed password and salt of the encrypted targets, and the Fernet key they give (the fuzz build derives each
// (password, salt) pair once: 200,000 PBKDF2 rounds per run would leave a run or two per second).
inline constexpr const char *PASSWORD = "fuzz-password";
inline constexpr std::string_view SALT = "0123456789abcdef";

inline const std::string &fixed_key()
{
    static const std::string key = _derive_key(PASSWORD, SALT);
    return key;
}

} // namespace tessary::fuzz
