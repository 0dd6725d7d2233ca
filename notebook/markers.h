// Content markers [[IMG:name]] and [[DOC:name]]: the one scanner the editor, the exports and printing share.
#pragma once

#include "notebook/document.h"

#include <string>
#include <string_view>
#include <vector>

namespace tessary {

struct ContentPiece
{
    enum class Kind
    {
        Text,
        Image,
        Doc
    } kind;
    std::string_view text; // the plain run, or the marker's name
    std::size_t offset;    // byte offset of the run or marker in the content
    std::size_t length;    // bytes the run or whole marker takes
};

// Plain runs and markers from left to right, each marker the leftmost complete one; empty runs are left out.
std::vector<ContentPiece> split_markers(std::string_view content);

std::string make_marker(AttachmentKind kind, std::string_view name);

} // namespace tessary
