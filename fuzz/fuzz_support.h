// Helpers shared by the fuzz targets: a private scratch folder for the files a target writes, and a check that
// stops the run with a message (libFuzzer keeps the input that triggered it).
#pragma once

#include "notebook/fernet.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace tessary::fuzz {

// One folder per process, removed when the process ends normally.
inline const std::filesystem::path &scratch_dir()
{
    struct Dir
    {
        std::filesystem::path path;
        Dir()
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "tessary-fuzz-XXXXXX").string();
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

// The fixed password and salt of the encrypted targets, and the Fernet key they give (derived once: 200,000
// PBKDF2 rounds are far too slow to repeat where a run does not need them).
inline constexpr const char *PASSWORD = "fuzz-password";
inline constexpr std::string_view SALT = "0123456789abcdef";

inline const std::string &fixed_key()
{
    static const std::string key = _derive_key(PASSWORD, SALT);
    return key;
}

} // namespace tessary::fuzz
