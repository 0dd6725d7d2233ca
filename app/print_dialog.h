// The print dialog: what to print (the current note, the full tree, headings only, all notes) and the Print (PDF)
// button.
#pragma once

#include "print/pdf_print.h"

#include <QDialog>

#include <functional>
#include <string_view>

class QButtonGroup;
class QPushButton;
class QRadioButton;

namespace tessary {

class PrintDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PrintDialog)

public:
    // Called by Print (PDF) with the chosen scope (one of print_scope::*). The handler shows its warnings over the
    // dialog and closes it after a PDF was written; until then the dialog stays open with its scope unchanged.
    using PrintHandler = std::function<void(PrintDialog &dialog, std::string_view scope)>;

    // Builds the dialog centred on parent, modal for the application; it does not block (see open()).
    PrintDialog(QWidget *parent, PrintHandler on_print);

    // Shows a new dialog over parent and returns at once; the dialog deletes itself when closed.
    static PrintDialog *open(QWidget *parent, PrintHandler on_print);

    // required name: _scope_var — the chosen scope; "current" when the dialog opens
    std::string_view scope() const;

    // The scope buttons in the order CURRENT, TREE, HEADINGS, ALL.
    QRadioButton *scope_button(int index) const { return _buttons[index]; }
    QPushButton *print_button() const { return _print_btn; }
    QPushButton *cancel_button() const { return _cancel_btn; }

private:
    void _build();
    void _do_print(); // required name: _do_print

    PrintHandler _on_print;
    QButtonGroup *_scope_var = nullptr;
    QRadioButton *_buttons[4] = {};
    QPushButton *_print_btn = nullptr;
    QPushButton *_cancel_btn = nullptr;
};

} // namespace tessary
