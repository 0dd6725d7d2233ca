// The optimised PNG writer: per-row filter choice, zlib level 9, strips compressed on several threads.
#include "images/png_writer.h"

#include "notebook/parallel.h"
#include "platform/qt_text.h"

#include <QColorSpace>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace tessary {

namespace {

// Builds a complete PNG file in memory from a QImage and writes it out in one go. The picture is
// first brought into the layout to be stored, as a palette where its colours allow. Two parallel
// passes then work over the same strips of whole rows: one filters rows into a shared buffer, the
// next deflates each strip from it. The second pass can start only once the first is done, because
// a strip is primed with filtered bytes of the strip before it. The compressed parts are joined in
// order into one zlib stream, and a separate check tells callers beforehand which images are
// taken.
constexpr std::size_t KIB = 1024;
constexpr std::size_t WINDOW = 32 * KIB;        // deflate's window: what primes the next strip
constexpr std::size_t STRIP_BYTES = 1024 * KIB; // filtered bytes per strip, about
constexpr std::size_t SAMPLE_BYTES = 128 * KIB; // of each strip, to choose its strategy

// The values are PNG's own colour type codes and go into the IHDR chunk as they stand.
enum ColorType : std::uint8_t
{
    GREY = 0,
    RGB = 2,
    PALETTE = 3,
    RGBA = 6
};

// Palette pictures hold one index byte per pixel here, even when fewer bits per pixel are written
// later.
struct Pixels
{
    QImage image; // in the layout written: one byte per channel, rows of width * channels bytes
    ColorType type = RGB;
    int channels = 3;
};

// The picture as a palette picture when it has at most 256 colours (transparency included), as optimisers
// reduce screenshots and drawings; a null image otherwise.
QImage as_palette(const QImage &image)
{
    // Unpremultiplied pixels, so that two of them count as one colour exactly when all four
    // channels agree.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QList<QRgb> colours;
    std::unordered_map<QRgb, int> index;
    QImage out(argb.size(), QImage::Format_Indexed8);
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        std::uint8_t *dst = out.scanLine(y);
        // Differs from the row's first pixel by construction, so that pixel is looked up; after
        // it, runs of equal pixels skip the hash map.
        QRgb last = line[0] + 1;
        int last_index = 0;
        for (int x = 0; x < argb.width(); ++x) {
            if (line[x] != last) {
                auto [it, fresh] = index.try_emplace(line[x], static_cast<int>(colours.size()));
                if (fresh) {
                    // A 257th colour has no index that fits a byte, so the attempt ends here.
                    if (colours.size() == 256)
                        return {};
                    colours.push_back(line[x]);
                }
                last = line[x];
                last_index = it->second;
            }
            dst[x] = static_cast<std::uint8_t>(last_index);
        }
    }
    // Opaque colours last, so that the transparency table stays short.
    std::vector<int> order(static_cast<std::size_t>(colours.size()));
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    // Stable, so colours keep their order of first appearance within each group. With colours
    // opaque, opaque, clear, order becomes 2, 0, 1 and remap becomes 1, 2, 0: pixels of old index
    // 2 now use entry 0.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return qAlpha(colours[a]) < 255 && qAlpha(colours[b]) == 255; });
    std::vector<std::uint8_t> remap(order.size());
    QList<QRgb> table;
    for (std::size_t i = 0; i < order.size(); ++i) {
        remap[static_cast<std::size_t>(order[i])] = static_cast<std::uint8_t>(i);
        table.push_back(colours[order[i]]);
    }
    for (int y = 0; y < out.height(); ++y) {
        std::uint8_t *dst = out.scanLine(y);
        for (int x = 0; x < out.width(); ++x)
            dst[x] = remap[dst[x]];
    }
    out.setColorTable(table);
    return out;
}

Pixels pixels_of(const QImage &image)
{
    if (image.format() == QImage::Format_Indexed8)
        return {image, PALETTE, 1};
    // Greyscale pictures skip the palette attempt, as they already take one byte per pixel.
    if (image.format() != QImage::Format_Grayscale8)
        if (QImage palette = as_palette(image); !palette.isNull())
            return {palette, PALETTE, 1};
    if (image.format() == QImage::Format_Grayscale8)
        return {image, GREY, 1};
    // The conversion also undoes premultiplication, since PNG stores colours independent of alpha.
    if (image.hasAlphaChannel())
        return {image.convertToFormat(QImage::Format_RGBA8888), RGBA, 4};
    return {image.convertToFormat(QImage::Format_RGB888), RGB, 3};
}

// Appends the most significant byte first, as both PNG and the zlib trailer want it: 258 becomes
// 0, 0, 1, 2.
void put32(std::string &out, std::uint32_t v)
{
    for (int shift : {24, 16, 8, 0})
        out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put_chunk(std::string &out, const char *type, const std::string &data)
{
    put32(out, static_cast<std::uint32_t>(data.size()));
    // Taken after the length has been appended, because a chunk's CRC covers its type and data but
    // not its length.
    const std::size_t start = out.size();
    out.append(type, 4);
    out += data;
    const auto *bytes = reinterpret_cast<const Bytef *>(out.data() + start);
    put32(out, static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(out.size() - start))));
}

// Picks whichever of left (a), above (b) and upper left (c) is closest to a + b - c, with ties
// going to a, then b. A decoder repeats the same choice, so the order of the ties must not change.
// For 10, 20, 12 the estimate is 18, the distances are 8, 2 and 6, and the result is 20.
std::uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Filters one row into out (the filter type byte, then the row): the filter whose bytes, read as signed, sum to
// the least in absolute value; rows of palette pictures are left unfiltered.
void filter_row(const std::uint8_t *row, const std::uint8_t *prev, std::size_t n, int bpp, bool adaptive,
                std::uint8_t *out, std::array<std::vector<std::uint8_t>, 5> &trial)
{
    if (!adaptive) {
        out[0] = 0;
        std::copy(row, row + n, out + 1);
        return;
    }
    // Neighbours outside the picture count as 0, as PNG prescribes. The left neighbour is the same
    // channel of the previous pixel, hence bpp bytes back and not one.
    auto up = [&](std::size_t i) -> int { return prev ? prev[i] : 0; };
    auto left = [&](std::size_t i) -> int { return i >= static_cast<std::size_t>(bpp) ? row[i - bpp] : 0; };
    auto up_left = [&](std::size_t i) -> int { return prev && i >= static_cast<std::size_t>(bpp) ? prev[i - bpp] : 0; };
    std::array<unsigned long, 5> cost{};
    for (std::size_t i = 0; i < n; ++i) {
        const int x = row[i];
        // The order is that of PNG's filter numbers (none, sub, up, average, Paeth), so the index
        // of the winner can be written as the filter type byte. The casts wrap modulo 256, which a
        // decoder reverses.
        const std::uint8_t v[5] = {
            static_cast<std::uint8_t>(x),
            static_cast<std::uint8_t>(x - left(i)),
            static_cast<std::uint8_t>(x - up(i)),
            static_cast<std::uint8_t>(x - ((left(i) + up(i)) >> 1)),
            static_cast<std::uint8_t>(x - paeth(left(i), up(i), up_left(i))),
        };
        for (int f = 0; f < 5; ++f) {
            // The candidates are kept whole so that the winner is merely copied; each trial vector
            // must hold at least n bytes.
            trial[f][i] = v[f];
            // A small step down costs as little as a small step up: 3 - 5 wraps to 254, reads as
            // -2 and adds 2.
            cost[f] += static_cast<unsigned long>(std::abs(static_cast<int>(static_cast<std::int8_t>(v[f]))));
        }
    }
    const int best = static_cast<int>(std::min_element(cost.begin(), cost.end()) - cost.begin());
    out[0] = static_cast<std::uint8_t>(best);
    std::copy(trial[best].begin(), trial[best].begin() + static_cast<std::ptrdiff_t>(n), out + 1);
}

// Raw deflate of data[from, to) at level 9, primed with the window before it; the last strip finishes the stream,
// the others end on a byte boundary (a sync flush) so that the next strip's blocks follow them directly.
bool deflate_strip(const std::vector<std::uint8_t> &data, std::size_t from, std::size_t to, bool last, int strategy,
                   std::string &out)
{
    z_stream z{};
    // Negative window bits give raw deflate, without zlib header or trailer; those belong once
    // around the joined strips, not around each one.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, strategy) != Z_OK)
        return false;
    if (from > 0) {
        const std::size_t primed = std::min(from, WINDOW);
        // At this point a decoder still has these bytes in its window, so matches may reach back
        // into the previous strip and little compression is lost at the seam.
        deflateSetDictionary(&z, data.data() + from - primed, static_cast<uInt>(primed));
    }
    // A single deflate call must take the whole strip, so the buffer starts at the worst-case size
    // with some bytes to spare and is cut to the used length afterwards.
    out.resize(deflateBound(&z, static_cast<uLong>(to - from)) + 16);
    z.next_in = const_cast<Bytef *>(data.data() + from);
    z.avail_in = static_cast<uInt>(to - from);
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool ok = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return ok;
}

// Unlike deflate_strip, gives a self-contained zlib stream; the result is empty when zlib reports
// an error.
std::string compressed(const std::string &bytes)
{
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(bytes.data()),
                  static_cast<uLong>(bytes.size()), 9) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

} // namespace

bool optimised_png_takes(const QImage &image)
{
    // The writer below emits no text chunks, so a picture carrying texts is declined and write_png
    // hands it to Qt's writer.
    if (image.isNull() || !image.textKeys().isEmpty())
        return false;
    switch (image.format()) {
    case QImage::Format_Indexed8:
        return image.colorCount() > 0 && image.colorCount() <= 256;
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB888:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
        return true;
    default:
        return false;
    }
}

std::expected<void, Error> write_optimised_png(const QImage &source, const fs::path &path)
{
    const Pixels px = pixels_of(source);
    const auto width = static_cast<std::size_t>(px.image.width());
    const auto height = static_cast<std::size_t>(px.image.height());
    // A palette of few colours packs several pixels into a byte.
    const auto colours = px.type == PALETTE ? px.image.colorCount() : 256;
    // PNG allows 1, 2, 4 or 8 bits per index, so 5 colours take 4 bits. Rows are rounded up to
    // whole bytes: 5 pixels of 2 bits are 10 bits, stored in 2 bytes.
    const int depth = colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
    const std::size_t row_bytes =
        depth == 8 ? width * static_cast<std::size_t>(px.channels) : (width * static_cast<std::size_t>(depth) + 7) / 8;
    // Each stored row is preceded by its filter type byte.
    const std::size_t line = row_bytes + 1;

    // Filtering, then compressing, each in strips of whole rows.
    std::vector<std::uint8_t> filtered(line * height);
    // At least one row, or a row longer than a strip would give 0 and the next line would divide
    // by it. An RGB picture of 4000 x 3000 has lines of 12001 bytes, hence 87 rows per strip and
    // 35 strips.
    const std::size_t rows_per_strip = std::max<std::size_t>(1, STRIP_BYTES / line);
    const std::size_t strips = (height + rows_per_strip - 1) / rows_per_strip;
    const bool adaptive = px.type != PALETTE;
    // Each strip writes only its own rows of the shared buffer and has its own trial vectors, so
    // no locking is needed.
    run_parallel(strips, [&](std::size_t s) {
        std::array<std::vector<std::uint8_t>, 5> trial;
        for (auto &t : trial)
            t.resize(row_bytes);
        const std::size_t end = std::min(height, (s + 1) * rows_per_strip);
        for (std::size_t y = s * rows_per_strip; y < end; ++y) {
            const auto *row = px.image.constScanLine(static_cast<int>(y));
            // Filters refer to the unfiltered row above, read from the picture itself, so a
            // strip's first row need not wait for the strip before.
            const auto *prev = y > 0 ? px.image.constScanLine(static_cast<int>(y - 1)) : nullptr;
            std::uint8_t *out = filtered.data() + y * line;
            if (depth < 8) {
                out[0] = 0;
                std::fill(out + 1, out + line, std::uint8_t{0});
                const int per_byte = 8 / depth;
                // The leftmost pixel goes into the highest bits: at 2 bits the shifts are 6, 4, 2,
                // 0. Values are OR-ed in, which is why the row is zeroed first.
                for (std::size_t x = 0; x < width; ++x)
                    out[1 + x / per_byte] |=
                        static_cast<std::uint8_t>(row[x] << (8 - depth * (static_cast<int>(x % per_byte) + 1)));
                continue;
            }
            filter_row(row, prev, row_bytes, px.channels, adaptive, out, trial);
        }
    });
    std::vector<std::string> parts(strips);
    // One char per strip, not vector<bool>, whose packed bits would make threads write to the same
    // byte.
    std::vector<char> ok(strips, 0);
    run_parallel(strips, [&](std::size_t s) {
        const std::size_t from = s * rows_per_strip * line;
        const std::size_t to = std::min(height, (s + 1) * rows_per_strip) * line;
        // Filtered rows of photographs favour the filtered-data strategy, drawings the default one: a trial of
        // both on the strip's first rows chooses.
        int strategy = Z_DEFAULT_STRATEGY;
        // The filtered strategy must be strictly smaller to win; a tie or a failed trial keeps the
        // default. Trial output is discarded.
        if (adaptive) {
            const std::size_t sample = std::min(to, from + SAMPLE_BYTES);
            std::string plain, filtered_trial;
            if (deflate_strip(filtered, from, sample, true, Z_DEFAULT_STRATEGY, plain) &&
                deflate_strip(filtered, from, sample, true, Z_FILTERED, filtered_trial) &&
                filtered_trial.size() < plain.size())
                strategy = Z_FILTERED;
        }
        ok[s] = deflate_strip(filtered, from, to, s + 1 == strips, strategy, parts[s]) ? 1 : 0;
    });
    if (std::find(ok.begin(), ok.end(), 0) != ok.end())
        return std::unexpected(other_error("could not compress the picture for '" + path_to_utf8(path) + "'"));

    std::string idat = "\x78\xda"; // zlib header: deflate, 32 KiB window, level 9
    for (const std::string &p : parts)
        idat += p;
    // The checksum covers the filtered bytes before compression, filter type bytes included,
    // across all strips.
    put32(idat, static_cast<std::uint32_t>(adler32(1, filtered.data(), static_cast<uInt>(filtered.size()))));

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put32(ihdr, static_cast<std::uint32_t>(width));
    put32(ihdr, static_cast<std::uint32_t>(height));
    // Bits per channel, colour type, deflate, adaptive filtering, no interlacing.
    ihdr += std::string{static_cast<char>(depth), static_cast<char>(px.type), 0, 0, 0};
    put_chunk(png, "IHDR", ihdr);
    // Chunk order matters from here on: the colour profile has to precede the palette, and both
    // the image data.
    if (source.colorSpace().isValid()) {
        const QByteArray icc = source.colorSpace().iccProfile();
        if (!icc.isEmpty()) {
            // The first zero ends the profile's name, the second is the compression method
            // (deflate).
            std::string body = std::string("ICC profile") + '\0' + '\0';
            body += compressed(icc.toStdString());
            put_chunk(png, "iCCP", body);
        }
    }
    if (source.dotsPerMeterX() > 0 || source.dotsPerMeterY() > 0) {
        std::string phys;
        put32(phys, static_cast<std::uint32_t>(std::max(0, source.dotsPerMeterX())));
        put32(phys, static_cast<std::uint32_t>(std::max(0, source.dotsPerMeterY())));
        phys.push_back(1); // per metre
        put_chunk(png, "pHYs", phys);
    }
    if (px.type == PALETTE) {
        std::string plte, trns;
        const QList<QRgb> colours = px.image.colorTable();
        for (QRgb c : colours) {
            plte += static_cast<char>(qRed(c));
            plte += static_cast<char>(qGreen(c));
            plte += static_cast<char>(qBlue(c));
            trns += static_cast<char>(qAlpha(c));
        }
        put_chunk(png, "PLTE", plte);
        // Decoders take palette entries missing from the end of tRNS as opaque: alphas 0, 128,
        // 255, 255 are stored as two bytes, and a fully opaque palette gets no chunk.
        while (!trns.empty() && static_cast<unsigned char>(trns.back()) == 255)
            trns.pop_back();
        if (!trns.empty())
            put_chunk(png, "tRNS", trns);
    }
    put_chunk(png, "IDAT", idat);
    put_chunk(png, "IEND", {});

    // The target is opened only now, so a failed compression leaves a file already there
    // untouched.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    // Closed before the check, so that an error in the final flush is reported along with a failed
    // open or write.
    out.close();
    if (!out)
        return std::unexpected(other_error("could not write '" + path_to_utf8(path) + "'"));
    return {};
}

} // namespace tessary
