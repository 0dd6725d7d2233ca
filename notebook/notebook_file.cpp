// Reading and writing .tessary files: the plain JSON layout, the encrypted envelope, title clean-up.
#include "notebook/notebook_file.h"

#include "notebook/atomic_write.h"
#include "notebook/fernet.h"
#include "notebook/heap_fence.h"
#include "notebook/json_reader.h"
#include "notebook/json_writer.h"
#include "notebook/output_limit.h"
#include "notebook/paths.h"
#include "notebook/unicode.h"
#include "notebook/utf8.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace tessary {

namespace {

// A list member becomes nodes only when every element is an object. Any other list (or a value that is not a
// list) stays in members exactly as read and is written back unchanged, so odd files neither crash the reader
// nor lose data; the note then simply shows no sub-notes from it.
bool is_node_list(const Json &v)
{
    if (!v.is_array())
        return false;
    for (const Json &e : v)
        if (!e.is_object())
            return false;
    return true;
}

// Moves the elements of members[key] into nodes (leaving the empty placeholder list), queueing them for the
// same treatment of their own `children`.
void take_nodes(Json &members, const char *key, NodeList &nodes, NoteNode *parent, std::vector<NoteNode *> &todo)
{
    auto it = members.find(key);
    if (it == members.end() || !is_node_list(*it))
        return;
    auto &elements = it->get_ref<Json::array_t &>();
    nodes.reserve(elements.size());
    for (Json &e : elements) {
        auto node = std::make_unique<NoteNode>();
        node->members = std::move(e);
        node->parent = parent;
        todo.push_back(node.get());
        nodes.push_back(std::move(node));
    }
    *it = Json::array();
}

// Writes a record whose list member (`notes` or `children`) is written from its nodes. Any elements the member
// itself holds come first: normally it is the empty placeholder, but a list kept verbatim because it was not a
// list of nodes is written whole, followed by any sub-notes added since, so nothing is dropped.
class NotebookWriter
{
public:
    // sink: when given, the output is handed to it in pieces as they fill (whose checker sees to their UTF-8 when
    // trust_utf8 is set), and write() stops (false) once the sink refused one.
    NotebookWriter(std::string &out, bool trust_utf8, const PieceSink *sink = nullptr)
        : _out(out), _w(out, false, trust_utf8), _sink(sink)
    {
    }

    bool write(const NotebookDocument &doc)
    {
        open_record(doc.members, "notes", doc.notes);
        while (!_stack.empty()) {
            // Between two steps the output ends after a whole token: a piece never splits a character.
            if (_sink && _out.size() >= PIECE && !hand_on())
                return false;
            Frame &f = _stack.back();
            const std::size_t level = _stack.size();
            if (f.members) {
                const auto &obj = f.members->get_ref<const Json::object_t &>();
                if (f.next == obj.size()) {
                    _stack.pop_back();
                    _w.newline(level - 1);
                    _w.raw('}');
                    continue;
                }
                const auto &member = *(obj.begin() + static_cast<std::ptrdiff_t>(f.next));
                if (f.next++ > 0)
                    _w.raw(',');
                _w.newline(level);
                _w.string(member.first);
                _w.raw(": ");
                if (member.first == f.list_key && member.second.is_array() && !f.nodes->empty()) {
                    const Json *verbatim = &member.second;
                    const NodeList *nodes = f.nodes;
                    _w.raw('[');
                    _stack.push_back({nullptr, nullptr, nodes, verbatim, 0}); // f is invalid from here
                } else {
                    _w.value(member.second, level);
                }
            } else {
                const std::size_t verbatim = f.verbatim->size();
                const std::size_t total = verbatim + f.nodes->size();
                if (f.next == total) {
                    _stack.pop_back();
                    _w.newline(level - 1);
                    _w.raw(']');
                    continue;
                }
                const std::size_t i = f.next++;
                if (i > 0)
                    _w.raw(',');
                _w.newline(level);
                if (i < verbatim) {
                    _w.value((*f.verbatim)[i], level);
                } else {
                    const NoteNode &node = *(*f.nodes)[i - verbatim];
                    open_record(node.members, "children", node.children);
                }
            }
        }
        return true;
    }

    static constexpr std::size_t PIECE = std::size_t(1) << 20;

private:
    bool hand_on()
    {
        if (_sink->refused())
            return false;
        std::string next = _sink->take();
        next.clear();
        if (next.capacity() < PIECE + PIECE / 4)
            next.reserve(PIECE + PIECE / 4);
        _out.swap(next);
        _w.handed_on(next.size());
        _sink->put(std::move(next));
        return true;
    }

    struct Frame
    {
        const Json *members; // set for a record; null for a node list
        const char *list_key;
        const NodeList *nodes;
        const Json *verbatim; // the list member's own elements, for a node list
        std::size_t next;
    };

    void open_record(const Json &members, const char *list_key, const NodeList &nodes)
    {
        if (!members.is_object() || members.empty()) {
            _w.value(members.is_object() ? members : Json::object(), _stack.size());
            return;
        }
        _w.raw('{');
        _stack.push_back({&members, list_key, &nodes, nullptr, 0});
    }

    std::string &_out;
    JsonWriter _w;
    const PieceSink *_sink;
    std::vector<Frame> _stack;
};

// Also refuses (OutputTooLarge) a notebook whose indentation alone passes the output bound: each note's opening
// line is indented 4 spaces per level of depth, so a deeply nested notebook is stopped before any writing.
std::size_t estimate_size(const NotebookDocument &doc)
{
    std::size_t n = 64;
    std::size_t floor = 0;
    for (const TreeEntry &e : tree_order(doc)) {
        floor += 4 * static_cast<std::size_t>(e.depth) + 6;
        check_output_size(floor);
        n += 128 + 12 * static_cast<std::size_t>(e.depth);
        n += e.node->content().size() + e.node->content().size() / 32 + e.node->title().size();
    }
    return n;
}

} // namespace

std::string serialize_notebook(const NotebookDocument &data)
{
    std::string out;
    out.reserve(std::min(estimate_size(data), output_limit()));
    NotebookWriter(out, true).write(data);
    // Texts read from a file or typed in the editor are well-formed, so the output is too: one check of the
    // whole, and the careful writer only for a document that holds an ill-formed text.
    if (!is_valid_utf8(out)) {
        out.clear();
        NotebookWriter(out, false).write(data);
    }
    return out;
}

namespace {

// Takes the markup out of a note's title (see clean_title).
void clean_title_of(NoteNode &node)
{
    auto it = node.members.find("title");
    if (it == node.members.end() || !it->is_string())
        return;
    const std::string &title = it->get_ref<const std::string &>();
    if (title.find('<') != std::string::npos) {
        *it = clean_title(title);
        node.touch();
    }
}

// Makes nodes of every sub-note of the notes of [from, to), their titles cleaned when asked.
void take_subtrees(const NodeList &notes, std::size_t from, std::size_t to, bool clean)
{
    std::vector<NoteNode *> todo;
    for (std::size_t i = from; i < to; ++i)
        todo.push_back(notes[i].get());
    while (!todo.empty()) {
        NoteNode *node = todo.back();
        todo.pop_back();
        if (clean)
            clean_title_of(*node);
        take_nodes(node->members, "children", node->children, node, todo);
    }
}

// The document of an already parsed JSON value. The trees of its notes are made on `threads` threads, each taking
// the next run of top-level notes as it is free, so that one with small trees takes more of them.
std::expected<NotebookDocument, Error> notebook_from(std::expected<Json, Error> parsed, std::size_t threads = 1,
                                                     bool clean = false)
{
    if (!parsed)
        return std::unexpected(std::move(parsed.error()));
    Json &root = *parsed;
    if (!root.is_object())
        return std::unexpected(other_error("the notebook file does not hold a JSON object"));

    NotebookDocument doc;
    doc.members = std::move(root);
    std::vector<NoteNode *> top;
    take_nodes(doc.members, "notes", doc.notes, nullptr, top);
    const std::size_t count = doc.notes.size();
    if (threads < 2 || count < 2 * threads) {
        take_subtrees(doc.notes, 0, count, clean);
        return doc;
    }
    const std::size_t run = std::max<std::size_t>(1, count / (threads * 8));
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures(threads);
    auto work = [&](std::size_t k) {
        try {
            for (std::size_t i; (i = next.fetch_add(run)) < count;)
                take_subtrees(doc.notes, i, std::min(count, i + run), clean);
        } catch (...) {
            failures[k] = std::current_exception();
            next = count; // the others stop too
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(threads - 1);
        for (std::size_t k = 1; k < threads; ++k) {
            try {
                helpers.emplace_back([&work, k] {
                    work(k);
                    fence_heap();
                });
            } catch (const std::system_error &) {
                break; // the threads there are do the work
            }
        }
        work(0);
    }
    for (const std::exception_ptr &failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    return doc;
}

} // namespace

std::expected<NotebookDocument, Error> parse_notebook(std::string_view text)
{
    return notebook_from(read_json(text));
}

std::string clean_title(std::string_view title)
{
    if (title.find('<') == std::string_view::npos)
        return std::string(title);
    // Remove every "<" + one or more non-">" + ">" run, left to right without overlap.
    std::string kept;
    kept.reserve(title.size());
    std::size_t i = 0;
    while (i < title.size()) {
        const std::size_t lt = title.find('<', i);
        if (lt == std::string_view::npos) {
            kept.append(title.substr(i));
            break;
        }
        kept.append(title.substr(i, lt - i));
        const std::size_t gt = title.find('>', lt + 1);
        if (gt == std::string_view::npos) {
            kept.append(title.substr(lt)); // no run can close any more
            break;
        }
        if (gt == lt + 1) {
            kept.push_back('<'); // "<>" holds no character: not a run
            i = lt + 1;
            continue;
        }
        i = gt + 1;
    }
    return strip(kept);
}

void clean_titles(NotebookDocument &data)
{
    for (const TreeEntry &e : tree_order(data))
        clean_title_of(*e.node);
}

std::expected<NotebookDocument, Error> load_tessary(const std::filesystem::path &filepath, const std::string &password)
{
    FileIdentity unused;
    return load_tessary(
        filepath, [&] { return password; }, unused);
}

std::expected<NotebookDocument, Error> load_tessary(const std::filesystem::path &filepath,
                                                    const std::function<std::string()> &ask_password)
{
    FileIdentity unused;
    return load_tessary(filepath, ask_password, unused);
}

std::expected<NotebookDocument, Error> load_tessary(const std::filesystem::path &filepath, const std::string &password,
                                                    FileIdentity &identity)
{
    return load_tessary(
        filepath, [&] { return password; }, identity);
}

std::expected<NotebookDocument, Error> load_tessary(const std::filesystem::path &filepath,
                                                    const std::function<std::string()> &ask_password,
                                                    FileIdentity &identity)
{
    FileBuffer bytes;
    if (auto r = read_file_identified(filepath, bytes, identity); !r)
        return std::unexpected(std::move(r.error()));
    std::expected<NotebookDocument, Error> doc;
    if (bytes.view().starts_with(MAGIC)) {
        const std::string password = ask_password();
        if (password.empty())
            return std::unexpected(Error{ErrorKind::Encrypted, "ENCRYPTED"});
        auto plain = decrypt_data(bytes.view().substr(MAGIC.size()), password);
        if (!plain)
            return std::unexpected(Error{ErrorKind::WrongPassword, "WRONG_PASSWORD"});
        bytes = FileBuffer();
        doc = notebook_from(read_json(*plain), reading_threads(plain->size()), true);
    } else {
        // The file's pages go back to the system as the reader passes them, so a load holds little more than
        // the document it builds.
        doc = notebook_from(read_json(bytes.view(), [&](std::size_t from, std::size_t to) { bytes.release(from, to); }),
                            reading_threads(bytes.size()), true);
    }
    return doc;
}

std::expected<void, Error> save_tessary(const std::filesystem::path &filepath, const NotebookDocument &data,
                                        const std::string &password)
{
    return save_tessary(filepath, data, password, nullptr, nullptr);
}

std::expected<void, Error> save_tessary(const std::filesystem::path &filepath, const NotebookDocument &data,
                                        const std::string &password, const FileIdentity *expected,
                                        FileIdentity *written)
{
    if (password.empty()) {
        // Written while it is made: the written form is never whole in memory, and the copy to the disk runs
        // beside the making.
        return guard_output<std::expected<void, Error>>(filepath, [&]() -> std::expected<void, Error> {
            (void)estimate_size(data); // refuses a notebook whose indentation alone passes the bound
            // As serialize_notebook: the pieces are checked as UTF-8 (by the writing thread), and the careful
            // writer runs only for a document holding an ill-formed text, in the maker's second run.
            bool trust = true;
            return write_file_atomically(
                filepath,
                [&](const PieceSink &sink) {
                    std::string out = sink.take();
                    out.clear();
                    out.reserve(NotebookWriter::PIECE + NotebookWriter::PIECE / 4);
                    const bool whole = NotebookWriter(out, trust, &sink).write(data);
                    trust = false;
                    if (whole)
                        sink.put(std::move(out));
                    return whole;
                },
                [](std::string_view piece) { return is_valid_utf8(piece); }, expected, written);
        });
    }
    auto bytes = notebook_bytes(filepath, data);
    if (!bytes)
        return std::unexpected(std::move(bytes.error()));
    return write_notebook_bytes(filepath, std::move(*bytes), password, expected, written);
}

std::expected<std::string, Error> notebook_bytes(const std::filesystem::path &filepath, const NotebookDocument &data)
{
    return guard_output<std::expected<std::string, Error>>(
        filepath, [&]() -> std::expected<std::string, Error> { return serialize_notebook(data); });
}

std::expected<void, Error> write_notebook_bytes(const std::filesystem::path &filepath, std::string bytes,
                                                const std::string &password, const FileIdentity *expected,
                                                FileIdentity *written)
{
    return guard_output<std::expected<void, Error>>(filepath, [&]() -> std::expected<void, Error> {
        if (!password.empty()) {
            std::string sealed = encrypt_data(bytes, password);
            if (sealed.empty())
                return std::unexpected(other_error("encryption failed: '" + path_to_utf8(filepath) + "'"));
            bytes.reserve(MAGIC.size() + sealed.size());
            bytes.assign(MAGIC);
            bytes.append(sealed);
        }
        return write_file_atomically(filepath, bytes, expected, written);
    });
}

} // namespace tessary
