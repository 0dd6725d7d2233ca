// Attachment folders: creation, digests, name resolution, the placing rule and the in-use check.
#include "notebook/attachments.h"

#include "notebook/notebook_file.h"
#include "notebook/paths.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <system_error>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace tessary {

namespace {

// Keeps a notebook's images and documents in two folders beside it and knows stored files by the
// MD5 of their bytes. Placing hashes the source, looks for a stored file with the same digest, and
// only then has a writer fill a hidden temporary file, which is published under the first free
// name. Content is therefore complete before its final name appears, and an existing entry is
// meant to keep its name. Deleting works the other way round: the caller answers for its own
// notebook, and the notebooks lying in the same folder are then loaded to see whether one still
// lists the name.
constexpr std::size_t MD5_CHUNK = 65536;

Error fs_error(const std::error_code &ec, const fs::path &path)
{
    return other_error("[Errno " + std::to_string(ec.value()) + "] " + ec.message() + ": '" + path_to_utf8(path) + "'");
}

Error errno_error(int err, const fs::path &path)
{
    // errno values belong to the generic category; the Windows branch of publish_exclusively
    // passes GetLastError codes with the system category instead, so the message text fits the
    // number.
    return fs_error(std::error_code(err, std::generic_category()), path);
}

std::expected<fs::path, Error> ensure_folder(const fs::path &notebook, AttachmentKind kind)
{
    fs::path folder = attachment_folder(notebook, kind);
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return folder;
    // One level only: the notebook's own folder exists.
    if (!fs::create_directory(folder, ec) && ec)
        return std::unexpected(fs_error(ec, folder));
    // create_directory may return false without an error when the name is already there, for
    // instance because another process just made the folder. Only a real folder may pass.
    if (!fs::is_directory(folder, ec))
        return std::unexpected(errno_error(ENOTDIR, folder));
    return folder;
}

// Whether any entry (file, folder, dangling link) bears the name.
bool entry_exists(const fs::path &path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Follows symbolic links, unlike entry_exists: a link to a file counts as that file, while a
// dangling link takes a name but is no candidate for reuse. A failed query counts as false.
bool is_regular(const fs::path &path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Joining stem and ext gives the name back unchanged, which the numbering in write_under_free_name
// relies on.
struct SplitName
{
    std::string stem;
    std::string ext; // with its dot, or empty
};

// Split at the last dot; dots that only lead the name (".profile", "..x") make no extension.
SplitName split_name(const std::string &name)
{
    // "a.tar.gz" splits into "a.tar" and ".gz". For "..x" the last dot is at 1 and the first other
    // character at 2, so the whole name is the stem; a name of dots alone gives npos and ends the
    // same way.
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find_first_not_of('.') > dot)
        return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

// Documents keep their extension as it is, case included. Images end up with one of two: ".JPEG"
// becomes ".jpg", while ".gif" or no extension becomes ".png". Only the name is decided here; the
// bytes are up to the writer.
std::string target_extension(AttachmentKind kind, const std::string &source_ext)
{
    if (kind == AttachmentKind::Doc)
        return source_ext;
    std::string lower = ascii_lower(source_ext);
    return lower == ".jpg" || lower == ".jpeg" ? ".jpg" : ".png";
}

// The first regular file in folder (listing order) whose digest is digest.
std::expected<std::optional<std::string>, Error> find_by_digest(const std::string &digest, const fs::path &folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return std::unexpected(fs_error(ec, folder));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return std::unexpected(fs_error(ec, folder));
        const fs::path &entry = it->path();
        if (!is_regular(entry))
            continue;
        // A file that cannot be read is passed over, so one bad entry does not stop the search.
        // Each regular file is read whole until one matches, so the cost grows with the folder's
        // content.
        auto d = file_md5(entry);
        if (d && *d == digest)
            return path_to_utf8(entry.filename());
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if the
    // listing were complete; only ec tells the two apart.
    if (ec)
        return std::unexpected(fs_error(ec, folder));
    return std::nullopt;
}

std::string random_tag()
{
    static std::mt19937_64 gen{std::random_device{}()};
    static const char hex[] = "0123456789abcdef";
    // One 64-bit draw serves all 12 digits: each step takes the lowest four bits and shifts them
    // out, so 48 bits are used. A value ending in 0x2f starts the tag with "f2".
    std::uint64_t v = gen();
    std::string out;
    for (int i = 0; i < 12; ++i, v >>= 4)
        out += hex[v & 15];
    return out;
}

// Outcomes that are not failures; those travel as the Error beside it. After Taken the temporary
// file is still there for the next name.
enum class Publish
{
    Done,
    Taken, // the target appeared meanwhile: try the next name
};

// Moves the finished temporary file to target without ever replacing an existing entry.
std::expected<Publish, Error> publish_exclusively(const fs::path &temp, const fs::path &target)
{
#ifdef _WIN32
    // Without the replace flag the move fails when the target exists, which makes the test and the
    // move one step.
    if (MoveFileExW(temp.c_str(), target.c_str(), 0))
        return Publish::Done;
    DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)
        return Publish::Taken;
    return std::unexpected(fs_error(std::error_code(static_cast<int>(err), std::system_category()), target));
#else
    // link fails with EEXIST when the name is held, where a POSIX rename would silently replace
    // the entry. On success the file briefly has two names and removing the temporary one leaves
    // the target; a failure of that removal is ignored, since the target is already complete.
    if (::link(temp.c_str(), target.c_str()) == 0) {
        std::error_code ec;
        fs::remove(temp, ec);
        return Publish::Done;
    }
    int err = errno;
    if (err == EEXIST)
        return Publish::Taken;
    // File systems without hard links (FAT, some network shares): check, then rename.
    if (entry_exists(target))
        return Publish::Taken;
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec)
        return std::unexpected(fs_error(ec, target));
    return Publish::Done;
#endif
}

// Step 4: the first free name among candidate, stem_1+ext, stem_2+ext ...; the writer fills a temporary file in
// the folder, which then takes the name only if nobody holds it.
std::expected<std::string, Error> write_under_free_name(const fs::path &folder, const std::string &candidate,
                                                        const StoreWriter &writer)
{
    SplitName parts = split_name(candidate);
    // For "photo.png", 0 gives the name itself and 2 gives "photo_2.png".
    auto name_at = [&](std::uint64_t n) {
        return n == 0 ? candidate : parts.stem + "_" + std::to_string(n) + parts.ext;
    };
    std::uint64_t n = 0;
    while (entry_exists(folder / path_from_utf8(name_at(n))))
        ++n;

    // Keeps the target's extension, for writers that look at it; hidden, and short whatever the name's length.
    fs::path temp = folder / path_from_utf8(".tessary-" + random_tag() + parts.ext);
    // The writer runs once, however many names are tried afterwards. It gets a path inside the
    // target folder, so publishing needs no move between file systems.
    auto written = writer(temp);
    if (!written) {
        std::error_code ec;
        fs::remove(temp, ec);
        return std::unexpected(written.error());
    }
    // Goes on from the number found before writing, and looks again because the writer may have
    // taken a while. With "a.png" and "a_1.png" present n starts at 2; if "a_2.png" has appeared
    // meanwhile, the result is "a_3.png".
    for (;; ++n) {
        std::string name = name_at(n);
        fs::path target = folder / path_from_utf8(name);
        if (entry_exists(target))
            continue;
        auto published = publish_exclusively(temp, target);
        if (!published) {
            std::error_code ec;
            fs::remove(temp, ec);
            return std::unexpected(published.error());
        }
        if (*published == Publish::Done)
            return name;
    }
}

// A byte copy into a file created as any new file is (0666 less the umask), not with the source's permission
// bits: the clipboard's picture comes from an owner-only temporary file. A failed copy leaves no target behind.
std::expected<void, Error> copy_into_new_file(const fs::path &from, const fs::path &to)
{
#ifdef _WIN32
    return copy_file_with_times(from, to);
#else
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return std::unexpected(errno_error(errno, from));
    // O_EXCL refuses an existing entry, so the unlink after a failure can only concern a file this
    // call created.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        // Saved first, because close may overwrite errno.
        const int err = errno;
        ::close(in);
        return std::unexpected(errno_error(err, to));
    }
    int err = 0;
    // The side the error message names: the target unless a read fails.
    const fs::path *failed = &to;
    std::vector<char> buffer(MD5_CHUNK);
    while (err == 0) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            err = errno;
            failed = &from;
            break;
        }
        if (got == 0)
            break;
        // write may accept fewer bytes than asked, so p moves on by what was taken until the chunk
        // is out. The break on an error leaves only this loop; the outer one then ends because err
        // is set.
        for (const char *p = buffer.data(), *end = p + got; p < end;) {
            const ssize_t put = ::write(out, p, static_cast<std::size_t>(end - p));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0) {
                err = errno;
                break;
            }
            p += put;
        }
    }
    ::close(in);
    if (::close(out) != 0 && err == 0)
        err = errno; // a full disk may show only now
    if (err != 0) {
        ::unlink(to.c_str());
        return std::unexpected(errno_error(err, *failed));
    }
    return {};
#endif
}

} // namespace

// Only names the folder, without creating it. It depends on the notebook's folder and not its
// name, so notebooks lying side by side share their attachments; that is why
// listed_by_other_notebook exists.
std::filesystem::path attachment_folder(const std::filesystem::path &notebook, AttachmentKind kind)
{
    return notebook.parent_path() / (kind == AttachmentKind::Image ? "images" : "docs");
}

std::expected<std::filesystem::path, Error> images_dir(const std::filesystem::path &notebook)
{
    return ensure_folder(notebook, AttachmentKind::Image);
}

std::expected<std::filesystem::path, Error> docs_dir(const std::filesystem::path &notebook)
{
    return ensure_folder(notebook, AttachmentKind::Doc);
}

// Gives the digest as lower-case hex, the form compared throughout. The file is read in chunks, so
// its size does not matter for memory.
std::expected<std::string, Error> file_md5(const std::filesystem::path &path)
{
    // A named pipe would block the read forever, a folder reads as nothing.
    if (std::string refusal = not_regular_file(path); !refusal.empty())
        return std::unexpected(other_error(std::move(refusal)));
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(errno_error(errno ? errno : ENOENT, path));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        return std::unexpected(other_error("MD5 is not available"));
    std::vector<char> buffer(MD5_CHUNK);
    while (in) {
        // Cleared so that a value left by an earlier call is not reported as the cause; a failure
        // that sets none is reported as EIO.
        errno = 0;
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last, short read sets both eof and fail yet still delivers bytes, so they are hashed
        // before the loop ends. A file of exactly 65536 bytes needs a second read, which gets 0 at
        // eof; an empty file gets there at once and has the digest of no bytes.
        std::streamsize got = in.gcount();
        if (in.bad() || (got == 0 && !in.eof()))
            return std::unexpected(errno_error(errno ? errno : EIO, path));
        if (got > 0 && EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got)) != 1)
            return std::unexpected(other_error("MD5 failed"));
    }
    // A folder opens as a stream on POSIX but reads nothing: bad() above, or fail() without eof here.
    if (!in.eof())
        return std::unexpected(errno_error(errno ? errno : EIO, path));
    // Sized for the largest digest the library has; len says how much was filled, 16 bytes for
    // MD5, hence 32 hex digits.
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md.data(), &len) != 1)
        return std::unexpected(other_error("MD5 failed"));
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::size_t{len} * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

std::expected<std::optional<std::string>, Error> find_existing_by_md5(const std::filesystem::path &source,
                                                                      const std::filesystem::path &folder)
{
    std::error_code ec;
    // A folder not made yet holds no match. This comes before hashing, so the source is not even
    // opened then, and the folder is not created.
    if (!fs::exists(folder, ec))
        return std::nullopt;
    auto digest = file_md5(source);
    if (!digest)
        return std::unexpected(digest.error());
    return find_by_digest(*digest, folder);
}

// Accepts a name only as a single path component, so joining it to the attachment folder stays in
// that folder. Both kinds of slash are refused on every platform; "..x" is an ordinary name and
// passes.
bool is_safe_attachment_name(const std::string &name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        return false;
#ifdef _WIN32
    // A drive prefix such as "C:x" would make the path join drop the folder in front of it.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
#endif
    return true;
}

// Nothing says that the file exists: an empty result means only that the name was refused.
std::optional<std::filesystem::path> resolve_attachment(const std::filesystem::path &notebook, AttachmentKind kind,
                                                        const std::string &name)
{
    if (!is_safe_attachment_name(name))
        return std::nullopt;
    return attachment_folder(notebook, kind) / path_from_utf8(name);
}

// As an image, "Scan.JPEG" becomes "Scan.jpg" and "photo" becomes "photo.png"; as a document,
// "notes.PDF" stays as it is.
std::string candidate_name(AttachmentKind kind, const std::string &source_file_name)
{
    SplitName parts = split_name(source_file_name);
    return parts.stem + target_extension(kind, parts.ext);
}

std::expected<Placed, Error> place_attachment(const std::filesystem::path &notebook, AttachmentKind kind,
                                              const std::filesystem::path &source, const StoreWriter &writer)
{
    auto folder = ensure_folder(notebook, kind);
    if (!folder)
        return std::unexpected(folder.error());
    std::string candidate = candidate_name(kind, path_to_utf8(source.filename()));
    // The digest is that of the source, not of what the writer makes of it, so a copy stored in
    // changed form is not found by it later.
    auto digest = file_md5(source);
    if (!digest)
        return std::unexpected(digest.error());

    // Tried before the whole folder: if several files hold these bytes, the one with the expected
    // name wins whatever the listing order, and the result is Existing rather than Reused. If it
    // cannot be read, the search below goes on.
    fs::path same_name = *folder / path_from_utf8(candidate);
    if (is_regular(same_name)) {
        auto d = file_md5(same_name);
        if (d && *d == *digest)
            return Placed{candidate, PlaceOutcome::Existing};
    }
    auto reused = find_by_digest(*digest, *folder);
    if (!reused)
        return std::unexpected(reused.error());
    if (*reused)
        return Placed{**reused, PlaceOutcome::Reused};

    auto name = write_under_free_name(*folder, candidate, writer);
    if (!name)
        return std::unexpected(name.error());
    return Placed{*name, PlaceOutcome::Written};
}

std::expected<Placed, Error> place_clipboard_image(const std::filesystem::path &notebook,
                                                   const std::filesystem::path &png_file, std::int64_t unix_time)
{
    auto folder = images_dir(notebook);
    if (!folder)
        return std::unexpected(folder.error());
    auto digest = file_md5(png_file);
    if (!digest)
        return std::unexpected(digest.error());
    auto reused = find_by_digest(*digest, *folder);
    if (!reused)
        return std::unexpected(reused.error());
    if (*reused)
        return Placed{**reused, PlaceOutcome::Reused};
    // The name comes from the time, so there is no same-name shortcut as in place_attachment. Two
    // different pictures in one second become "clipboard_1700000000.png" and
    // "clipboard_1700000000_1.png".
    std::string candidate = "clipboard_" + std::to_string(unix_time) + ".png";
    auto name = write_under_free_name(*folder, candidate,
                                      [&](const fs::path &target) { return copy_into_new_file(png_file, target); });
    if (!name)
        return std::unexpected(name.error());
    return Placed{*name, PlaceOutcome::Written};
}

bool is_used_elsewhere(const NotebookDocument &data, const NoteNode *open_note, const std::string &name,
                       AttachmentKind kind)
{
    for (const TreeEntry &e : tree_order(data))
        if (e.node != open_note && e.node->lists(kind, name))
            return true;
    return false;
}

bool listed_by_other_notebook(const fs::path &notebook, AttachmentKind kind, const std::string &name,
                              const RememberedPasswordFn &remembered_password)
{
    std::error_code ec;
    // A bare file name has an empty parent path, which cannot be listed; "." stands for the same
    // folder.
    const fs::path folder = notebook.parent_path().empty() ? fs::path(".") : notebook.parent_path();
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path other = it->path();
        // Kept apart from ec, so that trouble with one file does not end the listing.
        std::error_code fec;
        if (extension_lower(other) != ".tessary" || !it->is_regular_file(fec) || fs::equivalent(other, notebook, fec))
            continue;
        // The empty password comes first, and the remembered one is asked for only when the error
        // says that a password is the obstacle. A notebook that still does not load is passed
        // over.
        auto doc = load_tessary(other, "");
        if (!doc && (doc.error().kind == ErrorKind::Encrypted || doc.error().kind == ErrorKind::WrongPassword)) {
            if (auto password = remembered_password(other))
                doc = load_tessary(other, *password);
        }
        if (!doc)
            continue;
        for (const TreeEntry &e : tree_order(*doc))
            if (e.node->lists(kind, name))
                return true;
    }
    return false;
}

std::expected<FileFate, Error> delete_unless_used(const fs::path &notebook, AttachmentKind kind,
                                                  const std::string &name, bool used_in_notebook,
                                                  const RememberedPasswordFn &remembered_password)
{
    // The cheap answers come first; the other notebooks are loaded only once there is a file to
    // delete. A refused name or something other than a regular file also counts as Missing.
    if (used_in_notebook)
        return FileFate::InUse;
    auto file = resolve_attachment(notebook, kind, name);
    std::error_code ec;
    if (!file || !fs::is_regular_file(*file, ec))
        return FileFate::Missing;
    if (listed_by_other_notebook(notebook, kind, name, remembered_password))
        return FileFate::InUse;
    // remove returns false without an error when the file has vanished since the check, hence the
    // message of its own.
    if (!fs::remove(*file, ec) || ec) {
        std::string message = ec ? ec.message() : std::string("file not removed");
        return std::unexpected(other_error(message + ": '" + path_to_utf8(*file) + "'"));
    }
    return FileFate::Deleted;
}

std::expected<void, Error> copy_file_with_times(const std::filesystem::path &from, const std::filesystem::path &to)
{
    std::error_code ec;
#ifndef _WIN32
    // Taken before the copy: reading the source may move its access time.
    struct stat st
    {
    };
    bool have_stat = ::stat(from.c_str(), &st) == 0;
#endif
    // Must be known before copying: the copy also fails when the target exists, and that file must
    // then survive the clean-up below.
    const bool target_existed = entry_exists(to);
    // Creates the target with the source's permission bits; fails when the target exists.
    if (!fs::copy_file(from, to, fs::copy_options::none, ec) || ec) {
        // A copy that stopped midway (disk full) must not stay behind as a truncated file under the name.
        std::error_code rm;
        if (!target_existed)
            fs::remove(to, rm);
        // Name the side that failed: the source when it cannot be read, else the target.
        const bool source_readable = std::ifstream(from, std::ios::binary).good();
        // A failure that left no error code is reported as an I/O error, so the message never
        // carries a success code.
        return std::unexpected(
            fs_error(ec ? ec : std::make_error_code(std::errc::io_error), source_readable ? to : from));
    }
#ifdef _WIN32
    auto mtime = fs::last_write_time(from, ec);
    if (!ec)
        fs::last_write_time(to, mtime, ec);
#else
    if (have_stat) {
        // utimensat expects access time first, then modification time. Failures here are ignored:
        // the bytes are already copied, and the call still succeeds.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, to.c_str(), times, 0);
        ::chmod(to.c_str(), st.st_mode & 07777);
    }
#endif
    return {};
}

} // namespace tessary
