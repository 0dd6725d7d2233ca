// The plain file's bytes from a frozen notebook, in the layout and order serialize_notebook gives the document
// itself, so a save can serialise on a worker thread what the window froze.
#include "notebook/frozen_notebook.h"

#include "notebook/atomic_write.h"
#include "notebook/json_writer.h"
#include "notebook/notebook_file.h"
#include "notebook/output_limit.h"
#include "notebook/utf8.h"

#include <algorithm>
#include <cstddef>

namespace tessary {

namespace {

std::size_t text_size(const Json &members, const char *name)
{
    auto it = members.find(name);
    return it != members.end() && it->is_string() ? it->get_ref<const std::string &>().size() : 0;
}

// For each note, the index just past its sub-notes in tree order.
std::vector<std::size_t> subtree_ends(const FrozenNotebook &frozen)
{
    const std::size_t n = frozen.notes.size();
    std::vector<std::size_t> end(n, n);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < n; ++i) {
        while (!open.empty() && frozen.notes[open.back()].depth >= frozen.notes[i].depth) {
            end[open.back()] = i;
            open.pop_back();
        }
        open.push_back(i);
    }
    return end;
}

// As the document's writer: a record's list member (`notes` or `children`) is written from its sub-notes, after
// any elements the member itself holds; a record without that member, or one that is not an object or is empty,
// drops its sub-notes just as that writer does, so the bytes never differ between the two.
class FrozenWriter
{
public:
    // sink: when given, the output is handed to it in pieces as they fill (whose checker sees to their UTF-8 when
    // trust_utf8 is set), and write() stops (false) once the sink refused one.
    FrozenWriter(std::string &out, const FrozenNotebook &frozen, const std::vector<std::size_t> &ends, bool trust_utf8,
                 const PieceSink *sink = nullptr)
        : _out(out), _w(out, false, trust_utf8), _sink(sink), _frozen(frozen), _ends(ends)
    {
    }

    static constexpr std::size_t PIECE = std::size_t(1) << 20;

    bool write()
    {
        open_record(_frozen.members, "notes", 0, _frozen.notes.size());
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
                if (member.first == f.list_key && member.second.is_array() && f.first < f.end) {
                    const Json *verbatim = &member.second;
                    const std::size_t first = f.first;
                    const std::size_t end = f.end;
                    _w.raw('[');
                    _stack.push_back({nullptr, nullptr, verbatim, first, end, 0, first}); // f is invalid from here
                } else {
                    _w.value(member.second, level);
                }
            } else {
                const std::size_t verbatim = f.verbatim->size();
                if (f.next >= verbatim && f.note >= f.end) {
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
                    const std::size_t note = f.note;
                    f.note = _ends[note];
                    open_record(*_frozen.notes[note].members, "children", note + 1, _ends[note]);
                }
            }
        }
        return true;
    }

private:
    bool hand_on()
    {
        if (_sink->refused())
            return false;
        _w.handed_on(_sink->hand_on(_out, PIECE));
        return true;
    }

    struct Frame
    {
        const Json *members; // set for a record; null for a node list
        const char *list_key;
        const Json *verbatim;   // the list member's own elements, for a node list
        std::size_t first, end; // the record's sub-notes (and every note below them), as indexes of the notes
        std::size_t next;       // the next member, or element of a node list
        std::size_t note;       // a node list's next sub-note
    };

    void open_record(const Json &members, const char *list_key, std::size_t first, std::size_t end)
    {
        if (!members.is_object() || members.empty()) {
            _w.value(members.is_object() ? members : Json::object(), _stack.size());
            return;
        }
        _w.raw('{');
        _stack.push_back({&members, list_key, nullptr, first, end, 0, first});
    }

    std::string &_out;
    JsonWriter _w;
    const PieceSink *_sink;
    const FrozenNotebook &_frozen;
    const std::vector<std::size_t> &_ends;
    std::vector<Frame> _stack;
};

// The room to reserve, refusing (OutputTooLarge) a notebook whose indentation alone passes the output bound, as
// the document's writer does before writing anything.
std::size_t estimate_size(const FrozenNotebook &frozen)
{
    std::size_t n = 64;
    std::size_t floor = 0;
    for (const FrozenNotebook::Note &note : frozen.notes) {
        const auto depth = static_cast<std::size_t>(std::max(note.depth, 0));
        floor += 4 * depth + 6;
        check_output_size(floor);
        const std::size_t content = text_size(*note.members, "content");
        n += 128 + 12 * depth + content + content / 32 + text_size(*note.members, "title");
    }
    return n;
}

} // namespace

std::string serialize_notebook(const FrozenNotebook &frozen)
{
    std::string out;
    out.reserve(std::min(estimate_size(frozen), output_limit()));
    const std::vector<std::size_t> ends = subtree_ends(frozen);
    FrozenWriter(out, frozen, ends, true).write();
    // One check of the whole output; the careful writer only for a notebook holding an ill-formed text.
    if (!is_valid_utf8(out)) {
        out.clear();
        FrozenWriter(out, frozen, ends, false).write();
    }
    return out;
}

std::expected<std::string, Error> notebook_bytes(const std::filesystem::path &filepath, const FrozenNotebook &frozen)
{
    return guard_output<std::expected<std::string, Error>>(
        filepath, [&]() -> std::expected<std::string, Error> { return serialize_notebook(frozen); });
}

std::expected<void, Error> save_tessary(const std::filesystem::path &filepath, const FrozenNotebook &frozen,
                                        const std::string &password, const FileIdentity *expected,
                                        FileIdentity *written)
{
    if (!password.empty()) {
        auto bytes = notebook_bytes(filepath, frozen);
        if (!bytes)
            return std::unexpected(std::move(bytes.error()));
        return write_notebook_bytes(filepath, std::move(*bytes), password, expected, written);
    }
    // Written while it is made, as a document's plain save is: the written form is never whole in memory.
    return guard_output<std::expected<void, Error>>(filepath, [&]() -> std::expected<void, Error> {
        (void)estimate_size(frozen); // refuses a notebook whose indentation alone passes the bound
        const std::vector<std::size_t> ends = subtree_ends(frozen);
        // The pieces are checked as UTF-8 (by the writing thread), and the careful writer runs only for a notebook
        // holding an ill-formed text, in the maker's second run.
        bool trust = true;
        return write_file_atomically(
            filepath,
            [&](const PieceSink &sink) {
                std::string out = sink.take();
                out.clear();
                out.reserve(FrozenWriter::PIECE + FrozenWriter::PIECE / 4);
                const bool whole = FrozenWriter(out, frozen, ends, trust, &sink).write();
                trust = false;
                if (whole)
                    sink.put(std::move(out));
                return whole;
            },
            [](std::string_view piece) { return is_valid_utf8(piece); }, expected, written);
    });
}

} // namespace tessary
