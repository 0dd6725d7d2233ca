// Picture decoding and encoding through Qt's image readers and writers; Lanczos resampling through libswscale on
// premultiplied RGBA (or plain RGB for opaque pictures), after a cheap box pre-shrink when the reduction is large
// (the Lanczos filter grows with the factor).
#include "images/image_codec.h"
#include "images/png_writer.h"

#include "notebook/paths.h"
#include "platform/qt_text.h"

#include <QFile>
#include <QImageReader>
#include <QImageWriter>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace tessary {

namespace {

// Camera pictures exceed Qt's default 128 MB decoding limit (a 50 MP RGBA picture needs 200 MB).
constexpr int DECODE_LIMIT_MB = 2048;
// Reductions beyond this factor get an integer box pre-shrink, leaving Lanczos a factor of 4 to 8.
constexpr double BOX_PRESHRINK_ABOVE = 8.0;
// Qt's PNG "quality" q selects zlib level (100 - q) * 9 / 91.
constexpr int PLAIN_PNG_QUALITY = -1;    // Qt's default (zlib 6), fixed so equal pictures give equal bytes
constexpr int OPTIMISED_PNG_QUALITY = 0; // zlib 9

// Once, before any reader runs (readers on other threads read the limit).
void raise_decode_limit()
{
    static const bool limit_raised = [] {
        QImageReader::setAllocationLimit(std::max(QImageReader::allocationLimit(), DECODE_LIMIT_MB));
        return true;
    }();
    (void)limit_raised;
}

Error image_error(const QString &what, const std::filesystem::path &path)
{
    return other_error(to_utf8(what) + ": '" + path_to_utf8(path) + "'");
}

// Encodes into our own file: the writer would close a file it opened itself and drop the error of the final
// flush, so a disk filling up in the last buffered bytes would leave a truncated picture reported as written.
std::expected<void, Error> write_image_file(QImageWriter &writer, const QImage &image,
                                            const std::filesystem::path &path)
{
    QFile file(path_to_qstring(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::unexpected(image_error(file.errorString(), path));
    writer.setDevice(&file);
    const bool written = writer.write(image);
    const bool flushed = file.flush(); // also after a failed write, so that the device's own error is told
    if (!written || !flushed || file.error() != QFileDevice::NoError)
        return std::unexpected(
            image_error(file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString(), path));
    file.close();
    if (file.error() != QFileDevice::NoError)
        return std::unexpected(image_error(file.errorString(), path));
    return {};
}

ColorMode mode_of(const QImage &image)
{
    switch (image.format()) {
    case QImage::Format_Indexed8:
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return ColorMode::Palette;
    default:
        return image.hasAlphaChannel() ? ColorMode::Rgba : ColorMode::Other;
    }
}

// Planes (G, B, R[, A]: swscale's planar RGB order) with 64-byte aligned rows and slack at the end, as swscale's
// vector code likes them. Its planar RGB output is fast; its packed RGB output goes through a slow generic path.
struct Planes
{
    int width = 0;
    int height = 0;
    int stride = 0;
    int count = 0;
    std::unique_ptr<unsigned char, decltype(&std::free)> data{nullptr, &std::free};

    Planes(int w, int h, int planes) : width(w), height(h), stride((w + 63) / 64 * 64), count(planes)
    {
        std::size_t bytes = plane_size() * static_cast<std::size_t>(planes) + 256;
        data.reset(static_cast<unsigned char *>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
    }
    std::size_t plane_size() const { return static_cast<std::size_t>(stride) * static_cast<std::size_t>(height); }
    unsigned char *plane(int p) { return data.get() + plane_size() * static_cast<std::size_t>(p); }
    unsigned char *row(int p, int y) { return plane(p) + static_cast<std::ptrdiff_t>(y) * stride; }
};

enum Plane
{
    G = 0,
    B = 1,
    R = 2,
    A = 3
};

// Averages kx x ky blocks of a premultiplied ARGB32 image into four planes (blocks cut by the right or bottom
// edge average the pixels they hold).
Planes box_shrink(const QImage &argb, int kx, int ky)
{
    int w = argb.width(), h = argb.height();
    int ow = (w + kx - 1) / kx, oh = (h + ky - 1) / ky;
    Planes out(ow, oh, 4);
    if (!out.data)
        return Planes(0, 0, 0);
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(ow) * 4);
    for (int oy = 0; oy < oh; ++oy) {
        std::fill(sums.begin(), sums.end(), 0u);
        int y0 = oy * ky, y1 = std::min(h, y0 + ky);
        for (int y = y0; y < y1; ++y) {
            const auto *src = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                std::uint32_t *s = &sums[static_cast<std::size_t>(x / kx) * 4];
                QRgb p = src[x];
                s[G] += static_cast<std::uint32_t>(qGreen(p));
                s[B] += static_cast<std::uint32_t>(qBlue(p));
                s[R] += static_cast<std::uint32_t>(qRed(p));
                s[A] += static_cast<std::uint32_t>(qAlpha(p));
            }
        }
        for (int ox = 0; ox < ow; ++ox) {
            std::uint32_t n = static_cast<std::uint32_t>((std::min(w, (ox + 1) * kx) - ox * kx) * (y1 - y0));
            for (int p = 0; p < 4; ++p)
                out.row(p, oy)[ox] = static_cast<unsigned char>(
                    (sums[static_cast<std::size_t>(ox) * 4 + static_cast<std::size_t>(p)] + n / 2) / n);
        }
    }
    return out;
}

// What swscale reads: a packed 32-bit image as it is, or box-shrunk planes.
struct ScaleSource
{
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
    const std::uint8_t *planes[4] = {};
    int strides[4] = {};
};

constexpr AVPixelFormat PACKED_ARGB32 = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;
constexpr int LANCZOS_FLAGS = SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;

// The last few scaler contexts of this thread: building one computes every filter weight, which costs about as
// much as a small scale, and a note's pictures mostly share their sizes. Per thread, as contexts are not shared.
class ContextCache
{
public:
    ~ContextCache()
    {
        for (Entry &e : _entries)
            sws_freeContext(e.ctx);
    }

    SwsContext *get(AVPixelFormat in, int sw, int sh, AVPixelFormat out, int dw, int dh)
    {
        const Key key{in, sw, sh, out, dw, dh};
        for (Entry &e : _entries)
            if (e.ctx && e.key == key) {
                e.used = ++_clock;
                return e.ctx;
            }
        SwsContext *ctx = sws_getContext(sw, sh, in, dw, dh, out, LANCZOS_FLAGS, nullptr, nullptr, nullptr);
        if (!ctx)
            return nullptr;
        Entry *slot = &_entries[0];
        for (Entry &e : _entries)
            if (e.used < slot->used)
                slot = &e;
        sws_freeContext(slot->ctx);
        *slot = Entry{key, ctx, ++_clock};
        return ctx;
    }

private:
    struct Key
    {
        AVPixelFormat in;
        int sw, sh;
        AVPixelFormat out;
        int dw, dh;
        bool operator==(const Key &) const = default;
    };
    struct Entry
    {
        Key key{};
        SwsContext *ctx = nullptr;
        std::uint64_t used = 0;
    };
    std::array<Entry, 4> _entries{};
    std::uint64_t _clock = 0;
};

// Lanczos through swscale into planes, packed as RGB32 (opaque) or premultiplied ARGB32; a null image when
// swscale refuses the sizes.
QImage swscale_lanczos(const ScaleSource &src, int width, int height, bool alpha)
{
    thread_local ContextCache contexts;
    const AVPixelFormat out_format = alpha ? AV_PIX_FMT_GBRAP : AV_PIX_FMT_GBRP;
    SwsContext *ctx = contexts.get(src.format, src.width, src.height, out_format, width, height);
    if (!ctx)
        return {};
    Planes dst(width, height, alpha ? 4 : 3);
    if (!dst.data)
        return {};
    std::uint8_t *dst_planes[4] = {dst.plane(G), dst.plane(B), dst.plane(R), alpha ? dst.plane(A) : nullptr};
    const int dst_strides[4] = {dst.stride, dst.stride, dst.stride, alpha ? dst.stride : 0};
    if (sws_scale(ctx, src.planes, src.strides, 0, src.height, dst_planes, dst_strides) != height)
        return {};
    QImage out(width, height, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (out.isNull())
        return {};
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        const unsigned char *g = dst.row(G, y), *b = dst.row(B, y), *r = dst.row(R, y);
        if (!alpha) {
            for (int x = 0; x < width; ++x)
                line[x] = qRgb(r[x], g[x], b[x]);
            continue;
        }
        const unsigned char *a = dst.row(A, y);
        for (int x = 0; x < width; ++x) {
            // Lanczos overshoot can leave a colour above its alpha, which premultiplied pixels cannot hold.
            int al = a[x];
            line[x] = qRgba(std::min<int>(r[x], al), std::min<int>(g[x], al), std::min<int>(b[x], al), al);
        }
    }
    return out;
}

// The Lanczos resize as RGB32 (no alpha channel) or premultiplied ARGB32; the picture's own pixels when the size
// is its own.
QImage lanczos_scaled(const Picture &picture, int width, int height)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    const bool alpha = picture.image.hasAlphaChannel();
    QImage argb = picture.image;
    if (argb.format() != QImage::Format_RGB32 && argb.format() != QImage::Format_ARGB32_Premultiplied)
        argb = argb.convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (argb.isNull() || argb.size() == QSize(width, height))
        return argb;
    double fx = static_cast<double>(argb.width()) / width, fy = static_cast<double>(argb.height()) / height;
    int kx = fx > BOX_PRESHRINK_ABOVE ? static_cast<int>(fx / 4) : 1;
    int ky = fy > BOX_PRESHRINK_ABOVE ? static_cast<int>(fy / 4) : 1;
    QImage scaled;
    if (kx == 1 && ky == 1) {
        ScaleSource src{
            PACKED_ARGB32, argb.width(), argb.height(), {argb.constBits()}, {static_cast<int>(argb.bytesPerLine())}};
        scaled = swscale_lanczos(src, width, height, alpha);
    } else if (Planes planes = box_shrink(argb, kx, ky); planes.data) {
        ScaleSource src{AV_PIX_FMT_GBRAP,
                        planes.width,
                        planes.height,
                        {planes.plane(G), planes.plane(B), planes.plane(R), planes.plane(A)},
                        {planes.stride, planes.stride, planes.stride, planes.stride}};
        scaled = swscale_lanczos(src, width, height, alpha);
    }
    if (scaled.isNull()) // swscale refused the sizes: the toolkit's smooth scaling is better than nothing
        scaled = argb.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return scaled;
}

} // namespace

std::expected<Picture, Error> decode_image(const std::filesystem::path &path)
{
    if (std::string refusal = not_regular_file(path); !refusal.empty())
        return std::unexpected(other_error(std::move(refusal)));
    raise_decode_limit();
    QImageReader reader(path_to_qstring(path));
    reader.setDecideFormatFromContent(true);
    QByteArray format = reader.format().toLower();
    QImage image = reader.read();
    if (image.isNull())
        return std::unexpected(image_error(reader.errorString(), path));
    Picture picture = picture_from_image(image);
    // Qt hands GIF frames over as 32-bit pixels; the file itself is palette-based.
    if (format == "gif")
        picture.mode = ColorMode::Palette;
    return picture;
}

std::expected<Picture, Error> decode_image_covering(const std::filesystem::path &path,
                                                    const std::function<QSize(QSize)> &wanted)
{
    if (std::string refusal = not_regular_file(path); !refusal.empty())
        return std::unexpected(other_error(std::move(refusal)));
    raise_decode_limit();
    QImageReader reader(path_to_qstring(path));
    reader.setDecideFormatFromContent(true);
    if (reader.format().toLower() == "jpeg") {
        const QSize full = reader.size();
        const QSize need = full.isValid() ? wanted(full) : QSize();
        for (int d : {8, 4, 2}) {
            const QSize scaled((full.width() + d - 1) / d, (full.height() + d - 1) / d);
            if (!need.isValid() || scaled.width() < need.width() || scaled.height() < need.height())
                continue;
            reader.setScaledSize(scaled);
            QImage image = reader.read();
            if (!image.isNull())
                return picture_from_image(image);
            break; // read again in full, with the decoder's own error text
        }
    }
    return decode_image(path);
}

Picture picture_from_image(const QImage &image)
{
    return Picture{image, mode_of(image)};
}

QSize fit_in_box_size(int w, int h, int box_w, int box_h)
{
    if (w <= 0 || h <= 0)
        return QSize(std::max(w, 0), std::max(h, 0));
    box_w = std::max(box_w, 1);
    box_h = std::max(box_h, 1);
    if (w <= box_w && h <= box_h)
        return QSize(w, h);
    double aspect = static_cast<double>(w) / h;
    // Of the two whole sizes around the exact one, the one whose proportions come closer (the smaller on a tie).
    auto closest = [](double exact, auto error) {
        double lo = std::floor(exact), hi = std::ceil(exact);
        return static_cast<int>(std::max(error(hi) < error(lo) ? hi : lo, 1.0));
    };
    if (static_cast<double>(box_w) / box_h >= aspect) {
        int x = closest(box_h * aspect, [&](double n) { return std::abs(aspect - n / box_h); });
        return QSize(x, box_h);
    }
    int y = closest(box_w / aspect, [&](double n) { return n == 0 ? 0.0 : std::abs(aspect - box_w / n); });
    return QSize(box_w, y);
}

Picture fit_in_box(const Picture &picture, int box_w, int box_h)
{
    QSize size = fit_in_box_size(picture.width(), picture.height(), box_w, box_h);
    if (size == picture.image.size())
        return picture;
    return resize_lanczos(picture, size.width(), size.height());
}

Picture resize_lanczos(const Picture &picture, int width, int height)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (picture.image.isNull() || picture.image.size() == QSize(width, height))
        return picture;
    bool alpha = picture.image.hasAlphaChannel();
    QImage out =
        lanczos_scaled(picture, width, height).convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    return Picture{out, alpha ? ColorMode::Rgba : ColorMode::Other};
}

Picture resize_to_width(const Picture &picture, int width)
{
    if (picture.width() <= 0)
        return picture;
    width = std::max(width, 1);
    qint64 height = static_cast<qint64>(picture.height()) * width / picture.width();
    return resize_lanczos(picture, width, static_cast<int>(std::max<qint64>(height, 1)));
}

Picture to_rgb(const Picture &picture)
{
    if (picture.image.isNull())
        return picture;
    QImage image = picture.image;
    // Premultiplied pixels have lost the colour of transparent ones; the others keep theirs.
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_Indexed8 && image.hasAlphaChannel())
        image = image.convertToFormat(QImage::Format_ARGB32);
    if (image.format() == QImage::Format_Indexed8) {
        QList<QRgb> colours = image.colorTable();
        for (QRgb &c : colours)
            c = qRgb(qRed(c), qGreen(c), qBlue(c));
        image.setColorTable(colours);
    }
    return Picture{image.convertToFormat(QImage::Format_RGB32), ColorMode::Other};
}

std::expected<void, Error> write_jpeg(const Picture &picture, const std::filesystem::path &path, int quality)
{
    QImage image = picture.image.hasAlphaChannel() ? to_rgb(picture).image : picture.image;
    QImageWriter writer;
    writer.setFormat("jpeg");
    writer.setQuality(std::clamp(quality, 1, 95));
    writer.setOptimizedWrite(true);
    return write_image_file(writer, image, path);
}

std::expected<void, Error> write_png(const Picture &picture, const std::filesystem::path &path, bool optimised)
{
    if (optimised && optimised_png_takes(picture.image))
        return write_optimised_png(picture.image, path);
    QImageWriter writer;
    writer.setFormat("png");
    writer.setQuality(optimised ? OPTIMISED_PNG_QUALITY : PLAIN_PNG_QUALITY);
    return write_image_file(writer, picture.image, path);
}

QImage fit_for_display(const Picture &picture, int width, int height)
{
    if (picture.image.isNull())
        return {};
    return to_display_image(Picture{lanczos_scaled(picture, width, height), picture.mode});
}

std::expected<void, Error> write_picture_file(const std::filesystem::path &source, const std::filesystem::path &target,
                                              int max_width, int quality)
{
    const bool may_shrink = max_width > 0;
    QSize full;
    auto decoded = may_shrink ? decode_image_covering(source,
                                                      [&](QSize size) {
                                                          full = size;
                                                          return size.width() > max_width ? QSize(max_width, 1) : size;
                                                      })
                              : decode_image(source);
    if (!decoded)
        return std::unexpected(decoded.error());
    Picture picture = std::move(*decoded);
    if (!full.isValid())
        full = picture.image.size();
    if (may_shrink && full.width() > max_width) {
        // The height follows the source's own proportions, cut down to whole pixels.
        const auto height = static_cast<int>(static_cast<qint64>(full.height()) * max_width / full.width());
        picture = resize_lanczos(picture, max_width, std::max(height, 1));
    }
    if (extension_lower(target) == ".jpg") {
        if (needs_rgb_for_jpeg(picture))
            picture = to_rgb(picture);
        return write_jpeg(picture, target, quality);
    }
    return write_png(picture, target, true);
}

QImage to_display_image(const Picture &picture)
{
    return picture.image.convertToFormat(picture.image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                         : QImage::Format_RGB32);
}

} // namespace tessary
