// Decoding, resampling and encoding of attachment pictures: Qt reads and writes the files, libswscale does the
// Lanczos resampling (on premultiplied RGBA, so transparent edges keep their colour).
#pragma once

#include "notebook/error.h"

#include <QImage>

#include <expected>
#include <filesystem>
#include <functional>

namespace tessary {

// The colour mode of a decoded picture: with an alpha channel, a palette (GIF, palette PNG/BMP), or anything else.
enum class ColorMode
{
    Rgba,
    Palette,
    Other
};

// A decoded picture; a value type (QImage shares its pixels and copies on write).
struct Picture
{
    QImage image;
    ColorMode mode = ColorMode::Other;

    int width() const { return image.width(); }
    int height() const { return image.height(); }
};

// Reads a PNG, JPEG, GIF (first frame), BMP or WebP file; the format is found from the content. The error message
// names the file.
[[nodiscard]] std::expected<Picture, Error> decode_image(const std::filesystem::path &path);
// As decode_image, but a JPEG is decoded straight at the smallest of its decoder's 1/2, 1/4 and 1/8 scales that
// still covers the size `wanted` gives for the file's own size, so a resize that follows works on far fewer
// pixels; other formats, and JPEGs that no scale covers, decode whole.
[[nodiscard]] std::expected<Picture, Error> decode_image_covering(const std::filesystem::path &path,
                                                                  const std::function<QSize(QSize)> &wanted);
// A picture from an image that is already in memory (the system clipboard); a null image gives a null picture.
Picture picture_from_image(const QImage &image);

// Size of a w x h picture shrunk to fit inside box_w x box_h keeping its proportions (each side at least 1); the
// picture's own size when it already fits. Never enlarges.
QSize fit_in_box_size(int w, int h, int box_w, int box_h);
// The picture shrunk with the Lanczos filter to fit_in_box_size; an unchanged copy when it already fits.
Picture fit_in_box(const Picture &picture, int box_w, int box_h);
// Lanczos resize to exactly width x height (both at least 1).
Picture resize_lanczos(const Picture &picture, int width, int height);
// Lanczos resize to exactly the given width, height = floor(h * width / w) (at least 1): 1000x333 at 800 -> 800x266.
Picture resize_to_width(const Picture &picture, int width);

// The picture without alpha channel or palette (transparent pixels keep their colour); mode Other.
Picture to_rgb(const Picture &picture);
// Whether a JPEG target needs to_rgb first.
inline bool needs_rgb_for_jpeg(const Picture &picture)
{
    return picture.mode == ColorMode::Rgba || picture.mode == ColorMode::Palette;
}

// JPEG at quality 1..95 (clamped), Huffman tables optimised.
[[nodiscard]] std::expected<void, Error> write_jpeg(const Picture &picture, const std::filesystem::path &path,
                                                    int quality);
// PNG. Optimised: zlib level 9 with a filter chosen per row (images/png_writer.h), compressed on several threads
// for large pictures; pictures that writer does not take go to the toolkit's writer at level 9. Plain: fixed
// default settings (level 6), so one picture always gives the same bytes.
[[nodiscard]] std::expected<void, Error> write_png(const Picture &picture, const std::filesystem::path &path,
                                                   bool optimised);

// Stores the picture file at source as a new attachment file at target: shrunk with the Lanczos filter to
// max_width when wider (max_width <= 0 keeps its size; the height follows the source's proportions, cut down to
// whole pixels), JPEG at quality for a ".jpg" target, PNG otherwise; both optimised.
[[nodiscard]] std::expected<void, Error> write_picture_file(const std::filesystem::path &source,
                                                            const std::filesystem::path &target, int max_width,
                                                            int quality);

// An image in the format that paints fastest (premultiplied ARGB32, or RGB32 without alpha), for
// QPixmap/QTextDocument resources.
QImage to_display_image(const Picture &picture);
// The Lanczos resize of resize_lanczos straight to the display format of to_display_image, with no conversion in
// between. Safe to call from several threads at once.
QImage fit_for_display(const Picture &picture, int width, int height);

} // namespace tessary
