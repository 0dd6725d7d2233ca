// Geometry of the embedded objects in the editor, shared by the window's mouse handling and its tests.
#pragma once

#include "app/editor_objects.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

class QPaintDevice;
class QTextEdit;
class QTextLayout;

namespace tessary {

// The rectangle an object at position occupies, in viewport coordinates; none when no object of ours is there
// or it is not laid out.
std::optional<QRect> object_viewport_rect(const QTextEdit *editor, int position);
// The object whose rectangle holds the viewport point, if any.
std::optional<EditorObject> object_hit(const QTextEdit *editor, const QPoint &viewport_pos);

// The icon of a document button, by the name's extension in lower case.
QString doc_icon(const QString &name);
// A document button's text: two spaces, the icon, one space, the name, two spaces.
QString doc_button_text(const QString &name);
// That text laid out on one line as the button measures and draws it, for the device it is drawn on (none: the
// screen).
std::unique_ptr<QTextLayout> doc_button_layout(const QString &name, QPaintDevice *device);

} // namespace tessary
