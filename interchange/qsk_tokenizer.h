// Tokenizer for the legacy notebook's HTML-like markup: tags, text with character references decoded, comments.
#pragma once

#include <string_view>

namespace tessary {

// Receives the tokenizer's events in document order; every text is UTF-8.
class HtmlTokenSink
{
public:
    virtual ~HtmlTokenSink() = default;
    virtual void handle_starttag(std::string_view tag) = 0; // name lower-cased; attributes are not reported
    virtual void handle_endtag(std::string_view tag) = 0;
    virtual void handle_data(std::string_view text) = 0; // references decoded (except in a malformed tag's text)
    virtual void handle_comment(std::string_view text) = 0;
};

// Tokenizes the whole text at once, read as Latin-1 (one byte per character). Declarations and processing
// instructions are skipped; a construct left without its terminator stops the tokenizing there (nothing after it
// is reported), and text that may end in an unfinished reference at the very end is dropped. Never fails.
void tokenize_html(std::string_view latin1, HtmlTokenSink &sink);

// Character references of a text run decoded by the HTML5 rules (named with and without ";", numeric); the
// Latin-1 input comes out as UTF-8.
void unescape_latin1(std::string_view latin1, std::string &utf8_out);

} // namespace tessary
