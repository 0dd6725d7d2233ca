// How the editor lays its paragraphs out, for display only: the direction of each paragraph (right to left when
// its first strong character belongs to a right-to-left script, as automatic direction decides) and wrapping
// anywhere while the note holds a run without white space longer than word wrapping copes with; long paragraphs keep
// their shaped glyphs. Decided for the paragraphs an edit touched, and for all of them once when a note is shown;
// the text never changes.
#pragma once

#include <QObject>
#include <QString>
#include <QStringView>

class QTextDocument;

namespace tessary {

// The direction automatic layout would give a paragraph: that of its first character of strong direction
// (left to right for L, right to left for R and AL); left to right when it has none (empty, digits only).
Qt::LayoutDirection paragraph_direction(QStringView text);

// The length of the longest run of characters none of which is white space.
qsizetype longest_unbroken_run(QStringView text);

// Runs at least this long are laid out by wrapping anywhere: word wrapping looks for a break opportunity to the
// end of the run for every line it makes, so its cost grows with the square of the run.
inline constexpr qsizetype UNBROKEN_RUN_LIMIT = 5000;

// Paragraphs at least this long keep their shaped glyphs between layouts: the toolkit otherwise drops them once a
// paragraph is laid out and shapes the text of a line again to paint it or to place the caret on it, runs of some
// thousand characters at a time in a long paragraph (a quarter of a key in one 300,000-character line).
inline constexpr int KEPT_GLYPHS_LENGTH = 2048;

class ParagraphLayout final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ParagraphLayout)

public:
    explicit ParagraphLayout(QTextDocument *doc);

    // Decides every paragraph of the document; called inside the edit that shows a note (undo off, so nothing
    // of this reaches the undo history, and layout off, so a change of wrap mode costs nothing more).
    void decide_all();
    // While suspended (a note being shown), changes are not looked at.
    void set_suspended(bool suspended) { _suspended = suspended; }
    // Whether the document wraps anywhere now.
    bool wraps_anywhere() const;

private:
    void on_contents_change(int from, int removed, int added);
    void on_contents_changed();
    void set_wrap_anywhere(bool anywhere);

    QTextDocument *_doc;
    int _from = -1; // the span changed since the last decision, in positions after the change
    int _to = -1;
    bool _applying = false;
    bool _suspended = false;
};

} // namespace tessary
