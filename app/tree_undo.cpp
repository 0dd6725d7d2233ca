// The notes tree's undo history, and the window's undo and redo: of the tree when it has the focus, else of the
// editor (the Edit menu and the tree's keys).
#include "app/tree_undo.h"

#include "app/quillstack_app.h"

#include <QAbstractButton>
#include <QApplication>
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

void TreeUndo::add_to_last(std::vector<TextChange> texts)
{
    forget_if_replaced();
    if (_done.empty())
        return;
    auto &mine = _done.back().texts;
    mine.insert(mine.end(), std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end()));
}

namespace {

void apply_texts(const std::vector<TreeUndo::TextChange> &texts, bool redo)
{
    // Taken back in reverse, so that a text changed twice in one step ends as it began. A text edited since the
    // step stays as it is: the history gives back its own change, never an older copy over newer typing.
    auto put = [redo](const TreeUndo::TextChange &c) {
        const std::string &from = redo ? c.before : c.after;
        const std::string &text = redo ? c.after : c.before;
        if (c.title) {
            if (c.node->title() == from)
                c.node->set_title(text);
        } else if (c.node->content() == from) {
            c.node->set_content(text);
        }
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

TreeUndo::Outcome TreeUndo::go(NotebookDocument &doc, Step &step, const std::optional<Place> &from,
                               const std::optional<Place> &to)
{
    if (from)
        step.held = detach(doc, step.node);
    if (!to)
        return {step.node, false};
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
    return {step.node, true};
}

std::optional<TreeUndo::Outcome> TreeUndo::undo(NotebookDocument &doc)
{
    forget_if_replaced();
    if (_done.empty())
        return std::nullopt;
    Step step = std::move(_done.back());
    _done.pop_back();
    NoteNode *left = step.after ? step.after->parent : nullptr;
    const Outcome out =
        step.texts_only ? Outcome{step.node, in_notebook(doc, step.node)} : go(doc, step, step.after, step.before);
    if (step.made_children_member && left && left->children.empty())
        left->members.erase("children");
    apply_texts(step.texts, false);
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
    const Outcome out =
        step.texts_only ? Outcome{step.node, in_notebook(doc, step.node)} : go(doc, step, step.before, step.after);
    apply_texts(step.texts, true);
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

void QuillstackApp::_edit_key(bool redo)
{
    // Only the tree's side: a key that reaches the window from elsewhere (a read-only editor) does what it did.
    if (_edit_target() == EditTarget::Tree)
        _tree_step(redo);
}

void QuillstackApp::_update_edit_menu()
{
    bool can_undo = false, can_redo = false;
    switch (_edit_target()) {
    case EditTarget::Tree:
        can_undo = _tree_undo.can_undo();
        can_redo = _tree_undo.can_redo();
        break;
    case EditTarget::Editor:
        can_undo = !editor->isReadOnly() && editor->document()->isUndoAvailable();
        can_redo = !editor->isReadOnly() && editor->document()->isRedoAvailable();
        break;
    case EditTarget::Field:
        if (auto *field = qobject_cast<QLineEdit *>(focusWidget())) {
            can_undo = field->isUndoAvailable();
            can_redo = field->isRedoAvailable();
        }
        break;
    case EditTarget::None:
        break;
    }
    _action_undo->setEnabled(can_undo);
    _action_redo->setEnabled(can_redo);
}

} // namespace tessary
