// The per-user lock that tells a second editor window that a notebook is already open (held by NotebookSession).
#pragma once

#include <QString>

#include <string>

namespace tessary {

// The lock file for a notebook: in the user's runtime folder, named by a digest of the notebook's absolute path
// (never beside the notebook, where a sync program would copy it to every machine). Empty when there is no
// runtime folder.
QString notebook_lock_path(const std::string &notebook_path);

} // namespace tessary
