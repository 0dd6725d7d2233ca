// The main window on the big notebook: tree rebuild, Open to an idle window, loading a 1 MB note (with its first
// address highlighting), one key press in a 10,000-line note, and notes with very long lines (showing them and
// typing in them). Offscreen, temporary home.
#include "app/find_bar.h"
#include "app/process_settings.h"
#include "app/quillstack_app.h"
#include "app/spelling.h"
#include "bench/bench_support.h"
#include "notebook/notebook_file.h"
#include "notebook/unicode.h"
#include "platform/qt_text.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

namespace {

using namespace tessary;

struct Setup
{
    std::unique_ptr<QuillstackApp> window;
    bench::QuietPrompts *prompts = nullptr; // the Open dialog answers the big notebook
    std::string big_path;
};

Setup &setup()
{
    static Setup s = [] {
        Setup made;
        const QString home = bench::bench_app().home->path();
        auto prompts = std::make_unique<bench::QuietPrompts>();
        made.prompts = prompts.get();
        made.window = std::make_unique<QuillstackApp>(std::move(prompts));
        made.window->_start_open_timer.stop();
        made.window->_url_opener = [](const QUrl &) {};
        made.window->show();

        made.big_path = to_utf8(home) + "/big.tessary";
        (void)save_tessary(path_from_utf8(made.big_path), bench::make_big_notebook(10000, 20'000'000), "");
        made.prompts->open_path = to_qstring(made.big_path);
        QCoreApplication::processEvents();
        return made;
    }();
    static const bool ends_early = (bench::end_before_qt_statics([] { s.window.reset(); }), true);
    (void)ends_early;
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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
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

// Opening a small notebook after a 60 MB one: the resident memory the big one leaves behind, as a share of what it
// took (read from /proc, given back through glibc's trim when the window switches). Bound: a fifth.
long resident_kb()
{
    long pages = 0, resident = 0;
    if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

void BM_SwitchToSmallNotebook(benchmark::State &state)
{
    set_editor_heap(); // as the editor's main sets it
    const QString home = bench::bench_app().home->path();
    const std::string big = to_utf8(home) + "/switch-big.tessary";
    const std::string small = to_utf8(home) + "/switch-small.tessary";
    (void)save_tessary(path_from_utf8(big), bench::make_big_notebook(2000, 60'000'000), "");
    (void)save_tessary(path_from_utf8(small), NotebookDocument::make_new(), "");
    std::vector<double> kept;
    for (auto _ : state) {
        auto window = std::make_unique<QuillstackApp>(std::make_unique<bench::QuietPrompts>());
        window->_start_open_timer.stop();
        idle();
#if defined(__GLIBC__)
        ::malloc_trim(0); // what making the files left behind is not the window's
#endif
        const long before = resident_kb();
        (void)window->_load_file(big);
        idle();
        const long loaded = resident_kb();
        (void)window->_load_file(small);
        idle();
        const long after = resident_kb();
        kept.push_back(loaded > before ? double(after - before) / double(loaded - before) : 0.0);
    }
    state.counters["ratio"] = median(kept);
    state.SetLabel("target: memory a 60 MB notebook leaves after switching to a small one <= 0.2x");
}
BENCHMARK(BM_SwitchToSmallNotebook)->Unit(benchmark::kMillisecond)->Iterations(5);

// Ctrl+S on the 10,000-note notebook (about 23 MB) and on 100,000 notes (about 224 MB): how long the key press
// blocks the window (the flush and the freeze of the notebook; serialisation and write run on a worker), and, once
// the worker is done, how long taking its outcome blocks it (status line, tree state, configuration). Bounds: 60 ms at
// 10,000 notes, 300 ms at 100,000.
void BM_SaveToIdle(benchmark::State &state)
{
    Setup &s = setup();
    const int notes = static_cast<int>(state.range(0));
    std::string path = s.big_path;
    if (notes != 10000) {
        path = to_utf8(bench::bench_app().home->path()) + "/big" + std::to_string(notes) + ".tessary";
        if (!std::filesystem::exists(path_from_utf8(path)))
            (void)save_tessary(path_from_utf8(path), bench::make_big_notebook(notes, std::size_t(notes) * 2000), "");
    }
    if (s.window->_filepath != path)
        s.window->_load_file(path);
    std::vector<double> blocked;
    std::vector<double> outcome;
    for (auto _ : state) {
        s.window->_modified = true;
        const auto start = std::chrono::steady_clock::now();
        s.window->_save_in_background();
        const auto pressed = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(pressed - start).count());
        blocked.push_back(std::chrono::duration<double, std::milli>(pressed - start).count());
        state.PauseTiming();
        if (BackgroundSave *running = s.window->_session->running_save()) {
            running->wait_written();
            const auto taking = std::chrono::steady_clock::now();
            s.window->_session->finish_save();
            outcome.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - taking).count());
        }
        if (s.window->_modified)
            state.SkipWithError("save failed");
        idle();
        state.ResumeTiming();
    }
    std::sort(outcome.begin(), outcome.end());
    state.counters["outcome_ms"] = outcome.empty() ? 0.0 : outcome[outcome.size() / 2];
    state.counters["file_MB"] = double(std::filesystem::file_size(path_from_utf8(path))) / 1e6;
    const double bound = notes == 10000 ? 60.0 : 300.0;
    state.counters["ratio"] = median(blocked) / bound;
    state.SetLabel(notes == 10000 ? "target: Ctrl+S blocks the window, 10,000 notes <= 1x 60 ms"
                                  : "target: Ctrl+S blocks the window, 100,000 notes <= 1x 300 ms");
}
BENCHMARK(BM_SaveToIdle)
    ->Arg(10000)
    ->Arg(100000)
    ->ArgNames({"notes"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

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

// Delete in the tree on the 10,000-note notebook (a top-level note with its sub-notes, asked and answered yes), then
// Ctrl+Z bringing it back: how long each blocks the window. Both rebuild the whole tree, as every structure edit
// does; the figure to compare them with is BM_TreeRebuild/restore_state:1.
void BM_DeleteAndUndo(benchmark::State &state)
{
    Setup &s = setup();
    if (s.window->_filepath != s.big_path)
        s.window->_load_file(s.big_path);
    QuillstackApp &w = *s.window;
    s.prompts->yes_no_answer = true;
    std::vector<double> deleted, undone;
    std::size_t subtree = 0;
    for (auto _ : state) {
        NoteNode *note = w._data.notes[w._data.notes.size() / 2].get();
        w.tree->setCurrentItem(w._item_of(note));
        idle();
        subtree = tree_order(w._data).size();
        const auto start = std::chrono::steady_clock::now();
        w._delete_note();
        const auto gone = std::chrono::steady_clock::now();
        subtree -= tree_order(w._data).size();
        w._tree_undo_step();
        const auto back = std::chrono::steady_clock::now();
        deleted.push_back(std::chrono::duration<double, std::milli>(gone - start).count());
        undone.push_back(std::chrono::duration<double, std::milli>(back - gone).count());
        state.SetIterationTime(std::chrono::duration<double>(back - start).count());
        if (w._data.notes.size() == 0 || subtree == 0)
            state.SkipWithError("nothing was deleted");
        state.PauseTiming();
        idle();
        state.ResumeTiming();
    }
    s.prompts->yes_no_answer = false;
    w._tree_undo.clear();
    state.counters["delete_ms"] = median(deleted);
    state.counters["undo_ms"] = median(undone);
    state.counters["notes_deleted"] = double(subtree);
}
BENCHMARK(BM_DeleteAndUndo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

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
    s.window->_spelling->use_language(QString()); // today's figure: spelling off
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

// Showing the 1 MB note with spelling on (pt_BR) and off, alternating: the load must not wait for the checker.
// Counters: the load with spelling on and off, the first slice on the event loop after it (the paragraphs shown,
// checked first) and the whole note checked, which is done in slices while the window is idle.
void BM_LoadNote1MBSpelling(benchmark::State &state)
{
    Setup &s = setup();
    NotebookDocument doc = NotebookDocument::make_new();
    NotebookDocument text = bench::make_big_notebook(1, 1'000'000);
    NoteNode *big = doc.append_note(std::move(text.notes[0]));
    NoteNode *tiny = doc.append_note(NoteNode::make_new("tiny"));
    s.window->_set_data(std::move(doc));
    s.window->_filepath.reset();
    s.window->_switch_to_notebook();
    use_font(*s.window, false);
    s.window->_spelling->use_language(QStringLiteral("pt_BR"));
    s.window->_load_note(tiny);
    s.window->_spelling->wait_for_dictionary();
    auto since = [](std::chrono::steady_clock::time_point from) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
    };
    std::vector<double> on, off, shown, whole;
    for (auto _ : state) {
        for (bool spelling : {true, false}) {
            s.window->_spelling->use_language(spelling ? QStringLiteral("pt_BR") : QString());
            s.window->_load_note(tiny);
            idle();
            auto start = std::chrono::steady_clock::now();
            s.window->_load_note(big);
            (spelling ? on : off).push_back(since(start));
            if (!spelling)
                continue;
            start = std::chrono::steady_clock::now();
            QCoreApplication::processEvents(); // the first slice: the paragraphs shown
            shown.push_back(since(start));
            start = std::chrono::steady_clock::now();
            s.window->_spelling->check_all_now();
            whole.push_back(since(start));
        }
    }
    state.counters["load_on_ms"] = median(on);
    state.counters["load_off_ms"] = median(off);
    state.counters["first_slice_ms"] = median(shown);
    state.counters["whole_note_ms"] = median(whole);
    state.counters["x_off"] = median(on) / median(off);
    state.counters["ratio"] = median(on) / median(off);
    state.SetLabel("target: showing a 1 MB note, spelling on <= 1.1x spelling off");
}
BENCHMARK(BM_LoadNote1MBSpelling)->Unit(benchmark::kMillisecond)->Iterations(5);

double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Shows a note of its own in the editor, in the configured face or the plain one.
NoteNode *show_note(Setup &s, std::string content, bool plain)
{
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *n = doc.append_note(NoteNode::make_new("note"));
    n->set_content(std::move(content));
    s.window->_set_data(std::move(doc));
    s.window->_filepath.reset();
    s.window->_switch_to_notebook();
    use_font(*s.window, plain);
    s.window->_load_note(n);
    idle();
    return n;
}

// Puts the cursor at a document position, scrolled into view, and waits until the editor is idle.
void place_cursor(Setup &s, int at)
{
    QTextCursor c = s.window->editor->textCursor();
    c.setPosition(at);
    s.window->editor->setTextCursor(c);
    s.window->editor->setFocus();
    s.window->editor->ensureCursorVisible();
    idle();
}

// One typed character (a letter, or Enter) through an editor's own key handling until painted, in ms; the
// character is taken out again outside the timing, so every key types into the same text.
double type_key(QAbstractScrollArea *editor, Qt::Key key = Qt::Key_A)
{
    const QString text = key == Qt::Key_Return ? QStringLiteral("\r") : QStringLiteral("a");
    const auto start = std::chrono::steady_clock::now();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(editor, &press);
    QCoreApplication::sendEvent(editor, &release);
    QCoreApplication::processEvents();
    editor->viewport()->repaint();
    const double took = ms_since(start);
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QCoreApplication::sendEvent(editor, &back);
    QCoreApplication::processEvents();
    editor->viewport()->repaint();
    return took;
}

double type_one_key(Setup &s)
{
    return type_key(s.window->editor);
}

// The reference: a bare toolkit editor (QTextEdit or QPlainTextEdit) over the window, as large as its editor and in its
// face, holding the same text with the cursor at the same place; the median of `keys` keys typed as above.
template <class Edit> double bare_editor_key(Setup &s, const std::string &content, int at, int keys)
{
    // A child of the window, not a window of its own: a window of its own destroyed here would set up a toolkit
    // static that is gone before the benchmark's window is, at exit.
    Edit edit(s.window.get());
    edit.setFont(s.window->editor->font());
    edit.resize(s.window->editor->size());
    edit.setPlainText(to_qstring(content));
    edit.show();
    idle();
    QTextCursor c = edit.textCursor();
    c.setPosition(at);
    edit.setTextCursor(c);
    edit.setFocus();
    edit.ensureCursorVisible();
    idle();
    (void)type_key(&edit); // warm-up
    std::vector<double> out;
    for (int i = 0; i < keys; ++i)
        out.push_back(type_key(&edit));
    return median(out);
}

std::string ten_thousand_lines()
{
    std::string content;
    for (int i = 0; i < 10000; ++i) {
        content.append("line ").append(std::to_string(i));
        content.append(i % 10 == 0 ? " see https://example.org/p\n" : " some words\n");
    }
    return content;
}

// One typed character in a 10,000-line note, through the editor's own key handling, until painted, in the
// configured face (the colour emoji family: text face plus emoji runs) and, in the same run and alternating
// with it, in the plain DejaVu Sans face as the reference. The line typed in is an address line in the middle.
// Figure: the configured face's median against 2 ms.
void BM_KeyPress10kLines(benchmark::State &state)
{
    Setup &s = setup();
    const std::string content = ten_thousand_lines();
    std::vector<double> configured, plain;
    s.window->_spelling->use_language(QString()); // today's figures: spelling off
    for (auto _ : state) {
        for (bool is_plain : {false, true}) {
            show_note(s, content, is_plain);
            QTextDocument *text = s.window->editor->document();
            place_cursor(s, text->findBlockByNumber(5000).position());
            s.window->_paragraph_layout->lay_out_whole(); // the whole note laid out first
            for (int i = 0; i < 3; ++i)
                (void)type_one_key(s); // warm-up
            auto &out = is_plain ? plain : configured;
            for (int i = 0; i < 40; ++i)
                out.push_back(type_one_key(s));
        }
    }
    const double median_configured = median(configured), median_plain = median(plain);
    state.counters["configured_ms"] = median_configured;
    state.counters["plain_ms"] = median_plain;
    state.counters["x_plain"] = median_configured / median_plain;
    const int at = s.window->editor->document()->findBlockByNumber(5000).position();
    state.counters["qtextedit_ms"] = bare_editor_key<QTextEdit>(s, content, at, 20);
    state.counters["qplaintextedit_ms"] = bare_editor_key<QPlainTextEdit>(s, content, at, 20);
    state.counters["ratio"] = median_configured / 2.0;
    state.SetLabel("target: key press in a 10,000-line note, configured face <= 1x 2 ms");
}
BENCHMARK(BM_KeyPress10kLines)->Unit(benchmark::kMillisecond)->Iterations(3);

// Replace all in the 10,000-line note through the find bar ("line", 10,000 matches, by "row"), until painted, and
// the one undo that takes it back; in the same run, the same replacements made by a bare QTextEdit holding the same
// text in one edit block, as the reference. Also the count of the matches the bar shows (the term searched once).
void BM_ReplaceAll10kLines(benchmark::State &state)
{
    Setup &s = setup();
    const std::string content = ten_thousand_lines();
    std::vector<double> ours, undo, counted, bare;
    QTextEdit edit(s.window.get());
    edit.setFont(s.window->editor->font());
    edit.resize(s.window->editor->size());
    for (auto _ : state) {
        show_note(s, content, false);
        place_cursor(s, 0);
        FindBar &bar = *s.window->_find_bar;
        bar.open();
        bar.find_field->setText(QStringLiteral("line"));
        bar.replace_field->setText(QStringLiteral("row"));
        idle();
        auto start = std::chrono::steady_clock::now();
        bar.refresh_count();
        counted.push_back(ms_since(start));
        start = std::chrono::steady_clock::now();
        (void)bar.replace_all();
        QCoreApplication::processEvents();
        s.window->editor->viewport()->repaint();
        ours.push_back(ms_since(start));
        start = std::chrono::steady_clock::now();
        s.window->editor->undo();
        QCoreApplication::processEvents();
        s.window->editor->viewport()->repaint();
        undo.push_back(ms_since(start));
        bar.close_bar();

        edit.setPlainText(to_qstring(content));
        edit.show();
        idle();
        const auto matches = document_matches(edit.document(), QStringLiteral("line"), {});
        start = std::chrono::steady_clock::now();
        QTextCursor c(edit.document());
        c.beginEditBlock();
        for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
            c.setPosition(it->first);
            c.setPosition(it->second, QTextCursor::KeepAnchor);
            c.insertText(QStringLiteral("row"));
        }
        c.endEditBlock();
        QCoreApplication::processEvents();
        edit.viewport()->repaint();
        bare.push_back(ms_since(start));
        edit.hide();
    }
    state.counters["replace_all_ms"] = median(ours);
    state.counters["undo_ms"] = median(undo);
    state.counters["count_ms"] = median(counted);
    state.counters["qtextedit_ms"] = median(bare);
    state.counters["x_qtextedit"] = median(ours) / median(bare);
}
BENCHMARK(BM_ReplaceAll10kLines)->Unit(benchmark::kMillisecond)->Iterations(5);

// One typed character in the 10,000-line note (as BM_KeyPress10kLines, configured face) with the find bar open on
// a term found on every line ("line", its matches in view drawn as found, the count redone once typing pauses),
// alternating in the same run with the bar closed as the reference.
void BM_KeyPress10kLinesFindBar(benchmark::State &state)
{
    Setup &s = setup();
    const std::string content = ten_thousand_lines();
    std::vector<double> open, closed;
    for (auto _ : state) {
        for (bool bar_open : {true, false}) {
            show_note(s, content, false);
            QTextDocument *text = s.window->editor->document();
            place_cursor(s, text->findBlockByNumber(5000).position());
            s.window->_paragraph_layout->lay_out_whole();
            FindBar &bar = *s.window->_find_bar;
            if (bar_open) {
                bar.open();
                bar.find_field->setText(QStringLiteral("line"));
                place_cursor(s, text->findBlockByNumber(5000).position());
            }
            for (int i = 0; i < 3; ++i)
                (void)type_one_key(s); // warm-up
            auto &out = bar_open ? open : closed;
            for (int i = 0; i < 40; ++i)
                out.push_back(type_one_key(s));
            bar.close_bar();
        }
    }
    state.counters["bar_open_ms"] = median(open);
    state.counters["bar_closed_ms"] = median(closed);
    state.counters["x_closed"] = median(open) / median(closed);
}
BENCHMARK(BM_KeyPress10kLinesFindBar)->Unit(benchmark::kMillisecond)->Iterations(3);
// The same key in the same note in the configured face with spelling on (every paragraph checked before the
// keys) and off, alternating in one run: with the en_US dictionary (the note's English words are all right) and
// with pt_BR (two marks on every line, each drawn on every key's paint: the worst case). Every key checks its
// paragraph again. Figure: spelling on against off, bound 1.1x, for the note in its own language.
void BM_KeyPress10kLinesSpelling(benchmark::State &state)
{
    Setup &s = setup();
    const bool portuguese = state.range(0) != 0;
    const QString language = portuguese ? QStringLiteral("pt_BR") : QStringLiteral("en_US");
    const std::string content = ten_thousand_lines();
    std::vector<double> on, off;
    int marks = 0;
    for (auto _ : state) {
        for (bool spelling : {true, false}) {
            s.window->_spelling->use_language(spelling ? language : QString());
            show_note(s, content, false);
            QTextDocument *text = s.window->editor->document();
            s.window->_spelling->check_all_now();
            if (spelling && s.window->_spelling->dictionary() == nullptr)
                state.SkipWithError("no dictionary (scripts/dev installs hunspell-pt-br and hunspell-en-us)");
            place_cursor(s, text->findBlockByNumber(5000).position());
            s.window->_paragraph_layout->lay_out_whole();
            for (int i = 0; i < 3; ++i)
                (void)type_one_key(s); // warm-up
            auto &out = spelling ? on : off;
            for (int i = 0; i < 40; ++i)
                out.push_back(type_one_key(s));
            if (spelling) {
                marks = 0;
                for (QTextBlock b = text->begin(); b.isValid(); b = b.next())
                    marks += static_cast<int>(s.window->_spelling->misspelt(b).size());
            }
        }
    }
    s.window->_spelling->use_language(QStringLiteral("pt_BR"));
    state.counters["spelling_ms"] = median(on);
    state.counters["off_ms"] = median(off);
    state.counters["marks"] = marks;
    state.counters["x_off"] = median(on) / median(off);
    if (portuguese) {
        state.SetLabel("key press in a 10,000-line note, a misspelt word on every line");
    } else {
        state.counters["ratio"] = median(on) / median(off);
        state.SetLabel("target: key press in a 10,000-line note, spelling on <= 1.1x spelling off");
    }
}
BENCHMARK(BM_KeyPress10kLinesSpelling)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"marked_lines"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The three notes with very long lines: one line of 300,000 characters without a space, one paragraph of prose
// of 186,000 characters, 60,000 short lines.
enum class LongNote
{
    UnbrokenLine,
    ProseParagraph,
    ShortLines
};

std::string long_note(LongNote kind)
{
    std::string out;
    switch (kind) {
    case LongNote::UnbrokenLine: {
        // Letters only: no break opportunity anywhere in the line.
        static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        std::mt19937 rng(7);
        out.reserve(300000);
        for (int i = 0; i < 300000; ++i)
            out.push_back(letters[rng() % 52]);
        break;
    }
    case LongNote::ProseParagraph: {
        // 186,000 characters (UTF-16 units, as the editor counts them), not bytes.
        NotebookDocument words = bench::make_big_notebook(1, 260000);
        QString text = to_qstring(words.notes[0]->content());
        text.replace(u'\n', u' ');
        text.remove(QStringLiteral("[[IMG:foto.png]]")); // markers would show nothing here
        text.remove(QStringLiteral("[[DOC:relatório.pdf]]"));
        qsizetype cut = std::min<qsizetype>(text.size(), 186000);
        if (cut > 0 && text[cut - 1].isHighSurrogate())
            --cut;
        out = to_utf8(text.left(cut));
        break;
    }
    case LongNote::ShortLines:
        for (int i = 0; i < 60000; ++i)
            out.append("item ").append(std::to_string(i)).append(" short line\n");
        break;
    }
    return out;
}

const char *long_note_name(LongNote kind)
{
    switch (kind) {
    case LongNote::UnbrokenLine:
        return "one 300,000-character line without spaces";
    case LongNote::ProseParagraph:
        return "a 186,000-character prose paragraph";
    case LongNote::ShortLines:
        return "60,000 short lines";
    }
    return "";
}

// Showing the note: from the tree's selection to the editor painted, in the configured face. Another note is
// shown between iterations. Figure: the median against 300 ms.
void BM_ShowLongLine(benchmark::State &state)
{
    Setup &s = setup();
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *big = doc.append_note(NoteNode::make_new("long"));
    big->set_content(long_note(LongNote::UnbrokenLine));
    NoteNode *tiny = doc.append_note(NoteNode::make_new("tiny"));
    s.window->_set_data(std::move(doc));
    s.window->_filepath.reset();
    s.window->_switch_to_notebook();
    use_font(*s.window, false);
    std::vector<double> shown;
    for (auto _ : state) {
        state.PauseTiming();
        s.window->_load_note(tiny);
        idle();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        s.window->_load_note(big);
        idle();
        s.window->editor->viewport()->repaint();
        shown.push_back(ms_since(start));
    }
    state.counters["shown_ms"] = median(shown);
    state.counters["ratio"] = median(shown) / 300.0;
    state.SetLabel("target: show a note of one 300,000-character line <= 1x 300 ms");
}
BENCHMARK(BM_ShowLongLine)->Unit(benchmark::kMillisecond)->Iterations(5);

// The text with every emoji run replaced by as many letters.
std::string without_emoji(const std::string &utf8)
{
    QString text = to_qstring(utf8);
    const std::u16string_view view(reinterpret_cast<const char16_t *>(text.utf16()), std::size_t(text.size()));
    for (const auto &[start, end] : emoji_runs(view))
        for (int i = start; i < end; ++i)
            text[i] = u'x';
    return to_utf8(text);
}

// One typed character in the middle of each long note (the cursor scrolled into view), until painted, in the
// configured face, beside the same key in a bare QTextEdit and QPlainTextEdit holding the same text. Figure for the
// short lines: the median against 5 ms; the two notes with very long lines are held to their figures in the
// summary. For the prose paragraph, the same key in the paragraph with its emoji replaced by letters, as the
// reference for what the colour emoji cost (their widths are read from the colour face's pictures at every layout
// of the paragraph).
void BM_KeyPressLongNote(benchmark::State &state)
{
    Setup &s = setup();
    const auto kind = static_cast<LongNote>(state.range(0));
    const std::string content = long_note(kind);
    // Shown, and the cursor near the top of the short lines, where every line below moves with each key; in the
    // middle of a long paragraph.
    int at = 0;
    auto show_and_place = [&](const std::string &note) {
        show_note(s, note, false);
        QTextDocument *text = s.window->editor->document();
        s.window->_paragraph_layout->lay_out_whole();
        at = kind == LongNote::ShortLines ? text->findBlockByNumber(10).position() : text->characterCount() / 2;
        place_cursor(s, at);
        (void)type_one_key(s); // warm-up
    };
    if (kind == LongNote::ProseParagraph) {
        show_and_place(without_emoji(content));
        std::vector<double> plain;
        for (int i = 0; i < 5; ++i)
            plain.push_back(type_one_key(s));
        state.counters["no_emoji_ms"] = median(plain);
    }
    show_and_place(content);
    QTextDocument *text = s.window->editor->document();
    std::vector<double> keys;
    for (auto _ : state)
        keys.push_back(type_one_key(s));
    const double key = median(keys);
    state.counters["key_ms"] = key;
    if (kind == LongNote::ShortLines) { // Enter moves every line below it down by one
        std::vector<double> enter;
        for (int i = 0; i < 5; ++i)
            enter.push_back(type_key(s.window->editor, Qt::Key_Return));
        state.counters["enter_ms"] = median(enter);
    }
    state.counters["chars"] = double(text->characterCount());
    // The bare editors take up to seconds a key in the long paragraphs: a few keys there.
    const int reference_keys = kind == LongNote::ShortLines ? 10 : 3;
    state.counters["qtextedit_ms"] = bare_editor_key<QTextEdit>(s, content, at, reference_keys);
    state.counters["qplaintextedit_ms"] = bare_editor_key<QPlainTextEdit>(s, content, at, reference_keys);
    if (kind == LongNote::ShortLines) {
        state.counters["ratio"] = key / 5.0;
        state.SetLabel(std::string("target: key press in ") + long_note_name(kind) + " <= 1x 5 ms");
    } else {
        state.SetLabel(std::string("key press in ") + long_note_name(kind));
    }
}
BENCHMARK(BM_KeyPressLongNote)->DenseRange(0, 2)->ArgNames({"note"})->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
