// Remembered passwords: lookup order, migration out of the legacy map, the "refused write keeps the legacy entry"
// rule, and the desktop store itself (a real Secret Service under scripts/with-keyring; unreachable or hung buses).
#include "notebook/paths.h"
#include "notebook/settings.h"
#include "platform/credentials.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace tessary;
using tessary::testing::TempDir;
using tessary::testing::TempHome;

namespace {

std::string random_suffix()
{
    std::mt19937_64 gen{std::random_device{}()};
    return std::to_string(gen());
}

std::string file_text(const fs::path &path)
{
    return read_file_bytes(path).value_or("<missing>");
}

class FakeStore final : public CredentialStore
{
public:
    std::map<std::string, std::string> entries;
    bool accept_writes = true;
    bool keep_writes = true;       // false: writes report success and store nothing (no default collection)
    std::set<std::string> refused; // keys whose writes fail
    int calls = 0;

    std::optional<std::string> read(const std::string &key) override
    {
        ++calls;
        auto it = entries.find(key);
        return it == entries.end() ? std::nullopt : std::optional(it->second);
    }
    bool write(const std::string &key, const std::string &secret) override
    {
        ++calls;
        if (!accept_writes || refused.contains(key))
            return false;
        if (keep_writes)
            entries[key] = secret;
        return true;
    }
    bool remove(const std::string &key) override
    {
        entries.erase(key);
        return true;
    }
};

const std::string NB_A = "/home/ana/Notas São Paulo.tessary";
const std::string NB_B = "/home/ana/b.tessary";

Json legacy_config()
{
    return Json{{"language", "en_US"},
                {"passwords", Json{{NB_A, "legacy-a"}, {NB_B, "legacy-b"}, {"/empty.tessary", ""}, {"/num", 5}}},
                {"last_file", NB_A}};
}

class RememberedPasswords : public ::testing::Test
{
protected:
    TempHome home;
    FakeStore *store = nullptr;

    void SetUp() override
    {
        auto fake = std::make_unique<FakeStore>();
        store = fake.get();
        install_credential_store(std::move(fake));
    }
    void TearDown() override { install_credential_store(nullptr); }
};

bool keyring_tests_enabled()
{
    const char *v = std::getenv("TESSARY_KEYRING_TESTS");
    return v && *v && std::string(v) != "0";
}

} // namespace

TEST_F(RememberedPasswords, StoreFirstThenNonEmptyLegacyText)
{
    save_global_config(legacy_config());
    store->entries[NB_B] = "stored-b";
    struct Case
    {
        std::string path;
        std::optional<std::string> expected;
    } cases[] = {
        {NB_A, "legacy-a"},
        {NB_B, "stored-b"},
        {"/empty.tessary", std::nullopt},
        {"/num", std::nullopt},
        {"/unknown.tessary", std::nullopt},
        {"/home/ana/notas são paulo.tessary", std::nullopt}, // the path text exactly
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(get_remembered_password(c.path), c.expected);
    }

    save_global_config(Json{{"passwords", Json::array({NB_A})}});
    EXPECT_EQ(get_remembered_password(NB_A), std::nullopt);
}

TEST_F(RememberedPasswords, RememberMovesTheLegacyEntryIntoTheStore)
{
    save_global_config(legacy_config());
    EXPECT_TRUE(remember_password(NB_A, "new-a"));
    EXPECT_EQ(store->entries[NB_A], "new-a");
    Json cfg = load_global_config();
    EXPECT_FALSE(cfg["passwords"].contains(NB_A));
    EXPECT_EQ(cfg["passwords"][NB_B], "legacy-b");
    EXPECT_EQ(cfg["language"], "en_US");
    EXPECT_EQ(cfg["last_file"], NB_A);
    EXPECT_EQ(get_remembered_password(NB_A), "new-a");
}

TEST_F(RememberedPasswords, RefusedWriteKeepsTheLegacyEntry)
{
    save_global_config(legacy_config());
    std::string before = file_text(global_config_path());
    store->accept_writes = false;
    EXPECT_FALSE(remember_password(NB_A, "new-a"));
    EXPECT_EQ(file_text(global_config_path()), before);
    EXPECT_EQ(get_remembered_password(NB_A), "legacy-a");
}

// A write is believed only once the password reads back: a store that answers every write with success and
// keeps nothing (a Secret Service without a default collection) remembers nothing, and the legacy entry stays.
TEST_F(RememberedPasswords, StoredOnlyWhenItReadsBack)
{
    const struct
    {
        bool accept, keep;
        bool remembered;
    } cases[] = {{true, true, true}, {true, false, false}, {false, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.accept) + std::to_string(c.keep));
        save_global_config(legacy_config());
        store->entries.clear();
        store->accept_writes = c.accept;
        store->keep_writes = c.keep;
        EXPECT_EQ(remember_password(NB_A, "nova"), c.remembered);
        EXPECT_EQ(load_global_config()["passwords"].contains(NB_A), !c.remembered);
        EXPECT_EQ(get_remembered_password(NB_A), c.remembered ? "nova" : "legacy-a");
    }
}

TEST_F(RememberedPasswords, ConfigurationIsWrittenOnlyWhenItHadAnEntry)
{
    EXPECT_TRUE(remember_password(NB_A, "pw"));
    forget_password(NB_B);
    EXPECT_FALSE(fs::exists(global_config_path()));

    forget_password(NB_A);
    EXPECT_TRUE(store->entries.empty());
    EXPECT_EQ(get_remembered_password(NB_A), std::nullopt);
}

TEST_F(RememberedPasswords, ForgetRemovesBothPlaces)
{
    save_global_config(legacy_config());
    store->entries[NB_A] = "stored-a";
    forget_password(NB_A);
    EXPECT_FALSE(store->entries.contains(NB_A));
    EXPECT_FALSE(load_global_config()["passwords"].contains(NB_A));
    EXPECT_EQ(get_remembered_password(NB_A), std::nullopt);
    EXPECT_EQ(get_remembered_password(NB_B), "legacy-b");
}

// The legacy map moved into the store: an entry leaves the file only once the store holds a password for its path.
TEST_F(RememberedPasswords, LegacyMapMovesIntoTheStore)
{
    struct Case
    {
        const char *name;
        std::function<void(FakeStore &)> prepare;
        std::vector<std::string> left;             // paths still in the legacy map, besides the two without text
        std::map<std::string, std::string> stored; // the store afterwards
    } cases[] = {
        {"the store keeps both", [](FakeStore &) {}, {}, {{NB_A, "legacy-a"}, {NB_B, "legacy-b"}}},
        {"the store refuses writes", [](FakeStore &f) { f.accept_writes = false; }, {NB_A, NB_B}, {}},
        {"the store answers yes and keeps nothing", [](FakeStore &f) { f.keep_writes = false; }, {NB_A, NB_B}, {}},
        {"one path refused", [](FakeStore &f) { f.refused.insert(NB_B); }, {NB_B}, {{NB_A, "legacy-a"}}},
        {"the store holds a newer password",
         [](FakeStore &f) { f.entries[NB_B] = "stored-b"; },
         {},
         {{NB_A, "legacy-a"}, {NB_B, "stored-b"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        save_global_config(legacy_config());
        const std::string before = file_text(global_config_path());
        *store = FakeStore{};
        c.prepare(*store);
        const std::map<std::string, std::string> lookups_before{{NB_A, *get_remembered_password(NB_A)},
                                                                {NB_B, *get_remembered_password(NB_B)}};

        EXPECT_EQ(move_legacy_passwords(), 2 - c.left.size());
        EXPECT_EQ(store->entries, c.stored);
        Json expected = legacy_config();
        for (const std::string &path : {NB_A, NB_B})
            if (std::find(c.left.begin(), c.left.end(), path) == c.left.end())
                expected["passwords"].erase(path);
        EXPECT_EQ(load_global_config(), expected); // other members and entries without a password stay
        const std::string after = file_text(global_config_path());
        if (c.left.empty()) {
            EXPECT_THAT(after, ::testing::Not(::testing::HasSubstr("legacy-")));
        }
        if (c.left.size() == 2) {
            EXPECT_EQ(after, before); // not written at all
        }
        // Every path still opens with the password it opened with before.
        for (const auto &[path, password] : lookups_before)
            EXPECT_EQ(get_remembered_password(path), password) << path;
    }
}

TEST_F(RememberedPasswords, NothingToMoveAsksTheStoreNothing)
{
    const Json configs[] = {
        Json::object(),
        Json{{"language", "pt_BR"}},
        Json{{"passwords", Json::array({NB_A})}},
        Json{{"passwords", Json{{"/empty.tessary", ""}, {"/num", 5}}}},
    };
    EXPECT_EQ(move_legacy_passwords(), 0u); // no file at all
    EXPECT_FALSE(fs::exists(global_config_path()));
    for (const Json &cfg : configs) {
        SCOPED_TRACE(cfg.dump());
        save_global_config(cfg);
        const std::string before = file_text(global_config_path());
        EXPECT_EQ(move_legacy_passwords(), 0u);
        EXPECT_EQ(store->calls, 0);
        EXPECT_EQ(file_text(global_config_path()), before);
    }
}

// A writer that changed an entry while the store was asked keeps its change: only what was moved leaves.
TEST_F(RememberedPasswords, AnEntryChangedMeanwhileStays)
{
    class ChangingStore final : public CredentialStore
    {
    public:
        std::map<std::string, std::string> entries;
        std::optional<std::string> read(const std::string &key) override
        {
            auto it = entries.find(key);
            return it == entries.end() ? std::nullopt : std::optional(it->second);
        }
        bool write(const std::string &key, const std::string &secret) override
        {
            entries[key] = secret;
            // Someone else writes the configuration while the store works.
            Json cfg = load_global_config();
            cfg["passwords"][NB_B] = "changed-b";
            cfg["theirs"] = true;
            save_global_config(cfg);
            return true;
        }
        bool remove(const std::string &key) override { return entries.erase(key) > 0; }
    };
    install_credential_store(std::make_unique<ChangingStore>());
    save_global_config(legacy_config());
    EXPECT_EQ(move_legacy_passwords(), 1u);
    const Json cfg = load_global_config();
    EXPECT_FALSE(cfg["passwords"].contains(NB_A));
    EXPECT_EQ(cfg["passwords"][NB_B], "changed-b");
    EXPECT_EQ(cfg["theirs"], true);
}

// ---- the desktop's store, through a real Secret Service

class DesktopStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!keyring_tests_enabled())
            GTEST_SKIP() << "run under scripts/with-keyring (TESSARY_KEYRING_TESTS=1)";
        install_credential_store(nullptr);
    }
    std::string key = "/home/usuário/Cadernos ✓/" + random_suffix() + ".tessary";
};

TEST_F(DesktopStore, StoreReadOverwriteDelete)
{
    CredentialStore &store = credential_store();
    EXPECT_EQ(store.read(key), std::nullopt);
    EXPECT_TRUE(store.write(key, "sênha 🔑 ü"));
    EXPECT_EQ(store.read(key), "sênha 🔑 ü");
    EXPECT_TRUE(store.write(key, "outra"));
    EXPECT_EQ(store.read(key), "outra");
    EXPECT_EQ(store.read(key + "x"), std::nullopt); // keys are exact
    EXPECT_TRUE(store.remove(key));
    EXPECT_EQ(store.read(key), std::nullopt);
    EXPECT_TRUE(store.remove(key)); // nothing there is no failure
}

// The lookup started ahead of other work answers as get_remembered_password does, once the store has answered.
TEST_F(DesktopStore, LookupStartedEarlyCollectsTheStoredPassword)
{
    TempHome home;
    ASSERT_TRUE(credential_store().write(key, "cedo ✓"));
    PasswordLookup lookup(key);
    PasswordLookup missing(key + "-none");
    save_global_config(Json{{"passwords", Json{{key + "-none", "do mapa"}}}});
    EXPECT_EQ(lookup.collect(), "cedo ✓");
    EXPECT_EQ(lookup.collect(), "cedo ✓"); // the same answer again, without asking the store
    EXPECT_EQ(missing.collect(), "do mapa");
    EXPECT_TRUE(credential_store().remove(key));
}

TEST_F(DesktopStore, LegacyFallbackAndMigration)
{
    TempHome home;
    save_global_config(Json{{"passwords", Json{{key, "legado"}, {"/other", "x"}}}});
    EXPECT_EQ(get_remembered_password(key), "legado");

    EXPECT_TRUE(remember_password(key, "nova ç"));
    EXPECT_FALSE(load_global_config()["passwords"].contains(key));
    EXPECT_EQ(credential_store().read(key), "nova ç");
    EXPECT_EQ(get_remembered_password(key), "nova ç");

    save_global_config(Json{{"passwords", Json{{key, "legado"}}}});
    forget_password(key);
    EXPECT_EQ(credential_store().read(key), std::nullopt);
    EXPECT_FALSE(load_global_config()["passwords"].contains(key));
    EXPECT_EQ(get_remembered_password(key), std::nullopt);
}

TEST_F(DesktopStore, LegacyMapMovesIntoTheStore)
{
    TempHome home;
    const std::string other = key + "-outro";
    save_global_config(Json{{"language", "en_US"},
                            {"passwords", Json{{key, "legado ç 🔑"}, {other, "segundo"}, {key + "-vazio", ""}}}});
    EXPECT_EQ(move_legacy_passwords(), 2u);
    EXPECT_EQ(credential_store().read(key), "legado ç 🔑");
    EXPECT_EQ(credential_store().read(other), "segundo");
    const std::string file = file_text(global_config_path());
    EXPECT_THAT(file, ::testing::Not(::testing::HasSubstr("segundo")));
    EXPECT_THAT(file, ::testing::Not(::testing::HasSubstr("legado")));
    EXPECT_EQ(load_global_config(), (Json{{"language", "en_US"}, {"passwords", Json{{key + "-vazio", ""}}}}));
    EXPECT_EQ(get_remembered_password(key), "legado ç 🔑");
    EXPECT_EQ(move_legacy_passwords(), 0u); // nothing left to move
    EXPECT_TRUE(credential_store().remove(key));
    EXPECT_TRUE(credential_store().remove(other));
}

// The editor moves them at start, once its window is up; until then and after, the notebook's password is found.
TEST_F(DesktopStore, TheEditorMovesThemAtStart)
{
    TempHome home;
    save_global_config(Json{{"passwords", Json{{key, "do editor"}}}});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", QString::fromStdString(path_to_utf8(home.path())));
    // Each start tries once; a store that did not answer within its bound (a machine under heavy load) leaves the
    // entry for the next start, which is what a second start here is.
    std::string errors;
    for (int start = 0; start < 3 && load_global_config()["passwords"].contains(key); ++start) {
        QProcess editor;
        editor.setProcessEnvironment(env);
        editor.start(QString::fromStdString(std::string(TESSARY_BINARY_DIR) + "/app/tessary-editor"), {});
        ASSERT_TRUE(editor.waitForStarted(30000));
        // Bounded wait for the start's work, like any awaited event; the editor then sits in its first Open dialog.
        QElapsedTimer waited;
        waited.start();
        while (load_global_config()["passwords"].contains(key) && waited.elapsed() < 20000 &&
               editor.state() == QProcess::Running)
            editor.waitForFinished(100);
        editor.kill();
        editor.waitForFinished(30000);
        errors += editor.readAllStandardError().toStdString();
    }
    EXPECT_FALSE(load_global_config()["passwords"].contains(key)) << errors;
    EXPECT_EQ(credential_store().read(key), "do editor");
    EXPECT_TRUE(credential_store().remove(key));
}

// ---- stores that cannot serve; each runs in a child process, since the session bus is chosen once per process

namespace {

// Exit code 0 when every call failed quietly within its limit.
int unreachable_bus_child()
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessary-bus", 1);
    TempHome home;
    save_global_config(Json{{"passwords", Json{{"/nb", "legacy"}}}});
    QElapsedTimer timer;
    timer.start();
    CredentialStore &store = credential_store();
    if (store.write("/nb", "pw"))
        return 1;
    if (store.read("/nb"))
        return 2;
    if (remember_password("/nb", "pw"))
        return 3;
    if (get_remembered_password("/nb") != "legacy")
        return 4;
    if (timer.elapsed() > 1500)
        return 5;
    // Nothing moves: the entry stays in the file, which is not written, and is still found.
    const std::string before = file_text(global_config_path());
    if (move_legacy_passwords() != 0)
        return 6;
    if (file_text(global_config_path()) != before)
        return 7;
    if (get_remembered_password("/nb") != "legacy")
        return 8;
    return 0;
}

int hung_service_child()
{
    // A bus socket that accepts connections and never says a word.
    const TempDir dir{"tessary-bus"};
    fs::path sock_path = dir / "bus";
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
    if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(sock, 16) != 0)
        return 10;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + sock_path.string()).c_str(), 1);

    QElapsedTimer timer;
    timer.start();
    bool wrote = credential_store().write("/nb", "pw");
    qint64 took = timer.elapsed();
    if (wrote)
        return 11;
    if (took < 1900 || took > 3500)
        return 12;
    // The abandoned job finishes once the bus goes away and deletes itself; nothing may touch the gone loop.
    ::close(sock);
    QElapsedTimer drain;
    drain.start();
    while (drain.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return 0;
}

// A private session bus (dbus-daemon) whose only service file, if any, offers the Secret Service's name with the
// given command; stopped, with whatever it started, when the object goes.
class PrivateBus
{
public:
    explicit PrivateBus(const std::string &exec) : dir_(fs::temp_directory_path() / ("tessary-bus-" + random_suffix()))
    {
        fs::create_directories(dir_ / "services");
        if (!exec.empty()) {
            std::ofstream(dir_ / "services" / "org.freedesktop.secrets.service")
                << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sh -c 'echo $$ > "
                << (dir_ / "started.pid").string() << "; exec " << exec << "'\n";
        }
        std::ofstream(dir_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << (dir_ / "bus").string() << "</listen><servicedir>" << (dir_ / "services").string()
            << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        const std::string command = "dbus-daemon --fork --print-pid --config-file=" + (dir_ / "bus.conf").string();
        if (FILE *out = ::popen(command.c_str(), "r")) {
            if (std::fscanf(out, "%d", &pid_) != 1)
                pid_ = -1;
            ::pclose(out);
        }
        address_ = "unix:path=" + (dir_ / "bus").string();
    }
    ~PrivateBus()
    {
        if (pid_ > 0)
            ::kill(pid_, SIGTERM);
        int started = -1;
        if (std::ifstream in(dir_ / "started.pid"); in >> started && started > 0)
            ::kill(started, SIGTERM);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    bool running() const { return pid_ > 0; }
    const std::string &address() const { return address_; }

private:
    fs::path dir_;
    std::string address_;
    int pid_ = -1;
};

// Exit code 0 when, on a bus where nothing answers for the Secret Service, every call failed quietly and together
// took less than one 2 s bound: one short wait for the service to come up, then no more.
int no_service_child(const char *exec)
{
    PrivateBus bus(exec);
    if (!bus.running())
        return 20;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    TempHome home;
    save_global_config(Json{{"passwords", Json{{"/nb", "legacy"}}}});
    QElapsedTimer timer;
    timer.start();
    PasswordLookup early("/nb");
    if (early.collect() != "legacy")
        return 21;
    if (get_remembered_password("/nb") != "legacy")
        return 22;
    if (remember_password("/nb", "pw"))
        return 23;
    if (credential_store().read("/nb"))
        return 24;
    forget_password("/other");
    if (timer.elapsed() > 1500)
        return 25;
    return 0;
}

} // namespace

// Buses without a Secret Service that answers: nobody can provide the name, the one that could fails to start, or
// it starts and never takes the name (the last one used to cost the whole 2 s bound at every call).
TEST(UnavailableStore, NoServiceOnTheBusCostsNoFullWait)
{
    if (std::system("command -v dbus-daemon >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "dbus-daemon is not installed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        const char *name;
        const char *exec; // the service file's command; "" for no service file
    } cases[] = {
        {"nothing provides the name", ""},
        {"the service fails to start", "/bin/false"},
        {"the service starts and never takes the name", "sleep 60"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(std::exit(no_service_child(c.exec)), ::testing::ExitedWithCode(0), ::testing::_);
    }
}

TEST(UnavailableStore, UnreachableBusFailsFastAndQuietly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(unreachable_bus_child()), ::testing::ExitedWithCode(0), ::testing::IsEmpty());
}

TEST(UnavailableStore, HungServiceIsAbandonedAfterTwoSeconds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(hung_service_child()), ::testing::ExitedWithCode(0), ::testing::_);
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv); // the store's local event loops need one
    return RUN_ALL_TESTS();
}
