// UTF-8 text <-> filesystem path, the one place that knows how (a narrow string on Windows is the ANSI code page).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tessary {

std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path &path);

// Reads a whole file; false with a message on failure.
bool read_file_bytes(const std::filesystem::path &path, std::string &out, std::string &error);

} // namespace tessary
