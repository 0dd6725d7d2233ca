// What the import and export tests compare: a notebook as lines, and the names a folder holds.
#pragma once

#include "notebook/document.h"
#include "notebook/paths.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tessary::testing {

// Every note as "depth|title|content|images|docs", in tree order: two notebooks with the same lines hold the same
// tree.
inline std::vector<std::string> outline(const NotebookDocument &doc)
{
    std::vector<std::string> lines;
    for (const TreeEntry &e : tree_order(doc)) {
        std::string line = std::to_string(e.depth) + "|" + e.node->title() + "|" + e.node->content() + "|";
        for (const auto &n : e.node->names(AttachmentKind::Image))
            line += n + ",";
        line += "|";
        for (const auto &n : e.node->names(AttachmentKind::Doc))
            line += n + ",";
        lines.push_back(line);
    }
    return lines;
}

// The names in a folder, sorted: what an operation left there.
inline std::vector<std::string> entries(const std::filesystem::path &folder)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        names.push_back(path_to_utf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace tessary::testing
