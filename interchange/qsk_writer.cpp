// export_qsk: the legacy file, byte for byte as the older program writes it, and what of the notebook it loses.
#include "interchange/qsk_writer.h"

#include "notebook/notebook_file.h"
#include "notebook/output_limit.h"
#include "notebook/paths.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace tessary {

namespace {

// Appends UTF-8 text as Latin-1: "?" for every character above U+00FF (and every malformed byte), CR LF for LF.
// Returns how many "?" stand for something else, counted on the way: the text is read once.
std::size_t append_latin1(std::string &out, std::string_view utf8)
{
    // Kept because the callback has to leave the first old_size bytes alone and write only after
    // them.
    const std::size_t old_size = out.size();
    std::size_t lost = 0;
    // At most two bytes out per byte in (LF -> CR LF).
    out.resize_and_overwrite(old_size + 2 * utf8.size(), [&](char *buf, std::size_t) {
        char *o = buf + old_size;
        const auto *s = reinterpret_cast<const unsigned char *>(utf8.data());
        const std::size_t n = utf8.size();
        std::size_t i = 0;
        while (i < n) {
            const unsigned char c = s[i];
            // ASCII is copied as it stands, so a "?" already in the text is not counted as lost.
            if (c < 0x80) {
                if (c == '\n')
                    *o++ = '\r';
                *o++ = static_cast<char>(c);
                ++i;
                continue;
            }
            // The lead byte gives the sequence length. A stray continuation byte (0x80 to 0xBF)
            // gets 1, which the next line treats as malformed.
            const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            // The bound i + len <= n has to hold before the loop reads s[i + k], or a sequence cut
            // off at the end would be read past the text.
            bool valid = len > 1 && i + len <= n && c < 0xF5;
            for (std::size_t k = 1; valid && k < len; ++k)
                valid = (s[i + k] & 0xC0) == 0x80;
            if (!valid) {
                *o++ = '?';
                ++lost;
                // Only one byte is skipped, so the rest of a broken sequence is judged byte by
                // byte: E2 82 at the end of the text becomes two "?" and counts as two.
                ++i;
                continue;
            }
            // Lead bytes C2 and C3 cover exactly U+0080 to U+00FF. For C3 A9, (0x03 << 6) | 0x29
            // gives the single byte E9.
            if (len == 2 && c >= 0xC2 && c <= 0xC3) {
                *o++ = static_cast<char>(((c & 0x1F) << 6) | (s[i + 1] & 0x3F));
            } else {
                *o++ = '?';
                ++lost;
            }
            i += len;
        }
        // The length is measured from buf, not from old_size, because it becomes the size of the
        // whole string, earlier content included.
        return static_cast<std::size_t>(o - buf);
    });
    return lost;
}

std::size_t append_line(std::string &out, std::string_view utf8)
{
    const std::size_t lost = append_latin1(out, utf8);
    out.append("\r\n");
    return lost;
}

std::string join_names(const std::vector<std::string> &names)
{
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i)
            joined.push_back(',');
        joined.append(names[i]);
    }
    return joined;
}

// Returns how many characters of the note became "?" (title, names and text).
std::size_t append_note(std::string &out, const NoteNode &note)
{
    out.append("<dt><h3>");
    std::size_t lost = append_latin1(out, note.title());
    out.append("</h3></dt>\r\n");
    if (auto images = note.names(AttachmentKind::Image); !images.empty())
        lost += append_line(out, "<!--IMAGES:" + join_names(images) + "-->");
    if (auto docs = note.names(AttachmentKind::Doc); !docs.empty())
        lost += append_line(out, "<!--DOCS:" + join_names(docs) + "-->");
    out.append("<dd><pre>\r\n");
    std::string_view text = note.content();
    // Only line feeds are trimmed at both ends; spaces and inner blank lines stay. "\n\na\n\nb\n"
    // gives begin 2 and a last kept index of 5, so four characters remain: "a\n\nb". A text of
    // nothing but line feeds gives npos, which substr would reject by throwing, hence the empty
    // view.
    const std::size_t begin = text.find_first_not_of('\n');
    text = begin == std::string_view::npos ? std::string_view{}
                                           : text.substr(begin, text.find_last_not_of('\n') + 1 - begin);
    if (!text.empty())
        lost += append_line(out, text);
    out.append("</pre></dd>\r\n");
    return lost;
}

// The bytes, and what became "?" in them.
std::string legacy_bytes(const NotebookDocument &data, QskLoss &loss)
{
    std::string out;
    // Only a reservation, not a limit: 64 bytes a note for markup and a sixteenth more for added
    // CRs. Ten notes of 1000 bytes give 10896 + 681 = 11577.
    std::size_t estimate = 256;
    for (const TreeEntry &e : tree_order(data))
        estimate += e.node->title().size() + e.node->content().size() + 64;
    out.reserve(std::min(estimate + estimate / 16, output_limit()));
    out.append("<!DOCTYPE Quillstack-File>\r\n"
               "<!--LastNote:");
    out.append(std::to_string(data.last_note()));
    out.append("-->\r\n"
               "<html>\r\n"
               "<head>\r\n"
               "<title><LINK REL=\"stylesheet\" TYPE=\"text/css\" HREF=\"default.css\"></title>\r\n"
               "</head>\r\n"
               "\r\n"
               "<body bgcolor=\"#ffffff\">\r\n"
               "\r\n"
               "<dl>\r\n");
    // Depth-first without recursion, so that deeply nested notebooks cannot exhaust the stack.
    struct Frame
    {
        // The siblings being written and the index of the one to write next.
        const NodeList *list;
        std::size_t next;
    };
    std::vector<Frame> stack{{&data.notes, 0}};
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next == frame.list->size()) {
            stack.pop_back();
            // Closes a nested list only; the outermost one is closed after the loop together with
            // the body.
            if (!stack.empty())
                out.append("</dl>\r\n");
            continue;
        }
        // The index advances before any push, so the parent list resumes at the following sibling.
        // The push may also move the frames, so frame must not be used after it.
        const NoteNode &note = *(*frame.list)[frame.next++];
        // A note grows at most twofold here: the check before it keeps the whole below twice the bound.
        check_output_size(out.size() + note.title().size() + note.content().size());
        // A note is counted once, however many "?" it holds. first_note points into data, so the
        // loss is usable only while that notebook lives unchanged.
        if (const std::size_t lost = append_note(out, note)) {
            loss.characters += lost;
            ++loss.notes;
            if (!loss.first_note)
                loss.first_note = &note;
        }
        if (!note.children.empty()) {
            out.append("<dl>\r\n\r\n");
            stack.push_back({&note.children, 0});
        }
    }
    out.append("</dl>\r\n"
               "</body>\r\n"
               "</html>");
    return out;
}

} // namespace

std::string qsk_bytes(const NotebookDocument &data)
{
    // Runs outside guard_output, so an exception such as running out of memory reaches the caller.
    QskLoss ignored;
    return legacy_bytes(data, ignored);
}

bool is_same_file(const std::filesystem::path &a, const std::filesystem::path &b)
{
    // Asks the file system first, which also recognises links to the same file.
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec) && !ec)
        return true;
    // Covers a destination that does not exist yet: the existing part of each path is resolved and
    // the rest only normalised. A path that cannot be resolved counts as different.
    const auto abs_a = std::filesystem::weakly_canonical(a, ec);
    if (ec)
        return false;
    const auto abs_b = std::filesystem::weakly_canonical(b, ec);
    return !ec && abs_a == abs_b;
}

std::expected<QskFile, Error> make_qsk(const NotebookDocument &data, const std::filesystem::path &tessary_path,
                                       const std::optional<std::filesystem::path> &dest_path)
{
    QskFile file;
    // The path is copied first, so tessary_path keeps its extension. A notebook itself named
    // "book.qsk" yields its own path here, which the next check refuses.
    file.dest = dest_path ? *dest_path : std::filesystem::path(tessary_path).replace_extension(".qsk");
    if (is_same_file(file.dest, tessary_path))
        return std::unexpected(
            other_error("The export would replace the notebook file itself: '" + path_to_utf8(file.dest) + "'"));
    using Result = std::expected<QskFile, Error>;
    return guard_output<Result>(file.dest, [&]() -> Result {
        file.bytes = legacy_bytes(data, file.loss);
        // The lambda holds file by reference, so without the move the bytes would be copied.
        return std::move(file);
    });
}

std::expected<std::filesystem::path, Error> write_qsk(const QskFile &file)
{
    if (auto written = write_file_atomically(file.dest, file.bytes); !written)
        return std::unexpected(written.error());
    // The path as requested: if dest is a symbolic link, the bytes went to the file it names, but
    // the link's path is returned.
    return file.dest;
}

std::expected<std::filesystem::path, Error> export_qsk(const NotebookDocument &data,
                                                       const std::filesystem::path &tessary_path,
                                                       const std::optional<std::filesystem::path> &dest_path)
{
    // The loss counts are dropped here; a caller that wants them calls make_qsk and write_qsk
    // itself.
    auto file = make_qsk(data, tessary_path, dest_path);
    if (!file)
        return std::unexpected(file.error());
    return write_qsk(*file);
}

} // namespace tessary
