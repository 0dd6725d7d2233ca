// Links between notes in the window: following one (Ctrl+click, Ctrl+Enter), creating a missing target, choosing
// among several, completion after "[[", and offering to rewrite the links to a note that was renamed or moved. The
// link syntax and the rewriting are the core's (notebook/note_links.cpp); the links' look is the highlighter's.
#include "app/note_links.h"

#include "app/editor_objects.h"
#include "app/quillstack_app.h"
#include "app/ui_text.h"
#include "notebook/unicode.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTreeWidget>

#include <algorithm>

namespace tessary {

namespace {

// Turns positions in the editor's text into note links and acts on them. A click or key press
// finds the link at a position, and its target is resolved against the notebook to a note that is
// selected, or created first. Separately, cursor moves look backwards for an unclosed "[[" and
// fill a list whose chosen row replaces the typed part; the ranking and resolver behind that list
// are cached per data generation. For a changed note, the links to it are collected beforehand and
// rewritten afterwards, and the open note is reloaded if its content differs.
constexpr std::size_t COMPLETIONS = 12; // rows the completion list offers
// Holds the text to insert, which can differ from the path the row displays.
constexpr int TARGET_ROLE = Qt::UserRole + 1;

// Borrows the string's buffer without copying, so the QString must outlive the view and stay
// unchanged. That is why callers pass a named string rather than a temporary.
std::u16string_view view_of(const QString &text)
{
    return {reinterpret_cast<const char16_t *>(text.utf16()), static_cast<std::size_t>(text.size())};
}

} // namespace

// Tests the character at position against half-open link ranges: a link's start counts as inside
// it, its end does not. The result is in document positions, while the search itself runs on
// positions within the block.
std::optional<EditorLink> link_covering(const QTextBlock &block, int position)
{
    if (!block.isValid())
        return std::nullopt;
    const QString text = block.text();
    const int at = position - block.position();
    for (const NoteLink &l : find_note_links(view_of(text))) {
        // Stopping here relies on the links coming in text order.
        if (static_cast<int>(l.start) > at)
            break;
        if (at >= static_cast<int>(l.end))
            continue;
        QString target =
            text.mid(static_cast<qsizetype>(l.target_start), static_cast<qsizetype>(l.target_end - l.target_start));
        // A target with an embedded object in it is not plain text that could name a note.
        if (target.contains(editor_object::OBJECT_CHAR))
            return std::nullopt;
        return EditorLink{block.position() + static_cast<int>(l.start), block.position() + static_cast<int>(l.end),
                          std::move(target)};
    }
    return std::nullopt;
}

// Walks back from the cursor to "[[" within the same paragraph and returns where the typed part
// starts. With "a [[Pl" in a block at 100 and the cursor at 106, it collects "l" and "P", meets
// the brackets at 103 and 102, and returns 104 with "Pl". The brackets must turn up within
// OPEN_LINK_REACH steps, so at most one character fewer than that can be typed.
std::optional<OpenLink> open_link_before(const QTextBlock &block, int position)
{
    if (!block.isValid() || position <= block.position())
        return std::nullopt;
    // Looked for backwards a bounded way, character by character: the paragraph may be very long, and this runs
    // on every move of the cursor.
    const QTextDocument *doc = block.document();
    QString typed;
    for (int p = position - 1, seen = 0; p > block.position() && seen < OPEN_LINK_REACH; --p, ++seen) {
        const QChar c = doc->characterAt(p);
        if (c == u'[' && doc->characterAt(p - 1) == u'[') {
            // The characters were collected from the cursor backwards.
            std::reverse(typed.begin(), typed.end());
            if (typed.startsWith(QStringLiteral("IMG:")) || typed.startsWith(QStringLiteral("DOC:")))
                return std::nullopt;
            return OpenLink{p + 1, typed};
        }
        // A "]" means the nearest link is already closed, and a lone "[" or an object cannot be
        // part of a target.
        if (c == u'[' || c == u']' || c == editor_object::OBJECT_CHAR)
            return std::nullopt;
        typed.append(c);
    }
    return std::nullopt;
}

// ---- following

std::optional<EditorLink> QuillstackApp::_link_at(int position) const
{
    // _char_at gives -1 where no character lies under the pointer.
    if (position < 0)
        return std::nullopt;
    return link_covering(editor->document()->findBlock(position), position);
}

void QuillstackApp::_follow_link(const QString &target)
{
    const std::string wanted = to_utf8(target);
    const LinkResolver resolver(_data);
    std::vector<NoteNode *> found = resolver.resolve(wanted);
    const std::string shown = strip(wanted);
    if (found.empty()) {
        if (!_prompts->yes_no(this, qt("dlg_link_missing_title"), qt("dlg_link_missing_msg", {{"title", shown}})))
            return;
        _create_link_target(wanted);
        return;
    }
    NoteNode *node = found.front();
    if (found.size() > 1) {
        QStringList paths;
        // The paths keep the order of found, so the chosen index leads straight back to its note.
        for (NoteNode *n : found) {
            TitlePath path = _node_path(n);
            QStringList parts;
            for (const std::string &p : path)
                parts << (p.empty() ? QString::fromUtf8(UNTITLED) : to_qstring(p));
            paths << parts.join(QStringLiteral(" / "));
        }
        const int i =
            _prompts->choose(this, qt("dlg_link_choose_title"), qt("dlg_link_choose_msg", {{"title", shown}}), paths);
        // An index outside the list counts as no choice, and the selection stays as it was.
        if (i < 0 || i >= static_cast<int>(found.size()))
            return;
        node = found[static_cast<std::size_t>(i)];
    }
    _select_node(node);
}

void QuillstackApp::_create_link_target(const std::string &target)
{
    std::vector<std::string> segments = link_segments(target);
    if (segments.empty())
        return;
    // Under the note the rest of the path names, when it names one; else at the top level with the last title.
    NoteNode *parent = nullptr;
    // For the segments "Work" and "Plan", above is "Work". If exactly one note answers to it,
    // "Plan" becomes its child; with none or several, the new note goes to the top level and its
    // title is the whole stripped target.
    if (segments.size() > 1) {
        std::string above;
        for (std::size_t i = 0; i + 1 < segments.size(); ++i)
            above += (i ? "/" : "") + segments[i];
        const auto parents = LinkResolver(_data).resolve(above);
        if (parents.size() == 1)
            parent = parents.front();
    }
    const std::string title = parent || segments.size() == 1 ? segments.back() : strip(target);
    // Must be read before the note is appended, because the append changes what is being asked;
    // the undo record needs the earlier state.
    const bool fresh = TreeUndo::lacks_children_member(parent);
    NoteNode *node = parent ? parent->append_child(_new_node(title)) : _data.append_note(_new_node(title));
    _tree_undo.added(_data, node, fresh);
    _populate_tree(true);
    _select_node(node);
    _modified = true;
}

bool QuillstackApp::_on_link_click(QMouseEvent *e)
{
    // Ctrl has to be the sole modifier, keypad flag aside, so Ctrl+Shift+click is not taken.
    // Returning false leaves the event to its usual handling.
    if (e->type() != QEvent::MouseButtonPress || e->button() != Qt::LeftButton ||
        (e->modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier || !_current_node)
        return false;
    const auto link = _link_at(_char_at(e->position().toPoint()));
    if (!link)
        return false;
    _follow_link(link->target);
    return true;
}

bool QuillstackApp::_on_link_key(QKeyEvent *e)
{
    if (_link_popup && _link_popup->isVisible()) {
        const int rows = _link_popup->count();
        switch (e->key()) {
        case Qt::Key_Down:
        case Qt::Key_Up:
            // Adding rows keeps the left side of % from going negative: with 5 rows, Up from row 0
            // gives (0 - 1 + 5) % 5 = 4. An empty list would divide by zero.
            if (rows > 0)
                _link_popup->setCurrentRow((_link_popup->currentRow() + (e->key() == Qt::Key_Down ? 1 : -1) + rows) %
                                           rows);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
            // With a modifier held, the key leaves the switch, so Ctrl+Enter still follows a link
            // while the list is up.
            if (e->modifiers() & ~Qt::KeypadModifier)
                break;
            _complete_link(_link_popup->currentRow());
            return true;
        case Qt::Key_Escape:
            _link_popup->hide();
            return true;
        default:
            break;
        }
    }
    if ((e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter) ||
        (e->modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier || !_current_node)
        return false;
    const int pos = editor->textCursor().position();
    // The character after the cursor is tried first, so between two adjoining links the right-hand
    // one is followed.
    auto link = _link_at(pos);
    if (!link && pos > 0)
        link = _link_at(pos - 1); // the cursor just after "]]"
    if (!link)
        return false; // Ctrl+Enter does what it did
    _follow_link(link->target);
    return true;
}

bool QuillstackApp::_link_hover(QMouseEvent *e)
{
    // Sets the hand only. _on_mouse_move sets the shape on every call, so this has to run after it
    // or the hand is overwritten.
    if ((e->modifiers() & Qt::ControlModifier) && _link_at(_char_at(e->position().toPoint())))
        editor->viewport()->setCursor(Qt::PointingHandCursor);
    return false;
}

// ---- completion after "[["

void QuillstackApp::_update_link_completion()
{
    if (!_link_popup || _loading || editor->isReadOnly() || focusWidget() != editor) {
        if (_link_popup)
            _link_popup->hide();
        return;
    }
    const QTextCursor cursor = editor->textCursor();
    const auto open = cursor.hasSelection() ? std::nullopt : open_link_before(cursor.block(), cursor.position());
    if (!open) {
        _link_popup->hide();
        return;
    }
    // Read from the notebook once while the list is up: the tree does not change while the editor has the keys.
    if (!_link_popup->isVisible() || !_link_ranking || _link_cache_generation != _data_generation) {
        _link_cache_generation = _data_generation;
        _link_ranking = std::make_unique<TitleRanking>(_data);
        _link_resolver = std::make_unique<LinkResolver>(_data);
    }
    _link_popup->clear();
    for (const TitleRanking::Entry *entry : _link_ranking->rank(to_utf8(open->typed), COMPLETIONS)) {
        // Notes without a usable target are skipped, so fewer rows than COMPLETIONS may appear.
        const std::string target = _link_resolver->target_for(entry->node);
        if (target.empty())
            continue;
        auto *item = new QListWidgetItem(to_qstring(entry->path), _link_popup);
        item->setData(TARGET_ROLE, to_qstring(target));
    }
    if (_link_popup->count() == 0) {
        _link_popup->hide();
        return;
    }
    _link_popup->setCurrentRow(0);
    const QRect caret = editor->cursorRect(cursor);
    const int width = std::min(editor->viewport()->width(), 420);
    const int height = std::min(_link_popup->sizeHintForRow(0) * _link_popup->count() + 4, 220);
    // The list is a child of the viewport, so the caret's rectangle needs no mapping. With a
    // viewport 300 high, a caret from 234 to 250 and a list 104 high, 252 + 104 does not fit, and
    // the list goes above, at 234 - 104 - 2 = 128.
    QPoint at = caret.bottomLeft() + QPoint(0, 2);
    at.setX(std::clamp(at.x(), 0, std::max(0, editor->viewport()->width() - width)));
    if (at.y() + height > editor->viewport()->height())
        at.setY(std::max(0, caret.top() - height - 2));
    _link_popup->setGeometry(QRect(at, QSize(width, height)));
    _link_popup->show();
    _link_popup->raise();
}

void QuillstackApp::_complete_link(int row)
{
    if (!_link_popup)
        return;
    QListWidgetItem *item = _link_popup->item(row);
    _link_popup->hide();
    // Row -1, when nothing is current, yields no item.
    if (!item)
        return;
    QTextCursor cursor = editor->textCursor();
    const auto open = open_link_before(cursor.block(), cursor.position());
    if (!open)
        return;
    // The typed part and any "]]" already standing right after the cursor give way to the whole target.
    cursor.setPosition(open->from);
    // cursor is a copy, so the editor's own cursor still marks the end of the typed part.
    cursor.setPosition(editor->textCursor().position(), QTextCursor::KeepAnchor);
    QTextCursor after(editor->document());
    after.setPosition(editor->textCursor().position());
    after.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, 2);
    const bool closed = after.selectedText() == QStringLiteral("]]");
    // The target is read from the item before the insertion starts. Inserting moves the editor's
    // cursor, which can run _update_link_completion and clear the list, deleting the item.
    cursor.insertText(item->data(TARGET_ROLE).toString() + (closed ? QString() : QStringLiteral("]]")),
                      QTextCharFormat());
    // Steps over the existing brackets, so the cursor ends behind the link in both cases and the
    // backward search stops at "]".
    if (closed)
        cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor, 2);
    editor->setTextCursor(cursor);
}

void QuillstackApp::_init_note_links()
{
    _link_popup = new QListWidget(editor->viewport());
    _link_popup->setFocusPolicy(Qt::NoFocus); // the keys stay in the editor, which hands the list its own
    _link_popup->setUniformItemSizes(true);
    _link_popup->hide();
    connect(_link_popup, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { _complete_link(_link_popup->row(item)); });
    connect(editor, &QTextEdit::cursorPositionChanged, this, [this] { _update_link_completion(); });
    // _url_highlighter must exist by now, so _build_editor_handlers has to run first.
    _url_highlighter->link_format.setForeground(QColor("#7b3fb0"));
    _url_highlighter->link_format.setFontUnderline(true);
    _url_highlighter->link_format.setUnderlineStyle(QTextCharFormat::DashUnderline);
}

// ---- links following a renamed or moved note

std::vector<LinkSite> QuillstackApp::_links_before_change(NoteNode *node)
{
    _save_current_note(); // the open note's links count as shown
    // Collected while the links still lead to the note by its old title or place;
    // _offer_link_updates takes the result after the change.
    return links_to(_data, node);
}

std::vector<TreeUndo::TextChange> QuillstackApp::_offer_link_updates(NoteNode *node, const std::vector<LinkSite> &sites)
{
    if (sites.empty())
        return {};
    // Only computes the new texts; no note is altered until the user agrees.
    std::vector<ContentChange> changes = rewrite_links(_data, node, sites);
    if (changes.empty())
        return {};
    std::size_t count = 0;
    for (const ContentChange &c : changes)
        count += c.links;
    const QString msg =
        qt("dlg_links_update_msg",
           {{"count", std::to_string(count)}, {"notes", std::to_string(changes.size())}, {"title", node->title()}});
    if (!_prompts->yes_no(this, qt("dlg_links_update_title"), msg))
        return {};
    std::vector<TreeUndo::TextChange> texts;
    for (ContentChange &c : changes) {
        // set_content must come before the next line, which moves the text out of c.after.
        c.note->set_content(c.after);
        texts.push_back({c.note, false, std::move(c.before), std::move(c.after)});
    }
    // Without this the editor would keep the old text, and the next _save_current_note would write
    // it over the rewritten links.
    _show_current_again();
    _modified = true;
    _status(qt("status_links_updated", {{"count", std::to_string(count)}}));
    return texts;
}

void QuillstackApp::_show_current_again()
{
    NoteNode *node = _current_node;
    if (!node)
        return;
    _title_var->setText(node->title().empty() ? QString::fromUtf8(UNTITLED) : to_qstring(node->title()));
    if (_editor_content() == node->content())
        return;
    const int position = editor->textCursor().position();
    const int scrolled = editor->verticalScrollBar()->value();
    // Clearing it also gets past _load_note's early return for the note already open.
    _current_node = nullptr; // not flushed: the note's content is the newer state now
    _load_note(node);
    QTextCursor cursor = editor->textCursor();
    // The reloaded text may be shorter: 40 characters give a count of 41, so an old position of 55
    // becomes 40.
    cursor.setPosition(std::min(position, editor->document()->characterCount() - 1));
    editor->setTextCursor(cursor);
    // Comes after setTextCursor, which may scroll to the cursor.
    editor->verticalScrollBar()->setValue(scrolled);
}

} // namespace tessary
