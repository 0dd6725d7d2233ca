// The optimised PNG writer: zlib level 9 (filtered-data strategy) with each row's filter chosen by the smallest sum
// of its filtered bytes, as careful PNG optimisers do in their first trial. Large pictures are filtered and compressed
// in strips on several threads, each strip primed with the 32 KiB of rows before it, so that the stream comes out
// nearly as small as one compressed in one go.
#pragma once

#include "notebook/error.h"

#include <QImage>

#include <expected>
#include <filesystem>

namespace tessary {

// Whether write_optimised_png takes the picture as it is: 8-bit RGB, RGBA, grey or palette pixels without text
// fields. Other pictures go to the toolkit's own writer.
bool optimised_png_takes(const QImage &image);
// Writes the picture; an error names the file. Colour profile and resolution are written as the toolkit's writer
// writes them.
[[nodiscard]] std::expected<void, Error> write_optimised_png(const QImage &image, const std::filesystem::path &path);

} // namespace tessary
