// The Markdown folder writer: names made safe, markers turned into links, the folder made aside and moved in.
#include "interchange/markdown_export.h"

#include "notebook/attachments.h"
#include "notebook/markers.h"
#include "notebook/paths.h"
#include "notebook/unicode.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace tessary {

namespace {

// Turns the note tree into a folder of Markdown files that appears under its final name only when
// complete. export_markdown checks the target, makes a temporary folder beside it, lets a Writer
// fill that, adds the top order file and renames the whole into place; any error after the
// temporary folder exists removes it. Writer goes down the tree: write_list picks names and makes
// folders, write_note turns markers into links, and attachment_link copies each attachment when a
// note first needs it. The depth passed along must match the folder level, since the relative
// links are built from it.
constexpr std::size_t MAX_STEM_BYTES = 200;
// Linux refuses longer paths in one call; the export stops with a clear message before that.
constexpr std::size_t MAX_PATH_BYTES = 4000;

std::string errno_text(int err, const fs::path &path)
{
    return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path_to_utf8(path) + "'";
}

bool is_windows_device(std::string_view stem)
{
    // Windows takes these names (with any extension) for devices, in any letter case.
    std::string base = ascii_lower(std::string(stem.substr(0, stem.find('.'))));
    // "Con .txt" is cut at the dot to "con " and then to "con", so it matches too.
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    static constexpr std::array<std::string_view, 4> PLAIN = {"con", "prn", "aux", "nul"};
    for (std::string_view p : PLAIN)
        if (base == p)
            return true;
    // Exactly four bytes: "com1" matches, "com10" does not.
    return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '0' && base[3] <= '9';
}

// The first `most` bytes of a UTF-8 text, cut before a character, not inside it.
std::string_view utf8_prefix(std::string_view text, std::size_t most)
{
    if (text.size() <= most)
        return text;
    std::size_t end = most;
    // Bytes of the form 10xxxxxx continue a character. With most = 200 and a two-byte character at
    // offsets 199 and 200, end steps back to 199 and the character is left out whole.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string random_letters()
{
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::string out;
    // sizeof counts the literal's closing zero byte, hence the minus one.
    for (int i = 0; i < 6; ++i)
        out.push_back(LETTERS[device() % (sizeof LETTERS - 1)]);
    return out;
}

std::expected<void, Error> write_new_file(const fs::path &path, std::string_view bytes)
{
    // O_EXCL makes an existing file an error instead of overwriting it, so a clash of names cannot
    // silently lose a note.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::unexpected(other_error(errno_text(errno, path)));
    const char *p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it. The code is saved
            // before close, which may change errno.
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return std::unexpected(other_error(errno_text(err, path)));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(fd) != 0)
        return std::unexpected(other_error(errno_text(errno, path)));
    return {};
}

std::expected<void, Error> make_folder(const fs::path &path)
{
    // Each level adds at least a slash and one byte to the path, so this limit also ends the
    // recursion of write_list, after fewer than 2000 levels.
    if (path_to_utf8(path).size() > MAX_PATH_BYTES)
        return std::unexpected(
            other_error("The tree is too deep to be written as folders: '" + path_to_utf8(path) + "'"));
    if (::mkdir(path.c_str(), 0777) != 0)
        return std::unexpected(other_error(errno_text(errno, path)));
    return {};
}

// Names taken in one folder, compared without letter case (Windows and macOS file systems ignore it).
class FolderNames
{
public:
    bool take(const std::string &stem) { return _taken.insert(to_lower(stem)).second; }
    // The stem itself, else stem (2), stem (3) ...: the first one not taken, which is then taken.
    std::string unique(const std::string &stem)
    {
        if (take(stem))
            return stem;
        // The numbered names are checked as well: after "Plan" and "plan", which becomes "plan
        // (2)", a title "Plan (2)" becomes "Plan (2) (2)".
        for (int n = 2;; ++n) {
            std::string other = stem + " (" + std::to_string(n) + ")";
            if (take(other))
                return other;
        }
    }

private:
    std::set<std::string> _taken;
};

// Holds the state of one export: the counts and the names already copied. The root is the
// temporary folder, and a failed call leaves its partial output there for export_markdown to
// remove.
class Writer
{
public:
    Writer(const fs::path &notebook, const fs::path &root) : _notebook(notebook), _root(root) {}

    // names comes with the stems reserved by the caller already taken. order is the JSON array of
    // this folder's entries, filled in notebook order.
    std::expected<void, Error> write_list(const NodeList &notes, const fs::path &folder, int depth, FolderNames names,
                                          Json &order)
    {
        for (const auto &node : notes) {
            const std::string stem = names.unique(markdown_file_stem(node->title()));
            Json entry = Json::object();
            if (node->children.empty()) {
                entry["file"] = stem + ".md";
                entry["title"] = node->title();
                if (auto w = write_note(*node, folder / path_from_utf8(stem + ".md"), depth); !w)
                    return w;
            } else {
                entry["folder"] = stem;
                entry["title"] = node->title();
                const fs::path sub = folder / path_from_utf8(stem);
                if (auto m = make_folder(sub); !m)
                    return m;
                // The folder's own text lies inside the folder, so its links need one "../" more
                // than those of a leaf note beside it.
                if (auto w = write_note(*node, sub / path_from_utf8(stem + ".md"), depth + 1); !w)
                    return w;
                // Without the reserved stem, a sub-note titled like its parent would want the same
                // .md file, and the export would fail.
                FolderNames inner;
                inner.take(stem); // the folder's own text
                Json inner_order = Json::object();
                inner_order["entries"] = Json::array();
                if (auto w = write_list(node->children, sub, depth + 1, std::move(inner), inner_order["entries"]); !w)
                    return w;
                // Written after the recursion, which fills the entries. No note can clash with it,
                // as stems do not begin with a dot.
                if (auto w = write_new_file(sub / path_from_utf8(MARKDOWN_ORDER_FILE), inner_order.dump(2)); !w)
                    return w;
            }
            order.push_back(std::move(entry));
        }
        return {};
    }

    MarkdownExportSummary summary;

private:
    // The attachment's path relative to a note's file `depth` folders below the top, or "" when it has no file.
    std::expected<std::string, Error> attachment_link(const NoteNode &node, AttachmentKind kind,
                                                      const std::string &name, int depth)
    {
        // An empty link is no error: it tells write_note to keep the marker as it stands.
        if (_notebook.empty() || !node.lists(kind, name))
            return std::string();
        const auto source = resolve_attachment(_notebook, kind, name);
        std::error_code ec;
        if (!source || !fs::is_regular_file(*source, ec))
            return std::string();
        const std::string sub = kind == AttachmentKind::Image ? "images" : "docs";
        auto &copied = kind == AttachmentKind::Image ? _copied_images : _copied_docs;
        // Later markers for the same name only get a link. Pictures and documents have separate
        // sets because one name may occur in both kinds.
        if (!copied.contains(name)) {
            const fs::path folder = _root / path_from_utf8(MARKDOWN_ATTACHMENTS) / sub;
            // Made at the first copy, so an export without attachments has no such folder.
            if (!fs::exists(folder, ec)) {
                fs::create_directories(folder, ec);
                if (ec)
                    return std::unexpected(other_error(errno_text(ec.value(), folder)));
            }
            if (auto c = copy_file_with_times(*source, folder / path_from_utf8(name)); !c)
                return std::unexpected(c.error());
            copied.insert(name);
            ++(kind == AttachmentKind::Image ? summary.images : summary.docs);
        }
        std::string up;
        // Depth 0 gives "attachments/images/a.png", depth 2 gives
        // "../../attachments/images/a.png".
        for (int i = 0; i < depth; ++i)
            up += "../";
        return up + std::string(MARKDOWN_ATTACHMENTS) + "/" + sub + "/" + markdown_link_path(name);
    }

    std::expected<void, Error> write_note(const NoteNode &node, const fs::path &file, int depth)
    {
        if (path_to_utf8(file).size() > MAX_PATH_BYTES)
            return std::unexpected(
                other_error("The tree is too deep to be written as folders: '" + path_to_utf8(file) + "'"));
        std::string text;
        const std::string &content = node.content();
        text.reserve(content.size());
        for (const ContentPiece &piece : split_markers(content)) {
            if (piece.kind == ContentPiece::Kind::Text) {
                text.append(piece.text);
                continue;
            }
            const AttachmentKind kind =
                piece.kind == ContentPiece::Kind::Image ? AttachmentKind::Image : AttachmentKind::Doc;
            const std::string name(piece.text);
            auto link = attachment_link(node, kind, name, depth);
            if (!link)
                return std::unexpected(link.error());
            if (link->empty()) {
                // Not shown in the editor either: kept as written, so nothing of the text is lost.
                text.append(content, piece.offset, piece.length);
                ++summary.missing;
            } else if (kind == AttachmentKind::Image) {
                text += "![](" + *link + ")";
            } else {
                std::string label;
                for (char c : name) {
                    // These characters would end the label or start emphasis or code: "a_b[1].pdf"
                    // is written as "a\_b\[1\].pdf".
                    if (c == '[' || c == ']' || c == '\\' || c == '*' || c == '_' || c == '`')
                        label.push_back('\\');
                    label.push_back(c);
                }
                text += "[" + label + "](" + *link + ")";
            }
        }
        ++summary.notes;
        return write_new_file(file, text);
    }

    fs::path _notebook;
    fs::path _root;
    std::set<std::string> _copied_images, _copied_docs;
};

} // namespace

std::string markdown_file_stem(std::string_view title)
{
    std::string out;
    out.reserve(title.size());
    for (char ch : title) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 characters whole. strchr would also
        // match a zero byte, but the first test has refused that already.
        const bool refused = c < 0x20 || c == 0x7F || std::strchr("<>:\"/\\|?*#^[]", ch) != nullptr;
        out.push_back(refused ? '_' : ch);
    }
    out = strip(out);
    while (!out.empty() && (out.back() == '.' || out.back() == ' '))
        out.pop_back();
    // The import passes over names with a leading dot as hidden, so ".plan" becomes "_plan".
    if (!out.empty() && out.front() == '.')
        out.front() = '_';
    out = std::string(utf8_prefix(out, MAX_STEM_BYTES));
    // The cut can leave a dot or space at the end that stood in the middle before, so the trimming
    // is repeated.
    while (!out.empty() && (out.back() == '.' || out.back() == ' '))
        out.pop_back();
    if (out.empty())
        return UNTITLED;
    if (is_windows_device(out))
        out += "_";
    return out;
}

std::string markdown_link_path(std::string_view path)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || ch == '-' || ch == '.' ||
            ch == '_' || ch == '~' || ch == '/') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // Works byte by byte: "é" is C3 A9 in UTF-8 and becomes "%C3%A9". The unsigned copy
            // keeps both table indexes within 0 to 15.
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    return out;
}

std::expected<MarkdownExportSummary, Error> export_markdown(const NotebookDocument &data, const fs::path &tessary_path,
                                                            const fs::path &out_dir)
{
    std::error_code ec;
    const fs::path target = fs::absolute(out_dir, ec);
    // A path that ends in a slash has an empty filename and is refused, as the temporary name is
    // built from it.
    if (ec || target.filename().empty())
        return std::unexpected(other_error("Not a folder name: '" + path_to_utf8(out_dir) + "'"));
    // Does not follow links: a symbolic link at the target is refused even when it leads to an
    // empty folder, since rename cannot put a folder in place of a link.
    const fs::file_status status = fs::symlink_status(target, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(status))
            return std::unexpected(other_error("Not a folder: '" + path_to_utf8(target) + "'"));
        if (!fs::is_empty(target, ec) || ec)
            return std::unexpected(other_error("The folder is not empty: '" + path_to_utf8(target) + "'"));
    }
    // The temporary folder is made in this parent, so the final rename stays in one directory.
    const fs::path parent = target.parent_path();
    if (!fs::is_directory(parent, ec))
        return std::unexpected(other_error("No such folder: '" + path_to_utf8(parent) + "'"));

    // Made aside and moved into place whole: a reader never sees a folder half written. mkdir, not mkdtemp: the
    // folder gets the permissions the user's umask gives, as the one moved in place of it would.
    fs::path temp;
    for (int attempt = 0;; ++attempt) {
        temp = parent / path_from_utf8("." + path_to_utf8(target.filename()) + ".tmp-" + random_letters());
        if (::mkdir(temp.c_str(), 0777) == 0)
            break;
        // Only a name already in use is worth new letters; other errors end the loop at once, and
        // so does the 102nd clash.
        if (errno != EEXIST || attempt > 100)
            return std::unexpected(other_error(errno_text(errno, temp)));
    }
    // For every error once temp exists. Callers build the message first, so the removal cannot
    // disturb the errno it reports.
    auto fail = [&](Error e) -> std::expected<MarkdownExportSummary, Error> {
        std::error_code ignored;
        fs::remove_all(temp, ignored);
        return std::unexpected(std::move(e));
    };

    Writer writer(tessary_path, temp);
    FolderNames top;
    // A top note titled "Attachments" therefore becomes "Attachments (2)" and stays out of the
    // attachments folder.
    top.take(std::string(MARKDOWN_ATTACHMENTS));
    Json order = Json::object();
    order["entries"] = Json::array();
    order["last_note"] = data.last_note();
    if (auto w = writer.write_list(data.notes, temp, 0, std::move(top), order["entries"]); !w)
        return fail(w.error());
    if (auto w = write_new_file(temp / path_from_utf8(MARKDOWN_ORDER_FILE), order.dump(2)); !w)
        return fail(w.error());
    // rename replaces an empty folder but fails on one that has gained files since the check
    // above, so nothing there is overwritten.
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return fail(other_error(errno_text(errno, target)));
    return writer.summary;
}

} // namespace tessary
