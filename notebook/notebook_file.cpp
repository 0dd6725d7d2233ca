// Reading and writing .tessary files: the plain JSON layout, the encrypted envelope, title clean-up.
#include "notebook/notebook_file.h"

#include "notebook/atomic_write.h"
#include "notebook/fernet.h"
#include "notebook/json_reader.h"
#include "notebook/notebook_writer.h"
#include "notebook/output_limit.h"
#include "notebook/parallel.h"
#include "notebook/paths.h"
#include "notebook/secrets.h"
#include "notebook/unicode.h"
#include "notebook/utf8.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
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

} // namespace

std::string serialize_notebook(const NotebookDocument &data)
{
    return write_notebook(tree_of(data));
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

// Whether the file was written in the last two seconds, by the clock that stamps files.
bool written_lately(const FileIdentity &identity)
{
    const auto now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return now - identity.mtime_ns < std::int64_t{2'000'000'000};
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
    // Bytes of a file written lately that do not make a notebook may be another program's rewrite caught half done
    // (cut to its new size, its bytes not yet written) while that program was held up: unless the file is as it
    // was a moment later, it is read again.
    for (int look = 1;; ++look) {
        FileBuffer bytes;
        if (auto r = read_file_identified(filepath, bytes, identity); !r)
            return std::unexpected(std::move(r.error()));
        const std::function<void(std::size_t, std::size_t)> release = [&](std::size_t from, std::size_t to) {
            bytes.release(from, to);
        };
        auto doc = notebook_of_bytes(bytes.view(), password, &release);
        if (doc || doc.error().kind == ErrorKind::Encrypted || !written_lately(identity))
            return doc;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::optional<FileIdentity> now = current_metadata(filepath);
        if (now && now->same_metadata(identity))
            return doc; // the file itself is not a notebook
        if (look == READ_ATTEMPTS)
            return std::unexpected(kept_changing_error(filepath));
    }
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
    return save_notebook(filepath, tree_of(data), true, password, expected, written);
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
