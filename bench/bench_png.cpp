// The optimised PNG writer against the reference a careful optimiser gives: time for a camera-sized picture, and the
// file size beside optipng -o1 (level 9, adaptive filters, one trial) run on the same picture in the same run.
#include "bench/bench_support.h"
#include "images/image_codec.h"
#include "images/png_writer.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>

namespace fs = std::filesystem;
using namespace tessary;

namespace {

using bench::photo_like;

// A screenshot-like picture: flat areas, text-like strokes.
QImage screenshot_like(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const bool stroke = ((x / 3) % 7 == 0 && (y / 11) % 2 == 0) || (y % 40 == 0);
            line[x] = stroke ? qRgb(30, 30, 30) : ((x / 200 + y / 150) % 2 ? qRgb(240, 240, 240) : qRgb(200, 220, 255));
        }
    }
    return img;
}

QImage picture(int which)
{
    return which == 0 ? photo_like(4000, 3000) : screenshot_like(4000, 3000);
}

// The optipng -o1 size of the picture, or 0 without optipng.
double optipng_size(const QImage &image, const QTemporaryDir &dir)
{
    if (QStandardPaths::findExecutable(QStringLiteral("optipng")).isEmpty())
        return 0;
    const QString in = dir.filePath(QStringLiteral("plain.png")), out = dir.filePath(QStringLiteral("optipng.png"));
    image.save(in, "PNG");
    QFile::remove(out);
    QProcess::execute(QStringLiteral("optipng"),
                      {QStringLiteral("-quiet"), QStringLiteral("-o1"), QStringLiteral("-out"), out, in});
    return static_cast<double>(QFileInfo(out).size());
}

// Ours: the writer the optimised PNGs of inserted and pasted files go through.
void BM_OptimisedPng12MP(benchmark::State &state)
{
    const QImage image = picture(static_cast<int>(state.range(0)));
    QTemporaryDir dir;
    const fs::path out = fs::path(dir.path().toStdString()) / "ours.png";
    for (auto _ : state) {
        auto written = write_png(picture_from_image(image), out, true);
        if (!written)
            state.SkipWithError(written.error().message.c_str());
    }
    const double ours = static_cast<double>(fs::file_size(out));
    const double reference = optipng_size(image, dir);
    state.counters["bytes"] = ours;
    state.counters["optipng_o1_bytes"] = reference;
    if (reference > 0) {
        state.counters["ratio"] = ours / reference;
        state.SetLabel(std::string("target: PNG size of a 12-megapixel ") +
                       (state.range(0) == 0 ? "photograph" : "screenshot") + " <= 1.01x optipng -o1");
    }
}
BENCHMARK(BM_OptimisedPng12MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The toolkit's writer at zlib levels 4 (what large pictures got before) and 9, in the same run.
void BM_QtPng12MP(benchmark::State &state)
{
    const QImage image = picture(static_cast<int>(state.range(0)));
    const int level = static_cast<int>(state.range(1));
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("qt.png"));
    for (auto _ : state) {
        QImageWriter writer(out, "png");
        writer.setQuality(level == 9 ? 0 : 50); // Qt's quality q gives zlib level (100 - q) * 9 / 91
        benchmark::DoNotOptimize(writer.write(image));
    }
    state.counters["bytes"] = static_cast<double>(QFileInfo(out).size());
}
BENCHMARK(BM_QtPng12MP)
    ->Args({0, 4})
    ->Args({0, 9})
    ->Args({1, 4})
    ->Args({1, 9})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace
