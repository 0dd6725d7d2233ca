// Handing a file to the system's default program; the process's identity on the Windows taskbar.
#pragma once

#include "notebook/error.h"

#include <expected>
#include <filesystem>
#include <functional>

namespace tessary {

// Starts the default program (xdg-open / open / the shell's default action) with the path as its only
// argument, never through a shell, and does not wait for it.
std::expected<void, Error> open_file_os(const std::filesystem::path &path);

// Tests replace the launcher so nothing is started on the desktop; an empty function restores the real one.
using FileOpener = std::function<std::expected<void, Error>(const std::filesystem::path &)>;
void set_file_opener_for_testing(FileOpener opener);

// Windows: the application user-model ID that groups our taskbar buttons; does nothing elsewhere.
void set_windows_app_id();

} // namespace tessary
