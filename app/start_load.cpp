// The start's notebook read on a BackgroundJob; the password, when the file wants one, is asked for on the thread
// that takes the outcome. With no thread to be had the read runs at once on the maker, and an encrypted file is read
// again by take(), where the password can be asked for.
#include "app/start_load.h"

#include "notebook/notebook_file.h"
#include "notebook/paths.h"
#include "notebook/secrets.h"
#include "notebook/settings.h"
#include "platform/credentials.h"

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace tessary {

struct StartLoad::Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    bool wants_password = false; // the worker found the file encrypted and waits for the password
    bool password_given = false;
    std::string password;
    bool done = false;
    bool abandoned = false; // nobody will take the outcome
    std::optional<std::expected<NotebookDocument, Error>> outcome;
    std::exception_ptr failure; // thrown by the read, thrown again to the taker
    FileIdentity identity;
    std::thread::id maker;        // the thread that made the StartLoad
    bool wanted_on_maker = false; // the read ran on the maker and found the file encrypted: take() reads again
};

StartLoad::StartLoad(std::string path) : _path(std::move(path)), _shared(std::make_shared<Shared>())
{
    _shared->maker = std::this_thread::get_id();
    _job = std::make_unique<BackgroundJob<void>>([shared = _shared, file = path_from_utf8(_path)] {
        // Asked only for an encrypted file: the taker's answer, or "" once nobody will take the outcome. On the
        // maker itself nobody can answer yet: take() reads the file again.
        auto ask = [&shared]() -> std::string {
            std::unique_lock lock(shared->mutex);
            if (std::this_thread::get_id() == shared->maker) {
                shared->wanted_on_maker = true;
                return {};
            }
            shared->wants_password = true;
            shared->changed.notify_all();
            shared->changed.wait(lock, [&] { return shared->password_given || shared->abandoned; });
            std::string handed = shared->password;
            wipe(shared->password);
            return handed;
        };
        std::optional<std::expected<NotebookDocument, Error>> outcome;
        std::exception_ptr failure;
        FileIdentity identity;
        try {
            outcome.emplace(load_tessary(file, ask, identity));
        } catch (...) {
            failure = std::current_exception();
        }
        std::unique_lock lock(shared->mutex);
        if (shared->abandoned) {
            lock.unlock();
            return; // the document goes with this job's locals, not with the window's start
        }
        shared->outcome = std::move(outcome);
        shared->failure = failure;
        shared->identity = identity;
        shared->done = true;
        shared->changed.notify_all();
    });
}

StartLoad::~StartLoad()
{
    abandon();
    _job.reset(); // a read still running finishes and frees what it read
}

void StartLoad::abandon()
{
    std::lock_guard lock(_shared->mutex);
    _shared->abandoned = true;
    _shared->changed.notify_all(); // a read waiting for the password goes on without one, and ends
}

bool StartLoad::finished() const
{
    return _job->ready();
}

void StartLoad::look_up_password()
{
    if (!_lookup)
        _lookup = std::make_unique<PasswordLookup>(_path);
}

bool StartLoad::ready() const
{
    std::lock_guard lock(_shared->mutex);
    return _shared->done || _shared->wants_password;
}

std::expected<NotebookDocument, Error> StartLoad::take(const std::function<std::string()> &ask_password,
                                                       FileIdentity &identity)
{
    Shared &s = *_shared;
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.done || s.wants_password; });
    if (s.done && s.wanted_on_maker) {
        s.outcome.reset();
        lock.unlock();
        return load_tessary(path_from_utf8(_path), ask_password, identity);
    }
    if (!s.done) {
        lock.unlock();
        std::string password = ask_password();
        lock.lock();
        s.password = std::move(password);
        wipe(password);
        s.password_given = true;
        s.changed.notify_all();
        s.changed.wait(lock, [&] { return s.done; });
    }
    identity = s.identity;
    if (s.failure)
        std::rethrow_exception(s.failure);
    std::expected<NotebookDocument, Error> outcome = std::move(*s.outcome);
    s.outcome.reset();
    return outcome;
}

std::string absolute_start_path(const std::string &file)
{
    // A relative name from a shell is kept absolute, as last_file and the dialogs keep paths.
    std::error_code ec;
    fs::path absolute = fs::absolute(path_from_utf8(file), ec);
    return ec ? file : path_to_utf8(absolute.lexically_normal());
}

std::optional<std::string> start_notebook_path(const std::optional<std::string> &file)
{
    if (file)
        return absolute_start_path(*file);
    std::string last = text_or(load_global_config(), "last_file");
    std::error_code ec;
    if (last.empty() || !fs::is_regular_file(path_from_utf8(last), ec))
        return std::nullopt;
    return last;
}

std::unique_ptr<StartLoad> start_loading(const std::optional<std::string> &file)
{
    std::optional<std::string> path = start_notebook_path(file);
    if (!path)
        return nullptr;
    return std::make_unique<StartLoad>(std::move(*path));
}

} // namespace tessary
