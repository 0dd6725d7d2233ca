// Keeping passwords and plain text out of crash dumps and freed memory.
#pragma once

#include <optional>
#include <string>

namespace tessary {

// Turns core dumps off for this process (no core file, and on Linux no ptrace attach by other users' tools);
// called first thing at start by both programs. False when the system refused.
bool disable_core_dumps();

// Overwrites the text's bytes (the compiler may not drop it) and empties it.
void wipe(std::string &secret);

// Wipes the text it watches when the scope ends, however it ends.
class WipeOnExit
{
public:
    explicit WipeOnExit(std::string &secret) : _secret(secret) {}
    WipeOnExit(const WipeOnExit &) = delete;
    WipeOnExit &operator=(const WipeOnExit &) = delete;
    ~WipeOnExit() { wipe(_secret); }

private:
    std::string &_secret;
};

// The active password, or "" for none, without a copy that would stay behind unwiped.
inline const std::string &password_or_empty(const std::optional<std::string> &password)
{
    static const std::string none;
    return password ? *password : none;
}

// Wipes and drops the held password.
inline void wipe(std::optional<std::string> &password)
{
    if (password)
        wipe(*password);
    password.reset();
}

} // namespace tessary
