// Printing one 1 MB note to a PDF: element collection, line breaking, pages and the file write; and text with no
// break opportunity (one long word as the body or as the title), which must cost no more per MB than 1 s.
#include "print/pdf_print.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tessary;

// About 1 MB of text: lines of words, some long enough to wrap, some empty; or the same as one paragraph.
std::string one_megabyte_text(bool with_line_feeds)
{
    static const char *const words[] = {"notebook", "page", "alpha", "bravo",    "&",     "<tag>",
                                        "printing", "ação", "x",     "wrapping", "lines", "margin"};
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

// Median seconds of `runs` prints of the note (as the current note) to a scratch PDF.
double median_print_seconds(benchmark::State &state, const NotebookDocument &doc, const NoteNode *note, int runs)
{
    const std::filesystem::path out = std::filesystem::temp_directory_path() / "tessary_bench_print_word.pdf";
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto written = write_print_pdf(collect_print_elements(doc, PrintScope::Current, note), out);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!written)
            state.SkipWithError(written.error().message.c_str());
    }
    std::error_code ec;
    std::filesystem::remove(out, ec);
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

// Arguments: 0 = the word is the body, 1 = the word is the title; its size in MB. ratio = seconds per MB (the
// target is 1 s per MB, so <= 1x); x_ordinary = the same against 1 MB of ordinary lines printed in this run.
void BM_PrintUnbrokenWord(benchmark::State &state)
{
    const bool as_title = state.range(0) == 1;
    const auto megabytes = static_cast<std::size_t>(state.range(1));
    std::string word;
    word.reserve(megabytes * 1'000'000);
    static const std::string cycle = "abcdefghijklmnopqrstuvwxyz0123456789";
    while (word.size() < megabytes * 1'000'000)
        word.append(cycle);
    word.resize(megabytes * 1'000'000);

    NotebookDocument ordinary = NotebookDocument::make_new();
    NoteNode *lines = ordinary.append_note(NoteNode::make_new("A large note"));
    lines->set_content(one_megabyte_text(true));
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *note = doc.append_note(NoteNode::make_new(as_title ? word : std::string("A long word")));
    if (!as_title)
        note->set_content(word);
    const int runs = megabytes > 1 ? 1 : 3;
    for (auto _ : state) {
        const double reference = median_print_seconds(state, ordinary, lines, runs);
        const double per_mb = median_print_seconds(state, doc, note, runs) / static_cast<double>(megabytes);
        state.counters["s_per_MB"] = per_mb;
        state.counters["x_ordinary"] = per_mb / reference;
        state.counters["ratio"] = per_mb / 1.0;
    }
    state.SetLabel(std::string("target: ") + std::to_string(megabytes) + " MB without a space as the " +
                   (as_title ? "title" : "body") + ", s per MB <= 1x");
}
BENCHMARK(BM_PrintUnbrokenWord)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 4})
    ->ArgNames({"title", "MB"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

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
