// The letters that open menus and pick their entries from the keyboard (Alt+letter, or the letter in an open menu).
#pragma once

#include <QString>

class QWidget;

namespace tessary {

// A text shown as it is in a menu: every "&" doubled, so none is taken for a mnemonic.
QString menu_literal(const QString &text);

// The text as shown, the mnemonic's "&" dropped and every "&&" made one "&".
QString menu_shown(const QString &text);

// The mnemonic letter of a menu text (lower case), or a null character when it has none.
QChar menu_mnemonic(const QString &text);

// Gives every entry of a menu or menu bar that has none a mnemonic no other entry of it has: the first free letter
// or digit that starts a word, else any free one of the text (ASCII only: typed without a dead key). Entries that
// have one keep it, so calling it again after entries were added leaves the older ones as they were.
void give_mnemonics(QWidget *menu);

} // namespace tessary
