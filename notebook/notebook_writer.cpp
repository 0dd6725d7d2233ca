// The plain file's layout written from a notebook in tree order: whole into memory, or in pieces to the disk, a big
// notebook's runs of notes written meanwhile on other threads.
#include "notebook/notebook_writer.h"

#include "notebook/atomic_write.h"
#include "notebook/json_writer.h"
#include "notebook/notebook_file.h"
#include "notebook/output_limit.h"
#include "notebook/parallel.h"
#include "notebook/utf8.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace tessary {

NotebookTree tree_of(const NotebookDocument &doc)
{
    NotebookTree tree;
    tree.members = &doc.members;
    const std::vector<TreeEntry> order = tree_order(doc);
    tree.notes.reserve(order.size());
    for (const TreeEntry &e : order)
        tree.notes.push_back({&e.node->members, e.depth});
    return tree;
}

NotebookTree tree_of(const FrozenNotebook &frozen)
{
    NotebookTree tree;
    tree.members = &frozen.members;
    tree.notes.reserve(frozen.notes.size());
    for (const FrozenNotebook::Note &note : frozen.notes)
        tree.notes.push_back({note.members.get(), note.depth});
    return tree;
}

namespace {

std::size_t text_size(const Json &members, const char *name)
{
    auto it = members.find(name);
    return it != members.end() && it->is_string() ? it->get_ref<const std::string &>().size() : 0;
}

// The room to reserve.
std::size_t estimate_size(const NotebookTree &tree)
{
    std::size_t n = 64;
    for (const NotebookTree::Note &note : tree.notes) {
        const auto depth = static_cast<std::size_t>(std::max(note.depth, 0));
        const std::size_t content = text_size(*note.members, "content");
        n += 128 + 12 * depth + content + content / 32 + text_size(*note.members, "title");
    }
    return n;
}

// For each note, the index just past its sub-notes (and all below them) in tree order. Also refuses
// (OutputTooLarge) a notebook whose indentation alone passes the output bound: each note's opening line is
// indented 4 spaces per level of depth, so a deeply nested notebook is stopped before any writing.
std::vector<std::size_t> subtree_ends(const NotebookTree &tree)
{
    const std::size_t n = tree.notes.size();
    std::vector<std::size_t> end(n, n);
    std::vector<std::size_t> open;
    std::size_t floor = 0;
    for (std::size_t i = 0; i < n; ++i) {
        floor += 4 * static_cast<std::size_t>(std::max(tree.notes[i].depth, 0)) + 6;
        check_output_size(floor);
        while (!open.empty() && tree.notes[open.back()].depth >= tree.notes[i].depth) {
            end[open.back()] = i;
            open.pop_back();
        }
        open.push_back(i);
    }
    return end;
}

class SplitWriting;

// Walks the records and node lists with a stack of its own, so any depth is fine.
class TreeWriter
{
public:
    // sink: when given, the output is handed to it in pieces as they fill (whose checker sees to their UTF-8 when
    // trust_utf8 is set), and write() stops (false) once the sink refused one.
    // parts: runs of notes written meanwhile on other threads, handed on in their place; their UTF-8, and that of
    // every piece written here, is checked here instead of by the sink (write() stops at an ill-formed one).
    // room: when not 0, the output stops at that size as it stops at the bound (OutputTooLarge).
    TreeWriter(std::string &out, const NotebookTree &tree, const std::vector<std::size_t> &ends, bool trust_utf8,
               const PieceWrite *sink = nullptr, SplitWriting *parts = nullptr, std::size_t room = 0)
        : _out(out), _w(out, false, trust_utf8), _sink(sink), _parts(parts), _tree(tree), _ends(ends)
    {
        if (room > 0)
            _w.handed_on(output_limit() > room ? output_limit() - room : 0);
    }

    bool write()
    {
        open_record(*_tree.members, "notes", 0, _tree.notes.size());
        return run();
    }

    // Writes the sub-notes from tree index first up to last as elements of a node list whose frame sits at level,
    // the first of them at position index of the list: the same bytes write() gives them there.
    void write_notes(std::size_t first, std::size_t last, std::size_t index, std::size_t level)
    {
        _base = level;
        for (std::size_t note = first; note < last; note = _ends[note], ++index) {
            if (index > 0)
                _w.raw(',');
            _w.newline(level);
            open_record(*_tree.notes[note].members, "children", note + 1, _ends[note]);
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
                if (_parts && f.next >= verbatim) {
                    const int spliced = splice(f, level);
                    if (spliced < 0)
                        return false;
                    if (spliced > 0)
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
                    open_record(*_tree.notes[note].members, "children", note + 1, _ends[note]);
                }
            }
        }
        return true;
    }

    bool hand_on()
    {
        if (!well_formed(_out) || !(*_sink)(_out))
            return false;
        _w.handed_on(_out.size());
        _handed += _out.size();
        _out.clear();
        return true;
    }

    struct Frame
    {
        const Json *members; // set for a record; null for a node list
        const char *list_key;
        const Json *verbatim;   // the list member's own elements, for a node list
        std::size_t first, end; // the record's sub-notes (and every note below them), as tree indexes
        std::size_t next;       // the next member, or element of a node list
        std::size_t note;       // a node list's next sub-note
    };

    // Hands on the run written elsewhere that starts at the node list's next sub-note, if there is one, and moves
    // the list past it: 1, 0 when there is none, -1 when it is ill-formed or the sink refused.
    int splice(Frame &f, std::size_t level);

    void open_record(const Json &members, const char *list_key, std::size_t first, std::size_t end)
    {
        if (!members.is_object() || members.empty()) {
            _w.value(members.is_object() ? members : Json::object(), _base + _stack.size());
            return;
        }
        _w.raw('{');
        _stack.push_back({&members, list_key, nullptr, first, end, 0, first});
    }

    std::string &_out;
    JsonWriter _w;
    const PieceWrite *_sink;
    SplitWriting *_parts;
    const NotebookTree &_tree;
    const std::vector<std::size_t> &_ends;
    std::size_t _base = 0;   // levels above the first frame (for a run of notes written apart)
    std::size_t _handed = 0; // bytes handed on
    std::vector<Frame> _stack;
};

// Runs of sibling notes of a big notebook, each written into a text of its own by the other jobs of the save while
// the writer walks the rest in order and hands the texts on in their place. A note that is large by itself, with
// all below it, is not put in a run: the writer walks it, and its sub-notes are split the same way. Runs are
// written in the writer's order and at most a few ahead of it, so the memory they take stays small. A run no job
// has taken when the writer reaches it is written by the writer itself, so the writer alone writes everything.
class SplitWriting
{
public:
    struct Part
    {
        std::size_t first, last; // the run: tree indexes of its first sub-note and just past its last one's notes
        std::size_t index;       // position of the first in the list (elements kept verbatim come before nodes)
        std::size_t level;
        std::size_t siblings; // notes of the list in the run
        std::string text;
        bool well_formed = true;
        bool abandoned = false; // written by the writer itself instead
        bool done = false;
    };

    // writers: the jobs that write runs.
    SplitWriting(const NotebookTree &tree, const std::vector<std::size_t> &ends, std::size_t writers)
        : _tree(tree), _ends(ends)
    {
        const std::size_t part = std::clamp(tree.notes.size() / (8 * writers), MOST_NOTES / 32, MOST_NOTES);
        plan(part);
    }

    // Whether it is worth the jobs: more than one run.
    bool useful() const { return _parts.size() > 1; }

    // The run planned to start at tree index first at this place of the output, written; nullptr when there is
    // none, or when no job took it (the writer writes its notes itself).
    Part *at(std::size_t first, std::size_t index, std::size_t level)
    {
        const auto it = std::lower_bound(_parts.begin(), _parts.end(), first,
                                         [](const Part &p, std::size_t at) { return p.first < at; });
        if (it == _parts.end() || it->first != first || it->index != index || it->level != level)
            return nullptr;
        const auto i = static_cast<std::size_t>(it - _parts.begin());
        Part &p = *it;
        std::unique_lock lock(_mutex);
        _consumed = std::max(_consumed, i + 1);
        if (_claimed <= i) {
            _claimed = i + 1;
            _room.notify_all();
            return nullptr;
        }
        _room.notify_all();
        // Taken by a job that is running now.
        _finished.wait(lock, [&] { return p.done; });
        return &p;
    }

    // A job's share: runs, taken in order as the writer moves on, until the writer is done.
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
                text.reserve(std::min(2048 * (p.last - p.first), MOST_BYTES / 2));
                TreeWriter(text, _tree, _ends, true, nullptr, nullptr, MOST_BYTES)
                    .write_notes(p.first, p.last, p.index, p.level);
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

    // The writer is done (or gave up): the jobs end.
    void stop()
    {
        {
            std::lock_guard lock(_mutex);
            _stop = true;
        }
        _room.notify_all();
    }

private:
    static constexpr std::size_t MOST_NOTES = 512; // in a run
    // What a run may write before it is left to the writer: far more than runs of notes of usual sizes.
    static constexpr std::size_t MOST_BYTES = std::size_t(8) << 20;
    static constexpr std::size_t AHEAD = 8; // runs written before the writer reaches them, at most

    // The node list of a record the writer frames (and so reaches element by element): a record with members
    // whose list member is a list, and sub-notes for it.
    static const Json *framed_list(const Json &members, const char *key, std::size_t first, std::size_t end)
    {
        if (!members.is_object() || members.empty() || first >= end)
            return nullptr;
        const auto it = members.find(key);
        return it != members.end() && it->is_array() ? &*it : nullptr;
    }

    // Runs in the writer's order (tree order of their first notes).
    void plan(std::size_t part)
    {
        struct List
        {
            std::size_t verbatim, level;
            std::size_t note, end;    // the next sub-note; the end of the list's notes
            std::size_t position = 0; // of the next sub-note in the list
            std::size_t run = 0, run_position = 0, siblings = 0, size = 0;
        };
        std::vector<List> todo;
        if (const Json *notes = framed_list(*_tree.members, "notes", 0, _tree.notes.size()))
            todo.push_back({notes->size(), 2, 0, _tree.notes.size()});
        auto close_run = [&](List &l) {
            if (l.size > 0)
                _parts.push_back(
                    {l.run, l.note, l.verbatim + l.run_position, l.level, l.siblings, {}, true, false, false});
            l.size = 0;
            l.siblings = 0;
        };
        while (!todo.empty()) {
            List &l = todo.back();
            if (l.note >= l.end) {
                close_run(l);
                todo.pop_back();
                continue;
            }
            const std::size_t note = l.note;
            const std::size_t size = _ends[note] - note;
            if (size > 2 * part) {
                close_run(l);
                l.note = _ends[note];
                ++l.position;
                const std::size_t level = l.level + 2;
                if (const Json *children = framed_list(*_tree.notes[note].members, "children", note + 1, _ends[note]))
                    todo.push_back({children->size(), level, note + 1, _ends[note]}); // l is invalid from here
                continue;
            }
            if (l.size == 0) {
                l.run = note;
                l.run_position = l.position;
            }
            l.size += size;
            ++l.siblings;
            l.note = _ends[note];
            ++l.position;
            if (l.size >= part)
                close_run(l);
        }
    }

    const NotebookTree &_tree;
    const std::vector<std::size_t> &_ends;
    std::vector<Part> _parts;
    std::mutex _mutex;
    std::condition_variable _room;     // the writer moved on, or the end
    std::condition_variable _finished; // a run written
    std::size_t _claimed = 0;          // runs taken by a job (or passed to the writer)
    std::size_t _consumed = 0;         // runs the writer reached
    bool _stop = false;
};

int TreeWriter::splice(Frame &f, std::size_t level)
{
    SplitWriting::Part *p = _parts->at(f.note, f.next, level);
    if (!p || p->abandoned)
        return 0;
    // What was written here comes first; then the run.
    if (!_out.empty() && !hand_on())
        return -1;
    check_output_size(_handed + p->text.size());
    if (!p->well_formed || !(*_sink)(p->text))
        return -1;
    _w.handed_on(p->text.size());
    _handed += p->text.size();
    std::string().swap(p->text);
    f.note = p->last;
    f.next += p->siblings;
    return 1;
}

// A plain notebook of this many notes or more has runs of its notes written by other jobs of the save.
constexpr std::size_t SPLIT_FROM = 2048;
// The jobs that write runs; with the writer, at most one thread per core.
constexpr std::size_t RUN_WRITERS = 4;

} // namespace

std::string write_notebook(const NotebookTree &tree)
{
    const std::vector<std::size_t> ends = subtree_ends(tree);
    std::string out;
    out.reserve(std::min(estimate_size(tree), output_limit()));
    TreeWriter(out, tree, ends, true).write();
    // Texts read from a file or typed in the editor are well-formed, so the output is too: one check of the
    // whole, and the careful writer only for a notebook that holds an ill-formed text.
    if (!is_valid_utf8(out)) {
        out.clear();
        TreeWriter(out, tree, ends, false).write();
    }
    return out;
}

std::expected<void, Error> save_notebook_tree(const std::filesystem::path &filepath, const NotebookTree &tree,
                                              bool runs_apart, const FileIdentity *expected, FileIdentity *written)
{
    return guard_output<std::expected<void, Error>>(filepath, [&]() -> std::expected<void, Error> {
        const std::vector<std::size_t> ends = subtree_ends(tree);
        // As write_notebook: the pieces are checked as UTF-8, and the careful writer runs only for a notebook
        // holding an ill-formed text, in the maker's second run. A big notebook has runs of its notes written by
        // other jobs in its first run, each checking what it wrote; otherwise the writing side checks.
        bool trust = true;
        bool checked_here = false;
        const std::size_t writers = parallel_threads(1 + RUN_WRITERS) - 1;
        const bool split = runs_apart && tree.notes.size() >= SPLIT_FROM && writers > 0;
        return write_file_atomically(
            filepath,
            [&](const PieceWrite &sink) {
                std::string out;
                out.reserve(TreeWriter::PIECE + TreeWriter::PIECE / 4);
                bool whole = false;
                if (trust && split) {
                    SplitWriting parts(tree, ends, writers);
                    checked_here = parts.useful();
                    if (checked_here) {
                        // Jobs that write runs of notes take a third off a big notebook's save: 10,000 notes
                        // (22 MB) saved in 15.5 ms instead of 23 ms, `tessary resave` in 32 ms instead of 40 ms.
                        run_parallel(1 + writers, [&](std::size_t job) {
                            if (job > 0)
                                return parts.work();
                            const struct Stop
                            {
                                SplitWriting &parts;
                                ~Stop() { parts.stop(); }
                            } stop{parts};
                            TreeWriter writer(out, tree, ends, true, &sink, &parts);
                            whole = writer.write() && writer.well_formed(out);
                        });
                    }
                }
                if (!checked_here || !trust) {
                    checked_here = false;
                    whole = TreeWriter(out, tree, ends, trust, &sink).write();
                }
                trust = false;
                return whole && sink(out);
            },
            [&](std::string_view piece) { return checked_here || is_valid_utf8(piece); }, expected, written);
    });
}

std::expected<void, Error> save_notebook(const std::filesystem::path &filepath, const NotebookTree &tree,
                                         bool runs_apart, const std::string &password, const FileIdentity *expected,
                                         FileIdentity *written)
{
    if (password.empty())
        return save_notebook_tree(filepath, tree, runs_apart, expected, written);
    auto bytes = guard_output<std::expected<std::string, Error>>(
        filepath, [&]() -> std::expected<std::string, Error> { return write_notebook(tree); });
    if (!bytes)
        return std::unexpected(std::move(bytes.error()));
    return write_notebook_bytes(filepath, std::move(*bytes), password, expected, written);
}

} // namespace tessary
