// Crash recovery on the 10,000-note / 20 MB notebook: what one snapshot blocks the GUI thread for (the flush of the
// open note and the copy of the notebook), against what the worker then spends serialising, encrypting and
// writing it, and against a Save, which does all of that on the GUI thread.
#include "app/notebook_session.h"
#include "app/quillstack_app.h"
#include "bench/bench_support.h"
#include "notebook/notebook_file.h"
#include "notebook/recovery.h"
#include "platform/qt_text.h"

#include <QApplication>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace tessary;

struct Setup
{
    std::unique_ptr<QuillstackApp> window;
    std::string big_path;
};

Setup &setup()
{
    static Setup s = [] {
        Setup made;
        const QString home = bench::bench_app().home->path(); // the recovery folder lies under it
        made.big_path = to_utf8(home) + "/big.tessary";
        (void)save_tessary(path_from_utf8(made.big_path), bench::make_big_notebook(10000, 20'000'000), "");
        Json cfg{{"last_file", made.big_path}};
        (void)write_file_atomically(path_from_utf8(to_utf8(home) + "/.quillstack_config.json"), cfg.dump());
        made.window = std::make_unique<QuillstackApp>(std::make_unique<bench::QuietPrompts>());
        made.window->_start_open_timer.stop();
        made.window->_session->recovery_idle.setInterval(1'000'000); // snapshots only when the benchmark takes them
        made.window->_session->recovery_longest.setInterval(1'000'000);
        made.window->_session->recovery_poll.stop();
        made.window->show();
        // A note of the big notebook open in the editor, as while editing.
        made.window->_select_node(made.window->_data.notes[5].get());
        QCoreApplication::processEvents();
        return made;
    }();
    static const bool ends_early = (bench::end_before_qt_statics([] { s.window.reset(); }), true);
    (void)ends_early;
    return s;
}

void type_one_character(QuillstackApp &w)
{
    QTextCursor c = w.editor->textCursor();
    c.movePosition(QTextCursor::End);
    c.insertText(QStringLiteral("x"));
    QCoreApplication::processEvents();
}

// The GUI thread's part of one snapshot while editing: flush the open note (one character typed since the last
// snapshot), compare every note with its copy, copy what changed, queue it. Copies made ahead, as after the first
// edit.
void BM_RecoverySnapshotGuiThread(benchmark::State &state)
{
    Setup &s = setup();
    QuillstackApp &w = *s.window;
    w._modified = true;
    w._session->take_snapshot();
    std::vector<double> blocked;
    for (auto _ : state) {
        state.PauseTiming();
        w._session->wait_idle();
        type_one_character(w);
        w._modified = true;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        w._session->take_snapshot();
        blocked.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    w._session->wait_idle();
    // The budget is one frame: the median block against 16 ms.
    std::sort(blocked.begin(), blocked.end());
    const double median = blocked.empty() ? 0.0 : blocked[blocked.size() / 2];
    state.SetLabel("target: GUI-thread block per snapshot <= 1x a 16 ms frame");
    state.counters["ratio"] = median / 16.0;
    state.counters["median_ms"] = median;
    state.counters["max_ms"] = blocked.empty() ? 0.0 : blocked.back();
    state.counters["notes"] = double(tree_order(w._data).size());
    state.counters["copy_MB"] = double(serialize_notebook(w._data).size()) / 1e6;
}
BENCHMARK(BM_RecoverySnapshotGuiThread)->Unit(benchmark::kMillisecond)->Iterations(30);

// One slice of the copying ahead that follows the first edit (one turn of the event loop).
void BM_RecoveryWarmSlice(benchmark::State &state)
{
    Setup &s = setup();
    QuillstackApp &w = *s.window;
    for (auto _ : state) {
        state.PauseTiming();
        w._session->wait_idle();
        (void)w._session->snapshot_cache().take();
        state.ResumeTiming();
        w._session->snapshot_cache().warm(w._data, 400);
    }
}
BENCHMARK(BM_RecoveryWarmSlice)->Unit(benchmark::kMillisecond)->Iterations(30);

// A snapshot with nothing copied ahead (what the first one would cost without the slices), and a whole deep copy
// of the notebook for comparison.
void BM_RecoverySnapshotCold(benchmark::State &state)
{
    Setup &s = setup();
    QuillstackApp &w = *s.window;
    for (auto _ : state) {
        state.PauseTiming();
        w._session->wait_idle();
        (void)w._session->snapshot_cache().take();
        w._modified = true;
        state.ResumeTiming();
        w._session->take_snapshot();
    }
    w._session->wait_idle();
}
BENCHMARK(BM_RecoverySnapshotCold)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CloneNotebook(benchmark::State &state)
{
    Setup &s = setup();
    for (auto _ : state) {
        NotebookDocument copy = clone_notebook(s.window->_data);
        state.PauseTiming();
        {
            NotebookDocument gone = std::move(copy);
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CloneNotebook)->Unit(benchmark::kMillisecond)->Iterations(10);

// What the worker thread spends on one copy (range: 1 = encrypted), and for reference a Save on the GUI thread.
void BM_RecoveryWriteOnWorker(benchmark::State &state)
{
    Setup &s = setup();
    const std::string password = state.range(0) != 0 ? "uma senha" : "";
    const auto target = NotebookSession::recovery_folder() / "bench.tessary";
    for (auto _ : state)
        benchmark::DoNotOptimize(write_recovery_copy(target, s.window->_data, password));
}
BENCHMARK(BM_RecoveryWriteOnWorker)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"encrypted"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_SaveOnGuiThreadReference(benchmark::State &state)
{
    Setup &s = setup();
    for (auto _ : state)
        benchmark::DoNotOptimize(save_tessary(path_from_utf8(s.big_path), s.window->_data, ""));
}
BENCHMARK(BM_SaveOnGuiThreadReference)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
