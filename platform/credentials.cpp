// Remembered passwords: the desktop's credential store through QtKeychain (service "tessary-editor", one entry per
// notebook path), with the legacy `passwords` map of the global configuration read as a fallback.
//
// QtKeychain jobs are asynchronous; each call here runs its job in a local event loop bounded at 2 seconds, since a
// Secret Service that owns its bus name but never answers would otherwise hold the caller for 50 s. The loop needs
// a QCoreApplication: without one (command-line tools, core tests) the store counts as unavailable and nothing is
// created behind the caller's back.
#include "platform/credentials.h"

#include "notebook/secrets.h"
#include "notebook/settings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <chrono>
#include <utility>

namespace tessary {

namespace {

constexpr const char *SERVICE = "tessary-editor";
constexpr std::chrono::milliseconds CALL_LIMIT{2000};

QString to_q(const std::string &utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

struct JobResult
{
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    std::string secret;
};

// Runs a configured job to its end or to the time limit. A job that outlives the limit is abandoned: its
// connections die with the local loop, and it deletes itself whenever it does finish (auto-delete).
JobResult run_job(QKeychain::Job *job)
{
    JobResult result;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&result, &loop](QKeychain::Job *done) {
        result.finished = true;
        result.error = done->error();
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(done); read && done->error() == QKeychain::NoError) {
            QByteArray bytes = read->textData().toUtf8();
            result.secret.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            bytes.fill('\0');
        }
        loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    job->setAutoDelete(true);
    job->start();
    if (!result.finished) {
        limit.start(CALL_LIMIT);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return result;
}

template <typename JobType> JobType *make_job(const std::string &key)
{
    auto *job = new JobType(QString::fromLatin1(SERVICE));
    job->setInsecureFallback(false); // never a clear-text copy in a settings file
    job->setKey(to_q(key));
    return job;
}

class KeychainStore final : public CredentialStore
{
public:
    std::optional<std::string> read(const std::string &key) override
    {
        if (!QCoreApplication::instance())
            return std::nullopt;
        JobResult r = run_job(make_job<QKeychain::ReadPasswordJob>(key));
        if (!r.finished || r.error != QKeychain::NoError)
            return std::nullopt;
        return std::move(r.secret);
    }

    std::function<std::optional<std::string>()> begin_read(const std::string &key) override
    {
        if (!QCoreApplication::instance())
            return [] { return std::optional<std::string>(); };
        struct Pending
        {
            JobResult result;
            QEventLoop *waiting = nullptr;
        };
        auto pending = std::make_shared<Pending>();
        auto *job = make_job<QKeychain::ReadPasswordJob>(key);
        QObject::connect(job, &QKeychain::Job::finished, job, [pending](QKeychain::Job *done) {
            pending->result.finished = true;
            pending->result.error = done->error();
            if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(done); read && done->error() == QKeychain::NoError) {
                QByteArray bytes = read->textData().toUtf8();
                pending->result.secret.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            }
            if (pending->waiting)
                pending->waiting->quit();
        });
        job->setAutoDelete(true);
        job->start();
        // The job starts through a queued call: deliver just that one, so the request leaves now.
        QCoreApplication::sendPostedEvents(job, QEvent::MetaCall);
        const auto started = std::chrono::steady_clock::now();
        return [pending, started]() -> std::optional<std::string> {
            const auto left = CALL_LIMIT - std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - started);
            if (!pending->result.finished && left.count() > 0) {
                QEventLoop loop;
                QTimer limit;
                limit.setSingleShot(true);
                QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
                pending->waiting = &loop;
                limit.start(left);
                loop.exec(QEventLoop::ExcludeUserInputEvents);
                pending->waiting = nullptr;
            }
            if (!pending->result.finished || pending->result.error != QKeychain::NoError)
                return std::nullopt;
            return pending->result.secret;
        };
    }

    bool write(const std::string &key, const std::string &secret) override
    {
        if (!QCoreApplication::instance())
            return false;
        auto *job = make_job<QKeychain::WritePasswordJob>(key);
        job->setTextData(to_q(secret));
        JobResult r = run_job(job);
        return r.finished && r.error == QKeychain::NoError;
    }

    bool remove(const std::string &key) override
    {
        if (!QCoreApplication::instance())
            return false;
        JobResult r = run_job(make_job<QKeychain::DeletePasswordJob>(key));
        return r.finished && (r.error == QKeychain::NoError || r.error == QKeychain::EntryNotFound);
    }
};

std::unique_ptr<CredentialStore> &installed_store()
{
    static std::unique_ptr<CredentialStore> store;
    return store;
}

// Removes the legacy map's member for the path, writing the configuration only when there was one.
void drop_legacy_entry(const std::string &notebook_path)
{
    Json cfg = load_global_config();
    auto it = cfg.find("passwords");
    if (it == cfg.end() || !it->is_object() || !it->contains(notebook_path))
        return;
    it->erase(notebook_path);
    save_global_config(cfg);
}

// The store's answer, or else the legacy map's non-empty entry for the path.
std::optional<std::string> remembered_password(std::optional<std::string> stored, const std::string &notebook_path)
{
    if (stored)
        return stored;
    Json cfg = load_global_config();
    auto map = cfg.find("passwords");
    if (map == cfg.end() || !map->is_object())
        return std::nullopt;
    auto entry = map->find(notebook_path);
    if (entry == map->end() || !entry->is_string() || entry->get_ref<const std::string &>().empty())
        return std::nullopt;
    return entry->get<std::string>();
}

} // namespace

CredentialStore &credential_store()
{
    if (auto &store = installed_store())
        return *store;
    static KeychainStore desktop;
    return desktop;
}

void install_credential_store(std::unique_ptr<CredentialStore> store)
{
    installed_store() = std::move(store);
}

std::optional<std::string> get_remembered_password(const std::string &notebook_path)
{
    return PasswordLookup(notebook_path).collect();
}

PasswordLookup::PasswordLookup(std::string notebook_path)
    : _path(std::move(notebook_path)), _pending(credential_store().begin_read(_path))
{
}

const std::optional<std::string> &PasswordLookup::collect()
{
    if (!_answer)
        _answer = remembered_password(_pending(), _path);
    return *_answer;
}

bool remember_password(const std::string &notebook_path, const std::string &password)
{
    // A legacy entry is the only copy until the store has accepted the password. Accepted means read back: a
    // store without a default collection can answer a write with success and keep nothing.
    CredentialStore &store = credential_store();
    if (!store.write(notebook_path, password))
        return false;
    std::optional<std::string> back = store.read(notebook_path);
    const bool kept = back && *back == password;
    if (back)
        wipe(*back);
    if (!kept)
        return false;
    drop_legacy_entry(notebook_path);
    return true;
}

void forget_password(const std::string &notebook_path)
{
    credential_store().remove(notebook_path);
    drop_legacy_entry(notebook_path);
}

} // namespace tessary
