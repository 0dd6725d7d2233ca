// QSKParser: turns the tokenizer's events into note nodes; import_qsk reads a legacy file with it.
#include "interchange/qsk_parser.h"

#include "notebook/paths.h"
#include "notebook/unicode.h"

#include <limits>

namespace tessary {

namespace {

// A note as the reader makes it: title, content, images, children; `docs` only once a DOCS comment names some.
std::unique_ptr<NoteNode> make_imported_note()
{
    // title, content, images and children are present from the start, so a note whose markup lacks
    // a heading, a pre or a name comment still has these members, empty.
    auto node = std::make_unique<NoteNode>();
    node->members["title"] = "";
    node->members["content"] = "";
    node->members["images"] = Json::array();
    node->members["children"] = Json::array();
    return node;
}

// "a, b,,c" -> a, b, c: split at commas, pieces trimmed, empty ones dropped.
std::vector<std::string> read_name_list(std::string_view text)
{
    std::vector<std::string> names;
    std::size_t begin = 0;
    // Each round takes the piece up to the next comma; the last piece ends at the text's end,
    // which puts begin one past size and stops the loop. For "a, b,,c" (size 7) begin runs 0, 2,
    // 5, 6, 8, and the piece at 5 is empty.
    while (begin <= text.size()) {
        std::size_t comma = text.find(',', begin);
        if (comma == std::string_view::npos)
            comma = text.size();
        std::string piece = strip(text.substr(begin, comma - begin));
        if (!piece.empty())
            names.push_back(std::move(piece));
        begin = comma + 1;
    }
    return names;
}

// The part after `prefix` up to the first line break, when the text begins with prefix and at least one
// character other than a line break follows it.
bool name_comment(std::string_view text, std::string_view prefix, std::string_view &list)
{
    // The size test must come before the index, since a text that is just the prefix has no
    // character there.
    if (!text.starts_with(prefix) || text.size() == prefix.size() || text[prefix.size()] == '\n')
        return false;
    list = text.substr(prefix.size());
    // With no line break, find gives npos and substr keeps everything. The result is a view into
    // the caller's text, which has to outlive it.
    list = list.substr(0, list.find('\n'));
    return true;
}

bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// A dl after a note opens that note's children; a dl with no current note continues in the list
// already open. A dt makes its note current, and it stays so after </dt>, because headings, pre
// text and name comments that follow belong to it.
void QSKParser::handle_starttag(std::string_view tag)
{
    if (tag == "dl") {
        // Saved even when the list does not change, so that each </dl> undoes exactly one <dl>.
        _stack.push_back({_current_list, _current_node});
        if (_current_node) {
            _current_list = {&_current_node->children, _current_node};
            // Until the first dt of the new list no note is current, so stray headings or text
            // there cannot overwrite the parent.
            _current_node = nullptr;
        }
    } else if (tag == "dt") {
        auto note = make_imported_note();
        if (_current_list.owner) {
            _current_node = _current_list.owner->append_child(std::move(note));
        } else {
            note->parent = nullptr;
            // The pointer is taken before the move empties `note`; the list then owns the node.
            _current_node = note.get();
            _current_list.list->push_back(std::move(note));
        }
    } else if (tag == "h3") {
        _in_h3 = true;
        _text_buf.clear();
    } else if (tag == "pre") {
        _in_pre = true;
        _text_buf.clear();
    }
}

void QSKParser::handle_endtag(std::string_view tag)
{
    if (tag == "h3") {
        _in_h3 = false;
        if (_current_node)
            _current_node->set_title(strip(_text_buf));
    } else if (tag == "pre") {
        _in_pre = false;
        if (_current_node) {
            std::string_view text = _text_buf;
            // One line feed goes from each end, the pair the writer puts around the content:
            // "\nabc\n" gives "abc". Further blank lines are kept, and a lone "\n" gives an empty
            // content.
            if (text.starts_with('\n'))
                text.remove_prefix(1);
            if (text.ends_with('\n'))
                text.remove_suffix(1);
            _current_node->set_content(std::string(text));
        }
    } else if (tag == "dl") {
        // A surplus </dl> is ignored. Otherwise the note that was current before the list is
        // current again.
        if (!_stack.empty()) {
            _current_list = _stack.back().list;
            _current_node = _stack.back().node;
            _stack.pop_back();
        }
    }
}

void QSKParser::handle_data(std::string_view text)
{
    if (_in_h3 || _in_pre)
        _text_buf.append(text);
}

void QSKParser::handle_comment(std::string_view comment)
{
    const std::string text = strip(comment);
    constexpr std::string_view last_note_prefix = "LastNote:";
    if (text.starts_with(last_note_prefix) && text.size() > last_note_prefix.size() &&
        is_ascii_digit(text[last_note_prefix.size()])) {
        // A number too large for the counter is held at the largest value it can take.
        constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
        std::int64_t value = 0;
        for (std::size_t i = last_note_prefix.size(); i < text.size() && is_ascii_digit(text[i]); ++i) {
            const int digit = text[i] - '0';
            // The test runs before the multiplication, which would overflow. With value
            // 922337203685477580, digit 7 gives exactly max, while 8 makes the bound
            // 922337203685477579 and so yields max. Once there, the value stays there.
            value = value > (max - digit) / 10 ? max : value * 10 + digit;
        }
        last_note = value;
        return;
    }
    std::string_view list;
    // The views in `list` point into `text`, the local trimmed copy. Names met while no note is
    // current are dropped.
    if (name_comment(text, "IMAGES:", list)) {
        if (_current_node)
            _current_node->set_names(AttachmentKind::Image, read_name_list(list));
        return;
    }
    if (name_comment(text, "DOCS:", list) && _current_node)
        _current_node->set_names(AttachmentKind::Doc, read_name_list(list));
}

NotebookDocument parse_qsk(std::string_view latin1)
{
    std::string normalized;
    std::string_view text = latin1;
    // Line ends are unified before tokenizing because the pre trimming and the name comments test
    // for '\n' alone. Text without a CR is used in place, uncopied.
    if (latin1.find('\r') != std::string_view::npos) {
        normalized.reserve(latin1.size());
        std::size_t i = 0;
        while (i < latin1.size()) {
            const std::size_t cr = latin1.find('\r', i);
            if (cr == std::string_view::npos) {
                normalized.append(latin1.substr(i));
                break;
            }
            normalized.append(latin1.substr(i, cr - i));
            normalized.push_back('\n');
            i = cr + 1;
            // A CR takes a directly following LF with it: "a\r\n\rb" becomes "a\n\nb".
            if (i < latin1.size() && latin1[i] == '\n')
                ++i;
        }
        text = normalized;
    }
    QSKParser parser;
    tokenize_html(text, parser);
    NotebookDocument doc = NotebookDocument::make_new();
    // Moving the list hands over ownership of the top-level notes.
    doc.notes = std::move(parser.root_notes);
    doc.set_last_note(parser.last_note);
    return doc;
}

std::expected<NotebookDocument, Error> import_qsk(const std::filesystem::path &path)
{
    auto bytes = read_file_bytes(path);
    if (!bytes)
        return std::unexpected(std::move(bytes.error()));
    return parse_qsk(*bytes);
}

} // namespace tessary
