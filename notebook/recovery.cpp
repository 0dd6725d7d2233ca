// Recovery copies: cloning a notebook, naming its copy, private atomic writes.
#include "notebook/recovery.h"

#include "notebook/atomic_write.h"
#include "notebook/fernet.h"
#include "notebook/notebook_file.h"
#include "notebook/output_limit.h"
#include "notebook/paths.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace tessary {

namespace {

// Turns a notebook with unsaved work into a private file: the document is duplicated, or rebuilt
// from its frozen form, a file name is derived from the notebook's path, and the serialized bytes
// are written, encrypted when a password is given. The name builders and parse_copy_name share the
// two constants here and the key, so a change to the naming on one side needs the same change on
// the other. Both write_recovery_copy overloads run through one template, and no state is kept
// between calls.
constexpr std::string_view COPY_SUFFIX = ".tessary";
constexpr std::string_view KEPT_MARK = ".kept-";

std::string errno_message(int err, const fs::path &path)
{
    return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path_to_utf8(path) + "'";
}

std::string sha256_hex(std::string_view bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_sha256(), nullptr) != 1)
        len = 0;
    static const char *const HEX = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        // High half of the byte first: 0xAF gives "af", so the 32 bytes of a SHA-256 digest give
        // 64 characters.
        out.push_back(HEX[md[i] >> 4]);
        out.push_back(HEX[md[i] & 15]);
    }
    return out;
}

} // namespace

NotebookDocument clone_notebook(const NotebookDocument &doc)
{
    NotebookDocument out;
    out.members = doc.members;
    // Each entry pairs a source list with the list to fill and the parent its notes get. Lists may
    // be taken in any order, since each is filled whole, front to back, in one turn.
    std::vector<std::tuple<const NodeList *, NodeList *, NoteNode *>> todo{{&doc.notes, &out.notes, nullptr}};
    while (!todo.empty()) {
        auto [from, to, parent] = todo.back();
        todo.pop_back();
        to->reserve(from->size());
        for (const auto &node : *from) {
            auto copy = std::make_unique<NoteNode>();
            copy->members = node->members;
            copy->parent = parent;
            // Taken before the move empties copy. The note stays at this heap address when its
            // list grows, so the pointer can serve as a parent and its children list as a later
            // target.
            NoteNode *placed = copy.get();
            to->push_back(std::move(copy));
            if (!node->children.empty())
                todo.emplace_back(&node->children, &placed->children, placed);
        }
    }
    return out;
}

// Expects the notes in tree order, parents before their sub-notes. With depths 0, 1, 2, 1 the
// chain holds three notes when the fourth arrives, is cut to one, and the fourth becomes the
// second child of the first.
NotebookDocument thaw_notebook(const FrozenNotebook &frozen)
{
    NotebookDocument out;
    out.members = frozen.members;
    std::vector<NoteNode *> chain; // the open ancestors by depth
    for (const FrozenNotebook::Note &note : frozen.notes) {
        auto node = std::make_unique<NoteNode>();
        node->members = *note.members;
        // A negative depth counts as 0. One deeper than the chain is not cut, so a note of depth 5
        // right after one of depth 0 becomes its direct child.
        const auto depth = static_cast<std::size_t>(std::max(note.depth, 0));
        if (chain.size() > depth)
            chain.resize(depth);
        NoteNode *placed = node.get();
        if (chain.empty()) {
            out.notes.push_back(std::move(node));
        } else {
            node->parent = chain.back();
            chain.back()->children.push_back(std::move(node));
        }
        chain.push_back(placed);
    }
    return out;
}

std::string recovery_copy_name(const fs::path &absolute_path)
{
    return recovery_copy_key(absolute_path).append(COPY_SUFFIX);
}

std::string recovery_copy_name(const fs::path &absolute_path, std::string_view editor_id)
{
    return recovery_copy_key(absolute_path).append(".").append(editor_id).append(COPY_SUFFIX);
}

std::string kept_copy_name(std::string_view key, std::string_view stamp)
{
    return std::string(key).append(KEPT_MARK).append(stamp).append(COPY_SUFFIX);
}

// Only the last extension is replaced: "k.kept-7.tessary" gives "k.kept-7.path".
fs::path kept_copy_note(const fs::path &kept_copy)
{
    fs::path note = kept_copy;
    note.replace_extension(".path");
    return note;
}

std::optional<CopyName> parse_copy_name(std::string_view name, std::string_view key)
{
    if (!name.starts_with(key) || !name.ends_with(COPY_SUFFIX))
        return std::nullopt;
    // Keys from recovery_copy_key hold no dot, so key and suffix cannot overlap in the name and
    // the length cannot drop below zero.
    std::string_view rest = name.substr(key.size(), name.size() - key.size() - COPY_SUFFIX.size());
    if (rest.empty())
        return CopyName{CopyName::Kind::Shared, {}};
    if (rest.front() != '.')
        return std::nullopt;
    rest.remove_prefix(1);
    // A dot is not plain, so a name with a further dotted part after the id or stamp is refused.
    auto plain = [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        });
    };
    // Tested before the editor case because "kept-7" would also pass as an editor id; an id must
    // therefore not begin with "kept-". The mark's own dot was already removed above.
    if (rest.starts_with(KEPT_MARK.substr(1)))
        return plain(rest.substr(KEPT_MARK.size() - 1)) ? std::optional(CopyName{CopyName::Kind::Kept, {}})
                                                        : std::nullopt;
    if (!plain(rest))
        return std::nullopt;
    return CopyName{CopyName::Kind::Editor, std::string(rest)};
}

std::string recovery_copy_key(const fs::path &absolute_path)
{
    // Normalised as text only, without asking the disk: "/a/./b" and "/a/b" share a key, while a
    // symbolic link and its target do not.
    const std::string whole = path_to_utf8(absolute_path.lexically_normal());
    std::string readable;
    for (char c : path_to_utf8(absolute_path.stem())) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        // Other characters are dropped, not replaced: "My Plan!" becomes "MyPlan". The cap keeps a
        // key to at most 40 + 1 + 32 = 73 characters.
        if (plain && readable.size() < 40)
            readable.push_back(c);
    }
    if (readable.empty())
        readable = "notebook";
    return readable + "-" + sha256_hex(whole).substr(0, 32);
}

std::expected<void, Error> ensure_private_folder(const fs::path &folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The error code is tested, not the returned bool, which is also false when the folder already
    // exists.
    if (ec)
        return std::unexpected(other_error(errno_message(ec.value(), folder)));
    // Replacing the permissions also narrows a folder that existed before; parents created above
    // are left as they are.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec)
        return std::unexpected(other_error(errno_message(ec.value(), folder)));
    return {};
}

std::expected<void, Error> write_private_file(const fs::path &path, std::string_view bytes)
{
    return write_file_atomically(path, bytes, nullptr, nullptr, FileAccess::OwnerOnly);
}

namespace {

// Runs off the window's thread: a notebook past the output bound (or out of memory) is this copy's failure, never an
// exception that would end the program there.
template <typename Notebook>
std::expected<void, Error> write_copy(const fs::path &path, const Notebook &notebook, const std::string &password)
{
    if (auto made = ensure_private_folder(path.parent_path()); !made)
        return made;
    return guard_output<std::expected<void, Error>>(path, [&]() -> std::expected<void, Error> {
        std::string bytes = serialize_notebook(notebook);
        if (!password.empty()) {
            std::string sealed = encrypt_data(bytes, password);
            if (sealed.empty())
                return std::unexpected(other_error("encryption failed: '" + path_to_utf8(path) + "'"));
            // Overwrites the plain text, so the file holds the marker followed by the encrypted
            // bytes alone.
            bytes.assign(MAGIC);
            bytes.append(sealed);
        }
        return write_private_file(path, bytes);
    });
}

} // namespace

std::expected<void, Error> write_recovery_copy(const fs::path &path, const NotebookDocument &doc,
                                               const std::string &password)
{
    return write_copy(path, doc, password);
}

std::expected<void, Error> write_recovery_copy(const fs::path &path, const FrozenNotebook &frozen,
                                               const std::string &password)
{
    return write_copy(path, frozen, password);
}

} // namespace tessary
