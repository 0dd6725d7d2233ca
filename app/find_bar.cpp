// Find and replace: the bar over the editor (FindBar), and the window's side of it: its keys, replacing in all notes
// after a preview, and showing the notes whose texts such a step (or its undo) changed.
#include "app/find_bar.h"

#include "app/quillstack_app.h"
#include "app/ui_text.h"

#include "notebook/strings.h"
#include "platform/qt_text.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTreeWidget>

#include <algorithm>
#include <string>

namespace tessary {

namespace {

using editor_object::OBJECT_CHAR;

// The count waits for a pause in typing: a key in a big note does not search the whole of it again.
constexpr int RECOUNT_DELAY_MS = 200;
// The preview names this many notes, then how many more.
constexpr std::size_t PREVIEW_NOTES = 15;
// Matches drawn as found at once, at most (a view holds far fewer).
constexpr std::size_t MARKED_IN_VIEW = 400;
using editor_object::FIND_HIGHLIGHT_PROPERTY;

// Tells the bar's own marks from the other extra selections in the editor by a property on their
// format, so that they can be taken out and the rest left alone.
bool is_find_mark(const QTextEdit::ExtraSelection &s)
{
    return s.format.hasProperty(FIND_HIGHLIGHT_PROPERTY);
}

// UTF-16 index in run for each byte offset of its UTF-8 form, walked forwards (offsets asked in increasing order).
class Utf16Walk
{
public:
    explicit Utf16Walk(QStringView run) : _run(run) {}
    // Goes on from where the last call stopped, so all the offsets of a run cost one pass
    // together. In "aé😀b" the byte offsets 1, 3 and 7 give the indexes 1, 2 and 4. An offset
    // smaller than the last one gives the index already reached, and one past the end gives the
    // run's length.
    int index_of(std::size_t byte)
    {
        while (_byte < byte && _index < _run.size()) {
            const char16_t c = _run[_index].unicode();
            if (c < 0x80) {
                _byte += 1;
                _index += 1;
            } else if (c < 0x800) {
                _byte += 2;
                _index += 1;
            } else if (QChar::isHighSurrogate(c) && _index + 1 < _run.size() &&
                       QChar::isLowSurrogate(_run[_index + 1].unicode())) {
                // A surrogate pair is one character of four bytes in UTF-8 but two units here, so
                // both units are passed in one step.
                _byte += 4;
                _index += 2;
            } else {
                _byte += 3; // a lone surrogate is written as U+FFFD
                _index += 1;
            }
        }
        return static_cast<int>(_index);
    }

private:
    // A view only: the string it points into must stay unchanged while the walk is in use.
    QStringView _run;
    // _byte and _index name the same place in the run and move forwards together.
    std::size_t _byte = 0;
    qsizetype _index = 0;
};

} // namespace

// Searches each run between objects on its own and adds the run's start to what it finds. For
// "ab", an object and "ab" again, the term "ab" gives (0, 2) and (3, 5). This leans on the raw
// text having one UTF-16 unit for each document position.
std::vector<std::pair<int, int>> document_matches(const QTextDocument *doc, const QString &term,
                                                  const FindOptions &options)
{
    std::vector<std::pair<int, int>> out;
    // An empty term gives an empty list, which takes the marks away and, in _show_count(), clears
    // the label.
    if (term.isEmpty())
        return out;
    // Kept in a variable because needle only points into its bytes.
    const QByteArray term8 = term.toUtf8();
    const std::string_view needle(term8.constData(), static_cast<std::size_t>(term8.size()));
    // Paragraph and line separators are line feeds, as the note stores them; each object ends a run.
    QString raw = doc->toRawText();
    // One unit is put in place of one unit, so an index into raw is still a document position.
    raw.replace(QChar::ParagraphSeparator, u'\n');
    raw.replace(QChar::LineSeparator, u'\n');
    qsizetype from = 0;
    // The last run sets from to the size plus one, which ends the loop; an object as the last
    // character leaves from equal to the size, and one more empty turn follows.
    while (from <= raw.size()) {
        qsizetype to = raw.indexOf(OBJECT_CHAR, from);
        if (to < 0)
            to = raw.size();
        // Empty where two objects stand side by side, or where one is at the start or end of the
        // text.
        if (to > from) {
            const QStringView run = QStringView(raw).mid(from, to - from);
            const QByteArray run8 = run.toUtf8();
            // One walk serves all the matches of the run, so they have to come in text order, each
            // beginning no earlier than the last one ended.
            Utf16Walk walk(run);
            for (const TextMatch &m : find_in_text(
                     std::string_view(run8.constData(), static_cast<std::size_t>(run8.size())), needle, options)) {
                const int begin = walk.index_of(m.begin);
                const int end = walk.index_of(m.end);
                out.emplace_back(static_cast<int>(from) + begin, static_cast<int>(from) + end);
            }
        }
        from = to + 1;
    }
    return out;
}

// The editor is borrowed, not owned: the bar reads and edits through this pointer for as long as
// it is used. The connections come last, once the widgets they use exist.
FindBar::FindBar(QTextEdit *editor, QWidget *parent) : QFrame(parent), _editor(editor)
{
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor("#e8e8e8"));
    setPalette(p);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 3, 6, 3);
    outer->setSpacing(2);
    auto *find_row = new QHBoxLayout;
    auto *replace_row = new QHBoxLayout;
    outer->addLayout(find_row);
    outer->addLayout(replace_row);

    auto *find_label = new QLabel(qt("lbl_find"), this);
    auto *replace_label = new QLabel(qt("lbl_replace_with"), this);
    find_field = new QLineEdit(this);
    replace_field = new QLineEdit(this);
    find_label->setBuddy(find_field);
    replace_label->setBuddy(replace_field);
    find_field->setAccessibleName(qt("lbl_find"));
    replace_field->setAccessibleName(qt("lbl_replace_with"));
    // The labels line up so the two fields start at one place.
    const int label_width = std::max(find_label->sizeHint().width(), replace_label->sizeHint().width());
    find_label->setFixedWidth(label_width);
    replace_label->setFixedWidth(label_width);

    previous_button = new QPushButton(qt("btn_find_previous"), this);
    next_button = new QPushButton(qt("btn_find_next"), this);
    match_case = new QCheckBox(qt("lbl_match_case"), this);
    whole_word = new QCheckBox(qt("lbl_whole_word"), this);
    count_label = new QLabel(this);
    // As wide as its longest text, so the fields do not move as the count changes.
    const QFontMetrics metrics(count_label->font());
    int count_width = 0;
    // Measured with sample numbers made of nines; a longer count would not fit the fixed width set
    // below.
    for (const QString &text : {qt("lbl_find_none"), qt("lbl_find_count", {{"current", "9999"}, {"total", "9999"}}),
                                qt("lbl_find_total", {{"total", "99999"}})})
        count_width = std::max(count_width, metrics.horizontalAdvance(text));
    count_label->setFixedWidth(count_width + 8);
    close_button = new QPushButton(QStringLiteral("✕"), this);
    close_button->setFlat(true);
    close_button->setToolTip(qt("btn_close_find"));
    close_button->setAccessibleName(qt("btn_close_find"));
    close_button->setFixedWidth(close_button->fontMetrics().horizontalAdvance(QStringLiteral("✕")) + 14);
    find_row->addWidget(find_label);
    find_row->addWidget(find_field, 1);
    find_row->addWidget(previous_button);
    find_row->addWidget(next_button);
    find_row->addWidget(match_case);
    find_row->addWidget(whole_word);
    find_row->addWidget(count_label);
    find_row->addWidget(close_button);

    replace_button = new QPushButton(qt("btn_replace"), this);
    replace_all_button = new QPushButton(qt("btn_replace_all"), this);
    all_notes_button = new QPushButton(qt("btn_replace_in_notes"), this);
    replace_row->addWidget(replace_label);
    replace_row->addWidget(replace_field, 1);
    replace_row->addWidget(replace_button);
    replace_row->addWidget(replace_all_button);
    replace_row->addWidget(all_notes_button);
    replace_row->addStretch(0);

    // The fields' key presses go through eventFilter() first, which gives Enter its meaning in
    // each of them.
    find_field->installEventFilter(this);
    replace_field->installEventFilter(this);
    // textChanged comes from setText() as well as from typing, so a term taken over by open() is
    // searched for at once.
    connect(find_field, &QLineEdit::textChanged, this, [this] { _on_term_changed(); });
    connect(match_case, &QCheckBox::toggled, this, [this] { _on_term_changed(); });
    connect(whole_word, &QCheckBox::toggled, this, [this] { _on_term_changed(); });
    connect(previous_button, &QPushButton::clicked, this, [this] { find_previous(); });
    connect(next_button, &QPushButton::clicked, this, [this] { find_next(); });
    connect(replace_button, &QPushButton::clicked, this, [this] { replace_one(); });
    connect(replace_all_button, &QPushButton::clicked, this, [this] { replace_all(); });
    connect(all_notes_button, &QPushButton::clicked, this, [this] {
        // Tested at the click, since the window sets the callback only after the bar is built.
        if (on_replace_in_notes)
            on_replace_in_notes();
    });
    connect(close_button, &QPushButton::clicked, this, [this] { close_bar(); });
    // Escape closes the bar from any of its parts (a check box or button clicked last keeps the focus).
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Works only while the focus is in the bar or a child of it, so Escape in the editor keeps its
    // own meaning.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] { close_bar(); });

    _recount.setSingleShot(true);
    // Starting the timer while it runs begins the wait again, so the count comes 200 ms after the
    // last change, not after the first.
    _recount.setInterval(RECOUNT_DELAY_MS);
    connect(&_recount, &QTimer::timeout, this, [this] { refresh_count(); });
    // Scrolling draws marks from the stored matches and searches nothing.
    connect(_editor->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _mark_matches_in_view(); });
    // Bound to the document the editor has now, so edits are followed only while the editor keeps
    // that document. A hidden bar does not count; open() counts afresh.
    connect(_editor->document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
        if (isVisible() && (removed > 0 || added > 0) && !find_field->text().isEmpty())
            _recount.start();
    });
    hide();
}

QString FindBar::term() const
{
    return find_field->text();
}

QString FindBar::replacement() const
{
    return replace_field->text();
}

FindOptions FindBar::options() const
{
    // The order has to follow the fields of FindOptions: both values are bool, so a swap would
    // still compile.
    return {match_case->isChecked(), whole_word->isChecked()};
}

std::vector<std::pair<int, int>> FindBar::matches() const
{
    // Searches the whole document at every call and does not use _counted, so the positions fit
    // the text as it is now.
    return document_matches(_editor->document(), term(), options());
}

void FindBar::open()
{
    const QTextCursor c = _editor->textCursor();
    if (c.hasSelection()) {
        // selectedText() gives paragraph breaks as U+2029 and not as line feeds, hence the test
        // for the separators. A selection across lines or with an object in it leaves the old term
        // in the field.
        const QString selected = c.selectedText();
        if (!selected.contains(QChar::ParagraphSeparator) && !selected.contains(QChar::LineSeparator) &&
            !selected.contains(OBJECT_CHAR))
            find_field->setText(selected);
    }
    show();
    find_field->setFocus(Qt::ShortcutFocusReason);
    find_field->selectAll();
    // Needed even after setText(): an unchanged term sends no textChanged, and a count made while
    // the bar was hidden drew no marks.
    refresh_count();
}

void FindBar::close_bar()
{
    // Hidden first, because _mark_matches_in_view() looks at the visibility and then only removes
    // the marks.
    hide();
    _recount.stop();
    _counted.clear();
    _mark_matches_in_view();
    _editor->setFocus(Qt::OtherFocusReason);
}

// The index of the match that is exactly the selection, by binary search in the sorted list. With
// (0, 2) and (5, 7), a selection from 5 to 7 gives 1, and one from 5 to 6 gives nothing.
std::optional<std::size_t> FindBar::_selected_match(const std::vector<std::pair<int, int>> &all) const
{
    const QTextCursor c = _editor->textCursor();
    if (!c.hasSelection())
        return std::nullopt;
    const std::pair<int, int> selection{c.selectionStart(), c.selectionEnd()};
    const auto it = std::lower_bound(all.begin(), all.end(), selection);
    if (it == all.end() || *it != selection)
        return std::nullopt;
    return static_cast<std::size_t>(it - all.begin());
}

void FindBar::_select(std::pair<int, int> match)
{
    QTextCursor c(_editor->document());
    c.setPosition(match.first);
    c.setPosition(match.second, QTextCursor::KeepAnchor);
    _editor->setTextCursor(c);
    _editor->ensureCursorVisible();
}

bool FindBar::find_next()
{
    const auto all = matches();
    if (all.empty()) {
        _show_count(all);
        return false;
    }
    const QTextCursor c = _editor->textCursor();
    // Starts from the end of a selection, so a selected match is passed over. With (0, 2) and (5,
    // 7) and the first selected, from is 2 and the second is taken; from there it is 7, nothing
    // follows, and the search wraps to (0, 2).
    const int from = c.hasSelection() ? c.selectionEnd() : c.position();
    auto it = std::find_if(all.begin(), all.end(), [from](const auto &m) { return m.first >= from; });
    if (it == all.end())
        it = all.begin(); // around from the top
    _select(*it);
    // After _select(), as the current number in the label is read from the editor's selection.
    _show_count(all);
    return true;
}

bool FindBar::find_previous()
{
    const auto all = matches();
    if (all.empty()) {
        _show_count(all);
        return false;
    }
    const QTextCursor c = _editor->textCursor();
    const int before = c.hasSelection() ? c.selectionStart() : c.position();
    // Walks from the back to the last match that begins before the selection. With (0, 2) and (5,
    // 7) and the second selected, before is 5 and (0, 2) is taken; the next call has before at 0
    // and wraps to (5, 7).
    auto it = std::find_if(all.rbegin(), all.rend(), [before](const auto &m) { return m.first < before; });
    _select(it == all.rend() ? all.back() : *it); // around from the bottom
    _show_count(all);
    return true;
}

void FindBar::_on_term_changed()
{
    // As the term is typed: the match at or after where the selection starts, so the selection grows with the term.
    const auto all = matches();
    // With no match the editor's selection stays as it was, so a corrected term is looked for from
    // the same place.
    if (!all.empty()) {
        // The start and not the end: with "c" selected at 10 to 11, typing "ca" looks from 10 and
        // finds the same word again, where looking from 11 would skip it.
        const int from = _editor->textCursor().selectionStart();
        auto it = std::find_if(all.begin(), all.end(), [from](const auto &m) { return m.first >= from; });
        _select(it == all.end() ? all.front() : *it);
    }
    _show_count(all);
}

// When the selection is not a match this only goes to the next one, so the first press shows what
// the second will replace.
void FindBar::replace_one()
{
    if (_editor->isReadOnly())
        return;
    const auto all = matches();
    if (const auto k = _selected_match(all)) {
        QTextCursor c(_editor->document());
        c.setPosition(all[*k].first);
        c.setPosition(all[*k].second, QTextCursor::KeepAnchor);
        // insertText() replaces the selection, and the empty format keeps the replaced text's look
        // from passing to the new text.
        c.insertText(replacement(), QTextCharFormat());
        _editor->setTextCursor(c); // after the replaced text
    }
    // Searches the changed text from behind the insertion, so with "a" replaced by "aa" the new
    // letters are not met again until the search wraps.
    find_next();
}

std::size_t FindBar::replace_all()
{
    if (_editor->isReadOnly())
        return 0;
    // Collected once before the edit, so a replacement that contains the term is not replaced
    // again.
    const auto all = matches();
    if (!all.empty()) {
        const QString with = replacement();
        QTextCursor c(_editor->document());
        // One edit: one undo step, one change notice, and the layout redone once for what changed. From the last
        // match back, so the positions of the earlier ones stay right.
        c.beginEditBlock();
        // In "a a" with "bb" as replacement, (2, 3) goes first and (0, 1) still holds; the other
        // way round the second "a" would have moved to 3.
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            c.setPosition(it->first);
            c.setPosition(it->second, QTextCursor::KeepAnchor);
            c.insertText(with, QTextCharFormat());
        }
        c.endEditBlock();
    }
    if (on_status)
        on_status(qt("status_replaced", {{"count", std::to_string(all.size())}}));
    // The edit has started the recount timer; counting here makes that wait needless, and
    // _show_count() stops it.
    refresh_count();
    return all.size();
}

void FindBar::refresh_count()
{
    _show_count(matches());
}

// Takes in a finished search: stores it for scrolling, redraws the marks and sets the label. The
// matches must fit the current text, since the selection is compared with them.
void FindBar::_show_count(const std::vector<std::pair<int, int>> &all)
{
    _recount.stop();
    _counted = all;
    _mark_matches_in_view();
    if (term().isEmpty()) {
        count_label->clear();
        return;
    }
    if (all.empty())
        count_label->setText(qt("lbl_find_none"));
    else if (const auto k = _selected_match(all))
        count_label->setText(
            qt("lbl_find_count", {{"current", std::to_string(*k + 1)}, {"total", std::to_string(all.size())}}));
    else
        count_label->setText(qt("lbl_find_total", {{"total", std::to_string(all.size())}}));
}

void FindBar::_mark_matches_in_view()
{
    // setExtraSelections() replaces the whole list, so the selections of others are read first and
    // handed back with the marks.
    QList<QTextEdit::ExtraSelection> selections = _editor->extraSelections();
    const qsizetype before = selections.size();
    selections.removeIf(is_find_mark);
    if (!isVisible() || _counted.empty()) {
        // Set again only if marks were taken out, which spares the editor needless work.
        if (selections.size() != before)
            _editor->setExtraSelections(selections);
        return;
    }
    const QRect view = _editor->viewport()->rect();
    // The document positions at the corners of the viewport bound the part to draw.
    const int first = _editor->cursorForPosition(view.topLeft()).position();
    const int last = _editor->cursorForPosition(view.bottomRight()).position();
    QTextCharFormat look;
    look.setBackground(QColor(QStringLiteral("#ffd59a")));
    look.setProperty(FIND_HIGHLIGHT_PROPERTY, true);
    // characterCount() includes the final paragraph end: "abc" counts 4, and the last position a
    // cursor can take is 3.
    const int end_of_text = _editor->document()->characterCount() - 1;
    // The first match that ends after the top of the view, so one that begins above and reaches
    // into it is drawn too. With first at 10, (8, 10) is passed over and (9, 12) is kept.
    auto it = std::lower_bound(_counted.begin(), _counted.end(), first,
                               [](const std::pair<int, int> &m, int at) { return m.second <= at; });
    for (std::size_t n = 0; it != _counted.end() && it->first <= last && n < MARKED_IN_VIEW; ++it, ++n) {
        if (it->second > end_of_text)
            break; // counted before an edit that shortened the text; the count after it marks again
        QTextCursor c(_editor->document());
        c.setPosition(it->first);
        c.setPosition(it->second, QTextCursor::KeepAnchor);
        selections.push_back({c, look});
    }
    _editor->setExtraSelections(selections);
}

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    // Only key presses in the two fields are handled here. Returning true keeps the key from the
    // field; whatever is not handled goes on to the base class.
    if ((watched == find_field || watched == replace_field) && event->type() == QEvent::KeyPress) {
        const auto *ke = static_cast<QKeyEvent *>(event);
        if (ke->key() == Qt::Key_Escape) {
            close_bar();
            return true;
        }
        if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) {
            // Enter in the replace field replaces with or without Shift; in the find field Shift
            // turns the direction round.
            if (watched == replace_field)
                replace_one();
            else if (ke->modifiers() & Qt::ShiftModifier)
                find_previous();
            else
                find_next();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

// ---- the window's side

void QuillstackApp::_init_find_bar(QBoxLayout *layout, QWidget *before)
{
    _find_bar = new FindBar(editor, layout->parentWidget());
    // Puts the bar directly in front of the given widget. If that widget is not in the layout,
    // indexOf() gives -1 and the bar is added at the end.
    layout->insertWidget(layout->indexOf(before), _find_bar);
    _find_bar->on_status = [this](const QString &text) { _status(text); };
    _find_bar->on_replace_in_notes = [this] { _replace_in_all_notes(); };
}

void QuillstackApp::_open_find_bar()
{
    _find_bar->open();
}

void QuillstackApp::_find_next()
{
    // open() may take a term from the editor's selection, so the term is tested again after it. If
    // it is still empty, the bar stays open with the find field focused and nothing is searched.
    if (_find_bar->term().isEmpty() || !_find_bar->isVisible()) {
        _find_bar->open();
        if (_find_bar->term().isEmpty())
            return;
    }
    _find_bar->find_next();
}

void QuillstackApp::_find_previous()
{
    if (_find_bar->term().isEmpty() || !_find_bar->isVisible()) {
        _find_bar->open();
        if (_find_bar->term().isEmpty())
            return;
    }
    _find_bar->find_previous();
}

// Works in two halves: up to the prompt the new texts are only worked out and listed, and after it
// they are written, recorded for undo and shown. Leaving at the prompt changes no text through the
// replacement, though the open note's edits have been saved by then.
void QuillstackApp::_replace_in_all_notes()
{
    if (!_find_bar->isVisible() || _find_bar->term().isEmpty()) {
        _find_bar->open();
        if (_find_bar->term().isEmpty())
            return;
    }
    const std::string term = to_utf8(_find_bar->term());
    const std::string with = to_utf8(_find_bar->replacement());
    const FindOptions options = _find_bar->options();
    // The open note as the editor shows it takes part; its edits go into it first.
    _save_current_note();
    std::vector<NoteReplacement> found = replace_in_notes(_data, term, with, options);
    if (found.empty()) {
        _prompts->information(this, qt("dlg_replace_notes_title"), qt("dlg_replace_notes_none", {{"term", term}}));
        return;
    }
    std::size_t total = 0;
    for (const NoteReplacement &r : found)
        total += r.count;
    QStringList rows;
    // With 18 notes found, 15 rows are listed and the line after them says 3 more.
    for (std::size_t i = 0; i < found.size() && i < PREVIEW_NOTES; ++i) {
        QStringList titles;
        for (const std::string &title : _node_path(found[i].node))
            titles << (title.empty() ? QString::fromUtf8(UNTITLED) : to_qstring(title));
        rows << qt("dlg_replace_notes_row",
                   {{"path", to_utf8(titles.join(QStringLiteral(" / ")))}, {"count", std::to_string(found[i].count)}});
    }
    if (found.size() > PREVIEW_NOTES)
        rows << qt("dlg_replace_notes_more", {{"notes", std::to_string(found.size() - PREVIEW_NOTES)}});
    const QString text = qt("dlg_replace_notes_msg", {{"term", term},
                                                      {"replacement", with},
                                                      {"count", std::to_string(total)},
                                                      {"notes", std::to_string(found.size())},
                                                      {"list", to_utf8(rows.join(u'\n'))}});
    // Only the answer 0, the index of the single button passed, goes on.
    if (_prompts->choose(this, qt("dlg_replace_notes_title"), text, {qt("btn_replace_all")}) != 0)
        return;

    std::vector<TreeUndo::TextChange> changes;
    changes.reserve(found.size());
    bool open_note_changed = false;
    for (NoteReplacement &r : found) {
        open_note_changed = open_note_changed || r.node == _current_node;
        // Records the old and the new text before the note is written: after set_content() the old
        // text is gone from the note, and r.content has been moved away.
        changes.push_back({r.node, false, r.node->content(), r.content});
        r.node->set_content(std::move(r.content));
    }
    // Handed over in one call, so that one undo step covers all the notes.
    _tree_undo.texts_changed(std::move(changes));
    _modified = true;
    _session->note_changed();
    // The editor still holds the text from before the replacement and has to load the note anew.
    if (open_note_changed)
        _show_note_again();
    // The search results were made from the old texts, so an active search is run again.
    if (!_search_var().isEmpty())
        _on_search();
    // After the open note is loaded again, so that the matches are counted in its new text.
    _find_bar->refresh_count();
    // Undo in the tree takes the whole step back: the focus goes there.
    tree->setFocus(Qt::OtherFocusReason);
    _status(qt("status_replaced_notes", {{"count", std::to_string(total)}, {"notes", std::to_string(found.size())}}));
}

// Brings the window up to date after an undo or redo of such a step, in the same order as the
// replacement: the open note first, then the search, then the count, which reads the editor. A
// kept count other than 0 chooses the message that names it as well.
void QuillstackApp::_after_texts_step(const std::vector<NoteNode *> &notes, std::size_t kept, bool redo)
{
    _session->note_changed();
    if (_current_node && std::find(notes.begin(), notes.end(), _current_node) != notes.end())
        _show_note_again();
    if (!_search_var().isEmpty())
        _on_search();
    if (_find_bar->isVisible())
        _find_bar->refresh_count();
    const std::string n = std::to_string(notes.size());
    if (kept == 0)
        _status(qt(redo ? "status_texts_redone" : "status_texts_undone", {{"notes", n}}));
    else
        _status(qt(redo ? "status_texts_redone_kept" : "status_texts_undone_kept",
                   {{"notes", n}, {"kept", std::to_string(kept)}}));
}

// Loads the open note again and puts the cursor and the scroll position back, both read before the
// load replaces the text. Does nothing when no note is open.
void QuillstackApp::_show_note_again()
{
    NoteNode *node = _current_node;
    if (!node)
        return;
    const int position = editor->textCursor().position();
    const int scrolled = editor->verticalScrollBar()->value();
    // Its stored content is the newer state now: shown anew without the flush a switch would make.
    _current_node = nullptr;
    _load_note(node);
    QTextCursor c = editor->textCursor();
    // The new text may be shorter: a cursor at 50 in a text whose characterCount() is now 21 goes
    // to 20, the last position there is.
    c.setPosition(std::min(position, editor->document()->characterCount() - 1));
    editor->setTextCursor(c);
    // Last, because setTextCursor() scrolls to make the cursor visible and would undo this.
    editor->verticalScrollBar()->setValue(scrolled);
}

} // namespace tessary
