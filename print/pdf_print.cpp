// PDF printing: elements per scope, paragraph styles, line breaking with QTextLayout and our own page loop on
// QPdfWriter (QTextDocument::print would add its own margins and page numbers).
#include "print/pdf_print.h"

#include "notebook/markers.h"
#include "notebook/notebook_file.h"
#include "notebook/output_limit.h"
#include "notebook/paths.h"
#include "notebook/strings.h"
#include "notebook/unicode.h"
#include "platform/qt_text.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace tessary {

namespace {

constexpr double MARGIN_MM = 20.0;
constexpr int RESOLUTION_DPI = 1200;
constexpr double SPACE_CM = 0.3;
constexpr qsizetype WINDOW_CHARS = 1024; // many lines at either paragraph style

// Paragraph style: the overrides of NoteTitle and NoteBody over the writer's heading and body bases.
struct ParagraphStyle
{
    const char *family;
    QFont::StyleHint hint;
    bool bold;
    double size_pt;
    double leading_pt;
    double space_before_pt;
    double space_after_pt;
    QColor colour;
};

// NoteTitle: first-level heading base (bold sans serif, leading 1.2 times the size, 6 pt before).
const ParagraphStyle &note_title_style()
{
    static const ParagraphStyle style{
        "Helvetica", QFont::SansSerif, true, 14.0, 16.8, 6.0, 4.0, QColor(QStringLiteral("#1a4c8a"))};
    return style;
}

// NoteBody: normal body base, nothing before.
const ParagraphStyle &note_body_style()
{
    static const ParagraphStyle style{"Courier", QFont::TypeWriter, false, 10.0, 14.0, 0.0, 6.0, QColor(Qt::black)};
    return style;
}

// The writer's markup holds only the three escapes of safe(); everything else is literal text.
QString markup_to_text(std::string_view markup)
{
    std::string text;
    text.reserve(markup.size());
    for (std::size_t i = 0; i < markup.size(); ++i) {
        if (markup[i] == '&') {
            const std::string_view rest = markup.substr(i);
            if (rest.starts_with("&amp;")) {
                text.push_back('&');
                i += 4;
                continue;
            }
            if (rest.starts_with("&lt;")) {
                text.push_back('<');
                i += 3;
                continue;
            }
            if (rest.starts_with("&gt;")) {
                text.push_back('>');
                i += 3;
                continue;
            }
        }
        text.push_back(markup[i]);
    }
    return to_qstring(text);
}

// The colour emoji face draws nothing a PDF reader can show (its glyphs are bitmaps), so emoji are set in an
// outline face; the text stays text, selectable and found by pdftotext.
QList<QTextLayout::FormatRange> emoji_formats(const QString &text, const QFont &font)
{
    QList<QTextLayout::FormatRange> formats;
    for (const auto &[start, end] : emoji_runs(std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()),
                                                                   static_cast<std::size_t>(text.size())))) {
        QTextCharFormat f;
        QFont emoji = font;
        emoji.setFamilies({QStringLiteral("Symbola")});
        emoji.setStyleHint(QFont::AnyStyle, QFont::PreferOutline);
        f.setFont(emoji);
        formats.append({start, end - start, f});
    }
    return formats;
}

QFont make_font(const ParagraphStyle &style)
{
    QFont font(QString::fromLatin1(style.family));
    font.setStyleHint(style.hint);
    font.setFixedPitch(style.hint == QFont::TypeWriter);
    font.setBold(style.bold);
    font.setPointSizeF(style.size_pt);
    return font;
}

// Flows paragraphs down the pages; y counts device pixels from the top margin of the current page.
class PageFlow
{
public:
    PageFlow(QPdfWriter &writer, QPainter &painter)
        : _writer(writer), _painter(painter), _width(writer.width()), _height(writer.height()),
          _title_font(make_font(note_title_style())), _body_font(make_font(note_body_style()))
    {
        _option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    }

    double px(double pt) const { return pt * RESOLUTION_DPI / 72.0; }

    // Qt finds a line's end by measuring up to the next break opportunity, so a word of n characters costs n per
    // line and n squared in all. A long paragraph is therefore laid out in windows of about a thousand
    // characters: the last line of a window may have been cut short by its end, and the one before it decided
    // with little text after it, so both are laid out again at the start of the next window; every line before
    // them ended where the window's text alone decided, as in one layout of the whole paragraph. Paragraphs that
    // fit in one window are laid out as they always were.
    void paragraph(const ParagraphStyle &style, const QFont &font, const QString &text)
    {
        if (_y > 0)
            _y += px(style.space_before_pt);
        const double leading = px(style.leading_pt);
        _painter.setPen(style.colour);
        qsizetype start = 0;
        qsizetype window = WINDOW_CHARS;
        while (true) {
            const bool last = text.size() - start <= window;
            const qsizetype end = last ? text.size() : window_end(text, start + window);
            const QString part = start == 0 && last ? text : text.mid(start, end - start);
            QTextLayout layout(part, font, &_writer);
            layout.setTextOption(_option);
            layout.setFormats(emoji_formats(part, font));
            layout.beginLayout();
            std::vector<QTextLine> lines;
            while (true) {
                QTextLine line = layout.createLine();
                if (!line.isValid())
                    break;
                line.setLineWidth(_width);
                line.setPosition(QPointF(0, 0));
                lines.push_back(line);
            }
            layout.endLayout();
            if (!last && lines.size() < 3) {
                window *= 2; // lines of very many narrow characters
                continue;
            }
            const std::size_t keep = last ? lines.size() : lines.size() - 2;
            for (std::size_t i = 0; i < keep; ++i)
                draw_line(lines[i], leading);
            if (last)
                break;
            start += lines[keep].textStart();
        }
        _y += px(style.space_after_pt);
    }

    void title(const QString &text) { paragraph(note_title_style(), _title_font, text); }
    void body(const QString &text) { paragraph(note_body_style(), _body_font, text); }
    void space(double cm) { _y += px(cm / 2.54 * 72.0); }

private:
    void draw_line(QTextLine &line, double leading)
    {
        if (_y > 0 && _y + leading > _height)
            new_page();
        // Half the extra leading above the glyphs, half below; a font taller than its leading (the bold heading
        // face) starts at the slot's top so nothing rises above the top margin.
        const double top = _y + std::max(0.0, (leading - line.height()) / 2.0);
        line.draw(&_painter, QPointF(0, top));
        _y += leading;
    }

    // A window's end at or after `at`, never inside a surrogate pair or before a combining character.
    static qsizetype window_end(const QString &text, qsizetype at)
    {
        while (at < text.size()) {
            const QChar ch = text.at(at);
            const char32_t cp = ch.isLowSurrogate() ? 0 : ch.unicode();
            if (!ch.isLowSurrogate() && !ch.isMark() && cp != 0x200D && !(cp >= 0xFE00 && cp <= 0xFE0F))
                break;
            ++at;
        }
        return at;
    }

    void new_page()
    {
        _writer.newPage();
        _y = 0;
    }

    QPdfWriter &_writer;
    QPainter &_painter;
    double _width;
    double _height;
    QFont _title_font;
    QFont _body_font;
    QTextOption _option;
    double _y = 0;
};

void append_note_elements(std::vector<PrintElement> &out, const NoteNode &node, int depth)
{
    std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    out.push_back({PrintElement::Kind::Title, indent + safe(node.title()), 0.0});
    std::string text;
    for (const ContentPiece &piece : split_markers(node.content()))
        if (piece.kind == ContentPiece::Kind::Text)
            text.append(piece.text);
    text = strip(text);
    if (!text.empty()) {
        std::string_view rest(text);
        while (true) {
            const std::size_t lf = rest.find('\n');
            const std::string_view line = rest.substr(0, lf);
            out.push_back({PrintElement::Kind::Body, line.empty() ? std::string(" ") : safe(line), 0.0});
            if (lf == std::string_view::npos)
                break;
            rest.remove_prefix(lf + 1);
        }
    }
    out.push_back({PrintElement::Kind::Space, std::string(), SPACE_CM});
}

} // namespace

std::optional<PrintScope> parse_print_scope(std::string_view value)
{
    if (value == print_scope::CURRENT)
        return PrintScope::Current;
    if (value == print_scope::TREE)
        return PrintScope::Tree;
    if (value == print_scope::HEADINGS)
        return PrintScope::Headings;
    if (value == print_scope::ALL)
        return PrintScope::All;
    return std::nullopt;
}

std::string safe(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
        case '&':
            out.append("&amp;");
            break;
        case '<':
            out.append("&lt;");
            break;
        case '>':
            out.append("&gt;");
            break;
        default:
            out.push_back(ch);
        }
    }
    return out;
}

std::vector<PrintElement> collect_print_elements(const NotebookDocument &doc, PrintScope scope, const NoteNode *current)
{
    // Titles are indented by depth: the text of a deeply nested tree grows with the square of its depth, so the
    // total is bounded before any of it is built.
    std::size_t total = 0;
    auto count = [&total](const NoteNode &node, int depth, bool with_text) {
        total += 2 * static_cast<std::size_t>(depth) + node.title().size() + (with_text ? node.content().size() : 0);
        check_output_size(total);
    };
    switch (scope) {
    case PrintScope::Current:
        if (current)
            count(*current, 0, true);
        break;
    case PrintScope::Tree:
    case PrintScope::All:
    case PrintScope::Headings:
        for (const TreeEntry &e : tree_order(doc))
            count(*e.node, e.depth, scope != PrintScope::Headings);
        break;
    }
    std::vector<PrintElement> out;
    switch (scope) {
    case PrintScope::Current:
        if (current)
            append_note_elements(out, *current, 0);
        break;
    case PrintScope::Tree:
    case PrintScope::All:
        for (const TreeEntry &e : tree_order(doc))
            append_note_elements(out, *e.node, e.depth);
        break;
    case PrintScope::Headings:
        for (const TreeEntry &e : tree_order(doc))
            out.push_back({PrintElement::Kind::Title,
                           std::string(static_cast<std::size_t>(e.depth) * 2, ' ') + safe(e.node->title()), 0.0});
        break;
    }
    return out;
}

std::filesystem::path print_output_path(const std::filesystem::path &notebook_path, std::int64_t unix_seconds)
{
    const std::string name = path_to_utf8(notebook_path.stem()) + "_print_" + std::to_string(unix_seconds) + ".pdf";
    return notebook_path.parent_path() / path_from_utf8(name);
}

namespace {

std::expected<void, Error> write_pdf_unguarded(const std::vector<PrintElement> &elements,
                                               const std::filesystem::path &path, const std::string &document_title)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return std::unexpected(other_error("PDF printing needs the graphical application object"));

    // Laid out in memory and written in one step, so a full disk or a read-only folder is reported and never
    // leaves half a PDF behind.
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(RESOLUTION_DPI);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(MARGIN_MM, MARGIN_MM, MARGIN_MM, MARGIN_MM),
                                         QPageLayout::Millimeter));
        writer.setTitle(to_qstring(document_title));
        writer.setCreator(QStringLiteral("Tessary Editor v2"));
        QPainter painter;
        if (!painter.begin(&writer))
            return std::unexpected(other_error("the PDF writer could not start a document"));
        PageFlow flow(writer, painter);
        for (const PrintElement &e : elements) {
            check_output_size(static_cast<std::size_t>(bytes.size()));
            switch (e.kind) {
            case PrintElement::Kind::Title:
                flow.title(markup_to_text(e.markup));
                break;
            case PrintElement::Kind::Body:
                flow.body(markup_to_text(e.markup));
                break;
            case PrintElement::Kind::Space:
                flow.space(e.space_cm);
                break;
            }
        }
        if (!painter.end())
            return std::unexpected(other_error("the PDF writer could not finish the document"));
    }
    return write_file_atomically(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

} // namespace

std::expected<void, Error> write_print_pdf(const std::vector<PrintElement> &elements, const std::filesystem::path &path,
                                           const std::string &document_title)
{
    return guard_output<std::expected<void, Error>>(
        path, [&] { return write_pdf_unguarded(elements, path, document_title); });
}

std::expected<std::filesystem::path, Error> print_pdf(const NotebookDocument &doc, PrintScope scope,
                                                      const NoteNode *current,
                                                      const std::filesystem::path &notebook_path)
{
    if (scope == PrintScope::Current && !current)
        return std::unexpected(other_error(t("print_no_note")));
    if (notebook_path.empty())
        return std::unexpected(other_error(t("print_no_file")));
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::filesystem::path out = print_output_path(notebook_path, static_cast<std::int64_t>(seconds));
    auto written = guard_output<std::expected<void, Error>>(out, [&] {
        return write_print_pdf(collect_print_elements(doc, scope, current), out, path_to_utf8(notebook_path.stem()));
    });
    if (!written)
        return std::unexpected(written.error());
    return out;
}

} // namespace tessary
