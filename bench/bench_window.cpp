// The main window on the big notebook: tree rebuild, Open to an idle window, loading a 1 MB note (with its first
// address highlighting) and one key press in a 10,000-line note. Offscreen, temporary home.
#include "app/quillstack_app.h"
#include "bench/bench_support.h"
#include "notebook/notebook_file.h"
#include "platform/qt_text.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QAbstractTextDocumentLayout>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

namespace {

using namespace tessary;

// Answers the Open dialog with one path and everything else with "no".
class BenchPrompts final : public Prompts
{
public:
    QString open_path;
    void error(QWidget *, const QString &, const QString &) override {}
    void warning(QWidget *, const QString &, const QString &) override {}
    void information(QWidget *, const QString &, const QString &) override {}
    bool yes_no(QWidget *, const QString &, const QString &) override { return false; }
    Answer yes_no_cancel(QWidget *, const QString &, const QString &) override { return Answer::Cancel; }
    std::optional<QString> text(QWidget *, const QString &, const QString &, const QString &, bool) override
    {
        return std::nullopt;
    }
    std::optional<QString> open_file(QWidget *, const QString &, const QList<FileFilter> &, const QString &) override
    {
        return open_path;
    }
    std::optional<QString> save_file(QWidget *, const QString &, const QList<FileFilter> &, const QString &,
                                     const QString &, const QString &) override
    {
        return std::nullopt;
    }
    QAction *popup_menu(QMenu &, const QPoint &) override { return nullptr; }
};

struct Setup
{
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<QuillstackApp> window;
    BenchPrompts *prompts = nullptr;
    std::string big_path;
};

Setup &setup()
{
    static Setup s = [] {
        Setup made;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_window";
        static char *argv[] = {name, nullptr};
        made.app = std::make_unique<QApplication>(argc, argv);
        made.home = std::make_unique<QTemporaryDir>();
        qputenv("HOME", made.home->path().toUtf8());
        qputenv("USERPROFILE", made.home->path().toUtf8());
        auto prompts = std::make_unique<BenchPrompts>();
        made.prompts = prompts.get();
        made.window = std::make_unique<QuillstackApp>(std::move(prompts));
        made.window->_start_open_timer.stop();
        made.window->_url_opener = [](const QUrl &) {};
        made.window->show();

        made.big_path = to_utf8(made.home->path()) + "/big.tessary";
        (void)save_tessary(path_from_utf8(made.big_path), bench::make_big_notebook(10000, 20'000'000), "");
        made.prompts->open_path = to_qstring(made.big_path);
        QCoreApplication::processEvents();
        return made;
    }();
    return s;
}

// range 1: the editor in DejaVu Sans instead of the configured "Segoe UI Emoji" (Noto Color Emoji here), to
// show what Qt's colour-bitmap glyph loading costs on every layout.
void use_font(QuillstackApp &w, bool plain)
{
    if (plain)
        w.editor->setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    else
        w._apply_editor_font(true);
    w.editor->document()->setDefaultFont(w.editor->font());
}

void idle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void BM_OpenToIdle(benchmark::State &state)
{
    Setup &s = setup();
    for (auto _ : state) {
        s.window->_modified = false;
        s.window->_open_file();
        idle();
    }
    state.counters["notes"] = double(tree_order(s.window->_data).size());
}
BENCHMARK(BM_OpenToIdle)->Unit(benchmark::kMillisecond)->Iterations(5);

// Ctrl+S on the 10,000-note notebook (about 23 MB): how long the window is blocked, flush to idle. Bounded at
// 60 ms for this size.
void BM_SaveToIdle(benchmark::State &state)
{
    Setup &s = setup();
    if (s.window->_filepath != s.big_path)
        s.window->_load_file(s.big_path);
    for (auto _ : state) {
        s.window->_modified = true;
        if (!s.window->_save_file())
            state.SkipWithError("save failed");
        idle();
    }
    state.counters["file_MB"] = double(std::filesystem::file_size(path_from_utf8(s.big_path))) / 1e6;
    state.SetLabel("Ctrl+S, bound 60 ms");
}
BENCHMARK(BM_SaveToIdle)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_TreeRebuild(benchmark::State &state)
{
    Setup &s = setup();
    if (s.window->_filepath != s.big_path)
        s.window->_load_file(s.big_path);
    const bool restore = state.range(0) != 0;
    for (auto _ : state)
        s.window->_populate_tree(restore);
    state.counters["items"] = double(s.window->_tree_map.size());
}
BENCHMARK(BM_TreeRebuild)->Arg(0)->Arg(1)->ArgNames({"restore_state"})->Unit(benchmark::kMillisecond);

// Two notes, a 1 MB one (words, addresses, markers) and a tiny one; each iteration loads the big one.
void BM_LoadNote1MB(benchmark::State &state)
{
    Setup &s = setup();
    NotebookDocument doc = NotebookDocument::make_new();
    NotebookDocument text = bench::make_big_notebook(1, 1'000'000);
    NoteNode *big = doc.append_note(std::move(text.notes[0]));
    NoteNode *tiny = doc.append_note(NoteNode::make_new("tiny"));
    s.window->_set_data(std::move(doc));
    s.window->_filepath.reset();
    s.window->_switch_to_notebook();
    use_font(*s.window, state.range(0) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        s.window->_load_note(tiny);
        idle();
        state.ResumeTiming();
        s.window->_load_note(big);
    }
    state.counters["chars"] = double(s.window->editor->document()->characterCount());
    state.counters["urls"] = double(s.window->_url_highlighter->ranges().size());
}
BENCHMARK(BM_LoadNote1MB)->Arg(0)->Arg(1)->ArgNames({"plain_font"})->Unit(benchmark::kMillisecond)->Iterations(10);

// One typed character in a 10,000-line note, through the editor's own key handling, until painted. The line
// typed in is an address line in the middle; the character is taken out again outside the timing, so every
// iteration types into the same line (a line growing by one character per iteration made the figure depend on
// the iteration count).
void BM_KeyPress10kLines(benchmark::State &state)
{
    Setup &s = setup();
    std::string content;
    for (int i = 0; i < 10000; ++i) {
        content.append("line ").append(std::to_string(i));
        content.append(i % 10 == 0 ? " see https://example.org/p\n" : " some words\n");
    }
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *n = doc.append_note(NoteNode::make_new("lines"));
    n->set_content(content);
    s.window->_set_data(std::move(doc));
    s.window->_filepath.reset();
    s.window->_switch_to_notebook();
    use_font(*s.window, state.range(0) != 0);
    s.window->_load_note(n);
    QTextDocument *text = s.window->editor->document();
    const int at = text->findBlockByNumber(5000).position();
    QTextCursor c = s.window->editor->textCursor();
    c.setPosition(at);
    s.window->editor->setTextCursor(c);
    s.window->editor->setFocus();
    idle();
    (void)text->documentLayout()->documentSize(); // the whole note laid out first
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(s.window->editor, &press);
        QCoreApplication::sendEvent(s.window->editor, &release);
        QCoreApplication::processEvents();
        state.PauseTiming();
        QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(s.window->editor, &back);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["line_chars"] = double(text->findBlock(at).length());
    state.counters["urls"] = double(s.window->_url_highlighter->ranges().size());
}
BENCHMARK(BM_KeyPress10kLines)->Arg(0)->Arg(1)->ArgNames({"plain_font"})->Unit(benchmark::kMicrosecond);

} // namespace
