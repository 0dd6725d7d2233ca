// Printing one 1 MB note to a PDF: element collection, line breaking, pages and the file write.
#include "print/pdf_print.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <filesystem>
#include <string>

namespace {

using namespace tessary;

// About 1 MB of text: lines of words, some long enough to wrap, some empty; or the same as one paragraph.
std::string one_megabyte_text(bool with_line_feeds)
{
    static const char *const words[] = {"notebook", "page", "alpha", "bravo", "&", "<tag>", "printing", "ação",
                                        "x", "wrapping", "lines", "margin"};
    std::string text;
    std::size_t k = 0;
    while (text.size() < 1'000'000) {
        const std::size_t length = 20 + (k * 37) % 140;
        std::string line;
        while (line.size() < length)
            line.append(words[(k++ * 7) % std::size(words)]).push_back(' ');
        text.append(line);
        text.push_back(with_line_feeds ? '\n' : ' ');
        if (with_line_feeds && k % 13 == 0)
            text.push_back('\n');
    }
    return text;
}

void print_note(benchmark::State &state, bool with_line_feeds)
{
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *note = doc.append_note(NoteNode::make_new("A large note"));
    note->set_content(one_megabyte_text(with_line_feeds));
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::filesystem::path out = dir / "tessary_bench_print.pdf";
    for (auto _ : state) {
        auto written = write_print_pdf(collect_print_elements(doc, PrintScope::Current, note), out);
        if (!written)
            state.SkipWithError(written.error().message.c_str());
    }
    std::error_code ec;
    state.counters["pdf_bytes"] = static_cast<double>(std::filesystem::file_size(out, ec));
    std::filesystem::remove(out, ec);
}

void BM_PrintOneMegabyteNoteOfLines(benchmark::State &state)
{
    print_note(state, true);
}
BENCHMARK(BM_PrintOneMegabyteNoteOfLines)->Unit(benchmark::kMillisecond);

void BM_PrintOneMegabyteSingleParagraph(benchmark::State &state)
{
    print_note(state, false);
}
BENCHMARK(BM_PrintOneMegabyteSingleParagraph)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
