// Big inputs through every walk of a notebook: very deep trees (no walk may recurse per level), many notes, a
// note of 10 MB and a notebook of 200 MB. The point is that nothing crashes and every result stays whole.
#include "interchange/html_export.h"
#include "interchange/qsk_parser.h"
#include "interchange/qsk_writer.h"
#include "notebook/notebook_file.h"
#include "notebook/output_limit.h"
#include "notebook/parallel.h"
#include "notebook/search.h"
#include "notebook/settings.h"
#include "notebook/tree_state.h"
#include "print/pdf_print.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thread_starts.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace tessary;

using tessary::testing::read_all;
using tessary::testing::TempDir;
using tessary::testing::write_all;

std::size_t count(std::string_view text, std::string_view what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

std::string run(const std::string &command)
{
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// A chain of notes, each the only child of the one before, as compact JSON (the file layout would indent it).
std::string chain_json(std::size_t depth)
{
    std::string text = "{\"notes\": [";
    for (std::size_t i = 0; i < depth; ++i)
        text += "{\"title\": \"<b>N" + std::to_string(i) + "</b>\", \"content\": \"texto " + std::to_string(i) +
                "\", \"children\": [";
    for (std::size_t i = 0; i < depth; ++i)
        text += "]}";
    text += "], \"last_note\": " + std::to_string(depth) + "}";
    return text;
}

// The same chain built through the document's own operations.
NotebookDocument chain(std::size_t depth)
{
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *node = doc.append_note(NoteNode::make_new("N0"));
    node->set_content("texto 0");
    for (std::size_t i = 1; i < depth; ++i) {
        node = node->append_child(NoteNode::make_new("N" + std::to_string(i)));
        node->set_content("texto " + std::to_string(i));
    }
    return doc;
}

void expect_chain(const NotebookDocument &doc, std::size_t depth)
{
    const std::vector<TreeEntry> order = tree_order(doc);
    ASSERT_EQ(order.size(), depth);
    for (std::size_t i = 0; i < depth; i += depth / 10 + 1) {
        EXPECT_EQ(order[i].depth, static_cast<int>(i));
        EXPECT_EQ(order[i].node->title(), "N" + std::to_string(i));
    }
    EXPECT_EQ(order.back().depth, static_cast<int>(depth - 1));
    EXPECT_EQ(order.back().node->title(), "N" + std::to_string(depth - 1));
}

class BigInputs : public ::testing::Test
{
protected:
    void SetUp() override { nb = dir / "nb.tessary"; }

    TempDir tmp{"tessary_big"};
    fs::path dir = tmp.path();
    fs::path nb;
};

// Reading, the tree walk, title clean-up, search, the legacy format and the HTML page, 100,000 levels down.
TEST_F(BigInputs, TreeOneHundredThousandLevelsDeep)
{
    constexpr std::size_t DEPTH = 100'000;
    write_all(nb, chain_json(DEPTH));
    auto doc = load_tessary(nb, "");
    ASSERT_TRUE(doc) << doc.error().message;
    expect_chain(*doc, DEPTH);

    const SearchResults hits = search_notes(*doc, "TEXTO 99999");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].node, tree_order(*doc).back().node);
    SearchIndex index;
    EXPECT_EQ(index.search(*doc, "texto 5").size(), 11'111u); // 5, 50-59, 500-599, ...
    EXPECT_EQ(index.search(*doc, "texto 5").size(), 11'111u);

    auto qsk = export_qsk(*doc, nb);
    ASSERT_TRUE(qsk) << qsk.error().message;
    auto back = import_qsk(*qsk);
    ASSERT_TRUE(back) << back.error().message;
    expect_chain(*back, DEPTH);
    EXPECT_EQ(back->last_note(), static_cast<std::int64_t>(DEPTH));

    auto html = export_html5(*doc, nb);
    ASSERT_TRUE(html) << html.error().message;
    const std::string page = read_all(*html);
    EXPECT_EQ(count(page, "<section "), DEPTH);
    EXPECT_EQ(count(page, "</section>"), DEPTH);
    EXPECT_NE(page.find("<section class=\"note depth-99999\">"), std::string::npos);
    EXPECT_EQ(count(node_to_html(*doc->notes[0], nb), "</section>"), DEPTH);

    // The document is released here too: the nodes' own destructor must not recurse either.
}

// The file layout indents every level, so a written tree grows with the square of its depth: 1,000 levels
// through the writer, the print and everything else.
TEST_F(BigInputs, TreeOneThousandLevelsDeepThroughEveryWriter)
{
    constexpr std::size_t DEPTH = 1'000;
    NotebookDocument built = chain(DEPTH);
    ASSERT_TRUE(save_tessary(nb, built, ""));
    auto plain = load_tessary(nb, "");
    ASSERT_TRUE(plain) << plain.error().message;
    expect_chain(*plain, DEPTH);
    EXPECT_EQ(serialize_notebook(*plain), read_all(nb));

    ASSERT_TRUE(save_tessary(nb, *plain, "senha"));
    auto sealed = load_tessary(nb, "senha");
    ASSERT_TRUE(sealed) << sealed.error().message;
    expect_chain(*sealed, DEPTH);

    // A deep value in a member the program does not know is carried through whole.
    std::string deep_member(DEPTH, '[');
    deep_member += "7";
    deep_member.append(DEPTH, ']');
    write_all(nb, "{\"notes\": [], \"extra\": " + deep_member + "}");
    auto odd = load_tessary(nb, "");
    ASSERT_TRUE(odd) << odd.error().message;
    ASSERT_TRUE(save_tessary(nb, *odd, ""));
    auto odd_back = load_tessary(nb, "");
    ASSERT_TRUE(odd_back);
    EXPECT_EQ(odd_back->members.at("extra"), Json::parse(deep_member));

    for (PrintScope scope : {PrintScope::Tree, PrintScope::Headings}) {
        const auto elements = collect_print_elements(*plain, scope, nullptr);
        EXPECT_EQ(elements.front().markup, "N0");
        const fs::path pdf = dir / "deep.pdf";
        ASSERT_TRUE(write_print_pdf(elements, pdf));
        const std::string text = run("pdftotext '" + pdf.string() + "' -");
        EXPECT_NE(text.find("N999"), std::string::npos);
    }
}

// A deeply nested value the reader must refuse or take without exhausting the stack.
TEST_F(BigInputs, DeeplyNestedValueReadsWithoutRecursion)
{
    constexpr std::size_t DEPTH = 1'000'000;
    std::string text = "{\"notes\": [], \"extra\": ";
    text.append(DEPTH, '[');
    text.append(DEPTH, ']');
    text += "}";
    write_all(nb, text);
    auto doc = load_tessary(nb, "");
    if (doc) {
        const Json *v = &doc->members.at("extra");
        std::size_t depth = 0;
        while (v->is_array() && !v->empty()) {
            v = &(*v)[0];
            ++depth;
        }
        EXPECT_EQ(depth + 1, DEPTH);
    }
}

TEST_F(BigInputs, OneHundredThousandNotes)
{
    constexpr int TOP = 1'000;
    constexpr int EACH = 99; // sub-notes under every top-level note
    NotebookDocument doc = NotebookDocument::make_new();
    for (int i = 0; i < TOP; ++i) {
        NoteNode *top = doc.append_note(NoteNode::make_new("Tópico " + std::to_string(i)));
        top->set_content("conteúdo do tópico " + std::to_string(i));
        for (int j = 0; j < EACH; ++j)
            top->append_child(NoteNode::make_new("Nota " + std::to_string(i) + "." + std::to_string(j)))
                ->set_content("linha um\nlinha dois " + std::to_string(j));
    }
    constexpr std::size_t ALL = std::size_t{TOP} * (EACH + 1);
    ASSERT_TRUE(save_tessary(nb, doc, ""));
    auto back = load_tessary(nb, "");
    ASSERT_TRUE(back) << back.error().message;
    ASSERT_EQ(tree_order(*back).size(), ALL);
    EXPECT_EQ(serialize_notebook(*back), read_all(nb));

    EXPECT_EQ(search_notes(*back, "linha").size(), ALL - TOP);
    EXPECT_EQ(search_notes(*back, "Nota 999.98").size(), 1u);

    auto qsk = export_qsk(*back, nb);
    ASSERT_TRUE(qsk);
    auto imported = import_qsk(*qsk);
    ASSERT_TRUE(imported);
    EXPECT_EQ(tree_order(*imported).size(), ALL);
    auto html = export_html5(*back, nb);
    ASSERT_TRUE(html);
    EXPECT_EQ(count(read_all(*html), "</section>"), ALL);
}

TEST_F(BigInputs, NoteOfTenMegabytes)
{
    std::mt19937 gen(7);
    std::string content;
    content.reserve(10u << 20);
    while (content.size() < (10u << 20)) {
        for (int i = 0; i < 70; ++i)
            content.push_back(static_cast<char>('a' + gen() % 26));
        content += gen() % 4 ? " ção " : "\n";
    }
    content += "agulha no palheiro";
    NotebookDocument doc = NotebookDocument::make_new();
    doc.append_note(NoteNode::make_new("Grande"))->set_content(content);

    for (const char *password : {"", "senha"}) {
        SCOPED_TRACE(password);
        ASSERT_TRUE(save_tessary(nb, doc, password));
        auto back = load_tessary(nb, password);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_TRUE(back->notes[0]->content() == content);
    }

    const SearchResults hits = search_notes(doc, "AGULHA");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_TRUE(hits[0].snippet().ends_with("agulha no palheiro")) << hits[0].snippet();

    auto qsk = export_qsk(doc, nb);
    ASSERT_TRUE(qsk);
    auto imported = import_qsk(*qsk);
    ASSERT_TRUE(imported);
    ASSERT_EQ(imported->notes.size(), 1u);
    EXPECT_EQ(imported->notes[0]->content().size(), content.size());
    EXPECT_TRUE(imported->notes[0]->content().ends_with("agulha no palheiro"));

    auto html = export_html5(doc, nb);
    ASSERT_TRUE(html);
    EXPECT_NE(read_all(*html).find("agulha no palheiro</pre>"), std::string::npos);
}

// About 200 MB: 2,000 notes of 100 KB. Slow only by the size of the bytes moved (a few seconds).
TEST_F(BigInputs, NotebookOfTwoHundredMegabytesLoadsAndSaves)
{
    std::mt19937 gen(11);
    std::string block;
    for (int i = 0; i < 100 * 1024; ++i)
        block.push_back(i % 80 == 79 ? '\n' : static_cast<char>('a' + gen() % 26));
    NotebookDocument doc = NotebookDocument::make_new();
    for (int i = 0; i < 2'000; ++i)
        doc.append_note(NoteNode::make_new("Parte " + std::to_string(i)))->set_content(std::to_string(i) + block);
    ASSERT_TRUE(save_tessary(nb, doc, ""));
    EXPECT_GT(fs::file_size(nb), 200'000'000u);

    auto back = load_tessary(nb, "");
    ASSERT_TRUE(back) << back.error().message;
    ASSERT_EQ(back->notes.size(), 2'000u);
    EXPECT_TRUE(back->notes[1'999]->content() == "1999" + block);
    const auto size = fs::file_size(nb);
    ASSERT_TRUE(save_tessary(nb, *back, ""));
    EXPECT_EQ(fs::file_size(nb), size);
}

// A notebook of many megabytes is read and made into notes on several threads: the document is the one a single
// reader makes, with every title cleaned, every parent in place and lists that are no sub-notes kept as read.
TEST_F(BigInputs, BigNotebookLoadsAsOneReaderMakesIt)
{
    std::string text = "{\"notes\": [";
    for (int i = 0; i < 3000; ++i) {
        text += i ? ",\n  " : "\n  ";
        text +=
            R"({"title": "<b>Nota</b> )" + std::to_string(i) + R"(", "content": ")" + std::string(3000, 'a') + R"(",)";
        text += i % 5 ? R"( "children": [{"title": "<i>filha</i>", "children": [{"title": "neta"}]}]})"
                      : R"( "children": [1, "não é nota"]})";
    }
    text += "\n], \"last_note\": 9000}";
    write_all(nb, text);
    auto loaded = load_tessary(nb, "");
    ASSERT_TRUE(loaded) << loaded.error().message;
    auto one = parse_notebook(text);
    ASSERT_TRUE(one);
    clean_titles(*one);
    EXPECT_EQ(serialize_notebook(*loaded), serialize_notebook(*one));
    {
        // Where no thread can be made, the calling thread does all of it: the same document.
        const tessary::testing::NoNewThreads refused;
        const int refused_before = tessary::testing::refused_thread_starts;
        auto alone = load_tessary(nb, "");
        ASSERT_TRUE(alone) << alone.error().message;
        EXPECT_EQ(serialize_notebook(*alone), serialize_notebook(*one));
        if (parallel_threads(2) > 1) {
            EXPECT_GT(tessary::testing::refused_thread_starts.load(), refused_before);
        }
    }
    EXPECT_EQ(loaded->notes[1]->title(), "Nota 1");
    EXPECT_EQ(loaded->notes[1]->children[0]->title(), "filha");
    EXPECT_TRUE(loaded->notes[0]->children.empty());
    for (const TreeEntry &e : tree_order(*loaded))
        for (const auto &child : e.node->children)
            ASSERT_EQ(child->parent, e.node);
}

// A file of many megabytes is given back to the system while it is read: a fault far into it still names its
// line and column, counted over the bytes that were already given back.
TEST_F(BigInputs, FaultFarIntoABigFileNamesItsPlace)
{
    struct Case
    {
        const char *what;
        const char *between; // between two notes
        std::string fault;   // after the notes
        std::size_t back;    // the place: bytes before the end of the text
        const char *message; // after the place
    };
    const std::vector<Case> cases = {
        {"lines, a stray letter", ",\n", "\n  x", 1, "expected a value, unexpected character 'x'"},
        {"one line, ill-formed UTF-8", ",", "{\"title\": \"ca\xE9\"", 2,
         "invalid string: ill-formed UTF-8, unexpected byte 0xe9"},
        {"lines, no closing bracket", ",\n", "", 0, "expected a value, unexpected end of input"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "{\"notes\": [";
        for (int i = 0; text.size() < (12u << 20); ++i) {
            if (i > 0)
                text += c.between;
            text += R"({"title": "Nota )" + std::to_string(i) + R"(", "content": "ação, coração e pão ✓ 𝄞)" +
                    std::string(200, 'z') + R"(\n"})";
        }
        text += ",";
        text += c.fault;
        // The place, counted here over the whole text: lines at line feeds, columns per character.
        std::size_t line = 1, column = 1;
        for (unsigned char b : text.substr(0, text.size() - c.back)) {
            if (b == '\n') {
                ++line;
                column = 1;
            } else if ((b & 0xC0) != 0x80) {
                ++column;
            }
        }
        const std::string expected =
            "invalid JSON at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + c.message;
        write_all(nb, text);
        auto doc = load_tessary(nb, "");
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error().message, expected);
        EXPECT_EQ(parse_notebook(text).error().message, expected);
    }
}

} // namespace

// Output bound: what a writer builds stays below output_limit(); past it the writer fails with its own message,
// leaves any file already there whole and throws nothing. Each case differs only in its data.
class OutputBound : public BigInputs
{
protected:
    void TearDown() override
    {
        set_output_limit(DEFAULT_OUTPUT_LIMIT);
        BigInputs::TearDown();
    }
};

TEST_F(OutputBound, EveryWriterStopsAtTheBound)
{
    constexpr std::size_t DEEP = 100'000;
    const NotebookDocument deep = chain(DEEP);
    // 2 MB of text in one note, with characters every format escapes.
    NotebookDocument wide = NotebookDocument::make_new();
    std::string text;
    for (int i = 0; i < 200'000; ++i)
        text += "<<<<< aa\n";
    wide.append_note(NoteNode::make_new("Larga"))->set_content(text);
    // 3 MB in 3,000 notes: written in pieces, of which the bound counts all.
    NotebookDocument many = NotebookDocument::make_new();
    for (int i = 0; i < 3'000; ++i)
        many.append_note(NoteNode::make_new("Nota"))->set_content(std::string(1'000, 'm'));
    NotebookDocument deep_member = NotebookDocument::make_new();
    {
        std::string text = "{\"notes\": [], \"extra\": ";
        text.append(DEEP, '[');
        text.append(DEEP, ']');
        text += "}";
        auto parsed = parse_notebook(text);
        ASSERT_TRUE(parsed) << parsed.error().message;
        deep_member = std::move(*parsed);
    }
    using Writer = std::function<std::expected<void, Error>(const NotebookDocument &, const fs::path &)>;
    const auto drop_path = [](auto r) -> std::expected<void, Error> {
        if (!r)
            return std::unexpected(r.error());
        return {};
    };
    const Writer notebook = [](const NotebookDocument &d, const fs::path &p) { return save_tessary(p, d, ""); };
    const Writer encrypted = [](const NotebookDocument &d, const fs::path &p) { return save_tessary(p, d, "senha"); };
    const Writer qsk = [&](const NotebookDocument &d, const fs::path &p) { return drop_path(export_qsk(d, p)); };
    const Writer html = [&](const NotebookDocument &d, const fs::path &p) { return drop_path(export_html5(d, p)); };
    const Writer headings = [&](const NotebookDocument &d, const fs::path &p) {
        return drop_path(print_pdf(d, PrintScope::Headings, nullptr, p));
    };
    const Writer tree = [&](const NotebookDocument &d, const fs::path &p) {
        return drop_path(print_pdf(d, PrintScope::Tree, nullptr, p));
    };
    const struct
    {
        const char *name;
        const NotebookDocument &doc;
        const Writer &write;
        std::size_t limit;
        const char *output; // the file the writer would make, beside nb.tessary
    } cases[] = {
        // The indentation alone of 100,000 levels is many gigabytes: refused at the default bound, at once.
        {"notebook, deep", deep, notebook, DEFAULT_OUTPUT_LIMIT, "nb.tessary"},
        {"encrypted notebook, deep", deep, encrypted, DEFAULT_OUTPUT_LIMIT, "nb.tessary"},
        {"PDF headings, deep", deep, headings, DEFAULT_OUTPUT_LIMIT, nullptr},
        {"PDF tree, deep", deep, tree, DEFAULT_OUTPUT_LIMIT, nullptr},
        // A member nested 100,000 levels is found while writing: a lower bound shows it without a gigabyte.
        {"notebook, deep member", deep_member, notebook, 16 << 20, "nb.tessary"},
        {"notebook, wide", wide, notebook, 1 << 20, "nb.tessary"},
        {"notebook, many notes", many, notebook, 2 << 20, "nb.tessary"},
        {"legacy file, wide", wide, qsk, 1 << 20, "nb.qsk"},
        {"HTML page, wide", wide, html, 1 << 20, "nb.html"},
        {"PDF tree, wide", wide, tree, 1 << 20, nullptr},
    };
    write_all(nb, "{\"notes\": []}");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set_output_limit(c.limit);
        std::expected<void, Error> r;
        EXPECT_NO_THROW(r = c.write(c.doc, nb));
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find("the output would pass"), std::string::npos) << r.error().message;
        EXPECT_EQ(read_all(nb), "{\"notes\": []}");
        if (c.output && std::string(c.output) != "nb.tessary") {
            EXPECT_FALSE(fs::exists(dir / c.output));
        }
        for (const auto &entry : fs::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename(), "nb.tessary") << "left behind: " << entry.path();
    }
    // Below the bound the same writers work.
    set_output_limit(DEFAULT_OUTPUT_LIMIT);
    for (const Writer *w : {&notebook, &qsk, &html})
        EXPECT_TRUE((*w)(wide, nb));
}

TEST_F(OutputBound, SettingsAndTreeStateStayQuietAtTheBound)
{
    // A folder configuration too big to write is skipped quietly, the old file kept.
    write_all(dir / ".quillstack.json", "{}");
    set_output_limit(1 << 16);
    Json cfg = Json::object();
    cfg["tree_state"] = Json{{"expanded", Json::array({Json::array({std::string(100'000, 'x')})})}};
    EXPECT_NO_THROW(save_local_config(nb, cfg));
    EXPECT_EQ(read_all(dir / ".quillstack.json"), "{}");

    // The title paths of 100,000 levels (5 billion titles) are refused, not built.
    set_output_limit(DEFAULT_OUTPUT_LIMIT);
    const NotebookDocument deep = chain(100'000);
    EXPECT_THROW((void)title_paths(tree_order(deep)), OutputTooLarge);
}

TEST_F(OutputBound, LegacyImportOfOneHundredThousandNestedLists)
{
    std::string legacy = "<dl>\r\n";
    for (int i = 0; i < 100'000; ++i)
        legacy += "<dt><h3>N</h3></dt>\r\n<dl>\r\n";
    const fs::path qsk_file = dir / "deep.qsk";
    write_all(qsk_file, legacy);
    auto doc = import_qsk(qsk_file);
    ASSERT_TRUE(doc) << doc.error().message;
    auto saved = save_tessary(dir / "imported.tessary", *doc, "");
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message.find("the output would pass 1024 MiB"), std::string::npos) << saved.error().message;
    EXPECT_FALSE(fs::exists(dir / "imported.tessary"));
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
