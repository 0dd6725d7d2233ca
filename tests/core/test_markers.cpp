// Splitting note content into plain runs and attachment markers.
#include "notebook/markers.h"

#include <gtest/gtest.h>

namespace tessary {
namespace {

// Renders the pieces as T(...), I(...) or D(...) in order, and checks on the way that offset and
// length cut the right bytes out of content: a plain run itself, or the whole marker with its
// brackets. In "a[[IMG:p.png]]" the image piece has to start at 1 and be 13 bytes long, while its
// text is just p.png.
std::string describe(std::string_view content)
{
    std::string out;
    for (const ContentPiece &p : split_markers(content)) {
        const char *kind = p.kind == ContentPiece::Kind::Text ? "T" : p.kind == ContentPiece::Kind::Image ? "I" : "D";
        EXPECT_EQ(
            p.kind == ContentPiece::Kind::Text ? std::string(p.text) : std::string(content.substr(p.offset, p.length)),
            p.kind == ContentPiece::Kind::Text
                ? std::string(content.substr(p.offset, p.length))
                : std::string(p.kind == ContentPiece::Kind::Image ? "[[IMG:" : "[[DOC:") + std::string(p.text) + "]]");
        out += std::string(kind) + "(" + std::string(p.text) + ")";
    }
    return out;
}

TEST(Markers, Split)
{
    // A marker needs the upper-case tag, a name of at least one byte without "]", and the closing
    // "]]"; otherwise it stays plain text. Spaces, line feeds and even "[[" may stand in a name.
    struct Case
    {
        const char *content;
        const char *pieces;
    } cases[] = {
        {"", ""},
        {"plain", "T(plain)"},
        {"a[[IMG:p.png]]b[[DOC:r.pdf]]", "T(a)I(p.png)T(b)D(r.pdf)"},
        {"[[IMG:a.png]][[IMG:b.png]]", "I(a.png)I(b.png)"},
        {"[[IMG:]]", "T([[IMG:]])"},
        {"[[img:p.png]]", "T([[img:p.png]])"},
        {"[[Doc:x]]", "T([[Doc:x]])"},
        {"[[IMG:a]b]]", "T([[IMG:a]b]])"},
        {"[[IMG:a]", "T([[IMG:a])"},
        {"[[IMG:a", "T([[IMG:a)"},
        {"[[[IMG:x]]", "T([)I(x)"},
        {"[[IMG:[[DOC:x]]", "I([[DOC:x)"},
        {"x [[IMG:a b ção.png]] y", "T(x )I(a b ção.png)T( y)"},
        {"[[IMG:a]]]", "I(a)T(])"},
        {"line\n[[DOC:n\nm]]", "T(line\n)D(n\nm)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(describe(c.content), c.pieces);
    }
}

TEST(Markers, MakeMarkerRoundTrips)
{
    EXPECT_EQ(make_marker(AttachmentKind::Image, "p.png"), "[[IMG:p.png]]");
    EXPECT_EQ(make_marker(AttachmentKind::Doc, "r.pdf"), "[[DOC:r.pdf]]");
    EXPECT_EQ(describe(make_marker(AttachmentKind::Doc, "relatório.pdf")), "D(relatório.pdf)");
}

} // namespace
} // namespace tessary
