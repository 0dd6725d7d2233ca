// Embedded pictures in the window: showing a note with 50 pictures from 1800 x 1200 sources, and inserting a
// 6000 x 4000 JPEG at width 800 (decode, Lanczos resize, optimised JPEG, digest checks, showing it).
// A note's pictures are prepared on up to nine threads: `taskset -c 0 bench_embedded` gives the figure for one
// processor, `taskset -c 0-1` for two.
#include "app/quillstack_app.h"
#include "bench/bench_support.h"
#include "notebook/notebook_file.h"
#include "notebook/strings.h"
#include "platform/credentials.h"
#include "platform/qt_text.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTextCursor>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using namespace tessary;

namespace {

// Each benchmark writes a small notebook to disk, opens it in a real window and times the window's
// own methods for loading a note or inserting a picture. Window does the set-up: it changes
// process-wide state (HOME, credential store, locale) before it constructs the app, then leaves
// the caller to write picture files and call _load_file. Bookkeeping and undoing an insertion
// happen while the timer is paused. main has to create the QApplication before the benchmarks run,
// because widgets cannot exist without one.
class NoStore final : public CredentialStore
{
public:
    // Reads find nothing and writes report failure, so this store holds no state between runs.
    std::optional<std::string> read(const std::string &) override { return std::nullopt; }
    bool write(const std::string &, const std::string &) override { return false; }
    bool remove(const std::string &) override { return true; }
};

// A photo-like picture: smooth gradients with some detail, so the codecs do realistic work.
QImage photo(int w, int h, int seed)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        // The mask keeps each channel in 0..255 by wrapping, and the seed shifts red and blue so
        // that pictures differ: with seed 2 the top left pixel is (26, 0, 2).
        for (int x = 0; x < w; ++x)
            line[x] = qRgb((x * 255 / w + seed * 13) & 255, (y * 255 / h + ((x >> 3) & 15)) & 255,
                           ((x + y) / 7 + seed) & 255);
    }
    return img;
}

struct Window
{
    // Declared first and so destroyed last: the window in w is gone before its home directory is
    // deleted.
    QTemporaryDir home;
    fs::path folder;
    fs::path notebook;
    // Not owned: the object is moved into the app, and this pointer lets a benchmark change the
    // answers later.
    bench::QuietPrompts *prompts = nullptr;
    std::unique_ptr<QuillstackApp> w;

    explicit Window(const NotebookDocument &doc)
    {
        qputenv("HOME", home.path().toUtf8());
        install_credential_store(std::make_unique<NoStore>());
        init_locale("pt_BR");
        folder = qstring_to_path(home.path()) / "nb";
        fs::create_directories(folder / "images");
        notebook = folder / "book.tessary";
        (void)save_tessary(notebook, doc, "");
        auto p = std::make_unique<bench::QuietPrompts>();
        p->yes_no_cancel_answer = Answer::No;
        prompts = p.get();
        w = std::make_unique<QuillstackApp>(std::move(p));
        // Stopped before events are processed below, so its timeout cannot run in the middle of a
        // measurement.
        w->_start_open_timer.stop();
        w->resize(1050, 700);
        w->show();
        QApplication::processEvents();
    }
};

// Callers rely on the order: notes[0] has the content and pictures, notes[1] is the empty note to
// switch away to.
NotebookDocument two_notes(const std::string &content, const std::vector<std::string> &images)
{
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *a = doc.append_note(NoteNode::make_new("pictures"));
    a->set_content(content);
    a->set_names(AttachmentKind::Image, images);
    doc.append_note(NoteNode::make_new("empty"));
    return doc;
}

void BM_ShowNoteWith50Pictures(benchmark::State &state)
{
    std::string content;
    std::vector<std::string> names;
    for (int i = 0; i < 50; ++i) {
        std::string name(1, 'p');
        name.append(std::to_string(i)).append(".jpg");
        // The tag, the note's image list and the file on disk must share one name; for i = 7 this
        // adds "Picture 7" and "[[IMG:p7.jpg]]" on its own line.
        content.append("Picture ").append(std::to_string(i)).append("\n[[IMG:").append(name).append("]]\n");
        names.push_back(std::move(name));
    }
    Window win(two_notes(content, names));
    // Written after Window has created the images folder and before the notebook is loaded.
    for (int i = 0; i < 50; ++i)
        photo(1800, 1200, i)
            .save(path_to_qstring(win.folder / "images" / names[static_cast<std::size_t>(i)]), "JPEG", 90);
    QuillstackApp &w = *win.w;
    (void)w._load_file(path_to_utf8(win.notebook));
    NoteNode *pictures = w._data.notes[0].get();
    NoteNode *empty = w._data.notes[1].get();
    qint64 bytes = 0;
    for (auto _ : state) {
        // Leaving for the empty note makes the next call a real change of note; this switch is
        // part of the measured time.
        w._load_note(empty);
        w._load_note(pictures);
        // Laid out and painted, as the user sees it.
        QImage shot = w.editor->viewport()->grab().toImage();
        benchmark::DoNotOptimize(shot);
        state.PauseTiming();
        // Reset in every iteration, so the counter gives the pictures of the last showing and not
        // a running sum.
        bytes = 0;
        for (const QImage &img : std::as_const(w._tk_images))
            bytes += img.sizeInBytes();
        state.ResumeTiming();
    }
    state.counters["pictures_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    state.counters["pictures"] = static_cast<double>(w._tk_images.size());
}
BENCHMARK(BM_ShowNoteWith50Pictures)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Insert6000x4000JpegAt800(benchmark::State &state)
{
    Window win(two_notes("some text", {}));
    const fs::path source = qstring_to_path(win.home.path()) / "big.jpg";
    photo(6000, 4000, 1).save(path_to_qstring(source), "JPEG", 92);
    QuillstackApp &w = *win.w;
    (void)w._load_file(path_to_utf8(win.notebook));
    NoteNode *note = w._data.notes[0].get();
    w._load_note(note);
    win.prompts->open_path = path_to_qstring(source);
    // Replaces the question about image options with a fixed answer, so the insertion does not
    // wait for input.
    w._ask_image_options = [](const QString &) { return std::optional<std::pair<int, int>>({800, 85}); };
    for (auto _ : state) {
        w._insert_image();
        state.PauseTiming();
        if (!note->lists(AttachmentKind::Image, "big.jpg"))
            state.SkipWithError("not inserted");
        // Undo the insertion in the note, on disk and in the editor, so that "big.jpg" is free
        // again. The first iteration starts with "some text" in the editor, later ones with an
        // empty document.
        note->remove_name(AttachmentKind::Image, "big.jpg");
        fs::remove(win.folder / "images" / "big.jpg");
        QTextCursor all(w.editor->document());
        all.select(QTextCursor::Document);
        all.removeSelectedText();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Insert6000x4000JpegAt800)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    // Must come before the QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
