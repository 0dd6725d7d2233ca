// Which embedded objects stand in the editor, kept up to date on every change of its document, so that an object
// leaving the text by any edit (a key, a cut, typing over a selection, a drag, undo) or coming back (undo, redo)
// is known at once.
#pragma once

#include "app/editor_objects.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <utility>
#include <vector>

class QTextDocument;

namespace tessary {

class ObjectTracker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ObjectTracker)

public:
    using Key = std::pair<AttachmentKind, QString>;
    // Called after a change with the objects whose last placement left the text and those that came back into it
    // (a name placed again after none stood in the text), each in document order of the change.
    using ChangeFn = std::function<void(const std::vector<Key> &gone, const std::vector<Key> &back)>;

    ObjectTracker(QTextDocument *doc, ChangeFn on_change);

    // Counts every object of the document afresh, reporting nothing (after a note was loaded).
    void rescan();
    // How many placements of the object stand in the text.
    int count(AttachmentKind kind, const QString &name) const;

private:
    void on_contents_change(int from, int removed, int added);

    QTextDocument *_doc;
    ChangeFn _on_change;
    std::vector<EditorObject> _objects; // by position
    std::map<Key, int> _counts;
};

} // namespace tessary
