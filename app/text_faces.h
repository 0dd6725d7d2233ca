// The editor's faces: the configured family for text, except that a colour emoji family (whose spaces, digits and
// letters are not meant for running text) gives way to the desktop's text face; emoji runs get the colour emoji
// face through display-only formats.
#pragma once

#include <QFont>
#include <QString>
#include <QTextCharFormat>

namespace tessary {

// The platform's colour emoji family: "Apple Color Emoji", "Noto Color Emoji" (Linux), "Segoe UI Emoji".
QString colour_emoji_family();
// Whether a family is one of the colour emoji families above.
bool is_colour_emoji_family(const QString &family);
// The family text is drawn in: the family itself, or the desktop's default sans face for a colour emoji family.
QString text_face(const QString &family);
// The look of an emoji run: only the family, so size, weight and colour stay the editor's.
QTextCharFormat emoji_run_format();

} // namespace tessary
