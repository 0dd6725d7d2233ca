// Reading and writing .tessary files: the plain JSON layout, the encrypted envelope, title clean-up.
#include "notebook/notebook_file.h"

#include "notebook/atomic_write.h"
#include "notebook/fernet.h"
#include "notebook/json_reader.h"
#include "notebook/json_writer.h"
#include "notebook/output_limit.h"
#include "notebook/parallel.h"
#include "notebook/paths.h"
#include "notebook/secrets.h"
#include "notebook/unicode.h"
#include "notebook/utf8.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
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

class SplitWriting;

// How many notes each note is with all below it, in tree order; the total. Refuses (OutputTooLarge) what
// estimate_size refuses. Runs are planned by notes, not bytes: finding each note's texts is a walk through all
// of the document's memory, slower than the writing it would plan.
std::size_t count_notes(const NotebookDocument &doc, std::vector<std::size_t> &counts);

// A plain notebook of this many notes or more is written on several threads.
constexpr std::size_t SPLIT_FROM = 2048;

// Writes a record whose list member (`notes` or `children`) is written from its nodes. Any elements the member
// itself holds come first: normally it is the empty placeholder, but a list kept verbatim because it was not a
// list of nodes is written whole, followed by any sub-notes added since, so nothing is dropped.
class NotebookWriter
{
public:
    // sink: when given, the output is handed to it in pieces as they fill (whose checker sees to their UTF-8 when
    // trust_utf8 is set), and write() stops (false) once the sink refused one.
    // parts: runs of notes written meanwhile on other threads, handed on in their place; their UTF-8, and that of
    // every piece written here, is checked here instead of by the sink (write() stops at an ill-formed one).
    // room: when not 0, the output stops at that size as it stops at the bound (OutputTooLarge).
    NotebookWriter(std::string &out, bool trust_utf8, const PieceSink *sink = nullptr, SplitWriting *parts = nullptr,
                   std::size_t room = 0)
        : _out(out), _w(out, false, trust_utf8), _sink(sink), _parts(parts)
    {
        if (room > 0)
            _w.handed_on(output_limit() > room ? output_limit() - room : 0);
    }

    bool write(const NotebookDocument &doc)
    {
        open_record(doc.members, "notes", doc.notes);
        return run();
    }

    // Writes nodes[first, last) as the elements of a node list whose frame sits at level, the first of them at
    // position index of the list: the same bytes write() gives them there.
    void write_nodes(const NodeList &nodes, std::size_t first, std::size_t last, std::size_t index, std::size_t level)
    {
        _base = level;
        for (std::size_t k = first; k < last; ++k) {
            if (index + (k - first) > 0)
                _w.raw(',');
            _w.newline(level);
            open_record(nodes[k]->members, "children", nodes[k]->children);
            run();
        }
    }

    // Whether the output handed on so far is well-formed UTF-8 (when this writer checks its own pieces).
    bool well_formed(std::string_view piece) const { return !_parts || is_valid_utf8(piece); }

    static constexpr std::size_t PIECE = std::size_t(1) << 20;

private:
    bool run()
    {
        while (!_stack.empty()) {
            // Between two steps the output ends after a whole token: a piece never splits a character.
            if (_sink && _out.size() >= PIECE && !hand_on())
                return false;
            Frame &f = _stack.back();
            const std::size_t level = _base + _stack.size();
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
                if (_parts && f.next >= verbatim) {
                    std::size_t last = 0;
                    const int spliced = splice(*f.nodes, f.next - verbatim, f.next, level, last);
                    if (spliced < 0)
                        return false;
                    if (spliced > 0) {
                        f.next = verbatim + last;
                        continue;
                    }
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

    bool hand_on()
    {
        if (_sink->refused() || !well_formed(_out))
            return false;
        const std::size_t handed = _sink->hand_on(_out, PIECE);
        _w.handed_on(handed);
        _handed += handed;
        return true;
    }

    // Hands on the part written elsewhere that starts at element `first` of nodes, if there is one: 1 and the end
    // of its run in last, 0 when there is none, -1 when it is ill-formed or the sink refused.
    int splice(const NodeList &nodes, std::size_t first, std::size_t index, std::size_t level, std::size_t &last);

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
            _w.value(members.is_object() ? members : Json::object(), _base + _stack.size());
            return;
        }
        _w.raw('{');
        _stack.push_back({&members, list_key, &nodes, nullptr, 0});
    }

    std::string &_out;
    JsonWriter _w;
    const PieceSink *_sink;
    SplitWriting *_parts;
    std::size_t _base = 0;   // levels above the first frame (for a run of notes written apart)
    std::size_t _handed = 0; // bytes handed on
    std::vector<Frame> _stack;
};

// Runs of sibling notes of a big notebook, each written into a text of its own on other threads while the
// writer walks the rest in order and hands the texts on in their place. A note that is large by itself, with
// all below it, is not put in a run: the writer walks it, and its sub-notes are split the same way. Runs are
// written in the writer's order and at most a few ahead of it, so the memory they take stays small.
class SplitWriting
{
public:
    struct Part
    {
        const NodeList *nodes;
        std::size_t first, last; // the run: nodes[first, last)
        std::size_t index;       // position of the first in the list (elements kept verbatim come before nodes)
        std::size_t level;
        std::size_t notes;
        std::string text;
        bool well_formed = true;
        bool abandoned = false; // written by the writer itself instead
        bool done = false;
    };

    // counts: as count_notes gives them, of all notes.
    SplitWriting(const NotebookDocument &doc, const std::vector<std::size_t> &counts, std::size_t notes,
                 unsigned threads)
    {
        const std::size_t part = std::clamp(notes / (8 * std::size_t(threads)), MOST_NOTES / 32, MOST_NOTES);
        plan(doc, counts, part);
        for (std::size_t i = 0; i < _parts.size(); ++i)
            _starts.emplace(std::pair(_parts[i].nodes, _parts[i].first), i);
        // Fewer threads than asked for (the system refused one) still write; none leave it all to the writer.
        if (_parts.size() > 1)
            try {
                for (unsigned t = 0; t < threads; ++t)
                    _threads.emplace_back([this] { work(); });
            } catch (const std::system_error &) {
            }
    }
    SplitWriting(const SplitWriting &) = delete;
    SplitWriting &operator=(const SplitWriting &) = delete;
    ~SplitWriting()
    {
        {
            std::lock_guard lock(_mutex);
            _stop = true;
        }
        _room.notify_all();
        for (std::thread &t : _threads)
            t.join();
    }

    // Whether it is worth the threads: more than one run.
    bool useful() const { return !_threads.empty(); }

    // The part planned to start at nodes[first] at this place of the output, written; nullptr when there is
    // none. Parts before it are passed by (never reached: they belong to notes written as they are).
    Part *at(const NodeList &nodes, std::size_t first, std::size_t index, std::size_t level)
    {
        const auto it = _starts.find(std::pair(&nodes, first));
        if (it == _starts.end())
            return nullptr;
        Part &p = _parts[it->second];
        if (p.index != index || p.level != level)
            return nullptr;
        std::unique_lock lock(_mutex);
        _consumed = std::max(_consumed, it->second);
        _room.notify_all();
        _finished.wait(lock, [&] { return p.done; });
        _consumed = std::max(_consumed, it->second + 1);
        _room.notify_all();
        return &p;
    }

private:
    static constexpr std::size_t MOST_NOTES = 512; // in a run
    // What a run may write before it is left to the writer: far more than runs of notes of usual sizes.
    static constexpr std::size_t MOST_BYTES = std::size_t(8) << 20;

    // A node list the writer frames (and so reaches element by element): a record with members whose list
    // member is a list, and nodes in it.
    static const Json *framed_list(const Json &members, const char *key, const NodeList &nodes)
    {
        if (!members.is_object() || members.empty() || nodes.empty())
            return nullptr;
        const auto it = members.find(key);
        return it != members.end() && it->is_array() ? &*it : nullptr;
    }

    void plan(const NotebookDocument &doc, const std::vector<std::size_t> &counts, std::size_t part)
    {
        struct List
        {
            const NodeList *nodes;
            std::size_t verbatim, level;
            std::size_t at; // tree-order position of nodes[next]
            std::size_t next = 0, run = 0, size = 0;
        };
        std::vector<List> todo;
        if (const Json *notes = framed_list(doc.members, "notes", doc.notes))
            todo.push_back({&doc.notes, notes->size(), 2, 0});
        auto close_run = [&](List &l) {
            if (l.size > 0)
                _parts.push_back({l.nodes, l.run, l.next, l.verbatim + l.run, l.level, l.size, {}, true, false, false});
            l.size = 0;
        };
        while (!todo.empty()) {
            List &l = todo.back();
            if (l.next == l.nodes->size()) {
                close_run(l);
                todo.pop_back();
                continue;
            }
            const NoteNode &node = *(*l.nodes)[l.next];
            const std::size_t at = l.at;
            const std::size_t size = counts[at];
            ++l.next;
            l.at += size;
            if (size > 2 * part) {
                // l.next is past the note, which is not in the run
                --l.next;
                close_run(l);
                ++l.next;
                const std::size_t level = l.level + 2;
                if (const Json *children = framed_list(node.members, "children", node.children))
                    todo.push_back({&node.children, children->size(), level, at + 1}); // l is invalid from here
                continue;
            }
            if (l.size == 0)
                l.run = l.next - 1;
            l.size += size;
            if (l.size >= part)
                close_run(l);
        }
    }

    void work()
    {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock lock(_mutex);
                _room.wait(lock, [&] { return _stop || _claimed == _parts.size() || _claimed < _consumed + AHEAD; });
                if (_stop || _claimed == _parts.size())
                    return;
                i = _claimed++;
            }
            Part &p = _parts[i];
            // A run that writes much more than its notes' texts (a member nested very deep, say) is left to the
            // writer, which hands it on as it goes instead of holding it, and is the one to meet the bound.
            try {
                std::string text;
                text.reserve(std::min(2048 * p.notes, MOST_BYTES / 2));
                NotebookWriter(text, true, nullptr, nullptr, MOST_BYTES)
                    .write_nodes(*p.nodes, p.first, p.last, p.index, p.level);
                p.well_formed = is_valid_utf8(text);
                p.text = std::move(text);
            } catch (...) {
                p.abandoned = true;
            }
            {
                std::lock_guard lock(_mutex);
                p.done = true;
            }
            _finished.notify_all();
        }
    }

    static constexpr std::size_t AHEAD = 8; // parts written before the writer reaches them, at most

    std::vector<Part> _parts;
    std::map<std::pair<const NodeList *, std::size_t>, std::size_t> _starts;
    std::vector<std::thread> _threads;
    std::mutex _mutex;
    std::condition_variable _room;     // the writer moved on, or the end
    std::condition_variable _finished; // a part written
    std::size_t _claimed = 0;
    std::size_t _consumed = 0;
    bool _stop = false;
};

int NotebookWriter::splice(const NodeList &nodes, std::size_t first, std::size_t index, std::size_t level,
                           std::size_t &last)
{
    SplitWriting::Part *p = _parts->at(nodes, first, index, level);
    if (!p || p->abandoned)
        return 0;
    // What was written here comes first; then the part, taking the room in the queue a piece would.
    if (!_out.empty() && !hand_on())
        return -1;
    if (!p->well_formed || _sink->refused())
        return -1;
    _w.handed_on(p->text.size());
    _handed += p->text.size();
    check_output_size(_handed);
    (void)_sink->take();
    _sink->put(std::move(p->text));
    last = p->last;
    return 1;
}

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

std::size_t count_notes(const NotebookDocument &doc, std::vector<std::size_t> &counts)
{
    const std::vector<TreeEntry> order = tree_order(doc);
    constexpr std::size_t TOP = std::size_t(-1);
    std::vector<std::size_t> parent(order.size());
    std::vector<std::size_t> at_depth; // the last note seen at each level above the current one
    std::size_t floor = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto depth = static_cast<std::size_t>(order[i].depth);
        floor += 4 * depth + 6;
        check_output_size(floor);
        at_depth.resize(depth);
        parent[i] = depth > 0 ? at_depth.back() : TOP;
        at_depth.push_back(i);
    }
    // Everything below a note comes after it in tree order: backwards, each is whole when its parent takes it.
    counts.assign(order.size(), 1);
    for (std::size_t i = order.size(); i-- > 0;)
        if (parent[i] != TOP)
            counts[parent[i]] += counts[i];
    return order.size();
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
    // `threads` jobs, each taking runs until none is left: none waits for another.
    run_parallel(threads, [&](std::size_t) {
        for (std::size_t i; (i = next.fetch_add(run)) < count;)
            take_subtrees(doc.notes, i, std::min(count, i + run), clean);
    });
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

namespace {

// The document in a file's bytes, decrypted with the password asked for when they are encrypted. release (when
// given) hands back the file's bytes as the reader passes them (all at once, for an encrypted file, once decrypted),
// so a load holds little more than the document it builds.
std::expected<NotebookDocument, Error> notebook_of_bytes(std::string_view bytes,
                                                         const std::function<const std::string &()> &password,
                                                         const std::function<void(std::size_t, std::size_t)> *release)
{
    if (!bytes.starts_with(MAGIC)) {
        auto parsed = release ? read_json(bytes, *release) : read_json(bytes);
        // What the reader's threads held last goes before the notes are made.
        if (release)
            (*release)(0, bytes.size());
        return notebook_from(std::move(parsed), reading_threads(bytes.size()), true);
    }
    const std::string &given = password();
    if (given.empty())
        return std::unexpected(Error{ErrorKind::Encrypted, "ENCRYPTED"});
    auto plain = decrypt_data(bytes.substr(MAGIC.size()), given);
    if (!plain)
        return std::unexpected(Error{ErrorKind::WrongPassword, "WRONG_PASSWORD"});
    if (release)
        (*release)(0, bytes.size());
    return notebook_from(read_json(*plain), reading_threads(plain->size()), true);
}

} // namespace

std::expected<NotebookDocument, Error> load_tessary(const std::filesystem::path &filepath,
                                                    const std::function<std::string()> &ask_password,
                                                    FileIdentity &identity)
{
    // Asked once, whatever the file holds.
    std::string answer;
    bool asked = false;
    const WipeOnExit wipe_answer{answer};
    const std::function<const std::string &()> password = [&]() -> const std::string & {
        if (!asked)
            answer = ask_password();
        asked = true;
        return answer;
    };
    FileBuffer bytes;
    if (auto r = read_file_identified(filepath, bytes, identity); !r)
        return std::unexpected(std::move(r.error()));
    const std::function<void(std::size_t, std::size_t)> release = [&](std::size_t from, std::size_t to) {
        bytes.release(from, to);
    };
    return notebook_of_bytes(bytes.view(), password, &release);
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
            // Also refuses a notebook whose indentation alone passes the bound.
            std::vector<std::size_t> counts;
            const std::size_t notes = count_notes(data, counts);
            // As serialize_notebook: the pieces are checked as UTF-8, and the careful writer runs only for a
            // document holding an ill-formed text, in the maker's second run. A big notebook is written on
            // several threads in its first run, each checking what it wrote; otherwise the writing thread checks.
            bool trust = true;
            bool checked_here = false;
            const unsigned threads = std::min(std::thread::hardware_concurrency(), 5u);
            const bool split = notes >= SPLIT_FROM && threads > 1;
            return write_file_atomically(
                filepath,
                [&](const PieceSink &sink) {
                    std::optional<SplitWriting> parts;
                    if (trust && split)
                        parts.emplace(data, counts, notes, threads - 1);
                    SplitWriting *used = parts && parts->useful() ? &*parts : nullptr;
                    checked_here = used != nullptr;
                    std::string out = sink.take();
                    out.clear();
                    out.reserve(NotebookWriter::PIECE + NotebookWriter::PIECE / 4);
                    NotebookWriter writer(out, trust, &sink, used);
                    const bool whole = writer.write(data) && writer.well_formed(out);
                    trust = false;
                    if (whole)
                        sink.put(std::move(out));
                    return whole;
                },
                [&](std::string_view piece) { return checked_here || is_valid_utf8(piece); }, expected, written);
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
