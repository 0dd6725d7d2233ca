// export_html5 and node_to_html: the page's fixed head, one section per note, figures for existing images.
#include "interchange/html_export.h"

#include "interchange/qsk_writer.h"
#include "notebook/attachments.h"
#include "notebook/markers.h"
#include "notebook/notebook_file.h"
#include "notebook/output_limit.h"
#include "notebook/paths.h"
#include "notebook/unicode.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessary {

namespace {

// Builds one HTML page from a notebook: a fixed head, then nested sections holding each note's
// title, text and pictures. The append functions all add to the same string, and one ImageFolder
// is passed through them so that a picture is looked up on disk once per export. Text passes
// through append_escaped on its way into the page, and the output size is checked before each
// section is added. node_to_html and html5_page return text only; export_html5 also picks the
// target beside the notebook and writes the file.
constexpr std::string_view PAGE_HEAD = "<!DOCTYPE html>\n"
                                       "<html lang=\"pt-BR\">\n"
                                       "<head>\n"
                                       "<meta charset=\"UTF-8\">\n"
                                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
                                       "<title>Notas</title>\n"
                                       "<style>\n"
                                       "  :root { --accent:#4a7abc; --bg:#fafafa; --card:#fff; --border:#e0e0e0; }\n"
                                       "  * { box-sizing:border-box; margin:0; padding:0; }\n"
                                       "  body { font-family:'Segoe UI',Arial,sans-serif; background:var(--bg);\n"
                                       "          color:#222; padding:2rem; max-width:900px; margin:auto; }\n"
                                       "  .note { background:var(--card); border:1px solid var(--border);\n"
                                       "           border-radius:8px; padding:1.2rem 1.5rem; margin:1rem 0;\n"
                                       "           box-shadow:0 1px 4px rgba(0,0,0,.06); }\n"
                                       "  .note-title { color:var(--accent); margin-bottom:.6rem; }\n"
                                       "  .note-content { white-space:pre-wrap; font-family:'Consolas',monospace;\n"
                                       "                   font-size:.92rem; background:#f5f5f5; border-radius:4px;\n"
                                       "                   padding:.8rem; margin-top:.4rem; }\n"
                                       "  .note .note { margin-left:1.5rem; border-left:3px solid var(--accent); }\n"
                                       "  figure { margin:.8rem 0; }\n"
                                       "  figure img { max-width:100%; border-radius:6px; box-shadow:0 2px 8px "
                                       "rgba(0,0,0,.1); }\n"
                                       "</style>\n"
                                       "</head>\n"
                                       "<body>\n";

// Characters that need a reference: 1 in text and attributes, 2 in attributes only.
constexpr auto ESCAPED = [] {
    // Built at compile time. Bytes not listed stay 0, so the bytes of multi-byte UTF-8 characters
    // pass through unchanged; the apostrophe is not listed because attributes here are written in
    // double quotes.
    std::array<unsigned char, 256> table{};
    table['&'] = table['<'] = table['>'] = 1;
    table['"'] = 2;
    return table;
}();

// Copies whole runs between special characters instead of single bytes. As text, a<b"c gives
// a&lt;b"c; as an attribute the quote becomes &quot; as well.
void append_escaped(std::string &out, std::string_view text, bool attribute)
{
    const unsigned char limit = attribute ? 2 : 1;
    const char *p = text.data();
    const char *const end = p + text.size();
    const char *run = p;
    for (; p != end; ++p) {
        const unsigned char kind = ESCAPED[static_cast<unsigned char>(*p)];
        if (kind == 0 || kind > limit)
            continue;
        out.append(run, static_cast<std::size_t>(p - run));
        switch (*p) {
        case '&':
            out.append("&amp;");
            break;
        case '<':
            out.append("&lt;");
            break;
        case '>':
            out.append("&gt;");
            break;
        // Only the double quote gets here, as the table marks no other character besides the three
        // above.
        default:
            out.append("&quot;");
            break;
        }
        // The next run starts after the replaced character; the append after the loop writes
        // whatever follows the last one.
        run = p + 1;
    }
    out.append(run, static_cast<std::size_t>(end - run));
}

// Resolves image names once per export: a name stands for a figure when it resolves to an existing file.
class ImageFolder
{
public:
    explicit ImageFolder(const std::filesystem::path &tessary_path) : _notebook(tessary_path) {}

    bool has(const std::string &name)
    {
        // Both answers are remembered, so a missing picture named in many notes is also looked up
        // only once.
        auto it = _known.find(name);
        if (it != _known.end())
            return it->second;
        bool present = false;
        if (auto file = resolve_attachment(_notebook, AttachmentKind::Image, name)) {
            // With an error code, a file that cannot be examined counts as missing instead of
            // throwing out of the export.
            std::error_code ec;
            present = std::filesystem::exists(*file, ec) && !ec;
        }
        _known.emplace(name, present);
        return present;
    }

private:
    std::filesystem::path _notebook;
    // Lives as long as one export, so a picture added or removed after its first lookup is not
    // noticed.
    std::unordered_map<std::string, bool> _known;
};

// The name serves both as the file name under images/, relative to the page, and as the
// alternative text. Callers check has() first.
void append_figure(std::string &out, std::string_view name)
{
    out.append("\n  <figure><img src=\"images/");
    append_escaped(out, name, true);
    out.append("\" alt=\"");
    append_escaped(out, name, true);
    out.append("\"></figure>");
}

// Everything of a section up to its sub-notes: the opening line, heading, text and figures.
void append_section_head(std::string &out, const NoteNode &node, int depth, ImageFolder &images)
{
    // Done before anything is appended, with the raw title and text counted in, so the check comes
    // ahead of the growth.
    check_output_size(out.size() + node.title().size() + node.content().size());
    // Top-level notes get h2, and h6 is the limit: at depth 7 the heading is h6 while the class
    // still says depth-7.
    const std::string level = std::to_string(std::min(depth + 2, 6));
    out.append("<section class=\"note depth-");
    out.append(std::to_string(depth));
    out.append("\">\n  <h");
    out.append(level);
    out.append(" class=\"note-title\">");
    append_escaped(out, node.title(), false);
    out.append("</h");
    out.append(level);
    out.push_back('>');

    const std::string &content = node.content();
    // The pieces refer to positions in content, which is why the loop below cuts its slices from
    // the original string.
    const std::vector<ContentPiece> pieces = split_markers(content);
    std::string cleaned;
    cleaned.reserve(content.size());
    // Only image markers are taken out; every other piece, markers of other kinds included, stays
    // in the text as written.
    for (const ContentPiece &piece : pieces)
        if (piece.kind != ContentPiece::Kind::Image)
            cleaned.append(content, piece.offset, piece.length);
    // Trimmed after the markers are gone, so a note that held nothing but pictures gets no empty
    // text block.
    cleaned = strip(cleaned);
    if (!cleaned.empty()) {
        out.append("\n  <pre class=\"note-content\">");
        append_escaped(out, cleaned, false);
        out.append("</pre>");
    }
    // Figures follow the text in the order of their markers; a picture marked twice appears twice.
    for (const ContentPiece &piece : pieces)
        if (piece.kind == ContentPiece::Kind::Image && images.has(std::string(piece.text)))
            append_figure(out, piece.text);
    // Then the attached pictures that no marker in the text mentions; the search for the marker
    // keeps those already handled above from appearing again.
    for (const std::string &name : node.names(AttachmentKind::Image))
        if (content.find(make_marker(AttachmentKind::Image, name)) == std::string::npos && images.has(name))
            append_figure(out, name);
}

// A section and all its sub-sections, without recursion (depth is not bounded by the stack).
void append_section(std::string &out, const NoteNode &root, int depth, ImageFolder &images)
{
    // An open section and the index of the sub-note to visit next; the stack of these replaces the
    // call stack.
    struct Frame
    {
        const NoteNode *node;
        std::size_t next_child;
    };
    std::vector<Frame> stack;
    append_section_head(out, root, depth, images);
    stack.push_back({&root, 0});
    while (!stack.empty()) {
        Frame &frame = stack.back();
        // The closing tag is written only once all sub-notes are done, which is what nests their
        // sections inside this one.
        if (frame.next_child == frame.node->children.size()) {
            out.append("\n</section>");
            stack.pop_back();
            continue;
        }
        // The index moves on before the push, so this frame resumes at the next sibling. The push
        // may move the frames in memory, so frame must not be used after it; child refers to the
        // note itself and stays valid.
        const NoteNode &child = *frame.node->children[frame.next_child++];
        out.push_back('\n');
        // The stack holds the open ancestors, so its size is the distance from the root: 1 for a
        // child, 2 for a grandchild.
        append_section_head(out, child, depth + static_cast<int>(stack.size()), images);
        stack.push_back({&child, 0});
    }
}

std::string page(const NotebookDocument &data, ImageFolder &images)
{
    std::string out;
    std::size_t estimate = PAGE_HEAD.size() + 32;
    // Reserves the string about once instead of growing it repeatedly: 160 bytes per note allow
    // for the markup, and the extra sixteenth below for escapes. The limit caps the reservation.
    for (const TreeEntry &e : tree_order(data))
        estimate += e.node->title().size() + e.node->content().size() + 160;
    out.reserve(std::min(estimate + estimate / 16, output_limit()));
    out.append(PAGE_HEAD);
    for (std::size_t i = 0; i < data.notes.size(); ++i) {
        if (i)
            out.push_back('\n');
        append_section(out, *data.notes[i], 0, images);
    }
    out.append("\n</body>\n</html>");
    return out;
}

} // namespace

// depth is the level given to the note itself, and its sub-notes count on from there. The result
// is a fragment without the page's head.
std::string node_to_html(const NoteNode &node, const std::filesystem::path &tessary_path, int depth)
{
    ImageFolder images(tessary_path);
    std::string out;
    append_section(out, node, depth, images);
    return out;
}

std::string html5_page(const NotebookDocument &data, const std::filesystem::path &tessary_path)
{
    ImageFolder images(tessary_path);
    return page(data, images);
}

std::expected<std::filesystem::path, Error> export_html5(const NotebookDocument &data,
                                                         const std::filesystem::path &tessary_path)
{
    // Works on a copy because replace_extension changes the path in place: trip.abc gives
    // trip.html in the same folder.
    const std::filesystem::path target = std::filesystem::path(tessary_path).replace_extension(".html");
    // A notebook named *.html would be its own export target.
    if (is_same_file(target, tessary_path))
        return std::unexpected(
            other_error("The HTML page would replace the notebook file itself: '" + path_to_utf8(target) + "'"));
    using Result = std::expected<std::filesystem::path, Error>;
    return guard_output<Result>(target, [&]() -> Result {
        std::string text = html5_page(data, tessary_path);
#ifdef _WIN32
        // Line ends are converted on the finished text, so html5_page returns the same string on
        // every platform and only the file differs.
        std::string crlf;
        crlf.reserve(text.size() + text.size() / 32);
        for (char c : text) {
            if (c == '\n')
                crlf.push_back('\r');
            crlf.push_back(c);
        }
        text = std::move(crlf);
#endif
        // A write error is passed on unchanged; on success the caller gets the path of the page.
        if (auto written = write_file_atomically(target, text); !written)
            return std::unexpected(written.error());
        return target;
    });
}

} // namespace tessary
