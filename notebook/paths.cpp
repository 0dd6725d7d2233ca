// Path conversions and whole-file reading.
#include "notebook/paths.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tessary {

std::filesystem::path path_from_utf8(std::string_view utf8)
{
    std::u8string u8(utf8.begin(), utf8.end());
    return std::filesystem::path(u8);
}

std::string path_to_utf8(const std::filesystem::path &path)
{
    std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

bool read_file_bytes(const std::filesystem::path &path, std::string &out, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "[Errno " + std::to_string(errno) + "] " + std::strerror(errno) + ": '" + path_to_utf8(path) + "'";
        return false;
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    out.clear();
    if (size > 0) {
        out.resize(static_cast<std::size_t>(size));
        in.read(out.data(), size);
        out.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        error = "read error: '" + path_to_utf8(path) + "'";
        return false;
    }
    return true;
}

} // namespace tessary
