// The "go to note" list: the ranking is the core's (notebook/note_links.cpp); this is its window.
#include "app/goto_note.h"

#include "app/quillstack_app.h"
#include "app/ui_text.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace tessary {

namespace {
// Turns a typed query into a chosen note. QuillstackApp::_goto_note makes the dialog once and
// calls start, which builds a ranking over the notebook and fills the list. Each change of the
// query refills it, while the event filter lets keys typed in the field move the row. Choosing a
// row hides the dialog and emits the note's pointer, which the window selects only if the notebook
// generation is still the one noted at the start.
constexpr int NODE_ROLE = Qt::UserRole + 1;
}

GotoNote::GotoNote(QWidget *parent) : QDialog(parent), _query(new QLineEdit(this)), _list(new QListWidget(this))
{
    setWindowTitle(qt("dlg_goto_title"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(_query);
    layout->addWidget(_list);
    _query->setPlaceholderText(qt("dlg_goto_placeholder"));
    _query->setClearButtonEnabled(true);
    _query->setAccessibleName(qt("dlg_goto_title"));
    _list->setAccessibleName(qt("dlg_goto_title"));
    _query->installEventFilter(this);
    _list->setFocusPolicy(Qt::NoFocus); // the keys stay in the field; Up and Down move the list's row
    _list->setUniformItemSizes(true);
    connect(_query, &QLineEdit::textChanged, this, [this] { _refill(); });
    // A style that activates on a single click sends both signals for it; the second call finds
    // the list emptied and returns.
    connect(_list, &QListWidget::itemActivated, this, [this] { choose_current(); });
    connect(_list, &QListWidget::itemClicked, this, [this] { choose_current(); });
    resize(520, 360);
}

void GotoNote::start(const NotebookDocument &doc)
{
    setWindowTitle(qt("dlg_goto_title"));
    _query->setPlaceholderText(qt("dlg_goto_placeholder"));
    _ranking = std::make_unique<TitleRanking>(doc);
    // Silenced so that clearing an old query does not fill the list twice; the direct _refill
    // below also covers a query that was already empty.
    _query->blockSignals(true);
    _query->clear();
    _query->blockSignals(false);
    _refill();
    // Centred across the parent, the top edge about a sixth of the way down: in a parent 900 high,
    // 449 - 300 = 149.
    if (auto *p = parentWidget())
        move(p->geometry().center() - QPoint(width() / 2, p->height() / 3));
    show();
    raise();
    activateWindow();
    _query->setFocus(Qt::OtherFocusReason);
}

void GotoNote::_refill()
{
    _list->clear();
    if (!_ranking)
        return;
    for (const TitleRanking::Entry *e : _ranking->rank(to_utf8(_query->text()), SHOWN)) {
        auto *item = new QListWidgetItem(to_qstring(e->path), _list);
        // Stored as void *, so choose_current must read it back as that type; the item does not
        // own the note.
        item->setData(NODE_ROLE, QVariant::fromValue(static_cast<void *>(e->node)));
        item->setToolTip(to_qstring(e->path));
    }
    if (_list->count() > 0)
        _list->setCurrentRow(0);
}

void GotoNote::choose_current()
{
    QListWidgetItem *item = _list->currentItem();
    if (!item)
        return;
    auto *node = static_cast<NoteNode *>(item->data(NODE_ROLE).value<void *>());
    // The pointer is read before this, since clearing deletes the item that holds it.
    hide();
    _ranking.reset();
    _list->clear();
    emit chosen(node);
}

bool GotoNote::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _query && event->type() == QEvent::KeyPress) {
        auto *ke = static_cast<QKeyEvent *>(event);
        const int rows = _list->count();
        switch (ke->key()) {
        case Qt::Key_Down:
        case Qt::Key_Up:
        case Qt::Key_PageDown:
        case Qt::Key_PageUp: {
            // Without rows the clamp below would get -1 as its upper bound, under its lower one,
            // which std::clamp does not allow.
            if (rows == 0)
                return true;
            const int step = ke->key() == Qt::Key_PageDown || ke->key() == Qt::Key_PageUp ? 10 : 1;
            const int sign = ke->key() == Qt::Key_Down || ke->key() == Qt::Key_PageDown ? 1 : -1;
            // Stops at the ends without wrapping: with 20 rows, PageDown from row 15 gives 25,
            // held to 19.
            _list->setCurrentRow(std::clamp(_list->currentRow() + sign * step, 0, rows - 1));
            return true;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
            choose_current();
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace tessary

// ---- the window's side

namespace tessary {

void QuillstackApp::_goto_note()
{
    if (_data.notes.empty())
        return;
    if (!_goto) {
        _goto = new GotoNote(this);
        connect(_goto, &GotoNote::chosen, this, [this](NoteNode *node) {
            if (_goto_generation != _data_generation)
                return; // the notebook was read again while the list was up: its notes are gone
            _select_node(node);
            editor->setFocus(Qt::OtherFocusReason);
        });
    }
    _goto_generation = _data_generation;
    _goto->start(_data);
}

} // namespace tessary
