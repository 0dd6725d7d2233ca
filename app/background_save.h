// A save whose write runs off the window's thread, and the modified flag that such a save consults.
#pragma once

#include "app/background_job.h"
#include "notebook/error.h"
#include "notebook/file_identity.h"
#include "notebook/frozen_notebook.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessary {

// The notebook's modified flag, counting every time it is set: a save writing in the background clears it only
// when nothing changed after the document was frozen.
class ModifiedFlag
{
public:
    ModifiedFlag &operator=(bool value)
    {
        if (value)
            ++_changes;
        const bool changed = value != _value;
        _value = value;
        if (changed && _on_change)
            _on_change(value);
        return *this;
    }
    operator bool() const { return _value; }
    std::uint64_t changes() const { return _changes; }
    // Called with the new value each time it turns (the window's title shows it).
    void on_change(std::function<void(bool)> fn) { _on_change = std::move(fn); }

private:
    bool _value = false;
    std::uint64_t _changes = 0;
    std::function<void(bool)> _on_change;
};

// What a save's write gave.
struct SaveResult
{
    std::expected<void, Error> result;
    FileIdentity written; // set when result holds
};

// One running save: serialises, encrypts, writes, flushes and renames the frozen notebook over file on a
// BackgroundJob (at once on the caller when no thread can be made), then calls done there; done must only post.
class BackgroundSave
{
public:
    BackgroundSave(std::filesystem::path file, FrozenNotebook frozen, std::string password,
                   std::optional<FileIdentity> expected, std::function<void()> done);
    BackgroundSave(const BackgroundSave &) = delete;
    BackgroundSave &operator=(const BackgroundSave &) = delete;
    ~BackgroundSave() = default; // the job's thread is joined

    std::uint64_t serial = 0;  // tells this save's notice from an earlier one's
    std::string path;          // the notebook's path text when the save began
    std::uint64_t changes = 0; // the modified flag's count when the document was frozen

    // Waits for the write; its outcome. Once only.
    SaveResult take();
    // Waits for the write without taking its outcome.
    void wait_written() const { _job.future().waitForFinished(); }

private:
    BackgroundJob<SaveResult> _job;
};

} // namespace tessary
