// Whole-file reads and writes for tests: the bytes as they are on disk, nothing converted.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace tessary::testing {

// The file's bytes; "" when it cannot be read.
inline std::string read_all(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_all(const std::filesystem::path &p, std::string_view bytes)
{
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The same, making the folders on the way first.
inline void make_file(const std::filesystem::path &p, std::string_view bytes)
{
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    write_all(p, bytes);
}

} // namespace tessary::testing
