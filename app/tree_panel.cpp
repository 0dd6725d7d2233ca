// The notes tree: rebuilding, title paths and tree state, add/rename/delete/move, A-Z sorting, context menu.
#include "app/menu_keys.h"
#include "app/quillstack_app.h"
#include "app/ui_text.h"

#include "notebook/output_limit.h"
#include "notebook/secrets.h"
#include "notebook/strings.h"
#include "platform/qt_text.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTreeWidget>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

namespace tessary {

namespace {

QString row_text(const NoteNode *node)
{
    return node->title().empty() ? QString::fromUtf8(UNTITLED) : to_qstring(node->title());
}

// A row of the tree: its note, and as its text the note's title, taken when the row is drawn, until a text is set
// on it (a rename shows the title as typed). A rebuild then copies no text: one allocation per row.
class NoteItem final : public QTreeWidgetItem
{
public:
    static constexpr int TYPE = QTreeWidgetItem::UserType + 1;
    NoteItem(NoteNode *n, std::size_t i) : QTreeWidgetItem(TYPE), node(n), row(i) {}
    NoteItem(QTreeWidgetItem *parent, NoteNode *n, std::size_t i) : QTreeWidgetItem(parent, TYPE), node(n), row(i) {}

    QVariant data(int column, int role) const override
    {
        if (column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole) && !_own_text)
            return row_text(node);
        return QTreeWidgetItem::data(column, role);
    }
    void setData(int column, int role, const QVariant &value) override
    {
        if (column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole))
            _own_text = true;
        QTreeWidgetItem::setData(column, role, value);
    }

    NoteNode *const node;
    const std::size_t row; // its index in the window's _tree_map

private:
    bool _own_text = false;
};

// The title paths of a few notes, each read from its own ancestors: a tree state names only the open notes and
// the selection, and building every note's path costs a big notebook far more than that. Refused (OutputTooLarge)
// exactly when title_paths would refuse the whole notebook's paths, so a tree too deep for them still gets none.
class FewPaths
{
public:
    explicit FewPaths(const NotebookDocument &doc)
    {
        std::size_t total = 0;
        for (const TreeEntry &e : tree_order(doc))
            total += (static_cast<std::size_t>(e.depth) + 1) * sizeof(std::string) + e.node->title().size();
        check_output_size(total);
        _tops.reserve(doc.notes.size());
        for (const auto &top : doc.notes)
            _tops.insert(top.get());
    }

    TitlePath operator()(const NoteNode *node) const
    {
        TitlePath path;
        const NoteNode *top = node;
        for (const NoteNode *n = node; n; n = n->parent) {
            path.push_back(n->title());
            top = n;
        }
        if (!_tops.contains(top))
            return TitlePath{node->title()}; // not in the notebook: its own title
        std::reverse(path.begin(), path.end());
        return path;
    }

private:
    std::unordered_set<const NoteNode *> _tops;
};

// Opens every ancestor and scrolls the item into view.
void show_item(QTreeWidget *tree, QTreeWidgetItem *item)
{
    for (QTreeWidgetItem *p = item->parent(); p; p = p->parent())
        p->setExpanded(true);
    tree->scrollToItem(item);
}

} // namespace

TitlePath QuillstackApp::_node_path(const NoteNode *node) const
{
    return node_path(_data, node);
}

NoteNode *QuillstackApp::_note_of(const QTreeWidgetItem *item)
{
    return item && item->type() == NoteItem::TYPE ? static_cast<const NoteItem *>(item)->node : nullptr;
}

NoteNode *QuillstackApp::_selected_node() const
{
    const QList<QTreeWidgetItem *> selected = tree->selectedItems();
    return selected.isEmpty() ? nullptr : _note_of(selected.first());
}

QTreeWidgetItem *QuillstackApp::_item_of(const NoteNode *node)
{
    for (std::size_t i = 0; i < _tree_map.size(); ++i)
        if (_tree_map[i].second == node)
            return _row_item(i);
    return nullptr;
}

bool QuillstackApp::_row_open(std::size_t i) const
{
    const QTreeWidgetItem *item = _tree_map[i].first;
    return item ? item->isExpanded() : _tree_rows[i].open;
}

QTreeWidgetItem *QuillstackApp::_row_item(std::size_t i)
{
    if (!_tree_map[i].first) {
        // The nearest ancestor with a row, then each level's rows down to this one.
        std::vector<std::size_t> chain;
        for (std::size_t k = _tree_rows[i].parent; !_tree_map[k].first; k = _tree_rows[k].parent)
            chain.push_back(k);
        _make_child_rows(chain.empty() ? _tree_rows[i].parent : _tree_rows[chain.back()].parent);
        for (auto k = chain.rbegin(); k != chain.rend(); ++k)
            _make_child_rows(*k);
    }
    return _tree_map[i].first;
}

void QuillstackApp::_make_child_rows(std::size_t first)
{
    // A list of work, not recursion: a notebook may be nested a hundred thousand levels deep.
    const bool was_making = std::exchange(_making_rows, true);
    std::vector<std::size_t> work{first};
    while (!work.empty()) {
        const std::size_t i = work.back();
        work.pop_back();
        if (_tree_rows[i].children_made)
            continue;
        _tree_rows[i].children_made = true;
        QTreeWidgetItem *parent = _tree_map[i].first;
        QList<QTreeWidgetItem *> rows;
        for (std::size_t j = i + 1; j < _tree_rows[i].end; j = _tree_rows[j].end) {
            auto *item = new NoteItem(_tree_map[j].second, j);
            if (_tree_rows[j].end > j + 1)
                item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
            _tree_map[j].first = item;
            rows.append(item);
        }
        parent->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
        parent->addChildren(rows); // at once: one insertion into the view
        for (QTreeWidgetItem *row : rows) {
            const std::size_t j = static_cast<NoteItem *>(row)->row;
            if (_tree_rows[j].open) {
                row->setExpanded(true);
                work.push_back(j);
            }
        }
    }
    _making_rows = was_making;
}

void QuillstackApp::_on_tree_expanded(QTreeWidgetItem *item)
{
    if (!_making_rows && item && item->type() == NoteItem::TYPE)
        _make_child_rows(static_cast<NoteItem *>(item)->row);
}

void QuillstackApp::_enter_no_note_state()
{
    _current_node = nullptr;
    // Nothing of the note shown before stays on view, nor in an undo history that could carry it into the next.
    QTextDocument *doc = editor->document();
    _loading = true;
    _url_after.stop();
    doc->setUndoRedoEnabled(false);
    QTextCursor all(doc);
    all.select(QTextCursor::Document);
    all.removeSelectedText();
    all.setBlockCharFormat(QTextCharFormat());
    editor->setCurrentCharFormat(QTextCharFormat());
    doc->setUndoRedoEnabled(true);
    doc->setModified(false);
    _loading = false;
    _tk_images.clear();
    _img_index.clear();
    _url_highlighter->update_ranges({});
    editor->setReadOnly(true);
    _title_var->setText(qt("lbl_select_note"));
}

void QuillstackApp::_populate_tree(bool restore_state, bool collapse_all)
{
    // The notebook as the caller left it: the old rows' flags are taken by the paths of their notes now, so moved
    // notes keep theirs; the same paths then place the flags on the new rows.
    std::vector<TreeEntry> order = tree_order(_data);
    std::vector<TitlePath> paths;
    std::set<TitlePath> expanded;
    TitlePath selected;
    if (restore_state) {
        paths = title_paths(order);
        std::unordered_map<const NoteNode *, std::size_t> index;
        index.reserve(order.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            index.emplace(order[i].node, i);
        auto path_of = [&](const NoteNode *node) {
            auto it = index.find(node);
            return it != index.end() ? paths[it->second] : TitlePath{node->title()}; // gone: its own title
        };
        for (std::size_t i = 0; i < _tree_map.size(); ++i)
            if (_row_open(i))
                expanded.insert(path_of(_tree_map[i].second));
        if (NoteNode *sel = _selected_node())
            selected = path_of(sel);
    }

    _clear_tree();

    const std::size_t count = order.size();
    _tree_map.reserve(count);
    _tree_rows.resize(count);
    QList<QTreeWidgetItem *> tops;
    std::vector<std::size_t> chain; // the indices of the open chain of notes by depth
    for (std::size_t i = 0; i < count; ++i) {
        const TreeEntry &e = order[i];
        auto depth = static_cast<std::size_t>(e.depth);
        for (std::size_t k = depth; k < chain.size(); ++k)
            _tree_rows[chain[k]].end = i;
        chain.resize(depth);
        TreeRow &r = _tree_rows[i];
        r.parent = depth == 0 ? i : chain.back();
        r.open = !collapse_all && (restore_state ? expanded.contains(paths[i]) : depth == 0);
        chain.push_back(i);
        _tree_depth = std::max(_tree_depth, depth);
        // A row where it can be seen: at the top level, or below an open row.
        QTreeWidgetItem *item = nullptr;
        if (depth == 0) {
            item = new NoteItem(e.node, i);
            tops.append(item);
        } else if (QTreeWidgetItem *parent = _tree_map[r.parent].first; parent && _tree_rows[r.parent].open) {
            item = new NoteItem(parent, e.node, i);
            _tree_rows[r.parent].children_made = true;
        }
        _tree_map.emplace_back(item, e.node);
    }
    for (std::size_t k : chain)
        _tree_rows[k].end = count;
    for (std::size_t i = 0; i < count; ++i) {
        TreeRow &r = _tree_rows[i];
        if (_tree_map[i].first && !r.children_made && r.end > i + 1)
            _tree_map[i].first->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator); // made once opened
        r.children_made = r.children_made || r.end == i + 1;
    }
    // Built detached and added at once: one layout instead of one per row.
    tree->addTopLevelItems(tops);

    for (std::size_t i = 0; i < count; ++i)
        if (_tree_map[i].first && _tree_rows[i].open)
            _tree_map[i].first->setExpanded(true);
    if (restore_state && !selected.empty()) {
        for (std::size_t i = 0; i < count; ++i) {
            if (paths[i] == selected) {
                QTreeWidgetItem *item = _row_item(i);
                tree->setCurrentItem(item);
                show_item(tree, item);
                break;
            }
        }
    }
}

void QuillstackApp::_clear_tree()
{
    // An item's own destructor recurses once per level, which a notebook nested a hundred thousand levels deep
    // would not survive: such a tree comes out of the view in one step and is freed from the deepest rows up.
    if (_tree_depth < 1000) {
        tree->clear();
        _tree_map.clear();
        _tree_rows.clear();
        _tree_depth = 0;
        return;
    }
    const QList<QTreeWidgetItem *> tops = tree->invisibleRootItem()->takeChildren();
    for (auto it = _tree_map.rbegin(); it != _tree_map.rend(); ++it)
        if (it->first)
            qDeleteAll(it->first->takeChildren());
    qDeleteAll(tops);
    tree->clear();
    _tree_map.clear();
    _tree_rows.clear();
    _tree_depth = 0;
}

TreeState QuillstackApp::_get_tree_state() const
{
    TreeState state;
    const FewPaths path_of(_data);
    for (std::size_t i = 0; i < _tree_map.size(); ++i)
        if (_row_open(i))
            state.expanded.push_back(path_of(_tree_map[i].second));
    if (NoteNode *sel = _selected_node())
        state.selected = path_of(sel);
    return state;
}

Json QuillstackApp::_tree_state_record() const
{
    TreeState state;
    try {
        state = _get_tree_state();
    } catch (const OutputTooLarge &) {
        return tree_state_to_json(TreeState{});
    } catch (const std::bad_alloc &) {
        return tree_state_to_json(TreeState{});
    }
    // An encrypted notebook's titles never reach the disk in the clear.
    return _password ? keyed_tree_state_to_json(state, *_password) : tree_state_to_json(state);
}

TreeState QuillstackApp::_resolve_tree_state(TreeState state) const
{
    if (!state.keyed)
        return state;
    try {
        return keyed_tree_state_from_json(*state.keyed, password_or_empty(_password), _data);
    } catch (const OutputTooLarge &) {
        return TreeState{};
    } catch (const std::bad_alloc &) {
        return TreeState{};
    }
}

void QuillstackApp::_restore_tree_state(const TreeState &state)
{
    // The state's paths as a tree of titles, walked beside the rows (those of the notebook as it is: each caller
    // has just rebuilt them): only the notes on one of its paths are compared with it, every other row is closed.
    // Building every note's title path cost a big notebook a hundred times more.
    struct Step
    {
        std::map<std::string, std::size_t, std::less<>> next;
        bool open = false;
        bool selected = false;
    };
    std::vector<Step> steps(1);
    auto step_for = [&steps](auto first, auto last) {
        std::size_t at = 0;
        for (; first != last; ++first) {
            auto found = steps[at].next.find(*first);
            if (found != steps[at].next.end()) {
                at = found->second;
                continue;
            }
            const std::size_t added = steps.size();
            steps[at].next.emplace(*first, added);
            steps.emplace_back();
            at = added;
        }
        return at;
    };
    for (const TitlePath &p : state.expanded)
        if (!p.empty())
            steps[step_for(p.begin(), p.end())].open = true;
    if (!state.selected.empty()) {
        steps[step_for(state.selected.begin(), state.selected.end())].selected = true;
        for (auto end = state.selected.begin() + 1; end != state.selected.end(); ++end)
            steps[step_for(state.selected.begin(), end)].open = true; // the selected note's ancestors
    }
    constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    std::vector<std::size_t> step_of(_tree_map.size(), NONE);
    // Every flag first, so that rows made as their parents open already open as the state says.
    std::vector<std::size_t> selected;
    for (std::size_t i = 0; i < _tree_map.size(); ++i) {
        const std::size_t parent = _tree_rows[i].parent;
        const std::size_t from = parent == i ? 0 : step_of[parent];
        std::size_t at = NONE;
        if (from != NONE) {
            auto found = steps[from].next.find(_tree_map[i].second->title());
            if (found != steps[from].next.end())
                at = found->second;
        }
        step_of[i] = at;
        _tree_rows[i].open = at != NONE && steps[at].open;
        if (at != NONE && steps[at].selected)
            selected.push_back(i);
    }
    auto next_selected = selected.begin();
    // By index: loading a note can write the notebook but never rebuilds the tree.
    for (std::size_t i = 0; i < _tree_map.size(); ++i) {
        if (QTreeWidgetItem *item = _tree_map[i].first)
            item->setExpanded(_tree_rows[i].open);
        if (next_selected != selected.end() && *next_selected == i) {
            ++next_selected;
            QTreeWidgetItem *item = _row_item(i);
            tree->setCurrentItem(item);
            show_item(tree, item);
            _load_note(_tree_map[i].second);
        }
    }
}

std::unique_ptr<NoteNode> QuillstackApp::_new_node(const std::string &title)
{
    _data.set_last_note(_data.last_note() + 1);
    return NoteNode::make_new(title);
}

void QuillstackApp::_add_note()
{
    auto title = _prompts->text(this, qt("dlg_note_new"), qt("dlg_note_new_title"), qt("dlg_note_new_default"));
    if (!title)
        return;
    NoteNode *node = _data.append_note(_new_node(to_utf8(*title)));
    _tree_undo.added(_data, node);
    _populate_tree(true);
    _select_node(node);
    _modified = true;
}

void QuillstackApp::_add_child()
{
    NoteNode *parent = _selected_node();
    if (!parent) {
        _prompts->warning(this, qt("warn_title"), qt("dlg_select_parent"));
        return;
    }
    auto title = _prompts->text(this, qt("dlg_child_new"), qt("dlg_note_new_title"), qt("dlg_child_new_default"));
    if (!title)
        return;
    const bool fresh = TreeUndo::lacks_children_member(parent);
    NoteNode *node = parent->append_child(_new_node(to_utf8(*title)));
    _tree_undo.added(_data, node, fresh);
    _populate_tree(true);
    _select_node(node);
    _modified = true;
}

void QuillstackApp::_rename_note()
{
    NoteNode *node = _selected_node();
    if (!node)
        return;
    auto title = _prompts->text(this, qt("dlg_rename"), qt("dlg_rename_label"), to_qstring(node->title()));
    if (!title)
        return;
    const std::vector<LinkSite> links = _links_before_change(node);
    std::string before = node->title();
    node->set_title(to_utf8(*title));
    // As typed: an emptied title shows empty until the next rebuild or load.
    if (QTreeWidgetItem *item = tree->selectedItems().value(0))
        item->setText(0, *title);
    _title_var->setText(*title);
    _modified = true;
    // The links that named the note follow it when the user says so, as one step with the rename.
    std::vector<TreeUndo::TextChange> texts = _offer_link_updates(node, links);
    if (texts.empty())
        return;
    texts.insert(texts.begin(), {node, true, std::move(before), node->title()});
    _tree_undo.renamed(node, std::move(texts));
    _title_var->setText(*title);
}

void QuillstackApp::_delete_note()
{
    NoteNode *node = _selected_node();
    if (!node)
        return;
    QString msg = to_qstring(t("dlg_delete_msg", {{"title", node->title()}}));
    if (!_prompts->yes_no_default_no(this, qt("dlg_delete_title"), msg))
        return;
    if (!_find_parent_list(node))
        return;
    // The open note's edits go into it first, so that an undo brings the note back as it was left.
    _save_current_note();
    const TreeUndo::Place from = TreeUndo::place_of(_data, node);
    std::unique_ptr<NoteNode> removed = detach(_data, node);
    _enter_no_note_state();
    _search_entry->clear(); // results that may name the removed notes go with them
    _populate_tree(true);
    // Kept by the history (with its attachment files) for an undo, after the rebuild that read its title.
    _tree_undo.deleted(std::move(removed), from);
    _modified = true;
}

void QuillstackApp::_select_node(NoteNode *node)
{
    QTreeWidgetItem *item = _item_of(node);
    if (!item)
        return;
    tree->setCurrentItem(item);
    show_item(tree, item);
    _load_note(node);
}

void QuillstackApp::_on_tree_select()
{
    if (NoteNode *node = _selected_node())
        _load_note(node);
}

void QuillstackApp::_tree_context(const QPoint &pos)
{
    if (QTreeWidgetItem *item = tree->itemAt(pos))
        tree->setCurrentItem(item);
    QMenu menu(this);
    menu.setTearOffEnabled(false);
    QAction *child = menu.addAction(qt("ctx_new_child"));
    QAction *rename = menu.addAction(qt("ctx_rename"));
    QAction *remove = menu.addAction(qt("ctx_delete"));
    // The keys the window and the tree have for them, shown only.
    rename->setShortcut(Qt::Key_F2);
    remove->setShortcut(QKeySequence::Delete);
    for (QAction *a : {rename, remove})
        a->setShortcutContext(Qt::WidgetShortcut);
    give_mnemonics(&menu);
    QAction *chosen = _prompts->popup_menu(menu, tree->viewport()->mapToGlobal(pos));
    if (chosen == child)
        _add_child();
    else if (chosen == rename)
        _rename_note();
    else if (chosen == remove)
        _delete_note();
}

std::optional<std::pair<NodeList *, std::size_t>> QuillstackApp::_find_parent_list(NoteNode *node)
{
    if (!node)
        return std::nullopt;
    // The very note must be reachable from the notebook's top-level list through its parents.
    const NoteNode *top = node;
    while (top->parent)
        top = top->parent;
    if (index_in(_data.notes, top) == _data.notes.size())
        return std::nullopt;
    NodeList &list = owning_list(_data, node);
    std::size_t i = index_in(list, node);
    if (i == list.size())
        return std::nullopt;
    return std::pair{&list, i};
}

void QuillstackApp::_move_node(MoveDirection direction)
{
    NoteNode *node = _selected_node();
    auto where = _find_parent_list(node);
    if (!node || !where)
        return;
    auto [list, i] = *where;
    const TreeUndo::Place from = TreeUndo::place_of(_data, node);
    // Only a move to another parent changes the paths links spell.
    const bool reparents =
        (direction == MoveDirection::Left && list != &_data.notes) || (direction == MoveDirection::Right && i > 0);
    const std::vector<LinkSite> links = reparents ? _links_before_change(node) : std::vector<LinkSite>{};
    bool fresh = false; // the note moved under gains its list of sub-notes
    switch (direction) {
    case MoveDirection::Up:
        if (i > 0)
            std::swap((*list)[i - 1], (*list)[i]);
        break;
    case MoveDirection::Down:
        if (i + 1 < list->size())
            std::swap((*list)[i], (*list)[i + 1]);
        break;
    case MoveDirection::Left: {
        if (list == &_data.notes)
            return; // nothing changes at all
        NoteNode *parent = node->parent;
        NodeList &grand = owning_list(_data, parent);
        std::size_t j = index_in(grand, parent);
        std::unique_ptr<NoteNode> owned = detach(_data, node);
        if (parent->parent)
            parent->parent->insert_child(j + 1, std::move(owned));
        else
            _data.insert_note(j + 1, std::move(owned));
        break;
    }
    case MoveDirection::Right:
        if (i > 0) {
            NoteNode *before = (*list)[i - 1].get();
            fresh = TreeUndo::lacks_children_member(before);
            before->append_child(detach(_data, node));
        }
        break;
    }
    _tree_undo.moved(_data, node, from, fresh); // a step only where the note changed place
    _modified = true;
    _populate_tree(true);
    if (QTreeWidgetItem *item = _item_of(node)) {
        tree->setCurrentItem(item);
        show_item(tree, item);
    }
    // Asked with the note shown at its new place.
    _tree_undo.add_to_last(_offer_link_updates(node, links));
}

bool QuillstackApp::_on_tree_key(QKeyEvent *e)
{
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::NoModifier && e->key() == Qt::Key_Delete) {
        _delete_note(); // asks first
        return true;
    }
    if (e->key() == Qt::Key_Asterisk) {
        // The view opens the whole branch under the current row, walking the rows it finds: all of them first.
        if (QTreeWidgetItem *item = tree->currentItem(); item && item->type() == NoteItem::TYPE) {
            const std::size_t first = static_cast<NoteItem *>(item)->row;
            for (std::size_t k = first; k < _tree_rows[first].end; ++k)
                _make_child_rows(k);
        }
        return false;
    }
    // Undo and redo of the tree's own steps while it has the focus (the editor keeps its own).
    if (mods == Qt::ControlModifier && e->key() == Qt::Key_Z) {
        _tree_undo_step();
        return true;
    }
    if ((mods == (Qt::ControlModifier | Qt::ShiftModifier) && e->key() == Qt::Key_Z) ||
        (mods == Qt::ControlModifier && e->key() == Qt::Key_Y)) {
        _tree_redo_step();
        return true;
    }
    if (mods != Qt::AltModifier)
        return false;
    switch (e->key()) {
    case Qt::Key_Up:
        _move_node(MoveDirection::Up);
        return true;
    case Qt::Key_Down:
        _move_node(MoveDirection::Down);
        return true;
    case Qt::Key_Left:
        _move_node(MoveDirection::Left);
        return true;
    case Qt::Key_Right:
        _move_node(MoveDirection::Right);
        return true;
    default:
        return false;
    }
}

void QuillstackApp::_sort_recursive(NodeList &list)
{
    sort_recursive(list);
}

void QuillstackApp::_toggle_sort()
{
    if (!_sort_active) {
        _original_order = OriginalOrder{_data_generation, record_order(_data)};
        _sort_recursive(_data.notes);
        _sort_active = true;
        _sort_btn->setText(QStringLiteral("A-Z ✓"));
        _sort_btn->setFlat(false);
        _sort_btn->setChecked(true);
    } else {
        // A notebook loaded since switching on keeps its own order.
        if (_original_order && _original_order->generation == _data_generation)
            restore_order(_data, _original_order->lists);
        _original_order.reset();
        _sort_active = false;
        _sort_btn->setText(QStringLiteral("A-Z"));
        _sort_btn->setFlat(true);
        _sort_btn->setChecked(false);
    }
    _populate_tree(true);
}

} // namespace tessary
