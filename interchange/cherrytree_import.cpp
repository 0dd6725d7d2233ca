// The CherryTree reader: libxml2 for the .ctd file and for the rich text the .ctb file keeps per node, SQLite for
// the .ctb file's tables (node, children, image, codebox, grid).
#include "interchange/cherrytree_import.h"

#include "interchange/markdown_import.h"
#include "notebook/markers.h"
#include "notebook/paths.h"
#include "notebook/unicode.h"
#include "notebook/utf8.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace tessary {

namespace {

// An object that stands at a position of a node's text: its place counts every earlier object as one character,
// as CherryTree counts them in its text buffer.
struct Embedded
{
    long offset = 0;
    enum class Kind
    {
        Picture,
        File,
        Anchor,
        Table,
        Code
    } kind = Kind::Picture;
    std::string bytes; // picture or file content, or the code box's text
    std::string file_name;
};

struct NodeText
{
    std::string text; // plain text, UTF-8
    std::vector<Embedded> objects;
};

std::string base64_decoded(std::string_view text)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+' || c == '-')
            return 62;
        if (c == '/' || c == '_')
            return 63;
        return -1;
    };
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = value(c);
        if (v < 0)
            continue; // line breaks, padding
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

std::string attr(xmlNode *node, const char *name)
{
    xmlChar *v = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    if (!v)
        return {};
    std::string s(reinterpret_cast<const char *>(v));
    xmlFree(v);
    return s;
}

std::string content_of(xmlNode *node)
{
    xmlChar *v = xmlNodeGetContent(node);
    if (!v)
        return {};
    std::string s(reinterpret_cast<const char *>(v));
    xmlFree(v);
    return s;
}

bool is_element(xmlNode *n, const char *name)
{
    return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, reinterpret_cast<const xmlChar *>(name)) == 0;
}

long offset_attr(xmlNode *n)
{
    const std::string s = attr(n, "char_offset");
    try {
        return s.empty() ? 0 : std::stol(s);
    } catch (...) {
        return 0;
    }
}

// The text and objects among the children of a <node> element (or of the <node> root of a .ctb node's text).
void read_node_content(xmlNode *element, NodeText &out)
{
    for (xmlNode *c = element->children; c; c = c->next) {
        if (is_element(c, "rich_text")) {
            out.text += content_of(c);
        } else if (is_element(c, "encoded_png")) {
            Embedded e;
            e.offset = offset_attr(c);
            if (!attr(c, "anchor").empty()) {
                e.kind = Embedded::Kind::Anchor;
            } else {
                e.file_name = attr(c, "filename");
                e.kind = e.file_name.empty() ? Embedded::Kind::Picture : Embedded::Kind::File;
                e.bytes = base64_decoded(content_of(c));
            }
            out.objects.push_back(std::move(e));
        } else if (is_element(c, "table")) {
            Embedded e;
            e.kind = Embedded::Kind::Table;
            e.offset = offset_attr(c);
            out.objects.push_back(std::move(e));
        } else if (is_element(c, "codebox")) {
            Embedded e;
            e.kind = Embedded::Kind::Code;
            e.offset = offset_attr(c);
            e.bytes = content_of(c);
            out.objects.push_back(std::move(e));
        }
    }
}

class Builder
{
public:
    explicit Builder(CherryTreeImport &result) : _result(result) {}

    // A note of the given name from the text and its objects.
    std::expected<std::unique_ptr<NoteNode>, Error> make_note(const std::string &name, NodeText text)
    {
        auto node = NoteNode::make_new(name);
        std::stable_sort(text.objects.begin(), text.objects.end(),
                         [](const Embedded &a, const Embedded &b) { return a.offset < b.offset; });
        const std::u32string chars = to_u32(text.text);
        std::string content;
        std::size_t at = 0; // in chars
        for (std::size_t i = 0; i < text.objects.size(); ++i) {
            Embedded &e = text.objects[i];
            const long in_text = std::max(0L, e.offset - static_cast<long>(i));
            const std::size_t pos = std::min(chars.size(), std::max(at, static_cast<std::size_t>(in_text)));
            content += to_utf8(std::u32string_view(chars).substr(at, pos - at));
            at = pos;
            switch (e.kind) {
            case Embedded::Kind::Anchor:
                ++_result.summary.anchors;
                break;
            case Embedded::Kind::Table:
                ++_result.summary.tables;
                break;
            case Embedded::Kind::Code:
                // On lines of its own, as CherryTree shows a code box.
                if (!content.empty() && content.back() != '\n')
                    content += '\n';
                content += e.bytes;
                if (at >= chars.size() || chars[at] != U'\n')
                    content += '\n';
                break;
            case Embedded::Kind::Picture:
            case Embedded::Kind::File: {
                const bool picture = e.kind == Embedded::Kind::Picture;
                if (picture && !is_png_or_jpeg(e.bytes)) {
                    ++_result.summary.other;
                    break;
                }
                const AttachmentKind kind = picture ? AttachmentKind::Image : AttachmentKind::Doc;
                std::string file_name = e.file_name;
                if (picture)
                    file_name = "image_" + std::to_string(++_pictures) +
                                (std::string_view(e.bytes).starts_with("\xFF\xD8") ? ".jpg" : ".png");
                auto placed = _result.placed.place_bytes(kind, file_name, e.bytes);
                if (!placed)
                    return std::unexpected(placed.error());
                content += make_marker(kind, *placed);
                node->add_name(kind, *placed);
                break;
            }
            }
        }
        content += to_utf8(std::u32string_view(chars).substr(at));
        node->set_content(content);
        ++_result.summary.notes;
        return node;
    }

private:
    CherryTreeImport &_result;
    std::size_t _pictures = 0;
};

struct XmlDocument
{
    xmlDoc *doc = nullptr;
    XmlDocument() = default;
    XmlDocument(XmlDocument &&other) noexcept : doc(std::exchange(other.doc, nullptr)) {}
    XmlDocument(const XmlDocument &) = delete;
    XmlDocument &operator=(const XmlDocument &) = delete;
    XmlDocument &operator=(XmlDocument &&) = delete;
    ~XmlDocument()
    {
        if (doc)
            xmlFreeDoc(doc);
    }
};

// Parses XML bytes without fetching anything from the network and without expanding entities from a DTD.
std::expected<XmlDocument, Error> parse_xml(std::string_view bytes, const fs::path &source)
{
    XmlDocument d;
    d.doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, "UTF-8",
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!d.doc) {
        const xmlError *err = xmlGetLastError();
        std::string msg = err && err->message ? err->message : "not well-formed";
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' '))
            msg.pop_back();
        const std::string line = err ? " (line " + std::to_string(err->line) + ")" : "";
        return std::unexpected(other_error("Broken XML" + line + ": " + msg + ": '" + path_to_utf8(source) + "'"));
    }
    return d;
}

std::expected<void, Error> read_ctd_nodes(xmlNode *parent, NodeList &out, NoteNode *owner, Builder &builder, int depth)
{
    if (depth > 10000)
        return std::unexpected(other_error("The nodes are nested too deeply"));
    for (xmlNode *c = parent->children; c; c = c->next) {
        if (!is_element(c, "node"))
            continue;
        NodeText text;
        read_node_content(c, text);
        auto note = builder.make_note(attr(c, "name"), std::move(text));
        if (!note)
            return std::unexpected(note.error());
        NoteNode *added = owner ? owner->append_child(std::move(*note)) : out.emplace_back(std::move(*note)).get();
        if (auto r = read_ctd_nodes(c, added->children, added, builder, depth + 1); !r)
            return r;
    }
    return {};
}

std::expected<void, Error> read_ctd(const std::string &bytes, const fs::path &source, CherryTreeImport &result)
{
    auto xml = parse_xml(bytes, source);
    if (!xml)
        return std::unexpected(xml.error());
    xmlNode *root = xmlDocGetRootElement(xml->doc);
    if (!root || !is_element(root, "cherrytree"))
        return std::unexpected(other_error("Not a CherryTree notebook: '" + path_to_utf8(source) + "'"));
    Builder builder(result);
    NodeList top;
    if (auto r = read_ctd_nodes(root, top, nullptr, builder, 0); !r)
        return r;
    for (auto &n : top)
        result.doc.append_note(std::move(n));
    return {};
}

// ---- .ctb

struct Database
{
    sqlite3 *db = nullptr;
    ~Database() { sqlite3_close(db); }
};

struct Statement
{
    sqlite3_stmt *stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

std::string column_text(sqlite3_stmt *s, int i)
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(s, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

std::string column_blob(sqlite3_stmt *s, int i)
{
    const auto *p = static_cast<const char *>(sqlite3_column_blob(s, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

std::expected<void, Error> read_ctb(const fs::path &source, CherryTreeImport &result)
{
    Database d;
    // Read-only: the file is not changed.
    auto fail = [&](const char *what) -> std::expected<void, Error> {
        return std::unexpected(other_error(std::string(what) + ": " + (d.db ? sqlite3_errmsg(d.db) : "") + ": '" +
                                           path_to_utf8(source) + "'"));
    };
    if (sqlite3_open_v2(path_to_utf8(source).c_str(), &d.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return fail("Cannot open the database");

    struct Row
    {
        std::string name, txt, syntax;
        std::vector<Embedded> objects;
    };
    std::map<sqlite3_int64, Row> rows;
    std::map<sqlite3_int64, std::vector<std::pair<sqlite3_int64, sqlite3_int64>>> kids; // father -> (seq, id)
    auto each = [&](const char *sql, auto &&row) -> std::expected<void, Error> {
        Statement s;
        if (sqlite3_prepare_v2(d.db, sql, -1, &s.stmt, nullptr) != SQLITE_OK)
            return fail("Not a CherryTree notebook");
        int rc;
        while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW)
            row(s.stmt);
        if (rc != SQLITE_DONE)
            return fail("Cannot read the database");
        return {};
    };
    if (auto r = each(
            "SELECT node_id, name, txt, syntax FROM node",
            [&](sqlite3_stmt *s) {
                rows[sqlite3_column_int64(s, 0)] = Row{column_text(s, 1), column_text(s, 2), column_text(s, 3), {}};
            });
        !r)
        return r;
    if (auto r = each("SELECT node_id, father_id, sequence FROM children",
                      [&](sqlite3_stmt *s) {
                          kids[sqlite3_column_int64(s, 1)].emplace_back(sqlite3_column_int64(s, 2),
                                                                        sqlite3_column_int64(s, 0));
                      });
        !r)
        return r;
    auto add_object = [&](sqlite3_int64 id, Embedded e) {
        if (auto it = rows.find(id); it != rows.end())
            it->second.objects.push_back(std::move(e));
    };
    if (auto r = each("SELECT node_id, offset, anchor, png, filename FROM image",
                      [&](sqlite3_stmt *s) {
                          Embedded e;
                          e.offset = static_cast<long>(sqlite3_column_int64(s, 1));
                          if (!column_text(s, 2).empty()) {
                              e.kind = Embedded::Kind::Anchor;
                          } else {
                              e.file_name = column_text(s, 4);
                              e.kind = e.file_name.empty() ? Embedded::Kind::Picture : Embedded::Kind::File;
                              e.bytes = column_blob(s, 3);
                          }
                          add_object(sqlite3_column_int64(s, 0), std::move(e));
                      });
        !r)
        return r;
    if (auto r = each("SELECT node_id, offset, txt FROM codebox",
                      [&](sqlite3_stmt *s) {
                          Embedded e;
                          e.kind = Embedded::Kind::Code;
                          e.offset = static_cast<long>(sqlite3_column_int64(s, 1));
                          e.bytes = column_text(s, 2);
                          add_object(sqlite3_column_int64(s, 0), std::move(e));
                      });
        !r)
        return r;
    if (auto r = each("SELECT node_id, offset FROM grid",
                      [&](sqlite3_stmt *s) {
                          Embedded e;
                          e.kind = Embedded::Kind::Table;
                          e.offset = static_cast<long>(sqlite3_column_int64(s, 1));
                          add_object(sqlite3_column_int64(s, 0), std::move(e));
                      });
        !r)
        return r;

    Builder builder(result);
    // Depth first from the top (father 0), each node once: a damaged table with a cycle cannot loop.
    std::map<sqlite3_int64, bool> seen;
    struct Frame
    {
        sqlite3_int64 father;
        NoteNode *owner;
    };
    std::vector<Frame> stack{{0, nullptr}};
    while (!stack.empty()) {
        const Frame f = stack.back();
        stack.pop_back();
        auto it = kids.find(f.father);
        if (it == kids.end())
            continue;
        std::sort(it->second.begin(), it->second.end());
        std::vector<std::pair<sqlite3_int64, NoteNode *>> made;
        for (const auto &[seq, id] : it->second) {
            auto row = rows.find(id);
            if (row == rows.end() || seen[id] || id == 0)
                continue;
            seen[id] = true;
            NodeText text;
            text.objects = std::move(row->second.objects);
            if (row->second.txt.starts_with("<?xml") || row->second.txt.starts_with("<node")) {
                auto xml = parse_xml(row->second.txt, source);
                if (!xml)
                    return std::unexpected(xml.error());
                if (xmlNode *root = xmlDocGetRootElement(xml->doc))
                    read_node_content(root, text);
            } else {
                text.text = row->second.txt;
            }
            auto note = builder.make_note(row->second.name, std::move(text));
            if (!note)
                return std::unexpected(note.error());
            NoteNode *added =
                f.owner ? f.owner->append_child(std::move(*note)) : result.doc.append_note(std::move(*note));
            made.emplace_back(id, added);
        }
        // Pushed in reverse, so that the first child's sub-notes are read first (the placing order of pictures
        // follows the tree).
        for (auto m = made.rbegin(); m != made.rend(); ++m)
            stack.push_back({m->first, m->second});
    }
    return {};
}

} // namespace

std::expected<CherryTreeImport, Error> import_cherrytree(const fs::path &source, const fs::path &notebook)
{
    CherryTreeImport result{NotebookDocument::make_new(), {}, ImportAttachments(notebook)};
    const std::string ext = extension_lower(source);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(source, ec);
    if (!ec && size > MAX_IMPORTED_TEXT_BYTES && ext != ".ctb")
        return std::unexpected(other_error("The file is too large to import (" + std::to_string(size >> 20) +
                                           " MB; at most " + std::to_string(MAX_IMPORTED_TEXT_BYTES >> 20) + " MB): '" +
                                           path_to_utf8(source) + "'"));
    // The head tells the kinds apart; the extension only names the encrypted ones, which are 7-Zip archives.
    std::string head(16, '\0');
    {
        struct stat st
        {
        };
        auto fd = open_regular_file(source, st);
        if (!fd)
            return std::unexpected(fd.error());
        const ssize_t got = ::read(*fd, head.data(), head.size());
        ::close(*fd);
        head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    if (ext == ".ctz" || ext == ".ctx" || head.starts_with("7z\xBC\xAF\x27\x1C"))
        return std::unexpected(other_error("Password-protected CherryTree notebooks (.ctz, .ctx) cannot be imported: "
                                           "save it in CherryTree as a notebook without a password (.ctd or .ctb) "
                                           "first: '" +
                                           path_to_utf8(source) + "'"));
    std::expected<void, Error> read;
    if (head.starts_with(std::string_view("SQLite format 3\0", 16))) {
        read = read_ctb(source, result);
    } else {
        auto bytes = read_file_bytes(source);
        if (!bytes)
            return std::unexpected(bytes.error());
        if (!is_valid_utf8(*bytes))
            return std::unexpected(
                other_error("Not a CherryTree notebook (not UTF-8 text): '" + path_to_utf8(source) + "'"));
        read = read_ctd(*bytes, source, result);
    }
    if (!read) {
        result.placed.roll_back();
        return std::unexpected(read.error());
    }
    result.doc.set_last_note(static_cast<std::int64_t>(result.summary.notes));
    result.summary.images = result.placed.images();
    result.summary.docs = result.placed.docs();
    return result;
}

std::string cherrytree_summary_line(const CherryTreeSummary &s)
{
    auto count = [](std::size_t n, const char *one, const char *many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    return count(s.notes, "note", "notes") + ", " + count(s.images, "picture", "pictures") + ", " +
           count(s.docs, "document", "documents") + "; dropped: " + count(s.tables, "table", "tables") + ", " +
           count(s.anchors, "anchor", "anchors") + ", " + count(s.other, "other object", "other objects");
}

} // namespace tessary
