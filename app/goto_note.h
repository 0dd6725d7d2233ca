// "Go to note": a small window-modal list that filters the notebook's titles and title paths as the user types and
// hands back the note chosen.
#pragma once

#include "notebook/note_links.h"

#include <QDialog>

#include <memory>

class QLineEdit;
class QListWidget;

namespace tessary {

class GotoNote final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GotoNote)

public:
    explicit GotoNote(QWidget *parent);

    // Shows the list over the notes of doc, the query empty; the notes are read now, so the dialog stays modal
    // while it is open (nothing can change them meanwhile).
    void start(const NotebookDocument &doc);
    QLineEdit *query() const { return _query; }
    QListWidget *list() const { return _list; }
    // Opens the selected row's note (Enter does this).
    void choose_current();

    static constexpr std::size_t SHOWN = 50; // rows listed at most

signals:
    void chosen(tessary::NoteNode *node);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _refill();
    QLineEdit *_query;
    QListWidget *_list;
    std::unique_ptr<TitleRanking> _ranking;
};

} // namespace tessary
