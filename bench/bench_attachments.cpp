// Attachment speed: MD5 of a cached file, the placing rule over a full folder, and the two picture paths the
// window runs (insert: decode + Lanczos to 800 px + JPEG; show: decode + fit into 600x400).
#include "bench/bench_support.h"
#include "images/image_codec.h"
#include "notebook/attachments.h"
#include "notebook/paths.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace tessary;

namespace {

using bench::photo_like;

constexpr std::size_t KIB = 1024;

const fs::path BENCH_DIR = [] {
    fs::path d = fs::temp_directory_path() / ("tessary-bench-att-" + std::to_string(std::random_device{}()));
    fs::create_directories(d);
    return d;
}();

// Declared after BENCH_DIR, so destroyed before it.
struct Cleanup
{
    ~Cleanup()
    {
        std::error_code ec;
        fs::remove_all(BENCH_DIR, ec);
    }
} cleanup;

const fs::path &bench_dir()
{
    return BENCH_DIR;
}

void write_random(const fs::path &path, std::size_t bytes, std::uint64_t seed)
{
    std::mt19937_64 gen(seed);
    std::vector<std::uint64_t> block(8192);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t done = 0; done < bytes;) {
        for (auto &v : block)
            v = gen();
        std::size_t n = std::min(bytes - done, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
}

void BM_FileMd5_200MB(benchmark::State &state)
{
    fs::path file = bench_dir() / "big.bin";
    constexpr std::size_t SIZE = 200u << 20;
    if (!fs::exists(file))
        write_random(file, SIZE, 1);
    benchmark::DoNotOptimize(file_md5(file)); // into the page cache
    for (auto _ : state) {
        auto digest = file_md5(file);
        if (!digest)
            state.SkipWithError(digest.error().message.c_str());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(SIZE));
}
BENCHMARK(BM_FileMd5_200MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// A new document into a docs/ folder of 1,000 files of 20 KB: every stored file is digested once.
void BM_PlaceAttachment_1000Files(benchmark::State &state)
{
    fs::path nb = bench_dir() / "place" / "nb.tessary";
    fs::path docs = nb.parent_path() / "docs";
    fs::create_directories(docs);
    for (int i = 0; i < 1000; ++i)
        write_random(docs / ("file_" + std::to_string(i) + ".pdf"), 20 * KIB, 100 + static_cast<unsigned>(i));
    fs::path src = bench_dir() / "new.pdf";
    std::uint64_t seed = 5000;
    for (auto _ : state) {
        state.PauseTiming();
        write_random(src, 20 * KIB, seed++);
        state.ResumeTiming();
        auto placed = place_attachment(nb, AttachmentKind::Doc, src,
                                       [&](const fs::path &target) { return copy_file_with_times(src, target); });
        state.PauseTiming();
        if (!placed || placed->outcome != PlaceOutcome::Written)
            state.SkipWithError("not written");
        else
            fs::remove(docs / placed->name);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PlaceAttachment_1000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

// Inserting a camera picture: decode 6000x4000 JPEG, Lanczos to 800 px wide, write JPEG quality 85 optimised.
void BM_InsertCameraJpeg(benchmark::State &state)
{
    fs::path src = bench_dir() / "camera.jpg";
    if (!fs::exists(src))
        photo_like(6000, 4000).save(QString::fromStdString(src.string()), "JPEG", 92);
    fs::path out = bench_dir() / "stored.jpg";
    for (auto _ : state) {
        auto pic = decode_image(src);
        if (!pic) {
            state.SkipWithError(pic.error().message.c_str());
            break;
        }
        Picture small = resize_to_width(*pic, 800);
        if (needs_rgb_for_jpeg(small))
            small = to_rgb(small);
        auto written = write_jpeg(small, out, 85);
        benchmark::DoNotOptimize(written);
        fs::remove(out);
    }
}
BENCHMARK(BM_InsertCameraJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// Showing pictures in a note: 50 times decode 1800x1200 JPEG and fit it into 600x400.
void BM_ShowPictures_50x1800x1200(benchmark::State &state)
{
    fs::path src = bench_dir() / "medium.jpg";
    if (!fs::exists(src))
        photo_like(1800, 1200).save(QString::fromStdString(src.string()), "JPEG", 90);
    for (auto _ : state) {
        for (int i = 0; i < 50; ++i) {
            auto pic = decode_image(src);
            if (!pic) {
                state.SkipWithError(pic.error().message.c_str());
                return;
            }
            QImage shown = to_display_image(fit_in_box(*pic, 600, 400));
            benchmark::DoNotOptimize(shown.constBits());
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 50);
}
BENCHMARK(BM_ShowPictures_50x1800x1200)->Unit(benchmark::kMillisecond)->UseRealTime();

// Optimised PNG of an 800x533 picture (the insert path for PNG targets).
void BM_WritePngOptimised800(benchmark::State &state)
{
    Picture pic = picture_from_image(photo_like(800, 533));
    fs::path out = bench_dir() / "stored.png";
    for (auto _ : state) {
        auto written = write_png(pic, out, true);
        benchmark::DoNotOptimize(written);
        fs::remove(out);
    }
}
BENCHMARK(BM_WritePngOptimised800)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
