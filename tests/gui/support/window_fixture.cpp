// The per-test window fixture and its fakes.
#include "tests/gui/support/window_fixture.h"

#include "app/spelling.h"

#include "notebook/notebook_file.h"
#include "notebook/settings.h"
#include "notebook/strings.h"
#include "platform/desktop.h"
#include "platform/qt_text.h"

#include <QStandardPaths>
#include <QTest>

#include <fstream>

namespace fs = std::filesystem;

namespace tessary::testing {

std::optional<std::string> FakeCredentialStore::read(const std::string &key)
{
    auto it = _data->entries.find(key);
    if (it == _data->entries.end())
        return std::nullopt;
    return it->second;
}

// Counts attempts, refused ones included. Clearing accept_writes simulates a store that fails, and
// the old entry then stays as it was.
bool FakeCredentialStore::write(const std::string &key, const std::string &secret)
{
    ++_data->writes;
    if (!_data->accept_writes)
        return false;
    _data->entries[key] = secret;
    return true;
}

bool FakeCredentialStore::remove(const std::string &key)
{
    return _data->entries.erase(key) > 0;
}

// Changes state of the whole process (environment, credential store, file opener, locale), so only
// one fixture should be alive at a time. It must exist before code that looks up these folders
// runs.
WindowFixture::WindowFixture()
{
    _old_home = qgetenv("HOME");
    _old_profile = qgetenv("USERPROFILE");
    qputenv("HOME", _home.path().toUtf8());
    qputenv("USERPROFILE", _home.path().toUtf8());
    // The per-user data folders (recovery copies) under the temporary home too, whatever XDG_* says.
    QStandardPaths::setTestModeEnabled(true);
    // The runtime folder of this test alone (the notebook locks live there), private as the desktop makes it.
    _old_runtime = qgetenv("XDG_RUNTIME_DIR");
    const fs::path runtime = qstring_to_path(_home.path()) / "run";
    fs::create_directories(runtime);
    // Replaces the mode instead of adding to it, so the group and others have no access whatever
    // the umask was.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    qputenv("XDG_RUNTIME_DIR", path_to_qstring(runtime).toUtf8());
    install_credential_store(std::make_unique<FakeCredentialStore>(credentials));
    // Records the path and reports success without starting a program. The lambda holds this,
    // which is why the destructor has to remove it.
    set_file_opener_for_testing([this](const fs::path &p) -> std::expected<void, Error> {
        opened_files.push_back(p);
        return {};
    });
    init_locale("pt_BR");
}

// The window goes first, while the fake store, the opener and the temporary folders it may use on
// closing are still in place.
WindowFixture::~WindowFixture()
{
    window.reset();
    set_file_opener_for_testing({});
    install_credential_store(nullptr);
    qputenv("HOME", _old_home);
    qputenv("USERPROFILE", _old_profile);
    // A null array means the variable was not set before; it is then removed again, not left as an
    // empty string.
    if (_old_runtime.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", _old_runtime);
}

// Moves _pending into the new window. When a window is already open, the new one is built
// completely before the old one is destroyed.
QuillstackApp &WindowFixture::open(bool keep_start_timer, std::optional<std::string> start_file,
                                   std::unique_ptr<StartLoad> start_load)
{
    window =
        std::make_unique<QuillstackApp>(std::move(_pending), nullptr, std::move(start_file), std::move(start_load));
    window->_url_opener = [this](const QUrl &u) { opened_urls.push_back(u); };
    // Spelling marks come from a dictionary read on a job of its own, at a moment no test could count on: the
    // window tests see the editor without them unless they turn them on (tests/gui/test_spelling.cpp does).
    window->_spelling->use_language(QString());
    // Stopped before the caller gets to run the event loop, so the timer cannot fire in the middle
    // of a test.
    if (!keep_start_timer)
        window->_start_open_timer.stop();
    return *window;
}

// Both waits run the event loop and give up after Qt's default timeout, which makes the result
// false.
bool WindowFixture::show()
{
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowExposed(window.get()) && QTest::qWaitForWindowActive(window.get());
}

void WindowFixture::close_window()
{
    window.reset();
}

fs::path WindowFixture::home() const
{
    return qstring_to_path(_home.path());
}

// Creates the parent folders but not the file: "fotos/praia.png" gives work/fotos/praia.png under
// the home, with fotos already there.
fs::path WindowFixture::path(const std::string &relative) const
{
    fs::path p = home() / "work" / path_from_utf8(relative);
    fs::create_directories(p.parent_path());
    return p;
}

QString WindowFixture::q(const fs::path &p)
{
    return path_to_qstring(p);
}

Json WindowFixture::global_config() const
{
    return load_global_config();
}

void WindowFixture::write_global_config(const Json &cfg) const
{
    save_global_config(cfg);
}

// Parses first and saves through the program's own writer. When the JSON does not parse, the check
// fails the test and returns before anything is written.
void WindowFixture::write_notebook(const fs::path &file, const std::string &json, const std::string &password)
{
    auto doc = parse_notebook(json);
    QVERIFY2(doc.has_value(), "test notebook JSON must parse");
    fs::create_directories(file.parent_path());
    auto r = save_tessary(file, *doc, password);
    QVERIFY2(r.has_value(), "test notebook must be written");
}

// A null value means the file could not be loaded. Parsing is told not to throw, so bad text would
// give a discarded value instead.
Json WindowFixture::read_notebook(const fs::path &file, const std::string &password) const
{
    auto doc = load_tessary(file, password);
    if (!doc)
        return Json();
    return Json::parse(serialize_notebook(*doc), nullptr, false);
}

} // namespace tessary::testing
