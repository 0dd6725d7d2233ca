// Shared input for the benchmarks: a large, deterministic notebook shaped like real ones.
#pragma once

#include "notebook/document.h"

#include <cstddef>
#include <random>
#include <string>

namespace tessary::bench {

// A notebook of `notes` notes in 3 levels (each top-level note with up to 10 sub-notes of up to 9 each), holding
// about text_bytes of note text in all: Portuguese words with accents, emoji, quotes, tabs, line feeds and
// attachment markers, so the writer's escapes and UTF-8 paths are all exercised. Same output on every call.
inline NotebookDocument make_big_notebook(int notes, std::size_t text_bytes)
{
    // Mostly plain words, as in real notes, with accents, emoji, other scripts, escapes and markers mixed in.
    static const char *const WORDS[] = {
        "o", "a", "de", "que", "e", "do", "da", "em", "um", "para", "com", "não", "uma", "os", "no", "se", "na",
        "por", "mais", "as", "dos", "como", "mas", "ao", "ele", "das", "seu", "sua", "ou", "quando", "muito",
        "nos", "já", "eu", "também", "só", "pelo", "pela", "até", "isso", "ela", "entre", "depois", "sem",
        "mesmo", "aos", "seus", "quem", "nas", "caderno", "projeto", "reunião", "anotação", "orçamento", "lista:",
        "tarefas", "prazo", "cliente", "versão", "arquivo", "página", "notes", "meeting", "budget", "review",
        "2024", "15h30", "R$", "100,00", "(ver", "acima)", "-", "*", "fim.", "\n", "\n", "\n\n", "\t",
        "\"aspas\"", "C:\\pasta", "😀", "🎉", "日本語", "ελληνικά", "über", "naïve", "—", "€",
        "[[IMG:foto.png]]", "[[DOC:relatório.pdf]]", "https://example.org/página",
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

} // namespace tessary::bench
