// Shared set-up for the benchmarks: a large, deterministic notebook shaped like real ones; for those linked with
// Qt's image classes (QT_GUI_LIB), a photograph-like picture; for those linked with the window (Qt's Widgets target
// defines QT_WIDGETS_LIB), prompts that never ask and one offscreen application.
#pragma once

#include "notebook/document.h"

#include <cstddef>
#include <random>
#include <string>

#if defined(QT_GUI_LIB)
#include <QImage>

#include <algorithm>
#include <cmath>
#endif

#if defined(QT_WIDGETS_LIB)
#include "app/prompts.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#endif

namespace tessary::bench {

// A notebook of `notes` notes in 3 levels (each top-level note with up to 10 sub-notes of up to 9 each), holding
// about text_bytes of note text in all: Portuguese words with accents, emoji, quotes, tabs, line feeds and
// attachment markers, so the writer's escapes and UTF-8 paths are all exercised. Same output on every call.
inline NotebookDocument make_big_notebook(int notes, std::size_t text_bytes)
{
    // Mostly plain words, as in real notes, with accents, emoji, other scripts, escapes and markers mixed in.
    static const char *const WORDS[] = {
        "o",
        "a",
        "de",
        "que",
        "e",
        "do",
        "da",
        "em",
        "um",
        "para",
        "com",
        "não",
        "uma",
        "os",
        "no",
        "se",
        "na",
        "por",
        "mais",
        "as",
        "dos",
        "como",
        "mas",
        "ao",
        "ele",
        "das",
        "seu",
        "sua",
        "ou",
        "quando",
        "muito",
        "nos",
        "já",
        "eu",
        "também",
        "só",
        "pelo",
        "pela",
        "até",
        "isso",
        "ela",
        "entre",
        "depois",
        "sem",
        "mesmo",
        "aos",
        "seus",
        "quem",
        "nas",
        "caderno",
        "projeto",
        "reunião",
        "anotação",
        "orçamento",
        "lista:",
        "tarefas",
        "prazo",
        "cliente",
        "versão",
        "arquivo",
        "página",
        "notes",
        "meeting",
        "budget",
        "review",
        "2024",
        "15h30",
        "R$",
        "100,00",
        "(ver",
        "acima)",
        "-",
        "*",
        "fim.",
        "\n",
        "\n",
        "\n\n",
        "\t",
        "\"aspas\"",
        "C:\\pasta",
        "😀",
        "🎉",
        "日本語",
        "ελληνικά",
        "über",
        "naïve",
        "—",
        "€",
        "[[IMG:foto.png]]",
        "[[DOC:relatório.pdf]]",
        "https://example.org/página",
    };
    constexpr std::size_t WORD_COUNT = sizeof WORDS / sizeof WORDS[0];
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::size_t> pick(0, WORD_COUNT - 1);
    const std::size_t per_note = notes > 0 ? text_bytes / static_cast<std::size_t>(notes) : 0;

    auto make_note = [&](int index) {
        auto node = NoteNode::make_new("Nota nº " + std::to_string(index) + " — ação");
        std::string content;
        content.reserve(per_note + 32);
        while (content.size() < per_note) {
            content += WORDS[pick(rng)];
            content += ' ';
        }
        node->set_content(content);
        if (index % 7 == 0)
            node->add_name(AttachmentKind::Image, "foto.png");
        if (index % 11 == 0)
            node->add_name(AttachmentKind::Doc, "relatório.pdf");
        return node;
    };

    NotebookDocument doc = NotebookDocument::make_new();
    int made = 0;
    while (made < notes) {
        NoteNode *top = doc.append_note(make_note(made++));
        for (int j = 0; j < 10 && made < notes; ++j) {
            NoteNode *mid = top->append_child(make_note(made++));
            for (int k = 0; k < 9 && made < notes; ++k)
                mid->append_child(make_note(made++));
        }
    }
    doc.set_last_note(made);
    return doc;
}

#if defined(QT_GUI_LIB)

// A photograph-like picture, the same on every call: smooth shading, fine texture and sensor noise, so JPEG,
// PNG and the resampler see something like a photo.
inline QImage photo_like(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            double v = 128 + 90 * std::sin(x * 0.004) * std::cos(y * 0.006) + 30 * std::sin((x + y) * 0.05);
            auto c = [&](double d) { return std::clamp(static_cast<int>(d) + noise(gen), 0, 255); };
            line[x] = qRgb(c(v), c(0.7 * v + 40), c(255 - v));
        }
    }
    return img;
}

#endif

#if defined(QT_WIDGETS_LIB)

// Prompts that never open anything: messages vanish, questions get "no" (or `yes_no_answer`, `yes_no_cancel_answer`),
// the Open dialog answers `open_path` and every other dialog is cancelled.
class QuietPrompts final : public Prompts
{
public:
    std::optional<QString> open_path;
    Answer yes_no_cancel_answer = Answer::Cancel;
    bool yes_no_answer = false;

    void error(QWidget *, const QString &, const QString &) override {}
    void warning(QWidget *, const QString &, const QString &) override {}
    void information(QWidget *, const QString &, const QString &) override {}
    bool yes_no(QWidget *, const QString &, const QString &) override { return yes_no_answer; }
    Answer yes_no_cancel(QWidget *, const QString &, const QString &) override { return yes_no_cancel_answer; }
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

// The program's one application, offscreen unless QT_QPA_PLATFORM names a platform, made on the first call; HOME
// and USERPROFILE point at a temporary folder meanwhile and the per-user data folders lie under it, so no real
// settings or recovery copies are read or written. Make it before any window, so that windows go first.
struct BenchApp
{
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QTemporaryDir> home;
};

inline BenchApp &bench_app()
{
    static BenchApp made = [] {
        BenchApp b;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench";
        static char *argv[] = {name, nullptr};
        b.app = std::make_unique<QApplication>(argc, argv);
        b.home = std::make_unique<QTemporaryDir>();
        qputenv("HOME", b.home->path().toUtf8());
        qputenv("USERPROFILE", b.home->path().toUtf8());
        QStandardPaths::setTestModeEnabled(true);
        return b;
    }();
    return made;
}

// Call once a window is shown and has handled its first events: at exit, release (which frees the benchmark's windows)
// runs and then the application goes, before the statics Qt made while showing the window (its input devices among
// them). Left to the end of the program, the application's exit crashed on those.
inline void end_before_qt_statics(std::function<void()> release)
{
    static std::vector<std::function<void()>> releases;
    if (releases.empty())
        std::atexit([] {
            for (auto it = releases.rbegin(); it != releases.rend(); ++it)
                (*it)();
            bench_app().app.reset();
        });
    releases.push_back(std::move(release));
}

#endif

} // namespace tessary::bench
