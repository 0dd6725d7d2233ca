// The Markdown folder reader: the folder walk, the order file, and the image and link spans md4c finds in a text.
#include "interchange/markdown_import.h"

#include "interchange/markdown_export.h"
#include "notebook/markers.h"
#include "notebook/paths.h"
#include "notebook/utf8.h"

#include <md4c.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace tessary {

namespace {

// The files that are notes, as vault editors list them; a .txt file is a document a note may link to.
bool is_note_file(const fs::path &p)
{
    const std::string ext = extension_lower(p);
    return ext == ".md" || ext == ".markdown";
}

bool is_inside(const fs::path &inner, const fs::path &outer)
{
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o)
            return false;
    return true;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// A link destination with a scheme (https:, mailto:, file:) or only a fragment is no file of the folder.
bool has_scheme(std::string_view dest)
{
    const std::size_t colon = dest.find(':');
    if (colon == std::string_view::npos || colon < 2) // "C:" is a drive letter, not a scheme worth a file
        return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = dest[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok)
            return false;
    }
    return true;
}

// One image or link span of a text, as found in its source: [begin, end) are the bytes "![...](...)" or
// "[...](...)"; dest is the destination as written.
struct Span
{
    bool image;
    std::size_t begin, end;
    std::string dest;
    bool wiki = false; // [[name]] or ![[name]], as vault editors link and embed: a name, not a path
};

struct SpanFinder
{
    std::string_view source;   // what md4c reads
    std::string_view original; // the text, of the same length: "!" where source has a space before "[["
    std::size_t last_text_end = 0;
    std::vector<Span> spans;

    bool in_source(const char *p) const { return p >= source.data() && p <= source.data() + source.size(); }

    // The span's bytes from its opening bracket (found after the last text before it: only markup lies between)
    // to the closing parenthesis after its destination and title, when the destination stands in the source as
    // an inline one does; reference links and destinations md4c had to rewrite are left alone.
    void add(bool image, const MD_ATTRIBUTE &dest, const MD_ATTRIBUTE &title)
    {
        if (dest.size == 0 || !in_source(dest.text))
            return;
        const std::size_t dest_at = static_cast<std::size_t>(dest.text - source.data());
        const std::string_view opener = image ? "![" : "[";
        // Two spans with no text between them: the first one's opening bracket is not this one's.
        std::size_t begin = source.find(opener, last_text_end);
        while (begin != std::string_view::npos &&
               std::any_of(spans.begin(), spans.end(), [&](const Span &s) { return s.begin == begin; }))
            begin = source.find(opener, begin + 1);
        if (begin == std::string_view::npos || begin >= dest_at)
            return;
        // Between the "](" and the destination only an opening angle bracket and white space may stand.
        std::size_t k = dest_at;
        while (k > begin &&
               (source[k - 1] == '<' || source[k - 1] == ' ' || source[k - 1] == '\t' || source[k - 1] == '\n'))
            --k;
        if (k < begin + 2 || source[k - 1] != '(' || source[k - 2] != ']')
            return;
        std::size_t after = dest_at + dest.size;
        if (title.size > 0) {
            if (!in_source(title.text))
                return;
            after = std::max(after, static_cast<std::size_t>(title.text - source.data()) + title.size);
        }
        const std::size_t close = source.find(')', after);
        if (close == std::string_view::npos)
            return;
        spans.push_back(Span{image, begin, close + 1, std::string(dest.text, dest.size)});
    }

    // [[target]], [[target|label]], and with "!" before it an embed.
    void add_wiki(const MD_ATTRIBUTE &target)
    {
        if (target.size == 0 || !in_source(target.text))
            return;
        const std::size_t at = static_cast<std::size_t>(target.text - source.data());
        if (at < 2 || source.substr(at - 2, 2) != "[[")
            return;
        std::size_t begin = at - 2;
        const bool embed = begin > 0 && original[begin - 1] == '!';
        if (embed)
            --begin;
        const std::size_t close = source.find("]]", at + target.size);
        if (close == std::string_view::npos)
            return;
        spans.push_back(Span{embed, begin, close + 2, std::string(target.text, target.size), true});
    }

    static int on_enter_block(MD_BLOCKTYPE, void *, void *) { return 0; }
    static int on_leave_block(MD_BLOCKTYPE, void *, void *) { return 0; }
    static int on_enter_span(MD_SPANTYPE type, void *detail, void *self)
    {
        auto *f = static_cast<SpanFinder *>(self);
        if (type == MD_SPAN_IMG) {
            const auto *d = static_cast<const MD_SPAN_IMG_DETAIL *>(detail);
            f->add(true, d->src, d->title);
        } else if (type == MD_SPAN_A) {
            const auto *d = static_cast<const MD_SPAN_A_DETAIL *>(detail);
            f->add(false, d->href, d->title);
        } else if (type == MD_SPAN_WIKILINK) {
            f->add_wiki(static_cast<const MD_SPAN_WIKILINK_DETAIL *>(detail)->target);
        }
        return 0;
    }
    static int on_leave_span(MD_SPANTYPE, void *, void *) { return 0; }
    static int on_text(MD_TEXTTYPE, const MD_CHAR *text, MD_SIZE size, void *self)
    {
        auto *f = static_cast<SpanFinder *>(self);
        if (f->in_source(text) && text + size <= f->source.data() + f->source.size())
            f->last_text_end = std::max(f->last_text_end, static_cast<std::size_t>(text + size - f->source.data()));
        return 0;
    }
};

// The spans of a text that do not lie inside one another (an outer link wins over an image inside it).
std::vector<Span> find_spans(std::string_view text)
{
    // md4c takes "![[" for an image whose text opens with "[": read with a space in the place of that "!" (the
    // same length, so that every position stays), the embed is the wiki link it is.
    std::string readable(text);
    for (std::size_t at = readable.find("![["); at != std::string::npos; at = readable.find("![[", at + 3))
        readable[at] = ' ';
    SpanFinder finder;
    finder.source = readable;
    finder.original = text;
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_WIKILINKS;
    parser.enter_block = &SpanFinder::on_enter_block;
    parser.leave_block = &SpanFinder::on_leave_block;
    parser.enter_span = &SpanFinder::on_enter_span;
    parser.leave_span = &SpanFinder::on_leave_span;
    parser.text = &SpanFinder::on_text;
    md_parse(readable.data(), static_cast<MD_SIZE>(readable.size()), &parser, &finder);
    std::vector<Span> spans = std::move(finder.spans);
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.begin < b.begin; });
    return spans;
}

struct Walker
{
    Walker(fs::path root_folder, ImportAttachments &attachments, MarkdownImportSummary &counts)
        : root(std::move(root_folder)), placed(attachments), summary(counts)
    {
    }

    fs::path root; // canonical
    // The export's attachments folder, when the folder is an export of ours (its order file at the top): no
    // note, and every file in it an attachment, a Markdown one too.
    std::optional<fs::path> own_attachments;
    ImportAttachments &placed;
    MarkdownImportSummary &summary;
    std::set<fs::path> other_files; // canonical paths of files that are no notes
    std::set<fs::path> used_files;
    std::map<fs::path, std::pair<AttachmentKind, std::string>> placed_names;

    // The file a destination names, canonical, when it is a regular file inside the folder; counts the ones
    // that lead out.
    std::optional<fs::path> local_file(const fs::path &note_folder, const std::string &dest_text)
    {
        std::string dest = dest_text;
        if (has_scheme(dest) || dest.starts_with("#") || dest.starts_with("//"))
            return std::nullopt;
        if (auto cut = dest.find_first_of("#?"); cut != std::string::npos)
            dest.resize(cut);
        dest = percent_decoded(dest);
        if (dest.empty() || dest.find('\0') != std::string::npos)
            return std::nullopt;
        fs::path p = path_from_utf8(dest);
        if (p.is_relative())
            p = note_folder / p;
        std::error_code ec;
        fs::path canonical = fs::weakly_canonical(p, ec);
        if (ec)
            return std::nullopt;
        if (!is_inside(canonical, root)) {
            if (fs::exists(canonical, ec))
                ++summary.outside;
            return std::nullopt;
        }
        if (!fs::is_regular_file(canonical, ec))
            return std::nullopt;
        return canonical;
    }

    // The file a wiki link names: a path from the top of the folder or from the note's folder, else a file of
    // that name anywhere in the folder (the one nearest the top), as vault editors find it. Links to notes
    // (names without an extension) name no file here.
    std::optional<fs::path> wiki_file(const fs::path &note_folder, std::string target)
    {
        if (auto cut = target.find_first_of("#^"); cut != std::string::npos)
            target.resize(cut);
        while (!target.empty() && target.back() == ' ')
            target.pop_back();
        const fs::path named = path_from_utf8(target);
        if (target.empty() || named.extension().empty())
            return std::nullopt;
        if (target.find('/') != std::string::npos) {
            for (const fs::path &base : {root, note_folder})
                if (auto f = local_file(base, markdown_link_path(target)))
                    return f;
            return std::nullopt;
        }
        if (!by_name) {
            by_name.emplace();
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                const std::string name = path_to_utf8(it->path().filename());
                if (name.starts_with(".")) {
                    if (it->is_directory(ec))
                        it.disable_recursion_pending();
                    continue;
                }
                if (!it->is_regular_file(ec) || it->is_symlink(ec))
                    continue;
                // The one nearest the top wins, then the first by path: the same whatever the listing order.
                auto [known, added] = by_name->emplace(name, it->path());
                const auto rank = [](const fs::path &p) {
                    return std::make_pair(std::distance(p.begin(), p.end()), p.native());
                };
                if (!added && rank(it->path()) < rank(known->second))
                    known->second = it->path();
            }
        }
        auto it = by_name->find(target);
        if (it == by_name->end())
            return std::nullopt;
        std::error_code ec;
        return fs::weakly_canonical(it->second, ec);
    }
    std::optional<std::map<std::string, fs::path>> by_name; // file name -> first path, made on first use

    std::expected<std::string, Error> convert_text(NoteNode &node, std::string text, const fs::path &note_folder)
    {
        std::string out;
        std::size_t at = 0;
        for (const Span &s : find_spans(text)) {
            if (s.begin < at)
                continue; // inside a span already turned into a marker
            auto file = s.wiki ? wiki_file(note_folder, s.dest) : local_file(note_folder, s.dest);
            if (!file || (is_note_file(*file) && !(own_attachments && is_inside(*file, *own_attachments))))
                continue;
            auto known = placed_names.find(*file);
            if (known == placed_names.end()) {
                const AttachmentKind kind =
                    s.image && file_is_png_or_jpeg(*file) ? AttachmentKind::Image : AttachmentKind::Doc;
                auto name = placed.place_file(kind, *file);
                if (!name)
                    return std::unexpected(name.error());
                known = placed_names.emplace(*file, std::make_pair(kind, *name)).first;
            }
            used_files.insert(*file);
            const auto &[kind, name] = known->second;
            out.append(text, at, s.begin - at);
            out += make_marker(kind, name);
            node.add_name(kind, name);
            at = s.end;
        }
        if (at == 0)
            return text;
        out.append(text, at);
        return out;
    }

    // The note text of a file: UTF-8 (a byte-order mark dropped), CR LF and lone CR made line feeds; nullopt
    // for a file that is not UTF-8 text.
    std::expected<std::optional<std::string>, Error> read_text(const fs::path &file)
    {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(file, ec);
        if (!ec && size > MAX_IMPORTED_TEXT_BYTES)
            return std::unexpected(other_error("The file is too large to import (" + std::to_string(size >> 20) +
                                               " MB; at most " + std::to_string(MAX_IMPORTED_TEXT_BYTES >> 20) +
                                               " MB): '" + path_to_utf8(file) + "'"));
        auto bytes = read_file_bytes(file);
        if (!bytes)
            return std::unexpected(bytes.error());
        std::string text = std::move(*bytes);
        if (text.starts_with("\xEF\xBB\xBF"))
            text.erase(0, 3);
        if (!is_valid_utf8(text) || text.find('\0') != std::string::npos)
            return std::optional<std::string>();
        if (text.find('\r') != std::string::npos) {
            std::string lf;
            lf.reserve(text.size());
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '\r') {
                    lf.push_back('\n');
                    if (i + 1 < text.size() && text[i + 1] == '\n')
                        ++i;
                } else {
                    lf.push_back(text[i]);
                }
            }
            text = std::move(lf);
        }
        return std::optional<std::string>(std::move(text));
    }

    // A note from a text file; nullptr for a file that is not text.
    std::expected<std::unique_ptr<NoteNode>, Error> file_note(const fs::path &file, const std::string &title)
    {
        auto text = read_text(file);
        if (!text)
            return std::unexpected(text.error());
        if (!*text) {
            ++summary.not_text;
            return nullptr;
        }
        auto node = NoteNode::make_new(title);
        auto content = convert_text(*node, std::move(**text), file.parent_path());
        if (!content)
            return std::unexpected(content.error());
        node->set_content(*content);
        ++summary.notes;
        return node;
    }

    struct Listing
    {
        std::vector<std::pair<std::string, fs::path>> folders, files; // name, path
        std::optional<Json> order;
    };

    std::expected<Listing, Error> list(const fs::path &folder)
    {
        Listing l;
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec)
            return std::unexpected(other_error("[Errno " + std::to_string(ec.value()) + "] " + ec.message() + ": '" +
                                               path_to_utf8(folder) + "'"));
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                return std::unexpected(other_error(ec.message() + ": '" + path_to_utf8(folder) + "'"));
            const fs::path p = it->path();
            const std::string name = path_to_utf8(p.filename());
            if (name == MARKDOWN_ORDER_FILE) {
                if (auto bytes = read_file_bytes(p)) {
                    Json j = Json::parse(*bytes, nullptr, false);
                    if (j.is_object())
                        l.order = std::move(j);
                }
                continue;
            }
            if (name.starts_with(".")) {
                ++summary.hidden;
                continue;
            }
            const fs::file_status link = it->symlink_status(ec);
            if (fs::is_symlink(link)) {
                // A link is followed only while it stays inside the folder, and never up to a folder that holds
                // it (which would be walked without end).
                const fs::path target = fs::canonical(p, ec);
                if (ec || !is_inside(target, root) || is_inside(fs::weakly_canonical(folder, ec), target)) {
                    ++summary.outside;
                    continue;
                }
            }
            const fs::file_status st = it->status(ec);
            if (fs::is_directory(st) && own_attachments && fs::weakly_canonical(p, ec) == *own_attachments)
                continue;
            if (fs::is_directory(st))
                l.folders.emplace_back(name, p);
            else if (fs::is_regular_file(st) && is_note_file(p))
                l.files.emplace_back(name, p);
            else if (fs::is_regular_file(st))
                other_files.insert(fs::weakly_canonical(p, ec));
            else
                ++summary.not_text;
        }
        auto by_name = [](const auto &a, const auto &b) { return a.first < b.first; };
        std::sort(l.folders.begin(), l.folders.end(), by_name);
        std::sort(l.files.begin(), l.files.end(), by_name);
        return l;
    }

    static std::string stem_of(const std::string &file_name)
    {
        const std::size_t dot = file_name.rfind('.');
        return dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot);
    }

    // The notes of one folder, in order. own_text receives the folder's own text file (<folder>.md inside it)
    // when there is one.
    std::expected<void, Error> walk(const fs::path &folder, NodeList &out, NoteNode *parent,
                                    std::optional<fs::path> *own_text_file, int depth)
    {
        if (depth > 1000)
            return std::unexpected(other_error("The folders are nested too deeply: '" + path_to_utf8(folder) + "'"));
        auto listing = list(folder);
        if (!listing)
            return std::unexpected(listing.error());
        Listing &l = *listing;

        // The folder's own text: <name>/<name>.md (any note extension).
        const std::string folder_name = path_to_utf8(folder.filename());
        if (own_text_file) {
            for (auto it = l.files.begin(); it != l.files.end(); ++it)
                if (stem_of(it->first) == folder_name) {
                    *own_text_file = it->second;
                    l.files.erase(it);
                    break;
                }
        }
        // A folder's text beside it (<name>.md next to <name>/) when the folder holds none of its own; with one
        // inside, the file beside is a note of its own.
        std::map<std::string, fs::path> beside;
        for (const auto &folder_entry : l.folders) {
            // Named, not bound: a lambda below uses the name (clang 14 cannot capture structured bindings).
            const std::string &name = folder_entry.first;
            const fs::path &path = folder_entry.second;
            std::error_code ec;
            if (fs::is_regular_file(path / path_from_utf8(name + ".md"), ec) ||
                fs::is_regular_file(path / path_from_utf8(name + ".markdown"), ec))
                continue;
            auto it =
                std::find_if(l.files.begin(), l.files.end(), [&](const auto &f) { return stem_of(f.first) == name; });
            if (it != l.files.end()) {
                beside.emplace(name, it->second);
                l.files.erase(it);
            }
        }

        struct Item
        {
            bool is_folder;
            std::string name;
            fs::path path;
            std::optional<std::string> title;
        };
        std::vector<Item> items;
        std::set<std::string> listed;
        auto find_item = [&](bool is_folder, const std::string &name) -> std::optional<fs::path> {
            const auto &v = is_folder ? l.folders : l.files;
            for (const auto &[n, p] : v)
                if (n == name)
                    return p;
            return std::nullopt;
        };
        if (l.order && (*l.order)["entries"].is_array()) {
            for (const Json &e : (*l.order)["entries"]) {
                if (!e.is_object())
                    continue;
                const bool is_folder = e.contains("folder");
                const Json n = is_folder ? e["folder"] : e.value("file", Json());
                if (!n.is_string())
                    continue;
                const std::string name = n.get<std::string>();
                auto path = find_item(is_folder, name);
                if (!path || !listed.insert((is_folder ? "d/" : "f/") + name).second)
                    continue;
                std::optional<std::string> title;
                if (e.contains("title") && e["title"].is_string())
                    title = e["title"].get<std::string>();
                items.push_back(Item{is_folder, name, *path, title});
            }
        }
        for (const auto &[name, path] : l.folders)
            if (!listed.contains("d/" + name))
                items.push_back(Item{true, name, path, std::nullopt});
        for (const auto &[name, path] : l.files)
            if (!listed.contains("f/" + name))
                items.push_back(Item{false, name, path, std::nullopt});

        auto add = [&](std::unique_ptr<NoteNode> node) {
            if (parent)
                parent->append_child(std::move(node));
            else
                out.push_back(std::move(node));
        };
        for (Item &item : items) {
            if (!item.is_folder) {
                auto node = file_note(item.path, item.title.value_or(stem_of(item.name)));
                if (!node)
                    return std::unexpected(node.error());
                if (*node)
                    add(std::move(*node));
                continue;
            }
            auto node = NoteNode::make_new(item.title.value_or(item.name));
            std::optional<fs::path> own;
            if (auto w = walk(item.path, node->children, node.get(), &own, depth + 1); !w)
                return w;
            if (!own)
                if (auto it = beside.find(item.name); it != beside.end())
                    own = it->second;
            if (own) {
                auto text = read_text(*own);
                if (!text)
                    return std::unexpected(text.error());
                if (*text) {
                    auto content = convert_text(*node, std::move(**text), own->parent_path());
                    if (!content)
                        return std::unexpected(content.error());
                    node->set_content(*content);
                } else {
                    ++summary.not_text;
                }
            }
            // A folder with no text anywhere in it is no note (an attachments folder, a folder of pictures).
            if (!own && node->children.empty())
                continue;
            ++summary.notes;
            add(std::move(node));
        }
        if (depth == 0 && l.order && l.order->contains("last_note") && (*l.order)["last_note"].is_number_integer())
            last_note = (*l.order)["last_note"].get<std::int64_t>();
        return {};
    }

    std::optional<std::int64_t> last_note; // as the export wrote it
};

} // namespace

std::expected<MarkdownImport, Error> import_markdown(const fs::path &folder, const fs::path &notebook)
{
    std::error_code ec;
    const fs::file_status st = fs::status(folder, ec);
    if (!fs::exists(st))
        return std::unexpected(other_error("No such folder: '" + path_to_utf8(folder) + "'"));
    if (!fs::is_directory(st))
        return std::unexpected(other_error("Not a folder: '" + path_to_utf8(folder) + "'"));
    const fs::path root = fs::canonical(folder, ec);
    if (ec)
        return std::unexpected(other_error(ec.message() + ": '" + path_to_utf8(folder) + "'"));

    MarkdownImport result{NotebookDocument::make_new(), {}, ImportAttachments(notebook)};
    Walker walker(root, result.placed, result.summary);
    if (fs::is_regular_file(root / path_from_utf8(MARKDOWN_ORDER_FILE), ec))
        walker.own_attachments = root / path_from_utf8(MARKDOWN_ATTACHMENTS);
    NodeList top;
    if (auto w = walker.walk(root, top, nullptr, nullptr, 0); !w) {
        result.placed.roll_back();
        return std::unexpected(w.error());
    }
    for (auto &n : top)
        result.doc.append_note(std::move(n));
    // The counter the export wrote, else one per note made.
    result.doc.set_last_note(walker.last_note.value_or(static_cast<std::int64_t>(result.summary.notes)));
    std::size_t unused = 0;
    for (const fs::path &p : walker.other_files)
        unused += walker.used_files.contains(p) ? 0 : 1;
    result.summary.not_text += unused;
    result.summary.images = result.placed.images();
    result.summary.docs = result.placed.docs();
    return result;
}

std::string markdown_summary_line(const MarkdownImportSummary &s)
{
    auto count = [](std::size_t n, const char *one, const char *many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    return count(s.notes, "note", "notes") + ", " + count(s.images, "picture", "pictures") + ", " +
           count(s.docs, "document", "documents") + "; passed over: " + std::to_string(s.hidden) + " hidden, " +
           std::to_string(s.not_text) + " not text, " + std::to_string(s.outside) + " outside the folder";
}

} // namespace tessary
