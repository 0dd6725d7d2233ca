// Legacy export and import, and the HTML5 export, on the large generated notebook (10,000 notes, about 20 MB).
#include "bench/bench_support.h"
#include "interchange/html_export.h"
#include "interchange/qsk_parser.h"
#include "interchange/qsk_writer.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// All benchmarks here work on one shared Fixture, which owns the generated document and a
// temporary directory. It is built on the first call to fixture(), outside the timed loops, and
// removed at program exit. The export benchmarks write their files into that directory and read
// the size after the loop, while the last two time only the building of the bytes in memory.
struct Fixture
{
    fs::path dir = fs::temp_directory_path() / "tessary_bench_interchange";
    fs::path notebook = dir / "grande.tessary";
    tessary::NotebookDocument doc = tessary::bench::make_big_notebook(10000, 20'000'000);

    Fixture()
    {
        fs::create_directories(dir / "images");
        std::ofstream(dir / "images" / "foto.png", std::ios::binary) << "png";
        // Exporting once here gives BM_import_qsk its grande.qsk even when a filter runs that
        // benchmark alone.
        if (!tessary::export_qsk(doc, notebook))
            std::abort();
    }
    ~Fixture()
    {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture &fixture()
{
    // A function-local static, so the large notebook is generated once, and not at all if no
    // benchmark asks for it.
    static Fixture f;
    return f;
}

void BM_export_qsk(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        auto written = tessary::export_qsk(f.doc, f.notebook);
        benchmark::DoNotOptimize(written);
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(f.dir / "grande.qsk"));
}
BENCHMARK(BM_export_qsk)->Unit(benchmark::kMillisecond);

void BM_import_qsk(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        auto doc = tessary::import_qsk(f.dir / "grande.qsk");
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_import_qsk)->Unit(benchmark::kMillisecond);

void BM_export_html5(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        auto written = tessary::export_html5(f.doc, f.notebook);
        benchmark::DoNotOptimize(written);
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(f.dir / "grande.html"));
}
BENCHMARK(BM_export_html5)->Unit(benchmark::kMillisecond);

} // namespace
namespace {
// Uses the same document as BM_export_html5, so the two times can be compared directly.
void BM_html5_page_only(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        auto page = tessary::html5_page(f.doc, f.notebook);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_html5_page_only)->Unit(benchmark::kMillisecond);
void BM_qsk_bytes_only(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        auto page = tessary::qsk_bytes(f.doc);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_qsk_bytes_only)->Unit(benchmark::kMillisecond);
} // namespace
