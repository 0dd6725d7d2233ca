// Replacing a file whole: a temporary file beside it, flushed, renamed over it, honest about what it replaces.
#pragma once

#include "notebook/error.h"
#include "notebook/file_identity.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tessary {

// Writes bytes to path through a temporary file in the same folder, flushed, then renamed over the target; the
// old file stays whole when anything fails. A target that exists keeps its owner, group and permission bits; a
// target the user may not write, a symbolic link to nothing, or a target that is not a regular file (a device,
// a pipe, a folder) is refused. A symbolic link to a file is followed and stays a link.
// expected: when given, the target must still hold the bytes it names right before it is replaced (or be
// gone); otherwise nothing is replaced and the write fails with ErrorKind::ChangedOnDisk.
// written: receives the identity of the file as written.
// access: OwnerOnly gives the file read and write for its owner alone, whatever it had or the umask says.
enum class FileAccess
{
    Usual,
    OwnerOnly
};
[[nodiscard]] std::expected<void, Error>
write_file_atomically(const std::filesystem::path &path, std::string_view bytes, const FileIdentity *expected = nullptr,
                      FileIdentity *written = nullptr, FileAccess access = FileAccess::Usual);

// The same, the bytes made piece by piece and written as they come, so the whole is never in memory. `make` hands
// its pieces in order to `write`, which writes each at once and returns false once one was refused or could not be
// written (the maker may stop then); make returns true once all are handed, or false to have everything written so
// far dropped and to be called once more, from the start. `check`, when given, is asked about every piece of the
// first run; a piece it refuses is not written and has the same effect as make returning false. What the maker
// throws is passed on, with no file left behind.
using PieceWrite = std::function<bool(std::string_view)>;
using PieceMaker = std::function<bool(const PieceWrite &)>;
using PieceCheck = std::function<bool(std::string_view)>;
[[nodiscard]] std::expected<void, Error> write_file_atomically(const std::filesystem::path &path,
                                                               const PieceMaker &make, const PieceCheck &check,
                                                               const FileIdentity *expected = nullptr,
                                                               FileIdentity *written = nullptr,
                                                               FileAccess access = FileAccess::Usual);

// Whether a file name is one of our temporary names (".<name>.tmp-" and six letters or digits).
bool is_own_temporary_name(std::string_view name);

// Removes our temporary files left in the folder by a write that was killed: only names of our pattern, regular
// files of this user, older than min_age, and only when no live process holds them (every writer keeps a lock on
// its temporary file until it is renamed). Failures are ignored.
void remove_stale_temporaries(const std::filesystem::path &folder,
                              std::chrono::seconds min_age = std::chrono::seconds(10));

// The same for the temporary files of one file only (".<its name>.tmp-" and six letters or digits, beside it): what
// a killed write of that file left.
void remove_stale_temporaries_of(const std::filesystem::path &file,
                                 std::chrono::seconds min_age = std::chrono::seconds(10));

} // namespace tessary
