// Remembered passwords: the desktop's credential store through QtKeychain (service "tessary-editor", one entry per
// notebook path), with the legacy `passwords` map of the global configuration read as a fallback.
//
// QtKeychain jobs are asynchronous; each call here runs its job in a local event loop bounded at 2 seconds, since a
// Secret Service that owns its bus name but never answers would otherwise hold the caller for 50 s. The loop needs
// a QCoreApplication: without one (command-line tools, core tests) the store counts as unavailable and nothing is
// created behind the caller's back.
//
// On Linux the Secret Service's bus name is watched beside the first job (GIO, asynchronously): when nobody owns
// it, the bus is starting one on demand, and an activation that has not brought it up within half a second is not
// waited for to the end of the 2 s bound (a hung activation would otherwise cost 2 s at every open).
#if TESSARY_HAVE_GIO
#include <gio/gio.h> // before Qt, whose `signals` keyword would rename a member of GIO's structures
#endif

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
#include <memory>
#include <utility>
#include <vector>

namespace tessary {

namespace {

constexpr const char *SERVICE = "tessary-editor";
constexpr std::chrono::milliseconds CALL_LIMIT{2000};
// Time given to a Secret Service started on demand to take its bus name (gnome-keyring: about 0.1 s).
constexpr std::chrono::milliseconds ACTIVATION_GRACE{500};

QString to_q(const std::string &utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Whether anything owns the Secret Service's bus name, as last heard from the bus.
class ServicePresence
{
public:
    enum class State
    {
        Unknown, // not asked, no answer yet (a bus that never answers stays here), or no way to ask
        Owned,
        NotOwned // no owner, or no session bus at all
    };

    static ServicePresence &instance()
    {
        static ServicePresence presence;
        return presence;
    }

    // Starts watching the name (once per process); answers arrive through the event loop.
    void start()
    {
#if TESSARY_HAVE_GIO
        if (_started)
            return;
        _started = true;
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, &ServicePresence::on_bus, this);
#endif
    }

    State state() const
    {
        return _state;
    }
    // How long a job may wait for the service to come up: the grace, or nothing once a wait in this process has
    // seen the grace pass without an owner (the activation is hanging; until the name appears, calls fail at once).
    std::chrono::milliseconds activation_limit() const
    {
        return _activation_failed ? std::chrono::milliseconds(0) : ACTIVATION_GRACE;
    }
    void activation_timed_out()
    {
        _activation_failed = _state == State::NotOwned;
    }
    std::function<void()> on_change; // set while a caller waits

private:
    void set(State state)
    {
        _state = state;
        if (state == State::Owned)
            _activation_failed = false;
        if (on_change)
            on_change();
    }

#if TESSARY_HAVE_GIO
    static void on_bus(GObject *, GAsyncResult *result, gpointer self)
    {
        auto *presence = static_cast<ServicePresence *>(self);
        GError *error = nullptr;
        GDBusConnection *bus = g_bus_get_finish(result, &error);
        if (!bus) {
            g_clear_error(&error);
            presence->set(State::NotOwned);
            return;
        }
        // Watching does not start the service; the store's own calls do that. The connection is kept for the
        // watch, for the life of the process.
        g_bus_watch_name_on_connection(
            bus, "org.freedesktop.secrets", G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection *, const gchar *, const gchar *, gpointer p) {
                static_cast<ServicePresence *>(p)->set(State::Owned);
            },
            [](GDBusConnection *, const gchar *, gpointer p) {
                static_cast<ServicePresence *>(p)->set(State::NotOwned);
            },
            presence, nullptr);
    }

    bool _started = false;
#endif
    State _state = State::Unknown;
    bool _activation_failed = false;
};

struct JobResult
{
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    std::string secret;
};

// A started job's answer, filled in when it finishes; shared with the job's finished handler, which may outlive
// the caller's wait.
struct PendingJob
{
    JobResult result;
    QEventLoop *waiting = nullptr;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// Starts a configured job. A job that outlives its caller's wait is abandoned: it deletes itself whenever it does
// finish (auto-delete), and its answer goes into the shared record only.
std::shared_ptr<PendingJob> start_job(QKeychain::Job *job)
{
    ServicePresence::instance().start();
    auto pending = std::make_shared<PendingJob>();
    QObject::connect(job, &QKeychain::Job::finished, job, [pending](QKeychain::Job *done) {
        pending->result.finished = true;
        pending->result.error = done->error();
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(done);
            read && done->error() == QKeychain::NoError) {
            QByteArray bytes = read->textData().toUtf8();
            pending->result.secret.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            bytes.fill('\0');
        }
        if (pending->waiting)
            pending->waiting->quit();
    });
    job->setAutoDelete(true);
    job->start();
    // The job starts through a queued call: deliver just that one, so the request leaves now.
    QCoreApplication::sendPostedEvents(job, QEvent::MetaCall);
    return pending;
}

// Runs the event loop until the job has finished or its time is up: 2 s from its start while a Secret Service
// owns the name (or the bus has not said), the activation grace while none does (none at all once a grace has
// passed without one in this process).
JobResult &wait_for(PendingJob &pending)
{
    ServicePresence &presence = ServicePresence::instance();
    while (!pending.result.finished) {
        const bool not_owned = presence.state() == ServicePresence::State::NotOwned;
        const auto limit = not_owned ? presence.activation_limit() : CALL_LIMIT;
        const auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - pending.started);
        if (left.count() <= 0) {
            if (not_owned)
                presence.activation_timed_out();
            break;
        }
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        pending.waiting = &loop;
        presence.on_change = [&loop] { loop.quit(); }; // the limit may have changed
        timer.start(left);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        presence.on_change = nullptr;
        pending.waiting = nullptr;
    }
    return pending.result;
}

JobResult run_job(QKeychain::Job *job)
{
    return wait_for(*start_job(job));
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
        std::shared_ptr<PendingJob> pending = start_job(make_job<QKeychain::ReadPasswordJob>(key));
        return [pending]() -> std::optional<std::string> {
            const JobResult &r = wait_for(*pending);
            if (!r.finished || r.error != QKeychain::NoError)
                return std::nullopt;
            return r.secret;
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

std::size_t move_legacy_passwords()
{
    Json cfg = load_global_config();
    auto map = cfg.find("passwords");
    if (map == cfg.end() || !map->is_object())
        return 0;
    struct Entry
    {
        std::string path, password;
    };
    std::vector<Entry> stored; // entries whose password the store now holds
    CredentialStore &store = credential_store();
    for (auto &[path, entry] : map->items()) {
        if (!entry.is_string() || entry.get_ref<const std::string &>().empty())
            continue; // no password: the lookup passes it by
        std::string &password = entry.get_ref<std::string &>();
        std::optional<std::string> back = store.read(path);
        // A store entry is what the lookup finds first: the legacy one is never read while it is there.
        bool kept = back.has_value();
        if (!kept && store.write(path, password)) {
            back = store.read(path);
            kept = back && *back == password;
        }
        if (back)
            wipe(*back);
        if (kept)
            stored.push_back({path, password});
        wipe(password);
    }
    if (stored.empty())
        return 0;
    // Read anew just before the write: only the entries moved go, and only while they still hold what was moved.
    Json fresh = load_global_config();
    std::size_t moved = 0;
    if (auto now = fresh.find("passwords"); now != fresh.end() && now->is_object()) {
        for (const Entry &e : stored) {
            auto entry = now->find(e.path);
            if (entry == now->end() || !entry->is_string() || entry->get_ref<const std::string &>() != e.password)
                continue;
            wipe(entry->get_ref<std::string &>());
            now->erase(e.path);
            ++moved;
        }
    }
    for (Entry &e : stored)
        wipe(e.password);
    if (moved)
        save_global_config(fresh);
    return moved;
}

} // namespace tessary
