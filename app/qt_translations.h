// Qt's own texts (standard buttons, file dialogs, line-edit menus) in the interface language: Qt translates them
// from its qtbase catalogue, which Debian ships in qt6-translations-l10n.
#pragma once

#include <QString>

#include <string>

namespace tessary {

// Puts Qt's catalogue for the language code ("pt_BR", "en_US") in force on the application, replacing the one
// installed before. Returns whether a catalogue was installed; without one Qt speaks its built-in English.
bool install_qt_translations(const std::string &lang_code);
// Where Qt's catalogues are looked for.
QString qt_translations_dir();

} // namespace tessary
