// A save whose write runs on a worker thread, and the window's modified flag that such a save consults.
#pragma once

#include "notebook/error.h"
#include "notebook/file_identity.h"

#include <cstdint>
#include <expected>
#include <string>
#include <thread>

namespace tessary {

// The window's modified flag, counting every time it is set: a save writing in the background clears it only
// when nothing changed after the document was frozen.
class ModifiedFlag
{
public:
    ModifiedFlag &operator=(bool value)
    {
        if (value)
            ++_changes;
        _value = value;
        return *this;
    }
    operator bool() const { return _value; }
    std::uint64_t changes() const { return _changes; }

private:
    bool _value = false;
    std::uint64_t _changes = 0;
};

// One running save: the worker serialises and writes what the window's thread froze; the window takes the outcome.
struct BackgroundSave
{
    std::uint64_t serial = 0;  // tells this save's notice from an earlier one's
    std::string path;          // the notebook's path text when the save began
    std::uint64_t changes = 0; // the modified flag's count when the document was frozen
    std::expected<void, Error> result;
    FileIdentity written; // set when result holds
    std::thread worker;

    BackgroundSave() = default;
    BackgroundSave(const BackgroundSave &) = delete;
    BackgroundSave &operator=(const BackgroundSave &) = delete;
    ~BackgroundSave()
    {
        if (worker.joinable())
            worker.join();
    }
};

} // namespace tessary
