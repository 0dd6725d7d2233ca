// The write of a background save: what the window's thread froze, written off it.
#include "app/background_save.h"

#include "notebook/notebook_file.h"
#include "notebook/secrets.h"

#include <exception>
#include <utility>

namespace tessary {

BackgroundSave::BackgroundSave(std::filesystem::path file, FrozenNotebook frozen, std::string password,
                               std::optional<FileIdentity> expected, std::function<void()> done)
    : _job([file = std::move(file), frozen = std::move(frozen), password = std::move(password), expected,
            done = std::move(done)]() mutable {
          SaveResult out;
          try {
              out.result = save_tessary(file, frozen, password, expected ? &*expected : nullptr, &out.written);
          } catch (const std::exception &e) {
              // Out of memory while writing: the save's failure, reported as any other, never an exception
              // thrown again where the window takes the outcome.
              out.result = std::unexpected(other_error(e.what()));
          }
          frozen = FrozenNotebook{}; // the copies only this save held go here, off the window's thread
          wipe(password);
          if (done)
              done();
          return out;
      })
{
}

SaveResult BackgroundSave::take()
{
    SaveResult out = _job.take();
    _job.wait();
    return out;
}

} // namespace tessary
