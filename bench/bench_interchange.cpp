// Legacy export and import, the HTML5 export, and the Markdown folder export and import, on the large generated
// notebook (10,000 notes, about 20 MB).
#include "bench/bench_support.h"
#include "interchange/html_export.h"
#include "interchange/markdown_export.h"
#include "interchange/markdown_import.h"
#include "interchange/qsk_parser.h"
#include "interchange/qsk_writer.h"
#include "notebook/notebook_file.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

// The benchmarks share one lazily built notebook and one temporary directory, both owned by a
// static fixture that removes the directory at normal exit. The simple ones repeat a single call
// per iteration, some through to a file on disk and some stopping at the returned value. The two
// Markdown ones do their own timing instead: each alternates the operation with an external copy
// of the same folder and reports medians and their ratio as counters. Setup and comparison
// failures abort the process, so no figure comes from a half-made folder.
extern char **environ;

namespace {

namespace fs = std::filesystem;

// Members initialise in declaration order: `notebook` is built from `dir`, so `dir` must stay
// first.
struct Fixture
{
    fs::path dir = fs::temp_directory_path() / "tessary_bench_interchange";
    fs::path notebook = dir / "grande.tessary";
    tessary::NotebookDocument doc = tessary::bench::make_big_notebook(10000, 20'000'000);

    Fixture()
    {
        fs::create_directories(dir / "images");
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before the export below. It holds just the three bytes "png", not a decodable
        // picture.
        std::ofstream(dir / "images" / "foto.png", std::ios::binary) << "png";
        // Writing the legacy file here lets the import benchmark find its input even when a filter
        // runs it alone.
        if (!tessary::export_qsk(doc, notebook))
            std::abort();
    }
    ~Fixture()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture &fixture()
{
    // Built on the first call, so the cost of generating the notebook falls outside the timed
    // loops, as each benchmark calls this before its own.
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

namespace {

// Milliseconds of `cp -r from to`, the floor the Markdown folder is judged by (a folder of the same files).
double cp_r_ms(const fs::path &from, const fs::path &to)
{
    // These strings must outlive the spawn, because `args` points into their buffers.
    const std::string a = from.string(), b = to.string();
    char *args[] = {const_cast<char *>("/bin/cp"), const_cast<char *>("-r"), const_cast<char *>(a.c_str()),
                    const_cast<char *>(b.c_str()), nullptr};
    // The measured span includes starting the process and waiting for it to end, not the copying
    // alone. `to` must not exist yet: `cp -r` would otherwise nest the source folder inside it.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args, environ) != 0)
        std::abort();
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    // The exit code is meaningful only after a normal exit, so that is tested first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Takes a copy, so sorting leaves the caller's samples in order. With five samples it returns
// index 2, the middle one; an even count gives the upper of the two middle values.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

template <typename F> double ms_of(F &&f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void remove_tree(const fs::path &p)
{
    std::error_code ec;
    fs::remove_all(p, ec);
}

// The export of the 10,000 notes as a Markdown folder (a file per note, a folder per note with sub-notes),
// alternating with a `cp -r` of the folder it wrote.
void BM_export_markdown_vs_cp_r(benchmark::State &state)
{
    Fixture &f = fixture();
    const fs::path out = f.dir / "md", copy = f.dir / "md-copy";
    std::vector<double> ours, floor;
    for (auto _ : state) {
        // With Iterations(1) below, this gives five samples per side. The library's own time for
        // the benchmark also covers the removals and the copies, so the counters are the figures
        // to read.
        for (int round = 0; round < 5; ++round) {
            // Clearing the old folder stays outside `ms_of`, so deletion is not counted as export
            // time.
            remove_tree(out);
            ours.push_back(ms_of([&] {
                if (!tessary::export_markdown(f.doc, f.notebook, out))
                    std::abort();
            }));
            remove_tree(copy);
            floor.push_back(cp_r_ms(out, copy));
        }
    }
    state.counters["export_ms"] = median(ours);
    state.counters["cp_r_ms"] = median(floor);
    state.counters["ratio"] = median(ours) / median(floor);
    state.SetLabel("target: Markdown export <= 3x cp -r");
    remove_tree(copy);
}
BENCHMARK(BM_export_markdown_vs_cp_r)->Unit(benchmark::kMillisecond)->Iterations(1);

// The import of that folder into a new notebook written beside its attachments (as `tessary import-md` does),
// alternating with a `cp -r` of the folder.
void BM_import_markdown_vs_cp_r(benchmark::State &state)
{
    Fixture &f = fixture();
    const fs::path out = f.dir / "md", copy = f.dir / "md-copy", back = f.dir / "back";
    // Exports afresh rather than relying on the export benchmark having run; the folder is then
    // left for the fixture to remove.
    remove_tree(out);
    if (!tessary::export_markdown(f.doc, f.notebook, out))
        std::abort();
    std::vector<double> ours, floor;
    std::size_t notes = 0;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            remove_tree(back);
            fs::create_directories(back);
            ours.push_back(ms_of([&] {
                // Both the import and the save of the resulting notebook are timed. The `||` stops
                // at a failed import, so `imported` is dereferenced only when it holds a result.
                auto imported = tessary::import_markdown(out, back / "nb.tessary");
                if (!imported || !tessary::save_tessary(back / "nb.tessary", imported->doc, ""))
                    std::abort();
                notes = imported->summary.notes;
            }));
            remove_tree(copy);
            floor.push_back(cp_r_ms(out, copy));
        }
    }
    state.counters["import_ms"] = median(ours);
    state.counters["cp_r_ms"] = median(floor);
    state.counters["ratio"] = median(ours) / median(floor);
    state.counters["notes"] = static_cast<double>(notes);
    state.SetLabel("target: Markdown import <= 3x cp -r");
    remove_tree(copy);
    remove_tree(back);
}
BENCHMARK(BM_import_markdown_vs_cp_r)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
