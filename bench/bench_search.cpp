// Searching the big notebook as on every key stroke: a rare term, a one-letter term matching every note, and
// what the first search (the cache being built) and an uncached search cost.
#include "bench/bench_support.h"
#include "notebook/search.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tessary;

constexpr const char *RARE_TERM = "Quetzalcoatl";

// The big notebook with the rare term planted in two notes, one near the end of the tree.
const NotebookDocument &notebook()
{
    static const NotebookDocument doc = [] {
        NotebookDocument d = bench::make_big_notebook(10000, 20'000'000);
        const std::vector<TreeEntry> order = tree_order(d);
        for (std::size_t k : {order.size() / 3, order.size() - 1}) {
            NoteNode *n = order[k].node;
            n->set_content(n->content() + "\nSeen: a quetzalcoatl feather.");
        }
        return d;
    }();
    return doc;
}

void report(benchmark::State &state, std::size_t results)
{
    state.counters["results"] = static_cast<double>(results);
    state.counters["notes"] = static_cast<double>(tree_order(notebook()).size());
}

void cached_search(benchmark::State &state, const char *term)
{
    SearchIndex index;
    std::size_t found = index.search(notebook(), term).size();
    for (auto _ : state) {
        auto results = index.search(notebook(), term);
        found = results.size();
        benchmark::DoNotOptimize(results.begin());
    }
    report(state, found);
}

void BM_CachedRareTerm(benchmark::State &state)
{
    cached_search(state, RARE_TERM);
}
BENCHMARK(BM_CachedRareTerm)->Unit(benchmark::kMillisecond);

void BM_CachedOneLetterMatchingEveryNote(benchmark::State &state)
{
    cached_search(state, "e");
}
BENCHMARK(BM_CachedOneLetterMatchingEveryNote)->Unit(benchmark::kMillisecond);

void BM_FirstSearchBuildingTheCache(benchmark::State &state)
{
    std::size_t found = 0;
    for (auto _ : state) {
        SearchIndex index;
        found = index.search(notebook(), RARE_TERM).size();
    }
    report(state, found);
}
BENCHMARK(BM_FirstSearchBuildingTheCache)->Unit(benchmark::kMillisecond);

} // namespace
