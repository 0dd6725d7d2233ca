// The search panel of the running window on the big notebook: from one key stroke in the search field until the
// results list is updated and painted, for a rare term and for a one-letter term that matches every note.
#include "app/quillstack_app.h"
#include "bench/bench_support.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace tessary;

constexpr const char *RARE_TERM = "Quetzalcoatl";

struct Setup
{
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QuillstackApp> window;
};

// One offscreen application and one shown window over the big notebook, built on first use. The home folder is a
// temporary one, so no real settings are read or written.
QuillstackApp &window()
{
    static Setup s = [] {
        Setup made;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_search_panel";
        static char *argv[] = {name, nullptr};
        made.app = std::make_unique<QApplication>(argc, argv);
        made.home = std::make_unique<QTemporaryDir>();
        qputenv("HOME", made.home->path().toUtf8());
        qputenv("USERPROFILE", made.home->path().toUtf8());
        made.window = std::make_unique<QuillstackApp>();
        made.window->_start_open_timer.stop();

        NotebookDocument doc = bench::make_big_notebook(10000, 20'000'000);
        const std::vector<TreeEntry> order = tree_order(doc);
        for (std::size_t k : {order.size() / 3, order.size() - 1}) {
            NoteNode *n = order[k].node;
            n->set_content(n->content() + "\nSeen: a quetzalcoatl feather.");
        }
        made.window->_set_data(std::move(doc));
        made.window->_switch_to_notebook();
        made.window->show();
        QCoreApplication::processEvents();
        return made;
    }();
    return *s.window;
}

void key(QWidget *to, Qt::Key k, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
    QApplication::sendEvent(to, &release);
}

// Each iteration: with `before` in the field, type `letter` and let the window lay out and paint the list; the
// Backspace that restores the field is not timed.
void keystroke(benchmark::State &state, const QString &before, Qt::Key letter, const QString &letter_text, bool paint)
{
    QuillstackApp &w = window();
    QLineEdit *field = w._search_entry;
    field->setFocus();
    field->setText(before);
    field->end(false);
    // Warm the cache the way a user's first key stroke would.
    key(field, letter, letter_text);
    key(field, Qt::Key_Backspace, {});
    QCoreApplication::processEvents();
    std::size_t results = 0;
    int rows = 0;
    for (auto _ : state) {
        key(field, letter, letter_text);
        if (paint)
            QCoreApplication::processEvents();
        state.PauseTiming();
        results = w._search_results.size();
        rows = w._results_list->model()->rowCount();
        key(field, Qt::Key_Backspace, {});
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["results"] = static_cast<double>(results);
    state.counters["rows"] = rows;
}

void BM_KeyStrokeRareTerm(benchmark::State &state)
{
    keystroke(state, QString::fromLatin1(RARE_TERM).chopped(1), Qt::Key_L, QStringLiteral("l"), true);
}
BENCHMARK(BM_KeyStrokeRareTerm)->Unit(benchmark::kMillisecond);

void BM_KeyStrokeOneLetterMatchingEveryNote(benchmark::State &state)
{
    keystroke(state, QString(), Qt::Key_E, QStringLiteral("e"), true);
}
BENCHMARK(BM_KeyStrokeOneLetterMatchingEveryNote)->Unit(benchmark::kMillisecond);

// The handler alone (search, model reset, panel shown), without the repaint that follows.
void BM_KeyStrokeRareTermHandlerOnly(benchmark::State &state)
{
    keystroke(state, QString::fromLatin1(RARE_TERM).chopped(1), Qt::Key_L, QStringLiteral("l"), false);
}
BENCHMARK(BM_KeyStrokeRareTermHandlerOnly)->Unit(benchmark::kMillisecond);

void BM_KeyStrokeOneLetterHandlerOnly(benchmark::State &state)
{
    keystroke(state, QString(), Qt::Key_E, QStringLiteral("e"), false);
}
BENCHMARK(BM_KeyStrokeOneLetterHandlerOnly)->Unit(benchmark::kMillisecond);

} // namespace
