// PDF printing: elements per scope, escaping, the output name, and real PDFs read back with poppler's tools.
#include "print/pdf_print.h"

#include "notebook/paths.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace tessary;
using tessary::testing::TempDir;
namespace fs = std::filesystem;

namespace {

using Kind = PrintElement::Kind;

// Adds a note at the end of the parent's children, or at the top level without a parent. Ownership
// moves into the tree; the returned pointer only borrows the note and is good as long as the tree
// keeps it.
NoteNode *add_note(NotebookDocument &doc, const std::string &title, const std::string &content,
                   NoteNode *parent = nullptr)
{
    auto node = NoteNode::make_new(title);
    node->set_content(content);
    return parent ? parent->append_child(std::move(node)) : doc.append_note(std::move(node));
}

// Collects the standard output of a shell command. The exit status is ignored and a tool that
// cannot run gives an empty string, so it is the callers' checks on the text that fail.
std::string run(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    pclose(pipe);
    return out;
}

// Single quotes keep spaces and shell characters literal; the path must not contain a single quote
// itself.
std::string quoted(const fs::path &p)
{
    return "'" + p.string() + "'";
}

// Coordinates are measured from the top left corner of the page, so y grows downwards. x_max comes
// last, after the text, which is why words_of fills the fields in a different order from the one
// pdftotext prints.
struct Word
{
    double x_min, y_min, y_max;
    std::string text;
    double x_max = 0;
};

// Words with their boxes in points, in reading order, from pdftotext's bounding-box output.
std::vector<Word> words_of(const fs::path &pdf)
{
    const std::string html = run("pdftotext -bbox " + quoted(pdf) + " -");
    // The text group stops at the next "<", which works because pdftotext escapes that character
    // inside words. The words therefore arrive still escaped.
    static const std::regex word_re(
        R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    std::vector<Word> words;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word_re); it != std::sregex_iterator(); ++it)
        words.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[4]), (*it)[5], std::stod((*it)[3])});
    return words;
}

// One row of the table in ElementsPerScope: the note to print and the exact sequence of kinds and
// markup it must give.
struct ElementsCase
{
    const char *name;
    PrintScope scope;
    int current_index; // position in tree order, -1 for none
    std::vector<std::pair<Kind, std::string>> expected;
};

} // namespace

TEST(PdfPrint, Safe)
{
    EXPECT_EQ(safe("R&D <1>"), "R&amp;D &lt;1&gt;");
    // Input that already looks escaped is escaped again, since note text is plain text and has to
    // print exactly as typed.
    EXPECT_EQ(safe("&amp;"), "&amp;amp;");
    EXPECT_EQ(safe("plain \"quoted\" 'text' ção"), "plain \"quoted\" 'text' ção");
}

TEST(PdfPrint, ParseScope)
{
    EXPECT_EQ(parse_print_scope("current"), PrintScope::Current);
    EXPECT_EQ(parse_print_scope("tree"), PrintScope::Tree);
    EXPECT_EQ(parse_print_scope("headings"), PrintScope::Headings);
    EXPECT_EQ(parse_print_scope("all"), PrintScope::All);
    // Names match exactly, so another letter case gives no scope rather than a default one.
    EXPECT_EQ(parse_print_scope("Current"), std::nullopt);
    EXPECT_EQ(parse_print_scope(""), std::nullopt);
}

TEST(PdfPrint, ElementsPerScope)
{
    // A single chain four levels deep, R&D, Child, Deep and an untitled note, so that each level
    // of title indentation shows up once.
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *top = add_note(doc, "R&D <1>", "[[IMG:p.png]]Hello [[DOC:r.pdf]]");
    NoteNode *child = add_note(doc, "Child", "a\n\nb", top);
    // White space at both ends includes line breaks, a tab and a no-break space; after stripping,
    // only "indented line" is left, as one body paragraph.
    NoteNode *deep = add_note(doc, "Deep", "\n \t  indented line\n\u00A0\n", child);
    add_note(doc, "", "", deep);
    // The notes in tree order, which is what current_index counts in.
    const std::vector<NoteNode *> order = {top, child, deep, deep->children[0].get()};
    const std::pair<Kind, std::string> space{Kind::Space, ""};

    // An empty line becomes a body paragraph holding one space, so it keeps its height on the
    // page. Headings indent a title by two spaces per level: the untitled note at depth 3 is six
    // spaces. The current scope starts at depth 0 wherever the note sits in the tree.
    const ElementsCase cases[] = {
        {"current top: markers dropped, title escaped",
         PrintScope::Current,
         0,
         {{Kind::Title, "R&amp;D &lt;1&gt;"}, {Kind::Body, "Hello"}, space}},
        {"current with an empty line",
         PrintScope::Current,
         1,
         {{Kind::Title, "Child"}, {Kind::Body, "a"}, {Kind::Body, " "}, {Kind::Body, "b"}, space}},
        {"current deep: depth 0, no children, white space stripped at the ends only",
         PrintScope::Current,
         2,
         {{Kind::Title, "Deep"}, {Kind::Body, "indented line"}, space}},
        {"current empty note", PrintScope::Current, 3, {{Kind::Title, ""}, space}},
        {"current without a note", PrintScope::Current, -1, {}},
        {"headings",
         PrintScope::Headings,
         -1,
         {{Kind::Title, "R&amp;D &lt;1&gt;"},
          {Kind::Title, "  Child"},
          {Kind::Title, "    Deep"},
          {Kind::Title, "      "}}},
    };
    for (const ElementsCase &c : cases) {
        SCOPED_TRACE(c.name);
        const NoteNode *current = c.current_index < 0 ? nullptr : order[static_cast<std::size_t>(c.current_index)];
        const auto elements = collect_print_elements(doc, c.scope, current);
        // The sizes must agree before the loop indexes both lists; an assertion here stops the
        // test before it could read past the end of the shorter one.
        ASSERT_EQ(elements.size(), c.expected.size());
        for (std::size_t k = 0; k < elements.size(); ++k) {
            EXPECT_EQ(elements[k].kind, c.expected[k].first) << k;
            EXPECT_EQ(elements[k].markup, c.expected[k].second) << k;
            if (elements[k].kind == Kind::Space) {
                EXPECT_DOUBLE_EQ(elements[k].space_cm, 0.3);
            }
        }
    }

    // Tree gets no current note and All gets one, yet both must give the same elements: neither
    // scope depends on the current note.
    const auto tree = collect_print_elements(doc, PrintScope::Tree, nullptr);
    const auto all = collect_print_elements(doc, PrintScope::All, top);
    ASSERT_EQ(tree.size(), all.size());
    std::vector<std::string> titles;
    for (std::size_t k = 0; k < tree.size(); ++k) {
        EXPECT_EQ(tree[k].kind, all[k].kind);
        EXPECT_EQ(tree[k].markup, all[k].markup);
        if (tree[k].kind == Kind::Title)
            titles.push_back(tree[k].markup);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"R&amp;D &lt;1&gt;", "  Child", "    Deep", "      "}));
    // The sum follows the notes: title, body and space for the first; title, three body lines and
    // space for Child; title, body and space for Deep; title and space for the empty one.
    EXPECT_EQ(tree.size(), 3u + 5u + 3u + 2u);
}

TEST(PdfPrint, OutputPath)
{
    EXPECT_EQ(print_output_path("/data/notes.tessary", 1700000000), fs::path("/data/notes_print_1700000000.pdf"));
    // Only the last extension is dropped, so the inner dot of "my.old" survives. The PDF stays in
    // the notebook's folder.
    EXPECT_EQ(print_output_path("/data/my.old.tessary", 5), fs::path("/data/my.old_print_5.pdf"));
    EXPECT_EQ(print_output_path(path_from_utf8("/d/Cadernos/ação.tessary"), 7),
              path_from_utf8("/d/Cadernos/ação_print_7.pdf"));
}

TEST(PdfPrint, CurrentNoteReadBackFromTheFile)
{
    TempDir dir;
    NotebookDocument doc = NotebookDocument::make_new();
    // The last line holds an entity and tags as ordinary text. They must come out of the PDF
    // character for character, not as "&" or as a bold x.
    NoteNode *note = add_note(doc, "R&D <1>", "alpha\n\nbravo\ncharlie &amp; <b>x</b>");
    add_note(doc, "Not printed", "child text", note);
    const fs::path notebook = dir.path() / "notes.tessary";

    auto printed = print_pdf(doc, PrintScope::Current, note, notebook);
    ASSERT_TRUE(printed) << printed.error().message;
    EXPECT_EQ(printed->parent_path(), dir.path());
    const std::string name = printed->filename().string();
    // The number in the name is chosen inside print_pdf, so only its form can be checked here.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(notes_print_[0-9]+\.pdf)"))) << name;

    const std::string info = run("pdfinfo " + quoted(*printed));
    EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
    EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+1\n)"))) << info;

    const std::string text = run("pdftotext " + quoted(*printed) + " -");
    EXPECT_NE(text.find("R&D <1>"), std::string::npos) << text;
    EXPECT_NE(text.find("charlie &amp; <b>x</b>"), std::string::npos) << text;
    // The child note's title and text must both be absent, because the current scope leaves
    // children out.
    EXPECT_EQ(text.find("Not printed"), std::string::npos) << text;
    EXPECT_EQ(text.find("child"), std::string::npos) << text;

    const std::vector<Word> words = words_of(*printed);
    std::vector<std::string> seen;
    for (const Word &w : words)
        seen.push_back(w.text);
    // pdftotext's own bounding-box output escapes markup characters once more.
    ASSERT_EQ(seen, (std::vector<std::string>{"R&amp;D", "&lt;1&gt;", "alpha", "bravo", "charlie", "&amp;amp;",
                                              "&lt;b&gt;x&lt;/b&gt;"}));
    // A margin of 20 mm in points: 20 / 25.4 * 72 is about 56.7. Word boxes are in points too, so
    // they compare directly.
    const double margin_pt = 20.0 / 25.4 * 72.0;
    // Word 0 opens the title and word 2 opens the body, so both paragraphs are shown to start at
    // the left margin. The vertical checks put the title at the top of the page, with some room
    // for the space above its letters.
    EXPECT_NEAR(words[0].x_min, margin_pt, 1.0);
    EXPECT_GE(words[0].y_min, margin_pt - 0.5);
    EXPECT_LT(words[0].y_min, margin_pt + 10.0);
    EXPECT_NEAR(words[2].x_min, margin_pt, 1.0);
    // Body lines are 14 pt apart with 6 pt after each paragraph: the empty line is a paragraph of its own.
    EXPECT_NEAR(words[3].y_min - words[2].y_min, 2 * (14.0 + 6.0), 0.5);
    // With no empty line between them, bravo and charlie are one paragraph step apart, 14 + 6 = 20
    // pt, half the distance from alpha to bravo.
    EXPECT_NEAR(words[4].y_min - words[3].y_min, 14.0 + 6.0, 0.5);

    // The names are searched for as substrings because an embedded font subset carries a prefix
    // before its name.
    const std::string fonts = run("pdffonts " + quoted(*printed));
    EXPECT_NE(fonts.find("NimbusMonoPS"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("NimbusSans-Bold"), std::string::npos) << fonts;
}

TEST(PdfPrint, TreeFlowsOverPagesInOrderWithinMargins)
{
    TempDir dir;
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *parent = nullptr;
    // Even notes go to the top level and each odd one becomes the child of the even note before
    // it. Tree order is therefore the same as creation order, which the title check at the end
    // relies on.
    for (int k = 0; k < 120; ++k) {
        NoteNode *n = add_note(doc, "Note" + std::to_string(k), "line" + std::to_string(k) + "\n  indented",
                               k % 2 ? parent : nullptr);
        if (k % 2 == 0)
            parent = n;
    }
    // One paragraph far longer than a line: it wraps within the margins.
    add_note(doc, "Long", std::string(2000, 'w') + " tail");
    const fs::path pdf = dir.path() / "tree.pdf";
    ASSERT_TRUE(write_print_pdf(collect_print_elements(doc, PrintScope::Tree, nullptr), pdf));

    const std::string info = run("pdfinfo " + quoted(pdf));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Pages:\s+([0-9]+))")));
    // The 240 short body lines alone take about 240 * 20 = 4800 pt, while a page has about 728 pt
    // between its margins, so four pages is a loose lower bound.
    EXPECT_GE(std::stoi(m[1]), 4);

    const double margin_pt = 20.0 / 25.4 * 72.0;
    // The height of an A4 page in points; the lower limit for text is this minus the margin.
    const double page_h = 841.89;
    std::vector<std::string> titles;
    for (const Word &w : words_of(pdf)) {
        EXPECT_GE(w.y_min, margin_pt - 0.5) << w.text;
        EXPECT_LE(w.y_max, page_h - margin_pt + 0.5) << w.text;
        EXPECT_GE(w.x_min, margin_pt - 0.5) << w.text;
        // Body lines start with "line" or "indented", so the prefix picks out the titles alone.
        if (w.text.starts_with("Note"))
            titles.push_back(w.text);
        // The whole word is compared, so Note10 and Note100 do not match. Note1 is the first child
        // note.
        if (w.text == "Note1") {
            EXPECT_NEAR(w.x_min - margin_pt, 2 * 3.9, 2.0); // two spaces of indent at depth 1
        }
    }
    ASSERT_EQ(titles.size(), 120u);
    for (int k = 0; k < 120; ++k)
        EXPECT_EQ(titles[static_cast<std::size_t>(k)], "Note" + std::to_string(k));
    const std::string text = run("pdftotext -layout " + quoted(pdf) + " -");
    // The word after the 2000 letters shows that the text following the overlong word was not cut
    // off.
    EXPECT_NE(text.find("tail"), std::string::npos);
}

// Paragraphs far longer than the page (laid out piecewise): a word with no break opportunity wraps anywhere and
// loses no character, in a title as in a body; ordinary words are never split, however long the paragraph.
TEST(PdfPrint, LongParagraphsWrapAndKeepEveryCharacter)
{
    // Builds a word of n bytes by repeating the cycle one byte at a time. The cycle is 42 bytes,
    // with three two-byte letters at bytes 26 to 31, so n must not end inside one of them: 40000
    // leaves a remainder of 16 and 9000 one of 12, both among the plain letters.
    auto unbroken = [](std::size_t n) {
        static const std::string cycle = "abcdefghijklmnopqrstuvwxyz\u00e7\u00e3\u00e90123456789";
        std::string out;
        for (std::size_t i = 0; out.size() < n; ++i)
            out += cycle.substr(i % cycle.size(), 1);
        return out;
    };
    // Repeatable mixed text of at least n bytes. The index formula jumps about the list (0, 7, 2,
    // 10 for the first four words), so narrow, wide and markup-like words meet line ends in varied
    // combinations. Each ninth word is followed by two spaces, which must not disturb the
    // wrapping.
    auto prose = [](std::size_t n) {
        static const char *const words[] = {"alpha",          "b",    "notebook", "wrapping",
                                            "a\u00e7\u00e3o", "x",    "i",        "marginalongword",
                                            "lllll",          "WWWW", "&amp;",    "<tag>"};
        std::string out;
        for (std::size_t k = 0; out.size() < n; ++k)
            out.append(words[(k * 7 + k / 3) % std::size(words)]).append(k % 9 == 0 ? "  " : " ");
        return out;
    };
    struct Case
    {
        const char *name;
        std::string title, content;
        bool words_whole; // every word of the input comes out as one word
    } cases[] = {
        {"word as body", "T", unbroken(40000), false},
        {"word as title", unbroken(40000), "", false},
        {"prose body", "T", prose(60000), true},
        {"prose between words", "T", prose(3000) + unbroken(9000) + " " + prose(3000), false},
    };
    const double margin_pt = 20.0 / 25.4 * 72.0;
    const double page_w = 595.28;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        NotebookDocument doc = NotebookDocument::make_new();
        NoteNode *note = add_note(doc, c.title, c.content);
        const fs::path pdf = dir.path() / "long.pdf";
        ASSERT_TRUE(write_print_pdf(collect_print_elements(doc, PrintScope::Current, note), pdf));

        // Splits on any white space, so line ends, double spaces and the form feeds pdftotext puts
        // between pages all disappear from the comparison.
        auto tokens = [](const std::string &text) {
            std::vector<std::string> out;
            std::istringstream in(text);
            for (std::string w; in >> w;)
                out.push_back(w);
            return out;
        };
        // Without separators it no longer matters where a word was wrapped: the joined text
        // differs only if a character was lost, added or moved.
        auto joined = [](const std::vector<std::string> &parts) {
            std::string out;
            for (const std::string &p : parts)
                out += p;
            return out;
        };
        const std::vector<std::string> expected = tokens(c.title + " " + c.content);
        const std::vector<std::string> printed = tokens(run("pdftotext " + quoted(pdf) + " -"));
        // Where the two first differ, with a little context (the texts are far too long to print whole).
        auto first_difference = [](const std::string &a, const std::string &b) {
            std::size_t i = 0;
            while (i < a.size() && i < b.size() && a[i] == b[i])
                ++i;
            // An empty result means equal. If one text is merely the start of the other, the
            // position is the length of the shorter one.
            if (i == a.size() && i == b.size())
                return std::string();
            const std::size_t from = i < 40 ? 0 : i - 40;
            return "at " + std::to_string(i) + ": \"" + a.substr(from, 80) + "\" vs \"" + b.substr(from, 80) + "\"";
        };
        EXPECT_EQ(first_difference(joined(printed), joined(expected)), "");
        // Here each word ends with a line break, so a word split across two lines shows up as a
        // difference, which the joined comparison above cannot see.
        if (c.words_whole) {
            std::string a, b;
            for (const std::string &w : printed)
                a += w + "\n";
            for (const std::string &w : expected)
                b += w + "\n";
            EXPECT_EQ(first_difference(a, b), "");
        } else {
            EXPECT_GT(printed.size(), expected.size() + 10); // wrapped, not one cut-off line
        }
        // Matching text does not prove that it fits: letters running past the margin would still
        // be extracted. The right edge of each word is therefore held to 595.28 - 56.7 pt, with
        // half a point to spare.
        for (const Word &w : words_of(pdf))
            ASSERT_LE(w.x_max, page_w - margin_pt + 0.5) << w.text;
    }
}

// A grey-scale page image from pdftoppm (binary PGM) at 72 dpi, so pixels are points; "dark" is anything but
// paper, as thin outline glyphs at 10 pt leave grey rather than black pixels.
struct Page
{
    // Pixels are stored row by row from the top, one byte each, so pixel (x, y) is at y * width +
    // x. A default page has no size and no pixels.
    int width = 0, height = 0;
    std::string pixels;
    // Counts dark pixels in a box whose edges are included and clipped to the page: y from 56.7 to
    // 70.2 covers rows 56 to 70. The cast matters because a signed char would turn white, 255,
    // into -1 and count it as dark. On an empty page the result is 0, so the ink checks fail.
    int dark_in(double x0, double y0, double x1, double y1) const
    {
        int dark = 0;
        for (int y = std::max(0, int(y0)); y < std::min(height, int(y1) + 1); ++y)
            for (int x = std::max(0, int(x0)); x < std::min(width, int(x1) + 1); ++x)
                dark += static_cast<unsigned char>(pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]) < 200;
        return dark;
    }
};

Page first_page(const fs::path &pdf)
{
    const std::string pgm = run("pdftoppm -r 72 -gray -f 1 -l 1 " + quoted(pdf));
    Page page;
    std::smatch m;
    // The header ends with exactly one white space character. Matching more could swallow the
    // first pixels, whose bytes may happen to have the same values.
    static const std::regex header(R"(^P5\s+([0-9]+)\s+([0-9]+)\s+255\s)");
    // Output without a valid header leaves the page at width 0, which callers can test for.
    if (!std::regex_search(pgm, m, header))
        return page;
    page.width = std::stoi(m[1]);
    page.height = std::stoi(m[2]);
    page.pixels = pgm.substr(std::size_t(m.length(0)));
    return page;
}

TEST(PdfPrint, EmojiAndOtherScriptsAreVisible)
{
    TempDir dir;
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *note = add_note(
        doc, "Viagem 🎉", "Roteiro 2027 한국어 中文 שלום مرحبا 👍🏽 👨‍👩‍👧 🎉 ❤️");
    const fs::path pdf = dir.path() / "scripts.pdf";
    ASSERT_TRUE(write_print_pdf(collect_print_elements(doc, PrintScope::Current, note), pdf));
    // Setting this variable to a file path keeps a copy of the PDF, which otherwise goes away with
    // the temporary folder.
    if (const char *keep = std::getenv("TESSARY_KEEP_PDF"))
        fs::copy_file(pdf, keep, fs::copy_options::overwrite_existing);
    // Text stays text. (Characters beyond U+FFFF, most emoji, are drawn but not given back by pdftotext: the PDF
    // writer maps only the first plane back to characters.)
    const std::string text = run("pdftotext " + quoted(pdf) + " -");
    // All of these lie within the first plane. The heart is searched for without the variation
    // selector that follows it in the note.
    for (const char *piece : {"Roteiro", "2027", "한국어", "❤"})
        EXPECT_NE(text.find(piece), std::string::npos) << piece << " missing from: " << text;
    const Page page = first_page(pdf);
    ASSERT_GT(page.width, 0);
    const std::vector<Word> words = words_of(pdf);
    // Extracted text shows only that the characters are recorded in the PDF; the pixels show that
    // something was drawn for them.
    for (const Word &w : words)
        EXPECT_GT(page.dark_in(w.x_min, w.y_min, w.x_max, w.y_max), 4) << w.text << " left no ink";
    // The title's emoji, after the other scripts have been looked up (where the font fallback would take the
    // colour face), and the body's emoji after the last word pdftotext gives back.
    ASSERT_EQ(words.front().text, "Viagem");
    // The strip runs from 2 pt after "Viagem" to the page edge at the height of that word. Nothing
    // but the emoji follows it in the title, so any ink there is the emoji's.
    EXPECT_GT(page.dark_in(words.front().x_max + 2, words.front().y_min, page.width, words.front().y_max), 8);

    // Each emoji after a word of the title (bold sans, whose fallback would be the colour face) and alone on a
    // body line: both places have ink.
    for (const char *emoji : {"👍🏽", "👨‍👩‍👧", "🎉", "❤️"}) {
        SCOPED_TRACE(emoji);
        // The notes pile up in the same document, but the current scope prints just the new one.
        // The same emoji goes into title and body because the two use different fonts.
        NoteNode *only = add_note(doc, std::string("Viagem ") + emoji, emoji);
        const fs::path one = dir.path() / "one.pdf";
        ASSERT_TRUE(write_print_pdf(collect_print_elements(doc, PrintScope::Current, only), one));
        const std::vector<Word> words = words_of(one);
        ASSERT_FALSE(words.empty());
        const Word &e = words.front();
        ASSERT_EQ(e.text, "Viagem");
        const Page p = first_page(one);
        EXPECT_GT(p.dark_in(e.x_max + 2, e.y_min, p.width, e.y_max), 8) << "title";
        // The body line is looked for in a band from 2 to 20 pt below the title, across the full
        // page width.
        EXPECT_GT(p.dark_in(0, e.y_max + 2, p.width, e.y_max + 20), 8) << "body";
    }
}

TEST(PdfPrint, Failures)
{
    TempDir dir;
    NotebookDocument doc = NotebookDocument::make_new();
    NoteNode *note = add_note(doc, "T", "x");

    // A missing note is reported as an error, although collect_print_elements by itself would
    // return an empty list.
    auto no_note = print_pdf(doc, PrintScope::Current, nullptr, dir.path() / "n.tessary");
    ASSERT_FALSE(no_note);
    EXPECT_EQ(no_note.error().message, "Nenhuma nota selecionada.");
    // The PDF's folder and name come from the notebook path, so a notebook that has no file yet
    // cannot be printed.
    auto no_file = print_pdf(doc, PrintScope::Current, note, fs::path());
    ASSERT_FALSE(no_file);
    EXPECT_EQ(no_file.error().message, "Salve o caderno primeiro.");
    // Scopes over the whole tree need no current note.
    EXPECT_TRUE(print_pdf(doc, PrintScope::Headings, nullptr, dir.path() / "n.tessary"));

    auto missing_folder = print_pdf(doc, PrintScope::Current, note, dir.path() / "gone" / "n.tessary");
    ASSERT_FALSE(missing_folder);
    EXPECT_FALSE(missing_folder.error().message.empty());
    // A failed print must not create the missing folder as a side effect.
    EXPECT_FALSE(fs::exists(dir.path() / "gone"));

    // An existing file of the same name is replaced.
    const fs::path target = dir.path() / "same.pdf";
    // The temporary stream closes at the end of this statement, so the old bytes are on disk
    // before the PDF is written.
    std::ofstream(target) << "old bytes";
    ASSERT_TRUE(write_print_pdf(collect_print_elements(doc, PrintScope::Current, note), target));
    std::ifstream in(target, std::ios::binary);
    std::string head(5, '\0');
    in.read(head.data(), 5);
    // A PDF starts with these five bytes, so finding them at the front shows that the old content
    // was replaced and not appended to.
    EXPECT_EQ(head, "%PDF-");
}

int main(int argc, char **argv)
{
    // Has to be set before the application object is built, which is when Qt picks its platform
    // plugin; "offscreen" lets the tests run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's font handling needs a live QGuiApplication, so it is created before the tests run and
    // outlives them all.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
