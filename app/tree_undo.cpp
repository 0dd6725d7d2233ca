// The notes tree's undo history, and the window's undo and redo: of the tree when it has the focus, else of the
// editor (the Edit menu and the tree's keys).
#include "app/tree_undo.h"

#include "app/quillstack_app.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTextDocument>
#include <QTreeWidget>

#include <algorithm>
#include <iterator>
#include <utility>

namespace tessary {

namespace {

// Whether node is reachable from the notebook's top level through its parents.
bool in_notebook(const NotebookDocument &doc, const NoteNode *node)
{
    const NoteNode *top = node;
    while (top->parent)
        top = top->parent;
    return index_in(doc.notes, top) < doc.notes.size();
}

// Whether node is inside (or is) the subtree of root.
bool within(const NoteNode *node, const NoteNode *root)
{
    for (const NoteNode *n = node; n; n = n->parent)
        if (n == root)
            return true;
    return false;
}

bool subtree_lists(const NoteNode &root, AttachmentKind kind, const std::string &name)
{
    std::vector<const NoteNode *> work{&root}; // a list of work: a held branch may be very deep
    while (!work.empty()) {
        const NoteNode *n = work.back();
        work.pop_back();
        if (n->lists(kind, name))
            return true;
        for (const auto &child : n->children)
            work.push_back(child.get());
    }
    return false;
}

} // namespace

TreeUndo::Place TreeUndo::place_of(NotebookDocument &doc, NoteNode *node)
{
    return {node->parent, index_in(owning_list(doc, node), node)};
}

void TreeUndo::forget_if_replaced() const
{
    if (_made_for == _generation)
        return;
    _done.clear();
    _undone.clear();
    _made_for = _generation;
}

void TreeUndo::push(Step step)
{
    forget_if_replaced();
    _undone.clear();
    _done.push_back(std::move(step));
}

bool TreeUndo::lacks_children_member(const NoteNode *parent)
{
    return parent && !parent->members.contains("children");
}

void TreeUndo::added(NotebookDocument &doc, NoteNode *node, bool made_children_member)
{
    push({node, std::nullopt, place_of(doc, node), nullptr, made_children_member, {}, false});
}

void TreeUndo::moved(NotebookDocument &doc, NoteNode *node, Place from, bool made_children_member)
{
    const Place to = place_of(doc, node);
    if (to.parent == from.parent && to.index == from.index)
        return; // nothing moved
    push({node, from, to, nullptr, made_children_member, {}, false});
}

void TreeUndo::deleted(std::unique_ptr<NoteNode> node, Place from)
{
    NoteNode *raw = node.get();
    push({raw, from, std::nullopt, std::move(node), false, {}, false});
}

void TreeUndo::renamed(NoteNode *node, std::vector<TextChange> texts)
{
    Step step{node, std::nullopt, std::nullopt, nullptr, false, {}, true};
    step.texts = std::move(texts);
    push(std::move(step));
}

void TreeUndo::texts_changed(std::vector<TextChange> changes)
{
    if (changes.empty())
        return;
    Step step{nullptr, std::nullopt, std::nullopt, nullptr, false, {}, true};
    step.texts = std::move(changes);
    push(std::move(step));
}

void TreeUndo::add_to_last(std::vector<TextChange> texts)
{
    forget_if_replaced();
    if (_done.empty())
        return;
    auto &mine = _done.back().texts;
    mine.insert(mine.end(), std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end()));
}

namespace {

// Puts the step's texts back (undo) or forward (redo) into the outcome's lists.
void apply_texts(const std::vector<TreeUndo::TextChange> &texts, bool redo, TreeUndo::Outcome &out)
{
    // Taken back in reverse, so that a text changed twice in one step ends as it began. A text edited since the
    // step stays as it is: the history gives back its own change, never an older copy over newer typing.
    auto put = [redo, &out](const TreeUndo::TextChange &c) {
        const std::string &from = redo ? c.before : c.after;
        const std::string &text = redo ? c.after : c.before;
        if (c.title ? c.node->title() != from : c.node->content() != from) {
            ++out.texts_kept;
            return;
        }
        if (c.title)
            c.node->set_title(text);
        else
            c.node->set_content(text);
        out.texts.push_back(c.node);
    };
    if (redo)
        std::for_each(texts.begin(), texts.end(), put);
    else
        std::for_each(texts.rbegin(), texts.rend(), put);
}

} // namespace

bool TreeUndo::can_undo() const
{
    forget_if_replaced();
    return !_done.empty();
}

bool TreeUndo::can_redo() const
{
    forget_if_replaced();
    return !_undone.empty();
}

TreeUndo::Outcome TreeUndo::stays(const NotebookDocument &doc, const Step &step)
{
    return {step.node, step.node && in_notebook(doc, step.node), {}, 0};
}

TreeUndo::Outcome TreeUndo::go(NotebookDocument &doc, Step &step, const std::optional<Place> &from,
                               const std::optional<Place> &to)
{
    if (from)
        step.held = detach(doc, step.node);
    if (!to)
        return {step.node, false, {}, 0};
    // The history is taken back in order, so the place's parent stands where it stood then; were it ever not in
    // the notebook (or inside the note itself), the note goes to the end of the top level rather than be lost.
    NoteNode *parent = to->parent;
    if (parent && (!in_notebook(doc, parent) || within(parent, step.node)))
        parent = nullptr;
    NodeList &list = parent ? parent->children : doc.notes;
    const std::size_t at = parent == to->parent ? std::min(to->index, list.size()) : list.size();
    if (parent)
        parent->insert_child(at, std::move(step.held));
    else
        doc.insert_note(at, std::move(step.held));
    return {step.node, true, {}, 0};
}

std::optional<TreeUndo::Outcome> TreeUndo::undo(NotebookDocument &doc)
{
    forget_if_replaced();
    if (_done.empty())
        return std::nullopt;
    Step step = std::move(_done.back());
    _done.pop_back();
    NoteNode *left = step.after ? step.after->parent : nullptr;
    Outcome out = step.texts_only ? stays(doc, step) : go(doc, step, step.after, step.before);
    if (step.made_children_member && left && left->children.empty())
        left->members.erase("children");
    apply_texts(step.texts, false, out);
    _undone.push_back(std::move(step));
    return out;
}

std::optional<TreeUndo::Outcome> TreeUndo::redo(NotebookDocument &doc)
{
    forget_if_replaced();
    if (_undone.empty())
        return std::nullopt;
    Step step = std::move(_undone.back());
    _undone.pop_back();
    Outcome out = step.texts_only ? stays(doc, step) : go(doc, step, step.before, step.after);
    apply_texts(step.texts, true, out);
    _done.push_back(std::move(step));
    return out;
}

const NoteNode *TreeUndo::leaving_on_undo() const
{
    forget_if_replaced();
    return !_done.empty() && !_done.back().texts_only && !_done.back().before ? _done.back().node : nullptr;
}

const NoteNode *TreeUndo::leaving_on_redo() const
{
    forget_if_replaced();
    return !_undone.empty() && !_undone.back().texts_only && !_undone.back().after ? _undone.back().node : nullptr;
}

bool TreeUndo::holds(AttachmentKind kind, const std::string &name) const
{
    forget_if_replaced();
    for (const auto *steps : {&_done, &_undone})
        for (const Step &s : *steps)
            if (s.held && subtree_lists(*s.held, kind, name))
                return true;
    return false;
}

void TreeUndo::clear()
{
    _done.clear();
    _undone.clear();
    _made_for = _generation;
}

// ---- the window's operations

void QuillstackApp::_tree_step(bool redo)
{
    if (redo ? !_tree_undo.can_redo() : !_tree_undo.can_undo())
        return;
    // The open note's edits go into it first: a note taken out comes back with them.
    _save_current_note();
    const NoteNode *leaving = redo ? _tree_undo.leaving_on_redo() : _tree_undo.leaving_on_undo();
    if (leaving && _current_node && within(_current_node, leaving))
        _enter_no_note_state();
    const auto out = redo ? _tree_undo.redo(_data) : _tree_undo.undo(_data);
    if (!out)
        return;
    if (!out->node) { // a step of texts over many notes
        if (!out->texts.empty())
            _modified = true;
        _after_texts_step(out->texts, out->texts_kept, redo);
        return;
    }
    _modified = true;
    _show_current_again(); // before another note is selected, which would flush the editor over the step's text
    _populate_tree(true);
    if (out->in_notebook)
        _select_node(out->node);
    if (!_search_var().isEmpty())
        _on_search(); // results that named notes now gone, or missed notes now back
}

void QuillstackApp::_tree_undo_step()
{
    _tree_step(false);
}

void QuillstackApp::_tree_redo_step()
{
    _tree_step(true);
}

QuillstackApp::EditTarget QuillstackApp::_edit_target() const
{
    const QWidget *focus = QApplication::focusWidget();
    if (!focus || focus->window() != this)
        focus = focusWidget(); // the window's own record while it is not the active one
    if (focus && (focus == tree || tree->isAncestorOf(focus)))
        return EditTarget::Tree;
    if (focus && (focus == editor || editor->isAncestorOf(focus)))
        return EditTarget::Editor;
    if (qobject_cast<const QLineEdit *>(focus))
        return EditTarget::Field;
    // A button clicked last (the arrows, add, delete) keeps the focus, and the step it made is the tree's.
    if (focus && qobject_cast<const QAbstractButton *>(focus) && isAncestorOf(focus))
        return EditTarget::Tree;
    return EditTarget::None;
}

void QuillstackApp::_edit_undo()
{
    switch (_edit_target()) {
    case EditTarget::Tree:
        _tree_undo_step();
        break;
    case EditTarget::Editor:
        if (!editor->isReadOnly()) // no note open: nothing of the editor's to take back
            editor->undo();
        break;
    case EditTarget::Field:
        if (auto *field = qobject_cast<QLineEdit *>(focusWidget()))
            field->undo();
        break;
    case EditTarget::None:
        break;
    }
}

void QuillstackApp::_edit_redo()
{
    switch (_edit_target()) {
    case EditTarget::Tree:
        _tree_redo_step();
        break;
    case EditTarget::Editor:
        if (!editor->isReadOnly())
            editor->redo();
        break;
    case EditTarget::Field:
        if (auto *field = qobject_cast<QLineEdit *>(focusWidget()))
            field->redo();
        break;
    case EditTarget::None:
        break;
    }
}

// Cut, Copy, Paste and Select all do what the focused widget's own keys do there.
void QuillstackApp::_edit_cut()
{
    if (_edit_target() == EditTarget::Editor && !editor->isReadOnly())
        editor->cut();
    else if (auto *field = qobject_cast<QLineEdit *>(focusWidget()); field && _edit_target() == EditTarget::Field)
        field->cut();
}

void QuillstackApp::_edit_copy()
{
    switch (_edit_target()) {
    case EditTarget::Editor:
        if (!_on_copy()) // objects go to the object clipboard, as with Ctrl+C
            editor->copy();
        break;
    case EditTarget::Field:
        if (auto *field = qobject_cast<QLineEdit *>(focusWidget()))
            field->copy();
        break;
    case EditTarget::Tree:
        if (QTreeWidgetItem *item = tree->currentItem()) // the row's title, as the tree's own Ctrl+C
            QApplication::clipboard()->setText(item->text(0));
        break;
    case EditTarget::None:
        break;
    }
}

void QuillstackApp::_edit_paste()
{
    if (_edit_target() == EditTarget::Editor) {
        if (!_on_paste()) // as Ctrl+V: the object clipboard first, then the system clipboard's text
            editor->paste();
    } else if (auto *field = qobject_cast<QLineEdit *>(focusWidget()); field && _edit_target() == EditTarget::Field) {
        field->paste();
    }
}

void QuillstackApp::_edit_select_all()
{
    if (_edit_target() == EditTarget::Editor)
        editor->selectAll();
    else if (auto *field = qobject_cast<QLineEdit *>(focusWidget()); field && _edit_target() == EditTarget::Field)
        field->selectAll();
}

void QuillstackApp::_update_edit_menu()
{
    bool can_undo = false, can_redo = false, can_cut = false, can_copy = false, can_paste = false, can_all = false;
    switch (_edit_target()) {
    case EditTarget::Tree:
        can_undo = _tree_undo.can_undo();
        can_redo = _tree_undo.can_redo();
        can_copy = tree->currentItem() != nullptr;
        break;
    case EditTarget::Editor: {
        const bool writable = !editor->isReadOnly();
        const bool selected = editor->textCursor().hasSelection();
        can_undo = writable && editor->document()->isUndoAvailable();
        can_redo = writable && editor->document()->isRedoAvailable();
        can_cut = writable && selected;
        can_copy = selected;
        can_paste = writable;
        can_all = !editor->document()->isEmpty();
        break;
    }
    case EditTarget::Field:
        if (auto *field = qobject_cast<QLineEdit *>(focusWidget())) {
            can_undo = field->isUndoAvailable();
            can_redo = field->isRedoAvailable();
            can_cut = !field->isReadOnly() && field->hasSelectedText();
            can_copy = field->hasSelectedText();
            can_paste = !field->isReadOnly();
            can_all = !field->text().isEmpty();
        }
        break;
    case EditTarget::None:
        break;
    }
    _action_undo->setEnabled(can_undo);
    _action_redo->setEnabled(can_redo);
    _action_cut->setEnabled(can_cut);
    _action_copy->setEnabled(can_copy);
    _action_paste->setEnabled(can_paste);
    _action_select_all->setEnabled(can_all);
}

} // namespace tessary
