// Every question the window asks the user goes through Prompts; the real one uses Qt's dialogs, tests script it.
#pragma once

#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <optional>

#include <memory>

class QAction;
class QMenu;
class QMessageBox;
class QWidget;

namespace tessary {

struct FileFilter
{
    QString label;   // "Quillstack Notes"
    QString pattern; // "*.tessary"
};

enum class Answer
{
    Yes,
    No,
    Cancel
};

class Prompts
{
public:
    virtual ~Prompts() = default;

    virtual void error(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void warning(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void information(QWidget *parent, const QString &title, const QString &text) = 0;
    // Enter gives Yes, Escape No.
    virtual bool yes_no(QWidget *parent, const QString &title, const QString &text) = 0;
    // The same question for a Yes that gives something away (unsaved changes, a note, the password, a picture):
    // Enter and Escape both give No; Yes needs its own key (its button's mnemonic) or a click.
    virtual bool yes_no_default_no(QWidget *parent, const QString &title, const QString &text)
    {
        return yes_no(parent, title, text);
    }
    virtual Answer yes_no_cancel(QWidget *parent, const QString &title, const QString &text) = 0;
    // The typed text (possibly empty), or nothing on Cancel or close; masked shows "*" for every character.
    virtual std::optional<QString> text(QWidget *parent, const QString &title, const QString &label,
                                        const QString &initial = {}, bool masked = false) = 0;
    // The chosen path, or nothing when cancelled; dir is the folder to start in, or a file in it to select.
    virtual std::optional<QString> open_file(QWidget *parent, const QString &title, const QList<FileFilter> &filters,
                                             const QString &dir = {}) = 0;
    // default_extension (".tessary") is added when the typed name has none; replacing a file is confirmed.
    virtual std::optional<QString> save_file(QWidget *parent, const QString &title, const QList<FileFilter> &filters,
                                             const QString &default_extension, const QString &dir = {},
                                             const QString &initial_name = {}) = 0;
    // Pops the menu up at a screen position; the action picked, or nullptr.
    virtual QAction *popup_menu(QMenu &menu, const QPoint &global_pos) = 0;
    // A warning with the given buttons and Cancel (the default); the index of the button pressed, or -1 for
    // Cancel or close. Prompts that do not offer it cancel.
    virtual int choose(QWidget *parent, const QString &title, const QString &text, const QStringList &buttons);
    // An error box whose text says what happened in the interface language, with the technical detail (a system
    // message, a parser's place) below it in smaller print. Prompts that do not offer it show both as one text.
    virtual void error_detail(QWidget *parent, const QString &title, const QString &text, const QString &detail);
    // An existing folder, or nothing when cancelled. Prompts that do not offer it cancel.
    virtual std::optional<QString> open_folder(QWidget *parent, const QString &title, const QString &dir = {});
    // The same with buttons[default_index] as the button Enter presses (Escape still cancels).
    virtual int choose_default(QWidget *parent, const QString &title, const QString &text, const QStringList &buttons,
                               int default_index)
    {
        (void)default_index;
        return choose(parent, title, text, buttons);
    }
};

// The Yes/No box QtPrompts shows, not yet shown: the toolkit's Yes and No buttons (with their mnemonics), Escape
// giving No, and Enter giving Yes when yes_is_default, else No.
std::unique_ptr<QMessageBox> yes_no_box(QWidget *parent, const QString &title, const QString &text,
                                        bool yes_is_default);
// The error box of error_detail, not yet shown.
std::unique_ptr<QMessageBox> error_detail_box(QWidget *parent, const QString &title, const QString &text,
                                              const QString &detail);

// A width for a dialog that shows its whole title in the title bar, and never less than the dialog asks for.
int dialog_width_for_title(const QWidget &dialog, const QString &title);

// The real dialogs: QMessageBox, QInputDialog, QFileDialog, QMenu::exec.
class QtPrompts final : public Prompts
{
public:
    void error(QWidget *parent, const QString &title, const QString &text) override;
    void warning(QWidget *parent, const QString &title, const QString &text) override;
    void information(QWidget *parent, const QString &title, const QString &text) override;
    bool yes_no(QWidget *parent, const QString &title, const QString &text) override;
    bool yes_no_default_no(QWidget *parent, const QString &title, const QString &text) override;
    Answer yes_no_cancel(QWidget *parent, const QString &title, const QString &text) override;
    std::optional<QString> text(QWidget *parent, const QString &title, const QString &label, const QString &initial,
                                bool masked) override;
    std::optional<QString> open_file(QWidget *parent, const QString &title, const QList<FileFilter> &filters,
                                     const QString &dir) override;
    std::optional<QString> save_file(QWidget *parent, const QString &title, const QList<FileFilter> &filters,
                                     const QString &default_extension, const QString &dir,
                                     const QString &initial_name) override;
    QAction *popup_menu(QMenu &menu, const QPoint &global_pos) override;
    int choose(QWidget *parent, const QString &title, const QString &text, const QStringList &buttons) override;
    void error_detail(QWidget *parent, const QString &title, const QString &text, const QString &detail) override;
    std::optional<QString> open_folder(QWidget *parent, const QString &title, const QString &dir) override;
    int choose_default(QWidget *parent, const QString &title, const QString &text, const QStringList &buttons,
                       int default_index) override;
};

// "Quillstack Notes (*.tessary);;Todos (*.*)" from a filter list.
QString filter_string(const QList<FileFilter> &filters);

} // namespace tessary
