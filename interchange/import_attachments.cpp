// Placing imported attachments through the placing rule, with a record of what was written for the way back.
#include "interchange/import_attachments.h"

#include "notebook/attachments.h"
#include "notebook/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tessary {

namespace {

// Places attachments in a notebook's folders during an import and keeps what is needed to take
// them away again. The constructor notes which of the two attachment folders exist, so the object
// must be made before anything is placed. Files go through the placing rule in place_file; bytes
// in memory are first written to a temporary file and then take the same path. roll_back works
// from the recorded paths and the two folder flags.
bool folder_exists(const fs::path &p)
{
    std::error_code ec;
    return fs::is_directory(p, ec);
}

} // namespace

bool is_png_or_jpeg(std::string_view head)
{
    // PNG needs its full eight-byte signature and JPEG its first three bytes, so a shorter or
    // empty head gives false.
    return head.starts_with("\x89PNG\r\n\x1a\n") || head.starts_with("\xFF\xD8\xFF");
}

bool file_is_png_or_jpeg(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    char head[8] = {};
    in.read(head, sizeof head);
    // gcount is 0 when the file did not open, so the buffer's zero padding is not compared.
    return is_png_or_jpeg(std::string_view(head, static_cast<std::size_t>(in.gcount())));
}

ImportAttachments::ImportAttachments(fs::path notebook)
    : _notebook(std::move(notebook)), _had_images(folder_exists(attachment_folder(_notebook, AttachmentKind::Image))),
      _had_docs(folder_exists(attachment_folder(_notebook, AttachmentKind::Doc)))
{
}

std::expected<std::string, Error> ImportAttachments::place_file(AttachmentKind kind, const fs::path &source)
{
    auto placed = place_attachment(_notebook, kind, source,
                                   [&](const fs::path &target) { return copy_file_with_times(source, target); });
    if (!placed)
        return std::unexpected(placed.error());
    // A file found there already is counted below but not recorded: roll_back must not delete what
    // this import did not write.
    if (placed->outcome == PlaceOutcome::Written)
        _written.push_back(attachment_folder(_notebook, kind) / path_from_utf8(placed->name));
    ++(kind == AttachmentKind::Image ? _images : _docs);
    return placed->name;
}

std::expected<std::string, Error> ImportAttachments::place_bytes(AttachmentKind kind, const std::string &file_name,
                                                                 std::string_view bytes)
{
    // The placing rule reads a source file: the bytes go to an owner-only folder of their own first.
    std::error_code ec;
    // mkdtemp replaces the six X in place, so dir holds the real folder name afterwards.
    std::string dir = path_to_utf8(fs::temp_directory_path(ec) / "tessary-import-XXXXXX");
    if (ec || !::mkdtemp(dir.data()))
        return std::unexpected(
            other_error("[Errno " + std::to_string(errno) + "] " + std::strerror(errno) + ": '" + dir + "'"));
    const fs::path folder = path_from_utf8(dir);
    const fs::path source = folder / path_from_utf8(is_safe_attachment_name(file_name) ? file_name
                                                    : kind == AttachmentKind::Image    ? "image.png"
                                                                                       : "file");
    std::expected<std::string, Error> result;
    {
        std::ofstream out(source, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed before the check, so that an error showing up only at the flush is caught.
        out.close();
        if (!out)
            result = std::unexpected(other_error("Cannot write '" + path_to_utf8(source) + "'"));
    }
    // A default std::expected holds a value: result counts as success unless the write failed.
    if (result)
        result = place_file(kind, source);
    fs::remove_all(folder, ec);
    return result;
}

void ImportAttachments::roll_back()
{
    std::error_code ec;
    for (const fs::path &p : _written)
        fs::remove(p, ec);
    _written.clear();
    // rmdir refuses a folder that is not empty, so one that holds other files stays.
    if (!_had_images)
        ::rmdir(attachment_folder(_notebook, AttachmentKind::Image).c_str());
    if (!_had_docs)
        ::rmdir(attachment_folder(_notebook, AttachmentKind::Doc).c_str());
    _images = _docs = 0;
}

} // namespace tessary
