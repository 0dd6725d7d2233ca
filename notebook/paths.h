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
// ASCII letters in lower case, everything else (UTF-8 included) unchanged.
std::string ascii_lower(std::string text);
// The path's extension with its dot, ASCII letters in lower case ("" when it has none).
std::string extension_lower(const std::filesystem::path &path);

// The whole content of a file; fails with "[Errno N] <reason>: '<path>'" when it cannot be opened or read. Only
// regular files are read: a folder or a named pipe or device is refused at once (not_regular_file's message),
// never waited on.
[[nodiscard]] std::expected<std::string, Error> read_file_bytes(const std::filesystem::path &path);
// The same; `after` (when given) receives the metadata of the open file once it was read, so that it describes
// exactly the bytes returned even when another program replaces the file meanwhile.
[[nodiscard]] std::expected<std::string, Error> read_file_bytes(const std::filesystem::path &path, struct stat *after);

// Opens a regular file for reading as read_file_bytes does (never waiting on a pipe, the same refusals and
// messages); st receives its metadata. The caller closes the descriptor.
[[nodiscard]] std::expected<int, Error> open_regular_file(const std::filesystem::path &path, struct stat &st);
// "[Errno N] <reason>: '<path>'", the message of a failed read.
Error file_errno_error(int err, const std::filesystem::path &path);

// The message refusing path when it names something other than a regular file (a folder, a named pipe, a
// device); "" when it is a regular file or does not exist (the caller's own open reports that).
std::string not_regular_file(const std::filesystem::path &path);

} // namespace tessary
