// The find bar over the note editor: a term found forwards and backwards, match case and whole word, the count of
// matches, replacing one match or all of them in one undo step. Embedded objects are never matched: the text
// between two of them is searched on its own, as the runs between markers are in the stored note.
#pragma once

#include "app/editor_objects.h"
#include "notebook/find_replace.h"

#include <QFrame>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextDocument;
class QTextEdit;

namespace tessary {

// Document positions [begin, end) of every match of term in the document, in order; objects stand between runs.
std::vector<std::pair<int, int>> document_matches(const QTextDocument *doc, const QString &term,
                                                  const FindOptions &options);

class FindBar final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FindBar)

public:
    FindBar(QTextEdit *editor, QWidget *parent);

    // Shown with the find field focused, its text selected; a selection of one line in the editor becomes the term.
    void open();
    void close_bar(); // hidden, the focus back in the editor
    // The next (previous) match from the editor's cursor selected, wrapping around; false when there is none.
    bool find_next();
    bool find_previous();
    // Replaces the selected match (when the selection is one) and selects the next one.
    void replace_one();
    // Every match replaced in one edit (one undo step); how many. Nothing in a read-only editor.
    std::size_t replace_all();

    QString term() const;
    QString replacement() const;
    FindOptions options() const;
    std::vector<std::pair<int, int>> matches() const;
    void refresh_count(); // the count as the editor's text is now

    // Asked when "in all notes" is pressed; status texts go to the window's status line.
    std::function<void()> on_replace_in_notes;
    std::function<void(const QString &)> on_status;

    QLineEdit *find_field = nullptr;
    QLineEdit *replace_field = nullptr;
    QCheckBox *match_case = nullptr;
    QCheckBox *whole_word = nullptr;
    QPushButton *previous_button = nullptr, *next_button = nullptr, *replace_button = nullptr,
                *replace_all_button = nullptr, *all_notes_button = nullptr, *close_button = nullptr;
    QLabel *count_label = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _select(std::pair<int, int> match);
    std::optional<std::size_t> _selected_match(const std::vector<std::pair<int, int>> &all) const;
    void _on_term_changed(); // the first match from the selection's start selected as the term is typed
    void _show_count(const std::vector<std::pair<int, int>> &all);
    // The matches standing in the editor's view drawn as found (at most a few hundred: each is a cursor the document
    // moves on every edit); none while the bar is closed.
    void _mark_matches_in_view();

    std::vector<std::pair<int, int>> _counted; // the matches of the last count

    QTextEdit *_editor;
    QTimer _recount; // the count after edits, once typing pauses
};

} // namespace tessary
