// The .tessary file: plain JSON layout, the encrypted envelope, reading and writing.
#pragma once

#include "notebook/atomic_write.h"
#include "notebook/document.h"
#include "notebook/error.h"
#include "notebook/file_identity.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tessary {

// required name: _MAGIC
inline constexpr std::string_view MAGIC = "QSENC1\n";

// Reads a notebook; password "" means none. Fails with Encrypted, WrongPassword or the failing step's message.
[[nodiscard]] std::expected<NotebookDocument, Error> load_tessary(const std::filesystem::path &filepath,
                                                                  const std::string &password);
// The same, with the password asked for only once the file has been read and found encrypted.
[[nodiscard]] std::expected<NotebookDocument, Error> load_tessary(const std::filesystem::path &filepath,
                                                                  const std::function<std::string()> &ask_password);
// The same, also giving the identity of the bytes read (set once the file was read, whatever follows).
[[nodiscard]] std::expected<NotebookDocument, Error> load_tessary(const std::filesystem::path &filepath,
                                                                  const std::string &password, FileIdentity &identity);
[[nodiscard]] std::expected<NotebookDocument, Error> load_tessary(const std::filesystem::path &filepath,
                                                                  const std::function<std::string()> &ask_password,
                                                                  FileIdentity &identity);
// Writes the notebook (encrypted when password is not empty) through a temporary file renamed over the target.
[[nodiscard]] std::expected<void, Error> save_tessary(const std::filesystem::path &filepath,
                                                      const NotebookDocument &data, const std::string &password);
// The same, refusing (ErrorKind::ChangedOnDisk) to replace a file whose bytes are no longer those of `expected`
// (when given); `written` (when given) receives the identity of the file written.
[[nodiscard]] std::expected<void, Error> save_tessary(const std::filesystem::path &filepath,
                                                      const NotebookDocument &data, const std::string &password,
                                                      const FileIdentity *expected, FileIdentity *written);

// The two halves of save_tessary, for a caller that writes on another thread: the plain file's bytes of the
// document (fails as save_tessary does for a notebook too large to write), then the write of those bytes
// (encrypted when password is not empty), which touches no document and may run on any thread.
[[nodiscard]] std::expected<std::string, Error> notebook_bytes(const std::filesystem::path &filepath,
                                                               const NotebookDocument &data);
[[nodiscard]] std::expected<void, Error> write_notebook_bytes(const std::filesystem::path &filepath, std::string bytes,
                                                              const std::string &password, const FileIdentity *expected,
                                                              FileIdentity *written);

// The plain file's bytes for a document.
std::string serialize_notebook(const NotebookDocument &data);
// A document from plain JSON text (UTF-8 checked, must be an object); titles are not cleaned here.
[[nodiscard]] std::expected<NotebookDocument, Error> parse_notebook(std::string_view text);

// Title clean-up on reading: markup runs removed and the rest trimmed, only when the title holds "<".
std::string clean_title(std::string_view title);
void clean_titles(NotebookDocument &data);

} // namespace tessary
