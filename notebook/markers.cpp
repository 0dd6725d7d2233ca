// Content marker scanner and marker text.
#include "notebook/markers.h"

namespace tessary {

namespace {

constexpr std::string_view IMG_OPEN = "[[IMG:";
constexpr std::string_view DOC_OPEN = "[[DOC:";

// Length of the complete marker starting at pos (0 when there is none); kind and name are set when there is one.
std::size_t marker_at(std::string_view s, std::size_t pos, ContentPiece::Kind &kind, std::string_view &name)
{
    std::string_view rest = s.substr(pos);
    if (rest.starts_with(IMG_OPEN))
        kind = ContentPiece::Kind::Image;
    else if (rest.starts_with(DOC_OPEN))
        kind = ContentPiece::Kind::Doc;
    else
        return 0;
    // The name runs to the first ']' and must be followed by "]]"; kind words are case-sensitive.
    const std::size_t name_begin = IMG_OPEN.size();
    const std::size_t close = rest.find(']', name_begin);
    if (close == std::string_view::npos || close == name_begin || close + 1 >= rest.size() || rest[close + 1] != ']')
        return 0;
    name = rest.substr(name_begin, close - name_begin);
    return close + 2;
}

} // namespace

std::vector<ContentPiece> split_markers(std::string_view content)
{
    std::vector<ContentPiece> out;
    std::size_t run_begin = 0;
    std::size_t pos = 0;
    while ((pos = content.find("[[", pos)) != std::string_view::npos) {
        ContentPiece::Kind kind{};
        std::string_view name;
        const std::size_t len = marker_at(content, pos, kind, name);
        if (len == 0) {
            ++pos;
            continue;
        }
        if (pos > run_begin)
            out.push_back(
                {ContentPiece::Kind::Text, content.substr(run_begin, pos - run_begin), run_begin, pos - run_begin});
        out.push_back({kind, name, pos, len});
        pos += len;
        run_begin = pos;
    }
    if (run_begin < content.size())
        out.push_back({ContentPiece::Kind::Text, content.substr(run_begin), run_begin, content.size() - run_begin});
    return out;
}

std::string make_marker(AttachmentKind kind, std::string_view name)
{
    std::string out(kind == AttachmentKind::Image ? IMG_OPEN : DOC_OPEN);
    out.append(name);
    out.append("]]");
    return out;
}

} // namespace tessary
