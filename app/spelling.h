// Spelling as you type: the words of a paragraph worth checking, a dictionary (Hunspell, with the user's personal
// word list and the words ignored for the session) and the checker that keeps the note's misspelt words, the
// paragraphs shown and edited first, the rest while the window is idle. The wavy red underlines are drawn over
// each painted paragraph from the marks kept here: display only, never in the text or the undo history, and no
// format of the text either, which would split the paragraph's glyph runs (a key press in a note with a misspelt
// word on every line cost half as much again with them as formats).
#pragma once

#include "app/background_job.h"

#include <QBasicTimer>
#include <QFutureWatcher>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTextBlock>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class Hunspell;
class QPainter;
class QTextEdit;

namespace tessary {

class NoteTextEdit;
class UrlHighlighter;

// [start, end) of a word in its paragraph, in UTF-16 units.
struct WordSpan
{
    int start;
    int end;
    bool operator==(const WordSpan &) const = default;
};

// The words of a paragraph's text that are checked: runs of letters (an apostrophe or hyphen between letters
// stays inside the word) of two to 64 characters. Left out: anything between "[[" and "]]" (markers and links), a
// run of non-space characters that holds "://", "www." at its start or "@" (addresses), a "/" or "\" (paths) or
// a dot between two letters or digits (file names such as relatório.pdf), a word touching a digit or "_"
// (v2, H2O, nome_arquivo) and a word of capitals only (an abbreviation such as PDF).
std::vector<WordSpan> checkable_words(QStringView text);

// One language's dictionary, with the personal word list and the words ignored for the session.
class Dictionary
{
public:
    ~Dictionary();
    Dictionary(const Dictionary &) = delete;
    Dictionary &operator=(const Dictionary &) = delete;

    // The dictionary files for a language (pt_BR, en_US): <folder>/<language>.aff and .dic in the first of the
    // folders holding both; null when none does or they cannot be read. The personal list is read from
    // personal_words (one word a line, UTF-8; a missing file is an empty list).
    static std::unique_ptr<Dictionary> open(const QString &language, const std::filesystem::path &personal_words,
                                            const QStringList &folders = default_folders());
    // /usr/share/hunspell and its neighbours where Debian and other systems put them.
    static QStringList default_folders();
    // The personal word list: personal_words.txt in the user's data folder.
    static std::filesystem::path personal_words_path();

    const QString &language() const { return _language; }
    bool correct(QStringView word) const;
    // Up to `limit` replacements, best first (may take a moment: only for a menu).
    QStringList suggestions(QStringView word, int limit = 6) const;
    // Accepted from now on; `add_to_personal` also appends it to the personal list file. False when the file
    // could not be written (the word is accepted anyway), with the reason in `error`.
    bool accept(const QString &word, bool add_to_personal, std::string *error = nullptr);

private:
    Dictionary() = default;
    std::string encoded(QStringView word) const;

    QString _language;
    std::filesystem::path _personal;
    std::unique_ptr<Hunspell> _hunspell;
    QSet<QString> _ignored; // for the session
    // Words looked up before and what the dictionary said: a paragraph is checked again on every key, and a
    // misspelt word costs the dictionary tens of microseconds (every affix rule is tried).
    mutable QHash<QString, bool> _known;
};

// The marks of one note on show: per paragraph, the misspelt words as last checked. Paragraphs edited are checked
// again at once (only around the edit in a long one), the word being typed once the caret leaves it; paragraphs
// shown, and then all others, in slices on the event loop.
class SpellChecker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpellChecker)

public:
    SpellChecker(NoteTextEdit *editor, UrlHighlighter *highlighter);
    ~SpellChecker() override;

    // The dictionary to check with: a language code, or empty for none (checking off, every mark gone). A
    // language not loaded yet is read on a job of its own; checking starts when it is there.
    void use_language(const QString &language);
    const QString &language() const { return _language; }
    Dictionary *dictionary() const;
    // Waits for a dictionary being read (tests and benchmarks).
    void wait_for_dictionary();

    // A new note on show: every paragraph unchecked, those shown first.
    void restart();
    // Called for every change of the document before the highlighter draws the changed paragraphs.
    void contents_changed(int from, int removed, int added);
    // Checks every paragraph not checked yet, now.
    void check_all_now();
    // Every paragraph checked.
    bool finished() const;
    // Set while the window replaces the whole note (a load); restart() follows.
    bool paused = false;

    // The misspelt words of a paragraph as last checked (none for a paragraph not checked yet).
    std::vector<WordSpan> misspelt(const QTextBlock &block) const;
    // The misspelt word at a document position: its document range.
    std::optional<WordSpan> misspelt_at(int position) const;
    // A word accepted (added or ignored): its marks go from every paragraph.
    void accept(const QString &word, bool add_to_personal, std::string *error = nullptr);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Marks;
    Marks *marks_of(const QTextBlock &block) const;
    // Checks the paragraph whole (or the words of [from, to) of it) and draws it again when its marks changed.
    void check_block(QTextBlock block);
    void check_around(QTextBlock block, int from, int to);
    void redraw(const QTextBlock &block);
    // The wavy underlines of the paragraphs in a painted area of the viewport, and of one of them.
    void paint_marks(QPainter &painter, const QRect &area) const;
    void paint_marks(QPainter &painter, const QTextBlock &block) const;
    // Whether a word is the one being typed.
    bool held(const QTextBlock &block, const WordSpan &w) const;
    // A paragraph left to the idle walk.
    void queue(const QTextBlock &block);
    void on_cursor_moved();
    void start_reading();
    void on_dictionary_read();
    // Paragraphs shown, then the walk on: one slice, or to the end when whole.
    void step(bool whole);
    bool check_shown();
    bool finished_walk() const;
    void clear_marks();

    NoteTextEdit *_editor;
    // Owned by the editor's document, which may go before this (the editor's children go in the order made).
    QPointer<UrlHighlighter> _highlighter;
    QString _language;
    std::map<QString, std::shared_ptr<Dictionary>> _loaded;
    std::shared_ptr<Dictionary> _dictionary;
    std::unique_ptr<BackgroundJob<std::shared_ptr<Dictionary>>> _reading;
    QFutureWatcher<std::shared_ptr<Dictionary>> _read_watch;
    QString _reading_language;
    QBasicTimer _timer;
    int _next = 0;         // paragraphs before this number were reached by the idle walk
    int _revision = -1;    // the document's revision at the last change seen
    int _blocks = 0;       // the document's paragraph count at the last change seen
    bool _started = false; // a note was shown: the dictionary is read from then on
    int _held_block = -1;  // the paragraph of the word being typed, or -1
    WordSpan _held{0, 0};  // that word, unchecked until the caret leaves it
};

} // namespace tessary
