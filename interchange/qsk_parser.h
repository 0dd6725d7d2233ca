// Reader of the legacy notebook format (.qsk): QSKParser builds the note tree from the tokenizer's events.
#pragma once

#include "interchange/qsk_tokenizer.h"
#include "notebook/document.h"
#include "notebook/error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary {

class QSKParser final : public HtmlTokenSink
{
public:
    QSKParser() = default;
    QSKParser(const QSKParser &) = delete;
    QSKParser &operator=(const QSKParser &) = delete;

    NodeList root_notes; // the top-level notes: the result
    std::int64_t last_note = 0;

    void handle_starttag(std::string_view tag) override;
    void handle_endtag(std::string_view tag) override;
    void handle_data(std::string_view text) override;
    void handle_comment(std::string_view text) override;

private:
    struct OpenList
    {
        NodeList *list;
        NoteNode *owner; // the note whose children the list holds; nullptr for root_notes
    };
    struct StackEntry
    {
        OpenList list;
        NoteNode *node;
    };
    std::vector<StackEntry> _stack;
    OpenList _current_list{&root_notes, nullptr};
    NoteNode *_current_node = nullptr;
    bool _in_h3 = false;
    bool _in_pre = false;
    std::string _text_buf; // the pieces collected since the last h3 or pre start tag, already joined
};

// The notebook a legacy text holds (bytes read as Latin-1, CR LF and lone CR taken as line feeds): members
// notes and last_note. Anything not understood is skipped, so every input gives a notebook.
NotebookDocument parse_qsk(std::string_view latin1);

// Reads a legacy file; fails only when the file cannot be read.
[[nodiscard]] std::expected<NotebookDocument, Error> import_qsk(const std::filesystem::path &path);

} // namespace tessary
