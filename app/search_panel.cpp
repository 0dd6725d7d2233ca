// The search panel: searching the notes as the user types, the results list and the highlighting of a term.
#include "app/quillstack_app.h"
#include "app/ui_text.h"

#include "platform/qt_text.h"

#include <QAbstractListModel>
#include <QEvent>
#include <QFrame>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace tessary {

namespace {

constexpr int HIGHLIGHT_DELAY_MS = 100;
// One slice of idle-time cache filling: short enough that keys and paints between slices are not held up.
constexpr auto PREPARE_SLICE = std::chrono::milliseconds(4);
constexpr int RESULT_ROWS_SHOWN = 8;
// Changes adding more characters than this (a note shown, a big paste) are not followed piece by piece: the
// shown text is then read from the document once.
constexpr qsizetype MIRROR_PIECE_LIMIT = 4096;
// The list lays out this many rows at once and the rest in idle time, so a search matching every note of a big
// notebook shows its first rows without waiting for the positions of hundreds of thousands.
constexpr int RESULT_ROWS_LAID_OUT_AT_ONCE = 2000;
// Marks our extra selections, so other users of the editor's extra selections keep theirs.
using editor_object::OBJECT_CHAR;
using editor_object::SEARCH_HIGHLIGHT_PROPERTY;

bool is_search_highlight(const QTextEdit::ExtraSelection &s)
{
    return s.format.hasProperty(SEARCH_HIGHLIGHT_PROPERTY);
}

// The editor's extra selections other than the search highlight.
QList<QTextEdit::ExtraSelection> without_highlight(const QTextEdit *editor)
{
    QList<QTextEdit::ExtraSelection> kept = editor->extraSelections();
    kept.removeIf(is_search_highlight);
    return kept;
}

// Scrolls the editor so that the cursor's position is in view, without moving the user's text cursor.
void scroll_into_view(QTextEdit *editor, const QTextCursor &at)
{
    const QRect r = editor->cursorRect(at);
    const QRect view = editor->viewport()->rect();
    QScrollBar *v = editor->verticalScrollBar();
    if (r.top() < view.top())
        v->setValue(v->value() + r.top() - view.top());
    else if (r.bottom() > view.bottom())
        v->setValue(v->value() + r.bottom() - view.bottom());
    QScrollBar *h = editor->horizontalScrollBar();
    if (r.left() < view.left())
        h->setValue(h->value() + r.left() - view.left());
    else if (r.right() > view.right())
        h->setValue(h->value() + r.right() - view.right());
}

// Whether a mouse press is being handled by the results list (between the press and its pressed() notice).
class ResultsPress final : public QObject
{
public:
    explicit ResultsPress(QObject *parent) : QObject(parent) {}
    bool pressing = false;

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            pressing = true;
        else if (event->type() == QEvent::MouseButtonRelease)
            pressing = false;
        return false;
    }
};

} // namespace

// Two rows per result over the window's results: row 2k is result k's title row, row 2k + 1 its snippet row.
// Rows are made into display text only when the view asks for them, so a search matching every note of a big
// notebook costs a model reset, not tens of thousands of list items.
class QuillstackApp::ResultsModel final : public QAbstractListModel
{
public:
    ResultsModel(const SearchResults &results, QObject *parent) : QAbstractListModel(parent), _results(results) {}

    // Runs `change` on the results between the reset notices.
    template <typename Change> void reset(Change &&change)
    {
        beginResetModel();
        change();
        endResetModel();
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(_results.size() * 2);
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0)
            return {};
        const auto k = static_cast<std::size_t>(index.row()) / 2;
        if (k >= _results.size())
            return {};
        const SearchResult &r = _results[k];
        const std::string_view row = index.row() % 2 == 0 ? r.title_row : r.snippet_row;
        return QString::fromUtf8(row.data(), static_cast<qsizetype>(row.size()));
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    const SearchResults &_results;
};

void QuillstackApp::_init_search_panel()
{
    _results_model = new ResultsModel(_search_results, _results_list);
    _results_list->setModel(_results_model);
    // Every row has the height of the first, so laying out thousands of rows measures one.
    _results_list->setUniformItemSizes(true);
    _results_list->setLayoutMode(QListView::Batched);
    _results_list->setBatchSize(RESULT_ROWS_LAID_OUT_AT_ONCE);
    _results_list->setSelectionMode(QAbstractItemView::SingleSelection);
    _results_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _results_list->setTextElideMode(Qt::ElideNone);
    // Long rows are cut at the right edge: no sideways scroll bar taking the height of rows, and no sideways
    // scrolling to a picked row, which would cut the start of every row.
    _results_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QScrollBar *sideways = _results_list->horizontalScrollBar();
    connect(sideways, &QScrollBar::valueChanged, sideways, [sideways](int value) {
        if (value != sideways->minimum())
            sideways->setValue(sideways->minimum());
    });
    // Reached with Tab from the search field and walked with the arrow keys, each row it stops on opening.
    _results_list->setFocusPolicy(Qt::StrongFocus);
    QWidget::setTabOrder(_search_entry, _results_list);
    // A press on a row opens its result even when the row is selected already (a click after moving elsewhere in
    // the tree); the selection change that press makes is left to it, so that one click opens once.
    auto *press = new ResultsPress(_results_list->viewport());
    _results_list->viewport()->installEventFilter(press);
    connect(_results_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, press] {
        if (!press->pressing)
            _on_result_click();
    });
    connect(_results_list, &QAbstractItemView::pressed, this, [this, press](const QModelIndex &) {
        press->pressing = false;
        _on_result_click();
    });

    // A zero-interval timer runs whenever the event loop has nothing else to do.
    _search_prepare_timer.setInterval(0);
    connect(&_search_prepare_timer, &QTimer::timeout, this, [this] {
        _search_index.reserve(_tree_map.size());
        if (_search_index.prepare(_data, PREPARE_SLICE))
            _search_prepare_timer.stop();
    });
}

void QuillstackApp::_watch_editor_for_search()
{
    // Every change of the editor's content (typing, undo, objects placed, a note loaded) makes the shown text
    // out of date; format-only notices merely remake it once more.
    connect(editor->document(), &QTextDocument::contentsChange, this, [this](int position, int removed, int added) {
        ++_editor_changes;
        _follow_editor_change(position, removed, added);
    });
}

void QuillstackApp::_follow_editor_change(int position, int removed, int added)
{
    EditorMirror &m = _editor_mirror;
    if (!m.valid)
        return; // read whole when next needed
    const QTextDocument *doc = editor->document();
    // The raw text leaves out the last block's separator, which a notice may count.
    const auto length = static_cast<qsizetype>(doc->characterCount()) - 1;
    const qsizetype at = position;
    const qsizetype gone = std::min<qsizetype>(removed, m.raw.size() - at);
    const qsizetype come = std::min<qsizetype>(added, length - at);
    // A notice that does not add up, or a change too big to follow piece by piece (a note shown), sends the
    // next reader to the document itself.
    if (at < 0 || gone < 0 || come < 0 || m.raw.size() - gone + come != length || come > MIRROR_PIECE_LIMIT) {
        m.valid = false;
        return;
    }
    QTextCursor c(editor->document());
    c.setPosition(static_cast<int>(at));
    c.setPosition(static_cast<int>(at + come), QTextCursor::KeepAnchor);
    const QString piece = c.selectedText();
    if (piece.size() != come) {
        m.valid = false;
        return;
    }
    m.raw.replace(at, gone, piece);
    // Objects in the changed range are read again; those after it move with the text.
    const auto by_position = [](const EditorObject &o, qsizetype p) { return o.position < p; };
    const auto first = std::lower_bound(m.objects.begin(), m.objects.end(), at, by_position);
    const auto last = std::lower_bound(first, m.objects.end(), at + gone, by_position);
    for (auto it = last; it != m.objects.end(); ++it)
        it->position += static_cast<int>(come - gone);
    std::vector<EditorObject> found;
    for (qsizetype k = piece.indexOf(OBJECT_CHAR); k >= 0; k = piece.indexOf(OBJECT_CHAR, k + 1))
        if (std::optional<EditorObject> o = object_at(doc, static_cast<int>(at + k)))
            found.push_back(std::move(*o));
    const auto kept = m.objects.erase(first, last);
    m.objects.insert(kept, found.begin(), found.end());
}

ShownNote QuillstackApp::_shown_note()
{
    if (!_current_node)
        return {};
    ShownText &s = _shown_text;
    // The lists decide which objects a flush keeps, so the note's own version is part of the key.
    if (s.node != _current_node || s.node_version != _current_node->text_version() ||
        s.editor_changes != _editor_changes || s.version == 0) {
        EditorMirror &m = _editor_mirror;
        if (!m.valid || m.raw.size() != editor->document()->characterCount() - 1) {
            _editor_raw_text(m.raw, m.objects);
            m.valid = true;
        }
        s.content = _content_of(m.raw, m.objects);
        s.node = _current_node;
        s.node_version = _current_node->text_version();
        s.editor_changes = _editor_changes;
        s.version = next_text_version();
    }
    return {s.node, s.content, s.version};
}

void QuillstackApp::_on_search()
{
    const std::string field = to_utf8(_search_var());
    if (search_term(field).empty()) {
        _results_frame->hide();
        _results_model->reset([this] { _search_results = SearchResults(); });
        _search_entry->setAccessibleDescription(QString());
        _clear_highlight();
        return;
    }
    // The open note is searched as the editor shows it, so what was typed since the last flush is found and
    // what was deleted is not; nothing is flushed or marked modified.
    SearchResults found = _search_index.search(_data, field, _shown_note());
    _search_generation = _data_generation;
    _results_model->reset([&] { _search_results = std::move(found); });
    _announce_result_count();
    if (_search_results.empty()) {
        _results_frame->hide();
        return;
    }
    // Eight rows high: every row is as high as the first (uniform sizes).
    const int row_height = std::max(1, _results_list->sizeHintForRow(0));
    _results_list->setFixedHeight(RESULT_ROWS_SHOWN * row_height + 2 * _results_list->frameWidth());
    _results_frame->show();
}

void QuillstackApp::_announce_result_count()
{
    // The count is the search field's description: screen readers read a change of the focused field's
    // description out, and Qt tells them of it.
    const std::size_t n = _search_results.size();
    const QString count = n == 0   ? qt("a11y_results_none")
                          : n == 1 ? qt("a11y_results_one")
                                   : qt("a11y_results_many", {{"n", local_number(static_cast<long long>(n))}});
    _search_entry->setAccessibleDescription(count);
}

void QuillstackApp::_on_result_click()
{
    const QModelIndexList selected = _results_list->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    const auto k = static_cast<std::size_t>(selected.front().row()) / 2;
    if (k >= _search_results.size())
        return;
    // The note is looked up by identity among the tree's rows; a note deleted since the search has none and is
    // never touched. Results of a notebook since replaced name notes that are gone, even where a new note took
    // the old one's address.
    NoteNode *node = _search_results[k].node;
    if (_search_generation == _data_generation && _item_of(node))
        _select_node(node);
    QTimer::singleShot(HIGHLIGHT_DELAY_MS, this, [this] { _highlight_term(_search_var().trimmed()); });
}

void QuillstackApp::_highlight_term(const QString &term)
{
    QList<QTextEdit::ExtraSelection> selections = without_highlight(editor);
    if (term.isEmpty()) {
        editor->setExtraSelections(selections);
        return;
    }
    QTextCharFormat look;
    look.setBackground(QColor(QStringLiteral("#ffeb3b")));
    look.setForeground(QColor(QStringLiteral("#000")));
    look.setProperty(SEARCH_HIGHLIGHT_PROPERTY, true);

    // find() ignores case by default, starts after the previous hit's selection (so hits never overlap) and
    // stops at the end of the document without wrapping.
    const QTextDocument *doc = editor->document();
    QTextCursor hit(editor->document());
    QTextCursor last;
    for (;;) {
        hit = doc->find(term, hit);
        if (hit.isNull() || !hit.hasSelection())
            break;
        selections.push_back({hit, look});
        last = hit;
    }
    editor->setExtraSelections(selections);
    if (!last.isNull())
        scroll_into_view(editor, last);
}

QuillstackApp::SearchView QuillstackApp::_search_view() const
{
    const QList<QTextEdit::ExtraSelection> selections = editor->extraSelections();
    return {_search_var(), std::any_of(selections.begin(), selections.end(), is_search_highlight)};
}

void QuillstackApp::_restore_search_view(const SearchView &view)
{
    if (_search_var() != view.term)
        _search_entry->setText(view.term); // runs the search
    else
        _on_search();
    if (view.highlighted)
        _highlight_term(view.term.trimmed());
}

void QuillstackApp::_clear_highlight()
{
    editor->setExtraSelections(without_highlight(editor));
}

} // namespace tessary
