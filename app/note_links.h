// Links between notes in the editor: where a link stands in a paragraph, and the text typed after an open "[[".
// The window's operations on them are in app/note_links.cpp.
#pragma once

#include <QString>
#include <QTextBlock>

#include <optional>

namespace tessary {

// A link in the editor: document positions of "[[" and past "]]", and its target as written.
struct EditorLink
{
    int start = 0, end = 0;
    QString target;
};

// The link covering position (start <= position < end), in that position's paragraph; none when there is none
// or its target holds an embedded object.
std::optional<EditorLink> link_covering(const QTextBlock &block, int position);

// While a link is being typed: the position just after its "[[" and the text from there to `position`, when the
// paragraph has an "[[" before it within OPEN_LINK_REACH characters that no '[' or ']' (nor an
// embedded object) follows and that is no attachment marker.
struct OpenLink
{
    int from = 0;
    QString typed;
};
// How far back the open "[[" is looked for.
inline constexpr int OPEN_LINK_REACH = 200;
std::optional<OpenLink> open_link_before(const QTextBlock &block, int position);

} // namespace tessary
