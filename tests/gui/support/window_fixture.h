// One window per test: a temporary HOME, a fake credential store, stand-ins for the default program and the
// browser, and scripted prompts. Construct the fixture, script what the start asks, then open().
#pragma once

#include "app/quillstack_app.h"
#include "platform/credentials.h"
#include "tests/gui/support/scripted_prompts.h"

#include <QTemporaryDir>
#include <QUrl>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessary::testing {

// Shared by the fixture and the store it installs.
struct FakeCredentials
{
    std::map<std::string, std::string> entries;
    bool accept_writes = true;
    int writes = 0;
};

class FakeCredentialStore final : public CredentialStore
{
public:
    explicit FakeCredentialStore(std::shared_ptr<FakeCredentials> data) : _data(std::move(data)) {}
    std::optional<std::string> read(const std::string &key) override;
    bool write(const std::string &key, const std::string &secret) override;
    bool remove(const std::string &key) override;

private:
    std::shared_ptr<FakeCredentials> _data;
};

class WindowFixture
{
public:
    WindowFixture();
    ~WindowFixture();
    WindowFixture(const WindowFixture &) = delete;
    WindowFixture &operator=(const WindowFixture &) = delete;

    // Builds the window with the scripted prompts, as started with start_file on the command line when given,
    // and with start_load as the start's read-ahead when given. The 100 ms Open dialog of a start without a
    // notebook is stopped unless keep_start_timer.
    QuillstackApp &open(bool keep_start_timer = false, std::optional<std::string> start_file = std::nullopt,
                        std::unique_ptr<StartLoad> start_load = nullptr);
    // Shows the window and waits until it is exposed and active (needed for keys and mouse).
    bool show();
    // Destroys the window (the prompts go with it).
    void close_window();

    ScriptedPrompts &prompts() { return *_prompts; }
    QuillstackApp &w() { return *window; }

    std::filesystem::path home() const;
    // A path under a work folder in the temporary home (created).
    std::filesystem::path path(const std::string &relative) const;
    static QString q(const std::filesystem::path &p);

    Json global_config() const;
    void write_global_config(const Json &cfg) const;
    // A notebook file from its JSON text, plain or encrypted.
    void write_notebook(const std::filesystem::path &file, const std::string &json, const std::string &password = "");
    Json read_notebook(const std::filesystem::path &file, const std::string &password = "") const;

    std::shared_ptr<FakeCredentials> credentials = std::make_shared<FakeCredentials>();
    std::vector<std::filesystem::path> opened_files;
    std::vector<QUrl> opened_urls;
    std::unique_ptr<QuillstackApp> window;

private:
    QTemporaryDir _home;
    QByteArray _old_home, _old_profile, _old_runtime;
    std::unique_ptr<ScriptedPrompts> _pending = std::make_unique<ScriptedPrompts>();
    ScriptedPrompts *_prompts = _pending.get();
};

// The window's title as the desktop shows it: its "[*]" an asterisk while there are unsaved changes, else nothing.
inline QString shown_title(const QWidget &w)
{
    QString title = w.windowTitle();
    title.replace(QStringLiteral("[*]"), w.isWindowModified() ? QStringLiteral("*") : QString());
    return title;
}

} // namespace tessary::testing
