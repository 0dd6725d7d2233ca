// Pictures and documents brought in by an import, placed beside the new notebook as a paste places them, and
// taken away again when the import fails after all.
#pragma once

#include "notebook/document.h"
#include "notebook/error.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

// Whether the bytes begin as a PNG or a JPEG file does: the two kinds the notebook stores as pictures.
bool is_png_or_jpeg(std::string_view head);
// The same for the first bytes of a file; false when it cannot be read.
bool file_is_png_or_jpeg(const std::filesystem::path &path);

class ImportAttachments
{
public:
    explicit ImportAttachments(std::filesystem::path notebook);

    // The placing rule for a file (a byte copy): the stored name.
    [[nodiscard]] std::expected<std::string, Error> place_file(AttachmentKind kind,
                                                               const std::filesystem::path &source);
    // The same for bytes held in memory, under the given file name.
    [[nodiscard]] std::expected<std::string, Error> place_bytes(AttachmentKind kind, const std::string &file_name,
                                                                std::string_view bytes);
    // Removes every file this object wrote, and the attachment folders it made when they are empty again.
    void roll_back();

    // The pictures and documents placed, written or found there already.
    std::size_t images() const { return _images; }
    std::size_t docs() const { return _docs; }

private:
    std::filesystem::path _notebook;
    std::vector<std::filesystem::path> _written;
    bool _had_images, _had_docs;
    std::size_t _images = 0, _docs = 0;
};

} // namespace tessary
