// Picture codec: every input format from real files made here, colour modes, sizes, the Lanczos kernel against
// ImageMagick's, RGB conversion and the JPEG/PNG writers. Runs without a QGuiApplication, as the tools do.
#include "images/image_codec.h"
#include "notebook/paths.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thread_starts.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;
using namespace tessary;
using tessary::testing::read_all;
using tessary::testing::TempDir;
using tessary::testing::write_all;

namespace {

// A GIF written by hand (Qt has no GIF writer): 4-colour global palette, optional transparent index, LZW with
// 9-bit literal codes and a clear code every 250 pixels so the code size never grows.
void write_gif(const fs::path &path, int w, int h, const QList<QRgb> &palette, const std::vector<std::uint8_t> &idx,
               int transparent)
{
    std::string out = "GIF89a";
    auto u16 = [&](int v) {
        // GIF stores 16-bit numbers low byte first, so a width of 300 goes out as 44, then 1.
        out += static_cast<char>(v & 255);
        out += static_cast<char>(v >> 8);
    };
    u16(w);
    u16(h);
    // Bit 7 announces the table and the low three bits hold 1, which means 2^(1+1) = 4 entries.
    // The palette passed in must therefore have exactly four colours: the loop below writes
    // whatever it is given, and any other count would shift everything after it.
    out += static_cast<char>(0x81); // global table of 4 entries
    out += '\0';
    out += '\0';
    for (QRgb c : palette) {
        out += static_cast<char>(qRed(c));
        out += static_cast<char>(qGreen(c));
        out += static_cast<char>(qBlue(c));
    }
    // The literal has no zero byte in it, so it can be appended as a C string. Zero bytes are
    // appended as single characters, because a C string would end at them.
    out += "\x21\xF9\x04";
    // A negative index means no transparency: the flag bit stays clear and the index byte is
    // written as 0.
    out += static_cast<char>(transparent >= 0 ? 1 : 0);
    u16(0);
    out += static_cast<char>(transparent >= 0 ? transparent : 0);
    out += '\0';
    out += '\x2C';
    u16(0);
    u16(0);
    u16(w);
    u16(h);
    out += '\0';
    // A minimum code size of 8 makes 0 to 255 the literals, 256 the clear code and 257 the end
    // code, with codes starting at 9 bits. The four colours would fit a smaller size, but this one
    // lets a palette index be written as its own code.
    out += '\x08';
    std::string data;
    std::uint32_t acc = 0;
    int nbits = 0;
    // Codes are packed from the lowest bit up. Fewer than 8 bits stay in the accumulator between
    // calls, so it holds at most 7 + 9 = 16. The first clear code, 256, emits a 0 byte and leaves
    // a single 1 bit, which becomes the lowest bit of the next byte.
    auto put_code = [&](int code) {
        acc |= static_cast<std::uint32_t>(code) << nbits;
        nbits += 9;
        for (; nbits >= 8; nbits -= 8, acc >>= 8)
            data += static_cast<char>(acc & 255);
    };
    put_code(256);
    int since_clear = 0;
    for (std::uint8_t i : idx) {
        // A decoder adds a table entry for each code after the first one following a clear,
        // starting at 258. 250 literals add 249 entries, up to 506, so the table stays short of
        // the 512 entries at which codes would grow to 10 bits. The counter restarts at 1, not 0,
        // because the current pixel is written right after the clear.
        if (since_clear++ == 250) {
            put_code(256);
            since_clear = 1;
        }
        put_code(i);
    }
    put_code(257);
    // The last code seldom ends on a byte boundary; the leftover bits go out in a final byte
    // padded with zeros.
    if (nbits > 0)
        data += static_cast<char>(acc & 255);
    // Pixel data is cut into blocks with a one-byte length, so none can exceed 255: 600 bytes
    // become 255, 255 and 90. The zero byte after the loop is the empty block that ends the data.
    for (std::size_t p = 0; p < data.size(); p += 255) {
        std::size_t n = std::min<std::size_t>(255, data.size() - p);
        out += static_cast<char>(n);
        out.append(data, p, n);
    }
    out += '\0';
    out += '\x3B';
    write_all(path, out);
}

// Colour zone plate (frequencies up to 0.3 cycles per pixel) with an alpha ramp and a fully transparent disc:
// a wrong kernel aliases the rings, lost alpha shows at once.
QImage zone_plate(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32);
    // The phase is pi * r² / scale, so the frequency at radius r is r / scale cycles per pixel and
    // reaches 0.3 in the corners. For 1200x900, rmax is 750 and scale 2500, and 750 / 2500 = 0.3.
    double cx = w / 2.0, cy = h / 2.0, rmax = std::hypot(cx, cy), scale = rmax / 0.3;
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            double phase = M_PI * r2 / scale;
            // The wave spans 0.1 to 254.9, which rounds to 0 to 255, so no clamping is needed.
            int r = static_cast<int>(std::lround(127.5 + 127.4 * std::cos(phase)));
            int g = static_cast<int>(std::lround(127.5 + 127.4 * std::sin(phase * 0.7 + x * 0.01)));
            int b = 255 * x / w;
            bool hole = std::hypot(x - w * 0.25, y - h * 0.25) < h * 0.12;
            // Outside the disc alpha climbs from 40 in the top row to at most 254 at the bottom,
            // so the plate has no fully opaque pixel. The disc keeps its ring colours under alpha
            // 0, which lets a test see whether hidden colour survives.
            int a = hole ? 0 : 40 + 215 * y / h;
            line[x] = qRgba(r, g, b, a);
        }
    }
    return img;
}

// Likeness of two pictures in decibels, higher being closer: 45 dB is a mean squared error of
// about 2 per channel value. Premultiplying first keeps colour hidden under alpha 0 from counting.
// Pictures of different sizes score 0, and identical ones get 99 in place of an infinite value.
double psnr_premultiplied(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 0;
    QImage pa = a.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    QImage pb = b.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    double sum = 0;
    for (int y = 0; y < pa.height(); ++y) {
        const uchar *la = pa.constScanLine(y), *lb = pb.constScanLine(y);
        for (int i = 0; i < pa.width() * 4; ++i)
            sum += (la[i] - lb[i]) * (la[i] - lb[i]);
    }
    double mse = sum / (pa.width() * pa.height() * 4.0);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Looks for the name in the version text because another program may also be called convert. If
// there is no such command the shell still starts, so popen succeeds and the output is just empty.
bool imagemagick_available()
{
    std::FILE *p = ::popen("convert -version 2>/dev/null", "r");
    if (!p)
        return false;
    char buf[256] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    return std::string(buf, n).find("ImageMagick") != std::string::npos;
}

// The reference picture, made by running the command-line tool on a PNG copy. The "!" forces the
// exact size even where the proportions differ slightly, and PNG32 keeps the result in RGBA. A
// failed command gives a null image, which the caller has to check. The file names are fixed, so
// each call overwrites the files of the one before.
QImage imagemagick_lanczos(const TempDir &dir, const QImage &source, int w, int h)
{
    fs::path in = dir / "im_in.png", out = dir / "im_out.png";
    source.save(QString::fromStdString(in.string()), "PNG", 100); // stored, not compressed: only speed differs
    std::string cmd = "convert '" + in.string() + "' -filter Lanczos -resize " + std::to_string(w) + "x" +
                      std::to_string(h) + "! 'PNG32:" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0)
        return {};
    return QImage(QString::fromStdString(out.string()));
}

} // namespace

TEST(DecodeImage, EveryFormatWithItsColourMode)
{
    TempDir dir;
    QImage rgba(6, 4, QImage::Format_ARGB32);
    // Column 0 is fully transparent; the others fade by row through alpha 255, 225, 195 and 165,
    // so a decoder that drops or flattens alpha is caught.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            rgba.setPixel(x, y, qRgba(40 * x, 60 * y, 200, x == 0 ? 0 : 255 - 30 * y));
    QImage opaque = rgba.convertToFormat(QImage::Format_RGB32);
    QImage indexed(5, 3, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgba(255, 255, 255, 0)});
    std::vector<std::uint8_t> idx;
    // The same indices go into the GIF data and the QImage, so one expected picture serves both
    // palette files. Index 3 is the transparent one.
    for (int i = 0; i < 15; ++i) {
        idx.push_back(static_cast<std::uint8_t>(i % 4));
        indexed.setPixel(i % 5, i / 5, static_cast<uint>(i % 4));
    }
    write_gif(dir / "palette.gif", 5, 3, indexed.colorTable(), idx, 3);
    ASSERT_TRUE(rgba.save(QString::fromStdString((dir / "alpha.png").string()), "PNG"));
    ASSERT_TRUE(indexed.save(QString::fromStdString((dir / "palette.png").string()), "PNG"));
    ASSERT_TRUE(opaque.save(QString::fromStdString((dir / "photo.jpg").string()), "JPEG", 95));
    ASSERT_TRUE(opaque.save(QString::fromStdString((dir / "plain.bmp").string()), "BMP"));
    // Quality 100 selects lossless WebP, which the exact pixel comparison below depends on.
    ASSERT_TRUE(rgba.save(QString::fromStdString((dir / "lossless.webp").string()), "WEBP", 100))
        << "the WebP plugin (qt6-image-formats-plugins) is missing";
    // Both copies hold PNG bytes under a missing or misleading extension, so they decode only if
    // the format is taken from the content.
    fs::copy_file(dir / "alpha.png", dir / "no extension");
    fs::copy_file(dir / "alpha.png", dir / "really a png.jpg");

    struct Case
    {
        const char *file;
        ColorMode mode;
        const QImage *exact; // pixels expected exactly, or nullptr for lossy files
    } cases[] = {
        {"alpha.png", ColorMode::Rgba, &rgba},         {"palette.png", ColorMode::Palette, &indexed},
        {"palette.gif", ColorMode::Palette, &indexed}, {"photo.jpg", ColorMode::Other, nullptr},
        {"plain.bmp", ColorMode::Other, &opaque},      {"lossless.webp", ColorMode::Rgba, &rgba},
        {"no extension", ColorMode::Rgba, &rgba},      {"really a png.jpg", ColorMode::Rgba, &rgba},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        auto pic = decode_image(dir / c.file);
        ASSERT_TRUE(pic.has_value()) << pic.error().message;
        EXPECT_EQ(pic->mode, c.mode);
        ASSERT_EQ(pic->image.size(), (c.exact ? c.exact->size() : opaque.size()));
        if (!c.exact)
            continue;
        for (int y = 0; y < pic->height(); ++y)
            for (int x = 0; x < pic->width(); ++x) {
                QRgb got = pic->image.pixel(x, y), want = c.exact->pixel(x, y);
                // Formats may not preserve the colour under a fully transparent pixel, so there
                // only the alpha is compared.
                if (qAlpha(want) == 0) {
                    ASSERT_EQ(qAlpha(got), 0) << x << "," << y;
                } else {
                    ASSERT_EQ(got, want) << x << "," << y;
                }
            }
    }
}

TEST(DecodeImage, FailuresNameTheFile)
{
    TempDir dir;
    write_all(dir / "notes.png", "not a picture");
    // The lambda saves a valid PNG and returns its path, so the file exists before read_all opens
    // it.
    std::string png = read_all([&] {
        QImage(64, 64, QImage::Format_RGB32).save(QString::fromStdString((dir / "full.png").string()), "PNG");
        return dir / "full.png";
    }());
    // A PNG signature takes 8 bytes and the header chunk 25, so 40 bytes keep a valid header and 7
    // bytes of what follows. The size can be read but the pixels cannot, and that must count as a
    // failure.
    write_all(dir / "cut.png", png.substr(0, 40));
    for (const char *name : {"notes.png", "missing.png", "cut.png"}) {
        SCOPED_TRACE(name);
        auto pic = decode_image(dir / name);
        ASSERT_FALSE(pic.has_value());
        EXPECT_NE(pic.error().message.find(name), std::string::npos) << pic.error().message;
    }
}

TEST(PictureSizes, FitInBoxNeverEnlarges)
{
    struct Case
    {
        // Source size, box size and expected size. The tighter side sets the scale: 640x400 in
        // 600x400 is scaled by 0.9375 to 600x375. The other side is rounded, as 4000x3000 in
        // 300x200 gives 266.67 and so 267, but is kept at 1 or more, as for 1x5000.
        int w, h, bw, bh, ew, eh;
    } cases[] = {
        {1800, 1200, 600, 400, 600, 400}, {640, 400, 600, 400, 600, 375}, {300, 200, 600, 400, 300, 200},
        {600, 400, 600, 400, 600, 400},   {1000, 100, 600, 400, 600, 60}, {100, 1000, 600, 400, 40, 400},
        {1, 5000, 600, 400, 1, 400},      {5000, 1, 600, 400, 600, 1},    {601, 401, 600, 400, 600, 400},
        {4000, 3000, 300, 200, 267, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(fit_in_box_size(c.w, c.h, c.bw, c.bh), QSize(c.ew, c.eh));
    }
    QImage small(300, 200, QImage::Format_RGB32);
    small.fill(Qt::red);
    Picture unchanged = fit_in_box(picture_from_image(small), 600, 400);
    EXPECT_EQ(unchanged.image.size(), QSize(300, 200));
    // Uses constBits because bits() would detach the image and make the addresses differ even for
    // a shared copy.
    EXPECT_EQ(unchanged.image.constBits(), small.constBits()); // a shared copy, not a resample
}

TEST(PictureSizes, ExactWidthTakesTheFloorOfTheHeight)
{
    struct Case
    {
        // The height is cut, not rounded: 6000x4000 at width 100 gives 66.67 and so 66. It does
        // not drop below 1: 1000x1 at width 800 gives 0.8, yet the result is one pixel high.
        int w, h, width, ew, eh;
        bool alpha;
    } cases[] = {
        {1000, 333, 800, 800, 266, false}, {3, 1000, 1, 1, 333, true}, {1000, 1, 800, 800, 1, false},
        {6000, 4000, 100, 100, 66, true},  {7, 7, 3, 3, 3, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        QImage img(c.w, c.h, c.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        img.fill(qRgba(10, 200, 30, c.alpha ? 128 : 255));
        Picture out = resize_to_width(picture_from_image(img), c.width);
        EXPECT_EQ(out.image.size(), QSize(c.ew, c.eh));
        EXPECT_EQ(out.mode, c.alpha ? ColorMode::Rgba : ColorMode::Other);
        QRgb mid = out.image.pixel(out.width() / 2, out.height() / 2);
        // If the kernel's weights did not add up to one, a uniform colour would come out lighter
        // or darker.
        EXPECT_NEAR(qGreen(mid), 200, 2); // a flat picture stays flat
        EXPECT_NEAR(qAlpha(mid), c.alpha ? 128 : 255, 1);
    }
}

// Scales a zone plate with both programs and compares the results. The two checks after the main
// one guard the test itself: they show that the score would drop clearly for a different kernel or
// for lost alpha.
TEST(Lanczos, MatchesImageMagick)
{
    if (!imagemagick_available())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    TempDir dir;
    struct Case
    {
        const char *what;
        int w, h, ow, oh;
        double min_psnr;
    } cases[] = {
        {"factor 3", 1200, 900, 400, 300, 45},
        {"factor 12, box pre-shrink", 1800, 1350, 150, 112, 45},
        {"to fit 600x400", 1800, 1200, 600, 400, 45},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QImage src = zone_plate(c.w, c.h);
        QImage reference = imagemagick_lanczos(dir, src, c.ow, c.oh);
        // Stops here when the convert command failed, since a null reference would make the scores
        // below meaningless.
        ASSERT_FALSE(reference.isNull());
        Picture ours = resize_lanczos(picture_from_image(src), c.ow, c.oh);
        ASSERT_EQ(ours.image.size(), QSize(c.ow, c.oh));
        EXPECT_EQ(ours.mode, ColorMode::Rgba);
        double psnr = psnr_premultiplied(ours.image, reference);
        EXPECT_GE(psnr, c.min_psnr);
        // The comparison tells kernels apart: the toolkit's smooth scaling scores far lower.
        double smooth =
            psnr_premultiplied(src.scaled(c.ow, c.oh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), reference);
        // At least 5 dB under the limit, here below 40, means over three times the squared error
        // allowed to our own result.
        EXPECT_LT(smooth, c.min_psnr - 5) << "ours " << psnr;
        // And alpha counts: the same pixels made opaque score far lower too.
        EXPECT_LT(psnr_premultiplied(ours.image.convertToFormat(QImage::Format_RGB32), reference), 20);
    }
}

TEST(ToRgb, TransparentPixelsKeepTheirColour)
{
    QImage rgba(2, 1, QImage::Format_ARGB32);
    // The expected results are the plain colours, so alpha has to be dropped, not blended.
    // Premultiplying would turn this red pixel black and the half-transparent blue from 255 to
    // about 128.
    rgba.setPixel(0, 0, qRgba(255, 0, 0, 0));
    rgba.setPixel(1, 0, qRgba(0, 0, 255, 128));
    QImage indexed(2, 1, QImage::Format_Indexed8);
    indexed.setColorTable({qRgba(0, 255, 0, 0), qRgb(9, 9, 9)});
    indexed.setPixel(0, 0, 0);
    indexed.setPixel(1, 0, 1);
    struct Case
    {
        const char *what;
        QImage image;
        ColorMode mode;
        QRgb first, second;
    } cases[] = {
        {"RGBA", rgba, ColorMode::Rgba, qRgb(255, 0, 0), qRgb(0, 0, 255)},
        {"palette", indexed, ColorMode::Palette, qRgb(0, 255, 0), qRgb(9, 9, 9)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Picture pic = picture_from_image(c.image);
        EXPECT_EQ(pic.mode, c.mode);
        // Both RGBA and palette pictures have to be converted before a JPEG can be written.
        EXPECT_TRUE(needs_rgb_for_jpeg(pic));
        Picture rgb = to_rgb(pic);
        EXPECT_EQ(rgb.mode, ColorMode::Other);
        EXPECT_FALSE(rgb.image.hasAlphaChannel());
        EXPECT_EQ(rgb.image.pixel(0, 0), c.first);
        EXPECT_EQ(rgb.image.pixel(1, 0), c.second);
    }
}

TEST(Writers, JpegQualityAndOptimisedTables)
{
    TempDir dir;
    QImage photo = zone_plate(320, 240).convertToFormat(QImage::Format_RGB32);
    Picture pic = picture_from_image(photo);
    struct Case
    {
        int quality;
        const char *file;
    } cases[] = {{0, "q0.jpg"}, {1, "q1.jpg"}, {85, "q85.jpg"}, {95, "q95.jpg"}, {100, "q100.jpg"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(write_jpeg(pic, dir / c.file, c.quality).has_value());
        auto back = decode_image(dir / c.file);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->image.size(), photo.size());
    }
    EXPECT_EQ(read_all(dir / "q0.jpg"), read_all(dir / "q1.jpg"));    // clamped to 1
    EXPECT_EQ(read_all(dir / "q100.jpg"), read_all(dir / "q95.jpg")); // clamped to 95
    EXPECT_LT(fs::file_size(dir / "q1.jpg"), fs::file_size(dir / "q85.jpg"));

    // The yardstick is Qt's own writer at the same quality, with its optimised writing left off as
    // by default. Our file has to be strictly smaller.
    QImageWriter plain(QString::fromStdString((dir / "unoptimised.jpg").string()), "jpeg");
    plain.setQuality(85);
    ASSERT_TRUE(plain.write(photo));
    EXPECT_LT(fs::file_size(dir / "q85.jpg"), fs::file_size(dir / "unoptimised.jpg"));

    // An RGBA picture is written without alpha, its transparent pixels in their own colour.
    QImage clear(16, 16, QImage::Format_ARGB32);
    clear.fill(qRgba(250, 10, 10, 0));
    ASSERT_TRUE(write_jpeg(picture_from_image(clear), dir / "clear.jpg", 95).has_value());
    // JPEG is lossy, so the colour is checked with a margin. Blending over black would give a red
    // near 0 here.
    QRgb px = decode_image(dir / "clear.jpg")->image.pixel(8, 8);
    EXPECT_GT(qRed(px), 230);

    // Deep pixels (16-bit PNGs) are written as what they show.
    QImage deep(16, 16, QImage::Format_RGBX64);
    deep.fill(QColor(20, 200, 60));
    ASSERT_TRUE(write_jpeg(picture_from_image(deep), dir / "deep.jpg", 95).has_value());
    QRgb deep_px = decode_image(dir / "deep.jpg")->image.pixel(8, 8);
    EXPECT_NEAR(qGreen(deep_px), 200, 6);
    EXPECT_NEAR(qRed(deep_px), 20, 6);

    // The writer must report a missing folder as an error that names the file, not create the
    // folder or succeed quietly.
    auto failed = write_jpeg(pic, dir / "no such folder" / "x.jpg", 85);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().message.find("x.jpg"), std::string::npos);
}

TEST(Writers, PngKeepsPixelsPlainIsRepeatable)
{
    TempDir dir;
    QImage img = zone_plate(300, 200);
    Picture pic = picture_from_image(img);
    ASSERT_TRUE(write_png(pic, dir / "plain1.png", false).has_value());
    ASSERT_TRUE(write_png(pic, dir / "plain2.png", false).has_value());
    ASSERT_TRUE(write_png(pic, dir / "optimised.png", true).has_value());
    // Equal input must give equal bytes, so nothing that varies between runs, such as a time, may
    // get into the file.
    EXPECT_EQ(read_all(dir / "plain1.png"), read_all(dir / "plain2.png"));
    EXPECT_LE(fs::file_size(dir / "optimised.png"), fs::file_size(dir / "plain1.png"));
    for (const char *name : {"plain1.png", "optimised.png"}) {
        SCOPED_TRACE(name);
        auto back = decode_image(dir / name);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->mode, ColorMode::Rgba);
        // In this format the comparison covers all four channels, so the colours hidden in the
        // transparent disc have to survive as well.
        EXPECT_EQ(back->image.convertToFormat(QImage::Format_ARGB32), img);
    }
}

// A drawing of n flat colours (the first half transparent when n is even), in stripes of odd widths.
QImage two_tone(int w, int h, int n)
{
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Stripes are 7 pixels wide and bands 5 high, each band shifted by three colours. With
            // n = 2 this makes a checkerboard; with n = 3 the shift cancels out and leaves plain
            // vertical stripes.
            const int k = ((x / 7) + (y / 5) * 3) % n;
            // With n = 12, k from 0 to 5 is transparent and 6 to 11 opaque. Transparent entries
            // still carry different colours, which an exact comparison tells apart.
            img.setPixel(x, y, qRgba(k * 37 % 256, k * 91 % 256, k * 13 % 256, n % 2 == 0 && k < n / 2 ? 0 : 255));
        }
    return img;
}

// Optimised PNGs of every pixel layout read back exactly, pictures of more than a megapixel included, and come out
// no bigger than the toolkit's own writer at zlib level 9.
TEST(Writers, OptimisedPngOfEveryLayoutAndSize)
{
    TempDir dir;
    const QImage base = zone_plate(1400, 900); // 1.26 megapixels
    struct Case
    {
        const char *name;
        QImage image;
    };
    QImage palette = base.convertToFormat(QImage::Format_Indexed8);
    QImage transparent_palette = palette;
    // Changing the one table entry makes all pixels of index 0 transparent at once. The copy
    // detaches here, so the plain palette case keeps its own table.
    transparent_palette.setColor(0, qRgba(10, 20, 30, 0));
    // The odd widths matter for low bit depths: 1201 pixels at 1 or 2 bits, or 999 at 4 bits, do
    // not fill a whole number of bytes, so a row would end in a partly used one.
    const Case cases[] = {
        {"rgb", base.convertToFormat(QImage::Format_RGB32)},
        {"rgba", base},
        {"palette", palette},
        {"palette with transparency", transparent_palette},
        {"grey", base.convertToFormat(QImage::Format_Grayscale8)},
        {"one pixel", base.copy(0, 0, 1, 1)},
        {"one column", base.copy(0, 0, 1, 700)},
        {"two colours", two_tone(1201, 1000, 2)},
        {"three colours", two_tone(1201, 1000, 3)},
        {"twelve colours with transparency", two_tone(999, 1001, 12)},
        {"257 colours", two_tone(1000, 1000, 257)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path ours = dir / "ours.png", qt = dir / "qt.png";
        ASSERT_TRUE(write_png(picture_from_image(c.image), ours, true).has_value());
        QImageWriter writer(QString::fromStdString(qt.string()), "png");
        writer.setQuality(0); // zlib level 9
        ASSERT_TRUE(writer.write(c.image));
        auto back = decode_image(ours);
        ASSERT_TRUE(back.has_value()) << back.error().message;
        // Both sides are brought to one format first, because the decoder may return another pixel
        // layout than the one written.
        EXPECT_EQ(back->image.convertToFormat(QImage::Format_ARGB32), c.image.convertToFormat(QImage::Format_ARGB32));
        // The 64 bytes of slack matter for tiny files such as the single pixel; on the large
        // pictures they are negligible.
        EXPECT_LE(fs::file_size(ours), fs::file_size(qt) + 64);
    }
}

// The strips of a big picture are filtered and compressed on several threads; with no thread to be had the caller
// does them all, and the file is the same to the byte.
TEST(Writers, OptimisedPngIsTheSameWithoutThreads)
{
    TempDir dir;
    const QImage base = zone_plate(1400, 900); // several strips of a megabyte
    const QImage cases[] = {base, base.convertToFormat(QImage::Format_Indexed8)};
    for (const QImage &image : cases) {
        SCOPED_TRACE(image.format());
        const fs::path threaded = dir / "threaded.png", alone = dir / "alone.png";
        ASSERT_TRUE(write_png(picture_from_image(image), threaded, true).has_value());
        // Read just before the guarded write, so that a rise in the counter can only come from
        // that write.
        const int refused_before = tessary::testing::refused_thread_starts;
        {
            // The guard must be a named object: it lives to the end of the block and so covers the
            // whole write, while the reads and the next case run outside it.
            const tessary::testing::NoNewThreads refused;
            ASSERT_TRUE(write_png(picture_from_image(image), alone, true).has_value());
        }
        // On a machine with one hardware thread the writer may have no reason to ask for another,
        // so the count is checked only where there are more.
        if (std::thread::hardware_concurrency() > 1) {
            EXPECT_GT(tessary::testing::refused_thread_starts, refused_before) << "no thread was asked for";
        }
        // Byte equality also rules out that the way the picture is cut into strips depends on how
        // many threads could be started.
        EXPECT_EQ(read_all(alone), read_all(threaded));
    }
}

TEST(Display, PremultipliedWhenTransparent)
{
    QImage rgba(4, 4, QImage::Format_ARGB32);
    rgba.fill(qRgba(1, 2, 3, 100));
    EXPECT_EQ(to_display_image(picture_from_image(rgba)).format(), QImage::Format_ARGB32_Premultiplied);
    QImage rgb(4, 4, QImage::Format_RGB888);
    rgb.fill(Qt::blue);
    QImage shown = to_display_image(picture_from_image(rgb));
    EXPECT_EQ(shown.format(), QImage::Format_RGB32);
    // Pure blue shows up swapped channels: red and blue exchanged in the step from 24 to 32 bits
    // would give red here.
    EXPECT_EQ(shown.pixel(1, 1), qRgb(0, 0, 255));
}
