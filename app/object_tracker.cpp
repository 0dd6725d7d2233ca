// The embedded objects standing in the editor, moved with every change of its document.
#include "app/object_tracker.h"

#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <iterator>

namespace tessary {

namespace {

// The objects standing in [from, to) of the document, in order.
std::vector<EditorObject> objects_in(const QTextDocument *doc, int from, int to)
{
    std::vector<EditorObject> out;
    for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() < to; b = b.next()) {
        if (!b.text().contains(QChar::ObjectReplacementCharacter))
            continue;
        // Each fragment once, by its own format: a block of long text around its objects is not read again
        // for every one of its characters.
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (!frag.isValid() || frag.position() + frag.length() <= from || frag.position() >= to)
                continue;
            const QTextCharFormat fmt = frag.charFormat();
            if (!is_our_object(fmt))
                continue;
            const QString text = frag.text();
            const int start = std::max(frag.position(), from);
            const int end = std::min(frag.position() + frag.length(), to);
            for (int p = start; p < end; ++p)
                if (text.at(p - frag.position()) == editor_object::OBJECT_CHAR)
                    out.push_back(EditorObject{p, kind_of(fmt), fmt.property(editor_object::NAME_PROPERTY).toString()});
        }
    }
    return out;
}

} // namespace

ObjectTracker::ObjectTracker(QTextDocument *doc, ChangeFn on_change)
    : QObject(doc), _doc(doc), _on_change(std::move(on_change))
{
    connect(doc, &QTextDocument::contentsChange, this, &ObjectTracker::on_contents_change);
}

void ObjectTracker::rescan()
{
    _objects = all_objects(_doc);
    _counts.clear();
    for (const EditorObject &o : _objects)
        ++_counts[{o.kind, o.name}];
}

int ObjectTracker::count(AttachmentKind kind, const QString &name) const
{
    auto it = _counts.find({kind, name});
    return it == _counts.end() ? 0 : it->second;
}

void ObjectTracker::on_contents_change(int from, int removed, int added)
{
    // Objects in the removed span left (a change of formats reports its span as removed and added again, and
    // the scan of the added span below finds them back); those after it moved by the difference.
    auto first = std::partition_point(_objects.begin(), _objects.end(),
                                      [from](const EditorObject &o) { return o.position < from; });
    auto last = std::partition_point(first, _objects.end(),
                                     [end = from + removed](const EditorObject &o) { return o.position < end; });
    std::map<Key, int> before;
    for (auto it = first; it != last; ++it)
        --_counts[{it->kind, it->name}], ++before[{it->kind, it->name}];
    for (auto it = last; it != _objects.end(); ++it)
        it->position += added - removed;
    const std::vector<EditorObject> fresh = objects_in(_doc, from, from + added);
    std::vector<Key> gone, back;
    for (const EditorObject &o : fresh) {
        const Key key{o.kind, o.name};
        const int now = ++_counts[key];
        // Back only when it stood nowhere before this change.
        if (now == 1 && !before.contains(key))
            back.push_back(key);
    }
    for (const auto &[key, n] : before)
        if (_counts[key] == 0 && std::find(gone.begin(), gone.end(), key) == gone.end())
            gone.push_back(key);
    const auto at = _objects.erase(first, last);
    _objects.insert(at, fresh.begin(), fresh.end());
    if ((!gone.empty() || !back.empty()) && _on_change)
        _on_change(gone, back);
}

} // namespace tessary
