// Remembered passwords: the desktop's credential store, with the legacy `passwords` map as read fallback.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessary {

// What a credential store offers; every call is quiet and bounded in time.
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;
    virtual std::optional<std::string> read(const std::string &key) = 0;
    virtual bool write(const std::string &key, const std::string &secret) = 0; // true when the store accepted it
    virtual bool remove(const std::string &key) = 0;
    // Starts a read and hands back what collects its answer; the desktop's store sends the request at once, so it
    // travels while the caller works. By default the read happens at collection.
    virtual std::function<std::optional<std::string>()> begin_read(const std::string &key)
    {
        return [this, key] { return read(key); };
    }
};

// The store in use: the desktop's one unless a test installed another.
CredentialStore &credential_store();
void install_credential_store(std::unique_ptr<CredentialStore> store); // nullptr restores the desktop's one

std::optional<std::string> get_remembered_password(const std::string &notebook_path);

// get_remembered_password in two halves: constructing it starts the store's read, collect() waits for what is
// left of the store's 2 s bound and falls back to the legacy map. Open starts it before reading the file and
// collects it after parsing.
class PasswordLookup
{
public:
    explicit PasswordLookup(std::string notebook_path);
    PasswordLookup(const PasswordLookup &) = delete;
    PasswordLookup &operator=(const PasswordLookup &) = delete;
    // The remembered password, or none; the same answer on every call.
    const std::optional<std::string> &collect();

private:
    std::string _path;
    std::function<std::optional<std::string>()> _pending;
    std::optional<std::optional<std::string>> _answer;
};
// Stores the password and reads it back; removes a legacy entry only when the store gave the same password back.
// Returns whether it was stored.
bool remember_password(const std::string &notebook_path, const std::string &password);
void forget_password(const std::string &notebook_path);

// Moves the clear-text entries of the legacy password map (global configuration) into the credential store: an
// entry leaves the file once the store gives its password back (or already holds one for that path, which the
// lookup reads first); entries the store refuses stay, and the lookup still reads them. Returns how many left the
// file. Asks the store nothing when the map holds no password.
std::size_t move_legacy_passwords();

} // namespace tessary
