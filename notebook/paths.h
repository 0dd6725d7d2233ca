// UTF-8 text <-> filesystem path, the one place that knows how (a narrow string on Windows is the ANSI code page).
#pragma once

#include "notebook/error.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessary {

std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path &path);

// The whole content of a file; fails with "[Errno N] <reason>: '<path>'" when it cannot be opened or read.
[[nodiscard]] std::expected<std::string, Error> read_file_bytes(const std::filesystem::path &path);

} // namespace tessary
