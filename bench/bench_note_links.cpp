// Going to a note and links between notes at 100,000 notes: each key typed into the "go to note" list (ranking
// and filling the list), opening the list, and finding the links that name a note before a rename.
#include "bench/bench_support.h"

#include "app/goto_note.h"
#include "notebook/note_links.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

using namespace tessary;

namespace {

constexpr double KEY_TARGET_MS = 16.0;

const NotebookDocument &notebook(int notes)
{
    static std::map<int, NotebookDocument> made;
    auto it = made.find(notes);
    if (it == made.end()) {
        NotebookDocument doc = bench::make_big_notebook(notes, static_cast<std::size_t>(notes) * 300);
        // Some links, as a notebook that uses them has: every 50th note names the one before it.
        std::vector<NoteNode *> order;
        for (const TreeEntry &e : tree_order(doc))
            order.push_back(e.node);
        for (std::size_t i = 50; i < order.size(); i += 50)
            order[i]->set_content(order[i]->content() + " [[" + order[i - 1]->title() + "]]");
        it = made.emplace(notes, std::move(doc)).first;
    }
    return it->second;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each run types the query into the list one key at a time, as a user does; every key ranks all the notes again
// and refills the list. The figure is the median key, and the slowest key is a counter.
void go_to_note_keys(benchmark::State &state, const QString &query, const char *what)
{
    bench::bench_app();
    const NotebookDocument &doc = notebook(static_cast<int>(state.range(0)));
    GotoNote dialog(nullptr);
    dialog.start(doc);
    std::vector<double> keys;
    for (auto _ : state) {
        state.PauseTiming();
        dialog.query()->clear();
        state.ResumeTiming();
        for (qsizetype n = 1; n <= query.size(); ++n) {
            const auto start = std::chrono::steady_clock::now();
            dialog.query()->setText(query.left(n));
            keys.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        benchmark::DoNotOptimize(dialog.list()->count());
    }
    const double m = median(keys);
    state.counters["notes"] = static_cast<double>(tree_order(doc).size());
    state.counters["rows"] = dialog.list()->count();
    state.counters["median_key_ms"] = m;
    state.counters["slowest_key_ms"] = *std::max_element(keys.begin(), keys.end());
    state.counters["target_ms"] = KEY_TARGET_MS;
    state.counters["ratio"] = m / KEY_TARGET_MS;
    state.SetLabel(std::string("target: a key in go to note, ") + what + ", 100,000 notes <= 1x of 16 ms");
    dialog.hide();
}

void BM_GoToNoteKeysMatchingMany(benchmark::State &state)
{
    go_to_note_keys(state, QStringLiteral("acao"), "every note matches");
}
BENCHMARK(BM_GoToNoteKeysMatchingMany)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_GoToNoteKeysNarrowing(benchmark::State &state)
{
    go_to_note_keys(state, QStringLiteral("nota 7731"), "narrowing to a few");
}
BENCHMARK(BM_GoToNoteKeysNarrowing)->Arg(100000)->Unit(benchmark::kMillisecond);

// Ctrl+K: the titles read and folded once, then the list filled with the first notes.
void BM_GoToNoteOpen(benchmark::State &state)
{
    bench::bench_app();
    const NotebookDocument &doc = notebook(static_cast<int>(state.range(0)));
    GotoNote dialog(nullptr);
    for (auto _ : state) {
        dialog.start(doc);
        benchmark::DoNotOptimize(dialog.list()->count());
    }
    dialog.hide();
}
BENCHMARK(BM_GoToNoteOpen)->Arg(100000)->Unit(benchmark::kMillisecond);

// What a rename costs before its question: every note's links read and resolved.
void BM_LinksToNoteBeforeRename(benchmark::State &state)
{
    const NotebookDocument &doc = notebook(static_cast<int>(state.range(0)));
    const NoteNode *target = tree_order(doc)[49].node;
    std::size_t found = 0;
    for (auto _ : state)
        found = links_to(doc, target).size();
    state.counters["links"] = static_cast<double>(found);
}
BENCHMARK(BM_LinksToNoteBeforeRename)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
