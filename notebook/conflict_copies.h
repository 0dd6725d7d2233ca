// Copies of a notebook that sync programs leave beside it when two machines changed it at once.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessary {

// The names of the conflict copies of the notebook in its folder, sorted: "nb.sync-conflict-….tessary",
// "nb (… conflicted copy …).tessary", "nb_conflict-….tessary", and "nb (N).tessary" when newer than the
// notebook. Empty when there are none or the folder cannot be read.
std::vector<std::string> find_conflict_copies(const std::filesystem::path &notebook);

} // namespace tessary
