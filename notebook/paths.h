// UTF-8 text <-> filesystem path, the one place that knows how (a narrow string on Windows is the ANSI code page).
#pragma once

#include "notebook/error.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace tessary {

std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path &path);

// The whole content of a file; fails with "[Errno N] <reason>: '<path>'" when it cannot be opened or read.
[[nodiscard]] std::expected<std::string, Error> read_file_bytes(const std::filesystem::path &path);
// The same; `after` (when given) receives the metadata of the open file once it was read, so that it describes
// exactly the bytes returned even when another program replaces the file meanwhile.
[[nodiscard]] std::expected<std::string, Error> read_file_bytes(const std::filesystem::path &path,
                                                                struct stat *after);

} // namespace tessary
