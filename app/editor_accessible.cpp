// The editor's text area as an accessible parent of its embedded objects (made only while assistive tools ask).
#include "app/editor_accessible.h"
#include "app/editor_objects.h"
#include "app/embedded_objects.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QHash>
#include <QMouseEvent>
#include <QPointer>
#include <QTextDocument>
#include <QTextEdit>

#include <vector>

namespace tessary {

namespace {

// Presents the objects embedded in a text editor to assistive tools as children of the editor's
// viewport. name_editor_objects installs a factory and marks the viewport with this property; when
// Qt asks for the viewport's interface, the factory finds the mark and builds an ObjectsViewport.
// That lists the document's objects and makes an ObjectItem for an index when it is first asked
// for, keeping the item's id until the document or its revision changes. An item holds a copy of
// its object and looks up the live text by the copied position.
constexpr const char *OBJECTS_VIEWPORT = "tessary_objects_viewport";

class ObjectItem final : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    ObjectItem(QTextEdit *editor, EditorObject object) : _editor(editor), _object(std::move(object)) {}

    bool isValid() const override
    {
        if (!_editor)
            return false;
        // The text may have been edited since the item was made, so the copy is compared with what
        // stands at its position now. An insertion in front of the object shifts it, and the item
        // then turns invalid unless a like object took its place.
        const auto now = object_at(_editor->document(), _object.position);
        return now && now->kind == _object.kind && now->name == _object.name;
    }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return _editor ? _editor->window()->windowHandle() : nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override
    {
        return _editor ? QAccessible::queryAccessibleInterface(_editor->viewport()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override { return t == QAccessible::Name ? _object.name : QString(); }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        const std::optional<QRect> r = _editor ? object_viewport_rect(_editor, _object.position) : std::nullopt;
        if (!r)
            return {};
        // Only the corner needs mapping from viewport to screen coordinates; the size is the same
        // in both.
        return QRect(_editor->viewport()->mapToGlobal(r->topLeft()), r->size());
    }
    QAccessible::Role role() const override
    {
        return _object.kind == AttachmentKind::Image ? QAccessible::Graphic : QAccessible::Button;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!_editor)
            return s;
        s.invisible = !_editor->isVisible();
        const std::optional<QRect> r = object_viewport_rect(_editor, _object.position);
        // An object partly scrolled into view still counts as on screen; one without a rectangle
        // does not.
        s.offscreen = s.invisible || !r || !_editor->viewport()->rect().intersects(*r);
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // With two base classes the action part lies at its own address, and a void pointer loses
        // the type, so the cast must come before the return. An image yields null here and so
        // offers no action.
        return type == QAccessible::ActionInterface && _object.kind == AttachmentKind::Doc
                   ? static_cast<QAccessibleActionInterface *>(this)
                   : nullptr;
    }

    // A document button is pressed as the mouse presses it: a click at its middle, which the window's own
    // handling of the text area turns into opening the document.
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        // An outdated item must not click, or the press would land on whatever now stands at the
        // old position.
        if (name != pressAction() || !isValid())
            return;
        const std::optional<QRect> r = object_viewport_rect(_editor, _object.position);
        if (!r)
            return;
        QWidget *area = _editor->viewport();
        const QPointF at = r->center();
        const QPointF global = area->mapToGlobal(at);
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            // The last-but-one argument is the set of buttons still held: left during the press,
            // none once it is released.
            QMouseEvent click(type, at, global, Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(area, &click);
        }
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<QTextEdit> _editor;
    EditorObject _object;
};

// The text area: its children are the objects, in the order of the text.
class ObjectsViewport final : public QAccessibleWidget
{
public:
    ObjectsViewport(QWidget *viewport, QTextEdit *editor)
        : QAccessibleWidget(viewport, QAccessible::Client), _editor(editor)
    {
    }
    ~ObjectsViewport() override { _drop(); }

    int childCount() const override { return static_cast<int>(_objects().size()); }
    QAccessibleInterface *child(int index) const override
    {
        // This comes before _items is read, because the call empties _items when the text has
        // changed.
        const std::vector<EditorObject> &objects = _objects();
        if (index < 0 || static_cast<std::size_t>(index) >= objects.size())
            return nullptr;
        // Repeated queries get the same interface. If Qt no longer knows the stored id, a new item
        // is made and its id replaces the old one.
        if (const auto it = _items.constFind(index); it != _items.constEnd())
            if (QAccessibleInterface *known = QAccessible::accessibleInterface(*it))
                return known;
        auto *item = new ObjectItem(_editor, objects[static_cast<std::size_t>(index)]);
        _items.insert(index, QAccessible::registerAccessibleInterface(item));
        return item;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        _objects(); // drops items of an older text
        // Only items already handed out by child() can be found; any other interface gives -1.
        for (auto it = _items.constBegin(); it != _items.constEnd(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        if (!_editor)
            return nullptr;
        const std::optional<EditorObject> hit = object_hit(_editor, _editor->viewport()->mapFromGlobal(QPoint(x, y)));
        if (!hit)
            return nullptr;
        const std::vector<EditorObject> &objects = _objects();
        // The hit is turned into an index by its text position, so that child() returns the same
        // item as a query by index.
        for (std::size_t i = 0; i < objects.size(); ++i)
            if (objects[i].position == hit->position)
                return child(static_cast<int>(i));
        return nullptr;
    }

private:
    // The objects of the text as it is now; items made for an older text are dropped.
    const std::vector<EditorObject> &_objects() const
    {
        const QTextDocument *doc = _editor ? _editor->document() : nullptr;
        const int revision = doc ? doc->revision() : -1;
        // Edits raise the document's revision, so an unchanged pair means the cached list still
        // holds. Without an editor the pair is null and -1, equal to the starting values, and the
        // list stays empty.
        if (doc != _doc || revision != _revision) {
            _drop();
            _doc = doc;
            _revision = revision;
            _cached = doc ? all_objects(doc) : std::vector<EditorObject>();
        }
        return _cached;
    }
    void _drop() const
    {
        // Qt's registry owns the items, so they are deleted through their ids, skipping those it
        // no longer holds.
        for (const QAccessible::Id id : std::as_const(_items))
            if (QAccessible::accessibleInterface(id))
                QAccessible::deleteAccessibleInterface(id);
        _items.clear();
    }

    QPointer<QTextEdit> _editor;
    mutable const QTextDocument *_doc = nullptr;
    mutable int _revision = -1;
    mutable std::vector<EditorObject> _cached;
    mutable QHash<int, QAccessible::Id> _items;
};

QAccessibleInterface *objects_viewport_factory(const QString &class_name, QObject *object)
{
    // Null tells Qt to go on to its other factories, so plain widgets without the mark keep their
    // usual interface.
    if (class_name != QLatin1String("QWidget") || !object || !object->isWidgetType() ||
        !object->property(OBJECTS_VIEWPORT).toBool())
        return nullptr;
    auto *viewport = static_cast<QWidget *>(object);
    auto *editor = qobject_cast<QTextEdit *>(viewport->parentWidget());
    return editor ? new ObjectsViewport(viewport, editor) : nullptr;
}

} // namespace

void name_editor_objects(QTextEdit *editor)
{
    // The static's initialiser runs once per process, however many editors are named.
    static const bool installed = [] {
        QAccessible::installFactory(objects_viewport_factory);
        return true;
    }();
    (void)installed;
    // The mark has to be set before the viewport's interface is first requested, as Qt keeps the
    // interface it made for an object.
    editor->viewport()->setProperty(OBJECTS_VIEWPORT, true);
}

} // namespace tessary
