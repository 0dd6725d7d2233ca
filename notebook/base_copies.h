// Earlier versions of notebooks kept in the user's data folder, the start both sides of a later merge share; and
// the conflict copies a merge has taken in, kept there for a while instead of being deleted.
#pragma once

#include "notebook/document.h"
#include "notebook/error.h"
#include "notebook/file_identity.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

// This program's folder for the user's own data: $XDG_DATA_HOME (else ~/.local/share) / tessary-editor, on Windows
// %APPDATA%\tessary-editor. Empty when neither is known.
std::filesystem::path user_data_folder();
// Its folders for the versions kept and for merged conflict copies.
std::filesystem::path base_folder(const std::filesystem::path &data_folder);   // .../bases
std::filesystem::path merged_folder(const std::filesystem::path &data_folder); // .../merged-copies

// How many versions of one notebook are kept, and how long kept files (versions, merged copies) stay.
inline constexpr int BASES_KEPT = 4;
inline constexpr std::chrono::hours KEPT_FOR{24 * 30};

// Records the notebook file's bytes (as read or written: an encrypted notebook's stay encrypted with its password)
// as the newest version of the notebook at absolute_path (any spelling of it: it is made absolute and canonical
// here), in folder (made owner-only; the file too). Bytes equal to
// the newest version are not recorded again; the oldest beyond BASES_KEPT go. Fails with the write's error.
[[nodiscard]] std::expected<void, Error>
record_base(const std::filesystem::path &folder, const std::filesystem::path &absolute_path, std::string_view bytes);
// The same for the notebook file itself while it is still the file identity describes (else nothing is recorded:
// a newer version has its own turn): by a second name for that file (a hard link), so nothing is copied, and a
// save, which puts a new file in its place, leaves it as it was; where no link can be made, a copy of its bytes
// when they are still identity's. The version keeps the notebook file's permissions, inside the owner-only folder.
[[nodiscard]] std::expected<void, Error> record_base_file(const std::filesystem::path &folder,
                                                          const std::filesystem::path &notebook,
                                                          const FileIdentity &identity);
// The versions recorded for the notebook, newest first.
std::vector<std::filesystem::path> recorded_bases(const std::filesystem::path &folder,
                                                  const std::filesystem::path &absolute_path);
// The version to merge ours and theirs from: the newest recorded one older than every recorded one equal to either
// side (a side recorded here is a version this machine had, not a start both sides share); the newest when neither
// side was recorded. None when there is no such version, or it does not open with password.
std::optional<NotebookDocument> find_base(const std::filesystem::path &folder,
                                          const std::filesystem::path &absolute_path, const NotebookDocument &ours,
                                          const NotebookDocument &theirs, const std::string &password);
// Removes every recorded version of the notebook.
void forget_bases(const std::filesystem::path &folder, const std::filesystem::path &absolute_path);

// Moves a conflict copy that was merged into folder (made owner-only), under its own name (a time before it when
// that name is taken). Returns where it went; fails with the move's error, the copy staying where it was.
[[nodiscard]] std::expected<std::filesystem::path, Error> keep_merged_copy(const std::filesystem::path &copy,
                                                                           const std::filesystem::path &folder);

// The file's modification time as "YYYY-MM-DD HH:MM" in local time, naming a version in a conflict's title; ""
// when it cannot be read.
std::string file_time_label(const std::filesystem::path &file);

// Removes the files in folder last changed more than max_age ago (versions or merged copies of any notebook).
void forget_old_files(const std::filesystem::path &folder, std::chrono::hours max_age);

} // namespace tessary
