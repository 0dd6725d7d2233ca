// Dragging notes in the tree: onto a note makes it that note's last sub-note, between two notes places it there.
// The notebook is moved by the window and the tree rebuilt; the view itself never moves or removes a row.
#include "app/quillstack_app.h"

#include <QDropEvent>
#include <QTreeWidget>

#include <algorithm>

namespace tessary {

void QuillstackApp::_init_tree_drag()
{
    tree->setDragEnabled(true);
    tree->setAcceptDrops(true);
    tree->viewport()->setAcceptDrops(true);
    tree->setDragDropMode(QAbstractItemView::DragDrop);
    // A drop answered as a copy: the view then leaves its rows alone (a move would make it remove the dragged one).
    tree->setDefaultDropAction(Qt::CopyAction);
    tree->setDropIndicatorShown(true);
    tree->viewport()->installEventFilter(this);
}

std::optional<std::pair<NoteNode *, DropPlace>> QuillstackApp::_drop_target(const QPoint &pos) const
{
    QTreeWidgetItem *item = tree->itemAt(pos);
    NoteNode *target = _note_of(item);
    if (!target)
        return std::nullopt;
    // The same bands as the view's own drop indicator: a thin strip at the top and bottom of a row is "between".
    const QRect r = tree->visualItemRect(item);
    const int margin = std::clamp(static_cast<int>(r.height() / 5.5), 2, 12);
    DropPlace place = DropPlace::Onto;
    if (pos.y() - r.top() < margin)
        place = DropPlace::Above;
    else if (r.bottom() - pos.y() < margin)
        place = DropPlace::Below;
    // With the A-Z view on, the order among siblings is not the user's to choose.
    if (_sort_active && place != DropPlace::Onto)
        return std::nullopt;
    return std::pair{target, place};
}

bool QuillstackApp::_can_drop(const NoteNode *node, const NoteNode *target) const
{
    if (!node || !target || node == target)
        return false;
    for (const NoteNode *p = target->parent; p; p = p->parent)
        if (p == node)
            return false; // never into its own subtree
    return true;
}

bool QuillstackApp::_drop_node(NoteNode *node, NoteNode *target, DropPlace place)
{
    if (!_can_drop(node, target) || !_find_parent_list(node) || !_find_parent_list(target))
        return false;
    if (_sort_active && place != DropPlace::Onto)
        return false;
    const TreeUndo::Place from = TreeUndo::place_of(_data, node);
    const bool fresh = place == DropPlace::Onto && TreeUndo::lacks_children_member(target);
    // Only a move to another parent changes the paths links spell.
    const NoteNode *new_parent = place == DropPlace::Onto ? target : target->parent;
    const std::vector<LinkSite> links =
        new_parent != node->parent ? _links_before_change(node) : std::vector<LinkSite>{};
    std::unique_ptr<NoteNode> moved = detach(_data, node);
    if (place == DropPlace::Onto) {
        target->append_child(std::move(moved));
    } else {
        const std::size_t at = index_in(owning_list(_data, target), target) + (place == DropPlace::Below ? 1 : 0);
        if (target->parent)
            target->parent->insert_child(at, std::move(moved));
        else
            _data.insert_note(at, std::move(moved));
    }
    _tree_undo.moved(_data, node, from, fresh);
    _modified = true;
    _populate_tree(true);
    if (QTreeWidgetItem *item = _item_of(node)) {
        tree->setCurrentItem(item);
        for (QTreeWidgetItem *p = item->parent(); p; p = p->parent())
            p->setExpanded(true);
        tree->scrollToItem(item);
    }
    // Asked with the note shown at its new place.
    _tree_undo.add_to_last(_offer_link_updates(node, links));
    return true;
}

bool QuillstackApp::_on_tree_drag_event(QEvent *event)
{
    auto *drag = static_cast<QDropEvent *>(event);
    // Only notes of this tree are dragged here; files and text from elsewhere are not taken.
    if (drag->source() != tree) {
        drag->ignore();
        return true;
    }
    NoteNode *node = _selected_node(); // the press that started the drag selected it
    auto target = _drop_target(drag->position().toPoint());
    const bool can = target && _can_drop(node, target->first);
    if (event->type() == QEvent::DragEnter)
        return false; // the view takes the drag on and starts drawing its indicator
    if (event->type() == QEvent::DragMove) {
        if (can)
            return false; // the view draws the indicator where the drop would go
        drag->ignore();
        return true;
    }
    if (!can) {
        drag->ignore();
        return true;
    }
    drag->setDropAction(Qt::CopyAction);
    drag->accept();
    // Moved once the drag has ended: the rebuild must not pull the rows from under the view's running drag.
    NoteNode *onto = target->first;
    const DropPlace place = target->second;
    QMetaObject::invokeMethod(
        this, [this, node, onto, place] { _drop_node(node, onto, place); }, Qt::QueuedConnection);
    return true;
}

} // namespace tessary
