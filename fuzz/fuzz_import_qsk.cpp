// Fuzz target: any bytes read as a legacy notebook give a notebook (no crash, no sanitizer report), and whatever
// tree comes out can be written in the legacy format and read again.
#include "interchange/qsk_parser.h"
#include "interchange/qsk_writer.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const tessary::NotebookDocument doc = tessary::parse_qsk(bytes);
    const tessary::NotebookDocument again = tessary::parse_qsk(tessary::qsk_bytes(doc));
    (void)again;
    return 0;
}
