// The notes tree's undo history: notes added, moved, deleted and renamed with the links naming them rewritten, and the
// texts of many notes changed in one step, taken back and put back in order. A deleted note is kept whole (its
// sub-notes, texts and attachment lists) while an undo can bring it back.
#pragma once

#include "notebook/document.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessary {

class TreeUndo
{
public:
    // A note's place: the note whose sub-note it is (none at the top level) and its index in that list.
    struct Place
    {
        NoteNode *parent = nullptr;
        std::size_t index = 0;
    };
    // The place of a note of the notebook now.
    static Place place_of(NotebookDocument &doc, NoteNode *node);

    // generation: the window's count of notebook replacements; a history made for an earlier notebook is let
    // go the next time it is asked anything, so it never reaches notes that are gone.
    explicit TreeUndo(const std::uint64_t &generation) : _generation(generation), _made_for(generation) {}

    // Whether a note has no list of sub-notes in its file yet: one given its first sub-note gains it, and an
    // undo takes it away again so that the file reads as before.
    static bool lacks_children_member(const NoteNode *parent);

    // Each records a step just done and forgets what could be redone. made_children_member: the step gave the
    // note's new parent its list of sub-notes.
    void added(NotebookDocument &doc, NoteNode *node, bool made_children_member = false);
    void moved(NotebookDocument &doc, NoteNode *node, Place from, bool made_children_member = false);
    void deleted(std::unique_ptr<NoteNode> node, Place from);
    // A title or a content changed as part of a step, with its text before and after. Undo and redo put a text
    // back only while it still reads as the step left it.
    struct TextChange
    {
        NoteNode *node;
        bool title; // else the content
        std::string before, after;
    };
    // A rename together with the contents whose links followed it (the changes already made).
    void renamed(NoteNode *node, std::vector<TextChange> texts);
    // Texts changed with the last step recorded (the links that followed a move), taken back and put back with it.
    void add_to_last(std::vector<TextChange> texts);
    // The contents of several notes changed at once (a replacement over all notes), as a step of its own.
    void texts_changed(std::vector<TextChange> changes);

    bool can_undo() const;
    bool can_redo() const;
    // The note a step acted on and whether it stands in the notebook afterwards.
    struct Outcome
    {
        NoteNode *node; // none for a step of texts over many notes
        bool in_notebook;
        // The notes whose text the step gave back or forward, and how many were left as they were because their
        // text changed since the step (an edit made later is never lost to an undo).
        std::vector<NoteNode *> texts;
        std::size_t texts_kept = 0;
    };
    // Takes back the last step (or puts back the last one taken back); none when there is none.
    std::optional<Outcome> undo(NotebookDocument &doc);
    std::optional<Outcome> redo(NotebookDocument &doc);
    // The note the next undo or redo would take out of the notebook, if it would take one out.
    const NoteNode *leaving_on_undo() const;
    const NoteNode *leaving_on_redo() const;

    // Whether a note held here (deleted, or added and taken back) lists the name, at any depth.
    bool holds(AttachmentKind kind, const std::string &name) const;
    void clear();

private:
    struct Step
    {
        NoteNode *node;
        std::optional<Place> before, after; // none: not in the notebook
        std::unique_ptr<NoteNode> held;     // the note while it is out of the notebook
        bool made_children_member = false;  // of the parent at `after`
        std::vector<TextChange> texts;      // changed with the step
        bool texts_only = false;            // no note moves (none, or the renamed one, stays where it is)
    };
    static Outcome stays(const NotebookDocument &doc, const Step &step);
    void forget_if_replaced() const;
    void push(Step step);
    Outcome go(NotebookDocument &doc, Step &step, const std::optional<Place> &from, const std::optional<Place> &to);

    const std::uint64_t &_generation;
    mutable std::uint64_t _made_for;
    mutable std::vector<Step> _done, _undone; // the last step last
};

} // namespace tessary
