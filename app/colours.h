// The window's colours: those its layout names (greys of panes and bars, the web-address blue, the greys of notes
// in dialogs) as named on a light palette; on a dark palette the same hue at a lightness that keeps its text
// readable. Everything else comes from the palette's own roles.
#pragma once

#include <QColor>
#include <QPalette>

namespace tessary {

// Text is readable on its background from this contrast ratio on.
inline constexpr double READABLE_CONTRAST = 4.5;

// The contrast ratio of two colours, from 1 (alike) to 21 (black on white), as WCAG 2 defines it.
double contrast_ratio(const QColor &a, const QColor &b);

// Whether a palette is dark: its window colour darker than the text on it.
bool is_dark(const QPalette &palette);

// A background named for a light palette: as named there; on a dark palette white stands for the palette's base
// (the colour behind entries, lists and the note's text) and a grey for the palette's window colour moved as far
// the other way as the grey stands from the window grey "#f0f0f0" (so a toolbar stays apart from its pane), kept
// readable behind the palette's window text.
QColor surface(const QColor &named, const QPalette &palette);

// A text colour named for a light palette: as named there; on a dark palette the same hue with its lightness
// turned over, then lightened further until it reaches READABLE_CONTRAST against the background.
QColor readable(const QColor &named, const QColor &background, const QPalette &palette);

// A background named for a light palette behind a text colour named with it ("#4a7abc" behind white): as named
// on a light palette; on a dark one the same hue moved away from the text until the two are readable together.
QColor behind(const QColor &named, const QColor &text, const QPalette &palette);

// The palette the desktop gives the application (what the window's colours are worked out from).
QPalette desktop_palette();

} // namespace tessary
