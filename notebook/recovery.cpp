// Recovery copies: cloning a notebook, naming its copy, private atomic writes and the writer thread.
#include "notebook/recovery.h"

#include "notebook/fernet.h"
#include "notebook/notebook_file.h"
#include "notebook/paths.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace tessary {

namespace {

std::string errno_message(int err, const fs::path &path)
{
    return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path_to_utf8(path) + "'";
}

std::string sha256_hex(std::string_view bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_sha256(), nullptr) != 1)
        len = 0;
    static const char *const HEX = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(HEX[md[i] >> 4]);
        out.push_back(HEX[md[i] & 15]);
    }
    return out;
}

} // namespace

NotebookDocument clone_notebook(const NotebookDocument &doc)
{
    NotebookDocument out;
    out.members = doc.members;
    std::vector<std::tuple<const NodeList *, NodeList *, NoteNode *>> todo{{&doc.notes, &out.notes, nullptr}};
    while (!todo.empty()) {
        auto [from, to, parent] = todo.back();
        todo.pop_back();
        to->reserve(from->size());
        for (const auto &node : *from) {
            auto copy = std::make_unique<NoteNode>();
            copy->members = node->members;
            copy->parent = parent;
            NoteNode *placed = copy.get();
            to->push_back(std::move(copy));
            if (!node->children.empty())
                todo.emplace_back(&node->children, &placed->children, placed);
        }
    }
    return out;
}

std::string recovery_copy_name(const fs::path &absolute_path)
{
    const std::string whole = path_to_utf8(absolute_path.lexically_normal());
    std::string readable;
    for (char c : path_to_utf8(absolute_path.stem())) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_';
        if (plain && readable.size() < 40)
            readable.push_back(c);
    }
    if (readable.empty())
        readable = "notebook";
    return readable + "-" + sha256_hex(whole).substr(0, 32) + ".tessary";
}

std::expected<void, Error> ensure_private_folder(const fs::path &folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return std::unexpected(other_error(errno_message(ec.value(), folder)));
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec)
        return std::unexpected(other_error(errno_message(ec.value(), folder)));
    return {};
}

std::expected<void, Error> write_private_file(const fs::path &path, std::string_view bytes)
{
    const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::string templ = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkstemp(templ.data()); // created 0600
    if (fd < 0)
        return std::unexpected(other_error(errno_message(errno, path)));
    auto fail = [&](int err) -> std::expected<void, Error> {
        ::close(fd);
        ::unlink(templ.c_str());
        return std::unexpected(other_error(errno_message(err, path)));
    };
    const char *p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(templ.c_str());
        return std::unexpected(other_error(errno_message(err, path)));
    }
    if (::rename(templ.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(templ.c_str());
        return std::unexpected(other_error(errno_message(err, path)));
    }
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

std::expected<void, Error> write_recovery_copy(const fs::path &path, const NotebookDocument &doc,
                                               const std::string &password)
{
    if (auto made = ensure_private_folder(path.parent_path()); !made)
        return made;
    std::string bytes = serialize_notebook(doc);
    if (!password.empty()) {
        std::string sealed = encrypt_data(bytes, password);
        if (sealed.empty())
            return std::unexpected(other_error("encryption failed: '" + path_to_utf8(path) + "'"));
        bytes.assign(MAGIC);
        bytes.append(sealed);
    }
    return write_private_file(path, bytes);
}

RecoveryWriter::RecoveryWriter(Done done) : _done(std::move(done))
{
    _thread = std::thread([this] { _run(); });
}

RecoveryWriter::~RecoveryWriter()
{
    {
        std::lock_guard lock(_mutex);
        _stop = true;
    }
    _wake.notify_all();
    _thread.join();
}

void RecoveryWriter::write(fs::path path, NotebookDocument doc, std::string password)
{
    {
        std::lock_guard lock(_mutex);
        _jobs.push_back(Job{false, std::move(path), std::move(doc), std::move(password)});
    }
    _wake.notify_all();
}

bool RecoveryWriter::busy()
{
    std::lock_guard lock(_mutex);
    return _busy || !_jobs.empty();
}

void RecoveryWriter::remove(fs::path path)
{
    {
        std::lock_guard lock(_mutex);
        _jobs.push_back(Job{true, std::move(path), {}, {}});
    }
    _wake.notify_all();
}

void RecoveryWriter::wait_idle()
{
    std::unique_lock lock(_mutex);
    _idle.wait(lock, [this] { return _jobs.empty() && !_busy; });
}

void RecoveryWriter::_run()
{
    std::unique_lock lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _stop || !_jobs.empty(); });
        if (_jobs.empty()) {
            if (_stop)
                return;
            continue;
        }
        Job job = std::move(_jobs.front());
        _jobs.pop_front();
        _busy = true;
        lock.unlock();
        if (job.remove) {
            std::error_code ec;
            fs::remove(job.path, ec);
        } else {
            auto written = write_recovery_copy(job.path, job.doc, job.password);
            if (_done)
                _done(job.path, written);
        }
        job = Job{}; // the copy of the notebook goes before the worker waits again
        lock.lock();
        _busy = false;
        if (_jobs.empty())
            _idle.notify_all();
    }
}

} // namespace tessary
