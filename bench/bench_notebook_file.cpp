// Speed of the notebook file: load, serialise, save (plain and encrypted), key derivation, and the peak memory of
// a load measured in a fresh process.
#include "bench/bench_support.h"

#include "notebook/fernet.h"
#include "notebook/notebook_file.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tessary;

constexpr int NOTES = 10000;
constexpr std::size_t TEXT_BYTES = 20u << 20;
constexpr const char *PASSWORD = "senha de teste";
constexpr const char *PEAK_ENV = "TESSARY_BENCH_PEAK_LOAD";

long peak_rss_kb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// In the re-executed child: load the named file (or nothing, for the baseline), print the peak RSS, exit before
// the benchmark library starts.
[[maybe_unused]] const bool peak_child = [] {
    const char *path = std::getenv(PEAK_ENV);
    if (!path)
        return false;
    if (*path) {
        auto doc = load_tessary(path, "");
        if (!doc)
            std::_Exit(1);
        benchmark::DoNotOptimize(doc->notes.size());
    }
    std::printf("%ld\n", peak_rss_kb());
    std::fflush(stdout);
    std::_Exit(0);
}();

struct Files
{
    fs::path dir;
    fs::path plain;
    fs::path encrypted;
    NotebookDocument doc;
    std::size_t plain_size = 0;

    Files()
    {
        dir = fs::temp_directory_path() / ("tessary_bench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        plain = dir / "grande.tessary";
        encrypted = dir / "grande_cifrado.tessary";
        doc = bench::make_big_notebook(NOTES, TEXT_BYTES);
        if (!save_tessary(plain, doc, "") || !save_tessary(encrypted, doc, PASSWORD))
            std::abort();
        plain_size = fs::file_size(plain);
    }
    ~Files()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Files &files()
{
    static Files f;
    return f;
}

void BM_LoadPlain(benchmark::State &state)
{
    Files &f = files();
    for (auto _ : state) {
        auto doc = load_tessary(f.plain, "");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.plain_size));
    state.counters["file_MB"] = static_cast<double>(f.plain_size) / 1e6;
}
BENCHMARK(BM_LoadPlain)->Unit(benchmark::kMillisecond);

void BM_Serialize(benchmark::State &state)
{
    Files &f = files();
    for (auto _ : state) {
        std::string bytes = serialize_notebook(f.doc);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.plain_size));
}
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond);

void BM_SavePlain(benchmark::State &state)
{
    Files &f = files();
    const fs::path out = f.dir / "saida.tessary";
    for (auto _ : state) {
        auto r = save_tessary(out, f.doc, "");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.plain_size));
}
BENCHMARK(BM_SavePlain)->Unit(benchmark::kMillisecond);

void BM_LoadEncrypted(benchmark::State &state)
{
    Files &f = files();
    for (auto _ : state) {
        auto doc = load_tessary(f.encrypted, PASSWORD);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_LoadEncrypted)->Unit(benchmark::kMillisecond);

void BM_SaveEncrypted(benchmark::State &state)
{
    Files &f = files();
    const fs::path out = f.dir / "saida_cifrada.tessary";
    for (auto _ : state) {
        auto r = save_tessary(out, f.doc, PASSWORD);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SaveEncrypted)->Unit(benchmark::kMillisecond);

void BM_DeriveKey(benchmark::State &state)
{
    const std::string salt(16, 's');
    for (auto _ : state)
        benchmark::DoNotOptimize(_derive_key(PASSWORD, salt));
}
BENCHMARK(BM_DeriveKey)->Unit(benchmark::kMillisecond);

// Peak resident memory of a plain load in a fresh process, less a baseline run of the same process.
long child_peak_kb(const std::string &path)
{
    std::string cmd = std::string(PEAK_ENV) + "='" + path + "' /proc/" + std::to_string(::getpid()) + "/exe";
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    long kb = -1;
    if (std::fscanf(p, "%ld", &kb) != 1)
        kb = -1;
    ::pclose(p);
    return kb;
}

void BM_LoadPeakMemory(benchmark::State &state)
{
    Files &f = files();
    long baseline = 0;
    long peak = 0;
    for (auto _ : state) {
        baseline = child_peak_kb("");
        peak = child_peak_kb(f.plain.string());
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
    state.counters["load_MB"] = static_cast<double>(peak - baseline) / 1024.0;
    state.counters["x_file"] = static_cast<double>(peak - baseline) * 1024.0 / static_cast<double>(f.plain_size);
}
BENCHMARK(BM_LoadPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
