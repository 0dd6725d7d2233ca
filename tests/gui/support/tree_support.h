// Helpers for the tree tests: a notebook written as an outline ("A(A1,A2),B"), notes found by title, a window
// showing such a notebook, and selecting a row as the user does.
#pragma once

#include "tests/gui/support/window_fixture.h"

#include "platform/qt_text.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTreeWidget>

#include <string>

namespace tessary::testing {

// "A(A1,A2),B" <-> a notebook; titles are single tokens.
inline void build(NoteNode *parent, NotebookDocument &doc, const QString &spec, int &i)
{
    while (i < spec.size()) {
        QString title;
        while (i < spec.size() && spec[i] != u'(' && spec[i] != u')' && spec[i] != u',')
            title += spec[i++];
        auto n = NoteNode::make_new(to_utf8(title));
        NoteNode *node = parent ? parent->append_child(std::move(n)) : doc.append_note(std::move(n));
        if (i < spec.size() && spec[i] == u'(') {
            ++i;
            build(node, doc, spec, i);
            ++i; // ')'
        }
        if (i < spec.size() && spec[i] == u',') {
            ++i;
            continue;
        }
        return;
    }
}

inline NotebookDocument notebook(const QString &spec)
{
    NotebookDocument doc = NotebookDocument::make_new();
    int i = 0;
    if (!spec.isEmpty())
        build(nullptr, doc, spec, i);
    return doc;
}

inline QString outline(const NodeList &list)
{
    QStringList parts;
    for (const auto &n : list) {
        QString s = to_qstring(n->title());
        if (!n->children.empty())
            s += u'(' + outline(n->children) + u')';
        parts << s;
    }
    return parts.join(u',');
}

inline NoteNode *find(NotebookDocument &doc, const std::string &title, int nth = 0)
{
    for (const TreeEntry &e : tree_order(doc))
        if (e.node->title() == title && nth-- == 0)
            return e.node;
    return nullptr;
}

inline QuillstackApp &window_with(WindowFixture &f, const QString &spec)
{
    QuillstackApp &w = f.open();
    w._set_data(notebook(spec));
    w._populate_tree();
    return w;
}

inline void select(QuillstackApp &w, NoteNode *node)
{
    w.tree->setCurrentItem(w._item_of(node));
    QCoreApplication::processEvents(); // the queued selection notification
}

} // namespace tessary::testing
