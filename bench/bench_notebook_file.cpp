// Speed of the notebook file: load, serialise, save (plain and encrypted), key derivation, the JSON reader against
// simdjson on the same bytes, and the peak memory of a load measured in a fresh process.
#include "bench/bench_support.h"

#include "notebook/fernet.h"
#include "notebook/file_identity.h"
#include "notebook/json_reader.h"
#include "notebook/notebook_file.h"
#include "notebook/paths.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <vector>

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

// Times loading, serialising and saving of one large notebook, plus key derivation, the digest's
// cost, the JSON reader against simdjson and the memory peak of a load. The benchmarks that need
// files share one fixture, which files() builds on first use, before their timed loops. Saves
// write to names of their own, so the inputs stay as built. Comparisons interleave their variants
// and report medians. For the memory figure the program runs itself again with an environment
// variable set, and a static initialiser answers that run before main.
constexpr int NOTES = 10000;
// 20 * 1,048,576 = 20,971,520 bytes of text asked for; the size on disk is measured separately as
// plain_size.
constexpr std::size_t TEXT_BYTES = 20u << 20;
constexpr const char *PASSWORD = "senha de teste";
// Has three states: unset means an ordinary benchmark run, set but empty the memory baseline, and
// anything else is the path to load.
constexpr const char *PEAK_ENV = "TESSARY_BENCH_PEAK_LOAD";

// ru_maxrss is a high-water mark, in kilobytes on Linux, and doesn't fall when memory is freed.
// That is why a load has to be measured in its own process.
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
    // The empty value skips only the load, so the baseline still pays for the same program start.
    if (*path) {
        auto doc = load_tessary(path, "");
        if (!doc)
            std::_Exit(1);
        benchmark::DoNotOptimize(doc->notes.size());
    }
    std::printf("%ld\n", peak_rss_kb());
    // _Exit doesn't flush stdio buffers, and output to a pipe is buffered, so without this the
    // parent would read nothing.
    std::fflush(stdout);
    std::_Exit(0);
}();

// The generated notebook and its two saved forms. The document stays in memory because the
// serialise and save benchmarks work from it.
struct Files
{
    fs::path dir;
    fs::path plain;
    fs::path encrypted;
    NotebookDocument doc;
    // Size on disk of the unencrypted file, the divisor for the byte rates and for the memory
    // ratio.
    std::size_t plain_size = 0;

    Files()
    {
        // The process id keeps two runs at the same time out of each other's directory.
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
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Built on the first call rather than at program start, so a memory child, which exits during
// static initialisation, never creates the files. The directory is removed at normal exit.
Files &files()
{
    static Files f;
    return f;
}

void BM_LoadPlain(benchmark::State &state)
{
    Files &f = files();
    for (auto _ : state) {
        // The document is destroyed at the end of each pass, so the time includes freeing it.
        auto doc = load_tessary(f.plain, "");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.plain_size));
    state.counters["file_MB"] = static_cast<double>(f.plain_size) / 1e6;
}
BENCHMARK(BM_LoadPlain)->Unit(benchmark::kMillisecond);

// What the file digest (taken on every load, to notice later changes by other programs) adds to a load: the
// median read of the file with its digest less the median read without it, against the median load, all in the
// same run; `one_thread_ms` is the digest of the bytes on one thread.
void BM_LoadDigestShare(benchmark::State &state)
{
    Files &f = files();
    const auto read_whole = read_file_bytes(f.plain);
    if (!read_whole)
        std::abort();
    const std::string &bytes = *read_whole;
    // Takes a copy, since it sorts. With an even count it picks the upper of the two middle
    // values: index 4 of the 8 loads, index 7 of the 15 others.
    auto median_ms = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto ms_of = [](auto &&work) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    auto read = [&](Digest *digest) {
        FileBuffer buffer;
        if (!read_file_bytes(f.plain, buffer, nullptr, digest))
            std::abort();
        benchmark::DoNotOptimize(buffer.data());
    };
    double load = 0, with = 0, without = 0, one_thread = 0;
    for (auto _ : state) {
        std::vector<double> loads, withs, withouts, singles;
        // Taking the variants in turn spreads drift in machine speed over all of them, instead of
        // letting it fall on one.
        for (int i = 0; i < 15; ++i) {
            Digest digest{};
            withs.push_back(ms_of([&] { read(&digest); }));
            withouts.push_back(ms_of([&] { read(nullptr); }));
            singles.push_back(ms_of([&] { digest = content_digest(bytes); }));
            benchmark::DoNotOptimize(digest);
            // Loads run only on even rounds, 8 of the 15.
            if (i % 2 == 0)
                loads.push_back(ms_of([&] { benchmark::DoNotOptimize(load_tessary(f.plain, "")); }));
        }
        load = median_ms(loads);
        with = median_ms(withs);
        without = median_ms(withouts);
        one_thread = median_ms(singles);
    }
    state.counters["load_ms"] = load;
    state.counters["read_ms"] = without;
    // A difference of two medians, so noise can push it below zero. With 12 ms against 10 ms and a
    // load of 80 ms, the ratio is 2 / 80 = 0.025.
    state.counters["digest_added_ms"] = with - without;
    state.counters["one_thread_ms"] = one_thread;
    state.counters["ratio"] = (with - without) / load;
    state.SetLabel("target: file digest added to a load <= 0.05x");
}
// One iteration is enough because the body repeats its own rounds; a further one would only
// overwrite the medians.
BENCHMARK(BM_LoadDigestShare)->Unit(benchmark::kMillisecond)->Iterations(1);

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
    // A separate name, so that saving never replaces the file the load benchmarks read.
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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

template <typename F> double milliseconds_of(F &&f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// simdjson's DOM parse of the same bytes, then every string and member name copied out into its own std::string,
// as a reader building a document must: the reference the reader is judged by.
std::size_t simdjson_with_copies(simdjson::dom::parser &parser, const simdjson::padded_string &text,
                                 std::vector<std::string> &copies)
{
    simdjson::dom::element root;
    if (parser.parse(text).get(root))
        std::abort();
    // Destroys the previous round's strings but keeps the vector's capacity, so each round copies
    // the strings afresh.
    copies.clear();
    // An explicit stack replaces recursion. Elements come off last first, which is harmless as
    // only the copies and their count matter: {"a":["b",1]} gives "a" and "b", so 2.
    std::vector<simdjson::dom::element> todo{root};
    while (!todo.empty()) {
        simdjson::dom::element e = todo.back();
        todo.pop_back();
        switch (e.type()) {
        case simdjson::dom::element_type::OBJECT:
            for (auto field : simdjson::dom::object(e)) {
                copies.emplace_back(field.key);
                todo.push_back(field.value);
            }
            break;
        case simdjson::dom::element_type::ARRAY:
            for (auto child : simdjson::dom::array(e))
                todo.push_back(child);
            break;
        case simdjson::dom::element_type::STRING:
            copies.emplace_back(std::string_view(e));
            break;
        default:
            break;
        }
    }
    return copies.size();
}

// Both readers on the same bytes in one run, alternating, medians of each: ratio = ours / simdjson.
void BM_ReaderVsSimdjson(benchmark::State &state)
{
    Files &f = files();
    auto bytes = read_file_bytes(f.plain);
    if (!bytes)
        std::abort();
    // simdjson reads past the end of its input and needs this padding; the copy is made outside
    // the timings.
    const simdjson::padded_string padded(*bytes);
    simdjson::dom::parser parser;
    std::vector<std::string> copies;
    std::vector<double> ours, ours_alone, reference;
    // Aborts on a failed read, so that an early error can't pass for a fast result.
    auto read_with = [&](std::size_t threads) {
        auto v = read_json(*bytes, nullptr, ReadSplit{threads});
        if (!v)
            std::abort();
        benchmark::DoNotOptimize(v);
    };
    for (auto _ : state) {
        for (int round = 0; round < 15; ++round) {
            reference.push_back(
                milliseconds_of([&] { benchmark::DoNotOptimize(simdjson_with_copies(parser, padded, copies)); }));
            ours.push_back(milliseconds_of([&] { read_with(0); }));
            ours_alone.push_back(milliseconds_of([&] { read_with(1); }));
        }
    }
    state.counters["ours_ms"] = median(ours);
    state.counters["threads"] = static_cast<double>(reading_threads(bytes->size()));
    state.counters["one_thread_ms"] = median(ours_alone); // simdjson reads on one
    state.counters["simdjson_ms"] = median(reference);
    state.counters["ratio"] = median(ours) / median(reference);
    state.SetLabel("target: reader <= 1.5x simdjson with copies");
}
BENCHMARK(BM_ReaderVsSimdjson)->Unit(benchmark::kMillisecond)->Iterations(1);

// Peak resident memory of a plain load in a fresh process, less a baseline run of the same process.
long child_peak_kb(const std::string &path)
{
    // The numeric process id is needed because popen goes through a shell, where /proc/self would
    // no longer mean this program. The assignment in front sets the variable for that one command
    // only.
    std::string cmd = std::string(PEAK_ENV) + "='" + path + "' /proc/" + std::to_string(::getpid()) + "/exe";
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    long kb = -1;
    // A child whose load failed exits without printing, so no number is read and the result stays
    // -1.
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
    // Kilobytes times 1024 gives bytes. A peak of 50,000 over a baseline of 10,000 is 40,960,000
    // bytes, about 1.95 times a file of 20,971,520.
    state.counters["x_file"] = static_cast<double>(peak - baseline) * 1024.0 / static_cast<double>(f.plain_size);
    state.counters["ratio"] = state.counters["x_file"];
    state.SetLabel("target: peak memory while loading <= 2x the file");
}
BENCHMARK(BM_LoadPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
