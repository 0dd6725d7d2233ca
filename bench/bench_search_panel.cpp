// The search panel of the running window on the big notebooks: from one key stroke in the search field until
// the results list is updated and painted, for a rare term and for a one-letter term that matches every note,
// the first key stroke after a load (the cache filled in idle time meanwhile), and key strokes while a 1 MB
// open note is being edited (it is searched as the editor shows it).
#include "app/quillstack_app.h"
#include "bench/bench_support.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tessary;

constexpr const char *RARE_TERM = "Quetzalcoatl";
using Clock = std::chrono::steady_clock;

// One offscreen application with a temporary home, so no real settings are read or written.
void application()
{
    bench::bench_app();
}

// The big notebook of `notes` notes (2 KB each) with the rare term planted in two, one near the end of the tree.
NotebookDocument big_notebook(int notes)
{
    NotebookDocument doc = bench::make_big_notebook(notes, static_cast<std::size_t>(notes) * 2000);
    const std::vector<TreeEntry> order = tree_order(doc);
    for (std::size_t k : {order.size() / 3, order.size() - 1}) {
        NoteNode *n = order[k].node;
        n->set_content(n->content() + "\nSeen: a quetzalcoatl feather.");
    }
    return doc;
}

// One shown window per notebook size, built on first use and left idle until its cache is filled.
QuillstackApp &window(int notes)
{
    application(); // first, so the windows below are destroyed before it
    static std::map<int, std::unique_ptr<QuillstackApp>> made;
    auto &w = made[notes];
    if (!w) {
        w = std::make_unique<QuillstackApp>();
        w->_start_open_timer.stop();
        w->_set_data(big_notebook(notes));
        w->_switch_to_notebook();
        w->show();
        while (w->_search_prepare_timer.isActive())
            QCoreApplication::processEvents();
        bench::end_before_qt_statics([&w] { w.reset(); });
    }
    return *w;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

double target_ms(int notes)
{
    return notes >= 100000 ? 30 : 16;
}

void report(benchmark::State &state, std::size_t results, int rows, const std::vector<double> &ms, double target)
{
    state.counters["results"] = static_cast<double>(results);
    state.counters["rows"] = rows;
    const double m = median(ms);
    state.counters["median_ms"] = m;
    state.counters["target_ms"] = target;
    state.counters["ratio"] = m / target;
}

// A "target:" label for bench/summary: the median key stroke against the time it may take.
void label(benchmark::State &state, const char *what)
{
    const bool big = state.range(0) >= 100000;
    state.SetLabel(std::string("target: key stroke to the repainted list, ") + what + ", " +
                   (big ? "100,000" : "10,000") + " notes <= 1x of " + (big ? "30" : "16") + " ms");
}

void key(QWidget *to, Qt::Key k, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
    QApplication::sendEvent(to, &release);
}

// Each iteration: with `before` in the field, type `letter` and let the window lay out and paint the list; the
// Backspace that restores the field is not timed. With `edit_open_note`, a letter is typed into the open note
// (untimed) before each key stroke, so the shown text is new each time.
void keystroke(benchmark::State &state, const QString &before, Qt::Key letter, const QString &letter_text, bool paint,
               bool edit_open_note = false)
{
    const int notes = static_cast<int>(state.range(0));
    QuillstackApp &w = window(notes);
    QLineEdit *field = w._search_entry;
    if (edit_open_note) {
        // A 1 MB note, open in the editor with the cursor in its middle.
        NoteNode *open = w._current_node ? w._current_node : w._data.notes.front().get();
        w._current_node = nullptr;
        open->set_content(bench::make_big_notebook(1, 1'000'000).notes[0]->content());
        w._load_note(open);
        QTextCursor c = w.editor->textCursor();
        c.setPosition(w.editor->document()->characterCount() / 2);
        w.editor->setTextCursor(c);
    }
    field->setFocus();
    field->setText(before);
    field->end(false);
    // The way a user's key strokes before this one would have left it.
    key(field, letter, letter_text);
    key(field, Qt::Key_Backspace, {});
    QCoreApplication::processEvents();
    std::vector<double> ms;
    std::size_t results = 0;
    int rows = 0;
    for (auto _ : state) {
        if (edit_open_note) {
            state.PauseTiming();
            key(w.editor, Qt::Key_X, QStringLiteral("x"));
            QCoreApplication::processEvents(); // the editor's own relayout, before the next key arrives
            state.ResumeTiming();
        }
        const auto start = Clock::now();
        key(field, letter, letter_text);
        if (paint)
            QCoreApplication::processEvents();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        state.PauseTiming();
        results = w._search_results.size();
        rows = w._results_list->model()->rowCount();
        key(field, Qt::Key_Backspace, {});
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    report(state, results, rows, ms, target_ms(notes));
}

void BM_KeyStrokeRareTerm(benchmark::State &state)
{
    keystroke(state, QString::fromLatin1(RARE_TERM).chopped(1), Qt::Key_L, QStringLiteral("l"), true);
    label(state, "rare term");
}
BENCHMARK(BM_KeyStrokeRareTerm)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_KeyStrokeOneLetterMatchingEveryNote(benchmark::State &state)
{
    keystroke(state, QString(), Qt::Key_E, QStringLiteral("e"), true);
    label(state, "one letter");
}
BENCHMARK(BM_KeyStrokeOneLetterMatchingEveryNote)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The handler alone (search, model reset, panel shown), without the repaint that follows.
void BM_KeyStrokeRareTermHandlerOnly(benchmark::State &state)
{
    keystroke(state, QString::fromLatin1(RARE_TERM).chopped(1), Qt::Key_L, QStringLiteral("l"), false);
}
BENCHMARK(BM_KeyStrokeRareTermHandlerOnly)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_KeyStrokeOneLetterHandlerOnly(benchmark::State &state)
{
    keystroke(state, QString(), Qt::Key_E, QStringLiteral("e"), false);
}
BENCHMARK(BM_KeyStrokeOneLetterHandlerOnly)->Arg(10000)->Unit(benchmark::kMillisecond);

// A 1 MB open note edited between key strokes: the shown text is remade and searched each time.
void BM_KeyStrokeRareTermWhileEditingOneMegabyteNote(benchmark::State &state)
{
    keystroke(state, QString::fromLatin1(RARE_TERM).chopped(1), Qt::Key_L, QStringLiteral("l"), true, true);
    label(state, "rare term, 1 MB open note edited");
}
BENCHMARK(BM_KeyStrokeRareTermWhileEditingOneMegabyteNote)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_KeyStrokeOneLetterWhileEditingOneMegabyteNote(benchmark::State &state)
{
    keystroke(state, QString(), Qt::Key_E, QStringLiteral("e"), true, true);
    label(state, "one letter, 1 MB open note edited");
}
BENCHMARK(BM_KeyStrokeOneLetterWhileEditingOneMegabyteNote)->Arg(10000)->Unit(benchmark::kMillisecond);

// The first key stroke after a notebook is set, once the window has been idle for a moment (as between the
// load and the user's first key), against a later key stroke of the same term in the same run.
void BM_FirstKeyStrokeAfterLoad(benchmark::State &state)
{
    const int notes = static_cast<int>(state.range(0));
    QuillstackApp &w = window(notes);
    std::vector<double> first, later;
    std::size_t results = 0;
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w._search_entry->clear();
        w._set_data(big_notebook(notes));
        w._switch_to_notebook();
        QCoreApplication::processEvents();
        const auto idle_until = Clock::now() + std::chrono::milliseconds(notes >= 100000 ? 3000 : 500);
        while (Clock::now() < idle_until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        w._search_entry->setFocus();
        state.ResumeTiming();
        auto start = Clock::now();
        key(w._search_entry, Qt::Key_E, QStringLiteral("e"));
        QCoreApplication::processEvents();
        first.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        state.PauseTiming();
        key(w._search_entry, Qt::Key_Backspace, {});
        QCoreApplication::processEvents();
        start = Clock::now();
        key(w._search_entry, Qt::Key_E, QStringLiteral("e"));
        QCoreApplication::processEvents();
        later.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        results = w._search_results.size();
        rows = w._results_list->model()->rowCount();
        key(w._search_entry, Qt::Key_Backspace, {});
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    report(state, results, rows, first, target_ms(notes));
    state.counters["later_key_ms"] = median(later);
    state.counters["ratio"] = median(first) / std::max(1e-9, median(later));
    // "As fast as the others", with room for this machine's noise.
    state.SetLabel(std::string("target: first key stroke after a load, ") + (notes >= 100000 ? "100,000" : "10,000") +
                   " notes <= 1.25x a later one");
}
BENCHMARK(BM_FirstKeyStrokeAfterLoad)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
