// Fuzz target: any file read as a plain notebook either fails with a message or gives a notebook that writes back
// and reads again to the same bytes; the fast JSON reader accepts, refuses and builds what nlohmann's does (its
// integers beyond 64 bits, kept as text, compared as the doubles nlohmann makes of them).
#include "fuzz_support.h"

#include "notebook/document.h"
#include "notebook/json_reader.h"
#include "notebook/json_writer.h"
#include "notebook/notebook_file.h"
#include "tests/support/number_texts.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const std::filesystem::path file = fuzz::scratch_dir() / "notebook.tessary";
    fuzz::write_bytes(file, bytes);

    // The reader against the reference parser (compared through the iterative writer: no deep recursion).
    const auto ours = read_json(bytes);
    const Json reference = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    // nlohmann stops at a NUL byte as at the end of the text and accepts what came before; our reader refuses
    // the whole file instead, so only that one difference is allowed.
    const bool nul_cut = !ours && !reference.is_discarded() && bytes.find('\0') != std::string_view::npos;
    fuzz::check(nul_cut || ours.has_value() == !reference.is_discarded(), "read_json and nlohmann disagree");
    if (ours) {
        // An integer beyond 64 bits keeps its text in ours and becomes a double in nlohmann's: compared as doubles.
        fuzz::check(write_json(testing::number_texts_as_doubles(*ours), false) == write_json(reference, false),
                    "read_json builds another value");
    } else {
        fuzz::check(!ours.error().message.empty(), "a refusal without a message");
    }

    auto doc = load_tessary(file, "");
    if (bytes.starts_with(MAGIC)) {
        fuzz::check(!doc && doc.error().kind == ErrorKind::Encrypted, "an encrypted file read without password");
        return 0;
    }
    fuzz::check(doc.has_value() == (ours.has_value() && ours->is_object()), "load_tessary against the JSON reader");
    if (!doc) {
        fuzz::check(!doc.error().message.empty(), "a failed read without a message");
        return 0;
    }

    for (const TreeEntry &e : tree_order(*doc)) {
        (void)e.node->title();
        (void)e.node->content();
        (void)e.node->names(AttachmentKind::Image);
        (void)e.node->names(AttachmentKind::Doc);
        (void)clean_title(e.node->title());
    }

    const std::string written = serialize_notebook(*doc);
    auto again = parse_notebook(written);
    fuzz::check(again.has_value(), "a written notebook does not read back");
    fuzz::check(serialize_notebook(*again) == written, "a written notebook reads back different");
    return 0;
}
