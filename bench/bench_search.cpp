// Searching the big notebooks as on every key stroke: a rare term (typed on from its previous letters, and
// searched afresh), a one-letter term matching every note, the first search while the cache is still empty, the
// cache's idle-time preparation and what the cache costs next to the document it describes.
#include "bench/bench_support.h"
#include "notebook/search.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tessary;
using Clock = std::chrono::steady_clock;

constexpr const char *RARE_TERM = "quetzalcoatl";
constexpr double KEY_TARGET_MS_10K = 16; // per key stroke to the repainted list: the handler's share is less
constexpr double KEY_TARGET_MS_100K = 30;
constexpr double CACHE_SHARE_TARGET = 0.25; // of the document's memory
constexpr double IDLE_SLICE_TARGET_MS = 8;

std::size_t heap_in_use()
{
#if defined(__GLIBC__)
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#else
    return 0;
#endif
}

struct Notebook
{
    NotebookDocument doc;
    std::size_t bytes = 0; // heap the document holds
};

// The big notebook (10,000 notes in 20 MB, or 100,000 in 200 MB) with the rare term planted in two notes, one
// near the end of the tree.
const Notebook &notebook(int notes)
{
    static std::map<int, Notebook> made;
    auto it = made.find(notes);
    if (it != made.end())
        return it->second;
    const std::size_t before = heap_in_use();
    NotebookDocument d = bench::make_big_notebook(notes, static_cast<std::size_t>(notes) * 2000);
    const std::vector<TreeEntry> order = tree_order(d);
    for (std::size_t k : {order.size() / 3, order.size() - 1}) {
        NoteNode *n = order[k].node;
        n->set_content(n->content() + "\nSeen: a Quetzalcoatl feather.");
    }
    Notebook nb{std::move(d), 0};
    nb.bytes = heap_in_use() - before;
    return made.emplace(notes, std::move(nb)).first->second;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// what: the figure's words for a "target:" label, which bench/summary lists with its ratio (the median against
// the time a key stroke may take; the list's repaint comes on top in the window, see bench_search_panel).
void report(benchmark::State &state, const Notebook &nb, std::size_t results, const std::vector<double> &ms,
            double target_ms, const char *what = nullptr)
{
    state.counters["results"] = static_cast<double>(results);
    state.counters["notes"] = static_cast<double>(tree_order(nb.doc).size());
    if (target_ms > 0) {
        const double m = median(ms);
        state.counters["median_ms"] = m;
        state.counters["target_ms"] = target_ms;
        state.counters["ratio"] = m / target_ms;
        if (what)
            state.SetLabel("target: search alone, " + std::string(what) + ", " +
                           (state.range(0) >= 100000 ? "100,000" : "10,000") + " notes <= 1x of " +
                           std::to_string(static_cast<int>(target_ms)) + " ms");
    }
}

// Each run searches `term` with the cache warm, the previous search having been for `previous` (as when the
// user typed the term's last letter after it); an empty `previous` is a term searched afresh.
void cached_search(benchmark::State &state, const char *previous, const char *term, double target_ms,
                   const char *what = nullptr)
{
    const Notebook &nb = notebook(static_cast<int>(state.range(0)));
    SearchIndex index;
    std::size_t found = index.search(nb.doc, term).size();
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        if (*previous)
            (void)index.search(nb.doc, previous);
        else
            (void)index.search(nb.doc, "\x01"); // matches nothing; the next term does not extend it
        state.ResumeTiming();
        const auto start = Clock::now();
        auto results = index.search(nb.doc, term);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        found = results.size();
        benchmark::DoNotOptimize(results.begin());
    }
    report(state, nb, found, ms, target_ms, what);
}

double key_target(const benchmark::State &state)
{
    return state.range(0) >= 100000 ? KEY_TARGET_MS_100K : KEY_TARGET_MS_10K;
}

void BM_CachedRareTermTypedOn(benchmark::State &state)
{
    cached_search(state, "quetzalcoat", RARE_TERM, key_target(state), "rare term typed on");
}
BENCHMARK(BM_CachedRareTermTypedOn)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The worst case for a term: nothing to narrow from, every byte of the notebook scanned.
void BM_CachedRareTermAfresh(benchmark::State &state)
{
    cached_search(state, "", RARE_TERM, key_target(state));
}
BENCHMARK(BM_CachedRareTermAfresh)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_CachedOneLetterMatchingEveryNote(benchmark::State &state)
{
    cached_search(state, "", "e", key_target(state), "one letter");
}
BENCHMARK(BM_CachedOneLetterMatchingEveryNote)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The first key stroke if it came before the idle-time preparation had made any entry.
void BM_FirstSearchBuildingTheCache(benchmark::State &state)
{
    const Notebook &nb = notebook(static_cast<int>(state.range(0)));
    std::size_t found = 0;
    for (auto _ : state) {
        SearchIndex index;
        found = index.search(nb.doc, RARE_TERM).size();
    }
    report(state, nb, found, {}, 0);
}
BENCHMARK(BM_FirstSearchBuildingTheCache)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The idle-time preparation after a load, in the window's slices of a few milliseconds: the whole of it, the
// longest slice, and the cache it leaves next to the document's own memory.
struct Preparation
{
    double longest_ms = 0, slices = 0, cache_bytes = 0, estimate = 0;
};

Preparation prepare_in_slices(benchmark::State &state, const Notebook &nb)
{
    Preparation p;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t before = heap_in_use();
        state.ResumeTiming();
        auto index = std::make_unique<SearchIndex>();
        index->reserve(tree_order(nb.doc).size()); // as the window does, from its tree
        p.longest_ms = p.slices = 0;
        for (bool done = false; !done; ++p.slices) {
            const auto start = Clock::now();
            done = index->prepare(nb.doc, std::chrono::milliseconds(4));
            p.longest_ms =
                std::max(p.longest_ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        state.PauseTiming();
        p.cache_bytes = static_cast<double>(heap_in_use() - before);
        p.estimate = static_cast<double>(index->memory_bytes());
        index.reset();
        state.ResumeTiming();
    }
    report(state, nb, 0, {}, 0);
    state.counters["slices"] = p.slices;
    state.counters["longest_slice_ms"] = p.longest_ms;
    return p;
}

void BM_PrepareInIdleSlices(benchmark::State &state)
{
    const Notebook &nb = notebook(static_cast<int>(state.range(0)));
    const Preparation p = prepare_in_slices(state, nb);
    state.counters["cache_MiB"] = p.cache_bytes / (1 << 20);
    state.counters["estimate_MiB"] = p.estimate / (1 << 20);
    state.counters["document_MiB"] = static_cast<double>(nb.bytes) / (1 << 20);
    // As a share of the 25 % allowed: at most 1.
    state.counters["ratio"] = p.cache_bytes / static_cast<double>(nb.bytes) / CACHE_SHARE_TARGET;
    state.SetLabel(std::string("target: search cache, ") + (state.range(0) >= 100000 ? "100,000" : "10,000") +
                   " notes, as a share of 25 % of the document's memory <= 1x");
}
BENCHMARK(BM_PrepareInIdleSlices)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// No idle slice holds up a key stroke or a paint for long, however big the notebook.
void BM_LongestIdleSlice(benchmark::State &state)
{
    const Preparation p = prepare_in_slices(state, notebook(static_cast<int>(state.range(0))));
    state.counters["target_ms"] = IDLE_SLICE_TARGET_MS;
    state.counters["ratio"] = p.longest_ms / IDLE_SLICE_TARGET_MS;
    state.SetLabel("target: longest idle slice filling the search cache, 100,000 notes <= 1x of 8 ms");
}
BENCHMARK(BM_LongestIdleSlice)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
