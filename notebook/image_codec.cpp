// Picture decoding and encoding through Qt's image readers and writers; Lanczos resampling through libswscale on
// premultiplied RGBA, after a cheap box pre-shrink when the reduction is large (the Lanczos filter grows with the
// factor).
#include "notebook/image_codec.h"

#include "notebook/qt_text.h"

#include <QImageReader>
#include <QImageWriter>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tessary {

namespace {

// Camera pictures exceed Qt's default 128 MB decoding limit (a 50 MP RGBA picture needs 200 MB).
constexpr int DECODE_LIMIT_MB = 2048;
// Reductions beyond this factor get an integer box pre-shrink, leaving Lanczos a factor of 4 to 8.
constexpr double BOX_PRESHRINK_ABOVE = 8.0;
// Qt's PNG "quality" q selects zlib level (100 - q) * 9 / 91.
constexpr int PLAIN_PNG_QUALITY = -1;    // Qt's default (zlib 6), fixed so equal pictures give equal bytes
constexpr int OPTIMISED_PNG_QUALITY = 0; // zlib 9
constexpr int LARGE_PNG_QUALITY = 50;    // zlib 4, above OPTIMISED_PNG_MAX_PIXELS

Error image_error(const QString &what, const std::filesystem::path &path)
{
    return other_error(to_utf8(what) + ": '" + path_to_utf8(path) + "'");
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

// Four planes (G, B, R, A: swscale's planar RGB order) with 64-byte aligned rows and slack at the end, as swscale's
// vector code likes them. Planar RGB is scaled as it is; packed RGBA would go through YUV and back, twice as slow.
struct Planes
{
    int width = 0;
    int height = 0;
    int stride = 0;
    std::unique_ptr<unsigned char, decltype(&std::free)> data{nullptr, &std::free};

    Planes(int w, int h) : width(w), height(h), stride((w + 63) / 64 * 64)
    {
        std::size_t bytes = plane_size() * 4 + 256;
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

// Splits a premultiplied ARGB32 image into planes, averaging kx x ky blocks when either factor exceeds 1 (blocks
// cut by the right or bottom edge average the pixels they hold).
Planes load_planes(const QImage &argb, int kx, int ky)
{
    int w = argb.width(), h = argb.height();
    int ow = (w + kx - 1) / kx, oh = (h + ky - 1) / ky;
    Planes out(ow, oh);
    if (!out.data)
        return Planes(0, 0);
    if (kx == 1 && ky == 1) {
        for (int y = 0; y < h; ++y) {
            const auto *src = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
            unsigned char *g = out.row(G, y), *b = out.row(B, y), *r = out.row(R, y), *a = out.row(A, y);
            for (int x = 0; x < w; ++x) {
                QRgb p = src[x];
                g[x] = static_cast<unsigned char>(qGreen(p));
                b[x] = static_cast<unsigned char>(qBlue(p));
                r[x] = static_cast<unsigned char>(qRed(p));
                a[x] = static_cast<unsigned char>(qAlpha(p));
            }
        }
        return out;
    }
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
                out.row(p, oy)[ox] =
                    static_cast<unsigned char>((sums[static_cast<std::size_t>(ox) * 4 + static_cast<std::size_t>(p)] + n / 2) / n);
        }
    }
    return out;
}

// Lanczos through swscale; a null image when it refuses the sizes.
QImage swscale_lanczos(Planes &src, int width, int height)
{
    SwsContext *ctx = sws_getContext(src.width, src.height, AV_PIX_FMT_GBRAP, width, height, AV_PIX_FMT_GBRAP,
                                     SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                                     nullptr, nullptr, nullptr);
    if (!ctx)
        return {};
    Planes dst(width, height);
    if (!dst.data) {
        sws_freeContext(ctx);
        return {};
    }
    const std::uint8_t *src_planes[4] = {src.plane(G), src.plane(B), src.plane(R), src.plane(A)};
    const int src_strides[4] = {src.stride, src.stride, src.stride, src.stride};
    std::uint8_t *dst_planes[4] = {dst.plane(G), dst.plane(B), dst.plane(R), dst.plane(A)};
    const int dst_strides[4] = {dst.stride, dst.stride, dst.stride, dst.stride};
    int rows = sws_scale(ctx, src_planes, src_strides, 0, src.height, dst_planes, dst_strides);
    sws_freeContext(ctx);
    if (rows != height)
        return {};
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        const unsigned char *g = dst.row(G, y), *b = dst.row(B, y), *r = dst.row(R, y), *a = dst.row(A, y);
        for (int x = 0; x < width; ++x) {
            // Lanczos overshoot can leave a colour above its alpha, which premultiplied pixels cannot hold.
            int alpha = a[x];
            line[x] = qRgba(std::min<int>(r[x], alpha), std::min<int>(g[x], alpha), std::min<int>(b[x], alpha), alpha);
        }
    }
    return out;
}

} // namespace

std::expected<Picture, Error> decode_image(const std::filesystem::path &path)
{
    static const bool limit_raised = [] {
        QImageReader::setAllocationLimit(std::max(QImageReader::allocationLimit(), DECODE_LIMIT_MB));
        return true;
    }();
    (void)limit_raised;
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
    QImage argb = picture.image;
    if (argb.format() != QImage::Format_RGB32 && argb.format() != QImage::Format_ARGB32_Premultiplied)
        argb = argb.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    double fx = static_cast<double>(argb.width()) / width, fy = static_cast<double>(argb.height()) / height;
    int kx = fx > BOX_PRESHRINK_ABOVE ? static_cast<int>(fx / 4) : 1;
    int ky = fy > BOX_PRESHRINK_ABOVE ? static_cast<int>(fy / 4) : 1;
    QImage scaled;
    Planes planes = load_planes(argb, kx, ky);
    if (planes.data)
        scaled = swscale_lanczos(planes, width, height);
    if (scaled.isNull()) // swscale refused the sizes: the toolkit's smooth scaling is better than nothing
        scaled = argb.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage out = scaled.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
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
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_Indexed8 &&
        image.hasAlphaChannel())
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
    QImageWriter writer(path_to_qstring(path), "jpeg");
    writer.setQuality(std::clamp(quality, 1, 95));
    writer.setOptimizedWrite(true);
    if (!writer.write(image))
        return std::unexpected(image_error(writer.errorString(), path));
    return {};
}

std::expected<void, Error> write_png(const Picture &picture, const std::filesystem::path &path, bool optimised)
{
    QImageWriter writer(path_to_qstring(path), "png");
    if (optimised) {
        qint64 pixels = static_cast<qint64>(picture.width()) * picture.height();
        writer.setQuality(pixels <= OPTIMISED_PNG_MAX_PIXELS ? OPTIMISED_PNG_QUALITY : LARGE_PNG_QUALITY);
    } else {
        writer.setQuality(PLAIN_PNG_QUALITY);
    }
    if (!writer.write(picture.image))
        return std::unexpected(image_error(writer.errorString(), path));
    return {};
}

QImage to_display_image(const Picture &picture)
{
    return picture.image.convertToFormat(picture.image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                          : QImage::Format_RGB32);
}

} // namespace tessary
