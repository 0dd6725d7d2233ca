// The recent notebooks of the global configuration: the member recent_files, newest first.
#pragma once

#include "notebook/document.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tessary {

inline constexpr std::size_t RECENT_LIMIT = 8;

// The paths of cfg's recent_files: texts only, empty ones and repeats left out, at most RECENT_LIMIT; none when
// the member is absent or not a list.
std::vector<std::string> recent_notebooks(const Json &cfg);
// cfg with path at the front of recent_files (taken out of its old place), cut to RECENT_LIMIT.
Json with_recent_notebook(Json cfg, const std::string &path);
// cfg without path in recent_files.
Json without_recent_notebook(Json cfg, const std::string &path);

// Read the global configuration anew, change recent_files, write it back when that changed it (other members
// survive; quiet).
void remember_recent_notebook(const std::string &path);
void forget_recent_notebook(const std::string &path);

} // namespace tessary
