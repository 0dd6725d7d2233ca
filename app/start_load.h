// The notebook a start opens, read and parsed on a BackgroundJob from the first moments of the process, while the
// toolkit and the window are being built. The window takes the outcome where it would have read the file itself,
// so every question and message of opening comes as it would without it.
#pragma once

#include "app/background_job.h"
#include "notebook/document.h"
#include "notebook/error.h"
#include "notebook/file_identity.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessary {

class PasswordLookup;

class StartLoad
{
public:
    // path: UTF-8, exactly as the window will ask _load_file for it.
    explicit StartLoad(std::string path);
    ~StartLoad(); // waits for a read still running; an outcome nobody took is dropped
    StartLoad(const StartLoad &) = delete;
    StartLoad &operator=(const StartLoad &) = delete;

    const std::string &path() const { return _path; }

    // Starts the remembered-password lookup for the path; needs the application object.
    void look_up_password();
    PasswordLookup *password_lookup() const { return _lookup.get(); }

    // Whether take() would return, or ask for the password, without waiting.
    bool ready() const;
    // Whether the read has ended (destroying this object would not wait).
    bool finished() const;
    // Nobody will take the outcome: a read waiting for the password ends without one, what it read is dropped.
    void abandon();
    // Waits for the worker: what load_tessary(path, ask_password, identity) gives. ask_password runs here, on
    // the caller's thread, and only once the file was read and found encrypted. Once only.
    [[nodiscard]] std::expected<NotebookDocument, Error> take(const std::function<std::string()> &ask_password,
                                                              FileIdentity &identity);

private:
    struct Shared;
    std::string _path;
    std::shared_ptr<Shared> _shared;
    std::unique_ptr<PasswordLookup> _lookup;
    std::unique_ptr<BackgroundJob<void>> _job;
};

// The notebook a start opens: FILE from the command line (made absolute, as the window opens it), else the last
// notebook when last_file names a regular file; none otherwise.
std::optional<std::string> start_notebook_path(const std::optional<std::string> &file);
// The same file name as start_notebook_path gives for FILE.
std::string absolute_start_path(const std::string &file);
// A StartLoad of start_notebook_path(file), or none.
std::unique_ptr<StartLoad> start_loading(const std::optional<std::string> &file);

} // namespace tessary
