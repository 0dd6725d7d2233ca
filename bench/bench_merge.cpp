// Merging the large generated notebook (10,000 notes, about 20 MB) with another machine's version, and keeping the
// version read or written as the start of a later merge (what the session does off the window's thread).
#include "bench/bench_support.h"
#include "notebook/base_copies.h"
#include "notebook/merge.h"
#include "notebook/notebook_file.h"
#include "notebook/recovery.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace tessary;

struct Fixture
{
    NotebookDocument base = bench::make_big_notebook(10000, 20'000'000);
    NotebookDocument ours = clone_notebook(base), theirs = clone_notebook(base);
    fs::path dir = fs::temp_directory_path() / "tessary_bench_merge";
    std::string bytes[2] = {serialize_notebook(base), serialize_notebook(ours)};

    Fixture()
    {
        // A few notes changed on each side, one of them on both (in lines apart), as after a day offline.
        const std::vector<TreeEntry> all = tree_order(base);
        std::vector<TreeEntry> o = tree_order(ours), t = tree_order(theirs);
        for (std::size_t i = 0; i < all.size(); i += 997)
            o[i].node->set_content("nova primeira linha\n" + o[i].node->content());
        for (std::size_t i = 0; i < all.size(); i += 1009)
            t[i].node->set_content(t[i].node->content() + "\núltima linha de lá");
        theirs.notes.back()->append_child(NoteNode::make_new("Nota nova de lá"));
        fs::create_directories(dir);
    }
    ~Fixture()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_MergeThreeWay(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        MergeResult r = merge_notebooks(&f.base, f.ours, f.theirs, "2027-01-04 21:50");
        benchmark::DoNotOptimize(r.merged.notes.size());
    }
}
BENCHMARK(BM_MergeThreeWay)->Unit(benchmark::kMillisecond);

// No earlier version known: every note compared whole.
void BM_MergeTwoWay(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        MergeResult r = merge_notebooks(nullptr, f.ours, f.theirs, "2027-01-04 21:50");
        benchmark::DoNotOptimize(r.merged.notes.size());
    }
}
BENCHMARK(BM_MergeTwoWay)->Unit(benchmark::kMillisecond);

// A long note (20,000 lines) changed in many places on both sides.
void BM_MergeLines(benchmark::State &state)
{
    std::string base, ours, theirs;
    for (int i = 0; i < 20000; ++i) {
        const std::string line = "linha número " + std::to_string(i) + " com algum texto";
        base += line + "\n";
        ours += (i % 10 == 3 ? line + " (nossa)" : line) + "\n";
        theirs += (i % 10 == 7 ? line + " (deles)" : line) + "\n";
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(merge_lines(base, ours, theirs));
}
BENCHMARK(BM_MergeLines)->Unit(benchmark::kMillisecond);

// The version kept after every read or write (read again, digested, written owner-only), on the session's worker.
void BM_RecordBase(benchmark::State &state)
{
    Fixture &f = fixture();
    int n = 0;
    for (auto _ : state) {
        if (!record_base(f.dir / "bases", f.dir / "grande.tessary", f.bytes[n++ % 2])) {
            state.SkipWithError("record_base failed");
            break;
        }
    }
}
BENCHMARK(BM_RecordBase)->Unit(benchmark::kMillisecond);

} // namespace
