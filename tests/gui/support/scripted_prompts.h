// Prompts for tests: answers come from a script, every question is recorded, nothing modal ever opens.
#pragma once

#include "app/prompts.h"

#include <QMenu>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <vector>

namespace tessary::testing {

enum class Ask
{
    Error,
    Warning,
    Information,
    YesNo,
    YesNoCancel,
    Text,
    OpenFile,
    SaveFile,
    Menu,
    Choice,
    OpenFolder
};

const char *ask_name(Ask kind);

struct Asked
{
    Asked(Ask k, QString t, QString x) : kind(k), title(std::move(t)), text(std::move(x)) {}
    Ask kind;
    QString title;
    QString text; // the message, the prompt's label, or the menu's entries joined by "|"
    bool masked = false;
    QStringList filters;       // "Label (*.ext)" for file dialogs
    QString default_extension; // save dialogs
    QString dir;               // file dialogs: the folder they start in
    QString initial_name;      // save dialogs: the file name they offer
    QStringList buttons;       // choices
    bool default_yes = true;   // Yes/No questions: what Enter gives
    bool escape_yes = false;   // Yes/No questions: what Escape gives
    QString detail;            // error boxes: the technical detail below the text (text ends with it)
};

// A key pressed on a question instead of a button.
enum class Key
{
    Enter,
    Escape
};

// One scripted answer: the question must be of that kind and its title or text contain `fragment`; a message box
// scripted with a title key must also bear that key's text as its title.
struct Reply
{
    Ask kind;
    QString fragment;
    const char *title_key = nullptr; // Error / Warning
    bool yes = false;                // YesNo
    Answer answer = Answer::Cancel;  // YesNoCancel
    std::optional<QString> value;    // Text / OpenFile / SaveFile / OpenFolder (nothing = Cancel); Menu, Choice: the
                                     // entry's text
    std::optional<Key> key;          // YesNo / YesNoCancel / Choice: answered by this key, as the box gives it
};

class ScriptedPrompts final : public Prompts
{
public:
    // Script helpers, in the order the questions are expected.
    // Error and warning boxes carry the common titles unless another title key is named.
    ScriptedPrompts &expect_error(const QString &fragment = {}, const char *title_key = "err_title");
    ScriptedPrompts &expect_warning(const QString &fragment = {}, const char *title_key = "warn_title");
    ScriptedPrompts &expect_information(const QString &fragment = {});
    ScriptedPrompts &answer_yes_no(bool yes, const QString &fragment = {});
    ScriptedPrompts &answer_yes_no_cancel(Answer a, const QString &fragment = {});
    ScriptedPrompts &answer_text(std::optional<QString> value, const QString &fragment = {});
    ScriptedPrompts &answer_open(std::optional<QString> path, const QString &fragment = {});
    ScriptedPrompts &answer_save(std::optional<QString> path, const QString &fragment = {});
    ScriptedPrompts &answer_folder(std::optional<QString> path, const QString &fragment = {});
    ScriptedPrompts &pick_menu(std::optional<QString> entry, const QString &fragment = {});
    // Presses the button of that text (nothing = Cancel).
    ScriptedPrompts &answer_choice(std::optional<QString> button, const QString &fragment = {});
    // Answers a question of that kind (Yes/No, Yes/No/Cancel or a choice) with a key: what the box's default
    // (Enter) or escape (Escape) button gives.
    ScriptedPrompts &press_key(Ask kind, Key key, const QString &fragment = {});

    std::vector<Asked> asked; // every question, in order
    QStringList problems;     // unexpected or mismatched questions, and script left over (see done())
    std::deque<Reply> script;

    // True when every scripted answer was used and nothing unexpected was asked; else the problems.
    bool done() const { return script.empty() && problems.isEmpty(); }
    QString report() const;
    int count(Ask kind) const;

    void error(QWidget *, const QString &title, const QString &text) override;
    void warning(QWidget *, const QString &title, const QString &text) override;
    void information(QWidget *, const QString &title, const QString &text) override;
    bool yes_no(QWidget *, const QString &title, const QString &text) override;
    bool yes_no_default_no(QWidget *, const QString &title, const QString &text) override;
    Answer yes_no_cancel(QWidget *, const QString &title, const QString &text) override;
    std::optional<QString> text(QWidget *, const QString &title, const QString &label, const QString &initial,
                                bool masked) override;
    std::optional<QString> open_file(QWidget *, const QString &title, const QList<FileFilter> &filters,
                                     const QString &dir) override;
    std::optional<QString> save_file(QWidget *, const QString &title, const QList<FileFilter> &filters,
                                     const QString &default_extension, const QString &dir,
                                     const QString &initial_name) override;
    QAction *popup_menu(QMenu &menu, const QPoint &global_pos) override;
    int choose(QWidget *, const QString &title, const QString &text, const QStringList &buttons) override;
    void error_detail(QWidget *, const QString &title, const QString &text, const QString &detail) override;
    std::optional<QString> open_folder(QWidget *, const QString &title, const QString &dir) override;

    QString last_initial; // the initial text of the last text prompt

private:
    std::optional<Reply> take(const Asked &q);
};

} // namespace tessary::testing
