// PrintDialog: the four scope buttons, a separator and the Print (PDF) / Cancel row.
#include "app/print_dialog.h"
#include "app/colours.h"
#include "app/ui_text.h"

#include "notebook/strings.h"
#include "platform/qt_text.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <array>
#include <system_error>

namespace tessary {

namespace {

// Shows a modal dialog in which one of four radio buttons picks what to print, and hands the pick
// to a callback. The SCOPES table drives it: a row's index is also the button's id in the group
// and its slot in _buttons, so scope() turns the checked id straight back into the row's value.
// open() constructs, marks for deletion and shows; the constructor must run _build() before it can
// size and centre the dialog. Pressing Print goes through _do_print() to the handler, and closing
// afterwards is the handler's decision.
struct ScopeChoice
{
    std::string_view value;
    const char *label_key;
    bool enabled;
};
// The order is a contract: scope_button(index) exposes it and row 0 is the one checked on opening.
// _buttons in the header has four slots, so a fifth row needs a larger array there.
const std::array<ScopeChoice, 4> SCOPES{{{print_scope::CURRENT, "print_current", true},
                                         {print_scope::TREE, "print_tree", true},
                                         {print_scope::HEADINGS, "print_headings", true},
                                         {print_scope::ALL, "print_all", true}}};

// One stacked row with its own outer space; the spaces of neighbouring rows add up.
void add_row(QVBoxLayout *box, QWidget *w, int left_right, int top, int bottom, Qt::Alignment align = {})
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(left_right, top, left_right, bottom);
    row->addWidget(w, 0, align);
    // Joining the row to the box gives the widget its parent, which is why _build() can create its
    // widgets without one.
    box->addLayout(row);
}

} // namespace

PrintDialog::PrintDialog(QWidget *parent, PrintHandler on_print) : QDialog(parent), _on_print(std::move(on_print))
{
    setWindowTitle(qt("print_title"));
    QPalette pal = palette();
    // Set before _build(), which reads this window colour back to choose radio button text that is
    // readable on it.
    pal.setColor(QPalette::Window, surface(QColor(0xf0, 0xf0, 0xf0), desktop_palette()));
    setPalette(pal);
    setAutoFillBackground(true);
    // Modal without a nested wait: the caller returns as soon as the dialog is shown.
    setWindowModality(Qt::ApplicationModal);

    _build();
    // Centring needs the final size, so the layout is applied first. With a parent at x 100 and
    // 800 wide, a dialog 300 wide goes to 100 + 400 - 150 = 350.
    adjustSize();
    if (parent) {
        const QPoint origin = parent->mapToGlobal(QPoint(0, 0));
        move(origin.x() + parent->width() / 2 - width() / 2, origin.y() + parent->height() / 2 - height() / 2);
    }
}

PrintDialog *PrintDialog::open(QWidget *parent, PrintHandler on_print)
{
    auto *dialog = new PrintDialog(parent, std::move(on_print));
    // Escape, Cancel and the title bar all end in deletion, so the returned pointer must not be
    // used once the dialog has closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

std::string_view PrintDialog::scope() const
{
    // checkedId() is -1 when nothing is checked, which falls back to CURRENT; id 2 gives HEADINGS.
    const int id = _scope_var->checkedId();
    return id >= 0 && id < static_cast<int>(SCOPES.size()) ? SCOPES[id].value : print_scope::CURRENT;
}

void PrintDialog::_build()
{
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->setSizeConstraint(QLayout::SetFixedSize); // neither direction resizable

    auto *heading = new QLabel(qt("print_scope_label"));
    heading->setFont(ui_font(10, true));
    add_row(box, heading, 20, 16, 4, Qt::AlignLeft);

    _scope_var = new QButtonGroup(this);
    for (std::size_t i = 0; i < SCOPES.size(); ++i) {
        auto *button = new QRadioButton(qt(SCOPES[i].label_key));
        button->setFont(ui_font(10));
        button->setEnabled(SCOPES[i].enabled);
        // The same text colour in every state, so the disabled ones read as the grey they are meant to be.
        QPalette colours = button->palette();
        const QColor text = readable(SCOPES[i].enabled ? QColor(0, 0, 0) : QColor(0xaa, 0xaa, 0xaa),
                                     palette().color(QPalette::Window), desktop_palette());
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            colours.setColor(group, QPalette::WindowText, text);
            colours.setColor(group, QPalette::ButtonText, text);
            colours.setColor(group, QPalette::Text, text);
        }
        button->setPalette(colours);
        // The explicit id matters: ids the group assigns itself are negative, and scope() would
        // read them all as CURRENT.
        _scope_var->addButton(button, static_cast<int>(i));
        _buttons[i] = button;
        add_row(box, button, 32, 2, 2, Qt::AlignLeft);
    }
    _buttons[0]->setChecked(true);

    auto *separator = new QFrame;
    separator->setFixedHeight(1);
    // A QFrame without a frame shape draws nothing, so the visible line is just this filled
    // background, one pixel high.
    separator->setAutoFillBackground(true);
    QPalette sep_pal = separator->palette();
    sep_pal.setColor(QPalette::Window, surface(QColor(0xcc, 0xcc, 0xcc), desktop_palette()));
    separator->setPalette(sep_pal);
    add_row(box, separator, 16, 10, 10);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 16);
    row->setSpacing(0);
    row->addStretch(1);
    _print_btn = new QPushButton(qt("print_btn"));
    _print_btn->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: white; border: none; padding: 4px; }")
            .arg(behind(QColor(0x4a, 0x7a, 0xbc), Qt::white, desktop_palette()).name()));
    _print_btn->setMinimumWidth(char_px(_print_btn, 16));
    _cancel_btn = new QPushButton(qt("dlg_cancel"));
    _cancel_btn->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; padding: 4px; }")
            .arg(surface(QColor(0xe0, 0xe0, 0xe0), desktop_palette()).name(),
                 desktop_palette().color(QPalette::ButtonText).name()));
    _cancel_btn->setMinimumWidth(char_px(_cancel_btn, 10));
    // Buttons in a QDialog are auto-default, so a focused Cancel would otherwise take Enter away
    // from Print.
    for (QPushButton *b : {_print_btn, _cancel_btn})
        b->setAutoDefault(false);
    _print_btn->setDefault(true); // Enter prints; Escape cancels (the dialog's own)
    row->addSpacing(6);
    row->addWidget(_print_btn);
    row->addSpacing(6 + 4);
    row->addWidget(_cancel_btn);
    row->addSpacing(4);
    row->addStretch(1);
    box->addLayout(row);

    connect(_print_btn, &QPushButton::clicked, this, [this] { _do_print(); });
    connect(_cancel_btn, &QPushButton::clicked, this, &QDialog::close);
}

void PrintDialog::_do_print()
{
    // Calling an empty std::function would throw, so without a handler Print does nothing. No
    // member is touched after the call, which leaves the handler free to close the dialog.
    if (_on_print)
        _on_print(*this, scope());
}

} // namespace tessary
