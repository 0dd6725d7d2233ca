// The real Prompts: Qt's message boxes, text prompt, file dialogs and pop-up menus.
#include "app/prompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include <algorithm>

namespace tessary {

// Puts the window's questions to the user as modal Qt dialogs and reduces the outcome to a plain
// value: a bool, an Answer, a button index, or an optional left empty on cancel. The dialogs block
// the caller in a nested event loop until they are answered. yes_no_box and error_detail_box only
// build their boxes, so these can be inspected without being shown, and the matching methods then
// run them. The Prompts versions defined here are fallbacks that cancel or reuse error(). The open
// and save dialogs share filter_string(), which joins "label (pattern)" entries with the ";;" Qt
// splits on.
QString filter_string(const QList<FileFilter> &filters)
{
    QStringList parts;
    for (const FileFilter &f : filters)
        parts << QStringLiteral("%1 (%2)").arg(f.label, f.pattern);
    return parts.join(QStringLiteral(";;"));
}

void QtPrompts::error(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::critical(parent, title, text);
}

void QtPrompts::warning(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::warning(parent, title, text);
}

void QtPrompts::information(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::information(parent, title, text);
}

// The caller owns the box even though it has a parent, so it must be destroyed before that parent,
// which would otherwise delete it as well.
std::unique_ptr<QMessageBox> yes_no_box(QWidget *parent, const QString &title, const QString &text, bool yes_is_default)
{
    auto box =
        std::make_unique<QMessageBox>(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box->setDefaultButton(yes_is_default ? QMessageBox::Yes : QMessageBox::No);
    // Escape, and the title bar's close button, give No whichever button Enter presses.
    box->setEscapeButton(QMessageBox::No);
    return box;
}

bool QtPrompts::yes_no(QWidget *parent, const QString &title, const QString &text)
{
    auto box = yes_no_box(parent, title, text, true);
    // exec() returns the standard button pressed; since Escape and closing count as No, only a
    // real Yes gives true.
    return box->exec() == QMessageBox::Yes;
}

bool QtPrompts::yes_no_default_no(QWidget *parent, const QString &title, const QString &text)
{
    auto box = yes_no_box(parent, title, text, false);
    return box->exec() == QMessageBox::Yes;
}

std::unique_ptr<QMessageBox> error_detail_box(QWidget *parent, const QString &title, const QString &text,
                                              const QString &detail)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box->setInformativeText(detail);
    // The detail is often a path or a system message: it can be selected and copied.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return box;
}

void QtPrompts::error_detail(QWidget *parent, const QString &title, const QString &text, const QString &detail)
{
    // The temporary pointer lives to the end of the full expression, so the box exists until
    // exec() returns.
    error_detail_box(parent, title, text, detail)->exec();
}

// Goes through the virtual error(), so an implementation that overrides only that still reports
// the detail. The two parts are set apart by a blank line, and an empty detail leaves no trailing
// blank lines.
void Prompts::error_detail(QWidget *parent, const QString &title, const QString &text, const QString &detail)
{
    error(parent, title, detail.isEmpty() ? text : text + QStringLiteral("\n\n") + detail);
}

Answer QtPrompts::yes_no_cancel(QWidget *parent, const QString &title, const QString &text)
{
    auto b = QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                   QMessageBox::Yes);
    if (b == QMessageBox::Yes)
        return Answer::Yes;
    if (b == QMessageBox::No)
        return Answer::No;
    // Escape and the close button arrive here too, as QMessageBox maps them to its Cancel button.
    return Answer::Cancel;
}

int dialog_width_for_title(const QWidget &dialog, const QString &title)
{
    // The title bar's font is the window manager's; the application font is the nearest measure. The allowance
    // covers the window icon and the title bar's buttons.
    constexpr int TITLE_BAR_ALLOWANCE = 140;
    QFont font = QApplication::font();
    font.setBold(true); // title bars often are
    const int title_px = QFontMetrics(font).horizontalAdvance(title);
    // With a title 300 pixels wide, a dialog asking for 250 gets 300 + 140 = 440, while one asking
    // for 500 keeps its 500.
    return std::max(dialog.sizeHint().width(), title_px + TITLE_BAR_ALLOWANCE);
}

namespace {

// QInputDialog lays itself out (and sets its own minimum size) only when shown, so the width for the title is
// applied then.
class TitledInputDialog final : public QInputDialog
{
public:
    using QInputDialog::QInputDialog;

protected:
    void showEvent(QShowEvent *event) override
    {
        // The base class must run first: the minimum it sets while laying itself out would
        // otherwise replace the one set below.
        QInputDialog::showEvent(event);
        const int width = dialog_width_for_title(*this, windowTitle());
        setMinimumWidth(width);
        if (this->width() < width)
            resize(width, height());
    }
};

} // namespace

std::optional<QString> QtPrompts::text(QWidget *parent, const QString &title, const QString &label,
                                       const QString &initial, bool masked)
{
    TitledInputDialog dialog(parent);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextValue(initial);
    dialog.setTextEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    // A masked entry shows "*" for every character, whatever mark the style would use.
    if (masked)
        dialog.setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Returned exactly as typed, blanks included; trimming or refusing an empty entry is left to
    // the caller.
    return dialog.textValue();
}

std::optional<QString> QtPrompts::open_file(QWidget *parent, const QString &title, const QList<FileFilter> &filters,
                                            const QString &dir)
{
    QString path = QFileDialog::getOpenFileName(parent, title, dir, filter_string(filters));
    // Qt reports a cancel as an empty string; turning it into nothing means callers never receive
    // an empty path.
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QString> QtPrompts::save_file(QWidget *parent, const QString &title, const QList<FileFilter> &filters,
                                            const QString &default_extension, const QString &dir,
                                            const QString &initial_name)
{
    // A dialog object is needed here because the static getSaveFileName() takes no default suffix.
    QFileDialog dialog(parent, title, dir);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Lets the user name a file that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filter_string(filters));
    // Only one leading dot is dropped: ".tessary" becomes "tessary", and "tessary" stays as it is.
    QString suffix = default_extension;
    if (suffix.startsWith(u'.'))
        suffix.remove(0, 1);
    dialog.setDefaultSuffix(suffix);
    if (!initial_name.isEmpty())
        dialog.selectFile(initial_name);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

QAction *QtPrompts::popup_menu(QMenu &menu, const QPoint &global_pos)
{
    // exec() also triggers the picked action, so a caller that both connects to the action and
    // acts on the returned pointer would do the work twice.
    return menu.exec(global_pos);
}

int Prompts::choose(QWidget *, const QString &, const QString &, const QStringList &)
{
    // The same value QtPrompts gives for Cancel, so callers need no special case. The default
    // choose_default() forwards here and therefore cancels as well.
    return -1;
}

std::optional<QString> Prompts::open_folder(QWidget *, const QString &, const QString &)
{
    return std::nullopt;
}

std::optional<QString> QtPrompts::open_folder(QWidget *parent, const QString &title, const QString &dir)
{
    QString path = QFileDialog::getExistingDirectory(parent, title, dir);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

int QtPrompts::choose(QWidget *parent, const QString &title, const QString &text, const QStringList &buttons)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Cancel, parent);
    // Keeps the buttons in the caller's order, since the box may arrange them differently on each
    // platform.
    QList<QAbstractButton *> offered;
    for (const QString &b : buttons)
        offered << box.addButton(b, QMessageBox::AcceptRole);
    // Enter and Escape both cancel: nothing is overwritten or lost by a reflex.
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    box.exec();
    // Cancel is not in the list, so indexOf() gives -1 for it; the second offered button gives 1.
    // Pointers are compared, so two buttons with the same label stay distinct.
    return static_cast<int>(offered.indexOf(box.clickedButton()));
}

int QtPrompts::choose_default(QWidget *parent, const QString &title, const QString &text, const QStringList &buttons,
                              int default_index)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Cancel, parent);
    QList<QAbstractButton *> offered;
    for (const QString &b : buttons)
        offered << box.addButton(b, QMessageBox::AcceptRole);
    // An index outside the list sets no default, and Qt then picks one by button role, so pass a
    // valid index where it matters what Enter does. The cast recovers the QPushButton that
    // addButton() returned, as setDefaultButton() does not take the base type.
    if (default_index >= 0 && default_index < offered.size())
        box.setDefaultButton(qobject_cast<QPushButton *>(offered[default_index]));
    // Set separately from the default, so Escape cancels even when Enter confirms one of the
    // offered buttons.
    box.setEscapeButton(QMessageBox::Cancel);
    box.exec();
    return static_cast<int>(offered.indexOf(box.clickedButton()));
}

} // namespace tessary
