// Qt's own texts (standard buttons, file dialogs, line-edit menus) in the interface language: Qt translates them
// from its qtbase catalogue, which Debian ships in qt6-translations-l10n.
#pragma once

#include <QLocale>
#include <QString>

#include <string>

namespace tessary {

// Puts Qt's catalogue for the language code ("pt_BR", "en_US") in force on the application, replacing the one
// installed before. Returns whether a catalogue was installed; without one Qt speaks its built-in English.
bool install_qt_translations(const std::string &lang_code);
// Where Qt's catalogues are looked for.
QString qt_translations_dir();
// The locale of the language last put in force above (pt_BR until then; every other code gives en_US, as the
// string tables do): numbers and dates the window writes into its texts follow it.
QLocale interface_locale();
// A whole number written in the interface language ("2.400" in Portuguese, "2,400" in English).
std::string local_number(long long n);

} // namespace tessary
