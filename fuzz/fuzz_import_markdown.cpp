// Fuzz target: any bytes read as a note of a Markdown folder (beside a picture and a document it may link to)
// give one note, every marker in it listed by the note; taking the placed attachments back leaves nothing.
#include "fuzz_support.h"

#include "interchange/markdown_import.h"
#include "notebook/markers.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const std::filesystem::path vault = fuzz::scratch_dir() / "vault";
    static const bool made = [&] {
        std::filesystem::create_directories(vault / "pics");
        fuzz::write_bytes(vault / "pics" / "a b.png", "\x89PNG\r\n\x1a\n picture");
        fuzz::write_bytes(vault / "doc.pdf", "%PDF");
        return true;
    }();
    (void)made;
    fuzz::write_bytes(vault / "note.md", bytes);
    const std::filesystem::path out = fuzz::scratch_dir() / "out";
    std::filesystem::create_directories(out);
    auto imported = import_markdown(vault, out / "nb.tessary");
    fuzz::check(imported.has_value(), "a readable folder refused");
    const auto entries = tree_order(imported->doc);
    fuzz::check(entries.size() <= 1, "more than one note");
    for (const TreeEntry &e : entries)
        for (const ContentPiece &piece : split_markers(e.node->content()))
            if (piece.kind != ContentPiece::Kind::Text && bytes.find(piece.text) == std::string_view::npos)
                fuzz::check(
                    e.node->lists(piece.kind == ContentPiece::Kind::Image ? AttachmentKind::Image : AttachmentKind::Doc,
                                  std::string(piece.text)),
                    "a marker made for a file the note does not list");
    imported->placed.roll_back();
    std::error_code ec;
    fuzz::check(std::filesystem::is_empty(out, ec), "attachments left behind");
    return 0;
}
