// Remembered passwords: the desktop's credential store, with the legacy `passwords` map as read fallback.
#pragma once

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
};

// The store in use: the desktop's one unless a test installed another.
CredentialStore &credential_store();
void install_credential_store(std::unique_ptr<CredentialStore> store); // nullptr restores the desktop's one

std::optional<std::string> get_remembered_password(const std::string &notebook_path);
// Stores the password; removes a legacy entry only when the store accepted it. Returns whether it was stored.
bool remember_password(const std::string &notebook_path, const std::string &password);
void forget_password(const std::string &notebook_path);

} // namespace tessary
