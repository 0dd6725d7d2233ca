// ResultsList: the results view and its accessible face, one list item per hit.
#include "app/results_list.h"

#include <QAccessibleWidget>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QPointer>

namespace tessary {

namespace {

// The title row begins with a page picture, which a screen reader would read out before every title.
constexpr QStringView TITLE_PREFIX = u"📄 ";

// One hit of the list: its title row and snippet row as one item.
class HitItem final : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    // Takes the hit's number, not a row: hit k covers rows 2k and 2k + 1 of the view's model, so
    // hit 3 is rows 6 and 7.
    HitItem(ResultsList *view, int hit) : _view(view), _hit(hit) {}

    // False once the view is destroyed (the QPointer reads null then) or the list has shrunk past
    // this number; the methods below that read the model check this first.
    bool isValid() const override { return _view && _hit < _view->hit_count(); }
    // No QObject stands behind a hit, so Qt cannot find its item by object; the view registers
    // each item and remembers its id instead.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return _view ? _view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(_view.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        if (isValid() && t == QAccessible::Name)
            return _view->hit_name(_hit);
        if (isValid() && t == QAccessible::Description)
            return _view->hit_description(_hit);
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        if (!isValid() || !_view->model())
            return {};
        // visualRect() answers in viewport coordinates; the two rows are united here and moved to
        // screen coordinates below, which is what Qt expects of rect().
        const QRect rows = _view->visualRect(_view->model()->index(2 * _hit, 0)) |
                           _view->visualRect(_view->model()->index(2 * _hit + 1, 0));
        return QRect(_view->viewport()->mapToGlobal(rows.topLeft()), rows.size());
    }

    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid())
            return s;
        s.selectable = true;
        s.focusable = true;
        const QModelIndex current = _view->currentIndex();
        // Halving the row drops the difference between title and snippet: rows 6 and 7 both give
        // hit 3.
        const bool here = current.isValid() && current.row() / 2 == _hit;
        s.focused = here && _view->hasFocus();
        const QItemSelectionModel *selection = _view->selectionModel();
        // Either row being selected selects the hit, since a mouse click may land on the title or
        // on the snippet.
        s.selected =
            selection && (selection->isRowSelected(2 * _hit, {}) || selection->isRowSelected(2 * _hit + 1, {}));
        const QRect shown = _view->viewport()->rect();
        // The model needs no null check here: without one hit_count() is 0, and isValid() has
        // already failed above.
        const QRect rows = _view->visualRect(_view->model()->index(2 * _hit, 0));
        s.invisible = !_view->isVisible();
        s.offscreen = s.invisible || !shown.intersects(rows);
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast to the action base matters: the result travels as a void pointer, and that base
        // lies at another address than the item's first base.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    // Pressing a hit opens it, as picking its row does.
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        // Making the title row current goes through the view's selection model, so whoever listens
        // there for a picked row hears of it as well.
        if (name == pressAction() && isValid() && _view->model())
            _view->setCurrentIndex(_view->model()->index(2 * _hit, 0));
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    int hit() const { return _hit; }

private:
    // A QPointer, because the item is held in Qt's accessibility registry and not by the view, and
    // may be asked about a view that is gone.
    QPointer<ResultsList> _view;
    int _hit;
};

// The list: one child per hit; the view's rows, viewport and scroll bars are not offered.
class ResultsListAccessible final : public QAccessibleWidget
{
public:
    explicit ResultsListAccessible(ResultsList *view) : QAccessibleWidget(view, QAccessible::List) {}

    int childCount() const override { return view()->hit_count(); }
    QAccessibleInterface *child(int index) const override
    {
        // The range is checked here because hit_interface() makes an item for whatever number it
        // is given.
        return index >= 0 && index < childCount() ? view()->hit_interface(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // The const is cast away only because Qt's id lookup takes a plain pointer; hit_of()
        // compares ids, and gives -1 for an item that is not one of this view's.
        return view()->hit_of(const_cast<QAccessibleInterface *>(child));
    }
    QAccessibleInterface *focusChild() const override
    {
        const QModelIndex current = view()->currentIndex();
        return view()->hasFocus() && current.isValid() ? child(current.row() / 2) : nullptr;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QPoint at = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = view()->indexAt(at);
        return index.isValid() ? child(index.row() / 2) : nullptr;
    }

private:
    // The cast holds because the constructor accepts nothing but a ResultsList.
    ResultsList *view() const { return static_cast<ResultsList *>(widget()); }
};

QAccessibleInterface *results_list_factory(const QString &class_name, QObject *object)
{
    // Qt asks with the object's class name and then those of its base classes. A null answer
    // leaves other widgets to the other factories.
    if (class_name == QLatin1String(ResultsList::staticMetaObject.className()) && object && object->isWidgetType())
        return new ResultsListAccessible(static_cast<ResultsList *>(object));
    return nullptr;
}

} // namespace

ResultsList::ResultsList(QWidget *parent) : QListView(parent)
{
    // A static's initialiser runs once, so the first list built installs the factory for all later
    // ones.
    static const bool installed = [] {
        QAccessible::installFactory(results_list_factory);
        return true;
    }();
    (void)installed;
}

ResultsList::~ResultsList()
{
    // Must happen while _hit_ids still exists: the ids in it are the view's only handle on the
    // registered items.
    _drop_hit_interfaces();
}

void ResultsList::setModel(QAbstractItemModel *model)
{
    QListView::setModel(model);
    if (!model)
        return;
    // Items name hits by number: a new set of results makes new items.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { _drop_hit_interfaces(); });
    connect(model, &QAbstractItemModel::layoutChanged, this, [this] { _drop_hit_interfaces(); });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { _drop_hit_interfaces(); });
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] { _drop_hit_interfaces(); });
}

int ResultsList::hit_count() const
{
    // Rounds up, so a title row still lacking its snippet counts as a hit: 5 rows give 3 hits, as
    // 6 do.
    return model() ? (model()->rowCount() + 1) / 2 : 0;
}

QString ResultsList::hit_name(int k) const
{
    if (!model())
        return {};
    QString title = model()->index(2 * k, 0).data().toString();
    // Sizes count UTF-16 units: the picture takes two and the space one, so three are removed. A
    // title without the prefix stays whole.
    if (title.startsWith(TITLE_PREFIX))
        title.remove(0, TITLE_PREFIX.size());
    return title;
}

QString ResultsList::hit_description(int k) const
{
    return model() ? model()->index(2 * k + 1, 0).data().toString().trimmed() : QString();
}

QAccessibleInterface *ResultsList::hit_interface(int k)
{
    // A remembered id may no longer lead to an item; then a new one is made below and its id
    // replaces the old entry.
    if (const auto it = _hit_ids.constFind(k); it != _hit_ids.constEnd())
        if (QAccessibleInterface *known = QAccessible::accessibleInterface(*it))
            return known;
    auto *item = new HitItem(this, k);
    // Registering hands the item to Qt, which keeps it until its id is deleted in
    // _drop_hit_interfaces().
    _hit_ids.insert(k, QAccessible::registerAccessibleInterface(item));
    return item;
}

int ResultsList::hit_of(QAccessibleInterface *item) const
{
    if (!item)
        return -1;
    const QAccessible::Id id = QAccessible::uniqueId(item);
    for (auto it = _hit_ids.constBegin(); it != _hit_ids.constEnd(); ++it)
        if (it.value() == id)
            return it.key();
    return -1;
}

void ResultsList::_drop_hit_interfaces()
{
    // Deleting by id also frees the item, so pointers handed out earlier by hit_interface() must
    // not be used after this.
    for (const QAccessible::Id id : std::as_const(_hit_ids))
        QAccessible::deleteAccessibleInterface(id);
    _hit_ids.clear();
}

void ResultsList::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // Told as the hit that holds the row (the list view's own notice would name a row, and two rows make a hit).
    if (QAccessible::isActive() && current.isValid() && hasFocus()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        // The child number is the hit's, matching what child() of the accessible list expects: row
        // 7 is told as child 3.
        event.setChild(current.row() / 2);
        QAccessible::updateAccessibility(&event);
    }
    // Skips QListView's own override, which would send a second focus event numbered by row; the
    // rest of the handling is in this base.
    QAbstractItemView::currentChanged(current, previous); // NOLINT(bugprone-parent-virtual-call)
}

void ResultsList::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    if (QAccessible::isActive()) {
        const QModelIndexList rows = selected.indexes();
        // A change that only deselects has no new rows, and no selection event is sent for it.
        if (!rows.isEmpty()) {
            QAccessibleEvent event(this, QAccessible::Selection);
            event.setChild(rows.front().row() / 2);
            QAccessible::updateAccessibility(&event);
        }
    }
    QAbstractItemView::selectionChanged(selected, deselected); // NOLINT(bugprone-parent-virtual-call)
}

} // namespace tessary
